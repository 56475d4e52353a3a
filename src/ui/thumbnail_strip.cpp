/*
 * Draws the page thumbnail strip and turns clicks and drags on it into selection changes and page
 * reordering. thumbnail_panel first works out which cells are highlighted. It then draws the
 * floating scroll bar into an upper draw-list channel and the cells into the one beneath it. After
 * that it applies, in order, the frame's click, drag start, ongoing drag and anchor following.
 * thumbnail_cells gives every page a fixed-height rectangle but submits and paints only the
 * visible ones, and reports a click or a drag start through ThumbnailCellsResult. A drag persists
 * in app.drag_state across frames until a mouse release drops the selected block through
 * drop_selection.
 */
#include "ui/thumbnail_strip.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/page_list.h"
#include "base/i18n.h"
#include "ui/annotation_painter.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/panel_contents.h"

namespace tv {

namespace {

inline constexpr float CELL_ROUNDING = 8.0f;
inline constexpr float CURRENT_OUTLINE = 1.5f;
inline constexpr float HIGHLIGHT_OUTLINE = 0.8f;
inline constexpr ImU32 HOVER_FILL = IM_COL32(0, 0, 0, 14);
inline constexpr ImU32 SHADOW_FILL = IM_COL32(0, 0, 0, 45);
inline constexpr float SHADOW_ROUNDING = 2.0f;
inline constexpr float NUMBER_SIZE = 13.0f;
inline constexpr float NUMBER_ABOVE_BOTTOM = 12.0f;
inline constexpr float INSERTION_LINE_WIDTH = 3.0f;
inline constexpr float EMPTY_TOP_SPACE = 6.0f;
inline constexpr float SCROLLBAR_WIDTH = 10.0f;

ImTextureID texture_id(const Texture& t) {
    // The texture's numeric id is widened to a pointer-sized integer before being reinterpreted as
    // an ImTextureID.
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(t.id()));
}

void draw_cell(ImDrawList* list, const ImRect& cell, const Page& page, std::size_t index,
               bool highlighted, bool current, bool hovered) {
    // A highlighted cell gets the selection fill and an accent outline, thicker for the current
    // page; hover shading appears only on cells that are not highlighted.
    if (highlighted) {
        list->AddRectFilled(cell.Min, cell.Max, palette_u32(SELECTION_FILL), CELL_ROUNDING);
        const float width = current ? CURRENT_OUTLINE : HIGHLIGHT_OUTLINE;
        // ImGui centres an outline on its path; moving the path in by half the width keeps the
        // whole line inside the cell.
        const float inset = width * 0.5f;
        list->AddRect(ImVec2(cell.Min.x + inset, cell.Min.y + inset),
                      ImVec2(cell.Max.x - inset, cell.Max.y - inset), palette_u32(ACCENT),
                      CELL_ROUNDING - inset, 0, width);
    } else if (hovered) {
        list->AddRectFilled(cell.Min, cell.Max, HOVER_FILL, CELL_ROUNDING);
    }

    // A zero width or height gives a zero size, which skips the picture, its shadow and its
    // comments.
    const ImVec2 size = thumbnail_display_size(page.thumbnail.width(), page.thumbnail.height());
    if (page.thumbnail.valid() && size.x > 0.0f && size.y > 0.0f) {
        const ImVec2 centre((cell.Min.x + cell.Max.x) * 0.5f, cell.Min.y + THUMB_CENTRE_Y);
        const ImVec2 pmin(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f);
        const ImVec2 pmax(centre.x + size.x * 0.5f, centre.y + size.y * 0.5f);
        // The shadow is the picture's rectangle moved 1.5 down and grown by 1 on every side.
        list->AddRectFilled(ImVec2(pmin.x - 1.0f, pmin.y + 0.5f),
                            ImVec2(pmax.x + 1.0f, pmax.y + 2.5f), SHADOW_FILL, SHADOW_ROUNDING);
        list->AddImage(texture_id(page.thumbnail), pmin, pmax);
        // The comments are painted with the picture's own rectangle as their box, so they line up
        // with the thumbnail.
        paint_annotations(list, Box{pmin.x, pmin.y, pmax.x, pmax.y}, page.annotations);
    }

    char digits[24];
    // The number shown is one-based; 24 characters hold any size_t in decimal, so to_chars has
    // room.
    const auto r = std::to_chars(digits, digits + sizeof digits, index + 1);
    // When no font exists for this size, the current font is drawn scaled to NUMBER_SIZE.
    ImFont* font = font_for_size(NUMBER_SIZE);
    if (font == nullptr) {
        font = ImGui::GetFont();
    }
    const ImVec2 text = font->CalcTextSizeA(NUMBER_SIZE, FLT_MAX, 0.0f, digits, r.ptr);
    // The number is centred horizontally, with its line's middle NUMBER_ABOVE_BOTTOM above the
    // cell's bottom edge.
    const ImVec2 at((cell.Min.x + cell.Max.x - text.x) * 0.5f,
                    cell.Max.y - NUMBER_ABOVE_BOTTOM - text.y * 0.5f);
    list->AddText(font, NUMBER_SIZE, at, palette_u32(highlighted ? ACCENT : WEAK_TEXT), digits,
                  r.ptr);
}

// Unlike the shortcuts' command key, Apple builds toggle with either Ctrl or Command; other builds
// use only Ctrl.
bool command_held() {
    const ImGuiIO& io = ImGui::GetIO();
#ifdef __APPLE__
    return io.KeyCtrl || io.KeySuper;
#else
    return io.KeyCtrl;
#endif
}

void apply_click(App& app, std::size_t c) {
    app.selected_annotation.reset();
    if (command_held()) {
        const std::vector<std::size_t> h = selected_page_indices(app);
        const bool in_h = std::find(h.begin(), h.end(), c) != h.end();
        // A command-click on a highlighted page clears it only while another stays highlighted.
        // Example: h = {2, 5} and a click on 2, the current page: page 2 is cleared and current
        // becomes h[1] = 5.
        if (in_h && h.size() >= 2) {
            app.pages[c].selected = false;
            if (app.current_page == c) {
                app.current_page = h[0] != c ? h[0] : h[1];
            }
        } else if (!in_h) {
            app.pages[c].selected = true;
            app.current_page = c;
        }
        app.selection_anchor = c;
    } else if (ImGui::GetIO().KeyShift) {
        // A shift-click selects the inclusive range between the anchor and the click and clears
        // every other page. The anchor stays put, so later shift-clicks pivot on it. Example:
        // anchor 3 and a click on 1 selects pages 1 to 3.
        const std::size_t lo = std::min(app.selection_anchor, c);
        const std::size_t hi = std::max(app.selection_anchor, c);
        for (std::size_t i = 0; i < app.pages.size(); ++i) {
            app.pages[i].selected = i >= lo && i <= hi;
        }
        app.current_page = c;
    } else {
        for (Page& p : app.pages) {
            p.selected = false;
        }
        app.pages[c].selected = true;
        app.current_page = app.selection_anchor = c;
    }
}

void select_alone(App& app, std::size_t p) {
    for (Page& page : app.pages) {
        page.selected = false;
    }
    app.pages[p].selected = true;
    app.current_page = app.selection_anchor = p;
    app.selected_annotation.reset();
}

// Moves the highlighted pages as one block so that it lands before cell k of the old order.
void drop_selection(App& app, std::size_t k) {
    // The split loop below walks m with a single cursor, so the indices must come in ascending
    // order.
    const std::vector<std::size_t> m = selected_page_indices(app);
    const auto below = static_cast<std::size_t>(
        std::count_if(m.begin(), m.end(), [k](std::size_t i) { return i < k; }));
    // target is k's position once the block is removed. Example: with m = {1, 2} and k = 4, two
    // members lie below 4. The rest is 0,3,4,5, and inserting at 2 gives 0,3,1,2,4,5.
    const std::size_t target = k - below;
    const auto cur = std::find(m.begin(), m.end(), app.current_page);
    // r is the current page's offset inside the block, so the same page stays current after the
    // move; it is 0 when the current page is outside the block.
    const std::size_t r = cur != m.end() ? static_cast<std::size_t>(cur - m.begin()) : 0;

    std::vector<Page> block;
    std::vector<Page> rest;
    block.reserve(m.size());
    rest.reserve(app.pages.size() - m.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < app.pages.size(); ++i) {
        if (next < m.size() && m[next] == i) {
            block.push_back(std::move(app.pages[i]));
            ++next;
        } else {
            rest.push_back(std::move(app.pages[i]));
        }
    }
    // target never exceeds rest's size, because k is at most the page count.
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(target),
                std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
    app.pages = std::move(rest);
    for (std::size_t j = 0; j < m.size(); ++j) {
        app.pages[target + j].selected = true;
    }
    // Clamped so that current_page and the anchor never point past the last page.
    app.current_page = app.selection_anchor = std::min(target + r, app.pages.size() - 1);

    bool moved = false;
    // The file counts as changed only if some block member ended up at a different index; dropping
    // a block onto its own place changes nothing.
    for (std::size_t j = 0; j < m.size(); ++j) {
        moved = moved || m[j] != target + j;
    }
    if (moved) {
        app.unsaved_changes = true;
        // The selected comment is named by its page's index, which now holds another page.
        app.selected_annotation.reset();
    }
    app.drag_state.reset();
}

void drag_step(App& app, const std::vector<ImRect>& cells) {
    if (!ImGui::IsMousePosValid() || cells.empty()) {
        app.drag_state.reset();
        return;
    }
    const float y = ImGui::GetIO().MousePos.y;
    std::size_t k = 0;
    // k becomes the first cell whose vertical middle lies below the pointer, anywhere from 0 to n;
    // n means after the last cell.
    while (k < cells.size() && (cells[k].Min.y + cells[k].Max.y) * 0.5f <= y) {
        ++k;
    }
    const std::size_t n = cells.size();
    const ImRect& t = cells[std::min(k, n - 1)];
    // The insertion line lies on cell k's top edge, or on the last cell's bottom edge when k is n.
    const float line_y = k < n ? t.Min.y : t.Max.y;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(t.Min.x, line_y), ImVec2(t.Max.x, line_y),
                                        palette_u32(ACCENT), INSERTION_LINE_WIDTH);

