#include <algorithm>

#include "app/page_list.h"
#include "imaging/transform.h"

namespace tv {

void rotate_selected_pages(App& app, Context& ctx, bool clockwise) {
    for (std::size_t i : selected_page_indices(app)) {
        Page& page = app.pages[i];
        const Picture& old = *page.picture;
        if (!page.annotations.empty()) {
            // The page becomes H wide: scaling by W / H keeps every stroke's width in pixels.
            const float ratio =
                static_cast<float>(old.width) / std::max(static_cast<float>(old.height), 1.0f);
            for (Annotation& a : page.annotations) {
                for (Point& p : a.points) {
                    p = clockwise ? Point{1.0f - p.y, p.x} : Point{p.y, 1.0f - p.x};
                }
                a.width *= ratio;
            }
        }
        Picture turned = rotate_quarter(old, clockwise);
        page.thumbnail = make_thumbnail(ctx, turned);
        // Workers that still hold the old picture keep it alive; the page lets go of it here.
        page.picture = share(std::move(turned));
        page.view_texture.reset();
        app.unsaved_changes = true;
    }
    app.selected_annotation.reset();
}

}  // namespace tv
