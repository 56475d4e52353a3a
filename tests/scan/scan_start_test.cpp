#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "app/app_logic.h"
#include "app/scan_start.h"
#include "base/inherited_signals.h"
#include "scan/scan.h"
#include "scan/scanner_search.h"
#include "scan/script_jobs.h"
#include "scan_test_support.h"
#include "support/fakes.h"
#include "support/thread_starts.h"
#include "support/unprivileged.h"

namespace tv::testing {
namespace {

class ScanStart : public ScanEnvironment {
protected:
    FakePlatform platform;
};

TEST_F(ScanStart, RefusesWithoutAScannerAndWhileBusy) {
    struct Case {
        const char* what;
        std::size_t scanners;
        std::size_t index;
        bool scanning;
        bool saving;
        const char* status;  // nullptr: status unchanged
    };
    const Case cases[] = {
        {"empty list", 0, 0, false, false, "Kein Scanner ausgewählt."},
        {"index past the end", 1, 1, false, false, "Kein Scanner ausgewählt."},
        {"scan running", 1, 0, true, false, nullptr},
        {"save running", 1, 0, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        App app = make_test_app();
        for (std::size_t i = 0; i < c.scanners; ++i) {
            app.scanners.push_back({"demo", "Demo"});
        }
        app.scanner_index = c.index;
        app.scanning = c.scanning;
        app.saving = c.saving;
        app.status_text = "before";
        app.next_demo_page = 4;
        app.cancel_flag->store(true);
        start_scan(app, platform.repaint);
        EXPECT_EQ(app.scanning, c.scanning);
        EXPECT_EQ(app.next_demo_page, 4u);
        EXPECT_TRUE(app.cancel_flag->load()) << "the flag is left alone";
        EXPECT_EQ(app.status_text, c.status ? c.status : "before");
        EXPECT_EQ(app.status_error, c.status != nullptr);
        app.worker_tx = WorkerSender{};
        EXPECT_TRUE(app.worker_rx.disconnected()) << "no thread was started";
    }
}

TEST_F(ScanStart, DemoScanGetsACopyOfTheRequestAndTheNextPageNumber) {
    App app = make_test_app();
    app.scanners = {{"dev-1", "Other"}, {"demo", "Demo"}};
    app.scanner_index = 1;
    app.next_demo_page = 4;
    app.scan_settings.dpi = 100;
    app.scan_settings.mode = ColourMode::Grey;
    app.cancel_flag->store(true);
    app.status_error = true;

    start_scan(app, platform.repaint);
    EXPECT_TRUE(app.scanning);
    EXPECT_FALSE(app.cancel_flag->load());
    EXPECT_EQ(app.status_text, "Seite wird gescannt …");
    EXPECT_FALSE(app.status_error);
    EXPECT_EQ(app.next_demo_page, 7u);
    start_scan(app, platform.repaint);  // a second press while the first scan runs
    EXPECT_EQ(app.next_demo_page, 7u);

    app.scan_settings.mode = ColourMode::Colour;  // too late for the running scan
    app.worker_tx = WorkerSender{};
    const auto msgs = drain_to_end(app.worker_rx);
    ASSERT_EQ(msgs.size(), 2u) << "one flatbed page, one scan";
    const auto& page = std::get<PageScanned>(msgs[0]);
    EXPECT_EQ(page.picture->pixels, demo_page(4, 100, ColourMode::Grey).first.pixels);
    EXPECT_EQ(std::get<ScanFinished>(msgs[1]).received, 1u);
    EXPECT_EQ(platform.repaint->now.load(), 2);
}

// A process limit, say, refuses the scan's thread: the scan ends at once with its error, and
// the next press scans as usual once threads can be had again.
TEST_F(ScanStart, ARefusedThreadEndsTheScanWithItsErrorAndTheNextOneRuns) {
    const struct {
        std::errc code;
        Language lang;
        std::string expected;
    } cases[] = {
        {std::errc::resource_unavailable_try_again, Language::German,
         "Scannen fehlgeschlagen: " + testing::refused_text()},
        {std::errc::not_enough_memory, Language::English, "Scanning failed: Not enough memory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        LANG.store(c.lang);
        App app = make_test_app();
        app.scanners = {{"demo", "Demo"}};
        app.next_demo_page = 4;
        {
            testing::RefusedThreadStarts refuse(1, 0, c.code);
            start_scan(app, platform.repaint);
        }
        EXPECT_FALSE(app.scanning);
        EXPECT_EQ(app.status_text, c.expected);
        EXPECT_TRUE(app.status_error);
        EXPECT_EQ(app.next_demo_page, 4u) << "no scan was started";

        start_scan(app, platform.repaint);
        ASSERT_TRUE(app.scanning);
        const auto deadline = std::chrono::steady_clock::now() + SCAN_TEST_LIMIT;
        while (app.scanning && std::chrono::steady_clock::now() < deadline) {
            if (auto msg = app.worker_rx.recv_until(deadline)) {
                apply_worker_message(app, platform.ctx, std::move(*msg));
            }
        }
        EXPECT_FALSE(app.scanning);
        EXPECT_EQ(app.pages.size(), 1u);
        EXPECT_EQ(app.next_demo_page, 7u);
    }
}

TEST_F(ScanStart, ARefusedSearchKeepsTheListAndSaysWhy) {
    App app = make_test_app();
    app.scanners = {{"dev-1", "Scanner"}, {"demo", "Demo"}};
    app.scanner_index = 1;
    {
        testing::RefusedThreadStarts refuse(1);
        start_scanner_search(app, platform.repaint);
    }
    EXPECT_FALSE(app.scanner_search_running) << "the search buttons work again";
    EXPECT_EQ(app.status_text,
              "Die Scannersuche konnte nicht gestartet werden: " + testing::refused_text());
    EXPECT_TRUE(app.status_error);
    EXPECT_EQ(app.scanners.size(), 2u);
    EXPECT_EQ(app.scanner_index, 1u);

    // The first search of a run has no list to keep: the demo scanner still works.
    App first = make_test_app();
    {
        testing::RefusedThreadStarts refuse(1);
        start_scanner_search(first, platform.repaint);
    }
    EXPECT_TRUE(first.status_error);
    ASSERT_EQ(first.scanners.size(), 1u);
    EXPECT_EQ(first.scanners[0].id, "demo");

    env.set("PATH", (root / "nowhere").string());
    start_scanner_search(app, platform.repaint);
    EXPECT_TRUE(app.scanner_search_running);
    EXPECT_EQ(app.status_text, "Scanner werden gesucht …");
    auto msg = next_message(app.worker_rx);
    ASSERT_TRUE(msg);
    apply_worker_message(app, platform.ctx, std::move(*msg));
    EXPECT_FALSE(app.scanner_search_running);
    EXPECT_EQ(app.scanners.size(), 1u) << "the demo scanner alone";
}

TEST_F(ScanStart, OnlyTheExactIdDemoIsTheDemoScanner) {
    env.set("PATH", (root / "nowhere").string());
    for (const char* id : {"Demo", "demo ", "DEMO"}) {
        SCOPED_TRACE(id);
        App app = make_test_app();
        app.scanners = {{id, "Named"}};
        start_scan(app, platform.repaint);
        EXPECT_EQ(app.next_demo_page, 4u) << "every started scan advances the demo page by 3";
        app.worker_tx = WorkerSender{};
        const auto msgs = drain_to_end(app.worker_rx);
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(std::get<ScanError>(msgs[0]).message.rfind("PowerShell konnte nicht", 0), 0u)
            << "took the device path";
        EXPECT_EQ(scanner_display_name(app.scanners[0]), "Named");
    }
}

TEST_F(ScanStart, DemoLabelFollowsTheLanguageAtOnce) {
    const ScannerInfo demo{"demo", "Demo-Scanner (Testmodus)"};
    EXPECT_EQ(scanner_display_name(demo), "Demo-Scanner (Testmodus)");
    LANG.store(Language::English);
    EXPECT_EQ(scanner_display_name(demo), "Demo scanner (test mode)");
}

// The scanner search through the stand-in's device list.
class ScannerSearch : public ScanEnvironment {
protected:
    decltype(ScannersFound::result) search_result(
        std::chrono::milliseconds limit = DEVICE_SEARCH_LIMIT) {
        auto [tx, rx] = make_channel<WorkerMsg>();
        list_scanners_worker(tx, platform.repaint, limit);
        auto msg = rx.try_recv();
        EXPECT_TRUE(msg.has_value());
        EXPECT_EQ(platform.repaint->now.load(), 1);
        platform.repaint->now = 0;
        return std::get<ScannersFound>(std::move(*msg)).result;
    }
    std::vector<ScannerInfo> search(std::chrono::milliseconds limit = DEVICE_SEARCH_LIMIT) {
        auto result = search_result(limit);
        EXPECT_TRUE(std::holds_alternative<std::vector<ScannerInfo>>(result));
        auto* list = std::get_if<std::vector<ScannerInfo>>(&result);
        return list ? std::move(*list) : std::vector<ScannerInfo>{};
    }
    const ScannerInfo demo{"demo", "Demo-Scanner (Testmodus)"};
    FakePlatform platform;
};

TEST_F(ScannerSearch, DevicesInWiaOrderThenTheDemoScanner) {
    env.set("TV_FAKE_PS_DEVICES",
            "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000|Canon | LiDE 400\n"
            "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001|HP ScanJet");
    const auto list = search();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0],
              (ScannerInfo{"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000", "Canon | LiDE 400"}));
    EXPECT_EQ(list[1].name, "HP ScanJet");
    EXPECT_EQ(list[2], demo);
    EXPECT_EQ(dumped_script().find("@@"), std::string::npos);
}

TEST_F(ScannerSearch, AnyFailureLeavesTheDemoScannerAloneWithoutError) {
    env.set("TV_FAKE_PS_DEVICES", "id-1|Scanner");
    const std::vector<ScannerInfo> demo_only{demo};
    for (const char* end : {"error", "nodone"}) {
        SCOPED_TRACE(end);
        env.set("TV_FAKE_PS_END", end);
        EXPECT_EQ(search(), demo_only);
    }
    env.set("TV_FAKE_PS_END", "done");
    env.set("PATH", (root / "nowhere").string());
    EXPECT_EQ(search(), demo_only) << "PowerShell missing";
}

// A listing script that reported DONE and closed its output, but stays (or leaves a process of
// its group behind), or that ended and left a process of its group holding the output: the
// search ends after a short while with the devices it listed, and nothing of it stays.
TEST_F(ScannerSearch, AScriptThatStaysAfterItsOutputIsEndedAndItsListCounts) {
    env.set("TV_FAKE_PS_DEVICES", "id-1|Scanner");
    for (const StayingScript& c : STAYING_SCRIPTS) {
        SCOPED_TRACE(c.end);
        std::error_code ignored;
        fs::remove(root / c.pid_file, ignored);
        env.set("TV_FAKE_PS_END", c.end);
        EXPECT_EQ(search(), (std::vector<ScannerInfo>{{"id-1", "Scanner"}, demo}));
        std::ifstream in(root / c.pid_file);
        pid_t lingering = 0;
        ASSERT_TRUE(in >> lingering);
        EXPECT_TRUE(wait_until([&] { return ::kill(lingering, 0) != 0 && errno == ESRCH; }));
    }
}

// While such a script is given its time to end, the end of the program ends it at once. The search
// still reports a list (its devices, or the demo scanner alone when the job had not read the end
// of the output yet).
TEST_F(ScannerSearch, TheEndOfTheProgramEndsAScriptThatStaysAfterItsOutput) {
    const EndlessScriptExitGrace grace;
    env.set("TV_FAKE_PS_DEVICES", "id-1|Scanner");
    env.set("TV_FAKE_PS_END", "linger");
    auto [tx, rx] = make_channel<WorkerMsg>();
    ASSERT_FALSE(spawn_scanner_search(std::move(tx), platform.repaint));
    ASSERT_TRUE(wait_until([&] { return fs::exists(root / "pid.lingering"); }));
    const pid_t standin = *standin_pid();

    EXPECT_TRUE(end_script_jobs(SCAN_TEST_LIMIT));
    EXPECT_TRUE(wait_until([&] { return process_gone(standin); })) << "killed";
    auto msg = next_message(rx);
    ASSERT_TRUE(msg);
    const auto* list = std::get_if<std::vector<ScannerInfo>>(&std::get<ScannersFound>(*msg).result);
    ASSERT_TRUE(list);
    ASSERT_FALSE(list->empty());
    EXPECT_EQ(list->back(), demo);
}

TEST_F(ScannerSearch, PowerShellPastTheLimitIsKilled) {
    env.set("TV_FAKE_PS_DEVICES", "id-1|Scanner");
    env.set("TV_FAKE_PS_END", "hang");
    EXPECT_EQ(search(std::chrono::milliseconds(2000)), std::vector<ScannerInfo>{demo});
    // Killed at the limit, perhaps before it could write its id.
    if (const auto pid = standin_pid()) {
        EXPECT_TRUE(wait_until([&] { return process_gone(*pid); })) << "killed";
    }
}

// A search that could not run says why instead of offering the demo scanner alone; whatever it
// had started is killed and reaped without waiting for the script, and no descriptor stays open.
TEST_F(ScannerSearch, ASearchThatCouldNotRunReportsWhyInsteadOfAList) {
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "powershell.exe") << "#!/bin/sh\n";
    fs::permissions(bin / "powershell.exe", fs::perms::owner_read);
    // Found and runnable, but its interpreter is gone (a PowerShell removed, a script left).
    const fs::path orphaned = root / "orphaned";
    fs::create_directories(orphaned);
    std::ofstream(orphaned / "powershell.exe")
        << "#!" << (root / "no-such-interpreter").string() << "\n";
    fs::permissions(orphaned / "powershell.exe", fs::perms(0755));
    const std::string standin_path = std::getenv("PATH");
    struct Case {
        const char* what;
        std::string path;
        std::function<void()> refuse;
        std::string reason;
    };
    const Case cases[] = {
        {"PowerShell may not be run", bin.string(), [] {}, std::strerror(EACCES)},
        {"PowerShell's interpreter is missing", orphaned.string(), [] {}, std::strerror(ENOENT)},
        {"the reader thread is refused", standin_path, [] { fail_thread_starts(1); },
         refused_text()},
        {"no memory before the reader", standin_path, [] { fail_reader_setups(1); },
         "Nicht genug Arbeitsspeicher."},
    };
    env.set("TV_FAKE_PS_DEVICES", "id-1|Scanner");
    env.set("TV_FAKE_PS_END", "hang");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.set("PATH", c.path);
        std::error_code ignored;
        fs::remove(root / "pid", ignored);
        const auto fds_before = open_fds();
        c.refuse();
        const auto result = search_result();
        fail_thread_starts(0);
        fail_reader_setups(0);