    // A release of any mouse button ends the drag and drops the block at k.
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) {
        if (ImGui::IsMouseReleased(b)) {
            drop_selection(app, k);
            return;
        }
    }
}

// Brings the anchor's cell into view after the anchor has changed, scrolling no further than
// needed. The anchor counts as followed only once its cell is seen whole, because the panel's
// height can still change in the frames after the request; after that the user's own scrolling is
// left alone.
void follow_anchor(const App& app, const std::vector<ImRect>& cells) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("##followed_anchor");
    const int anchor = static_cast<int>(std::min<std::size_t>(app.selection_anchor, INT_MAX));
    // The stored value is the last anchor already brought into view; while it matches, scrolling
    // is left to the user.
    if (storage->GetInt(key, -1) == anchor) {
        return;
    }
    // An anchor without a cell is marked as followed so that it is not retried every frame.
    if (app.selection_anchor >= cells.size()) {
        storage->SetInt(key, anchor);
        return;
    }
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float view_top = w->InnerClipRect.Min.y;
    const float view_bottom = w->InnerClipRect.Max.y;
    const ImRect& cell = cells[app.selection_anchor];
    // A cell above the view scrolls up until its top meets the view's top.
    if (cell.Min.y < view_top) {
        ImGui::SetScrollY(w->Scroll.y - (view_top - cell.Min.y));
    } else if (cell.Max.y > view_bottom && cell.Min.y > view_top) {
        ImGui::SetScrollY(w->Scroll.y + std::min(cell.Max.y - view_bottom, cell.Min.y - view_top));
    } else {
        // Only a cell that is fully visible marks the anchor as followed.
        storage->SetInt(key, anchor);
    }
}

