// Detached worker threads of the scanning module.
#pragma once

#include <functional>

namespace tv {

// Starts a detached thread running body. A thread that cannot be started is a broken
// invariant: the program stops with "failed to spawn thread" on the standard error stream.
void spawn_detached(std::function<void()> body);

}  // namespace tv
