// The document's page list: selection, append, delete, move, rotate, thumbnails.
#pragma once

#include <cstddef>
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

// The page picture fitted into 260 x 260 as an RGBA texture named "thumb".
Texture make_thumbnail(Context& ctx, const Picture& picture);

}  // namespace tv
