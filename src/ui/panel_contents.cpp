#include "ui/panel_contents.h"

#include <imgui.h>

namespace tv {

// The rows of each panel are added here as they are built; until then a panel shows its frame
// and fill only. The top and bottom panels take their height from their content, so they hold
// one line of nothing meanwhile.

void top_panel(App& /*app*/, Context& /*ctx*/) {
    ImGui::Dummy(ImVec2(0.0f, ImGui::GetFrameHeight()));
}

void page_view_bar_host(App& /*app*/, Context& /*ctx*/) {
    ImGui::Dummy(ImVec2(0.0f, ImGui::GetFrameHeight()));
}

void thumbnail_panel(App& /*app*/, Context& /*ctx*/) {}

void central_panel(App& /*app*/, Context& /*ctx*/) {}

}  // namespace tv
