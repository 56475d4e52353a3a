/*
 * Tests the page list operations on App: which pages count as selected, deleting and moving them,
 * appending a scanned picture and making thumbnails. Helper pages use their dpi field as a page
 * number, so order() reads the arrangement back and flagged() lists the selected flags. The
 * selection is the flagged pages plus the current one. Each operation is checked for what it
 * leaves in current_page, selection_anchor, the flags, the German status line and the unsaved
 * mark, and for the textures and picture memory it gives back.
 */
#include "app/page_list.h"

#include <gtest/gtest.h>

#include <set>

#include "base/i18n.h"
#include "support/fakes.h"
#include "support/pictures.h"

namespace tv {
namespace {

using testing::FakePlatform;
using testing::make_test_app;

// Pages named by their dpi (0, 1, 2, ...), so that tests can read the order back.
App app_with_pages(std::size_t n, std::set<std::size_t> flagged, std::size_t current) {
    App app = make_test_app();
    for (std::size_t i = 0; i < n; ++i) {
        Page p;
        p.dpi = static_cast<float>(i);
        p.selected = flagged.count(i) > 0;
        app.pages.push_back(std::move(p));
    }
    app.current_page = current;
    // Set so that each test can see the operations clear a selected annotation.
    app.selected_annotation = std::pair<std::size_t, std::size_t>{0, 0};
    return app;
}

std::vector<int> order(const App& app) {
    std::vector<int> out;
    for (const Page& p : app.pages) {
        out.push_back(static_cast<int>(p.dpi));
    }
    return out;
}

std::vector<std::size_t> flagged(const App& app) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < app.pages.size(); ++i) {
        if (app.pages[i].selected) {
            out.push_back(i);
        }
    }
    return out;
}

class PageListTest : public ::testing::Test {
protected:
    void SetUp() override { LANG.store(Language::German); }
};

TEST_F(PageListTest, SelectionIsFlaggedPagesPlusCurrent) {
    // Flags {3, 1} plus current 4 come back sorted as {1, 3, 4}; a current page that is also
    // flagged is listed once.
    EXPECT_EQ(selected_page_indices(app_with_pages(5, {3, 1}, 4)),
              (std::vector<std::size_t>{1, 3, 4}));
    EXPECT_EQ(selected_page_indices(app_with_pages(3, {2}, 2)), (std::vector<std::size_t>{2}));
    EXPECT_TRUE(selected_page_indices(app_with_pages(0, {}, 0)).empty());
}

struct DeleteCase {
    const char* name;
    std::size_t pages;
    std::set<std::size_t> flagged;
    std::size_t current;
    std::vector<int> left;
    std::size_t new_current;
    const char* status;
};

TEST_F(PageListTest, DeleteTable) {
    // In every row new_current is the lowest deleted index, kept within the remaining list:
    // deleting 2, 3 and 4 of five pages leaves two, so 2 becomes 1, and with nothing left it is 0.
    const DeleteCase cases[] = {
        {"two_flagged_current_inside", 5, {1, 3}, 3, {0, 2, 4}, 1, "2 Seiten gelöscht."},
        {"only_current", 3, {}, 1, {0, 2}, 1, "Seite gelöscht."},
        {"last_page_at_end", 4, {3}, 3, {0, 1, 2}, 2, "Seite gelöscht."},
        {"run_to_the_end", 5, {2, 3}, 4, {0, 1}, 1, "3 Seiten gelöscht."},
        {"all_pages", 3, {0, 1, 2}, 0, {}, 0, "3 Seiten gelöscht."},
    };
    for (const auto& c : cases) {
        App app = app_with_pages(c.pages, c.flagged, c.current);
        delete_selected_pages(app);
        EXPECT_EQ(order(app), c.left) << c.name;
        EXPECT_EQ(app.current_page, c.new_current) << c.name;
        EXPECT_EQ(app.status_text, c.status) << c.name;
        EXPECT_FALSE(app.status_error) << c.name;
        EXPECT_TRUE(app.unsaved_changes) << c.name;
        EXPECT_FALSE(app.selected_annotation) << c.name;
        // An empty list has no page to flag or anchor; otherwise the new current page must be the
        // only flagged one and also the anchor.
        if (!app.pages.empty()) {
            EXPECT_EQ(flagged(app), std::vector<std::size_t>{c.new_current}) << c.name;
            EXPECT_EQ(app.selection_anchor, c.new_current) << c.name;
        }
    }
}

