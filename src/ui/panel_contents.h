// What each of the four panels of the main window holds. The panels themselves (place, size,
// fill, margins, separators) are laid out by the frame; these fill their insides.
#pragma once

#include "app/app.h"

namespace tv {

// Scanner row, toolbar row, details row and comment tools row.
void top_panel(App& app, Context& ctx);
// Status line with the zoom and page controls.
void page_view_bar_host(App& app, Context& ctx);
// The thumbnail strip.
void thumbnail_panel(App& app, Context& ctx);
// The page view with its canvas, the busy card and the empty state.
void central_panel(App& app, Context& ctx);

}  // namespace tv
