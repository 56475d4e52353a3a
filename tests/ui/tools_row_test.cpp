/*
 * Tests the tool row shown while commenting: choosing a tool, colour and thickness, its disabled
 * state without pages or during a scan, and undo and remove-all. The commenting helper builds a
 * one-page app in comment mode whose pen comments differ only in their red channel, which is set
 * to their index, so a test can tell which ones survive.
 */
#include <gtest/gtest.h>

#include "top_panel_fixture.h"

namespace tv::testing {
namespace {

class ToolsRow : public TopPanelTest {
protected:
    static App commenting(std::size_t comments) {
        App app = app_with_pages(1);
        app.annotate_mode = true;
        Annotation a;
        a.kind = AnnotationKind::Pen;
        a.points = {{0.1f, 0.1f}, {0.2f, 0.2f}};
        for (std::size_t i = 0; i < comments; ++i) {
            // Comment i gets red value i; with three comments they are 0, 1 and 2, which lets
            // undo's survivors be identified.
            a.colour = Rgb{static_cast<std::uint8_t>(i), 0, 0};
            app.pages[0].annotations.push_back(a);
        }
        return app;
    }
};

TEST_F(ToolsRow, ToolColourAndThicknessAreChosenAndATypedTextIsDropped) {
    App app = commenting(0);
    // Redact is already the tool before its button is clicked, so the first case shows that a
    // click on the current tool still drops the typed text.
    app.current_tool = AnnotationTool::Redact;
    struct Case {
        const char* id;
        AnnotationTool tool;
    };
    for (const Case c : {Case{"##tool_redact", AnnotationTool::Redact},
                         Case{"##tool_highlighter", AnnotationTool::Highlighter},
                         Case{"##tool_view", AnnotationTool::View}}) {
        SCOPED_TRACE(c.id);
        app.pending_text = PendingText{"halb", {0.5f, 0.5f}, false};
        ASSERT_TRUE(click(app, c.id));
        EXPECT_EQ(app.current_tool, c.tool);
        EXPECT_FALSE(app.pending_text);
    }
    ASSERT_TRUE(click(app, "##colour4"));
    EXPECT_EQ(app.colour_index, 4u);
    ASSERT_TRUE(click(app, "##thickness2"));
    EXPECT_EQ(app.thickness_index, 2u);
    // Picking tools, colours and thicknesses alone does not mark the document changed.
    EXPECT_FALSE(app.unsaved_changes);
}

TEST_F(ToolsRow, RowIgnoresClicksWithoutPagesOrDuringAScan) {
    App scanning = commenting(2);
    scanning.scanning = true;
    App empty = make_test_app();
    empty.annotate_mode = true;
    for (App* app : {&scanning, &empty}) {
        for (const char* id : {"##tool_arrow", "##colour3", "##thickness0"}) {
            SCOPED_TRACE(id);
            const auto at = find(*app, id);
            ASSERT_TRUE(at);
            hover(*app, *at);
            EXPECT_TRUE(hovered_disabled());
            // Controls without a text are named by their tooltips even now.
            EXPECT_TRUE(tooltip_shown());
            h_.click(*app, *at);
        }
        // Unchanged values show that the disabled controls ignored every click above.
        EXPECT_EQ(app->current_tool, AnnotationTool::View);
        EXPECT_EQ(app->colour_index, 0u);
        EXPECT_EQ(app->thickness_index, 1u);
    }
    // The button is still drawn during a scan, so click reports true, yet both comments remain.
    ASSERT_TRUE(click(scanning, "##remove_all"));
    EXPECT_EQ(scanning.pages[0].annotations.size(), 2u);
}

TEST_F(ToolsRow, UndoAndRemoveAllNeedCommentsAndClearTheSelection) {
    App app = commenting(0);
    for (const char* id : {"##undo", "##remove_all"}) {
        const auto at = find(app, id);
        ASSERT_TRUE(at);
        hover(app, *at);
        EXPECT_TRUE(hovered_disabled()) << id;
    }

    app = commenting(3);
    app.selected_annotation = {{0, 1}};
    ASSERT_TRUE(click(app, "##undo"));
    ASSERT_EQ(app.pages[0].annotations.size(), 2u);
    // Undo took the newest comment (red 2); the one now at index 1 still has red 1.
    EXPECT_EQ(app.pages[0].annotations[1].colour.r, 1);
    EXPECT_TRUE(app.unsaved_changes);
    EXPECT_FALSE(app.selected_annotation);

    app.unsaved_changes = false;
    app.selected_annotation = {{0, 0}};
    ASSERT_TRUE(click(app, "##remove_all"));
    EXPECT_TRUE(app.pages[0].annotations.empty());
    EXPECT_TRUE(app.unsaved_changes);
    EXPECT_FALSE(app.selected_annotation);
}

}  // namespace
}  // namespace tv::testing
