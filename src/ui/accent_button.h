// The primary button of the application: an icon and a text in white on the accent colour.
#pragma once

#include <cstddef>
#include <string_view>

#include <imgui.h>

namespace tv {

inline constexpr float ACCENT_BUTTON_MIN_WIDTH = 96.0f;
inline constexpr float ACCENT_BUTTON_MIN_HEIGHT = 30.0f;
inline constexpr float ACCENT_BUTTON_ROUNDING = 7.0f;

// The fill of the accent button for the appearance DARK names: opaque ACCENT when enabled, ACCENT
// at 45 % when disabled (every premultiplied channel * 0.45, rounded: (5, 45, 99, 115) light).
ImU32 accent_button_fill(bool enabled);

// The size accent_button gives itself for `text`, known before it is drawn.
ImVec2 accent_button_size(std::string_view text, bool icon_only = false);

// Adds one accent button at the cursor; `text` is already translated. Returns true when it was
// clicked; callers ask ImGui::IsItemHovered() for the tooltip, which a disabled button never
// reports. `icon_only` leaves the text out where a row is too narrow for it; the button's id
// stays that of its text. GUI thread, inside a window.
bool accent_button(std::size_t icon, std::string_view text, bool enabled, bool icon_only = false);

}  // namespace tv
