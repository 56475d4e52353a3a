/*
 * Tests the thumbnail strip: Ctrl and Shift click rules for selection flags, current page and
 * anchor; drags that reorder the highlighted block; the insertion line; drags cancelled by leaving
 * the window; scrolling to a new anchor; drawing a fitted thumbnail with its comments; and the
 * thumbnail size function. The helpers find the strip's child window by name and compute each
 * cell's rectangle from THUMB_CELL and the item spacing. The tests place the mouse at cell centres
 * through ImGuiIO and advance frames with the harness. The highlight, read through
 * selected_page_indices, includes the current page even when it has no flag, as these tests
 * expect.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <set>

#include "app/page_list.h"
#include "ui/thumbnail_strip.h"
#include "ui_fixture.h"

namespace tv::testing {
namespace {

// The scroll area of the strip; ImGui names a child "parent/child_id".
ImGuiWindow* strip_window() {
    // Only active windows are considered, so a strip window that was not drawn this frame is never
    // returned.
    for (ImGuiWindow* w : GImGui->Windows) {
        if (w->Active && std::strstr(w->Name, "/##strip_") != nullptr) {
            return w;
        }
    }
    return nullptr;
}

// Cells are stacked from the window's content start, each THUMB_CELL.y plus the vertical item
// spacing below the one before. Cell 2's top is start.y + 2 × (THUMB_CELL.y + spacing).
ImRect cell_rect(std::size_t i) {
    ImGuiWindow* w = strip_window();
    // A missing strip fails the test, and an empty rectangle lets the caller carry on.
    EXPECT_NE(w, nullptr);
    if (w == nullptr) {
        return ImRect();
    }
    const float step = THUMB_CELL.y + ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 min(w->DC.CursorStartPos.x, w->DC.CursorStartPos.y + static_cast<float>(i) * step);
    return ImRect(min, ImVec2(min.x + THUMB_CELL.x, min.y + THUMB_CELL.y));
}

// Stored as a set, so the comparisons ignore order.
std::set<std::size_t> highlight(const App& app) {
    const auto h = selected_page_indices(app);
    return {h.begin(), h.end()};
}

class ThumbnailStrip : public UiFrameTest {
protected:
    ThumbnailStrip() {
        // Tall enough for five whole cells, so no test depends on scrolling.
        ImGui::GetIO().DisplaySize = ImVec2(1120.0f, 1300.0f);
    }

    // The auto-sized top panel takes a few frames to find its height, which moves the strip.
    void settle(App& app) { h_.frames(app, 3); }

    // Each call sets both flags outright, so a modifier from an earlier click is cleared when it
    // is not wanted.
    void set_mods(unsigned mods) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = (mods & CTRL) != 0;
        io.KeyShift = (mods & SHIFT) != 0;
    }

    // Press and release on cell i with the modifiers held through both frames.
    void click_cell(App& app, std::size_t i, unsigned mods) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = cell_rect(i).GetCenter();
        set_mods(mods);
        io.MouseDown[0] = true;
        h_.frame(app);
        set_mods(mods);
        io.MouseDown[0] = false;
        h_.frame(app);
    }

    // Press on cell `from`, move far enough to start a drag, go to `to_y` and release there.
    void drag(App& app, std::size_t from, float to_y) {
        ImGuiIO& io = ImGui::GetIO();
        const ImVec2 start = cell_rect(from).GetCenter();
        io.MousePos = start;
        io.MouseDown[0] = true;
        h_.frame(app);
        // The second frame moves 12 points down, which starts a drag before the pointer moves to
        // the drop height.
        io.MousePos = ImVec2(start.x, start.y + 12.0f);
        h_.frame(app);
        io.MousePos = ImVec2(start.x + 300.0f, to_y);  // only the height counts
        h_.frame(app);
        io.MouseDown[0] = false;
        h_.frame(app);
    }

    // Picture pointers serve as page identities, so the page order after a move can be compared
    // with the order before it.
    static std::vector<const Picture*> order(const App& app) {
        std::vector<const Picture*> out;
        for (const Page& p : app.pages) {
            out.push_back(p.picture.get());
        }
        return out;
    }
};

TEST_F(ThumbnailStrip, ClicksFollowTheSelectionRules) {
    struct Click {
        std::size_t page;
        unsigned mods;
    };
    struct Case {
        const char* name;
        std::set<std::size_t> selected;  // flags before the clicks
        std::size_t current;
        std::size_t anchor;
        std::vector<Click> clicks;
        std::set<std::size_t> highlight;
        std::size_t current_after;
        std::size_t anchor_after;
    };
    const Case cases[] = {
        {"plain click selects one page", {0, 1}, 0, 0, {{2, NONE}}, {2}, 2, 2},
        {"ctrl on the only page keeps everything", {0}, 0, 0, {{0, CTRL}}, {0}, 0, 0},
        {"ctrl on the unselected current page, alone", {}, 3, 1, {{3, CTRL}}, {3}, 3, 3},
        {"ctrl on the current of two hands on", {0, 1}, 0, 0, {{0, CTRL}}, {1}, 1, 0},
        {"ctrl on a highlighted other page", {0, 1, 4}, 4, 4, {{1, CTRL}}, {0, 4}, 4, 1},
        {"ctrl adds a page and makes it current", {0}, 0, 0, {{3, CTRL}}, {0, 3}, 3, 3},
        {"shift selects a range from the anchor",
         {},
         0,
         0,
         {{1, NONE}, {4, SHIFT}},
         {1, 2, 3, 4},
         4,
         1},
        {"shift again replaces the range",
         {},
         0,
         0,
         {{1, NONE}, {4, SHIFT}, {0, SHIFT}},
         {0, 1},
         0,
         1},
        {"ctrl wins over shift", {0}, 0, 0, {{2, CTRL | SHIFT}}, {0, 2}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app = app_with_pages(5);
        for (std::size_t i : c.selected) {
            app.pages[i].selected = true;
        }
        app.current_page = c.current;
        app.selection_anchor = c.anchor;
        // A comment is selected beforehand, so every case also checks that a click clears it. No
        // click may start a drag or mark unsaved changes.
        app.selected_annotation = std::make_pair(c.current, std::size_t{0});
        settle(app);
        for (const Click& k : c.clicks) {
            click_cell(app, k.page, k.mods);
        }
        EXPECT_EQ(highlight(app), c.highlight);
        EXPECT_EQ(app.current_page, c.current_after);
        EXPECT_EQ(app.selection_anchor, c.anchor_after);
        EXPECT_FALSE(app.selected_annotation);
        EXPECT_FALSE(app.drag_state);
        EXPECT_FALSE(app.unsaved_changes);
    }
}

TEST_F(ThumbnailStrip, DraggingMovesTheHighlightedBlock) {
    struct Case {
        const char* name;
        std::set<std::size_t> selected;
        std::size_t current;
        std::size_t from;
        // Pointer height: below the centre of this cell (or above the first with npos).
        std::size_t below_cell;
        std::vector<std::size_t> order;  // old indices in their new order
        std::size_t current_after;
        bool unsaved;
    };
    // A sentinel meaning a drop 40 points above the first cell's top.
    const std::size_t ABOVE_FIRST = SIZE_MAX;
    const Case cases[] = {
        {"first page to the end", {0}, 0, 0, 3, {1, 2, 3, 0}, 3, true},
        {"two pages above the first", {0, 2}, 2, 2, ABOVE_FIRST, {0, 2, 1, 3}, 1, true},
        {"an unhighlighted page is dragged alone", {0, 1}, 0, 3, 0, {0, 3, 1, 2}, 1, true},
        {"dropped where it is", {1}, 1, 1, 0, {0, 1, 2, 3}, 1, false},
        {"a block dropped inside itself", {1, 2}, 1, 2, 1, {0, 1, 2, 3}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app = app_with_pages(4);
        for (std::size_t i : c.selected) {
            app.pages[i].selected = true;
        }
        // Anchor and current start equal, so current_after also checks where the anchor ends up.
        app.current_page = app.selection_anchor = c.current;
        settle(app);
        const auto before = order(app);
        const float y = c.below_cell == ABOVE_FIRST ? cell_rect(0).Min.y - 40.0f
                                                    : cell_rect(c.below_cell).GetCenter().y + 1.0f;
        drag(app, c.from, y);

        std::vector<const Picture*> want;
        for (std::size_t i : c.order) {
            // Builds the expected order by identity, from the pictures in their old positions.
            want.push_back(before[i]);
        }
        EXPECT_EQ(order(app), want);
        EXPECT_EQ(app.current_page, c.current_after);
        EXPECT_EQ(app.selection_anchor, c.current_after);
        EXPECT_EQ(app.unsaved_changes, c.unsaved);
        EXPECT_FALSE(app.drag_state);
    }
}

TEST_F(ThumbnailStrip, DragShowsTheInsertionLineAndMovedPagesStaySelected) {
    App app = app_with_pages(4);
    // Page 0 is highlighted only because it is current. After the move it must carry a flag like
    // page 1.
    app.current_page = 0;  // highlighted without its flag
    app.pages[1].selected = true;
    settle(app);
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 start = cell_rect(0).GetCenter();
    io.MousePos = start;
    io.MouseDown[0] = true;
    h_.frame(app);
    io.MousePos = ImVec2(start.x, cell_rect(3).GetCenter().y + 1.0f);
    h_.frame(app);
    ASSERT_TRUE(app.drag_state);
    // The line lies along the bottom edge of the last cell, in the accent colour.
    const ImU32 accent = palette_u32(ACCENT);
    const float line_y = cell_rect(3).Max.y;
    bool line = false;
    for (const ImDrawVert& v : strip_window()->DrawList->VtxBuffer) {
        // An accent vertex within 3 points of the bottom edge of cell 3 counts as the insertion
        // line.
        line = line || (v.col == accent && std::abs(v.pos.y - line_y) <= 3.0f);
    }
    EXPECT_TRUE(line);

    io.MouseDown[0] = false;
    h_.frame(app);
    // The block of pages 0 and 1 lands at indices 2 and 3, and its first page becomes current.
    EXPECT_EQ(highlight(app), (std::set<std::size_t>{2, 3}));
    EXPECT_TRUE(app.pages[2].selected);
    EXPECT_TRUE(app.pages[3].selected);
    EXPECT_EQ(app.current_page, 2u);
}

TEST_F(ThumbnailStrip, LeavingTheWindowEndsTheDragWithoutAMove) {
    App app = app_with_pages(4);
    app.pages[0].selected = true;
    app.selected_annotation = std::make_pair(std::size_t{0}, std::size_t{0});
    settle(app);
    const auto before = order(app);
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 start = cell_rect(0).GetCenter();
    io.MousePos = start;
    io.MouseDown[0] = true;
    h_.frame(app);
    io.MousePos = ImVec2(start.x, start.y + 20.0f);
    h_.frame(app);
    ASSERT_TRUE(app.drag_state);

    // -FLT_MAX is ImGui's value for a mouse position that is not available, which stands for the
    // pointer leaving the window.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    h_.frame(app);
    EXPECT_FALSE(app.drag_state);
    // Back in the window with the button still held: the same press starts no second drag.
    io.MousePos = ImVec2(start.x, cell_rect(3).Max.y);
    h_.frame(app);
    EXPECT_FALSE(app.drag_state);
    io.MouseDown[0] = false;
    h_.frame(app);
    EXPECT_EQ(order(app), before);
    EXPECT_FALSE(app.unsaved_changes);
    // No move happened, so the selected comment is kept.
    EXPECT_TRUE(app.selected_annotation);
}

TEST_F(ThumbnailStrip, AMoveForgetsTheSelectedComment) {
    App app = app_with_pages(3);
    app.pages[0].selected = true;
    app.selected_annotation = std::make_pair(std::size_t{0}, std::size_t{0});
    settle(app);
    drag(app, 0, cell_rect(2).GetCenter().y + 1.0f);
    ASSERT_EQ(app.current_page, 2u);
    // The comment's page index 0 now names another page.
    EXPECT_FALSE(app.selected_annotation);
}

TEST_F(ThumbnailStrip, StripScrollsToANewAnchor) {
    // A lower display, so the 30 cells no longer fit and the strip must scroll.
    ImGui::GetIO().DisplaySize = ImVec2(1120.0f, 740.0f);
    const auto anchor_in_view = [](std::size_t i) {
        ImGuiWindow* w = strip_window();
        const ImRect cell = cell_rect(i);
        return w != nullptr && cell.Min.y >= w->InnerClipRect.Min.y - 0.5f &&
               cell.Max.y <= w->InnerClipRect.Max.y + 0.5f;
    };
    // From the first frame on, while the panels around the strip still find their sizes.
    App app = app_with_pages(30);
    // Cell 20 lies below the visible part until the strip scrolls to it.
    app.current_page = app.selection_anchor = 20;
    h_.frames(app, 4);
    EXPECT_TRUE(anchor_in_view(20));

    // The user's own scrolling is left alone while the anchor stays.
    ImGui::SetScrollY(strip_window(), 0.0f);
    h_.frames(app, 2);
    EXPECT_EQ(strip_window()->Scroll.y, 0.0f);

    app.current_page = app.selection_anchor = 12;
    h_.frames(app, 2);
    EXPECT_TRUE(anchor_in_view(12));
}

TEST_F(ThumbnailStrip, ThumbnailShowsThePictureFittedAndItsComments) {
    App app = app_with_pages(2);
    const Rgb red{220, 38, 38};
    // A rectangle comment from (0.1, 0.1) to (0.9, 0.9) of the picture, drawn in red.
    app.pages[1].annotations.push_back(
        {{{0.1f, 0.1f}, {0.9f, 0.9f}}, AnnotationKind::Rectangle, "", 0.01f, red});
    settle(app);  // the icons take the first texture numbers, which the font atlas shares
    FakeTextureHost& textures = h_.platform.textures;
    const std::vector<std::uint8_t> rgba(260u * 130u * 4u, 200);
    const TextureId id = textures.create_texture("thumb", 260, 130, rgba.data());
    const auto tex = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id));
    // The thumbnail needs a texture id different from the font atlas, so that only the thumbnail's
    // draw commands use it.
    ASSERT_NE(tex, ImGui::GetIO().Fonts->TexID);
    app.pages[1].thumbnail = Texture(&textures, id, 260, 130);
    h_.frame(app);

    ImDrawList* list = strip_window()->DrawList;
    ImRect picture(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
    // Collects the bounds of every vertex indexed by draw commands that use this texture.
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.TextureId != tex) {
            continue;
        }
        for (unsigned e = 0; e < cmd.ElemCount; ++e) {
            picture.Add(list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + e]].pos);
        }
    }
    // 260 × 130 fitted to the 128-point width gives 128 × 64.
    EXPECT_NEAR(picture.GetWidth(), 128.0f, 0.01f);
    EXPECT_NEAR(picture.GetHeight(), 64.0f, 0.01f);
    const ImRect cell = cell_rect(1);
    EXPECT_NEAR(picture.GetCenter().x, cell.GetCenter().x, 0.01f);
    // Centred across the cell, with its vertical centre 76 points below the cell's top.
    EXPECT_NEAR(picture.GetCenter().y, cell.Min.y + 76.0f, 0.01f);

    bool comment = false;
    for (const ImDrawVert& v : list->VtxBuffer) {
        // A red vertex inside the picture's bounds shows that the comment was drawn over the
        // thumbnail.
        comment =
            comment || (v.col == IM_COL32(red.r, red.g, red.b, 255) && picture.Contains(v.pos));
    }
    EXPECT_TRUE(comment);
}

// The box is 128 wide and 136 high, and the scale is the smaller of the two ratios, even when
// above 1. 260×130 → 128×64; 50×50 → 128×128; 184×260 → 184×136/260 = 96.25 × 136. A zero side
// gives 0 × 0.
TEST(ThumbnailSize, FitsTheBoxAndGrowsSmallPictures) {
    struct Case {
        std::uint32_t w, h;
        float out_w, out_h;
    };
    const Case cases[] = {
        {260, 130, 128, 64}, {50, 50, 128, 128}, {184, 260, 96.2f, 136}, {0, 10, 0, 0}};
    for (const Case& c : cases) {
        const ImVec2 s = thumbnail_display_size(c.w, c.h);
        EXPECT_NEAR(s.x, c.out_w, 0.1f) << c.w << "x" << c.h;
        EXPECT_NEAR(s.y, c.out_h, 0.1f) << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace tv::testing
