// Helpers of the top panel tests: finding a control of the top panel by its id, clicking it,
// asking whether it is disabled and whether a tooltip shows while the pointer rests on it.
#pragma once

#include <string>

#include "base/i18n.h"
#include "ui_fixture.h"

namespace tv::testing {

inline constexpr const char* TOP_PANEL = "##top_panel";

class TopPanelTest : public UiFrameTest {
protected:
    std::optional<ImVec2> find(App& app, const std::string& id, const char* window = TOP_PANEL) {
        h_.frames(app, 2);
        return h_.find_item(app, window, id.c_str());
    }

    // Clicks the control; false when it is not shown.
    bool click(App& app, const std::string& id, const char* window = TOP_PANEL) {
        const auto at = find(app, id, window);
        if (!at) {
            return false;
        }
        h_.click(app, *at);
        return true;
    }

    // Rests the pointer on the control for a frame; afterwards the hover state can be read.
    void hover(App& app, ImVec2 at) {
        h_.move_mouse(at);
        h_.frames(app, 2);
    }

    // The rectangle ImGui gives the control with `id` of the top panel, on screen; none when
    // the control is not drawn. Found through the keyboard navigation, which records the
    // rectangle of the item that has the navigation focus.
    std::optional<ImRect> item_rect(App& app, const std::string& id) {
        ImGuiWindow* w = ImGui::FindWindowByName(TOP_PANEL);
        if (w == nullptr) {
            return std::nullopt;
        }
        const ImGuiID item = w->GetID(id.c_str());
        ImGui::SetFocusID(item, w);
        h_.frame(app);
        w = ImGui::FindWindowByName(TOP_PANEL);
        if (!GImGui->NavIdIsAlive || GImGui->NavId != item) {
            return std::nullopt;
        }
        return ImGui::WindowRectRelToAbs(w, w->NavRectRel[ImGuiNavLayer_Main]);
    }

    // The size of what the tooltip shown at the moment holds; zero when none is shown.
    static ImVec2 tooltip_content() {
        ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
        if (w == nullptr || !w->Active) {
            return ImVec2(0.0f, 0.0f);
        }
        return ImVec2(w->DC.CursorMaxPos.x - w->DC.CursorStartPos.x,
                      w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y);
    }

    static bool tooltip_shown() {
        ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
        return w != nullptr && w->Active;
    }

    // Whether the control under the pointer is disabled (ImGui still reports it hovered).
    static bool hovered_disabled() { return GImGui->HoveredIdDisabled; }

    static std::string accent(std::string_view german) {
        return "##accent_" + std::string(tr(german));
    }

    // The name ImGui gives the popup opened with `id` from the top panel.
    static std::string popup_name(const char* id) {
        ImGuiWindow* top = ImGui::FindWindowByName(TOP_PANEL);
        char name[32];
        ImFormatString(name, sizeof name, "##Popup_%08x", top->GetID(id));
        return name;
    }
};

}  // namespace tv::testing
