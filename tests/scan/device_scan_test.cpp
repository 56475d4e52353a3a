#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/scan_start.h"
#include "base/unique_fd.h"
#include "imaging/codec.h"
#include "scan/device_scan.h"
#include "scan/scan.h"
#include "scan/scan_folder.h"
#include "scan/scan_output.h"
#include "scan/scanner_search.h"
#include "scan/script_jobs.h"
#include "scan_test_support.h"
#include "support/fakes.h"
#include "support/memory_budget.h"
#include "support/thread_starts.h"

namespace tv::testing {
namespace {

std::optional<pid_t> pid_in(const fs::path& file) {
    std::ifstream in(file);
    long pid = 0;
    if (in >> pid) {
        return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

class DeviceScan : public ScanEnvironment {
protected:
    // Starts a scan of the given device as the scan button does; the App keeps no sender, so
    // the channel ends with the job.
    App start(const ScanSettings& settings, const std::string& device_id = "dev-1") {
        App app = make_test_app();
        app.scanners = {{device_id, "Scanner"}};
        app.scan_settings = settings;
        start_scan(app, platform.repaint);
        EXPECT_TRUE(app.scanning);
        app.worker_tx = WorkerSender{};
        return app;
    }
    std::vector<WorkerMsg> scan(const ScanSettings& settings,
                                const std::string& device_id = "dev-1") {
        App app = start(settings, device_id);
        return drain_to_end(app.worker_rx);
    }
    void expect_no_scan_folder_left() {
        EXPECT_TRUE(fs::is_directory(scan_parent())) << "the parent folder stays";
        EXPECT_TRUE(scan_folders().empty()) << "a scan folder was left behind";
    }

    FakePlatform platform;
};

ScanSettings settings_with(ScanSource source, ColourMode mode, std::uint32_t dpi = 300) {
    ScanSettings s;
    s.source = source;
    s.mode = mode;
    s.dpi = dpi;
    return s;
}

TEST_F(DeviceScan, FlatbedDeliversOnePageAtTheReportedResolution) {
    env.set("TV_FAKE_PS_PAGES", "ok");
    const auto msgs = scan(settings_with(ScanSource::Flatbed, ColourMode::Colour, 300));

    ASSERT_EQ(msgs.size(), 2u);
    const auto& page = std::get<PageScanned>(msgs[0]);
    EXPECT_EQ(page.picture->width, 41u);
    EXPECT_EQ(page.picture->format, PixelFormat::Rgb);
    EXPECT_EQ(page.dpi, 300.0f);
    const auto& fin = std::get<ScanFinished>(msgs[1]);
    EXPECT_EQ(fin.received, 1u);
    EXPECT_EQ(fin.unreadable, 0u);
    EXPECT_FALSE(fin.cancelled);
    EXPECT_NE(dumped_script().find("$Feeder = 0\n"), std::string::npos);
    expect_no_scan_folder_left();
    EXPECT_GE(platform.repaint->now.load(), 2) << "every message is followed by a repaint";
}

// The scan's thread starts, but the one reading the script's output is refused: the scan ends
// with its error instead of waiting for a script that nobody reads.
TEST_F(DeviceScan, ARefusedReaderThreadEndsTheScanWithItsError) {
    env.set("TV_FAKE_PS_PAGES", "ok");
    env.set("TV_FAKE_PS_END", "hang");
    std::vector<WorkerMsg> msgs;
    {
        testing::RefusedThreadStarts refuse(1, /*skip=*/1);
        msgs = scan(settings_with(ScanSource::Flatbed, ColourMode::Colour));
    }
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(std::get<ScanError>(msgs[0]).message,
              "Scannen fehlgeschlagen: " + testing::refused_text());
    expect_no_scan_folder_left();
    if (const auto pid = standin_pid()) {
        EXPECT_TRUE(wait_until([&] { return process_gone(*pid); })) << "killed";
    }
}

// Out of memory after PowerShell and its pipes are there but before the reader runs: the scan
// ends with its error, PowerShell is killed and reaped, and neither a descriptor nor the scan
// folder is left behind.
TEST_F(DeviceScan, NoMemoryBeforeTheReaderLeavesNothingBehind) {
    env.set("TV_FAKE_PS_PAGES", "ok");
    env.set("TV_FAKE_PS_END", "hang");
    const auto fds_before = open_fds();
    fail_reader_setups(1);
    const auto msgs = scan(settings_with(ScanSource::Flatbed, ColourMode::Colour));
    fail_reader_setups(0);

    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(std::get<ScanError>(msgs[0]).message,
              "Scannen fehlgeschlagen: Nicht genug Arbeitsspeicher.");
    EXPECT_TRUE(no_descriptor_added(fds_before));
    expect_no_scan_folder_left();
    if (const auto pid = standin_pid()) {
        EXPECT_TRUE(wait_until([&] { return process_gone(*pid); })) << "killed";
    }
}

// A repaint handle that holds the first thread asking for a repaint until the test lets go, as
// a job's thread is held while it decodes or straightens a large page.
class HeldRepaint : public RepaintHandle {
public:
    void request_repaint() override {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    void request_repaint_after(std::chrono::milliseconds) override {}
    bool wait_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, SCAN_TEST_LIMIT, [&] { return held_; });
    }
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

// The end of the program kills PowerShell and its helpers at once, without waiting until the
// scan's thread, busy with a page, looks again, and removes the scan folder with the page as soon
// as they are dead. The job then still ends; its own removal finds nothing to do and leaves
// alone a newer folder that took the name meanwhile.
TEST_F(DeviceScan, TheEndOfTheProgramKillsTheScanAndRemovesItsFolderWhileItsThreadIsBusy) {
    env.set("TV_FAKE_PS_PAGES", "ok");
    env.set("TV_FAKE_PS_END", "slow");
    const auto repaint = std::make_shared<HeldRepaint>();
    std::thread watcher;
    struct Reopen {
        std::shared_ptr<HeldRepaint> repaint;
        std::thread& watcher;
        ~Reopen() {
            repaint->release();
            if (watcher.joinable()) {
                watcher.join();
            }
            end_script_jobs(SCAN_TEST_LIMIT);
            reopen_script_jobs();
        }
    } reopen{repaint, watcher};
    App app = make_test_app();
    app.scanners = {{"dev-1", "Scanner"}};
    start_scan(app, repaint);
    app.worker_tx = WorkerSender{};
    ASSERT_TRUE(repaint->wait_held()) << "the page was sent";
    ASSERT_TRUE(wait_until([&] { return fs::exists(root / "pid.helper"); }));
    const pid_t standin = *standin_pid();
    const pid_t helper = *pid_in(root / "pid.helper");
    ASSERT_EQ(scan_folders().size(), 1u);
    const fs::path folder = scan_folders()[0];
    ASSERT_FALSE(fs::is_empty(folder)) << "the page file goes only after the page was sent";

    // While the end of the program waits for the job, the job's thread stays held until the
    // folder is gone; then a folder of the same name appears, as a newer job's would.
    bool gone_while_held = false;
    bool killed_while_held = false;
    watcher = std::thread([&] {
        gone_while_held = wait_until([&] { return !fs::exists(folder); });
        killed_while_held =
            wait_until([&] { return process_gone(standin) && process_gone(helper); });
        fs::create_directory(folder);
        std::ofstream(folder / "newer.png") << "a newer job's page";
        repaint->release();
    });
    EXPECT_TRUE(end_script_jobs(SCAN_TEST_LIMIT)) << "the job ended";
    watcher.join();
    EXPECT_TRUE(gone_while_held) << "the end of the program removed the folder itself";
    EXPECT_TRUE(killed_while_held);

    const auto msgs = drain_to_end(app.worker_rx);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<PageScanned>(msgs[0]));
    EXPECT_TRUE(std::get<ScanFinished>(msgs[1]).cancelled);
    EXPECT_TRUE(wait_until([&] { return process_gone(standin); })) << "killed";
    EXPECT_TRUE(fs::is_regular_file(folder / "newer.png")) << "the newer folder stays";
    fs::remove_all(folder);
}

// A script that reported DONE and closed its output, but stays (or leaves a process of its group
// behind), or that ended and left a process of its group holding the output: the scan ends as
// finished after a short while, with its pages, and nothing of it stays.
TEST_F(DeviceScan, AScriptThatStaysAfterItsOutputIsEndedAndItsPagesKept) {
    for (const StayingScript& c : STAYING_SCRIPTS) {
        SCOPED_TRACE(c.end);
        std::error_code ignored;
        fs::remove(root / c.pid_file, ignored);
        env.set("TV_FAKE_PS_PAGES", "ok");
        env.set("TV_FAKE_PS_END", c.end);
        const auto msgs = scan(settings_with(ScanSource::Flatbed, ColourMode::Colour));

        ASSERT_EQ(msgs.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<PageScanned>(msgs[0]));
        const auto& fin = std::get<ScanFinished>(msgs[1]);
        EXPECT_EQ(fin.received, 1u);
        EXPECT_FALSE(fin.cancelled);
        const auto lingering = pid_in(root / c.pid_file);
        ASSERT_TRUE(lingering);
        EXPECT_TRUE(wait_until([&] { return process_gone(*lingering); }));
        expect_no_scan_folder_left();
    }
}

// While such a script is given its time to end, a cancel and the end of the program each end it
// at once, the pages delivered stay, and neither a process nor the folder is left.
TEST_F(DeviceScan, CancelAndTheEndOfTheProgramEndAScriptThatStaysAfterItsOutput) {
    const EndlessScriptExitGrace grace;
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "end of the program");
        std::error_code ignored;
        fs::remove(root / "pid.lingering", ignored);
        env.set("TV_FAKE_PS_PAGES", "ok");
        env.set("TV_FAKE_PS_END", "linger");
        App app = start(settings_with(ScanSource::Flatbed, ColourMode::Colour));
        auto page = next_message(app.worker_rx);
        ASSERT_TRUE(page && std::holds_alternative<PageScanned>(*page));
        ASSERT_TRUE(wait_until([&] { return fs::exists(root / "pid.lingering"); }));
        const pid_t standin = *pid_in(root / "pid.lingering");
        if (cancel) {
            app.cancel_flag->store(true);
        } else {
            EXPECT_TRUE(end_script_jobs(SCAN_TEST_LIMIT));
        }
        const auto msgs = drain_to_end(app.worker_rx);

        // Finished, or cancelled when the job had not read the end of the output yet.
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(std::get<ScanFinished>(msgs[0]).received, 1u);
        EXPECT_TRUE(wait_until([&] { return process_gone(standin); })) << "killed";
        expect_no_scan_folder_left();
        reopen_script_jobs();
    }
}

// A scan folder's record naming a program of this machine's current boot that is gone: its process
// id now belongs to a program that started at another time.
ScanFolderOwner gone_owner() {
    ScanFolderOwner owner = this_program();
    owner.start += 1;
    return owner;
}

void plant_record(const fs::path& folder, const ScanFolderOwner& owner) {
    std::ofstream(folder / SCAN_FOLDER_RECORD) << owner_record_text(owner);
}

// A later start's scanner search removes the scan folders of runs that were killed, with
// whatever they hold, and leaves alone the folders of running jobs, of this program or of
// another instance, those it cannot tell to be stale, and anything reached through a link.
TEST_F(DeviceScan, TheNextStartRemovesTheFoldersOfKilledRunsOnly) {
    // The scan hangs; the search lists no device and ends.
    env.set("TV_FAKE_PS_END_dev-1", "hang");
    App running = start(settings_with(ScanSource::Flatbed, ColourMode::Colour));
    ASSERT_TRUE(wait_until([&] { return standin_pid().has_value(); }));
    ASSERT_EQ(scan_folders().size(), 1u);
    const fs::path running_folder = scan_folders()[0];
    std::ofstream(running_folder / "page_running.png") << "a page not yet handled";

    const fs::path outside = root / "outside";
    fs::create_directories(outside / "inner");
    std::ofstream(outside / "keep.png") << "the user's";
    std::ofstream(outside / "inner" / "keep.png") << "the user's";
    const fs::path killed = scan_parent() / "ScanResultsTemp_0102031234";
    fs::create_directories(killed / "sub");
    plant_record(killed, gone_owner());
    std::ofstream(killed / "page_1.png") << "left by a killed run";
    std::ofstream(killed / "sub" / "page_2.png") << "left by a killed run";
    fs::create_symlink(outside / "keep.png", killed / "link.png");
    fs::create_directory_symlink(outside / "inner", killed / "link_dir");
    const auto recorded_folder = [this](const char* name, const ScanFolderOwner& owner) {
        const fs::path folder = scan_parent() / name;
        fs::create_directory(folder);
        plant_record(folder, owner);
        return folder;
    };
    ScanFolderOwner earlier = this_program();
    earlier.boot = "an earlier boot";
    const fs::path before_reboot = recorded_folder("ScanResultsTemp_0102035678", earlier);
    const fs::path other_instance = recorded_folder("ScanResultsTemp_0102034321", gone_owner());
    std::ofstream(other_instance / "page_1.png") << "another instance's page";
    const UniqueFd other_lock(::open(other_instance.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(other_lock.get(), LOCK_EX | LOCK_NB), 0);
    ScanFolderOwner elsewhere = gone_owner();
    elsewhere.machine = "another machine";
    const fs::path other_machine = recorded_folder("ScanResultsTemp_0102038765", elsewhere);
    // Made by an earlier version of the program, or being made by another instance just now.
    const fs::path unrecorded = scan_parent() / "ScanResultsTemp_0102039999";
    fs::create_directory(unrecorded);
    std::ofstream(unrecorded / "page_1.png") << "whose?";
    const fs::path linked = scan_parent() / "ScanResultsTemp_link";
    fs::create_directory_symlink(outside, linked);

    auto [tx, rx] = make_channel<WorkerMsg>();
    list_scanners_worker(tx, platform.repaint);

    EXPECT_FALSE(fs::exists(killed)) << "the killed run's folder was removed";
    EXPECT_FALSE(fs::exists(before_reboot)) << "the folder of an earlier boot was removed";
    EXPECT_TRUE(fs::is_regular_file(running_folder / "page_running.png"));
    EXPECT_TRUE(fs::is_regular_file(other_instance / "page_1.png"));
    EXPECT_TRUE(fs::is_directory(other_machine));
    EXPECT_TRUE(fs::is_regular_file(unrecorded / "page_1.png"));
    EXPECT_TRUE(fs::is_symlink(linked));
    for (const fs::path& file : {outside / "keep.png", outside / "inner" / "keep.png"}) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }

    running.cancel_flag->store(true);
    const auto msgs = drain_to_end(running.worker_rx);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(std::get<ScanFinished>(msgs[0]).cancelled);
    EXPECT_FALSE(fs::exists(running_folder));
}

// What is mounted in a killed run's folder, or on it, lies outside it: the next start's removal
// stays on the scan folders' own mount and leaves it whole, even a bind mount of the same file
// system.
TEST_F(DeviceScan, TheNextStartLeavesAloneWhatIsMountedInOrOnAKilledRunsFolder) {
    const fs::path outside = root / "outside";
    fs::create_directories(outside / "inner");
    std::ofstream(outside / "keep.png") << "the user's";
    std::ofstream(outside / "inner" / "keep.png") << "the user's";
    const fs::path inside = scan_parent() / "ScanResultsTemp_0102031234";
    fs::create_directories(inside / "mnt");
    plant_record(inside, gone_owner());
    std::ofstream(inside / "page_1.png") << "left by a killed run";
    const fs::path on = scan_parent() / "ScanResultsTemp_0102034321";
    fs::create_directories(on);
    struct Mounts {
        std::vector<fs::path> points;
        ~Mounts() {
            for (auto it = points.rbegin(); it != points.rend(); ++it) {
                ::umount2(it->c_str(), MNT_DETACH);
            }
        }
    } mounts;
    for (const fs::path& point : {inside / "mnt", on}) {
        if (::mount(outside.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            GTEST_SKIP() << "bind mounts need root: " << std::strerror(errno);
        }
        mounts.points.push_back(point);
    }
    // Seen through the mount on the folder, a record of a killed run: only the mount keeps the
    // removal out.
    plant_record(on, gone_owner());

    auto [tx, rx] = make_channel<WorkerMsg>();
    list_scanners_worker(tx, platform.repaint);

    for (const fs::path& file :
         {outside / "keep.png", outside / "inner" / "keep.png", outside / SCAN_FOLDER_RECORD}) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }
    EXPECT_FALSE(fs::exists(inside / "page_1.png")) << "the killed run's own files still go";
}

// Two views of one folder through FUSE mounts of their own, whose flock locks are separate, as
// two machines sharing a network temporary folder see it. Unmounted when it goes.
class SeparatelyLockedViews {
public:
    SeparatelyLockedViews(const fs::path& real, const std::vector<fs::path>& views) {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_not_ = "no /dev/fuse to use";
            return;
        }
        if (std::system("command -v bindfs >/dev/null 2>&1") != 0) {
            why_not_ = "no bindfs here";
            return;
        }
        fs::create_directories(real);
        for (const fs::path& view : views) {
            fs::create_directories(view);
            const std::string cmd =
                "bindfs '" + real.string() + "' '" + view.string() + "' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) {
                why_not_ = "FUSE mounts are not possible here";
                return;
            }
            mounted_.push_back(view);
        }
    }
    ~SeparatelyLockedViews() {
        for (const fs::path& view : mounted_) {
            const std::string cmd = "fusermount3 -u -z '" + view.string() + "' >/dev/null 2>&1";
            (void)!std::system(cmd.c_str());
        }
    }
    SeparatelyLockedViews(const SeparatelyLockedViews&) = delete;
    SeparatelyLockedViews& operator=(const SeparatelyLockedViews&) = delete;
    // Empty when the views are there.
    const std::string& why_not() const { return why_not_; }

