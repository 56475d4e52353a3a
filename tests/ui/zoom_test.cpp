/*
 * Checks the zoom steps: zoom_in and zoom_out always leave the app in manual zoom and move the
 * current factor, manual or fit, to the next entry of a fixed ladder, clamped between a
 * page-dependent minimum and the top entry.
 */
#include <gtest/gtest.h>

#include "support/fakes.h"
#include "ui/zoom.h"

namespace tv::testing {
namespace {

struct ZoomCase {
    const char* name;
    ZoomMode mode;
    float zoom;  // manual_zoom under Manual, fit_zoom under Fit
    std::pair<float, float> page;
    float after_in;
    float after_out;
};

TEST(Zoom, StepsAlongTheLadder) {
    const std::pair<float, float> a4{595.0f, 842.0f};
    // A factor within half a per cent of an entry counts as that entry: 1.004 steps out to 0.75 as
    // 1.0 does, while 1.006 steps out to 1.0. Above the top, both directions give 30.
    const ZoomCase cases[] = {
        {"fit between entries", ZoomMode::Fit, 0.734f, a4, 0.75f, 0.5f},
        {"exactly 100 %", ZoomMode::Manual, 1.0f, a4, 1.5f, 0.75f},
        {"within half a per cent of 100 %", ZoomMode::Manual, 1.004f, a4, 1.5f, 0.75f},
        {"just above that", ZoomMode::Manual, 1.006f, a4, 1.5f, 1.0f},
        {"float noise below an entry", ZoomMode::Manual, 0.7496f, a4, 1.0f, 0.5f},
        {"top of the ladder", ZoomMode::Manual, 30.0f, a4, 30.0f, 20.0f},
        {"above the ladder", ZoomMode::Manual, 45.0f, a4, 30.0f, 30.0f},
        {"bottom of the ladder", ZoomMode::Manual, 0.05f, a4, 0.1f, 0.05f},
        {"tiny fit zoom is raised to the minimum", ZoomMode::Fit, 0.01f, a4, 0.05f, 0.05f},
        {"small page: minimum 0.16", ZoomMode::Manual, 0.2f, {100.0f, 50.0f}, 0.3f, 0.16f},
        {"small page at its minimum", ZoomMode::Manual, 0.16f, {100.0f, 50.0f}, 0.2f, 0.16f},
    };
    for (const ZoomCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool in : {true, false}) {
            App app = make_test_app();
            app.zoom_mode = c.mode;
            (c.mode == ZoomMode::Manual ? app.manual_zoom : app.fit_zoom) = c.zoom;
            app.page_size_pt = c.page;
            in ? zoom_in(app) : zoom_out(app);
            EXPECT_EQ(app.zoom_mode, ZoomMode::Manual);
            EXPECT_FLOAT_EQ(app.manual_zoom, in ? c.after_in : c.after_out) << (in ? "in" : "out");
        }
    }
}

// The minimum is 16 points over the page's longer side: 16 / 100 = 0.16, but 16 / 842 is about
// 0.019, under the ladder's floor, so 0.05; a zero-sized page gives 1.0.
TEST(Zoom, MinimumShowsTheLongerSideAt16Points) {
    App app = make_test_app();
    app.page_size_pt = {100.0f, 50.0f};
    EXPECT_FLOAT_EQ(min_zoom(app), 0.16f);
    app.page_size_pt = {595.0f, 842.0f};
    EXPECT_FLOAT_EQ(min_zoom(app), 0.05f);
    app.page_size_pt = {0.0f, 0.0f};
    EXPECT_FLOAT_EQ(min_zoom(app), 1.0f);
}

}  // namespace
}  // namespace tv::testing
