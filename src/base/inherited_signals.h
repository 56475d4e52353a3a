// The signals that the program's parent set to be ignored when it started the program: nohup
// ignores SIGHUP, a shell ignores SIGINT in its background jobs, a script may trap TERM with ''.
// That is the parent's decision, so the program keeps ignoring them and, as a shell does, passes
// them on ignored to the programs it starts.
#pragma once

namespace tv {

// Main thread, first thing in main, before the program sets any disposition of its own and
// before any other thread exists. May be called again (tests) while no other thread reads.
void record_inherited_signals();

// True when `sig` was ignored at the last record_inherited_signals(); false before any.
bool ignored_at_start(int sig);

}  // namespace tv
