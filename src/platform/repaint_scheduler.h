// Repaint requests for the GLFW window: any thread asks for a frame now or after a delay, and the
// event loop sleeps until the nearest such time or the next input event, never polling.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "app/context.h"

namespace tv {

// Shared between the event loop and every RepaintHandle given out; outlives the window so that
// workers holding a handle after the window has gone reach a dead flag, not a dead GLFW.
class RepaintScheduler {
public:
    using Clock = std::chrono::steady_clock;

    // Any thread. Wakes the event loop when the new time is earlier than the one it sleeps to.
    void request_at(Clock::time_point when);

    // Event loop only. Waits for events until the nearest requested time (at once when it has
    // passed); returns with the due request consumed.
    void wait_for_events();
    // Event loop only, before glfwTerminate: later requests do nothing.
    void shut_down();

private:
    std::mutex mutex_;
    bool alive_ = true;
    std::optional<Clock::time_point> deadline_;
    // What the loop currently sleeps towards; unset while it is not sleeping.
    bool sleeping_ = false;
    std::optional<Clock::time_point> sleeping_until_;
};

class GlfwRepaintHandle : public RepaintHandle {
public:
    explicit GlfwRepaintHandle(std::shared_ptr<RepaintScheduler> scheduler)
        : scheduler_(std::move(scheduler)) {}
    void request_repaint() override;
    void request_repaint_after(std::chrono::milliseconds delay) override;

private:
    std::shared_ptr<RepaintScheduler> scheduler_;
};

}  // namespace tv
