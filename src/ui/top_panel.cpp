#include "ui/panel_contents.h"

#include <imgui.h>

namespace tv {

void top_panel(App& /*app*/, Context& /*ctx*/) {
    ImGui::Dummy(ImVec2(0.0f, ImGui::GetFrameHeight()));
}

}  // namespace tv
