// The page-view canvas driven by whole headless frames with a synthetic pointer: drawing with
// every tool, the text entry, selecting and moving with the view tool.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "ui/central_panel.h"
#include "ui_fixture.h"

namespace tv::testing {
namespace {

class Canvas : public UiFrameTest {
protected:
    Canvas() {
        // A page 400 x 600 points, fitted into the central area.
        add_page(app_, 400, 600);
        app_.annotate_mode = true;
        // The auto-sized panels settle within a few frames; the picture stays put after that.
        h_.frames(app_, 6);
    }

    // Whole points: ImGui floors the pointer position it is given.
    ImVec2 screen(Point p) const {
        const Box& r = app_.image_rect;
        return {std::floor(r.min_x + p.x * (r.max_x - r.min_x)),
                std::floor(r.min_y + p.y * (r.max_y - r.min_y))};
    }
    Point normalised(ImVec2 s) const {
        const Box& r = app_.image_rect;
        return {(s.x - r.min_x) / (r.max_x - r.min_x), (s.y - r.min_y) / (r.max_y - r.min_y)};
    }
    float width_pt() const { return app_.image_rect.max_x - app_.image_rect.min_x; }

    // Button down at `from`, the pointer through every point of `path` one frame each, up.
    void drag(ImVec2 from, std::initializer_list<ImVec2> path) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = from;
        io.MouseDown[0] = true;
        h_.frame(app_);
        for (ImVec2 p : path) {
            io.MousePos = p;
            h_.frame(app_);
        }
        io.MouseDown[0] = false;
        h_.frame(app_);
    }

    std::vector<Annotation>& comments() { return app_.pages[0].annotations; }

    App app_ = make_test_app();
};

void expect_point(Point got, Point want) {
    EXPECT_NEAR(got.x, want.x, 1e-4f);
    EXPECT_NEAR(got.y, want.y, 1e-4f);
}

TEST_F(Canvas, EveryDrawingToolMakesItsKindWithTheChosenWidthAndColour) {
    struct Case {
        AnnotationTool tool;
        AnnotationKind kind;
        float width;
    };
    app_.colour_index = 2;
    app_.thickness_index = 2;
    const Case cases[] = {
        {AnnotationTool::Pen, AnnotationKind::Pen, STROKE_WIDTHS[2]},
        {AnnotationTool::Highlighter, AnnotationKind::Highlighter, HIGHLIGHTER_WIDTHS[2]},
        {AnnotationTool::Arrow, AnnotationKind::Arrow, STROKE_WIDTHS[2]},
        {AnnotationTool::Rectangle, AnnotationKind::Rectangle, STROKE_WIDTHS[2]},
        {AnnotationTool::Ellipse, AnnotationKind::Ellipse, STROKE_WIDTHS[2]},
        {AnnotationTool::Redact, AnnotationKind::Redact, 0.0f},
    };
    const ImVec2 press = screen({0.2f, 0.2f});
    // ImGui reports the drag once the pointer has moved far enough; the drawing starts at the
    // press all the same, so no strip between the press and that frame's position stays bare.
    const ImVec2 start(press.x + 6.0f, press.y + 4.0f);
    const ImVec2 mid(press.x + 60.0f, press.y + 40.0f);
    const ImVec2 end(press.x + 120.0f, press.y + 90.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tool));
        comments().clear();
        app_.unsaved_changes = false;
        app_.current_tool = c.tool;
        drag(press, {start, mid, end});
        ASSERT_EQ(comments().size(), 1u);
        const Annotation& a = comments()[0];
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_FLOAT_EQ(a.width, c.width);
        EXPECT_EQ(a.colour, ANNOTATION_COLOURS[2]);
        EXPECT_TRUE(app_.unsaved_changes);
        EXPECT_FALSE(app_.drawing);
        expect_point(a.points.front(), normalised(press));
        if (c.kind == AnnotationKind::Pen || c.kind == AnnotationKind::Highlighter) {
            ASSERT_EQ(a.points.size(), 4u);
            expect_point(a.points[1], normalised(start));
            expect_point(a.points[2], normalised(mid));
        } else {
            ASSERT_EQ(a.points.size(), 2u);
        }
        expect_point(a.points.back(), normalised(end));
    }
}

