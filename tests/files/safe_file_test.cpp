// Replacing files safely: what a save must keep (links, permission bits, protection) and what it
// must never leave behind. Every rule runs through both ways of writing (whole content, as the
// settings file does, and in steps with a commit, as the PDF writer does).
#include "files/safe_file.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/i18n.h"
#include "support/env.h"
#include "support/unprivileged.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using testing::expect;
using testing::in_unprivileged_child;
using testing::LockedByAnotherProcess;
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

std::optional<std::string> write_whole(const fs::path& path, const std::string& content) {
    return write_file_safely(path, content);
}

// The same writer on a file system without unnamed temporary files.
template <std::optional<std::string> (*W)(const fs::path&, const std::string&)>
std::optional<std::string> named(const fs::path& path, const std::string& content) {
    force_named_temporary_files(true);
    auto err = W(path, content);
    force_named_temporary_files(false);
    return err;
}

struct NamedWriter {
    const char* name;
    Writer write;
};

const NamedWriter WRITERS[] = {
    {"whole", write_whole},
    {"steps", write_in_steps},
    {"whole_named_temporary", named<write_whole>},
    {"steps_named_temporary", named<write_in_steps>},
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

// Something other than a regular file at the path was put there for a purpose (a link to a
// device that swallows what is written, a pipe another program reads) and is never replaced.
TEST_P(SafeFile, WhatIsNotARegularFileIsNeverReplaced) {
    const std::string folder(tr("Unter diesem Namen gibt es schon einen Ordner."));
    const std::string other(
        tr("Unter diesem Namen gibt es schon etwas anderes als eine Datei (etwa ein Gerät oder "
           "eine Pipe); es wird nicht ersetzt."));
    struct Case {
        const char* what;
        // Makes the thing at `p`; false when this system does not allow it.
        std::function<bool(const fs::path& p)> make;
        fs::file_type type;  // of the path after the write, links not followed
        const std::string& error;
    };
    const Case cases[] = {
        {"folder", [](const fs::path& p) { return fs::create_directory(p); },
         fs::file_type::directory, folder},
        {"pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0666) == 0; },
         fs::file_type::fifo, other},
        {"link to a pipe",
         [](const fs::path& p) {
             fs::create_symlink("pipe-real", p);
             return ::mkfifo((p.parent_path() / "pipe-real").c_str(), 0666) == 0;
         },
         fs::file_type::symlink, other},
        // A device of its own like /dev/null, so that a failure cannot harm the system's one.
        {"link to a character device",
         [](const fs::path& p) {
             fs::create_symlink("null-real", p);
             return ::mknod((p.parent_path() / "null-real").c_str(), S_IFCHR | 0666,
                            makedev(1, 3)) == 0;
         },
         fs::file_type::symlink, other},
        {"socket",
         [](const fs::path& p) {
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             if (p.string().size() >= sizeof addr.sun_path) {
                 return false;
             }
             std::strcpy(addr.sun_path, p.c_str());
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
             ::close(s);
             return ok;
         },
         fs::file_type::socket, other},
    };
    for (const Case& c : cases) {
        TempDir d;
        const fs::path target = d.path() / "settings.txt";
        if (!c.make(target)) {
            std::cout << "not possible here: " << c.what << "\n";
            continue;
        }
        const auto before = names_in(d.path());
        EXPECT_EQ(write(target, "new"), std::optional<std::string>(c.error)) << c.what;
        EXPECT_EQ(fs::symlink_status(target).type(), c.type) << c.what;
        EXPECT_EQ(names_in(d.path()), before) << c.what << ": something was left or removed";
        if (c.type == fs::file_type::symlink) {
            EXPECT_NE(fs::status(target).type(), fs::file_type::regular) << c.what;
        }
    }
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

// Where the file system has no unnamed temporary files, the new content must not be readable by
// others while it is written, nor after a crash leaves the temporary behind.
TEST(ReplacingFile, ANamedTemporaryIsTheOwnersAloneUntilItTakesItsPlace) {
    const mode_t mask = ::umask(022);
    force_named_temporary_files(true);
    for (const unsigned existing : {0u, 0600u, 0644u, 0604u}) {
        TempDir dir;
        const fs::path target = dir.path() / "scan.pdf";
        if (existing != 0) {
            write_plain(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), existing), 0);
        }
        ReplacingFile file;
        ASSERT_EQ(file.open(target), std::nullopt);
        ASSERT_TRUE(file.put(BIG));
        std::set<unsigned> modes;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path() != target) {
                modes.insert(mode_of(e.path()));
            }
        }
        EXPECT_EQ(modes, std::set<unsigned>{0600u}) << "target mode " << existing;
        ASSERT_EQ(file.commit(), std::nullopt);
        EXPECT_EQ(mode_of(target), existing != 0 ? existing : 0644u) << existing;
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"scan.pdf"});
    }
    force_named_temporary_files(false);
    ::umask(mask);
}

