// The central page area: the current page in a scroll area at the fitted or chosen zoom, the
// field in which a text comment is typed, the empty state and the busy card.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <imgui.h>

namespace tv {

// Longest side of a page's view texture; larger pictures are scaled down first.
inline constexpr std::uint32_t VIEW_TEXTURE_MAX = 4096;
inline constexpr float FIT_ZOOM_FLOOR = 0.01f;
inline constexpr float TEXT_FIELD_WIDTH = 220.0f;
inline constexpr float TEXT_FIELD_PADDING = 6.0f;

// Pixel size of the view texture of a w x h picture that is not reduced (level 0 below).
std::pair<std::uint32_t, std::uint32_t> view_texture_size(std::uint32_t w, std::uint32_t h);

// The reduction by 2^level of a w x h picture that a page drawn drawn_w x drawn_h framebuffer
// pixels large needs: the highest level at which the picture, w / 2^level x h / 2^level, still
// has as many pixels as drawn in each direction, so that the page is never drawn enlarged from
// it. 0 (the picture itself) when the page is drawn as large or larger, or its size is not a
// number; at most the level at which the longer side is one pixel.
std::uint32_t view_texture_level(std::uint32_t w, std::uint32_t h, float drawn_w, float drawn_h);

// The zoom that fits a page of page_pt points into avail, less the margins, at least 0.01.
float fit_zoom_for(ImVec2 avail, std::pair<float, float> page_pt);

// The single-line field of a text comment. Asks for the focus once (focus_requested); when the
// field loses the focus, keep becomes false and done true unless Escape was pressed.
void text_annotation_input(std::string& text, bool& focus_requested, bool& keep, bool& done);

}  // namespace tv
