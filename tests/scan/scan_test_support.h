// Helpers for the scanning tests: a private temporary folder and the stand-in "powershell.exe"
// first on the search path, environment restored afterwards, and draining a scan's messages.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "base/i18n.h"
#include "scan/script_jobs.h"
#include "support/env.h"

namespace tv::testing {

namespace fs = std::filesystem;

// A fresh temporary folder as TMPDIR, the stand-in first on PATH, German texts.
class ScanEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "tv-scan-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root = templ;
        tmp = root / "tmp";
        fs::create_directories(tmp);
        env.set("TMPDIR", tmp.string());
        const char* path = std::getenv("PATH");
        env.set("PATH",
                std::string(TV_SOURCE_DIR) + "/tests/scan:" + (path ? path : "/usr/bin:/bin"));
        for (const char* name : {"TV_FAKE_PS_PAGES", "TV_FAKE_PS_END", "TV_FAKE_PS_CODE",
                                 "TV_FAKE_PS_MESSAGE", "TV_FAKE_PS_STYLE", "TV_FAKE_PS_COPY",
                                 "TV_FAKE_PS_DEVICES", "TV_FAKE_PS_EXPECT_DEVICE"}) {
            env.unset(name);
        }
        env.set("TV_FAKE_PS_DUMP", (root / "script.ps1").string());
        env.set("TV_FAKE_PS_PIDFILE", (root / "pid").string());
        old_lang = LANG.load();
        LANG.store(Language::German);
    }
    void TearDown() override {
        LANG.store(old_lang);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Where the per-scan folders go.
    fs::path scan_parent() const { return tmp / "Tevrin Velmora"; }
    // The per-scan folders that exist now.
    std::vector<fs::path> scan_folders() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::directory_iterator it(scan_parent(), ec), e; !ec && it != e; it.increment(ec)) {
            out.push_back(it->path());
        }
        return out;
    }
    std::string dumped_script() const {
        std::ifstream in(root / "script.ps1");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The stand-in's process id, once it has written it.
    std::optional<pid_t> standin_pid() const {
        std::ifstream in(root / "pid");
        long pid = 0;
        if (in >> pid) {
            return static_cast<pid_t>(pid);
        }
        return std::nullopt;
    }

    ScopedEnv env;
    fs::path root;
    fs::path tmp;
    Language old_lang = Language::English;
};

inline constexpr auto SCAN_TEST_LIMIT = std::chrono::seconds(60);

// Waits until pred() holds, at most SCAN_TEST_LIMIT; returns its last value.
template <class Pred>
bool wait_until(Pred pred) {
    const auto limit = std::chrono::steady_clock::now() + SCAN_TEST_LIMIT;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Ended, or ended and not yet reaped by whoever became its parent. PowerShell is the child of the
// job's watcher, so once the group is killed its zombie goes with the system's reaper.
inline bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) {
        return errno == ESRCH;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && text.substr(close + 2, 1) == "Z";
}

// The next message, waiting at most SCAN_TEST_LIMIT.
inline std::optional<WorkerMsg> next_message(WorkerReceiver& rx) {
    return rx.recv_until(std::chrono::steady_clock::now() + SCAN_TEST_LIMIT);
}

// Every message until every sender is gone. The caller has dropped its own senders, so the end
// of the channel is the end of the job.
inline std::vector<WorkerMsg> drain_to_end(WorkerReceiver& rx) {
    std::vector<WorkerMsg> out;
    const auto limit = std::chrono::steady_clock::now() + SCAN_TEST_LIMIT;
    while (std::chrono::steady_clock::now() < limit) {
        if (auto msg = rx.recv_until(limit)) {
            out.push_back(std::move(*msg));
        } else if (rx.disconnected()) {
            return out;
        }
    }
    ADD_FAILURE() << "the job did not end in time";
    return out;
}

// The numbers of the descriptors open in this process now.
inline std::set<int> open_fds() {
    std::set<int> out;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        out.insert(std::stoi(entry.path().filename().string()));
    }
    return out;
}

// Whether every descriptor open now was open already before: compared by number, so that one
// closed meanwhile by a thread of an earlier test does not hide one left open here.
inline ::testing::AssertionResult no_descriptor_added(const std::set<int>& before) {
    const std::set<int> now = open_fds();
    for (const int fd : now) {
        if (!before.count(fd)) {
            std::error_code ec;
            const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
            return ::testing::AssertionFailure()
                   << "descriptor " << fd << " (" << target.string() << ") was left open";
        }
    }
    return ::testing::AssertionSuccess();
}

template <class T>
std::vector<T> messages_of(const std::vector<WorkerMsg>& msgs) {
    std::vector<T> out;
    for (const WorkerMsg& m : msgs) {
        if (const T* v = std::get_if<T>(&m)) {
            out.push_back(*v);
        }
    }
    return out;
}

// The ways a script stays after its output ends (the stand-in's endings), each with the file
// that names the process that stays.
struct StayingScript {
    const char* end;
    const char* pid_file;
};
inline constexpr StayingScript STAYING_SCRIPTS[] = {
    {"linger", "pid.lingering"}, {"leave", "pid.lingering"}, {"hold", "pid.holding"}};

// A script that stays after its output is given all the time in the world while it lives, so
// that only a cancel or the end of the program can end it; afterwards the registry takes jobs
// again.
struct EndlessScriptExitGrace {
    EndlessScriptExitGrace() { tv::set_script_exit_grace(std::chrono::hours(1)); }
    ~EndlessScriptExitGrace() {
        tv::set_script_exit_grace(tv::SCRIPT_EXIT_GRACE);
        tv::reopen_script_jobs();
    }
};

}  // namespace tv::testing