TEST_F(Canvas, TheDraggedCommentIsHeldAndPaintedUntilRelease) {
    app_.current_tool = AnnotationTool::Rectangle;
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 p = screen({0.5f, 0.5f});
    io.MousePos = p;
    io.MouseDown[0] = true;
    h_.frame(app_);
    io.MousePos = ImVec2(p.x + 10.0f, p.y + 10.0f);
    h_.frame(app_);
    io.MousePos = ImVec2(p.x + 30.0f, p.y + 30.0f);
    h_.frame(app_);
    ASSERT_TRUE(app_.drawing);
    EXPECT_TRUE(comments().empty());
    io.MouseDown[0] = false;
    h_.frame(app_);
    EXPECT_FALSE(app_.drawing);
    EXPECT_EQ(comments().size(), 1u);
}

TEST_F(Canvas, ShapesSmallerThanThreePointsAreDroppedAndAClickMakesNothing) {
    app_.current_tool = AnnotationTool::Rectangle;
    const ImVec2 p = screen({0.5f, 0.5f});
    // Plain click.
    h_.click(app_, p);
    EXPECT_TRUE(comments().empty());
    // A drag that ends 2 x 2 points from the press: dropped.
    drag(p, {ImVec2(p.x + 10.0f, p.y), ImVec2(p.x + 2.0f, p.y + 2.0f)});
    EXPECT_TRUE(comments().empty());
    EXPECT_FALSE(app_.unsaved_changes);
    // 4 wide, 0 high: kept.
    drag(p, {ImVec2(p.x + 10.0f, p.y), ImVec2(p.x + 4.0f, p.y)});
    EXPECT_EQ(comments().size(), 1u);
}

TEST_F(Canvas, PenKeepsOnlyStepsOverTwoPointsAndClampsToThePage) {
    app_.current_tool = AnnotationTool::Pen;
    const ImVec2 p = screen({0.5f, 0.5f});
    const ImVec2 s(p.x + 10.0f, p.y);
    // From the press to where the drag showed, then never more than 2 points from there: the
    // small moves add nothing.
    drag(p, {s, ImVec2(s.x + 1.0f, s.y + 1.0f), ImVec2(s.x + 1.5f, s.y)});
    ASSERT_EQ(comments().size(), 1u);
    ASSERT_EQ(comments()[0].points.size(), 2u);
    expect_point(comments()[0].points[0], normalised(p));
    expect_point(comments()[0].points[1], normalised(s));

    // Beyond the right and bottom edges: points on the edge.
    comments().clear();
    const Box& r = app_.image_rect;
    drag(p, {s, ImVec2(r.max_x + 50.0f, r.max_y + 50.0f)});
    ASSERT_EQ(comments().size(), 1u);
    expect_point(comments()[0].points.back(), {1.0f, 1.0f});
}

TEST_F(Canvas, NothingChangesWhileScanningOrWithTheToolsHidden) {
    app_.current_tool = AnnotationTool::Pen;
    const ImVec2 p = screen({0.5f, 0.5f});
    for (int variant = 0; variant < 2; ++variant) {
        app_.scanning = variant == 0;
        app_.annotate_mode = variant == 1 ? false : true;
        drag(p, {ImVec2(p.x + 20.0f, p.y), ImVec2(p.x + 40.0f, p.y + 20.0f)});
        EXPECT_TRUE(comments().empty());
        EXPECT_FALSE(app_.drawing);
    }
    app_.scanning = false;
}

TEST_F(Canvas, ViewToolSelectsTheTopmostCommentAndAnEmptyClickClears) {
    app_.current_tool = AnnotationTool::View;
    Annotation lower{{{0.3f, 0.3f}, {0.6f, 0.3f}}, AnnotationKind::Pen, "", 0.01f, {}};
    Annotation upper{{{0.45f, 0.2f}, {0.45f, 0.4f}}, AnnotationKind::Pen, "", 0.01f, {}};
    comments() = {lower, upper};
    h_.click(app_, screen({0.45f, 0.3f}));
    ASSERT_TRUE(app_.selected_annotation);
    EXPECT_EQ(*app_.selected_annotation, std::make_pair(std::size_t{0}, std::size_t{1}));
    h_.click(app_, screen({0.35f, 0.3f}));
    EXPECT_EQ(app_.selected_annotation->second, 0u);
    h_.click(app_, screen({0.8f, 0.8f}));
    EXPECT_FALSE(app_.selected_annotation);

    // Delete removes the selected comment, and only it.
    h_.click(app_, screen({0.45f, 0.3f}));
    ASSERT_TRUE(app_.selected_annotation);
    h_.press({keys::DELETE});
    h_.frame(app_);
    ASSERT_EQ(comments().size(), 1u);
    EXPECT_EQ(comments()[0], lower);
    EXPECT_EQ(app_.pages.size(), 1u);
    EXPECT_FALSE(app_.selected_annotation);
}