private:
    std::vector<fs::path> mounted_;
    std::string why_not_;
};

// Another instance starting through the second view sweeps the scan folders while a scan runs
// through the first: its sweep cannot take the lock for a sign that the folder is stale, and the
// running scan keeps its folder and every page it saves later.
TEST_F(DeviceScan, AStartThroughAViewWithSeparateLocksLeavesARunningScanItsFolder) {
    const fs::path view_a = root / "view_a";
    const fs::path view_b = root / "view_b";
    const SeparatelyLockedViews views(root / "shared", {view_a, view_b});
    if (!views.why_not().empty()) {
        GTEST_SKIP() << views.why_not();
    }
    {
        // The views are what the test is about: a lock taken through one is free in the other.
        fs::create_directory(view_a / "probe");
        const UniqueFd a(::open((view_a / "probe").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const UniqueFd b(::open((view_b / "probe").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(::flock(a.get(), LOCK_EX | LOCK_NB), 0);
        if (::flock(b.get(), LOCK_EX | LOCK_NB) != 0) {
            GTEST_SKIP() << "the two views share their locks here";
        }
        fs::remove(view_a / "probe");
    }
    tmp = view_a;
    env.set("TMPDIR", view_a.string());
    env.set("TV_FAKE_PS_PAGES", "ok");
    env.set("TV_FAKE_PS_END_dev-1", "slow");
    env.set("TV_FAKE_PS_RELEASE", (root / "release").string());
    App app = start(settings_with(ScanSource::Flatbed, ColourMode::Colour));
    std::vector<WorkerMsg> msgs;
    msgs.push_back(next_message(app.worker_rx).value_or(ScanError{"no first page"}));
    ASSERT_TRUE(std::holds_alternative<PageScanned>(msgs[0]));
    ASSERT_TRUE(wait_until([&] { return pid_in(root / "pid.helper").has_value(); }));
    ASSERT_EQ(scan_folders().size(), 1u);
    const fs::path running_folder = scan_folders()[0];

    // The other instance's start, a process of its own that sees the temporary folder through
    // the second view.
    const pid_t other = ::fork();
    if (other == 0) {
        ::setenv("TMPDIR", view_b.c_str(), 1);
        remove_stale_scan_folders();
        ::_exit(0);
    }
    ASSERT_GT(other, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(fs::is_directory(view_b / SCAN_PARENT_NAME / running_folder.filename()))
        << "the running scan's folder was taken for stale";

    std::ofstream(root / "release") << "save the late page";
    for (WorkerMsg& msg : drain_to_end(app.worker_rx)) {
        msgs.push_back(std::move(msg));
    }
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<PageScanned>(msgs[1]));
    const auto* fin = std::get_if<ScanFinished>(&msgs[2]);
    ASSERT_NE(fin, nullptr) << std::get<ScanError>(msgs[2]).message;
    EXPECT_EQ(fin->received, 2u);
    expect_no_scan_folder_left();
}

TEST_F(DeviceScan, FeederDeliversThreeGreyPagesInOrder) {
    env.set("TV_FAKE_PS_PAGES", "ok,ok,ok");
    const auto msgs = scan(settings_with(ScanSource::Feeder, ColourMode::Grey, 150));

    const auto pages = messages_of<PageScanned>(msgs);
    ASSERT_EQ(pages.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pages[i].picture->width, 41u + i);
        EXPECT_EQ(pages[i].picture->format, PixelFormat::Grey);
        EXPECT_EQ(pages[i].dpi, 150.0f);
    }
    ASSERT_TRUE(std::holds_alternative<ScanFinished>(msgs.back()));
    EXPECT_EQ(std::get<ScanFinished>(msgs.back()).received, 3u);
    const std::string script = dumped_script();
    EXPECT_NE(script.find("$Feeder = 1\n"), std::string::npos);
    EXPECT_NE(script.find("$Dpi = 150\n"), std::string::npos);
    expect_no_scan_folder_left();
}

TEST_F(DeviceScan, UnreadableAndMissingPageFilesAreCountedNotSent) {
    env.set("TV_FAKE_PS_PAGES", "bad,ok,missing");
    const auto msgs = scan(settings_with(ScanSource::Feeder, ColourMode::Colour));

    EXPECT_EQ(messages_of<PageScanned>(msgs).size(), 1u);
    ASSERT_TRUE(std::holds_alternative<ScanFinished>(msgs.back()));
    const auto& fin = std::get<ScanFinished>(msgs.back());
    EXPECT_EQ(fin.received, 1u);
    EXPECT_EQ(fin.unreadable, 2u);
    expect_no_scan_folder_left();
}

TEST_F(DeviceScan, PageFilesOutsideTheScanFolderAreNeitherReadNorDeleted) {
    env.set("TV_FAKE_PS_PAGES", "ok,outside");
    const auto msgs = scan(settings_with(ScanSource::Feeder, ColourMode::Colour));

    EXPECT_EQ(messages_of<PageScanned>(msgs).size(), 1u);
    ASSERT_TRUE(std::holds_alternative<ScanFinished>(msgs.back()));
    EXPECT_EQ(std::get<ScanFinished>(msgs.back()).unreadable, 1u);
    const fs::path outside = scan_parent() / "outside_002.png";
    EXPECT_TRUE(fs::exists(outside));
    fs::remove(outside);
    expect_no_scan_folder_left();
}

// The script saves every page directly into the scan folder. A line that reaches anywhere else
// through "..", ".", a folder inside or a link there names no page of this scan: each is one
// unreadable page, its file is neither read nor deleted, and the next page still arrives.
TEST_F(DeviceScan, APageLineNamingAnythingButAFileDirectlyInTheFolderTouchesNothing) {
    for (const char* kind : {"linked", "dot", "sub", "subdotdot"}) {
        SCOPED_TRACE(kind);
        env.set("TV_FAKE_PS_PAGES", std::string(kind) + ",ok");
        const auto msgs = scan(settings_with(ScanSource::Feeder, ColourMode::Colour));

        const auto pages = messages_of<PageScanned>(msgs);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].picture->width, 42u) << "the second page, not the named file";
        ASSERT_FALSE(msgs.empty());
        ASSERT_TRUE(std::holds_alternative<ScanFinished>(msgs.back()));
        EXPECT_EQ(std::get<ScanFinished>(msgs.back()).unreadable, 1u);
        expect_no_scan_folder_left();
    }
    // The file beside the link's target folder is still there as it was written.
    const auto victim = load_picture(tmp / "away_001" / "victim_001.png");
    ASSERT_TRUE(victim) << victim.error();
    EXPECT_EQ(victim->width, 10u);
}

TEST_F(DeviceScan, FolderPipeAndNulBytePageLinesAreUnreadablePages) {
    // A folder inside the scan folder, a named pipe that nobody writes to, and a path whose NUL
    // byte would cut it down to the scan folder itself: each is one unreadable page, none of
    // them holds up the job, and the page after them still arrives.
    env.set("TV_FAKE_PS_PAGES", "folder,fifo,nul,ok");
    const auto msgs = scan(settings_with(ScanSource::Feeder, ColourMode::Colour));

    EXPECT_EQ(messages_of<PageScanned>(msgs).size(), 1u);
    ASSERT_TRUE(std::holds_alternative<ScanFinished>(msgs.back()));
    const auto& fin = std::get<ScanFinished>(msgs.back());
    EXPECT_EQ(fin.received, 1u);
    EXPECT_EQ(fin.unreadable, 3u);
    expect_no_scan_folder_left();
}

TEST_F(DeviceScan, ALineThatNeverEndsIsSkippedWithinTheMemoryAndTheScanGoesOn) {
    if (under_address_sanitizer()) {
        GTEST_SKIP() << "address-space budgets need a plain build";
    }
    // One line of a gigabyte before everything else, read where the memory runs out at a few
    // hundred MiB: the page after it still arrives, and the scanner search still lists.
    env.set("TV_FAKE_PS_LONG_LINE", std::to_string(std::uint64_t{1} << 30));
    env.set("TV_FAKE_PS_PAGES", "ok");
    env.set("TV_FAKE_PS_DEVICES", "dev-1|Scanner");
    const int status = run_with_memory_budget(std::uint64_t{256} << 20, [&] {
        const auto msgs = scan(settings_with(ScanSource::Flatbed, ColourMode::Colour));
        const bool scanned = msgs.size() == 2 && std::holds_alternative<PageScanned>(msgs[0]) &&
                             std::holds_alternative<ScanFinished>(msgs[1]) &&
                             std::get<ScanFinished>(msgs[1]).received == 1;
        auto [tx, rx] = make_channel<WorkerMsg>();
        list_scanners_worker(tx, platform.repaint, std::chrono::seconds(60));
        auto found = rx.try_recv();
        const bool listed =
            found && std::holds_alternative<ScannersFound>(*found) &&
            std::get<std::vector<ScannerInfo>>(std::get<ScannersFound>(*found).result).size() == 2;
        return scanned && listed && scan_folders().empty();
    });
    EXPECT_EQ(status, 0) << "1: the scan or the list failed; 128 + 6: an exception left a worker";
}

TEST_F(DeviceScan, AHugePageFileIsDecodedWithoutBeingReadWhole) {
    if (under_address_sanitizer()) {
        GTEST_SKIP() << "address-space budgets need a plain build";
    }
    // A small picture followed by far more bytes than the budget leaves: decoding stops at the
    // picture's end, so it is a page like any other, and so is the page after it.
    env.set("TV_FAKE_PS_PAGES", "huge,ok");
    const int status = run_with_memory_budget(std::uint64_t{256} << 20, [&] {
        const auto msgs = scan(settings_with(ScanSource::Feeder, ColourMode::Colour));
        const auto* fin = msgs.empty() ? nullptr : std::get_if<ScanFinished>(&msgs.back());
        return fin && fin->received == 2 && fin->unreadable == 0 && scan_folders().empty();
    });
    EXPECT_EQ(status, 0) << "1: not two pages; 128 + 6: an exception escaped";
}

TEST_F(DeviceScan, APageTooLargeForTheMemoryLeftStopsTheScanWithTheMemoryText) {
    if (under_address_sanitizer()) {
        GTEST_SKIP() << "address-space budgets need a plain build";
    }
    // The vast page is a good picture: no later page would fare better, and the user is told
    // that memory ran out, not that pages were unreadable.
    env.set("TV_FAKE_PS_PAGES", "ok,vast,ok");
    const int status = run_with_memory_budget(std::uint64_t{256} << 20, [&] {
        const auto msgs = scan(settings_with(ScanSource::Feeder, ColourMode::Colour));
        const auto* error = msgs.empty() ? nullptr : std::get_if<ScanError>(&msgs.back());
        return msgs.size() == 2 && std::holds_alternative<PageScanned>(msgs[0]) && error &&
               error->message.find(memory_text()) != std::string::npos && scan_folders().empty();
    });
    EXPECT_EQ(status, 0) << "1: not one page and the memory text; 128 + 6: an exception escaped";
}

TEST_F(DeviceScan, APageLineNamingALinkIsUnreadableAndItsTargetStaysAlone) {
    env.set("TV_FAKE_PS_PAGES", "link,ok");
    const auto msgs = scan(settings_with(ScanSource::Feeder, ColourMode::Colour));

    ASSERT_EQ(msgs.size(), 2u);
    const auto& fin = std::get<ScanFinished>(msgs[1]);
    EXPECT_EQ(fin.received, 1u);
    EXPECT_EQ(fin.unreadable, 1u) << "the linked picture did not become a page";
    EXPECT_TRUE(fs::is_regular_file(tmp / "link_target_001.png")) << "the target stays";
    expect_no_scan_folder_left();
}

TEST_F(DeviceScan, AParentFolderOthersCouldUseIsRefusedBeforePowerShell) {
    const fs::path elsewhere = root / "elsewhere";
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"open to everybody",
         [&] {
             fs::create_directory(scan_parent());
             fs::permissions(scan_parent(), fs::perms::all);
         }},
        {"writable by the group",
         [&] {
             fs::create_directory(scan_parent());
             ::chmod(scan_parent().c_str(), 0770);
         }},
        {"a link to a folder of ours",
         [&] {
             fs::create_directory(elsewhere);
             ::chmod(elsewhere.c_str(), 0700);
             fs::create_directory_symlink(elsewhere, scan_parent());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all(scan_parent(), ignored);
        fs::remove_all(elsewhere, ignored);
        fs::remove(root / "pid", ignored);
        c.prepare();
        const auto msgs = scan(settings_with(ScanSource::Flatbed, ColourMode::Colour));

        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(std::get<ScanError>(msgs[0]).message,
                  "Der Ordner " + scan_parent().string() +
                      " wird nicht benutzt: Er gehört einem anderen Benutzer, ist kein echter "
                      "Ordner oder andere dürfen darin schreiben.");
        EXPECT_FALSE(standin_pid()) << "PowerShell was not started";
        EXPECT_TRUE(fs::is_empty(fs::is_symlink(scan_parent()) ? elsewhere : scan_parent()))
            << "nothing was made inside";
    }
}

// What another user has under the parent folder's name, in a temporary folder that every user may
// write into, is passed by without a look inside: the scans go to a folder of the user's own,
// named after the user, or made new where that name is taken as well and used again while it is
// there. A later start's sweep removes what killed runs left there, and nothing of the other's.
TEST_F(DeviceScan, WhatAnotherUserHasUnderTheParentsNameIsPassedBy) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making things of another user needs root";
    }
    constexpr uid_t OTHER = 65534;
    ::chmod(tmp.c_str(), 01777);
    const std::string users_name = "Tevrin Velmora-" + std::to_string(::geteuid());
    const fs::path ours_elsewhere = root / "ours";
    struct Case {
        const char* what;
        std::function<void()> squat;
        // Whether the user's folder is the one named after the user, else one made new.
        bool named_after_the_user;
    };
    const auto others_folder = [&](const fs::path& path) {
        fs::create_directory(path);
        ::chmod(path.c_str(), 0700);
        // Looks like a killed run's folder, to a sweep that would look.
        const fs::path theirs = path / "ScanResultsTemp_0102031234";
        fs::create_directory(theirs);
        plant_record(theirs, gone_owner());
        ASSERT_EQ(::chown(theirs.c_str(), OTHER, OTHER), 0);
        ASSERT_EQ(::chown((theirs / SCAN_FOLDER_RECORD).c_str(), OTHER, OTHER), 0);
        ASSERT_EQ(::chown(path.c_str(), OTHER, OTHER), 0);
    };
    const Case cases[] = {
        {"another user's folder", [&] { others_folder(scan_parent()); }, true},
        {"another user's link to a folder of ours, and a file under the user's own name",
         [&] {
             fs::create_directory(ours_elsewhere);
             ::chmod(ours_elsewhere.c_str(), 0700);
             fs::create_directory_symlink(ours_elsewhere, scan_parent());
             ASSERT_EQ(::lchown(scan_parent().c_str(), OTHER, OTHER), 0);
             std::ofstream(tmp / users_name) << "not a folder";
             ASSERT_EQ(::chown((tmp / users_name).c_str(), OTHER, OTHER), 0);
         },
         false},
        {"other users' folders under both names",
         [&] {
             others_folder(scan_parent());
             others_folder(tmp / users_name);
         },
         false},
    };
    // Everything there is, with its owner and mode.
    const auto everything = [&] {
        std::map<std::string, std::pair<uid_t, mode_t>> out;
        for (const auto& entry : fs::recursive_directory_iterator(tmp)) {
            struct stat st {};
            ::lstat(entry.path().c_str(), &st);
            out[entry.path().string()] = {st.st_uid, st.st_mode};
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(tmp)) {
            fs::remove_all(entry.path(), ignored);
        }
        fs::remove_all(ours_elsewhere, ignored);
        c.squat();
        const auto squatted = everything();

        env.set("TV_FAKE_PS_PAGES", "ok");
        for (int scan_no = 0; scan_no < 2; ++scan_no) {
            const auto msgs = scan(settings_with(ScanSource::Flatbed, ColourMode::Colour));
            ASSERT_EQ(msgs.size(), 2u);
            EXPECT_EQ(std::get<ScanFinished>(msgs[1]).received, 1u);
        }
        std::vector<fs::path> own;
        for (const auto& [path, state] : everything()) {
            if (!squatted.count(path)) {
                own.push_back(path);
                EXPECT_EQ(state.first, ::geteuid()) << path;
                EXPECT_EQ(state.second & 07777, 0700u) << path;
            }
        }
        ASSERT_EQ(own.size(), 1u) << "both scans went to one folder of the user's own";
        if (c.named_after_the_user) {
            EXPECT_EQ(own[0], tmp / users_name);
        } else {
            EXPECT_EQ(own[0].filename().string().rfind(users_name + "-", 0), 0u) << own[0];
        }
        EXPECT_NE(dumped_script().find(own[0].string()), std::string::npos);
        EXPECT_TRUE(fs::is_empty(ours_elsewhere, ignored) || !fs::exists(ours_elsewhere));

        const fs::path killed = own[0] / "ScanResultsTemp_0102035678";
        fs::create_directory(killed);
        plant_record(killed, gone_owner());
        auto [tx, rx] = make_channel<WorkerMsg>();
        list_scanners_worker(tx, platform.repaint);
        EXPECT_FALSE(fs::exists(killed)) << "the sweep found the user's own folder";
        auto left = everything();
        left.erase(own[0].string());
        EXPECT_EQ(left, squatted) << "nothing of the other user's changed";
    }
}

