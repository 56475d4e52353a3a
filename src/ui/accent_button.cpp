/*
 * Draws the application's accent button with ImGui. accent_button_size fixes the frame from the
 * style's padding, the icon size and the measured text. accent_button places an invisible button
 * of that size at the cursor, then paints the fill, a hover outline, and the icon and text centred
 * together on it.
 */
#include "ui/accent_button.h"

#include <algorithm>
#include <string>

#include "ui/icons.h"
#include "ui/palette.h"

namespace tv {

ImU32 accent_button_fill(bool enabled) {
    const Rgb c = palette(ACCENT);
    if (enabled) {
        return IM_COL32(c.r, c.g, c.b, 255);
    }
    // Scaling the premultiplied value, then handing ImGui straight alpha: ImGui blends in
    // straight alpha, so the channels are divided by the scaled alpha again.
    auto scaled = [](int v) { return static_cast<int>(v * 0.45 + 0.5); };
    // a is 115, because 255 * 0.45 + 0.5 truncates to 115. A channel of 100 scales to 45, and 45 *
    // 255 / 115 + 0.5 gives 100 again, so the disabled fill keeps roughly the accent hue at a
    // lower alpha.
    const int a = scaled(255);
    auto straight = [a](int premultiplied) {
        return std::min(255, static_cast<int>(premultiplied * 255.0 / a + 0.5));
    };
    return IM_COL32(straight(scaled(c.r)), straight(scaled(c.g)), straight(scaled(c.b)), a);
}

ImVec2 accent_button_size(std::string_view text, bool icon_only) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // With only the icon, each side is the icon plus twice that axis's frame padding, but never
    // less than the minimum height, so the button is no narrower than the minimum height.
    if (icon_only) {
        return ImVec2(std::max(ACCENT_BUTTON_MIN_HEIGHT, ICON_SIZE + 2.0f * style.FramePadding.x),
                      std::max(ACCENT_BUTTON_MIN_HEIGHT, ICON_SIZE + 2.0f * style.FramePadding.y));
    }
    const ImVec2 t = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    return ImVec2(
        std::max(ACCENT_BUTTON_MIN_WIDTH,
                 ICON_SIZE + style.ItemInnerSpacing.x + t.x + 2.0f * style.FramePadding.x),
        std::max(ACCENT_BUTTON_MIN_HEIGHT, std::max(ICON_SIZE, t.y) + 2.0f * style.FramePadding.y));
}

bool accent_button(std::size_t icon, std::string_view text, bool enabled, bool icon_only) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const std::string label(text);
    const std::string shown = icon_only ? std::string() : label;
    const ImVec2 text_size = ImGui::CalcTextSize(shown.c_str(), shown.c_str() + shown.size());
    const float gap = icon_only ? 0.0f : style.ItemInnerSpacing.x;
    // content is the block of icon and text together; it is centred horizontally within size,
    // which can be wider because of the minimum width.
    const ImVec2 content(ICON_SIZE + gap + text_size.x, std::max(ICON_SIZE, text_size.y));
    const ImVec2 size = accent_button_size(text, icon_only);

    ImGui::BeginDisabled(!enabled);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(("##accent_" + label).c_str(), size);
    const ImVec2 max(min.x + size.x, min.y + size.y);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The fill goes in unscaled by the disabled alpha: the disabled look has its own fill.
    list->AddRectFilled(min, max, accent_button_fill(enabled), ACCENT_BUTTON_ROUNDING);
    if (enabled && ImGui::IsItemHovered()) {
        list->AddRect(min, max, IM_COL32(255, 255, 255, 90), ACCENT_BUTTON_ROUNDING);
    }
    // GetColorU32 multiplies by the style alpha, which BeginDisabled lowers, so the white handed
    // to the icon and the text fades on a disabled button.
    const ImU32 white = ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
    const float x = min.x + (size.x - content.x) * 0.5f;
    const float cy = min.y + size.y * 0.5f;
    draw_icon(list, icon_image(icon, white), ImVec2(x, cy - ICON_SIZE * 0.5f));
    list->AddText(ImVec2(x + ICON_SIZE + gap, cy - text_size.y * 0.5f), white, shown.c_str(),
                  shown.c_str() + shown.size());
    ImGui::EndDisabled();
    return clicked;
}

}  // namespace tv
