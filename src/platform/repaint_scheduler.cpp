#include "platform/repaint_scheduler.h"

#include <GLFW/glfw3.h>

namespace tv {

void RepaintScheduler::request_at(Clock::time_point when) {
    std::lock_guard lock(mutex_);
    if (!alive_) {
        return;
    }
    if (!deadline_ || when < *deadline_) {
        deadline_ = when;
    }
    // Only a sleeping loop needs waking, and only when it would sleep past the new time: a
    // request made during a frame is seen before the loop sleeps, and waking it for every
    // delayed request would turn the 100 ms busy repaint into a busy loop.
    if (sleeping_ && (!sleeping_until_ || when < *sleeping_until_)) {
        glfwPostEmptyEvent();
    }
}

void RepaintScheduler::wait_for_events() {
    std::optional<Clock::time_point> until;
    bool due = false;
    {
        std::lock_guard lock(mutex_);
        until = deadline_;
        due = until && *until <= Clock::now();
        if (due) {
            deadline_.reset();
        } else {
            sleeping_ = true;
            sleeping_until_ = until;
        }
    }
    // GLFW is called without the lock: its callbacks may ask for a repaint themselves.
    if (due) {
        glfwPollEvents();
        return;
    }
    if (until) {
        const auto left = std::chrono::duration<double>(*until - Clock::now()).count();
        glfwWaitEventsTimeout(left > 0 ? left : 0.0);
    } else {
        glfwWaitEvents();
    }
    std::lock_guard lock(mutex_);
    sleeping_ = false;
    sleeping_until_.reset();
    if (deadline_ && *deadline_ <= Clock::now()) {
        deadline_.reset();
    }
}

void RepaintScheduler::shut_down() {
    std::lock_guard lock(mutex_);
    alive_ = false;
}

void GlfwRepaintHandle::request_repaint() {
    scheduler_->request_at(RepaintScheduler::Clock::now());
}

void GlfwRepaintHandle::request_repaint_after(std::chrono::milliseconds delay) {
    scheduler_->request_at(RepaintScheduler::Clock::now() + delay);
}

}  // namespace tv