// A thin scroll bar that floats over the right edge of the cells instead of taking a column of
// the narrow panel away from them. Submitted before the cells so that it gets the pointer first;
// `content_height` is the strip's height, known before the cells are laid out.
void floating_scrollbar(float content_height) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const ImRect inner = w->InnerRect;
    const float avail = inner.GetHeight();
    if (content_height <= avail) {
        return;
    }
    const ImRect bb(ImVec2(inner.Max.x - SCROLLBAR_WIDTH, inner.Min.y), inner.Max);
    // ScrollbarEx works on an ImS64, so the scroll is truncated; it is written back only when the
    // bar moved it, which leaves fractional scrolling from elsewhere untouched.
    auto scroll = static_cast<ImS64>(w->Scroll.y);
    const ImS64 before = scroll;
    // The track is transparent, so over the cells only the grab shows.
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, IM_COL32(0, 0, 0, 0));
    ImGui::ScrollbarEx(bb, ImGui::GetID("##strip_scrollbar"), ImGuiAxis_Y, &scroll,
                       static_cast<ImS64>(avail), static_cast<ImS64>(content_height),
                       ImDrawFlags_RoundCornersAll);
    ImGui::PopStyleColor();
    if (scroll != before) {
        ImGui::SetScrollY(static_cast<float>(scroll));
    }
}

}  // namespace

ImVec2 thumbnail_display_size(std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) {
        return ImVec2(0.0f, 0.0f);
    }
    // The scale is the smaller ratio, so both sides fit. Example: a 200 x 100 picture in an 80 x
    // 100 box gives s = min(0.4, 1) = 0.4 and a size of 80 x 40.
    const float s =
        std::min(THUMB_FIT.x / static_cast<float>(w), THUMB_FIT.y / static_cast<float>(h));
    return ImVec2(static_cast<float>(w) * s, static_cast<float>(h) * s);
}

