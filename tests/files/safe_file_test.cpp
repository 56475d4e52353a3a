// Replacing files safely: what a save must keep (links, permission bits, protection) and what it
// must never leave behind. Every rule runs through both ways of writing (whole content, as the
// settings file does, and in steps with a commit, as the PDF writer does).
#include "files/safe_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "support/env.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_plain(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFF;
}

ino_t inode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The two writers of the program: all at once, and in steps (each step its own write).
using Writer = std::function<std::optional<std::string>(const fs::path&, const std::string&)>;

std::optional<std::string> write_in_steps(const fs::path& path, const std::string& content) {
    ReplacingFile file;
    if (auto err = file.open(path)) {
        return err;
    }
    for (std::size_t at = 0; at < content.size(); at += 4096) {
        if (!file.put(std::string_view(content).substr(at, 4096))) {
            return file.error();
        }
    }
    return file.commit();
}

struct NamedWriter {
    const char* name;
    Writer write;
};

const NamedWriter WRITERS[] = {
    {"whole", [](const fs::path& p, const std::string& c) { return write_file_safely(p, c); }},
    {"steps", write_in_steps},
};

class SafeFile : public ::testing::TestWithParam<NamedWriter> {
protected:
    std::optional<std::string> write(const fs::path& p, const std::string& c) {
        return GetParam().write(p, c);
    }
    TempDir dir;
};

// More than one step of the early write-back, so that path is taken too.
const std::string BIG = std::string(3u << 20, 'x') + "end";

TEST_P(SafeFile, ReplacesAFileWholeAndKeepsItsPermissionBits) {
    const fs::path target = dir.path() / "Bericht.pdf";
    write_plain(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const ino_t before = inode_of(target);

    ASSERT_EQ(write(target, BIG), std::nullopt);
    EXPECT_EQ(read_all(target), BIG);
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_NE(inode_of(target), before) << "replaced by rename, not written over";
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"Bericht.pdf"});
}

TEST_P(SafeFile, NewFileGetsTheModeTheUmaskAllows) {
    const mode_t mask = ::umask(027);
    const fs::path target = dir.path() / "neu.pdf";
    const auto err = write(target, "content");
    ::umask(mask);
    ASSERT_EQ(err, std::nullopt);
    EXPECT_EQ(read_all(target), "content");
    EXPECT_EQ(mode_of(target), 0640u);
}

TEST_P(SafeFile, NamesAsLongAsTheFileSystemAllowsSave) {
    for (const std::size_t length : {255u, 254u, 1u, 5u}) {
        const std::string name = length == 1 ? "a" : std::string(length - 4, 'n') + ".pdf";
        const fs::path target = dir.path() / name;
        ASSERT_EQ(write(target, "first"), std::nullopt) << length;
        ASSERT_EQ(write(target, "second"), std::nullopt) << length;
        EXPECT_EQ(read_all(target), "second") << length;
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{name}) << length;
        fs::remove(target);
    }
}

TEST_P(SafeFile, SymbolicLinksStayAndTheirTargetIsWritten) {
    struct Case {
        const char* what;
        std::function<std::string(const fs::path&)> link_text;  // from the real file's path
        bool target_exists;
    };
    const Case cases[] = {
        {"absolute", [](const fs::path& real) { return real.string(); }, true},
        {"relative", [](const fs::path&) { return std::string("real/doc.pdf"); }, true},
        {"dangling", [](const fs::path&) { return std::string("real/doc.pdf"); }, false},
    };
    for (const Case& c : cases) {
        TempDir d;
        fs::create_directory(d.path() / "real");
        const fs::path real = d.path() / "real" / "doc.pdf";
        if (c.target_exists) {
            write_plain(real, "old");
            ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
        }
        const fs::path link = d.path() / "link.pdf";
        fs::create_symlink(c.link_text(real), link);

        ASSERT_EQ(write(link, "new"), std::nullopt) << c.what;
        EXPECT_TRUE(fs::is_symlink(link)) << c.what;
        EXPECT_EQ(fs::read_symlink(link).string(), c.link_text(real)) << c.what;
        EXPECT_EQ(read_all(real), "new") << c.what;
        if (c.target_exists) {
            EXPECT_EQ(mode_of(real), 0600u) << c.what;
        }
        EXPECT_EQ(names_in(d.path() / "real"), std::set<std::string>{"doc.pdf"}) << c.what;
    }
}

TEST_P(SafeFile, ALinkChainIsFollowedToItsEndAndALoopFails) {
    const fs::path real = dir.path() / "real.txt";
    write_plain(real, "old");
    fs::create_symlink("real.txt", dir.path() / "one");
    fs::create_symlink("one", dir.path() / "two");
    ASSERT_EQ(write(dir.path() / "two", "new"), std::nullopt);
    EXPECT_EQ(read_all(real), "new");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "one"));

    fs::create_symlink("loop-b", dir.path() / "loop-a");
    fs::create_symlink("loop-a", dir.path() / "loop-b");
    EXPECT_EQ(write(dir.path() / "loop-a", "x"), std::optional<std::string>(std::strerror(ELOOP)));
}