TEST_F(Canvas, ViewToolDragMovesTheCommentUnderThePressWithinThePage) {
    app_.current_tool = AnnotationTool::View;
    comments() = {Annotation{{{0.3f, 0.5f}, {0.5f, 0.5f}}, AnnotationKind::Pen, "", 0.01f, {}}};
    const ImVec2 p = screen({0.4f, 0.5f});
    const float w = width_pt();
    const ImVec2 end(p.x + 10.0f + std::floor(0.1f * w), p.y);
    drag(p, {ImVec2(p.x + 10.0f, p.y), end});
    ASSERT_TRUE(app_.selected_annotation);
    EXPECT_TRUE(app_.unsaved_changes);
    // The whole movement from the press counts: the drag-start frame moves too.
    expect_point(comments()[0].points[0], {0.3f + (end.x - p.x) / w, 0.5f});

    // Pushed hard right: the padded box stops at the edge.
    const ImVec2 q = screen({0.5f, 0.5f});
    drag(q, {ImVec2(q.x + 10.0f, q.y), ImVec2(q.x + 2.0f * w, q.y)});
    EXPECT_NEAR(annotation_bounds(comments()[0], 1.5f).max_x, 1.0f, 1e-4f);
    const float at_edge = comments()[0].points[0].x;
    // Further right does nothing; left works.
    const ImVec2 e = screen({comments()[0].points[1].x, 0.5f});
    drag(e, {ImVec2(e.x + 10.0f, e.y), ImVec2(e.x + 40.0f, e.y)});
    EXPECT_NEAR(comments()[0].points[0].x, at_edge, 1e-5f);
    drag(e, {ImVec2(e.x - 10.0f, e.y), ImVec2(e.x - 40.0f, e.y)});
    EXPECT_NEAR(comments()[0].points[0].x, at_edge - 40.0f / w, 1e-4f);

    // Pressing on empty space and dragging clears the selection and moves nothing.
    const auto before = comments();
    const ImVec2 empty = screen({0.2f, 0.9f});
    drag(empty, {ImVec2(empty.x + 10.0f, empty.y), ImVec2(empty.x + 50.0f, empty.y)});
    EXPECT_FALSE(app_.selected_annotation);
    EXPECT_EQ(comments(), before);
}

TEST_F(Canvas, TextToolEntryCommitsTrimmedTextOnEnterAndDiscardsOnEscape) {
    app_.current_tool = AnnotationTool::Text;
    app_.thickness_index = 0;
    app_.colour_index = 1;
    const ImVec2 at = screen({0.25f, 0.4f});
    h_.click(app_, at);
    ASSERT_TRUE(app_.pending_text);
    expect_point(app_.pending_text->anchor, normalised(at));
    h_.frames(app_, 2);
    EXPECT_TRUE(app_.pending_text->focus_requested);
    h_.type("  Wort  ");
    h_.frame(app_);
    h_.press({keys::ENTER});
    h_.frames(app_, 2);
    EXPECT_FALSE(app_.pending_text);
    ASSERT_EQ(comments().size(), 1u);
    const Annotation& a = comments()[0];
    EXPECT_EQ(a.kind, AnnotationKind::Text);
    EXPECT_EQ(a.text, "Wort");
    EXPECT_FLOAT_EQ(a.width, TEXT_SIZES[0]);
    EXPECT_EQ(a.colour, ANNOTATION_COLOURS[1]);
    ASSERT_EQ(a.points.size(), 1u);
    expect_point(a.points[0], normalised(at));

    // Only blanks: the field closes, nothing is added.
    h_.click(app_, at);
    h_.frames(app_, 2);
    h_.type("   ");
    h_.frame(app_);
    h_.press({keys::ENTER});
    h_.frames(app_, 2);
    EXPECT_FALSE(app_.pending_text);
    EXPECT_EQ(comments().size(), 1u);

    // Escape: closed, nothing added.
    h_.click(app_, at);
    h_.frames(app_, 2);
    h_.type("weg");
    h_.frame(app_);
    h_.press({keys::ESCAPE});
    h_.frames(app_, 2);
    EXPECT_FALSE(app_.pending_text);
    EXPECT_EQ(comments().size(), 1u);
}