TEST_F(DeviceScan, TheParentFolderIsTheUsersAlone) {
    // Made new, or left by an earlier version readable by others: afterwards only the user may
    // enter it, and the scan goes ahead.
    for (const bool made_before : {false, true}) {
        std::error_code ignored;
        fs::remove_all(scan_parent(), ignored);
        if (made_before) {
            fs::create_directory(scan_parent());
            ::chmod(scan_parent().c_str(), 0755);
        }
        const auto msgs = scan(settings_with(ScanSource::Flatbed, ColourMode::Colour));
        ASSERT_EQ(msgs.size(), 1u) << made_before;
        EXPECT_TRUE(std::holds_alternative<ScanFinished>(msgs[0])) << made_before;
        struct stat st {};
        ASSERT_EQ(::lstat(scan_parent().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made_before;
        EXPECT_EQ(st.st_uid, ::geteuid());
        expect_no_scan_folder_left();
    }
}

TEST_F(DeviceScan, AScanFolderThatExistsAlreadyIsNeverUsed) {
    // Folders under the names of this second and the ones after it, each with a file that is
    // not a page of this scan.
    fs::create_directory(scan_parent());
    ::chmod(scan_parent().c_str(), 0700);
    const auto now = std::chrono::system_clock::now();
    std::vector<fs::path> planted;
    for (int s = 0; s < 10; ++s) {
        const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
        std::tm local{};
        localtime_r(&t, &local);
        char hms[16];
        std::strftime(hms, sizeof hms, "%H%M%S", &local);
        planted.push_back(scan_folder(tmp, hms + std::to_string(::getpid())));
        fs::create_directory(planted.back());
        std::ofstream(planted.back() / "page_planted.png") << "not this scan's";
    }
    env.set("TV_FAKE_PS_PAGES", "ok");
    const auto msgs = scan(settings_with(ScanSource::Flatbed, ColourMode::Colour));

    ASSERT_FALSE(msgs.empty());
    if (const auto* error = std::get_if<ScanError>(&msgs.back())) {
        EXPECT_EQ(error->message,
                  "Der Ordner für Scan-Ergebnisse konnte nicht angelegt werden: File exists");
        EXPECT_FALSE(standin_pid()) << "PowerShell was not started";
    } else {
        // Started only after the planted names had passed: a folder of its own, then.
        EXPECT_EQ(dumped_script().find(planted.back().string()), std::string::npos);
    }
    for (const fs::path& folder : planted) {
        EXPECT_TRUE(fs::is_regular_file(folder / "page_planted.png")) << folder;
    }
}

TEST_F(DeviceScan, ByteOrderMarksCarriageReturnsAndStrayLinesAreHarmless) {
    env.set("TV_FAKE_PS_STYLE", "bom_crlf");
    env.set("TV_FAKE_PS_PAGES", "ok");
    env.set("TV_FAKE_PS_END", "garbage");
    const auto msgs = scan(settings_with(ScanSource::Flatbed, ColourMode::Colour, 200));

    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(std::get<PageScanned>(msgs[0]).dpi, 200.0f);
    EXPECT_EQ(std::get<ScanFinished>(msgs[1]).received, 1u) << "DONE|… counts as DONE";
}

// DONE ends what the scan says: a line after it comes from a process the script left behind
// (one that left its group may hold the output a while longer) and is no part of the scan.
TEST_F(DeviceScan, NothingAfterDoneCounts) {
    env.set("TV_FAKE_PS_PAGES", "ok");
    env.set("TV_FAKE_PS_END", "after");
    const auto msgs = scan(settings_with(ScanSource::Flatbed, ColourMode::Colour));

    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<PageScanned>(msgs[0]));
    EXPECT_EQ(std::get<ScanFinished>(msgs[1]).received, 1u);
    expect_no_scan_folder_left();
}

struct ErrorCase {
    const char* code;
    const char* message;
    Language language;
    const char* expected;
};

TEST_F(DeviceScan, ErrorLineEndsTheScanWithExactlyOneTranslatedError) {
    const ErrorCase cases[] = {
        {"80210003", "Feeder empty", Language::German,
         "Kein Papier eingelegt. Bitte ein Dokument einlegen und erneut scannen."},
        {"8021000a", "whatever", Language::English,
         "No connection to the scanner. Check the cable or Wi-Fi."},
        {"80131501", "Scanner nicht gefunden", Language::English,
         "Scanning failed: Scanner nicht gefunden"},
        {"1234abcd", "  ", Language::German, "Scannen fehlgeschlagen (Fehler 1234abcd)."},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.code);
        LANG.store(c.language);
        env.set("TV_FAKE_PS_PAGES", "ok");
        env.set("TV_FAKE_PS_END", "error");
        env.set("TV_FAKE_PS_CODE", c.code);
        env.set("TV_FAKE_PS_MESSAGE", c.message);
        const auto msgs = scan(settings_with(ScanSource::Flatbed, ColourMode::Colour));

        ASSERT_EQ(msgs.size(), 2u) << "the page, then the error and nothing after it";
        EXPECT_TRUE(std::holds_alternative<PageScanned>(msgs[0]));
        EXPECT_EQ(std::get<ScanError>(msgs[1]).message, c.expected);
        expect_no_scan_folder_left();
    }
}

