// The signals that end the program from outside (Ctrl+C or Ctrl+\ in a terminal, a logout, a
// closed terminal, kill with any signal but SIGKILL and SIGSTOP) end it through the same way out as
// a close that discards the pages: the window closes without a question, running scan jobs are
// ended and their folders removed, a save that is writing its file finishes, and only then does the
// process die of the signal.
#pragma once

#include <chrono>
#include <functional>
#include <system_error>

namespace tv {

// How long the end of the program waits for a device scan or a scanner search to kill its
// processes and clean up: a job that needs longer is stuck and must not keep the program from
// ending.
inline constexpr std::chrono::seconds SCAN_END_WAIT{2};

// Main thread, first thing in main after record_inherited_signals(), before any other thread
// exists: blocks the signals that end the program from outside here, so that every thread started
// later inherits the mask and none of them is ended by a handler it cannot run. A signal the
// program was started with ignored is left alone: it stays ignored, and nothing watches it.
// Children must not inherit the mask (the scan job's spawn resets it).
void block_ending_signals();

// Starts the thread that takes the blocked signals (none to take: no thread, no error). On the
// first one it records the signal, calls the wake function set below, and ends the running scan
// jobs at once, whatever the GUI thread is doing. Should the GUI thread not reach the end of the
// program in a few seconds (a modal file dialog holds it), the thread waits for running saves and
// ends the process itself. When the thread cannot start, the signals are unblocked again and keep
// their default effect; the error is returned.
std::error_code start_ending_signal_watch();

// The signal that asked the program to end, or 0. Any thread.
int ending_signal();

// What asks the event loop for a frame, so that it notices ending_signal(); called on the watch
// thread. An empty function removes it (before the event loop's scheduler shuts down).
void set_ending_signal_wake(std::function<void()> wake);

// Main thread, at the very end, after the clean-up: when a signal asked for the end, the process
// dies of that signal now, so that the parent sees the conventional status. Returns otherwise.
void die_of_ending_signal();

}  // namespace tv