        ASSERT_TRUE(std::holds_alternative<ScannerSearchNotRun>(result));
        EXPECT_EQ(std::get<ScannerSearchNotRun>(result).reason, c.reason);
        if (const auto pid = standin_pid()) {
            EXPECT_TRUE(wait_until([&] { return process_gone(*pid); })) << "killed";
        }
        EXPECT_TRUE(no_descriptor_added(fds_before));
    }
}

// A PowerShell that is a script without an interpreter line runs in the shell, as a shell runs
// it, with the same arguments and streams.
TEST_F(ScannerSearch, APowerShellWithoutAnInterpreterLineRunsInTheShell) {
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "powershell.exe")
        << "exec python3 '" << TV_SOURCE_DIR << "/tests/scan/powershell.exe' \"$@\"\n";
    fs::permissions(bin / "powershell.exe", fs::perms(0755));
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
    env.set("TV_FAKE_PS_DEVICES", "id-1|Scanner");
    EXPECT_EQ(search(), (std::vector<ScannerInfo>{{"id-1", "Scanner"}, demo}));
}

// The program blocks the signals that end it and ignores some others; PowerShell must still be
// one that those signals interrupt and end. Only what the program's own parent set to be
// ignored (nohup, a shell's background job) is passed on ignored, as a shell passes it on.
TEST_F(ScannerSearch, PowerShellStartsWithDefaultSignalsAndNoneBlocked) {
    const fs::path masks = root / "signals";
    env.set("TV_FAKE_PS_SIGNALS", masks.string());
    struct Case {
        const char* what;
        std::vector<int> ignored_at_start;
    };
    const Case cases[] = {
        {"started with none ignored", {}},
        {"started under nohup in a background job", {SIGHUP, SIGINT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction deflt {};
        deflt.sa_handler = SIG_DFL;
        for (const int sig : c.ignored_at_start) {
            ::sigaction(sig, &ignore, nullptr);
        }
        record_inherited_signals();

        sigset_t ending;
        sigemptyset(&ending);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&ending, sig);
        }
        sigset_t old_mask;
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &ending, &old_mask), 0);
        const int ignored_later[] = {SIGQUIT, SIGTERM, SIGXFSZ, SIGPIPE};
        struct sigaction old_actions[std::size(ignored_later)];
        for (std::size_t i = 0; i < std::size(ignored_later); ++i) {
            ::sigaction(ignored_later[i], &ignore, &old_actions[i]);
        }
        search();
        for (std::size_t i = 0; i < std::size(ignored_later); ++i) {
            ::sigaction(ignored_later[i], &old_actions[i], nullptr);
        }
        ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        for (const int sig : c.ignored_at_start) {
            ::sigaction(sig, &deflt, nullptr);
        }
        record_inherited_signals();

        std::ifstream in(masks);
        std::string name;
        std::string hex;
        std::map<std::string, unsigned long long> mask;
        while (in >> name >> hex) {
            mask[name] = std::stoull(hex, nullptr, 16);
        }
        ASSERT_EQ(mask.size(), 2u) << "the stand-in wrote its masks";
        EXPECT_EQ(mask["SigBlk:"], 0u);
        // The interpreter of the stand-in ignores SIGPIPE and SIGXFSZ by itself; the rest are ours.
        for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
            const bool inherited = std::find(c.ignored_at_start.begin(), c.ignored_at_start.end(),
                                             sig) != c.ignored_at_start.end();
            EXPECT_EQ((mask["SigIgn:"] >> (sig - 1)) & 1, inherited ? 1u : 0u) << "signal " << sig;
        }
    }
}