void thumbnail_cells(const std::vector<Page>& pages, std::size_t current_page,
                     const std::vector<bool>& highlighted, ThumbnailCellsResult& out) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImGuiIO& io = ImGui::GetIO();
    const std::size_t n = pages.size();
    const float step = THUMB_CELL.y + ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 origin = ImGui::GetCursorScreenPos();

    // Every page gets a rectangle, even off-screen ones, because drag_step and follow_anchor index
    // them by page.
    out.cells.clear();
    out.cells.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ImVec2 min(origin.x, origin.y + static_cast<float>(i) * step);
        out.cells.emplace_back(min, ImVec2(min.x + THUMB_CELL.x, min.y + THUMB_CELL.y));
    }

    // Cells outside the visible part of the scroll area take neither layout work nor painting:
    // a strip of hundreds of pages costs only what is on screen.
    const ImRect& clip = window->ClipRect;
    std::size_t first = 0;
    std::size_t last = n;
    if (n > 0) {
        // Example: with step 110 and a clip from origin+250 to origin+500, first = floor(2.27) = 2
        // and last = ceil(4.55) = 5, so cells 2 to 4 are submitted.
        const float from = std::floor((clip.Min.y - origin.y) / step);
        const float to = std::ceil((clip.Max.y - origin.y) / step);
        first = static_cast<std::size_t>(std::clamp(from, 0.0f, static_cast<float>(n)));
        last = static_cast<std::size_t>(
            std::clamp(to, static_cast<float>(first), static_cast<float>(n)));
    }

    // One drag start per press: after a drag ended early (the pointer left the window) the
    // still-held button must not start another one.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID press_key = ImGui::GetID("##drag_press");
    // The time of the last left press identifies that press, so the stored value keeps matching
    // while the same press is held.
    const auto press_time = static_cast<float>(io.MouseClickedTime[ImGuiMouseButton_Left]);

    for (std::size_t i = first; i < last; ++i) {
        const ImRect& cell = out.cells[i];
        ImGui::SetCursorScreenPos(cell.Min);
        ImGui::PushID(static_cast<int>(i));
        const bool released = ImGui::InvisibleButton("##thumb", THUMB_CELL);
        const bool hovered = ImGui::IsItemHovered();
        // A release after moving past the drag threshold ends a drag and is not a click.
        if (released && !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left)) {
            out.clicked = i;
        }
        if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left) &&
            storage->GetFloat(press_key, -1.0f) != press_time) {
            storage->SetFloat(press_key, press_time);
            out.drag_started = i;
        }
        ImGui::PopID();
        draw_cell(list, cell, pages[i], i, highlighted[i], i == current_page, hovered);
    }

    if (n > 0) {
        // The content reaches the bottom of the last cell, drawn or not.
        ImGui::SetCursorScreenPos(ImVec2(origin.x, out.cells.back().Max.y));
        // The Dummy stretches the content to the last cell's bottom, so the scroll range also
        // covers cells that were never submitted.
        ImGui::Dummy(ImVec2(THUMB_CELL.x, 0.0f));
    }
}

void thumbnail_panel(App& app, Context& /*ctx*/) {
    if (app.pages.empty()) {
        app.drag_state.reset();
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + EMPTY_TOP_SPACE);
        ImGui::PushStyleColor(ImGuiCol_Text, palette_vec4(WEAK_TEXT));
        ImGui::TextUnformatted(std::string(tr("Seiten erscheinen hier")).c_str());
        ImGui::PopStyleColor();
        return;
    }

    // The current page counts as highlighted even when its selected flag is clear.
    std::vector<bool> highlighted(app.pages.size());
    for (std::size_t i = 0; i < app.pages.size(); ++i) {
        highlighted[i] = app.pages[i].selected || i == app.current_page;
    }

    ImGui::BeginChild("##strip", ImVec2(0.0f, 0.0f), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Channel 1 is drawn over channel 0 when merged, so the scroll bar, submitted first to get the
    // pointer first, still paints above the cells.
    list->ChannelsSplit(2);
    list->ChannelsSetCurrent(1);
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // This equals the last cell's bottom measured from the first cell's top: n steps less one
    // trailing spacing.
    floating_scrollbar(static_cast<float>(app.pages.size()) * (THUMB_CELL.y + spacing) - spacing);
    list->ChannelsSetCurrent(0);
    ThumbnailCellsResult result;
    thumbnail_cells(app.pages, app.current_page, highlighted, result);
    list->ChannelsMerge();

    if (result.clicked) {
        apply_click(app, *result.clicked);
    }
    if (result.drag_started) {
        const std::size_t p = *result.drag_started;
        // Dragging a page outside the highlight first selects it alone; dragging a highlighted
        // page moves the whole highlighted block.
        if (!highlighted[p]) {
            select_alone(app, p);
        }
        app.drag_state = p;
    }
    // This also runs in the frame a drag starts, so the insertion line appears at once.
    if (app.drag_state) {
        drag_step(app, result.cells);
    }
    // This runs after the cells are laid out, because it needs their rectangles and this frame's
    // anchor.
    follow_anchor(app, result.cells);
    ImGui::EndChild();
}

}  // namespace tv