TEST_F(Canvas, TextIsCommittedByAClickElsewhereAndReplacedByAnotherTextClick) {
    app_.current_tool = AnnotationTool::Text;
    h_.click(app_, screen({0.2f, 0.2f}));
    h_.frames(app_, 2);
    h_.type("alt");
    h_.frame(app_);
    // Another click with the text tool moves the entry and drops the typed text.
    const ImVec2 second = screen({0.6f, 0.6f});
    h_.click(app_, second);
    h_.frames(app_, 2);
    ASSERT_TRUE(app_.pending_text);
    expect_point(app_.pending_text->anchor, normalised(second));
    EXPECT_EQ(app_.pending_text->text, "");
    EXPECT_TRUE(comments().empty());

    // With the view tool, a click on the page commits.
    h_.type("neu");
    h_.frame(app_);
    app_.current_tool = AnnotationTool::View;
    h_.click(app_, screen({0.8f, 0.9f}));
    h_.frame(app_);
    EXPECT_FALSE(app_.pending_text);
    ASSERT_EQ(comments().size(), 1u);
    EXPECT_EQ(comments()[0].text, "neu");
}

TEST_F(Canvas, TypedTextSurvivesAPressOnThePageThatBecomesADrag) {
    app_.current_tool = AnnotationTool::Text;
    const ImVec2 at = screen({0.2f, 0.2f});
    h_.click(app_, at);
    h_.frames(app_, 2);
    h_.type("Hallo");
    h_.frame(app_);

    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 p = screen({0.6f, 0.6f});
    io.MousePos = p;
    io.MouseDown[0] = true;
    h_.frame(app_);
    io.MousePos = ImVec2(p.x + 20.0f, p.y);
    h_.frame(app_);
    // While the button is held it is open whether the press becomes a click: the entry waits.
    ASSERT_TRUE(app_.pending_text);
    EXPECT_EQ(app_.pending_text->text, "Hallo");
    io.MousePos = ImVec2(p.x + 40.0f, p.y + 10.0f);
    h_.frame(app_);
    io.MouseDown[0] = false;
    h_.frames(app_, 2);

    // Not a click: no new entry, and the text is committed where it was typed.
    EXPECT_FALSE(app_.pending_text);
    ASSERT_EQ(comments().size(), 1u);
    EXPECT_EQ(comments()[0].text, "Hallo");
    expect_point(comments()[0].points[0], normalised(at));
}