// PowerShell is looked up as a shell looks up a program: a folder on the search path that may
// not be searched is passed over, and only a PowerShell that is there and cannot be started
// makes a search that could not run.
TEST_F(ScannerSearch, PowerShellIsLookedUpOnThePathAsAShellWould) {
    // Folders that nobody can reach (this test's own temporary folder is closed to others).
    std::string base_name = "/tmp/tv-path-XXXXXX";
    ASSERT_NE(::mkdtemp(base_name.data()), nullptr);
    const fs::path base = base_name;
    fs::permissions(base, fs::perms(0755));
    const fs::path closed = base / "closed";
    const fs::path standin = base / "standin";
    const fs::path unrunnable = base / "unrunnable";
    for (const fs::path& dir : {closed, standin, unrunnable}) {
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms(0755));
    }
    fs::copy_file(fs::path(TV_SOURCE_DIR) / "tests/scan/powershell.exe",
                  standin / "powershell.exe");
    fs::permissions(standin / "powershell.exe", fs::perms(0755));
    fs::copy_file(standin / "powershell.exe", unrunnable / "powershell.exe");
    fs::permissions(unrunnable / "powershell.exe", fs::perms(0644));
    // Mode 0 stops its owner as well, so the folder is closed also where the tests do not run as
    // root.
    fs::permissions(closed, fs::perms::none);

    const std::string system = "/usr/bin:/bin";
    struct Case {
        const char* what;
        std::string path;
        std::string expected;  // the devices listed, or the error
    };
    const Case cases[] = {
        {"a closed folder first", closed.string() + ":" + standin.string() + ":" + system, "id-1"},
        {"a closed folder and no PowerShell", closed.string() + ":" + system, ""},
        {"a closed folder after the others", system + ":" + closed.string(), ""},
        {"one that may not be run, then one that may",
         unrunnable.string() + ":" + standin.string() + ":" + system, "id-1"},
        {"only one that may not be run", closed.string() + ":" + unrunnable.string() + ":" + system,
         std::string("error: ") + std::strerror(EACCES)},
    };
    env.set("TV_FAKE_PS_DEVICES", "id-1|Scanner");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string wrong = in_unprivileged_child([&](const fs::path&) {
            // Our own folder of the test is closed to nobody, and nothing is to be written there.
            ::unsetenv("TV_FAKE_PS_DUMP");
            ::unsetenv("TV_FAKE_PS_PIDFILE");
            ::setenv("PATH", c.path.c_str(), 1);
            const auto listed = list_devices(DEVICE_SEARCH_LIMIT);
            std::string got;
            if (!listed) {
                got = "error: " + listed.error();
            } else {
                for (const ScannerInfo& s : listed.value()) {
                    got += s.id;
                }
            }
            return got == c.expected ? std::string() : "got \"" + got + "\"";
        });
        EXPECT_EQ(wrong, "");
    }
    fs::permissions(closed, fs::perms(0700));
    fs::remove_all(base);
}

TEST_F(ScannerSearch, SpawnedSearchReportsThroughTheChannel) {
    env.set("PATH", (root / "nowhere").string());
    auto [tx, rx] = make_channel<WorkerMsg>();
    ASSERT_FALSE(spawn_scanner_search(std::move(tx), platform.repaint));
    auto msg = next_message(rx);
    ASSERT_TRUE(msg);
    EXPECT_EQ(std::get<std::vector<ScannerInfo>>(std::get<ScannersFound>(*msg).result),
              std::vector<ScannerInfo>{demo});
}

}  // namespace
}  // namespace tv::testing
