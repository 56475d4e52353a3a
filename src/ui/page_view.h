// The page-view canvas: the current page drawn large with its comments, and the pointer input
// that draws, selects and moves comments in comment mode.
#pragma once

#include <cstddef>

#include <imgui.h>

#include "app/app.h"

namespace tv {

inline constexpr float PAGE_MARGIN = 26.0f;
// A freehand stroke gets a new point only when the pointer has moved more than this (squared,
// in screen points) from its last point.
inline constexpr float FREEHAND_MIN_STEP_SQ = 4.0f;
// A dragged shape smaller than this on screen in both directions is dropped as a slip.
inline constexpr float MIN_SHAPE_EXTENT = 3.0f;

// The scroll area's content for page `page_index`: draws the page (at `display` points) on a
// canvas at least `avail` large, records `app.image_rect`, and applies pointer input. `window`
// shows the crosshair over the picture.
void page_view(ImVec2 avail, ImVec2 display, float margin, const Texture& texture, App& app,
               std::size_t page_index, WindowCommands& window);

}  // namespace tv