TEST_F(DeviceScan, OutputEndingWithoutDoneIsAnUnexpectedEnd) {
    env.set("TV_FAKE_PS_PAGES", "ok,ok");
    env.set("TV_FAKE_PS_END", "nodone");
    const auto msgs = scan(settings_with(ScanSource::Feeder, ColourMode::Colour));

    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(messages_of<PageScanned>(msgs).size(), 2u) << "pages already sent stay sent";
    EXPECT_EQ(std::get<ScanError>(msgs[2]).message, "Der Scanvorgang wurde unerwartet beendet.");
    expect_no_scan_folder_left();
}

TEST_F(DeviceScan, CancelWhileSilentKillsPowerShellAndReportsThePagesSoFar) {
    env.set("TV_FAKE_PS_PAGES", "ok,ok");
    env.set("TV_FAKE_PS_END", "hang");
    App app = start(settings_with(ScanSource::Feeder, ColourMode::Colour));

    for (int i = 0; i < 2; ++i) {
        auto msg = next_message(app.worker_rx);
        ASSERT_TRUE(msg && std::holds_alternative<PageScanned>(*msg));
    }
    // PowerShell now hangs; both page files go right after their lines, the folder's record of
    // its owner stays.
    const auto folders = scan_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(wait_until([&] {
        const auto left = fs::directory_iterator(folders[0]);
        return std::distance(fs::begin(left), fs::end(left)) == 1 &&
               fs::is_regular_file(folders[0] / SCAN_FOLDER_RECORD);
    }));
    const auto pid = standin_pid();
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, 0), 0) << "the stand-in is still running";

    app.cancel_flag->store(true);
    const auto msgs = drain_to_end(app.worker_rx);
    ASSERT_EQ(msgs.size(), 1u);
    const auto& fin = std::get<ScanFinished>(msgs[0]);
    EXPECT_EQ(fin.received, 2u);
    EXPECT_TRUE(fin.cancelled);
    EXPECT_TRUE(wait_until([&] { return process_gone(*pid); })) << "PowerShell was killed";
    expect_no_scan_folder_left();
}

