/*
 * Tests rotate_selected_pages on pages that append_page made at 200 dpi from test patterns. Each
 * turn swaps the picture's width and height and maps pen points and widths, held as fractions of
 * the page, onto the turned page. It also makes a fresh picture and thumbnail. Pages outside the
 * selection, the current page index and the anchor stay as they were. The checks cover an empty
 * list, single turns both ways, four turns and a turn back, the pixel mapping and which pages
 * turn.
 */
#include <gtest/gtest.h>

#include "app/page_list.h"
#include "support/fakes.h"
#include "support/pictures.h"

namespace tv {
namespace {

using testing::FakePlatform;

Annotation pen(std::vector<Point> pts, float width) {
    Annotation a;
    a.kind = AnnotationKind::Pen;
    a.points = std::move(pts);
    a.width = width;
    return a;
}

App app_with_picture_pages(FakePlatform& fake,
                           std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes) {
    App app = testing::make_test_app();
    for (auto [w, h] : sizes) {
        append_page(app, fake.ctx, testing::shared_pattern(w, h), 200.0f);
    }
    return app;
}

TEST(PageRotation, NoPagesOnlyClearsTheSelectedAnnotation) {
    FakePlatform fake;
    App app = testing::make_test_app();
    app.selected_annotation = std::pair<std::size_t, std::size_t>{0, 0};
    rotate_selected_pages(app, fake.ctx, /*clockwise=*/true);
    EXPECT_FALSE(app.selected_annotation);
    // With no pages nothing turns, so the unsaved mark stays false even though the annotation is
    // cleared.
    EXPECT_FALSE(app.unsaved_changes);
}

TEST(PageRotation, PointsAndWidthsFollowTheContent) {
    struct Case {
        std::uint32_t w, h;
        bool clockwise;
        Point expect;
        float width;
    };
    // Clockwise, (x, y) becomes (1 - y, x), so (0.25, 0.1) on the 1000 x 2000 page goes to (0.9,
    // 0.25); counter-clockwise it becomes (y, 1 - x), giving (0.1, 0.75). The width is scaled by
    // the old over the new picture width: 0.01 * 1000 / 2000 = 0.005, or 0.01 * 2000 / 1000 =
    // 0.02.
    const Case cases[] = {
        {1000, 2000, true, {0.9f, 0.25f}, 0.005f},
        {2000, 1000, false, {0.1f, 0.75f}, 0.02f},
    };
    for (const auto& c : cases) {
        FakePlatform fake;
        App app = app_with_picture_pages(fake, {{c.w, c.h}});
        app.pages[0].annotations.push_back(pen({{0.25f, 0.1f}}, 0.01f));
        Annotation redact;
        redact.kind = AnnotationKind::Redact;  // no points, width 0: stays 0
        app.pages[0].annotations.push_back(redact);
        // Cleared after append_page set it, so the check below sees the rotation set it again.
        app.unsaved_changes = false;
        rotate_selected_pages(app, fake.ctx, c.clockwise);

        const Page& page = app.pages[0];
        EXPECT_EQ(page.picture->width, c.h);
        EXPECT_EQ(page.picture->height, c.w);
        EXPECT_FLOAT_EQ(page.annotations[0].points[0].x, c.expect.x);
        EXPECT_FLOAT_EQ(page.annotations[0].points[0].y, c.expect.y);
        EXPECT_FLOAT_EQ(page.annotations[0].width, c.width);
        EXPECT_EQ(page.annotations[1].width, 0.0f);
        EXPECT_TRUE(app.unsaved_changes);
    }
}

TEST(PageRotation, FourTurnsGiveBackThePixelsAndTurnBackGivesBackPoints) {
    FakePlatform fake;
    App app = app_with_picture_pages(fake, {{7, 3}});
    const PicturePtr first = app.pages[0].picture;
    app.pages[0].annotations.push_back(pen({{0.3f, 0.7f}, {0.05f, 0.95f}}, 0.01f));
    // Four clockwise turns bring the 7 x 3 picture back to its own width and pixel bytes.
    for (int i = 0; i < 4; ++i) {
        rotate_selected_pages(app, fake.ctx, /*clockwise=*/true);
    }
    EXPECT_NE(app.pages[0].picture, first) << "every turn makes a new picture";
    EXPECT_EQ(app.pages[0].picture->pixels, first->pixels);
    EXPECT_EQ(app.pages[0].picture->width, 7u);

    // A turn and its opposite must give back the points and the width up to float rounding, as the
    // two turns scale the width by inverse factors.
    rotate_selected_pages(app, fake.ctx, /*clockwise=*/true);
    rotate_selected_pages(app, fake.ctx, /*clockwise=*/false);
    const auto& pts = app.pages[0].annotations[0].points;
    EXPECT_NEAR(pts[0].x, 0.3f, 1e-6f);
    EXPECT_NEAR(pts[0].y, 0.7f, 1e-6f);
    EXPECT_NEAR(pts[1].y, 0.95f, 1e-6f);
    EXPECT_NEAR(app.pages[0].annotations[0].width, 0.01f, 1e-8f);
}

TEST(PageRotation, ClockwiseMovesTopLeftPixelToTopRight) {
    FakePlatform fake;
    App app = app_with_picture_pages(fake, {{3, 2}});
    const PicturePtr before = app.pages[0].picture;
    rotate_selected_pages(app, fake.ctx, /*clockwise=*/true);
    const Picture& after = *app.pages[0].picture;
    // (x, y) goes to (H - 1 - y, x): the top left pixel ends at (1, 0) of the 2 x 3 picture.
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(after.row(0)[1 * 3 + ch], before->row(0)[ch]);
    }
}

TEST(PageRotation, OnlySelectionAndCurrentTurnWithNewThumbnails) {
    FakePlatform fake;
    // append_page leaves only the last page flagged and current, so the flags are reset to make
    // the selection pages 0 and 2, with anchor 1.
    App app = app_with_picture_pages(fake, {{10, 20}, {10, 20}, {10, 20}, {10, 20}});
    app.pages[3].selected = false;
    app.pages[0].selected = true;
    app.current_page = 2;
    app.selection_anchor = 1;
    std::vector<PicturePtr> before;
    std::vector<TextureId> thumbs;
    for (auto& p : app.pages) {
        before.push_back(p.picture);
        thumbs.push_back(p.thumbnail.id());
    }
    const std::uint8_t px[4] = {0, 0, 0, 255};
    app.pages[0].view_texture.emplace(&fake.textures,
                                      fake.textures.create_texture("page", 1, 1, px), 1, 1);
    // Counts the four thumbnails plus the view texture of page 0.
    const std::size_t live_before = fake.textures.live.size();

    rotate_selected_pages(app, fake.ctx, /*clockwise=*/false);

    for (std::size_t i : {0u, 2u}) {
        EXPECT_NE(app.pages[i].picture, before[i]) << i;
        EXPECT_NE(app.pages[i].thumbnail.id(), thumbs[i]) << i;
        EXPECT_EQ(app.pages[i].thumbnail.width(), 260u) << i << ": the page is now landscape";
    }
    for (std::size_t i : {1u, 3u}) {
        EXPECT_EQ(app.pages[i].picture, before[i]) << i;
        EXPECT_EQ(app.pages[i].thumbnail.id(), thumbs[i]) << i;
    }
    // Turning drops page 0's view texture, and the two turned pages each swap an old thumbnail for
    // a new one, so one texture fewer is live.
    EXPECT_FALSE(app.pages[0].view_texture);
    EXPECT_EQ(fake.textures.live.size(), live_before - 1) << "old thumbnails and view released";
    EXPECT_EQ(app.current_page, 2u);
    EXPECT_EQ(app.selection_anchor, 1u);
    EXPECT_TRUE(app.pages[0].selected);
    EXPECT_FALSE(app.pages[1].selected);
    EXPECT_EQ(app.pages[0].dpi, 200.0f);
}

}  // namespace
}  // namespace tv
