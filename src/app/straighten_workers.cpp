#include "app/straighten_workers.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/page_list.h"
#include "base/i18n.h"
#include "jobs/threads.h"
#include "straighten/straighten.h"

namespace tv {

ComputeSlots::ComputeSlots(std::size_t limit) : limit_(std::max<std::size_t>(1, limit)) {
    admitted_ = limit_;
}

void ComputeSlots::acquire() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    ++waiting_;
    freed_.wait(lock, [&] { return ticket < admitted_; });
    --waiting_;
    ++running_;
}

void ComputeSlots::release() {
    {
        std::lock_guard lock(mutex_);
        --running_;
        ++admitted_;
    }
    // Every waiter checks its own ticket; only the one admitted goes on.
    freed_.notify_all();
}

std::size_t ComputeSlots::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::size_t ComputeSlots::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

ComputeSlots& straighten_slots() {
    // Never destroyed: detached workers may still wait on it while the process exits.
    static ComputeSlots* const slots = new ComputeSlots(std::thread::hardware_concurrency());
    return *slots;
}

namespace {

std::optional<StraightenResult> straighten_page(const Picture& picture) {
    return straighten(picture);
}

std::atomic<StraightenFunction> g_straighten_function{straighten_page};

class SlotHold {
public:
    explicit SlotHold(ComputeSlots& slots) : slots_(slots) { slots_.acquire(); }
    ~SlotHold() { slots_.release(); }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;

private:
    ComputeSlots& slots_;
};

}  // namespace

StraightenFunction replace_straighten_function(StraightenFunction function) {
    return g_straighten_function.exchange(function != nullptr ? function : straighten_page);
}

void straighten_worker(WorkerSender sender, PicturePtr picture, RepaintHandlePtr repaint) {
    std::optional<StraightenResult> result;
    try {
        const SlotHold slot(straighten_slots());
        result = g_straighten_function.load()(*picture);
    } catch (...) {
        // An exception must not leave the thread: it would end the program and lose every
        // page. The page stays as it is, and its message still counts the run down.
        result.reset();
    }
    // A failed send means the window has closed; there is nobody left to tell.
    try {
        sender.send(Straightened{std::move(result), picture});
    } catch (...) {
        // The channel could not take the message (memory again). Without its picture the
        // message is small; without any message the run would never end.
        try {
            sender.send(Straightened{std::nullopt, std::move(picture)});
        } catch (...) {
        }
    }
    if (repaint) {
        repaint->request_repaint();
    }
}

void start_straighten(App& app, const RepaintHandlePtr& repaint) {
    if (app.straighten_pending != 0 || app.scanning || app.saving) {
        return;
    }
    app.straightened_count = 0;
    app.straighten_not_started = 0;
    app.straighten_start_failure.clear();
    const std::vector<std::size_t> indices = selected_page_indices(app);
    std::size_t started = 0;
    for (std::size_t i : indices) {
        const std::error_code failed = spawn_detached(
            [sender = app.worker_tx, picture = app.pages[i].picture, handle = repaint]() mutable {
                straighten_worker(std::move(sender), std::move(picture), std::move(handle));
            });
        if (failed) {
            // The system will not give more threads now: the workers already running finish,
            // and the rest of the pages stay as they are.
            app.straighten_not_started = indices.size() - started;
            app.straighten_start_failure = start_failure_text(failed);
            break;
        }
        app.straighten_pending = ++started;
    }
    if (started == 0 && app.straighten_not_started > 0) {
        show_straighten_start_failure(app);  // no worker will count the run down
    }
}

void show_straighten_start_failure(App& app) {
    app.status_err(trf("{} Seite(n) konnten nicht begradigt werden: {}",
                       {std::to_string(app.straighten_not_started), app.straighten_start_failure}));
}

}  // namespace tv
