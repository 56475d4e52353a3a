#include "scan/script_jobs.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace tv {
namespace {

struct RunningJobs {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t count = 0;
    std::atomic<bool> stopping{false};
    // The process groups of the jobs' PowerShells, each unreaped while it is here.
    std::vector<pid_t> groups;
};

RunningJobs& running_jobs() {
    // Never destroyed: a job may still end while the process runs its exit handlers.
    static auto* jobs = new RunningJobs;
    return *jobs;
}

// Only under the registry's lock, with the group's leader unreaped.
void kill_group(pid_t group) {
    ::kill(-group, SIGKILL);
    // A leader that left its group still ends.
    ::kill(group, SIGKILL);
}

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

RecordedChild::RecordedChild(ChildProcess child) : child_(std::move(child)) {
    if (child_.pid() <= 0) {
        return;
    }
    RunningJobs& jobs = running_jobs();
    const std::lock_guard lock(jobs.mutex);
    // Without the memory for the record this throws, and the child dies with its member.
    jobs.groups.push_back(child_.pid());
    group_ = child_.pid();
    if (jobs.stopping.load()) {
        kill_group(child_.pid());
    }
}

RecordedChild::~RecordedChild() {
    forget();
}

void RecordedChild::wait() {
    forget();
    child_.wait();
}

void RecordedChild::forget() {
    if (group_ <= 0) {
        return;
    }
    RunningJobs& jobs = running_jobs();
    const std::lock_guard lock(jobs.mutex);
    const auto it = std::find(jobs.groups.begin(), jobs.groups.end(), group_);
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
    std::unique_lock lock(jobs.mutex);
    jobs.stopping.store(true);
    for (const pid_t group : jobs.groups) {
        kill_group(group);
    }
    return jobs.ended.wait_for(lock, limit, [&] { return jobs.count == 0; });
}

void reopen_script_jobs() {
    RunningJobs& jobs = running_jobs();
    const std::lock_guard lock(jobs.mutex);
    jobs.stopping.store(false);
}

namespace script_job_detail {

void check_reader_setup_seam() {
    std::size_t left = g_failing_reader_setups.load();
    while (left > 0) {
        if (g_failing_reader_setups.compare_exchange_weak(left, left - 1)) {
            throw std::bad_alloc();
        }
    }
}

}  // namespace script_job_detail

void fail_reader_setups(std::size_t count) {
    g_failing_reader_setups.store(count);
}

}  // namespace tv
