// Draws a page's comments over its picture on screen, at any size: the page view and every
// thumbnail use it, so a comment looks the same wherever it is shown.
#pragma once

#include <cstdint>
#include <vector>

#include <imgui.h>

#include "annot/annotation.h"

namespace tv {

// No stroke is drawn thinner than this, so hairlines stay visible on thumbnails.
inline constexpr float MIN_SCREEN_STROKE = 0.6f;
// Opacity of highlighter strokes on screen.
inline constexpr std::uint8_t HIGHLIGHTER_SCREEN_ALPHA = 89;

// Adds the shapes of `annotations`, in list order, to `painter` (its layer and clip rectangle);
// `rect` is the screen rectangle in which the page's picture is drawn.
void paint_annotations(ImDrawList* painter, const Box& rect,
                       const std::vector<Annotation>& annotations);

}  // namespace tv
