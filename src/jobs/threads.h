// Starting the program's background threads. A start that the system refuses (a process or
// thread limit, no memory for the thread) comes back to the caller as an error code, so the
// job that wanted the thread can fail on its own instead of taking the program down.
#pragma once

#include <cstddef>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace tv {

namespace thread_start_detail {
// Throws what a refused start throws when the test seam says this start fails.
void check_seam();
}  // namespace thread_start_detail

// Starts a joinable thread running body into `out`, which must hold no thread. Empty on success;
// otherwise the reason (errc::not_enough_memory when the thread's state could not be
// allocated), `out` stays empty and body is destroyed without having run.
template <class F>
[[nodiscard]] std::error_code start_thread(std::thread& out, F&& body) {
    try {
        thread_start_detail::check_seam();
        out = std::thread(std::forward<F>(body));
        return {};
    } catch (const std::system_error& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

// Starts a detached thread running body; the failure as for start_thread.
template <class F>
[[nodiscard]] std::error_code spawn_detached(F&& body) {
    std::thread t;
    const std::error_code failed = start_thread(t, std::forward<F>(body));
    if (!failed) {
        t.detach();
    }
    return failed;
}

// Whether `count` more threads can run at once now: starts that many idle threads, then ends
// them. Empty when all started; otherwise the first refusal. For work whose threads are started
// by a library that ends the program when a start fails: what passes here a moment before
// will most likely pass there too.
[[nodiscard]] std::error_code thread_headroom(std::size_t count);

// Empty when `bytes` more of address space can be taken now; otherwise why not. Nothing is
// touched, so only a limit on the address space refuses it.
[[nodiscard]] std::error_code address_space_headroom(std::size_t bytes);

// The text to show for a refused start, in the current language for a lack of memory, else the
// system's own text. Callable from any thread.
std::string start_failure_text(const std::error_code& code);

// What a worker reports when an exception ends its job: the translated lack-of-memory text when
// the memory ran out, else the exception's own text. Callable from any thread.
std::string failure_text(const std::exception& e);

// Test seam: of the thread starts from now on, in any thread, the first `skip` go ahead and the
// `count` after them fail with `code` (errc::not_enough_memory fails them as a failed allocation
// does). A new call replaces what is left of the previous one; count 0 ends the failures.
void fail_thread_starts(
    std::size_t count, std::size_t skip = 0,
    std::error_code code = std::make_error_code(std::errc::resource_unavailable_try_again));

}  // namespace tv