// Makes every call of the system call `nr` by the calling process fail with `err`. Meant for a
// forked child: it cannot be undone.
std::string failing_call(unsigned nr, int err) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        return "could not take a system call away; ";
    }
    return "";
}

// Every fallocate() fails with `err`, as on a file system that has none (NFSv3, many FUSE mounts
// report EOPNOTSUPP; ENOSYS comes from some older layers).
std::string without_fallocate(int err) {
    return failing_call(__NR_fallocate, err);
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

    // A file-size limit fails the write like a full disk does, without the signal that would
    // end the program; the old file stays.
    EXPECT_EQ(in_unprivileged_child([&](const fs::path& d) {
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

// 1 MiB (or `size` bytes) that no write of zeros or of the new content could leave by chance.
std::string old_content(std::size_t size = 1u << 20) {
    std::string s(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// A small file system of its own, so that a full disk is real; needs the right to mount. Two
// kinds, since they differ in what a failed reservation leaves behind: tmpfs takes it back
// itself, ext4 keeps the blocks it found until they are given back. A third, ramfs, is not
// small but has no way to reserve space ahead at all; a fourth, btrfs (in a larger image: it
// takes no small one), writes every byte written over to a new block. A loop device taken for
// an image is freed by the unmount. `size`: of the tmpfs or the image, none for the usual.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& kind, const std::string& size = "") {
        if (kind == "tmpfs" || kind == "ramfs") {
            // ramfs has no size limit and no way to reserve space ahead.
            const std::string options = kind == "tmpfs"
                                            ? "size=" + (size.empty() ? "2m" : size) + ",mode=0777"
                                            : "mode=0777";
            mounted_ = ::mount(kind.c_str(), dir_.path().c_str(), kind.c_str(),
                               MS_NOSUID | MS_NODEV, options.c_str()) == 0;
            return;
        }
        const std::string image = (image_dir_.path() / "disk.img").string();
        const std::string force = kind == "btrfs" ? "-f" : "-F";
        const std::string cmd = "truncate -s " + (size.empty() ? "4M" : size) + " '" + image +
                                "' && mkfs." + kind + " -q " + force + " '" + image +
                                "' >/dev/null 2>&1 && mount -o loop,nosuid,nodev '" + image +
                                "' '" + dir_.path().string() + "' 2>/dev/null";
        mounted_ = std::system(cmd.c_str()) == 0;
        if (mounted_) {
            ::chmod(dir_.path().c_str(), 0777);
        }
    }
    ~SmallDisk() {
        if (mounted_ && ::umount2(dir_.path().c_str(), 0) != 0) {
            ::umount2(dir_.path().c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    const fs::path& path() const { return dir_.path(); }

private:
    TempDir image_dir_;
    TempDir dir_;
    bool mounted_ = false;
};

timespec modified(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mtim;
}

std::uint64_t free_blocks(const fs::path& p) {
    struct statvfs v {};
    return ::statvfs(p.c_str(), &v) == 0 ? v.f_bfree : 0;
}

// What ext4 may keep of a failed attempt on a full disk: the file's extent tree, grown by the
// scattered blocks it was given, is not cut back by the truncation that gives them back. The
// space the attempt took is a thousand times more.
constexpr std::uint64_t EXTENT_BLOCKS = 2;

// A write in place that cannot fit fails before the first byte of the old file changes, and the
// error says that the old file is still there.
TEST_P(SafeFile, AnInPlaceWriteThatCannotFitLeavesTheOldFileByteForByte) {
    const Writer writer = GetParam().write;
    const std::string old = old_content();
    const std::string fits = old + std::string(512u << 10, 'n');
    const auto check = [&](const fs::path& d, int err_no, bool own_disk,
                           const std::function<void()>& limit) {
        const fs::path f = d / "alt.pdf";
        write_plain(f, old);
        const ino_t before = inode_of(f);
        const timespec stamp_before = modified(f);
        ::chmod(d.c_str(), 0555);
        const std::uint64_t free_before = free_blocks(d);
        limit();
        const auto err = writer(f, BIG);
        const std::string expected =
            trf("{}. Die bisherige Datei ist unverändert.", {std::strerror(err_no)});
        std::string wrong =
            expect(err == expected, "error: " + err.value_or("none")) +
            expect(read_all(f) == old,
                   "content changed, size now " + std::to_string(fs::file_size(f))) +
            expect(inode_of(f) == before, "not the same file") +
            expect(modified(f).tv_sec == stamp_before.tv_sec &&
                       modified(f).tv_nsec == stamp_before.tv_nsec,
                   "stamped as modified") +
            expect(!own_disk || free_blocks(d) + EXTENT_BLOCKS >= free_before, "space was kept") +
            expect(names_in(d) == std::set<std::string>{"alt.pdf"}, "leftovers");
        // A bigger file that does fit is written in place all the same.
        const auto fits_err = writer(f, fits);
        return wrong + expect(!fits_err, "what fits: " + fits_err.value_or("")) +
               expect(read_all(f) == fits, "what fits was not written whole");
    };

    // The limit holds for a process that is not privileged, and the program must not die of it.
    EXPECT_EQ(in_unprivileged_child([&](const fs::path& d) {
                  return check(d, EFBIG, false, [] {
                      const rlimit limit{2u << 20, 2u << 20};
                      ::setrlimit(RLIMIT_FSIZE, &limit);
                  });
              }),
              "");

    for (const char* kind : {"tmpfs", "ext4"}) {
        SmallDisk disk(kind);
        if (!disk.mounted()) {
            std::cout << "no small " << kind << " to fill here (needs the right to mount)\n";
            continue;
        }
        // Where nothing can be reserved ahead, the same must hold all the same.
        for (const bool reserves : {true, false}) {
            EXPECT_EQ(in_unprivileged_child(
                          [&](const fs::path& d) {
                              const std::string setup =
                                  reserves ? std::string() : without_fallocate(EOPNOTSUPP);
                              return setup + check(d, ENOSPC, true, [] {});
                          },
                          disk.path()),
                      "")
                << kind << (reserves ? "" : " without fallocate");
        }
    }
}

std::string unchanged_text(int err) {
    return trf("{}. Die bisherige Datei ist unverändert.", {std::strerror(err)});
}

// The old file as a failed write must leave it.
struct FileState {
    std::string content;
    ino_t inode = 0;
    timespec stamp{};
};

FileState state_of(const fs::path& f) {
    return {read_all(f), inode_of(f), modified(f)};
}

// What differs in `f` from `old`, for in_unprivileged_child.
std::string changes_from(const fs::path& f, const FileState& old) {
    const FileState now = state_of(f);
    return expect(now.content == old.content,
                  "content changed, size now " + std::to_string(now.content.size())) +
           expect(now.inode == old.inode, "not the same file") +
           expect(now.stamp.tv_sec == old.stamp.tv_sec && now.stamp.tv_nsec == old.stamp.tv_nsec,
                  "stamped as modified");
}

// Where overwriting a byte takes a new block (btrfs, ZFS, a reflinked file on XFS), a reservation
// ahead reserves nothing for the old bytes: a write in place needs room for the whole new content
// beside the old file, and fails before the first byte changes when there is none. Where bytes
// are overwritten where they are, it needs no room at all.
TEST_P(SafeFile, AnInPlaceWriteThatCopiesOnWriteNeedsRoomForTheWholeContent) {
    const Writer writer = GetParam().write;
    const std::string old = old_content();
    const std::string same_size(old.size(), 'n');
    const std::string few = "new";
    const std::uint64_t plenty = 4 * BIG.size();
    struct Case {
        const char* what;
        InPlaceDisk disk;
        const std::string& content;
        bool saves;
    };
    const Case cases[] = {
        {"room for the content but not for the file system's own records",
         {true, old.size()},
         same_size,
         false},
        {"a few bytes on a full disk", {true, 0}, few, false},
        {"growing, room for the growth alone", {true, BIG.size() - old.size()}, BIG, false},
        {"growing, room to spare", {true, plenty}, BIG, true},
        {"shrinking, room to spare", {true, plenty}, few, true},
        {"written over where it is, on a full disk", {false, 0}, same_size, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(in_unprivileged_child([&](const fs::path& d) {
                      const fs::path f = d / "alt.pdf";
                      write_plain(f, old);
                      const FileState before = state_of(f);
                      ::chmod(d.c_str(), 0555);
                      set_in_place_disk(c.disk);
                      const auto err = writer(f, c.content);
                      set_in_place_disk(std::nullopt);
                      if (c.saves) {
                          return expect(!err, "error: " + err.value_or("")) +
                                 expect(read_all(f) == c.content, "not the new content whole");
                      }
                      return expect(err == unchanged_text(ENOSPC),
                                    "error: " + err.value_or("none")) +
                             changes_from(f, before);
                  }),
                  "")
            << c.what;
    }
}

// A write refused at its very first byte (a copy-on-write disk that is full after all) has
// changed nothing and says so; the room reserved for a larger content is given back.
TEST_P(SafeFile, AnInPlaceWriteRefusedAtItsFirstByteSaysTheOldFileIsUnchanged) {
    const Writer writer = GetParam().write;
    const std::string old = old_content();
    for (const std::string& content : {BIG, std::string(old.size(), 'n'), std::string("new")}) {
        EXPECT_EQ(in_unprivileged_child([&](const fs::path& d) {
                      const fs::path f = d / "alt.pdf";
                      write_plain(f, old);
                      const FileState before = state_of(f);
                      ::chmod(d.c_str(), 0555);
                      const std::string setup = failing_call(__NR_pwrite64, ENOSPC);
                      const auto err = writer(f, content);
                      return setup +
                             expect(err == unchanged_text(ENOSPC),
                                    "error: " + err.value_or("none")) +
                             changes_from(f, before);
                  }),
                  "")
            << content.size() << " bytes";
    }
}

std::uint64_t available_bytes(const fs::path& p) {
    struct statvfs v {};
    return ::statvfs(p.c_str(), &v) == 0 ? v.f_bavail * v.f_frsize : 0;
}

// Takes the free space of the file system at `dir` down to about `left` bytes with files in `dir`
// whose blocks are taken at once; returns what is left then. The free space is read after a
// flush: btrfs counts blocks still to be written only once they are.
std::uint64_t fill_up_to(const fs::path& dir, std::uint64_t left) {
    const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < 64; ++i) {
        ::syncfs(folder.get());
        const std::uint64_t now = available_bytes(dir);
        if (now <= left + (64u << 10)) {
            return now;
        }
        const UniqueFd fd(::open((dir / ("fill" + std::to_string(i))).c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        std::uint64_t size = now - left;
        while (size >= 4096 && ::fallocate(fd.get(), 0, 0, static_cast<off_t>(size)) != 0) {
            size /= 2;
        }
    }
    ::syncfs(folder.get());
    return available_bytes(dir);
}

// An overlay mount whose upper layer lies in `under`, as a container's root or a live system has
// it: it names itself as the file system, not the one that holds the bytes.
class OverlayOn {
public:
    explicit OverlayOn(const fs::path& under) {
        for (const char* layer : {"lower", "upper", "work"}) {
            fs::create_directory(under / layer);
        }
        const std::string options = "lowerdir=" + (under / "lower").string() +
                                    ",upperdir=" + (under / "upper").string() +
                                    ",workdir=" + (under / "work").string();
        mounted_ = ::mount("overlay", dir_.path().c_str(), "overlay", MS_NOSUID | MS_NODEV,
                           options.c_str()) == 0;
        if (mounted_) {
            ::chmod(dir_.path().c_str(), 0777);
        }
    }
    ~OverlayOn() {
        if (mounted_ && ::umount2(dir_.path().c_str(), 0) != 0) {
            ::umount2(dir_.path().c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    const fs::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    bool mounted_ = false;
};

// A save of `content` over a PDF of `old` in a folder under `where` that takes no new file, after
// `make_tight` (given the folder) took the room away; "" when it wrote the new content whole or
// failed with `refused` and the old file byte for byte as it was, else what went wrong. `saves`:
// whether there is room to spare, so that it must save.
std::string save_in_place_where_tight(
    const fs::path& where, const std::string& old, const std::string& content, int refused,
    bool saves, const std::function<std::string(const fs::path&)>& make_tight) {
    return in_unprivileged_child(
        [&](const fs::path& d) {
            const fs::path doc = d / "doc";
            fs::create_directory(doc);
            const fs::path f = doc / "scan.pdf";
            write_plain(f, old);
            // On the disk, so that the old bytes have their blocks before the room is taken.
            const UniqueFd written(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
            ::syncfs(written.get());
            const FileState before = state_of(f);
            const std::string at = make_tight(d);
            ::chmod(doc.c_str(), 0555);
            const auto err = write_in_steps(f, content);
            if (!err && read_all(f) == content) {
                return std::string();
            }
            return expect(err == unchanged_text(refused),
                          "error" + at + ": " + err.value_or("none")) +
                   changes_from(f, before) + expect(!saves, "not saved with room to spare" + at);
        },
        where);
}

std::string mount_needs() {
    if (::geteuid() != 0) {
        return "mounting a btrfs of its own needs root";
    }
    if (std::system("command -v mkfs.btrfs >/dev/null 2>&1 && command -v btrfs >/dev/null 2>&1") !=
        0) {
        return "no mkfs.btrfs here (btrfs-progs)";
    }
    return "";
}

// The real case on a copy-on-write file system: a nearly full btrfs, plain or under an overlay
// mount, a folder that takes no new file and a PDF in it that may be written, saved over with new
// content no larger than the old at several levels of free space. Each save writes the new
// content whole or fails with the old file byte for byte as it was; with room to spare it saves.
TEST(ReplacingFile, ASaveInPlaceOnANearlyFullBtrfsNeverDamagesTheOldFile) {
    if (const std::string needs = mount_needs(); !needs.empty()) {
        GTEST_SKIP() << needs;
    }
    constexpr std::uint64_t MiB = 1u << 20;
    const std::string old = old_content(3 * MiB);
    struct Case {
        bool overlaid;
        std::uint64_t left;
        std::size_t size;
    };
    std::vector<Case> cases;
    for (const std::uint64_t left : {1 * MiB, 2 * MiB, 4 * MiB, 7 * MiB, 16 * MiB}) {
        for (const std::size_t size : {old.size(), old.size() - MiB / 2}) {
            cases.push_back({false, left, size});
        }
        cases.push_back({true, left, old.size()});
    }
    for (const Case& c : cases) {
        // A fresh file system for each save: the last one's blocks may not be free yet.
        SmallDisk disk("btrfs", "128M");
        if (!disk.mounted()) {
            GTEST_SKIP() << "no btrfs to mount here (needs loop devices and btrfs support)";
        }
        std::optional<OverlayOn> overlay;
        if (c.overlaid && !overlay.emplace(disk.path()).mounted()) {
            GTEST_SKIP() << "no overlay mount here";
        }
        const std::string wrong = save_in_place_where_tight(
            c.overlaid ? overlay->path() : disk.path(), old, std::string(c.size, 'n'), ENOSPC,
            c.left >= 16 * MiB, [&](const fs::path& d) {
                char at[48];
                std::snprintf(at, sizeof at, " at %.2f MiB free",
                              static_cast<double>(fill_up_to(d, c.left)) / MiB);
                return std::string(at);
            });
        EXPECT_EQ(wrong, "") << (c.overlaid ? "through an overlay, " : "") << c.size
                             << " bytes over " << old.size() << ", about " << c.left / MiB
                             << " MiB left";
    }
}

// Where a quota group of the subvolume limits the room, the disk itself is far from full: only
// the limit tells that the copy cannot fit. Each save writes the new content whole or fails with
// the old file byte for byte as it was; under a generous limit it saves.
TEST(ReplacingFile, ASaveInPlaceUnderABtrfsQuotaNeverDamagesTheOldFile) {
    if (const std::string needs = mount_needs(); !needs.empty()) {
        GTEST_SKIP() << needs;
    }
    constexpr std::uint64_t MiB = 1u << 20;
    const std::string old = old_content(3 * MiB);
    for (const std::uint64_t limit : {5 * MiB, 6 * MiB, 7 * MiB, 16 * MiB}) {
        for (const std::size_t size : {old.size(), old.size() - MiB / 2, old.size() + MiB / 2}) {
            SmallDisk disk("btrfs", "128M");
            if (!disk.mounted()) {
                GTEST_SKIP() << "no btrfs to mount here (needs loop devices and btrfs support)";
            }
            const fs::path home = disk.path() / "home";
            const std::string setup = "btrfs quota enable '" + disk.path().string() +
                                      "' && btrfs subvolume create '" + home.string() +
                                      "' >/dev/null && btrfs qgroup limit " +
                                      std::to_string(limit) + " '" + home.string() + "'";
            ASSERT_EQ(std::system(setup.c_str()), 0) << setup;
            ::chmod(home.c_str(), 0777);
            const std::string wrong = save_in_place_where_tight(
                home, old, std::string(size, 'n'), EDQUOT, limit >= 16 * MiB,
                [](const fs::path&) { return std::string(); });
            EXPECT_EQ(wrong, "") << size << " bytes over " << old.size() << ", limit "
                                 << limit / MiB << " MiB";
        }
    }
}

// A PDF as a program that sets its length first may leave it: 100 MiB long, with 1 MiB of data in
// four pieces and holes between them.
std::string sparse_pdf() {
    constexpr std::size_t MiB = 1u << 20;
    constexpr std::size_t PIECE = MiB / 4;
    const std::string data = old_content(MiB);
    std::string pdf(100 * MiB, '\0');
    const std::size_t at[] = {0, 33 * MiB, 66 * MiB, pdf.size() - PIECE};
    for (std::size_t i = 0; i < 4; ++i) {
        pdf.replace(at[i], PIECE, data, i * PIECE, PIECE);
    }
    return pdf;
}

// Writes `content` with a hole wherever a block of it is all zeros, and gives it times well in
// the past, so that any stamp shows. `taken_ahead`: bytes of blocks taken in its middle and not
// written, which read as zeros as a hole does.
void write_sparse(const fs::path& f, const std::string& content, std::size_t taken_ahead) {
    constexpr std::size_t BLOCK = 4096;
    const UniqueFd fd(::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664));
    for (std::size_t at = 0; at < content.size(); at += BLOCK) {
        const std::string_view block = std::string_view(content).substr(at, BLOCK);
        if (block.find_first_not_of('\0') != std::string_view::npos) {
            (void)!::pwrite(fd.get(), block.data(), block.size(), static_cast<off_t>(at));
        }
    }
    (void)!::ftruncate(fd.get(), static_cast<off_t>(content.size()));
    ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(content.size() / 8),
                static_cast<off_t>(taken_ahead));
    const timespec past[2] = {{1577923200, 0}, {1577836800, 500}};
    ::futimens(fd.get(), past);
    ::fsync(fd.get());
}

// Everything of a file and its disk that a refused save must leave as it was.
struct Traces {
    struct stat file {};
    struct statvfs disk {};
};

Traces traces_of(const fs::path& f) {
    Traces t;
    const UniqueFd folder(::open(f.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ::syncfs(folder.get());
    ::stat(f.c_str(), &t.file);
    ::statvfs(f.c_str(), &t.disk);
    return t;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a refused save may leave where only the reservation refused it.
struct Allowed {
    std::uint64_t records = 0;  // blocks of the file's own records (ext4's extent tree)
    bool times = false;         // access and modification times changed (another user's file)
    bool change_time = false;
};

// What differs between `before` and `after` beyond what is allowed.
std::string traces_left(const Traces& before, const Traces& after, const Allowed& allowed) {
    const auto figures = [](const char* what, std::uint64_t a, std::uint64_t b) {
        return std::string(what) + " " + std::to_string(a) + " before, " + std::to_string(b) +
               " after";
    };
    const auto within = [&](std::uint64_t less, std::uint64_t more, std::uint64_t by) {
        return less <= more && more - less <= by;
    };
    const struct stat& a = before.file;
    const struct stat& b = after.file;
    const std::uint64_t sectors = allowed.records * before.disk.f_frsize / 512;
    return expect(within(a.st_blocks, b.st_blocks, sectors),
                  figures("blocks", a.st_blocks, b.st_blocks)) +
           expect(a.st_size == b.st_size, figures("length", a.st_size, b.st_size)) +
           expect(within(after.disk.f_bfree, before.disk.f_bfree, allowed.records),
                  figures("free blocks", before.disk.f_bfree, after.disk.f_bfree)) +
           expect(within(after.disk.f_bavail, before.disk.f_bavail, allowed.records),
                  figures("available blocks", before.disk.f_bavail, after.disk.f_bavail)) +
           expect(allowed.times || same_time(a.st_atim, b.st_atim), "access time changed") +
           expect(allowed.times || same_time(a.st_mtim, b.st_mtim),
                  figures("modification time", a.st_mtim.tv_sec, b.st_mtim.tv_sec)) +
           expect(allowed.change_time || same_time(a.st_ctim, b.st_ctim), "change time changed");
}

// A refused save over a sparse PDF in a folder that takes no new file leaves the file and the
// disk as they were: its bytes, the blocks it holds, its length and times, and the disk's free
// space. Where the figures tell beforehand that the new content cannot fit, nothing touches the
// file at all, so another user's PDF that the saving user may write (its group's) keeps even its
// modification time, which only its owner could put back. Where the lack of room shows only in
// the reservation, every block it took goes back, those in the old file's holes too, and so do
// the times of a file of the saving user's own. A content that fits is saved all the same, with
// no block of the old file's length kept past the new end.
TEST(ReplacingFile, ARefusedSaveInPlaceOfASparseFileLeavesItAndTheDiskAsTheyWere) {
    constexpr std::uint64_t MiB = 1u << 20;
    const std::string old = sparse_pdf();
    const std::string too_big(32 * MiB, 'n');
    const std::string fits = old_content(4 * MiB + 3);
    struct Case {
        bool others;        // another user's file, writable through its group
        bool known_before;  // the free space tells; else only the reservation does
    };
    const Case cases[] = {{false, true}, {true, true}, {false, false}, {true, false}};
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small disk and giving a file to another user need root";
    }
    for (const char* kind : {"ext4", "tmpfs"}) {
        for (const Case& c : cases) {
            const std::string what = std::string(kind) + (c.others ? ", another user's file" : "") +
                                     (c.known_before ? "" : ", refused by the reservation");
            SmallDisk disk(kind, "24M");
            if (!disk.mounted()) {
                std::cout << "no small " << kind << " to mount here\n";
                break;
            }
            // Blocks taken ahead stay the file's. tmpfs cannot tell them from holes, and gives
            // them back with the holes where the reservation refused.
            const std::size_t taken_ahead = std::string(kind) == "ext4" ? MiB : 0;
            // Made by root for another owner, in a folder that the saving user may not write.
            const fs::path others = disk.path() / "others";
            if (c.others) {
                fs::create_directory(others);
                ::chmod(others.c_str(), 0755);
                write_sparse(others / "scan.pdf", old, taken_ahead);
                ASSERT_EQ(::chown((others / "scan.pdf").c_str(), 65533, 65534), 0);
                ASSERT_EQ(::chmod((others / "scan.pdf").c_str(), 0664), 0);
            }
            EXPECT_EQ(
                in_unprivileged_child(
                    [&](const fs::path& d) {
                        fs::path f = others / "scan.pdf";
                        if (!c.others) {
                            f = d / "scan.pdf";
                            write_sparse(f, old, taken_ahead);
                            ::chmod(d.c_str(), 0555);
                        }
                        const Traces before = traces_of(f);
                        // Where the reservation refuses, it has stamped the file (only its owner
                        // can put that back) and ext4's records of its pieces have grown by a
                        // block that no punched hole takes back.
                        const Allowed allowed =
                            c.known_before ? Allowed{} : Allowed{EXTENT_BLOCKS, c.others, true};
                        if (!c.known_before) {
                            set_in_place_disk(
                                InPlaceDisk{false, std::numeric_limits<std::uint64_t>::max()});
                        }
                        const auto err = write_in_steps(f, too_big);
                        set_in_place_disk(std::nullopt);
                        // The times first: reading the bytes may stamp the access time.
                        std::string wrong = expect(err == unchanged_text(ENOSPC),
                                                   "error: " + err.value_or("none")) +
                                            traces_left(before, traces_of(f), allowed);
                        wrong += expect(read_all(f) == old, "bytes changed");
                        const auto fits_err = write_in_steps(f, fits);
                        struct stat st {};
                        ::stat(f.c_str(), &st);
                        return wrong + expect(!fits_err, "what fits: " + fits_err.value_or("")) +
                               expect(read_all(f) == fits, "what fits was not written whole") +
                               expect(
                                   static_cast<std::uint64_t>(st.st_blocks) * 512 <=
                                       fits.size() + MiB / 4,
                                   "blocks kept past the new end: " + std::to_string(st.st_blocks));
                    },
                    disk.path()),
                "")
                << what;
        }
    }
}

// Where the file system reserves no space ahead, a write in place works all the same, growing
// the file or shrinking it, and the file stays the same file with its mode.
TEST_P(SafeFile, AnInPlaceWriteWorksWhereNoSpaceCanBeReserved) {
    const Writer writer = GetParam().write;
    const std::string old = old_content();
    const auto check = [&](const fs::path& d, const std::string& content) {
        const fs::path f = d / "settings.txt";
        write_plain(f, old);
        ::chmod(f.c_str(), 0620);
        const ino_t before = inode_of(f);
        ::chmod(d.c_str(), 0555);
        const auto err = writer(f, content);
        return expect(!err, "error: " + err.value_or("")) +
               expect(read_all(f) == content,
                      "content wrong, size now " + std::to_string(fs::file_size(f))) +
               expect(inode_of(f) == before, "not the same file") +
               expect(mode_of(f) == 0620u, "mode changed") +
               expect(names_in(d) == std::set<std::string>{"settings.txt"}, "leftovers");
    };
    struct Case {
        const char* what;
        int err;  // of every fallocate()
        std::string content;
    };
    const Case cases[] = {
        {"EOPNOTSUPP, growing", EOPNOTSUPP, BIG}, {"EOPNOTSUPP, shrinking", EOPNOTSUPP, "new"},
        {"ENOSYS, growing", ENOSYS, BIG},         {"ENOSYS, shrinking", ENOSYS, "new"},
        {"ENOSYS, emptied", ENOSYS, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(in_unprivileged_child([&](const fs::path& d) {
                      const std::string setup = without_fallocate(c.err);
                      return setup + check(d, c.content);
                  }),
                  "")
            << c.what;
    }

    SmallDisk ramfs("ramfs");
    if (!ramfs.mounted()) {
        std::cout << "no ramfs here (needs the right to mount)\n";
        return;
    }
    for (const std::string& content : {BIG, std::string("new")}) {
        EXPECT_EQ(in_unprivileged_child([&](const fs::path& d) { return check(d, content); },
                                        ramfs.path()),
                  "")
            << "ramfs, " << content.size() << " bytes";
    }
}

// A file deleted, moved aside or replaced while a write in place is under way never counts as
// saved, whether that happens before the first byte is written or while the content is flushed,
// and what then stands at the path is left alone.
TEST_P(SafeFile, AnInPlaceWriteFailsWhenItsFileIsTakenAway) {
    const Writer writer = GetParam().write;
    const std::string taken(
        tr("Die Datei wurde während des Speicherns gelöscht, verschoben oder ersetzt; unter "
           "ihrem Namen wurde nichts gespeichert."));
    struct Case {
        const char* what;
        std::function<void(const fs::path& f)> take;  // runs while the folder is writable
        fs::file_type left;                           // at the path afterwards
        std::string there;                            // its content, for a regular file
    };
    const Case cases[] = {
        {"deleted", [](const fs::path& f) { fs::remove(f); }, fs::file_type::not_found, ""},
        {"moved aside", [](const fs::path& f) { fs::rename(f, f.parent_path() / "aside.pdf"); },
         fs::file_type::not_found, ""},
        {"replaced by a pipe",
         [](const fs::path& f) {
             fs::remove(f);
             ::mkfifo(f.c_str(), 0666);
         },
         fs::file_type::fifo, ""},
        {"replaced by another file",
         [](const fs::path& f) {
             write_plain(f.parent_path() / "other", "other");
             fs::rename(f.parent_path() / "other", f);
         },
         fs::file_type::regular, "other"},
    };
    for (const InPlaceStep step : {InPlaceStep::BeforeWrite, InPlaceStep::Flushed}) {
        for (const Case& c : cases) {
            EXPECT_EQ(in_unprivileged_child([&](const fs::path& d) {
                          const fs::path f = d / "scan.pdf";
                          write_plain(f, "old");
                          ::chmod(d.c_str(), 0555);
                          set_in_place_hook([&](InPlaceStep now) {
                              if (now == step) {
                                  ::chmod(d.c_str(), 0755);
                                  c.take(f);
                                  ::chmod(d.c_str(), 0555);
                              }
                          });
                          const auto err = writer(f, "new");
                          set_in_place_hook({});
                          std::string wrong =
                              expect(err == taken, "error: " + err.value_or("none")) +
                              expect(fs::symlink_status(f).type() == c.left, "the path changed");
                          if (c.left == fs::file_type::regular) {
                              wrong +=
                                  expect(read_all(f) == c.there, "what took its place was written");
                          }
                          if (step == InPlaceStep::BeforeWrite && fs::exists(d / "aside.pdf")) {
                              wrong += expect(read_all(d / "aside.pdf") == "old",
                                              "the file moved aside was written");
                          }
                          return wrong;
                      }),
                      "")
                << c.what
                << (step == InPlaceStep::BeforeWrite ? ", before the first write"
                                                     : ", once flushed");
        }
    }
}

// Two writes in place of one file (two programs saving it, or a second save started while a
// large one writes) follow each other: the one that starts while the other writes waits for its
// end, and the file ends as the whole content of the later one, never a mix of both.
TEST(ReplacingFile, TwoWritesInPlaceOfOneFileFollowEachOther) {
    struct Case {
        const char* what;
        std::size_t first;  // bytes
        std::size_t second;
    };
    const Case cases[] = {
        {"the first larger", 3u << 20, 1u << 20},
        {"the first smaller", 1u << 20, 3u << 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            in_unprivileged_child([&](const fs::path& d) {
                const fs::path f = d / "scan.pdf";
                write_plain(f, "old");
                ::chmod(d.c_str(), 0555);
                const std::string first(c.first, 'a');
                const std::string second(c.second, 'b');
                ReplacingFile a;
                ReplacingFile b;
                if (a.open(f) || b.open(f) || !a.in_place() || !b.in_place()) {
                    return std::string("not written in place");
                }
                a.put(first);
                b.put(second);

                const auto main_thread = std::this_thread::get_id();
                std::mutex m;
                std::vector<std::string> events;
                std::optional<std::string> second_err;
                std::atomic<bool> second_ended{false};
                std::atomic<bool> second_waits{false};
                std::thread other;
                set_in_place_hook([&](InPlaceStep step) {
                    const bool mine = std::this_thread::get_id() == main_thread;
                    if (step == InPlaceStep::WaitsForLock) {
                        second_waits = !mine;
                        return;
                    }
                    {
                        const std::lock_guard lock(m);
                        events.push_back(std::string(mine ? "first " : "second ") +
                                         (step == InPlaceStep::BeforeWrite ? "writes" : "flushed"));
                    }
                    if (mine && step == InPlaceStep::BeforeWrite) {
                        other = std::thread([&] {
                            second_err = b.commit();
                            second_ended = true;
                        });
                        // On once the second write waits for this one (or, unlocked, has ended).
                        while (!second_ended && !second_waits) {
                            std::this_thread::yield();
                        }
                    }
                });
                const auto first_err = a.commit();
                if (other.joinable()) {
                    other.join();
                }
                set_in_place_hook({});
                const std::vector<std::string> in_turn = {"first writes", "first flushed",
                                                          "second writes", "second flushed"};
                std::string order;
                for (const auto& e : events) {
                    order += e + ", ";
                }
                return expect(!first_err, "first: " + first_err.value_or("")) +
                       expect(!second_err, "second: " + second_err.value_or("")) +
                       expect(events == in_turn, "order: " + order) +
                       expect(read_all(f) == second, "not the second content whole");
            }),
            "")
            << c.what;
    }
}

// A program that keeps the file locked while it has it open (an office suite may) does not hold
// the save, and the end of the program waiting for it, for as long as it runs: the write gives up
// and leaves the file as it was. A caller that must never wait (the settings, written on the
// window's thread) gives up at once.
TEST(ReplacingFile, AWriteInPlaceGivesUpOnAFileThatAnotherProgramKeepsLocked) {
    for (const WhenLocked when_locked : {WhenLocked::Wait, WhenLocked::GiveUp}) {
        const bool waits = when_locked == WhenLocked::Wait;
        EXPECT_EQ(in_unprivileged_child([&](const fs::path& d) {
                      const fs::path f = d / "scan.pdf";
                      write_plain(f, "old");
                      ::chmod(d.c_str(), 0555);
                      const LockedByAnotherProcess lock(f);
                      if (!lock.held()) {
                          return std::string("no lock to hold");
                      }
                      bool waited = false;
                      set_in_place_hook([&](InPlaceStep step) {
                          waited = waited || step == InPlaceStep::WaitsForLock;
                      });
                      set_in_place_lock_wait(std::chrono::milliseconds(100));
                      ReplacingFile file;
                      const auto opened = file.open(f, when_locked);
                      file.put(std::string("new"));
                      const auto err = opened ? opened : file.commit();
                      set_in_place_lock_wait(std::nullopt);
                      set_in_place_hook({});
                      return expect(file.in_place(), "not written in place") +
                             expect(err == std::string(tr("Ein anderes Programm hält die Datei "
                                                          "gesperrt. Die bisherige Datei ist "
                                                          "unverändert.")),
                                    "error: " + err.value_or("none")) +
                             expect(read_all(f) == "old", "the file changed") +
                             expect(waited == waits, waited ? "waited" : "did not wait");
                  }),
                  "")
            << (waits ? "waiting" : "giving up at once");
    }
}

}  // namespace
}  // namespace tv
