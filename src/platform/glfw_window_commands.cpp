/*
 * Carries window events from the GLFW callbacks into one frame at a time: begin_frame takes what
 * arrived, and after the frame the runner reads the close decision and the screenshot request.
 */
#include "platform/glfw_window_commands.h"

#include "platform/system_appearance.h"

namespace tv {

void GlfwWindowCommands::on_drop(int count, const char** paths) {
    for (int i = 0; i < count; ++i) {
        pending_drops_.emplace_back(paths[i]);
    }
}

void GlfwWindowCommands::begin_frame() {
    close_requested_ = close_pending_;
    close_pending_ = false;
    close_cancelled_ = false;
    crosshair_ = false;
    dropped_ = std::move(pending_drops_);
    // A moved-from vector is left valid but not surely empty, so clearing it makes later drops
    // start afresh.
    pending_drops_.clear();
}

bool GlfwWindowCommands::should_close_after_frame() const {
    // A close() command wins even over a cancelled request, and nothing here ever resets it.
    return close_commanded_ || (close_requested_ && !close_cancelled_);
}

bool GlfwWindowCommands::take_screenshot_request() {
    const bool requested = screenshot_requested_;
    screenshot_requested_ = false;
    return requested;
}

bool GlfwWindowCommands::system_prefers_dark() const {
    return appearance_.prefers_dark();
}

}  // namespace tv
