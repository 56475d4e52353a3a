#include "scan/script_jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "jobs/threads.h"
#include "scan/scan_folder.h"
#include "scan/scan_output.h"

namespace tv {
namespace {

// How often a wait without a descriptor for the child's end looks at it, and how often the end
// of the program looks whether a scan's PowerShell has died.
constexpr std::chrono::milliseconds CHILD_LOOK_INTERVAL{10};

struct RecordedGroup {
    pid_t group;
    std::shared_ptr<OwnedScanFolder> folder;
};

struct RunningJobs {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t count = 0;
    std::atomic<bool> stopping{false};
    // The process groups of the jobs' PowerShells, each unreaped while it is here.
    std::vector<RecordedGroup> groups;
};

RunningJobs& running_jobs() {
    // Never destroyed: a job may still end while the process runs its exit handlers.
    static auto* jobs = new RunningJobs;
    return *jobs;
}

// Under the registry's lock. Once a scan's PowerShell has died, killed with its whole group,
// nothing of the group writes into the folder any more (one that dies a moment later may finish
// the call it was in, which the removal outlasts); the job's thread may still be busy with a page,
// whose file it opened already and still reads after the removal.
void remove_folders_of_dead(RunningJobs& jobs) {
    for (RecordedGroup& recorded : jobs.groups) {
        if (recorded.folder && child_has_ended(recorded.group)) {
            recorded.folder->remove();
            recorded.folder.reset();
        }
    }
}

UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return {};
#endif
}

std::atomic<std::chrono::milliseconds::rep> g_exit_grace{SCRIPT_EXIT_GRACE.count()};
std::atomic<std::size_t> g_failing_reader_setups{0};

}  // namespace

ScriptJob::ScriptJob() {
    RunningJobs& jobs = running_jobs();
    const std::lock_guard lock(jobs.mutex);
    admitted_ = !jobs.stopping.load();
    if (admitted_) {
        ++jobs.count;
    }
}

ScriptJob::~ScriptJob() {
    if (admitted_) {
        RunningJobs& jobs = running_jobs();
        const std::lock_guard lock(jobs.mutex);
        --jobs.count;
        jobs.ended.notify_all();
    }
}

RecordedChild::RecordedChild(ChildProcess child, std::shared_ptr<OwnedScanFolder> folder)
    : child_(std::move(child)) {
    if (child_.pid() <= 0) {
        return;
    }
    pidfd_ = open_pidfd(child_.pid());
    RunningJobs& jobs = running_jobs();
    const std::lock_guard lock(jobs.mutex);
    // Without the memory for the record this throws, and the child dies with its member.
    jobs.groups.push_back({child_.pid(), std::move(folder)});
    group_ = child_.pid();
    if (jobs.stopping.load()) {
        kill_job(child_.pid());
    }
}

RecordedChild::~RecordedChild() {
    child_.kill();
    wait();
}

void RecordedChild::wait() {
    child_.wait_for_end();
    reap();
}

void RecordedChild::release_output_after_end(UniqueFd& stop_reader) {
    const auto now = std::chrono::steady_clock::now();
    if (!release_output_by_) {
        // Seen without reaping: the group's number stays ours for the kill.
        if (child_.has_ended()) {
            child_.kill();
            release_output_by_ = now + KILLED_OUTPUT_GRACE;
        }
    } else if (now >= *release_output_by_) {
        stop_reader.reset();
    }
}

bool RecordedChild::finish(const std::function<bool()>& stop) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(g_exit_grace.load());
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const bool give_up = now >= deadline || script_jobs_stopping() || (stop && stop());
        if (wait_until(give_up ? now : std::min(deadline, now + SCAN_POLL_INTERVAL))) {
            return true;
        }
        if (give_up) {
            break;
        }
    }
    kill();
    wait();
    return false;
}

bool RecordedChild::wait_until(std::chrono::steady_clock::time_point deadline) {
    while (!child_.has_ended()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (pidfd_) {
            pollfd fd{pidfd_.get(), POLLIN, 0};
            ::poll(&fd, 1,
                   static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                       left.count(), SCAN_POLL_INTERVAL.count())));
        } else {
            std::this_thread::sleep_for(std::min(left, CHILD_LOOK_INTERVAL));
        }
    }
    reap();
    return true;
}

void RecordedChild::reap() {
    RunningJobs& jobs = running_jobs();
    const std::lock_guard lock(jobs.mutex);
    // The group's number is ours only until the child is reaped: what it left running in its
    // group can be reached now or never.
    child_.kill();
    child_.wait();
    const auto it = std::find_if(jobs.groups.begin(), jobs.groups.end(),
                                 [&](const RecordedGroup& g) { return g.group == group_; });
    if (it != jobs.groups.end()) {
        jobs.groups.erase(it);
    }
    group_ = -1;
}

bool script_jobs_stopping() {
    return running_jobs().stopping.load();
}

bool end_script_jobs(std::chrono::milliseconds limit) {
    RunningJobs& jobs = running_jobs();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(jobs.mutex);
    jobs.stopping.store(true);
    for (const RecordedGroup& recorded : jobs.groups) {
        kill_job(recorded.group);
    }
    for (;;) {
        remove_folders_of_dead(jobs);
        if (jobs.count == 0) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        jobs.ended.wait_until(lock, std::min(deadline, now + CHILD_LOOK_INTERVAL));
    }
}

void reopen_script_jobs() {
    RunningJobs& jobs = running_jobs();
    const std::lock_guard lock(jobs.mutex);
    jobs.stopping.store(false);
}

Expected<PipeFds> make_reader_stop() {
    PipeFds stop;
    if (const int err = make_pipe(stop, O_CLOEXEC)) {
        return Error{std::strerror(err)};
    }
    return stop;
}

OutputReader start_output_reader(UniqueFd output, PipeFds stop) {
    std::size_t left = g_failing_reader_setups.load();
    while (left > 0) {
        if (g_failing_reader_setups.compare_exchange_weak(left, left - 1)) {
            throw std::bad_alloc();
        }
    }
    auto [line_tx, line_rx] = make_channel<std::string>();
    const std::error_code not_started =
        spawn_detached([output = std::move(output), stop_rx = std::move(stop.read),
                        tx = std::move(line_tx)]() mutable {
            forward_output_lines(std::move(output), std::move(tx), std::move(stop_rx));
        });
    return {std::move(line_rx), std::move(stop.write), not_started};
}

void set_script_exit_grace(std::chrono::milliseconds grace) {
    g_exit_grace.store(grace.count());
}

void fail_reader_setups(std::size_t count) {
    g_failing_reader_setups.store(count);
}

}  // namespace tv
