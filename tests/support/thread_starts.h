// Makes thread starts fail for one test, through the seam of the one place threads are started.
#pragma once

#include <cstddef>
#include <system_error>

#include "jobs/threads.h"

namespace tv::testing {

// Of the starts from now on, `skip` go ahead and the `count` after them fail with `code`; the
// failures end with the scope.
class RefusedThreadStarts {
public:
    explicit RefusedThreadStarts(std::size_t count, std::size_t skip = 0,
                                 std::errc code = std::errc::resource_unavailable_try_again) {
        fail_thread_starts(count, skip, std::make_error_code(code));
    }
    ~RefusedThreadStarts() { fail_thread_starts(0); }
    RefusedThreadStarts(const RefusedThreadStarts&) = delete;
    RefusedThreadStarts& operator=(const RefusedThreadStarts&) = delete;
};

// What the status line says of a refused start: the system's text.
inline std::string refused_text() {
    return std::make_error_code(std::errc::resource_unavailable_try_again).message();
}

}  // namespace tv::testing