// A script that floods its output with pages never falls silent: the cancel is taken at the next
// line, not after the last page.
TEST_F(DeviceScan, CancelDuringAFloodOfPagesIsTakenAtTheNextLine) {
    constexpr std::size_t FLOOD = 5000;
    env.set("TV_FAKE_PS_PAGES", "tiny*" + std::to_string(FLOOD));
    App app = start(settings_with(ScanSource::Feeder, ColourMode::Colour));
    auto first = next_message(app.worker_rx);
    ASSERT_TRUE(first && std::holds_alternative<PageScanned>(*first));
    const auto pid = standin_pid();
    ASSERT_TRUE(pid);

    app.cancel_flag->store(true);
    const auto msgs = drain_to_end(app.worker_rx);
    ASSERT_FALSE(msgs.empty());
    const auto* fin = std::get_if<ScanFinished>(&msgs.back());
    ASSERT_TRUE(fin);
    EXPECT_TRUE(fin->cancelled);
    EXPECT_LT(fin->received, FLOOD) << "the cancel waited for the end of the flood";
    EXPECT_EQ(messages_of<PageScanned>(msgs).size() + 1, fin->received);
    EXPECT_TRUE(process_gone(*pid));
    expect_no_scan_folder_left();
}

TEST_F(DeviceScan, CancelEndsEveryProcessOfTheScanAlsoOneHoldingTheOutput) {
    // PowerShell's helper keeps the output open and would save a page much later.
    const fs::path log = root / "late_pages";
    env.set("TV_FAKE_PS_LOG", log.string());
    env.set("TV_FAKE_PS_PAGES", "ok");
    env.set("TV_FAKE_PS_END", "slow");
    App app = start(settings_with(ScanSource::Flatbed, ColourMode::Colour));
    auto msg = next_message(app.worker_rx);
    ASSERT_TRUE(msg && std::holds_alternative<PageScanned>(*msg));
    ASSERT_TRUE(wait_until([&] { return fs::exists(root / "pid.helper"); }));
    const pid_t standin = *standin_pid();
    const pid_t helper = *pid_in(root / "pid.helper");
    ASSERT_FALSE(process_gone(helper));

    app.cancel_flag->store(true);
    const auto msgs = drain_to_end(app.worker_rx);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(std::get<ScanFinished>(msgs[0]).cancelled);
    EXPECT_TRUE(process_gone(standin));
    EXPECT_TRUE(wait_until([&] { return process_gone(helper); })) << "the helper was killed too";
    expect_no_scan_folder_left();
    EXPECT_FALSE(fs::exists(log)) << "no page was saved after the cancel";
}