TEST_F(Canvas, AColourOrThicknessChosenWhileTypingAppliesToThatText) {
    app_.current_tool = AnnotationTool::Text;
    app_.colour_index = 0;
    app_.thickness_index = 1;
    const auto swatch = h_.find_item(app_, "##top_panel", "##colour3");
    const auto thin = h_.find_item(app_, "##top_panel", "##thickness0");
    ASSERT_TRUE(swatch);
    ASSERT_TRUE(thin);
    struct Case {
        const char* text;
        ImVec2 cell;
        Point anchor;
        std::size_t colour;
        std::size_t thickness;
    };
    const Case cases[] = {
        {"Farbe", *swatch, {0.2f, 0.2f}, 3, 1},
        {"Dicke", *thin, {0.2f, 0.5f}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        h_.click(app_, screen(c.anchor));
        h_.frames(app_, 2);
        h_.type(c.text);
        h_.frame(app_);
        // The press on the cell takes the focus from the field, which commits the text.
        h_.click(app_, c.cell);
        h_.frame(app_);
        EXPECT_FALSE(app_.pending_text);
        EXPECT_EQ(app_.colour_index, c.colour);
        EXPECT_EQ(app_.thickness_index, c.thickness);
        ASSERT_FALSE(comments().empty());
        const Annotation& a = comments().back();
        EXPECT_EQ(a.text, c.text);
        EXPECT_EQ(a.colour, ANNOTATION_COLOURS[c.colour]);
        EXPECT_FLOAT_EQ(a.width, TEXT_SIZES[c.thickness]);
    }
    EXPECT_EQ(comments().size(), 2u);
}

TEST_F(Canvas, ADrawingCutOffMidDragIsDroppedNotAddedLater) {
    add_page(app_, 400, 600);
    std::vector<Page> parked;
    struct Case {
        const char* name;
        std::function<void(App&)> pause;   // while the button is held
        std::function<void(App&)> resume;  // still held; released afterwards
    };
    const Case cases[] = {
        {"a scan started from the keyboard, its page shown after it",
         [](App& a) { a.scanning = true; },
         [](App& a) {
             a.scanning = false;
             a.current_page = 1;
         }},
        {"the comment tools hidden and shown again", [](App& a) { a.annotate_mode = false; },
         [](App& a) { a.annotate_mode = true; }},
        {"the pages gone and back", [&parked](App& a) { a.pages.swap(parked); },
         [&parked](App& a) { a.pages.swap(parked); }},
        {"another page shown", [](App& a) { a.current_page = 1; }, [](App&) {}},
    };
    ImGuiIO& io = ImGui::GetIO();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_.current_page = 0;
        app_.current_tool = AnnotationTool::Pen;
        h_.frames(app_, 2);
        const ImVec2 p = screen({0.3f, 0.3f});
        io.MousePos = p;
        io.MouseDown[0] = true;
        h_.frame(app_);
        io.MousePos = ImVec2(p.x + 20.0f, p.y);
        h_.frame(app_);
        io.MousePos = ImVec2(p.x + 40.0f, p.y + 20.0f);
        h_.frame(app_);
        ASSERT_TRUE(app_.drawing);

        c.pause(app_);
        io.MousePos = ImVec2(p.x + 60.0f, p.y + 30.0f);
        h_.frames(app_, 2);
        c.resume(app_);
        io.MousePos = ImVec2(p.x + 80.0f, p.y + 40.0f);
        h_.frames(app_, 2);
        io.MouseDown[0] = false;
        h_.frames(app_, 2);

        EXPECT_FALSE(app_.drawing);
        for (const Page& page : app_.pages) {
            EXPECT_TRUE(page.annotations.empty());
        }
    }

    // The next drag draws as usual, from its own press.
    app_.current_page = 0;
    h_.frames(app_, 2);
    const ImVec2 q = screen({0.5f, 0.5f});
    drag(q, {ImVec2(q.x + 20.0f, q.y), ImVec2(q.x + 40.0f, q.y)});
    ASSERT_EQ(comments().size(), 1u);
    expect_point(comments()[0].points.front(), normalised(q));
}

TEST_F(Canvas, CrosshairOverThePictureExceptForTextAndOverAComment) {
    comments() = {Annotation{{{0.3f, 0.3f}, {0.6f, 0.3f}}, AnnotationKind::Pen, "", 0.01f, {}}};
    struct Case {
        const char* name;
        AnnotationTool tool;
        std::optional<Point> at;  // none: beside the picture
        bool scanning;
        bool crosshair;
        ImGuiMouseCursor shape;  // ImGui's own, shown where the crosshair is not
    };
    const Case cases[] = {
        {"pen", AnnotationTool::Pen, Point{0.8f, 0.8f}, false, true, ImGuiMouseCursor_Arrow},
        {"redaction", AnnotationTool::Redact, Point{0.1f, 0.9f}, false, true,
         ImGuiMouseCursor_Arrow},
        {"view tool on empty paper", AnnotationTool::View, Point{0.8f, 0.8f}, false, true,
         ImGuiMouseCursor_Arrow},
        {"view tool on a comment", AnnotationTool::View, Point{0.45f, 0.3f}, false, false,
         ImGuiMouseCursor_Hand},
        {"text", AnnotationTool::Text, Point{0.8f, 0.8f}, false, false, ImGuiMouseCursor_TextInput},
        {"pen beside the picture", AnnotationTool::Pen, std::nullopt, false, false,
         ImGuiMouseCursor_Arrow},
        {"pen while a scan runs", AnnotationTool::Pen, Point{0.8f, 0.8f}, true, false,
         ImGuiMouseCursor_Arrow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_.current_tool = c.tool;
        app_.scanning = c.scanning;
        h_.move_mouse(c.at ? screen(*c.at)
                           : ImVec2(app_.image_rect.min_x - 10.0f, screen({0.5f, 0.5f}).y));
        h_.frames(app_, 2);
        EXPECT_EQ(h_.platform.window.crosshair, c.crosshair);
        EXPECT_EQ(ImGui::GetMouseCursor(), c.shape);
    }
    app_.scanning = false;
}

}  // namespace
}  // namespace tv::testing
