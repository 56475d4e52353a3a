// The 28 built-in icons: single-colour SVG drawings, rasterised once per pixel size (the usual
// size by the build, any other with librsvg at first use) into textures of the texture host and
// drawn tinted by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <imgui.h>

#include "app/context.h"
#include "ui/svg_raster.h"

namespace tv {

inline constexpr std::size_t ICON_COUNT = 28;
inline constexpr float ICON_SIZE = 16.0f;  // points

// What a button or label needs to draw one icon.
struct IconImage {
    ImTextureID texture = nullptr;  // null when the icon could not be rasterised
    ImVec2 size = ImVec2(ICON_SIZE, ICON_SIZE);
    ImU32 tint = IM_COL32_WHITE;
};

// Makes the icons rasterise into textures of `host`. Does nothing when that host is installed
// already; a different host replaces the old one, whose textures are forgotten (not released:
// the old host is gone with its window). GUI thread only.
void install_icon_loader(TextureHost& host);

// Forgets the installed host and its icon textures without releasing them; for when the host
// goes away together with its textures (the window closes). GUI thread only.
void uninstall_icon_loader();

// The icon document with its root element filled white, shared and immutable for the whole run.
std::shared_ptr<const std::string> icon_svg(std::size_t n);

// The icon's address in the raster cache, "bytes://icon{n}.svg".
std::string icon_uri(std::size_t n);

// Icon n (0..27) at 16 x 16 points in colour `tint`. The texture for the current framebuffer
// scale is made at first use and kept. Without an installed loader, or for an unknown number,
// the image has no texture and draws nothing.
IconImage icon_image(std::size_t n, ImU32 tint);

// Draws the icon at the cursor as an ImGui item, or at a point of a draw list.
void draw_icon(const IconImage& icon);
void draw_icon(ImDrawList* list, const IconImage& icon, ImVec2 top_left);

}  // namespace tv
