// What a worker holds besides its channel: the handle that asks the window for another frame and
// the flag that asks a running job to stop.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace tv {

// Asks the window for another frame. Safe to call from any thread; a call after the window has
// gone does nothing.
class RepaintHandle {
public:
    virtual ~RepaintHandle() = default;
    virtual void request_repaint() = 0;
    virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
};
using RepaintHandlePtr = std::shared_ptr<RepaintHandle>;

// Set by the GUI thread, read by the job it was handed to.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace tv
