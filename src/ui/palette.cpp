/*
 * Keeps two ImGui styles, light and dark, each built from ImGui's own default and then given the
 * palette's fills, border, rounding and frame padding. use_style copies one of them into the live
 * ImGui style and sets DARK, which the palette lookups read to choose a colour's light or dark
 * column. install_styles has to run before use_style for the copied style to carry these
 * adjustments. from_premultiplied turns a premultiplied colour into the straight alpha that ImGui
 * blends with.
 */
#include "ui/palette.h"

#include <algorithm>
#include <cmath>

namespace tv {

bool DARK = false;

namespace {

// Both styles live in function statics, so install_styles, installed_style and use_style all work
// on the same two objects, which exist even before install_styles runs.
ImGuiStyle& style_slot(bool dark) {
    static ImGuiStyle light = [] {
        ImGuiStyle s;
        ImGui::StyleColorsLight(&s);
        return s;
    }();
    static ImGuiStyle dark_style = [] {
        ImGuiStyle s;
        ImGui::StyleColorsDark(&s);
        return s;
    }();
    return dark ? dark_style : light;
}

ImVec4 to_vec4(Rgb c) {
    return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f);
}

void adjust(ImGuiStyle& s, bool dark) {
    auto pick = [dark](const PaletteColour& c) { return to_vec4(dark ? c.dark : c.light); };

    // ImGui draws every control as text plus FramePadding, so the minimum control height is
    // reached through the vertical padding: 14.5 + 2 * 6.75 = 28 points.
    s.FramePadding = ImVec2(12.0f, std::max(5.0f, (CONTROL_MIN_HEIGHT - BODY_TEXT_SIZE) / 2.0f));

    s.Colors[ImGuiCol_WindowBg] = pick(PANEL_FILL);
    // A transparent child background lets child regions show the window fill behind them.
    s.Colors[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    s.Colors[ImGuiCol_TextSelectedBg] = pick(SELECTION_FILL);
    s.Colors[ImGuiCol_Header] = pick(SELECTION_FILL);
    s.Colors[ImGuiCol_NavHighlight] = pick(ACCENT);

    s.FrameRounding = 6.0f;

    s.FrameBorderSize = 1.0f;
    s.Colors[ImGuiCol_Border] = pick(WIDGET_BORDER);
    s.Colors[ImGuiCol_Button] = pick(WIDGET_FILL);
    s.Colors[ImGuiCol_FrameBg] = pick(WIDGET_FILL);
}

}  // namespace

Rgb palette(const PaletteColour& c) {
    return DARK ? c.dark : c.light;
}

ImU32 palette_u32(const PaletteColour& c) {
    const Rgb v = palette(c);
    return IM_COL32(v.r, v.g, v.b, 255);
}

ImVec4 palette_vec4(const PaletteColour& c) {
    return to_vec4(palette(c));
}

void install_styles() {
    // The static initialiser runs the adjustments only once per program, however often this is
    // called.
    static const bool done = [] {
        adjust(style_slot(/*dark=*/false), false);
        adjust(style_slot(/*dark=*/true), true);
        return true;
    }();
    (void)done;
}

const ImGuiStyle& installed_style(bool dark) {
    return style_slot(dark);
}

void use_style(bool dark) {
    DARK = dark;
    ImGui::GetStyle() = style_slot(dark);
}

ImU32 from_premultiplied(unsigned r, unsigned g, unsigned b, unsigned a) {
    if (a == 0) {
        return IM_COL32(0, 0, 0, 0);
    }
    const auto straight = [a](unsigned v) {
        // Example: channel 64 at alpha 128 gives lround(64 * 255 / 128) = lround(127.5) = 128; a
        // channel above its alpha is capped at 255.
        return static_cast<unsigned>(std::min(255L, std::lround(v * 255.0 / a)));
    };
    return IM_COL32(straight(r), straight(g), straight(b), std::min(a, 255u));
}

}  // namespace tv