TEST_F(DeviceScan, CancelEndsTheJobAlsoWhenAProcessThatLeftItsGroupHoldsTheOutput) {
    // The helper has left PowerShell's process group, so killing the group does not reach it.
    env.set("TV_FAKE_PS_END", "escaped");
    App app = start(settings_with(ScanSource::Flatbed, ColourMode::Colour));
    ASSERT_TRUE(wait_until([&] { return fs::exists(root / "pid.helper"); }));
    const pid_t helper = *pid_in(root / "pid.helper");

    app.cancel_flag->store(true);
    const auto msgs = drain_to_end(app.worker_rx);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(std::get<ScanFinished>(msgs[0]).cancelled);
    expect_no_scan_folder_left();
    EXPECT_TRUE(wait_until([&] { return process_gone(helper); })) << "the helper was killed too";
    ::kill(helper, SIGKILL);
}

// Under a low descriptor limit every pipe of a job may be refused, each at its turn: the scan
// then starts nothing and says the system's text, or it runs and ends. It never waits for ever on
// a helper beyond reach that holds the output, which only the reader's stop can end.
TEST_F(DeviceScan, ALowDescriptorLimitNeverHoldsTheScan) {
    if (under_address_sanitizer()) {
        // Their checks of memory make pipes of their own, which the limit refuses too.
        GTEST_SKIP() << "descriptor limits need a plain build";
    }
    env.set("TV_FAKE_PS_END", "away");
    // Every number below the limit taken but the room given, and room below it for the stand-in's
    // interpreter, whatever this process has open: a new descriptor takes the lowest free number.
    const int highest_open = *open_fds().rbegin();
    std::vector<UniqueFd> filler;
    do {
        filler.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(filler.back());
    } while (filler.back().get() < std::max(highest_open, 32));
    const int highest = filler.back().get();
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    const std::string refused = std::strerror(EMFILE);
    bool some_refused = false;
    bool some_ran = false;
    for (int room = 0; room <= 12; ++room) {
        SCOPED_TRACE("room for " + std::to_string(room) + " descriptors");
        std::error_code ignored;
        fs::remove(root / "pid.holding", ignored);
        rlimit low = old_limit;
        low.rlim_cur = static_cast<rlim_t>(highest + 1 + room);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        const auto msgs = scan(settings_with(ScanSource::Flatbed, ColourMode::Colour));
        ::setrlimit(RLIMIT_NOFILE, &old_limit);
        if (const auto holder = pid_in(root / "pid.holding")) {
            ::kill(*holder, SIGKILL);
        }
        ASSERT_EQ(msgs.size(), 1u);
        if (const auto* error = std::get_if<ScanError>(&msgs[0])) {
            const std::string& text = error->message;
            EXPECT_TRUE(text.size() > refused.size() &&
                        text.compare(text.size() - refused.size(), refused.size(), refused) == 0)
                << text;
            some_refused = true;
        } else {
            EXPECT_FALSE(std::get<ScanFinished>(msgs[0]).cancelled);
            some_ran = true;
        }
        expect_no_scan_folder_left();
    }
    EXPECT_TRUE(some_refused);
    EXPECT_TRUE(some_ran);
}

