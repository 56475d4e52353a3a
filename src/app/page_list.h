// The document's page list: selection, append, delete, move, rotate, thumbnails.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "app/app.h"

namespace tv {

// The flagged pages plus the current page, ascending.
std::vector<std::size_t> selected_page_indices(const App& app);

// Takes over `picture`; the new page becomes the only selected and the current page.
void append_page(App& app, Context& ctx, PicturePtr picture, float dpi);
void delete_selected_pages(App& app);
void move_selected_pages(App& app, bool up);
void rotate_selected_pages(App& app, Context& ctx, bool clockwise);

// The topmost comment of pages[page_index] under the screen point `pointer`, or none.
std::optional<std::size_t> hit_test_annotation(const std::vector<Page>& pages,
                                               std::size_t page_index, Point pointer,
                                               const Box& page_rect, float aspect);

// The page picture fitted into 260 x 260 as an RGBA texture named "thumb".
Texture make_thumbnail(Context& ctx, const Picture& picture);

}  // namespace tv
