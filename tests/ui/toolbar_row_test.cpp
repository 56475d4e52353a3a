/*
 * Drives the top panel's toolbar row through the fixture's find and click, each of which runs two
 * frames before looking a control up by id, and checks the App fields, settings file and dialog
 * calls that result. The details toggle shows its row and is written to settings, the comment
 * toggle switches the tool and discards typed text, and adding pictures is blocked while scanning
 * or saving.
 */
#include <gtest/gtest.h>

#include "top_panel_fixture.h"

namespace tv::testing {
namespace {

class ToolbarRow : public TopPanelTest {};

TEST_F(ToolbarRow, DetailsToggleShowsTheRowInTheSameFrameAndIsStored) {
    App app = app_with_pages(1);
    app.scanning = true;  // the toggle works during a scan
    // The source control is absent until the toggle, so finding it right after the click shows
    // that the click alone brings the row up.
    EXPECT_FALSE(find(app, "##source"));
    ASSERT_TRUE(click(app, "##details"));
    EXPECT_TRUE(app.details_visible);
    EXPECT_TRUE(find(app, "##source"));
    ASSERT_TRUE(stored_settings());
    EXPECT_TRUE(stored_settings()->details);
    ASSERT_TRUE(click(app, "##details"));
    EXPECT_FALSE(app.details_visible);
    EXPECT_FALSE(stored_settings()->details);
}

TEST_F(ToolbarRow, CommentToggleChoosesPenOrViewAndDropsATypedText) {
    App app = app_with_pages(1);
    app.current_tool = AnnotationTool::Arrow;
    // Arrow is set so that Pen afterwards proves the toggle picks Pen instead of keeping the
    // previous tool.
    app.pending_text = PendingText{"halb", {0.5f, 0.5f}, false};
    ASSERT_TRUE(click(app, "##annotate"));
    EXPECT_TRUE(app.annotate_mode);
    EXPECT_EQ(app.current_tool, AnnotationTool::Pen);
    EXPECT_FALSE(app.pending_text);
    EXPECT_TRUE(find(app, "##tool_view"));

    app.current_tool = AnnotationTool::Text;
    app.pending_text = PendingText{"halb", {0.5f, 0.5f}, false};
    ASSERT_TRUE(click(app, "##annotate"));
    EXPECT_FALSE(app.annotate_mode);
    EXPECT_EQ(app.current_tool, AnnotationTool::View);
    EXPECT_FALSE(app.pending_text);
    // The text typed before comments are turned off is discarded, not added to the page as a
    // comment.
    EXPECT_TRUE(app.pages[0].annotations.empty());
    EXPECT_FALSE(find(app, "##tool_view"));
}

TEST_F(ToolbarRow, AddPicturesIsOffDuringScanAndSave) {
    struct Case {
        bool scanning, saving, enabled;
    };
    for (const Case c :
         {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}}) {
        SCOPED_TRACE(c.scanning ? "scan" : c.saving ? "save" : "idle");
        App app = make_test_app();
        app.scanning = c.scanning;
        app.saving = c.saving;
        // The harness lives across loop passes, so dialog calls from an earlier case are cleared
        // before this case counts them.
        h_.platform.dialogs.calls.clear();
        const auto at = find(app, "##add_pictures");
        ASSERT_TRUE(at);
        hover(app, *at);
        EXPECT_EQ(tooltip_shown(), c.enabled);
        h_.click(app, *at);
        EXPECT_EQ(h_.platform.dialogs.calls.size(), c.enabled ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tv::testing