TEST_F(DeviceScan, AJobStartedInTheSecondOfAnotherGetsAFolderOfItsOwn) {
    env.set("TV_FAKE_PS_END_running", "hang");
    env.set("TV_FAKE_PS_END_failing", "error");
    env.set("TV_FAKE_PS_CODE", "1");
    env.set("TV_FAKE_PS_MESSAGE", "{dir}");
    const auto settings = settings_with(ScanSource::Flatbed, ColourMode::Colour);
    App running = start(settings, "running");
    ASSERT_TRUE(wait_until([&] { return scan_folders().size() == 1; }));
    const fs::path folder = scan_folders()[0];
    const auto failing = scan(settings, "failing");
    ASSERT_EQ(failing.size(), 1u);
    const std::string prefix = "Scannen fehlgeschlagen: " + scan_parent().string() + "/";
    const std::string text = std::get<ScanError>(failing[0]).message;
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_NE(text, "Scannen fehlgeschlagen: " + folder.string());

    EXPECT_TRUE(fs::is_directory(folder)) << "the running scan keeps its folder";
    running.cancel_flag->store(true);
    const auto msgs = drain_to_end(running.worker_rx);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(std::get<ScanFinished>(msgs[0]).cancelled);
    expect_no_scan_folder_left();
}

TEST_F(DeviceScan, MissingPowerShellShowsTheSystemTextAndLeavesNoFolder) {
    const fs::path empty_bin = root / "empty-bin";
    fs::create_directories(empty_bin);
    env.set("PATH", empty_bin.string());
    const auto msgs = scan(settings_with(ScanSource::Flatbed, ColourMode::Colour));

    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(std::get<ScanError>(msgs[0]).message,
              "PowerShell konnte nicht gestartet werden: No such file or directory");
    expect_no_scan_folder_left();
}

