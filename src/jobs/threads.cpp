/*
 * Implements the thread-start helpers, the test seam that makes chosen starts fail, the two
 * headroom probes and the failure texts. start_thread calls check_seam before every start;
 * check_seam reads a process-wide Seam that fail_thread_starts fills. The Seam is guarded by its
 * mutex, and an atomic flag lets unarmed runs skip that lock. thread_headroom probes by really
 * starting idle threads and ending them. Both text helpers turn a lack of memory into the
 * translated memory text.
 */
#include "jobs/threads.h"

#include <sys/mman.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/i18n.h"

namespace tv {
namespace {

// skip is the starts still let through before failures begin, count the failures left, code what
// each one reports; all guarded by mutex.
struct Seam {
    std::mutex mutex;
    std::size_t skip = 0;
    std::size_t count = 0;
    std::error_code code;
};

// Read without the lock first: outside tests no start ever takes it.
std::atomic<bool> g_seam_armed{false};

Seam& seam() {
    // Never destroyed: detached threads may start threads while the process exits.
    static auto* s = new Seam;
    return *s;
}

}  // namespace

namespace thread_start_detail {

void check_seam() {
    if (!g_seam_armed.load(std::memory_order_acquire)) {
        return;
    }
    Seam& s = seam();
    std::error_code code;
    {
        const std::lock_guard lock(s.mutex);
        if (s.skip > 0) {
            --s.skip;
            return;
        }
        if (s.count == 0) {
            return;
        }
        // The last failure disarms the flag, so later starts return before the lock; count 2 fails
        // two starts, then stops.
        if (--s.count == 0) {
            g_seam_armed.store(false, std::memory_order_release);
        }
        code = s.code;
    }
    // Thrown as bad_alloc so start_thread's bad_alloc branch maps it back, exactly as a real
    // failed allocation would be.
    if (code == std::errc::not_enough_memory) {
        throw std::bad_alloc();
    }
    throw std::system_error(code);
}

}  // namespace thread_start_detail

std::error_code thread_headroom(std::size_t count) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<std::thread> idle;
    std::error_code refused;
    try {
        // Reserved up front so the push_back below cannot throw while a started thread is still
        // joinable.
        idle.reserve(count);
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    // All of them are alive at once, so that each start takes a place of its own.
    for (std::size_t i = 0; i < count && !refused; ++i) {
        std::thread t;
        refused = start_thread(t, [&] {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return release; });
        });
        if (!refused) {
            idle.push_back(std::move(t));
        }
    }
    {
        // Set under the lock so a thread that has not yet reached its wait sees it in the
        // predicate and cannot miss the notify.
        const std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    for (std::thread& t : idle) {
        t.join();
    }
    return refused;
}

std::error_code address_space_headroom(std::size_t bytes) {
    void* room =
        ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    ::munmap(room, bytes);
    return {};
}

std::string start_failure_text(const std::error_code& code) {
    if (code == std::errc::not_enough_memory) {
        return std::string(memory_text());
    }
    return code.message();
}

std::string failure_text(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
        return std::string(memory_text());
    }
    return e.what();
}

void fail_thread_starts(std::size_t count, std::size_t skip, std::error_code code) {
    Seam& s = seam();
    const std::lock_guard lock(s.mutex);
    s.count = count;
    s.skip = skip;
    s.code = code;
    g_seam_armed.store(count > 0, std::memory_order_release);
}

}  // namespace tv
