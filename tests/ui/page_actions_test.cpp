/*
 * Checks the six page buttons of the top panel against an app with three pages, 40, 50 and 60 wide
 * and 80 tall, the 50-wide one current and selected. One test hovers each button in turn and reads
 * its disabled flag and whether a tooltip shows. It does so for states such as no pages, a running
 * scan or save, the first or last page, and a pending straighten. Another test clicks each button
 * once and reads the page widths afterwards, so a move shows as a reordering and a turn as a width
 * of 80. Each case builds a fresh app, so no case sees another's changes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "top_panel_fixture.h"

namespace tv::testing {
namespace {

class PageActions : public TopPanelTest {
protected:
    // Three pages of different widths, the middle one current and selected.
    static App three_pages() {
        // Pages are added in the order 40, 50, 60, so index 1 is the 50-wide page that every
        // action below works on.
        App app = make_test_app();
        for (std::uint32_t w : {40u, 50u, 60u}) {
            add_page(app, w, 80);
        }
        app.current_page = 1;
        app.selection_anchor = 1;
        app.pages[1].selected = true;
        return app;
    }
    static std::vector<std::uint32_t> widths(const App& app) {
        std::vector<std::uint32_t> w;
        for (const Page& p : app.pages) {
            w.push_back(p.picture->width);
        }
        return w;
    }
};

// The order must match the buttons' order on screen, since the test requires each one to lie
// strictly right of the one before.
const char* const BUTTONS[] = {"##straighten", "##rotate_left", "##rotate_right",
                               "##up",         "##down",        "##delete"};

TEST_F(PageActions, EnablingFollowsPagesScanPositionAndStraightening) {
    struct Case {
        const char* name;
        std::function<void(App&)> arrange;
        // Enabled flags in left-to-right order of BUTTONS.
        std::array<bool, 6> enabled;
    };
    const Case cases[] = {
        {"middle page", {}, {true, true, true, true, true, true}},
        {"no pages",
         [](App& a) {
             a.pages.clear();
             a.current_page = 0;
         },
         {false, false, false, false, false, false}},
        {"scan runs",
         [](App& a) { a.scanning = true; },
         {false, false, false, false, false, false}},
        {"first page", [](App& a) { a.current_page = 0; }, {true, true, true, false, true, true}},
        {"last page", [](App& a) { a.current_page = 2; }, {true, true, true, true, false, true}},
        {"single page",
         [](App& a) {
             a.pages.resize(1);
             a.current_page = 0;
         },
         {true, true, true, false, false, true}},
        {"straightening",
         [](App& a) { a.straighten_pending = 2; },
         {false, true, true, true, true, true}},
        {"save runs", [](App& a) { a.saving = true; }, {true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app = three_pages();
        if (c.arrange) {
            c.arrange(app);
        }
        // Starting at zero also requires the first button to lie right of x = 0.
        float last_x = 0.0f;
        for (std::size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(BUTTONS[i]);
            const auto at = find(app, BUTTONS[i]);
            ASSERT_TRUE(at);
            EXPECT_GT(at->x, last_x);
            last_x = at->x;
            hover(app, *at);
            // A button that should be disabled must report so under the pointer, and an enabled
            // one must not.
            EXPECT_EQ(hovered_disabled(), !c.enabled[i]);
            // "Nach oben" and "Nach unten" are icons alone: their tooltips name them always.
            const bool icon_only = i == 3 || i == 4;
            EXPECT_EQ(tooltip_shown(), c.enabled[i] || icon_only);
        }
    }
}

TEST_F(PageActions, EachButtonActsOnTheCurrentPage) {
    struct Case {
        const char* id;
        std::vector<std::uint32_t> widths;  // page widths afterwards
        std::size_t straighten_pending;
    };
    // Turning either way makes the middle page 80 x 50, so both rotations read the same widths.
    // Straighten leaves the widths alone and only raises the pending count.
    const Case cases[] = {
        {"##delete", {40, 60}, 0},          {"##down", {40, 60, 50}, 0},
        {"##up", {50, 40, 60}, 0},          {"##rotate_right", {40, 80, 60}, 0},
        {"##rotate_left", {40, 80, 60}, 0}, {"##straighten", {40, 50, 60}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        App app = three_pages();
        ASSERT_TRUE(click(app, c.id));
        EXPECT_EQ(widths(app), c.widths);
        EXPECT_EQ(app.straighten_pending, c.straighten_pending);
    }
}

TEST_F(PageActions, StraightenDoesNothingWhileASaveRuns) {
    App app = three_pages();
    // The enabling test expects this button to stay enabled during a save, yet here the click
    // lands and nothing is queued.
    app.saving = true;
    ASSERT_TRUE(click(app, "##straighten"));
    EXPECT_EQ(app.straighten_pending, 0u);
}

}  // namespace
}  // namespace tv::testing
