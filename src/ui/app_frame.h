// What the platform runner calls: building the App once, and each frame's two passes.
// Layer: the window contents (ImGui) above the application; reaches the platform only through
// the interfaces of app/context.h.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"

namespace tv {

// The comments a demo run puts on its first page, in drawing order.
extern const std::array<Annotation, 6> DEMO_ANNOTATIONS;

inline constexpr float SIDE_PANEL_WIDTH = 176.0f;
inline constexpr std::chrono::milliseconds BUSY_REPAINT_INTERVAL{100};

// GUI thread, once, with an ImGui context current. args: the process arguments, program path
// first. locale_tag: the system's first preferred locale tag, if any.
std::unique_ptr<App> create_app(Context& ctx, StartOptions options,
                                const std::vector<std::string>& args,
                                const std::optional<std::string>& locale_tag);

// One frame: app_logic, then app_ui. Called between ImGui::NewFrame and ImGui::Render.
void run_frame(App& app, Context& ctx);

// After each frame, once it is drawn and on screen: writes the settings when they differ from the
// file (not in a screenshot run). Apart from the frame because the write waits for the disk,
// which the user should not wait for to see the frame. The runner's first frame is laid out only
// and this follows it too: the values given on the command line are written then, before any
// input and even when the run ends before a frame is shown.
void after_frame(App& app);

// The frame's UI pass: appearance, dropped files, shortcuts, the four panels, the unsaved-pages
// window, then the screenshot step, and the repaint while a job runs.
void app_ui(App& app, Context& ctx);

}  // namespace tv