TEST_F(PageListTest, DeleteOnEmptyListDoesNothing) {
    App app = app_with_pages(0, {}, 0);
    app.status_text = "vorher";
    // With no pages there is no current page to delete, so the status text and the unsaved mark
    // stay as they were.
    delete_selected_pages(app);
    EXPECT_EQ(app.status_text, "vorher");
    EXPECT_FALSE(app.unsaved_changes);
}

TEST_F(PageListTest, DeleteReleasesTexturesOfRemovedPages) {
    FakePlatform fake;
    App app = make_test_app();
    for (int i = 0; i < 3; ++i) {
        Page p;
        const std::uint8_t px[4] = {1, 2, 3, 255};
        p.thumbnail =
            Texture(&fake.textures, fake.textures.create_texture("thumb", 1, 1, px), 1, 1);
        app.pages.push_back(std::move(p));
    }
    // No page is flagged, so only the current page 1 goes and two of the three thumbnail textures
    // stay live.
    app.current_page = 1;
    delete_selected_pages(app);
    EXPECT_EQ(fake.textures.live.size(), 2u);
}

// Deleted pages give their pictures back to the system at once, except a picture that a running
// job (a straighten worker, a save) still holds: that one goes when the job lets go of it.
TEST_F(PageListTest, DeletedPagesGiveTheirPicturesBack) {
    FakePlatform fake;
    App app = make_test_app();
    const std::size_t before = pixel_bytes_mapped();
    for (int i = 0; i < 3; ++i) {
        append_page(app, fake.ctx, share(make_picture(1240, 1754, PixelFormat::Rgb)), 150.0f);
    }
    // All three pictures have the same size, so one page's byte count measures each of them.
    const std::size_t bytes = app.pages[0].picture->pixels.size();
    EXPECT_GE(pixel_bytes_mapped(), before + 3 * bytes);
    PicturePtr held_by_job = app.pages[1].picture;
    for (Page& p : app.pages) {
        p.selected = true;
    }
    delete_selected_pages(app);
    EXPECT_TRUE(app.pages.empty());
    // The picture of page 1 is still referenced by held_by_job, so exactly one picture's bytes
    // stay mapped after the delete.
    EXPECT_LT(pixel_bytes_mapped(), before + 2 * bytes);
    EXPECT_GE(pixel_bytes_mapped(), before + bytes);
    held_by_job.reset();
    EXPECT_EQ(pixel_bytes_mapped(), before);
}

struct MoveCase {
    const char* name;
    std::size_t pages;
    std::set<std::size_t> flagged;
    std::size_t current;
    bool up;
    std::vector<int> order;
    std::vector<std::size_t> flagged_after;
    std::size_t current_after;
};

TEST_F(PageListTest, MoveTable) {
    // Selected pages move as runs of neighbours, and each run swaps with the page beyond it. In
    // split_runs_up, run {1} passes page 0 and run {4, 5} passes page 3, giving 1,0,2,4,5,3. A run
    // already at the end it moves towards stays put, yet the current page still ends up flagged.
    // In runs_do_not_merge_down, page 0 lands next to page 2, but the two still move separately.
    const MoveCase cases[] = {
        {"block_up", 5, {2, 3}, 3, true, {0, 2, 3, 1, 4}, {1, 2}, 2},
        {"each_down", 4, {0, 2}, 0, false, {1, 0, 3, 2}, {1, 3}, 1},
        {"at_start_up_stays", 4, {0}, 1, true, {0, 1, 2, 3}, {0, 1}, 1},
        {"at_end_down_stays", 4, {2}, 3, false, {0, 1, 2, 3}, {2, 3}, 3},
        {"split_runs_up", 6, {1, 4, 5}, 4, true, {1, 0, 2, 4, 5, 3}, {0, 3, 4}, 3},
        {"runs_do_not_merge_down", 5, {0, 2}, 2, false, {1, 0, 3, 2, 4}, {1, 3}, 3},
    };
    for (const auto& c : cases) {
        App app = app_with_pages(c.pages, c.flagged, c.current);
        app.selection_anchor = 4;
        move_selected_pages(app, c.up);
        EXPECT_EQ(order(app), c.order) << c.name;
        EXPECT_EQ(flagged(app), c.flagged_after) << c.name;
        EXPECT_EQ(app.current_page, c.current_after) << c.name;
        EXPECT_EQ(app.selection_anchor, 4u) << c.name << ": the anchor keeps its index";
        EXPECT_TRUE(app.unsaved_changes) << c.name;
        EXPECT_FALSE(app.selected_annotation) << c.name;
    }
}

