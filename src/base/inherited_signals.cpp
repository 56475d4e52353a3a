#include "base/inherited_signals.h"

#include <signal.h>

namespace tv {
namespace {

// Written before any thread starts; threads started later see it through their start.
sigset_t g_ignored;
bool g_recorded = false;

}  // namespace

void record_inherited_signals() {
    sigemptyset(&g_ignored);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN &&
            !(now.sa_flags & SA_SIGINFO)) {
            sigaddset(&g_ignored, sig);
        }
    }
    g_recorded = true;
}

bool ignored_at_start(int sig) {
    return g_recorded && sigismember(&g_ignored, sig) == 1;
}

}  // namespace tv
