// The thumbnail strip of the left panel: one cell per page with its thumbnail, comments and
// number; the place where pages are selected and reordered by dragging.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"

namespace tv {

inline const ImVec2 THUMB_CELL(156.0f, 178.0f);
inline const ImVec2 THUMB_FIT(128.0f, 136.0f);
// From the cell top to the centre of the thumbnail.
inline constexpr float THUMB_CENTRE_Y = 76.0f;

// What the cells report back to the strip for one frame.
struct ThumbnailCellsResult {
    std::vector<ImRect> cells;  // screen rectangles, page order, every page
    std::optional<std::size_t> clicked;
    std::optional<std::size_t> drag_started;
};

// The thumbnail's size on screen for a texture of w x h pixels: fitted into THUMB_FIT, growing
// small pictures too. Zero for an empty texture.
ImVec2 thumbnail_display_size(std::uint32_t w, std::uint32_t h);

// Draws the cells into the current window at the cursor. `highlighted` has one flag per page.
// Only the cells inside the window's visible area are drawn and take input; the rectangles of
// all of them are reported. GUI thread.
void thumbnail_cells(const std::vector<Page>& pages, std::size_t current_page,
                     const std::vector<bool>& highlighted, ThumbnailCellsResult& out);

}  // namespace tv
