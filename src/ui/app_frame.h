// What the platform runner calls: building the App once, and each frame's two passes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"

namespace tv {

// GUI thread, once, with an ImGui context current. args: the process arguments, program path
// first. locale_tag: the system's first preferred locale tag, if any.
std::unique_ptr<App> create_app(Context& ctx, StartOptions options,
                                const std::vector<std::string>& args,
                                const std::optional<std::string>& locale_tag);

// One frame: app_logic, then app_ui. Called between ImGui::NewFrame and ImGui::Render.
void run_frame(App& app, Context& ctx);

}  // namespace tv
