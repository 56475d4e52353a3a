/*
 * Keeps the page list, its selection and the current page consistent as pages are appended,
 * deleted or moved. Pages are acted on when they are selected or current. Appending, moving and a
 * deletion that finds pages mark the document unsaved and drop the annotation selection, since
 * page positions change.
 */
#include "app/page_list.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/i18n.h"

namespace tv {

std::vector<std::size_t> selected_page_indices(const App& app) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < app.pages.size(); ++i) {
        // The current page counts even when unselected; the indices come out in ascending order.
        if (app.pages[i].selected || i == app.current_page) {
            out.push_back(i);
        }
    }
    return out;
}

void append_page(App& app, Context& ctx, PicturePtr picture, float dpi) {
    Page page;
    // The thumbnail is made before the pointer is moved into the page.
    page.thumbnail = make_thumbnail(ctx, *picture);
    page.picture = std::move(picture);
    page.dpi = dpi;
    for (Page& p : app.pages) {
        p.selected = false;
    }
    page.selected = true;
    app.pages.push_back(std::move(page));
    app.current_page = app.selection_anchor = app.pages.size() - 1;
    app.selected_annotation.reset();
    app.unsaved_changes = true;
}

void delete_selected_pages(App& app) {
    const std::vector<std::size_t> indices = selected_page_indices(app);
    if (indices.empty()) {
        return;
    }
    const std::size_t first = indices.front();
    std::vector<Page> kept;
    kept.reserve(app.pages.size() - indices.size());
    // Both sequences ascend, so one cursor walks the indices in step. Example: five pages with
    // indices {1, 3} keep pages 0, 2 and 4.
    std::size_t next = 0;
    for (std::size_t i = 0; i < app.pages.size(); ++i) {
        if (next < indices.size() && indices[next] == i) {
            ++next;
        } else {
            kept.push_back(std::move(app.pages[i]));
        }
    }
    // Dropping the removed pages releases their textures here.
    app.pages = std::move(kept);
    app.unsaved_changes = true;
    if (!app.pages.empty()) {
        for (Page& p : app.pages) {
            p.selected = false;
        }
        // The page after the first removed one takes its place. Example: deleting {3, 4} of five
        // leaves three pages, so the current page is min(3, 2) = 2.
        app.current_page = std::min(first, app.pages.size() - 1);
        app.pages[app.current_page].selected = true;
        app.selection_anchor = app.current_page;
    } else {
        // With no pages left, index 0 is out of range, so selected_page_indices returns an empty
        // list.
        app.current_page = 0;
    }
    app.selected_annotation.reset();

    if (indices.size() == 1) {
        app.status_info(std::string(tr("Seite gelöscht.")));
    } else {
        app.status_info(trf("{} Seiten gelöscht.", {std::to_string(indices.size())}));
    }
}

void move_selected_pages(App& app, bool up) {
    const std::size_t n = app.pages.size();
    std::vector<bool> mark(n);
    for (std::size_t i = 0; i < n; ++i) {
        mark[i] = app.pages[i].selected || i == app.current_page;
    }
    // Each mark is swapped with its page, so the marks follow the pages they belong to.
    const auto swap_pages = [&](std::size_t a, std::size_t b) {
        std::swap(app.pages[a], app.pages[b]);
        const bool t = mark[a];
        mark[a] = mark[b];
        mark[b] = t;
    };
    // Walking against the direction of travel moves each marked run as one block and stops a
    // run at the document's end instead of merging it into its neighbour.
    if (up) {
        // Example: marks at {2, 3} become {1, 2}. Marks at {0, 1} stay, because the run already
        // starts the list.
        for (std::size_t i = 1; i < n; ++i) {
            if (mark[i] && !mark[i - 1]) {
                swap_pages(i - 1, i);
                if (app.current_page == i) {
                    app.current_page = i - 1;
                }
            }
        }
    } else {
        // Walks i from n - 1 down to 1, the mirror of the upward pass.
        for (std::size_t i = n; i-- > 1;) {
            if (mark[i - 1] && !mark[i]) {
                swap_pages(i - 1, i);
                if (app.current_page == i - 1) {
                    app.current_page = i;
                }
            }
        }
    }
    // The selection is rewritten from the marks, so the current page ends up selected too.
    for (std::size_t i = 0; i < n; ++i) {
        app.pages[i].selected = mark[i];
    }
    app.unsaved_changes = true;
    app.selected_annotation.reset();
}

std::optional<std::size_t> hit_test_annotation(const std::vector<Page>& pages,
                                               std::size_t page_index, Point pointer,
                                               const Box& page_rect, float aspect) {
    // An index past the list gives no hit instead of reading out of range.
    if (page_index >= pages.size()) {
        return std::nullopt;
    }
    return topmost_annotation_at(pages[page_index].annotations, pointer, page_rect, aspect);
}

}  // namespace tv