TEST_P(SafeFile, AFolderInPlaceOfTheFileIsAnError) {
    fs::create_directory(dir.path() / "taken.pdf");
    EXPECT_NE(write(dir.path() / "taken.pdf", "x"), std::nullopt);
    EXPECT_TRUE(fs::is_directory(dir.path() / "taken.pdf"));
}

INSTANTIATE_TEST_SUITE_P(Writers, SafeFile, ::testing::ValuesIn(WRITERS),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The file being written has no name until it is complete, so a program killed meanwhile leaves
// nothing in the folder; an abandoned write leaves the old file as it was.
TEST(ReplacingFile, NothingIsNamedWhileWritingAndAnAbandonedWriteChangesNothing) {
    TempDir dir;
    const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0) {
        GTEST_SKIP() << "this file system has no unnamed temporary files";
    }
    ::close(probe);
    const fs::path target = dir.path() / "scan.pdf";
    write_plain(target, "old");
    {
        ReplacingFile file;
        ASSERT_EQ(file.open(target), std::nullopt);
        ASSERT_TRUE(file.put(BIG));
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"scan.pdf"});
    }
    EXPECT_EQ(read_all(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"scan.pdf"});
}

// Runs body in a forked child that cannot bypass permission bits (as nobody when the tests run
// as root, where the bits would not stop a write), in a fresh folder of its own under /tmp.
// Returns what the child found wrong, empty when all was well.
std::string in_unprivileged_child(const std::function<std::string(const fs::path&)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return "pipe failed";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            result = "could not drop root's privileges";
        } else {
            char tmpl[] = "/tmp/tv-unprivileged-XXXXXX";
            if (::mkdtemp(tmpl) == nullptr) {
                result = "no folder of its own";
            } else {
                result = body(tmpl);
                std::error_code ec;
                for (const auto& e : fs::recursive_directory_iterator(tmpl, ec)) {
                    ::chmod(e.path().c_str(), 0700);
                }
                ::chmod(tmpl, 0700);
                fs::remove_all(tmpl, ec);
            }
        }
        (void)!::write(fds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) {
        return "the child ended abnormally";
    }
    return out;
}

std::string expect(bool condition, const std::string& what) {
    return condition ? std::string() : what + "; ";
}

TEST_P(SafeFile, PermissionBitsAreHonouredAsAnInPlaceWriteWouldHonourThem) {
    const Writer writer = GetParam().write;
    const std::string denied = std::strerror(EACCES);

    // A write-protected file in a writable folder: refused, not replaced through the folder.
    EXPECT_EQ(in_unprivileged_child([&](const fs::path& d) {
                  const fs::path f = d / "fest.pdf";
                  write_plain(f, "old");
                  ::chmod(f.c_str(), 0444);
                  const auto err = writer(f, "new");
                  return expect(err == denied, "error: " + err.value_or("none")) +
                         expect(read_all(f) == "old", "content changed") +
                         expect(mode_of(f) == 0444u, "mode changed") +
                         expect(names_in(d) == std::set<std::string>{"fest.pdf"}, "leftovers");
              }),
              "");

    // A folder that takes no new file, with a writable file in it: written in place.
    EXPECT_EQ(in_unprivileged_child([&](const fs::path& d) {
                  const fs::path f = d / "offen.pdf";
                  write_plain(f, std::string(10000, 'o'));
                  ::chmod(f.c_str(), 0620);
                  const ino_t before = inode_of(f);
                  ::chmod(d.c_str(), 0555);
                  const auto err = writer(f, "new");
                  return expect(!err, "error: " + err.value_or("")) +
                         expect(read_all(f) == "new", "content: " + read_all(f).substr(0, 20)) +
                         expect(inode_of(f) == before, "not the same file") +
                         expect(mode_of(f) == 0620u, "mode changed") +
                         expect(names_in(d) == std::set<std::string>{"offen.pdf"}, "leftovers");
              }),
              "");

    // The same folder without the file: nothing can be written, and nothing is.
    EXPECT_EQ(in_unprivileged_child([&](const fs::path& d) {
                  ::chmod(d.c_str(), 0555);
                  const auto err = writer(d / "neu.pdf", "new");
                  return expect(err == denied, "error: " + err.value_or("none")) +
                         expect(names_in(d).empty(), "something was created");
              }),
              "");

    // A file-size limit fails the write like a full disk does; the old file stays.
    EXPECT_EQ(in_unprivileged_child([&](const fs::path& d) {
                  std::signal(SIGXFSZ, SIG_IGN);
                  const fs::path f = d / "gross.pdf";
                  write_plain(f, "old");
                  const rlimit limit{1u << 20, 1u << 20};
                  ::setrlimit(RLIMIT_FSIZE, &limit);
                  const auto err = writer(f, BIG);
                  return expect(err == std::string(std::strerror(EFBIG)),
                                "error: " + err.value_or("none")) +
                         expect(read_all(f) == "old", "content changed") +
                         expect(names_in(d) == std::set<std::string>{"gross.pdf"}, "leftovers");
              }),
              "");
}

}  // namespace
}  // namespace tv
