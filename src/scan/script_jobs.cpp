#include "scan/script_jobs.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tv {
namespace {

struct RunningJobs {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t count = 0;
    std::atomic<bool> stopping{false};
};

RunningJobs& running_jobs() {
    // Never destroyed: a job may still end while the process runs its exit handlers.
    static auto* jobs = new RunningJobs;
    return *jobs;
}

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

bool script_jobs_stopping() {
    return running_jobs().stopping.load();
}

bool end_script_jobs(std::chrono::milliseconds limit) {
    RunningJobs& jobs = running_jobs();
    std::unique_lock lock(jobs.mutex);
    jobs.stopping.store(true);
    return jobs.ended.wait_for(lock, limit, [&] { return jobs.count == 0; });
}

}  // namespace tv
