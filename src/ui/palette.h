// The light and dark appearance: the named palette colours that panels and widgets draw with,
// the two adjusted ImGui styles, and the flag that says which of them this frame uses.
#pragma once

#include <imgui.h>

#include "annot/annotation.h"

namespace tv {

// True while the dark style is in effect. Set at the very start of every frame and read only by
// the GUI thread's drawing code of that frame, so every colour of a frame comes from one column.
extern bool DARK;

struct PaletteColour {
    Rgb light;
    Rgb dark;
};

inline constexpr PaletteColour ACCENT{{10, 100, 220}, {64, 140, 255}};
inline constexpr PaletteColour SELECTION_FILL{{214, 228, 248}, {38, 62, 100}};
inline constexpr PaletteColour WEAK_TEXT{{110, 114, 122}, {154, 160, 168}};
inline constexpr PaletteColour ERROR_TEXT{{190, 40, 40}, {255, 123, 114}};
inline constexpr PaletteColour PANEL_FILL{{246, 246, 247}, {43, 45, 50}};
inline constexpr PaletteColour SIDE_PANEL_FILL{{238, 239, 241}, {35, 37, 41}};
inline constexpr PaletteColour PAGE_AREA_FILL{{226, 228, 231}, {24, 25, 28}};
inline constexpr PaletteColour WIDGET_BORDER{{205, 205, 205}, {84, 84, 84}};
inline constexpr PaletteColour WIDGET_FILL{{255, 255, 255}, {58, 61, 68}};

// The entry's value for the appearance that DARK names, opaque.
Rgb palette(const PaletteColour& c);
ImU32 palette_u32(const PaletteColour& c);
ImVec4 palette_vec4(const PaletteColour& c);

// A colour given premultiplied (r, g and b already scaled by the alpha a) as ImGui wants it:
// ImGui blends with straight alpha and would darken premultiplied channels a second time. The
// straight channels are recovered with rounding, so the blend lands within a step of the
// premultiplied one. Alpha 0 gives transparent black.
ImU32 from_premultiplied(unsigned r, unsigned g, unsigned b, unsigned a);

inline constexpr float BODY_TEXT_SIZE = 14.5f;
inline constexpr float SMALL_TEXT_SIZE = 12.5f;
inline constexpr float CONTROL_MIN_HEIGHT = 28.0f;

// Builds the light and the dark style from ImGui's own light and dark defaults, once, before the
// first frame. GUI thread only.
void install_styles();

// The style installed for the given appearance; ImGui's default of it before install_styles.
const ImGuiStyle& installed_style(bool dark);

// Makes the installed light or dark style the current ImGui style and sets DARK to match. Called
// at the start of a frame, before any window begins.
void use_style(bool dark);

}  // namespace tv