TEST_F(PageListTest, AppendMakesTheNewPageTheOnlySelectedAndCurrent) {
    FakePlatform fake;
    // Pages 0 and 1 are flagged and page 1 is current, so the test can see append clear those
    // flags.
    App app = app_with_pages(3, {0, 1}, 1);
    const PicturePtr pic = testing::shared_pattern(40, 20);
    append_page(app, fake.ctx, pic, 300.0f);
    ASSERT_EQ(app.pages.size(), 4u);
    EXPECT_EQ(flagged(app), std::vector<std::size_t>{3});
    EXPECT_EQ(app.current_page, 3u);
    EXPECT_EQ(app.selection_anchor, 3u);
    EXPECT_FALSE(app.selected_annotation);
    EXPECT_TRUE(app.unsaved_changes);
    const Page& page = app.pages[3];
    EXPECT_EQ(page.picture, pic) << "the page takes the picture over, no copy";
    EXPECT_EQ(page.dpi, 300.0f);
    // Append makes no view texture, only the thumbnail.
    EXPECT_FALSE(page.view_texture);
    ASSERT_TRUE(page.thumbnail.valid());
    EXPECT_EQ(fake.textures.live.at(page.thumbnail.id()).name, "thumb");
}

TEST(Thumbnail, FitsTheLongerSideInto260) {
    struct Case {
        std::uint32_t w, h, tw, th;
    };
    // The longer side becomes 260 and the other side is scaled by the same factor. For 2480 x 3508
    // that is 260 * 2480 / 3508 = 183.8, which comes out as 184. Small pictures are scaled up, so
    // 100 x 50 becomes 260 x 130. For 10000 x 10 the short side would be 0.26 but it keeps at
    // least 1.
    const Case cases[] = {
        {2480, 3508, 184, 260},
        {100, 50, 260, 130},
        {10000, 10, 260, 1},
        {261, 261, 260, 260},
    };
    for (const auto& c : cases) {
        FakePlatform fake;
        const Picture pic = make_picture(c.w, c.h, PixelFormat::Grey);
        Texture t = make_thumbnail(fake.ctx, pic);
        EXPECT_EQ(t.width(), c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(t.height(), c.th) << c.w << "x" << c.h;
        const auto& entry = fake.textures.live.at(t.id());
        EXPECT_EQ(entry.name, "thumb");
        EXPECT_EQ(entry.width, c.tw);
        EXPECT_EQ(entry.height, c.th);
    }
}

TEST(Thumbnail, GreyBecomesOpaqueRgbaAndTextureIsReleasedWithIt) {
    FakePlatform fake;
    Picture pic = make_picture(2, 1, PixelFormat::Grey);
    // One dark and one light grey pixel, so the scaled texture is a left-to-right ramp that the
    // last check reads.
    pic.pixels = {10, 200};
    {
        Texture t = make_thumbnail(fake.ctx, pic);
        const auto& rgba = fake.textures.live.at(t.id()).rgba;
        // The 2 x 1 picture is scaled to 260 x 130 at four bytes per pixel; each grey value goes
        // into R, G and B with alpha 255.
        ASSERT_EQ(rgba.size(), 260u * 130u * 4u);
        EXPECT_EQ(rgba[0], rgba[1]);
        EXPECT_EQ(rgba[1], rgba[2]);
        EXPECT_EQ(rgba[3], 255);
        EXPECT_LT(rgba[0], rgba[rgba.size() - 4]) << "dark left, light right";
    }
    // The texture has left its scope, and its release emptied the fake platform's live list.
    EXPECT_TRUE(fake.textures.live.empty());
}

}  // namespace
}  // namespace tv
