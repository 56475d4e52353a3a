// Detached worker threads of the scanning module.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace tv {

// Starts a detached thread running body. A thread that cannot be started is a broken
// invariant: the program stops with "failed to spawn thread" on the standard error stream.
void spawn_detached(std::function<void()> body);

// What a worker reports when an exception ends its job: "not enough memory" when the memory ran
// out, else the exception's own text. Untranslated, like the system's error texts.
std::string failure_text(const std::exception& e);

}  // namespace tv
