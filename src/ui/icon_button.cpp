/*
 * Draws icon buttons as an invisible ImGui button with a frame, an icon and an optional text
 * painted over it, and shows the tooltips that go with such buttons. icon_button_size gives the
 * exact box that icon_button claims, so a row layout can reserve the place before the button is
 * drawn. The button wraps its hit test and drawing in one disabled scope, so ImGui both refuses
 * its clicks and dims what it draws. The tooltip helpers act on the last item, so they must be
 * called right after the button they describe.
 */
#include "ui/icon_button.h"

#include <algorithm>
#include <string>

#include <imgui_internal.h>

#include "ui/icons.h"
#include "ui/palette.h"

namespace tv {

ImU32 icon_tint(bool enabled) {
    return ImGui::ColorConvertFloat4ToU32(
        ImGui::GetStyleColorVec4(enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled));
}

namespace {

// Equal margins on each side of the icon make an icon-only button as wide as it is tall: the frame
// height less the icon size, halved.
float icon_only_padding() {
    return (ImGui::GetFrameHeight() - ICON_SIZE) * 0.5f;
}

}  // namespace

ImVec2 icon_button_size(std::string_view text) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float h = ImGui::GetFrameHeight();
    if (text.empty()) {
        // With a frame height of 20 the padding is (20 - 16) / 2 = 2, so the button is 16 + 4 = 20
        // wide, a square.
        return ImVec2(ICON_SIZE + 2.0f * icon_only_padding(), h);
    }
    const float tw = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    // Frame padding on both sides, then the icon, the inner spacing between icon and text, and the
    // text's own width.
    return ImVec2(2.0f * style.FramePadding.x + ICON_SIZE + style.ItemInnerSpacing.x + tw, h);
}

bool icon_button(const char* id, std::size_t icon, std::string_view text,
                 const IconButtonLook& look) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 size = icon_button_size(text);

    // The scope covers the hit test and all drawing, and is closed before the return, so a
    // disabled button reports no click and draws at the lowered alpha.
    ImGui::BeginDisabled(!look.enabled);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // The hit area is the same size icon_button_size reports; with on_press the click registers on
    // the press rather than the release.
    const bool clicked = ImGui::InvisibleButton(
        id, size, look.on_press ? ImGuiButtonFlags{ImGuiButtonFlags_PressedOnClick} : ImGuiButtonFlags{0});
    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();
    const ImVec2 max(min.x + size.x, min.y + size.y);

    ImDrawList* list = ImGui::GetWindowDrawList();
    if (look.selected) {
        list->AddRectFilled(min, max, ImGui::GetColorU32(palette_vec4(SELECTION_FILL)),
                            style.FrameRounding);
        list->AddRect(min, max, ImGui::GetColorU32(palette_vec4(ACCENT)), style.FrameRounding, 0,
                      1.0f);
    } else {
        // Held wins over hovered, which wins over idle.
        const ImGuiCol fill = held      ? ImGuiCol_ButtonActive
                              : hovered ? ImGuiCol_ButtonHovered
                                        : ImGuiCol_Button;
        ImGui::RenderFrame(min, max, ImGui::GetColorU32(fill), true, style.FrameRounding);
    }
    // The invisible button draws no keyboard-navigation highlight of its own, so it is drawn here
    // over the frame.
    ImGui::RenderNavHighlight(ImRect(min, max), ImGui::GetItemID());

    // An enabled button's icon goes through the style alpha, so a disabled scope around it dims
    // the icon with the text; a disabled button's own tint is already the disabled colour.
    const ImU32 own = look.custom_tint ? look.tint : icon_tint(look.enabled);
    const ImU32 tint = look.enabled ? ImGui::GetColorU32(ImGui::ColorConvertU32ToFloat4(own)) : own;
    const float cy = min.y + size.y * 0.5f;
    // An icon-only button centres its icon; with text the icon starts at the frame padding and the
    // text follows it.
    const float ix =
        text.empty() ? min.x + (size.x - ICON_SIZE) * 0.5f : min.x + style.FramePadding.x;
    // Positions are floored so the icon and the text land on whole pixels.
    draw_icon(list, icon_image(icon, tint), ImVec2(IM_FLOOR(ix), IM_FLOOR(cy - ICON_SIZE * 0.5f)));
    if (!text.empty()) {
        const float th = ImGui::GetFontSize();
        list->AddText(
            ImVec2(IM_FLOOR(ix + ICON_SIZE + style.ItemInnerSpacing.x), IM_FLOOR(cy - th * 0.5f)),
            ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size());
    }
    ImGui::EndDisabled();
    return clicked;
}

namespace {

// A tooltip shown for an item of a disabled scope would be dimmed with it; the hint is to be
// read like any other.
void show_tooltip(std::string_view first, std::string_view second = {}) {
    // DisabledAlphaBackup holds the alpha from before the disabled scope lowered it; pushing it
    // back lets the tooltip draw at full strength, and the pop undoes it.
    const ImGuiContext& g = *GImGui;
    const bool dimmed = (g.CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    if (dimmed) {
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, g.DisabledAlphaBackup);
    }
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(first.data(), first.data() + first.size());
    if (!second.empty()) {
        ImGui::TextUnformatted(second.data(), second.data() + second.size());
    }
    ImGui::EndTooltip();
    if (dimmed) {
        ImGui::PopStyleVar();
    }
}

}  // namespace

void item_tooltip(std::string_view text, bool when_disabled) {
    const ImGuiHoveredFlags flags = when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0;
    if (ImGui::IsItemHovered(flags)) {
        show_tooltip(text);
    }
}

void icon_tooltip(std::string_view text) {
    item_tooltip(text, /*when_disabled=*/true);
}

void button_tooltip(std::string_view name, std::string_view text, bool icon_only) {
    if (!icon_only) {
        item_tooltip(text);
        return;
    }
    // An icon-only button's tooltip also shows for a disabled button, with the name the missing
    // text would have given as its first line.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        show_tooltip(name, text);
    }
}

}  // namespace tv
