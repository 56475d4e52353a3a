// The window's per-frame state and commands for the frame: close requests that the frame may
// cancel, dropped files, the screenshot request, and the theme preference.
#pragma once

#include <filesystem>
#include <vector>

#include "app/context.h"
#include "app/settings.h"

namespace tv {

class SystemAppearance;

// GUI thread only. The runner feeds it from GLFW callbacks and opens and closes each frame.
class GlfwWindowCommands : public WindowCommands {
public:
    explicit GlfwWindowCommands(const SystemAppearance& appearance) : appearance_(appearance) {}

    // From the GLFW callbacks, between frames.
    void on_close_request() { close_pending_ = true; }
    void on_drop(int count, const char** paths);

    // Moves what arrived since the last frame into this frame.
    void begin_frame();
    // After the frame: whether the window is to close now.
    bool should_close_after_frame() const;
    bool take_screenshot_request();

    bool close_requested() const override { return close_requested_; }
    void cancel_close() override { close_cancelled_ = true; }
    void close() override { close_commanded_ = true; }
    void request_screenshot() override { screenshot_requested_ = true; }
    void set_theme_preference(Theme theme) override { preference_ = theme; }
    bool system_prefers_dark() const override;
    std::vector<std::filesystem::path> dropped_files() const override { return dropped_; }
    void show_crosshair_cursor() override { crosshair_ = true; }
    // After the frame: whether it asked for the crosshair.
    bool crosshair_wanted() const { return crosshair_; }

private:
    const SystemAppearance& appearance_;
    bool close_pending_ = false;
    bool close_requested_ = false;
    bool close_cancelled_ = false;
    bool close_commanded_ = false;
    bool screenshot_requested_ = false;
    bool crosshair_ = false;
    // Recorded only: the frame itself picks its style from the appearance and the desktop's
    // preference; the window has no look of its own to switch.
    Theme preference_ = Theme::System;
    std::vector<std::filesystem::path> pending_drops_;
    std::vector<std::filesystem::path> dropped_;
};

}  // namespace tv
