#include "ui/panel_contents.h"

#include <imgui.h>

namespace tv {

void page_view_bar_host(App& /*app*/, Context& /*ctx*/) {
    ImGui::Dummy(ImVec2(0.0f, ImGui::GetFrameHeight()));
}

}  // namespace tv