TEST_F(DeviceScan, FolderThatCannotBeMadeStopsBeforePowerShell) {
    std::ofstream(scan_parent()) << "a file where the folder should be";
    const auto msgs = scan(settings_with(ScanSource::Flatbed, ColourMode::Colour));

    ASSERT_EQ(msgs.size(), 1u);
    const std::string text = std::get<ScanError>(msgs[0]).message;
    const std::string prefix = "Der Ordner für Scan-Ergebnisse konnte nicht angelegt werden: ";
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_GT(text.size(), prefix.size()) << "the system's text follows";
    EXPECT_FALSE(standin_pid()) << "PowerShell was not started";
}

TEST_F(DeviceScan, QuotedDeviceIdAndFolderReachTheScriptUnchanged) {
    // A temporary folder whose path holds U+2019 and a device id with both kinds of quote.
    tmp = root / "Fran\u2019s tmp";
    fs::create_directories(tmp);
    env.set("TMPDIR", tmp.string());
    const std::string id = "HP'Scanner\u2019s";
    env.set("TV_FAKE_PS_EXPECT_DEVICE", id);
    env.set("TV_FAKE_PS_PAGES", "ok");
    const auto msgs = scan(settings_with(ScanSource::Flatbed, ColourMode::Colour), id);

    ASSERT_EQ(msgs.size(), 2u) << (msgs.empty() || !std::holds_alternative<ScanError>(msgs[0])
                                       ? ""
                                       : std::get<ScanError>(msgs[0]).message);
    EXPECT_TRUE(std::holds_alternative<ScanFinished>(msgs[1]));
    const std::string script = dumped_script();
    EXPECT_NE(script.find("$DeviceId = 'HP''Scanner\u2019\u2019s'\n"), std::string::npos);
    EXPECT_NE(script.find("Fran\u2019\u2019s tmp"), std::string::npos);
    expect_no_scan_folder_left();
}

TEST_F(DeviceScan, SettingsChangedAfterTheStartDoNotReachTheJob) {
    App app = start(settings_with(ScanSource::Flatbed, ColourMode::BlackWhite, 300));
    app.scan_settings.dpi = 600;
    app.scan_settings.mode = ColourMode::Colour;
    const auto msgs = drain_to_end(app.worker_rx);
    ASSERT_FALSE(msgs.empty());
    const std::string script = dumped_script();
    EXPECT_NE(script.find("$Dpi = 300\n"), std::string::npos);
    EXPECT_NE(script.find("$DataType = 0\n"), std::string::npos);
    EXPECT_NE(script.find("$Intent = 4\n"), std::string::npos);
}

}  // namespace
}  // namespace tv::testing
