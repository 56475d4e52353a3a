// One detached straightening thread per selected page; at most one computation per core at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "app/app.h"

namespace tv {

// A counting semaphore that admits waiters in the order they came. A straightening holds a
// page's whole working set (its full-size turned picture), so a selection of a hundred pages must
// not compute all at once: memory would grow with the selection instead of with the cores, and
// the pages would not finish any sooner. Safe from any thread.
class ComputeSlots {
public:
    explicit ComputeSlots(std::size_t limit);
    void acquire();
    void release();
    std::size_t limit() const { return limit_; }
    std::size_t running() const;
    std::size_t waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t limit_;
    std::size_t running_ = 0;
    std::size_t waiting_ = 0;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t admitted_;  // tickets below this may run
};

// The slots every straighten worker shares: as many as the processor has cores.
ComputeSlots& straighten_slots();

// What a worker computes: straighten, unless a test put something in its place. Returns the one
// it replaced.
using StraightenFunction = std::optional<StraightenResult> (*)(const Picture&);
StraightenFunction replace_straighten_function(StraightenFunction function);

// GUI thread. Does nothing while a straightening, a scan or a save runs. Otherwise starts one
// detached worker per selected page (the current page included) and counts them in
// straighten_pending; each sends one Straightened message. When the system refuses a thread,
// the pages from there on are counted in straighten_not_started and left as they are; the run's
// closing status names them (at once when no worker started).
void start_straighten(App& app, const RepaintHandlePtr& repaint);

// GUI thread. The closing status of a run in which the system refused some of its workers.
void show_straighten_start_failure(App& app);

// The body of one worker thread: waits for a slot, straightens the picture and sends the result,
// named by the very picture it was given. A send after the window has gone is dropped. Never
// throws: a computation that fails (memory exhausted, say) sends no result, so the page stays as
// it was and the run still counts down.
void straighten_worker(WorkerSender sender, PicturePtr picture, RepaintHandlePtr repaint);

}  // namespace tv
