#include "platform/ending_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "app/save_flow.h"
#include "base/inherited_signals.h"
#include "jobs/threads.h"
#include "scan/script_jobs.h"

namespace tv {
namespace {

// How long the GUI thread has, after the scan jobs were ended, to close the window and reach the
// end of the program before the watch thread ends it instead.
constexpr std::chrono::seconds GUI_END_GRACE{5};

std::atomic<int> g_signal{0};
std::mutex g_wake_mutex;
std::function<void()> g_wake;

// Every signal whose default action ends the program and that comes from outside it: a user, a
// terminal (its quit key too), a timer or another program. Each would otherwise cut off a save
// that writes over the old file where it is, and leave a scan's folder behind. The faults of the
// program itself (SIGSEGV, SIGABRT and the like) are left to their default.
std::vector<int> ending_signals() {
    std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,   SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT, SIGXCPU};
    // SIGRTMIN is past the ones the C library keeps for itself.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        signals.push_back(sig);
    }
    return signals;
}

// A signal the parent set to be ignored stays out: blocked, it would wait as pending for the
// watch to take it, and the program would end on a signal it was started to ignore.
sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : ending_signals()) {
        if (!ignored_at_start(sig)) {
            sigaddset(&set, sig);
        }
    }
    return set;
}

bool is_empty(const sigset_t& set) {
    for (const int sig : ending_signals()) {
        if (sigismember(&set, sig) == 1) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void die_of(int sig) {
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    // Only if the signal did not end the process after all.
    ::_exit(128 + sig);
}

void watch(sigset_t set) {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    g_signal.store(sig);
    {
        const std::lock_guard lock(g_wake_mutex);
        if (g_wake) {
            g_wake();
        }
    }
    // Here rather than on the GUI thread, which may be busy or held by a modal dialog: a scan
    // job's processes must not outlive the program.
    end_script_jobs(SCAN_END_WAIT);
    std::this_thread::sleep_for(GUI_END_GRACE);
    // The GUI thread did not get to the end. A save writing in place must not be cut off.
    end_saves();
    die_of(sig);
}

}  // namespace

void block_ending_signals() {
    const sigset_t set = ending_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::error_code start_ending_signal_watch() {
    const sigset_t set = ending_set();
    if (is_empty(set)) {
        return {};
    }
    const std::error_code failed = spawn_detached([set] { watch(set); });
    if (failed) {
        // Nobody would take them: better their default end than none at all.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
    return failed;
}

int ending_signal() {
    return g_signal.load();
}

void set_ending_signal_wake(std::function<void()> wake) {
    const std::lock_guard lock(g_wake_mutex);
    g_wake = std::move(wake);
    if (g_wake && g_signal.load() != 0) {
        // The signal came before there was anyone to wake.
        g_wake();
    }
}

void die_of_ending_signal() {
    if (const int sig = g_signal.load(); sig != 0) {
        die_of(sig);
    }
}

}  // namespace tv
