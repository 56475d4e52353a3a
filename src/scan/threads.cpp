/*
 * Starts detached worker threads, aborting when one cannot start, and turns an ending exception
 * into a worker's report text.
 */
#include "scan/threads.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

namespace tv {

void spawn_detached(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::abort();
    }
}

std::string failure_text(const std::exception& e) {
    // Matched by dynamic type, so any subclass of std::bad_alloc also reports running out of
    // memory.
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
        return "not enough memory";
    }
    return e.what();
}

}  // namespace tv
