/*
 * Tests the page-relative geometry of comments: annotation_bounds for each kind, and
 * hit_test_annotation. Most hit cases come from a table of single comments on a page drawn over
 * the unit square, so screen and page coordinates match. Further tests cover overlapping comments,
 * pointers outside the page, and missing pages. Expected boxes are padded by half the comment's
 * width, with the y padding divided by the page's aspect.
 */
#include "annot/annotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/app.h"
#include "app/page_list.h"

namespace tv {
namespace {

// For Text comments the width serves as the font size, as the text-box expectations show.
Annotation make(AnnotationKind kind, std::vector<Point> pts, float width, std::string text = {}) {
    Annotation a;
    a.kind = kind;
    a.points = std::move(pts);
    a.width = width;
    a.text = std::move(text);
    return a;
}

void expect_box(const Box& got, const Box& want) {
    EXPECT_FLOAT_EQ(got.min_x, want.min_x);
    EXPECT_FLOAT_EQ(got.min_y, want.min_y);
    EXPECT_FLOAT_EQ(got.max_x, want.max_x);
    EXPECT_FLOAT_EQ(got.max_y, want.max_y);
}

TEST(AnnotationBounds, PenIsPaddedByHalfWidthScaledAlongY) {
    const auto pen = make(AnnotationKind::Pen, {{0.2f, 0.3f}, {0.4f, 0.1f}}, 0.005f);
    expect_box(annotation_bounds(pen, 1.5f),
               {0.1975f, 0.1f - 0.0025f / 1.5f, 0.4025f, 0.3f + 0.0025f / 1.5f});
}

// The width is 3 characters × 0.54 × 0.04 = 0.0648 and the height 1.25 × 0.04 / 1.4142 ≈ 0.0354.
// The six-byte string must give the same box as "abc", so characters are counted, not bytes.
TEST(AnnotationBounds, TextBoxCountsCharactersNotBytes) {
    const Box want{0.1f, 0.2f, 0.1f + 3 * 0.54f * 0.04f, 0.2f + 1.25f * 0.04f / 1.4142f};
    expect_box(annotation_bounds(make(AnnotationKind::Text, {{0.1f, 0.2f}}, 0.04f, "abc"), 1.4142f),
               want);
    expect_box(
        annotation_bounds(
            make(AnnotationKind::Text, {{0.1f, 0.2f}}, 0.04f, "\xC3\xA4\xC3\xB6\xC3\xBC"), 1.4142f),
        want);
}

// Only the first two points count, so (0.9, 0.9) is ignored. The box (0.2, 0.1)..(0.6, 0.7) is
// padded by 0.005 in x and by 0.005 / 2 = 0.0025 in y. One point gives a zero-size box at it, and
// no points give all zeros.
TEST(AnnotationBounds, BoxKindsUseFirstTwoCornersInAnyOrder) {
    const auto rect =
        make(AnnotationKind::Rectangle, {{0.6f, 0.7f}, {0.2f, 0.1f}, {0.9f, 0.9f}}, 0.01f);
    expect_box(annotation_bounds(rect, 2.0f), {0.195f, 0.0975f, 0.605f, 0.7025f});
    const auto redact = make(AnnotationKind::Redact, {{0.3f, 0.4f}}, 0.0f);
    expect_box(annotation_bounds(redact, 1.0f), {0.3f, 0.4f, 0.3f, 0.4f});
    expect_box(annotation_bounds(make(AnnotationKind::Ellipse, {}, 0.0f), 1.0f), {0, 0, 0, 0});
}

// NaN coordinates drop out one at a time: x comes from 0.1 and 0.8, and y from 0.1 and 0.5. Width
// 0 adds no padding.
TEST(AnnotationBounds, ArrowTakesAllPointsAndNanIsSkipped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto arrow = make(AnnotationKind::Arrow, {{0.1f, 0.1f}, {nan, 0.5f}, {0.8f, nan}}, 0.0f);
    expect_box(annotation_bounds(arrow, 1.0f), {0.1f, 0.1f, 0.8f, 0.5f});
}

// With no points the box keeps its starting values, the largest float as minimum and its negation
// as maximum. The box is therefore inverted, not zero.
TEST(AnnotationBounds, PenWithoutPointsKeepsTheExtremes) {
    constexpr float big = std::numeric_limits<float>::max();
    const Box b = annotation_bounds(make(AnnotationKind::Pen, {}, 0.0f), 1.0f);
    EXPECT_EQ(b, (Box{big, big, -big, -big}));
}

// One page whose picture is drawn at (0, 0)-(1, 1) on screen, so screen and page coordinates
// coincide and tolerances can be hit exactly.
struct HitCase {
    const char* name;
    Annotation annotation;
    Point pointer;
    float aspect;
    bool hit;
};

constexpr float TOL0 = HIT_TOLERANCE;  // tolerance of a comment of width 0

std::vector<HitCase> hit_cases() {
    using K = AnnotationKind;
    // Rectangles and ellipses hit only near their outline, redactions over their whole area, and
    // text inside its inclusive box. An arrow needs two points and uses only the first two. An
    // empty text has zero width, so only its left edge at x 0.25 hits.
    return {
        {"pen_point_inside_tolerance",
         make(K::Pen, {{0.0f, 0.5f}}, 0.01f),
         {0.016f, 0.5f},
         1,
         true},
        {"pen_point_beyond_tolerance",
         make(K::Pen, {{0.0f, 0.5f}}, 0.01f),
         {0.018f, 0.5f},
         1,
         false},
        {"pen_exactly_tolerance_is_miss",
         make(K::Pen, {{0.0f, 0.5f}}, 0.0f),
         {TOL0, 0.5f},
         1,
         false},
        {"pen_segment_middle",
         make(K::Pen, {{0.1f, 0.5f}, {0.9f, 0.5f}}, 0.0f),
         {0.5f, 0.505f},
         1,
         true},
        {"pen_no_points", make(K::Pen, {}, 0.0f), {0.0f, 0.0f}, 1, false},
        // 0.007 of the height is 0.014 page widths at aspect 2: beyond 0.012.
        {"pen_y_scaled_by_aspect_miss",
         make(K::Pen, {{0.1f, 0.5f}, {0.9f, 0.5f}}, 0.0f),
         {0.5f, 0.507f},
         2,
         false},
        {"pen_y_scaled_by_aspect_hit",
         make(K::Pen, {{0.1f, 0.5f}, {0.9f, 0.5f}}, 0.0f),
         {0.5f, 0.505f},
         2,
         true},
        {"highlighter_wide",
         make(K::Highlighter, {{0.1f, 0.5f}, {0.9f, 0.5f}}, 0.034f),
         {0.5f, 0.52f},
         1,
         true},
        {"arrow_one_point_never", make(K::Arrow, {{0.5f, 0.5f}}, 0.01f), {0.5f, 0.5f}, 1, false},
        {"arrow_shaft", make(K::Arrow, {{0.1f, 0.1f}, {0.5f, 0.5f}}, 0.0f), {0.3f, 0.3f}, 1, true},
        {"arrow_third_point_ignored",
         make(K::Arrow, {{0.1f, 0.1f}, {0.2f, 0.1f}, {0.9f, 0.9f}}, 0.0f),
         {0.6f, 0.6f},
         1,
         false},
        {"rectangle_edge",
         make(K::Rectangle, {{0.8f, 0.8f}, {0.2f, 0.2f}}, 0.0f),
         {0.5f, 0.205f},
         1,
         true},
        {"rectangle_left_edge",
         make(K::Rectangle, {{0.2f, 0.2f}, {0.8f, 0.8f}}, 0.0f),
         {0.195f, 0.5f},
         1,
         true},
        {"rectangle_inside",
         make(K::Rectangle, {{0.2f, 0.2f}, {0.8f, 0.8f}}, 0.0f),
         {0.5f, 0.5f},
         1,
         false},
        {"ellipse_outline",
         make(K::Ellipse, {{0.2f, 0.2f}, {0.8f, 0.8f}}, 0.0f),
         {0.8f, 0.505f},
         1,
         true},
        {"ellipse_inside",
         make(K::Ellipse, {{0.2f, 0.2f}, {0.8f, 0.8f}}, 0.0f),
         {0.5f, 0.5f},
         1,
         false},
        {"ellipse_degenerate_near",
         make(K::Ellipse, {{0.5f, 0.5f}, {0.5f, 0.5f}}, 0.0f),
         {0.5111f, 0.5f},
         1,
         true},
        {"ellipse_degenerate_far",
         make(K::Ellipse, {{0.5f, 0.5f}, {0.5f, 0.5f}}, 0.0f),
         {0.5131f, 0.5f},
         1,
         false},
        {"text_inside", make(K::Text, {{0.2f, 0.2f}}, 0.04f, "Hallo"), {0.25f, 0.22f}, 1, true},
        {"text_edge_inclusive",
         make(K::Text, {{0.25f, 0.25f}}, 0.04f, "Hallo"),
         {0.25f, 0.25f},
         1,
         true},
        {"text_below_box", make(K::Text, {{0.2f, 0.2f}}, 0.04f, "Hallo"), {0.25f, 0.26f}, 1, false},
        {"text_empty_left_edge",
         make(K::Text, {{0.25f, 0.25f}}, 0.04f, ""),
         {0.25f, 0.26f},
         1,
         true},
        {"text_empty_right_of_edge",
         make(K::Text, {{0.25f, 0.25f}}, 0.04f, ""),
         {0.2501f, 0.26f},
         1,
         false},
        {"redact_inside",
         make(K::Redact, {{0.2f, 0.2f}, {0.6f, 0.6f}}, 0.0f),
         {0.4f, 0.4f},
         1,
         true},
        {"redact_outside",
         make(K::Redact, {{0.2f, 0.2f}, {0.6f, 0.6f}}, 0.0f),
         {0.61f, 0.4f},
         1,
         false},
    };
}

// Each case gets a fresh one-page list, and its name is streamed so that a failing row can be told
// apart.
TEST(HitTest, Table) {
    for (const auto& c : hit_cases()) {
        std::vector<Page> pages(1);
        pages[0].annotations.push_back(c.annotation);
        const auto got = hit_test_annotation(pages, 0, c.pointer, {0, 0, 1, 1}, c.aspect);
        EXPECT_EQ(got.has_value(), c.hit) << c.name;
    }
}

// The 100 × 100 screen rectangle maps (50, 50) to page (0.5, 0.5), which both the pen and the
// redaction cover; index 1, pushed later, lies on top and wins. (20, 50) is page (0.2, 0.5),
// outside the redaction, so the pen below it is found.
TEST(HitTest, TopmostOfOverlappingCommentsWins) {
    std::vector<Page> pages(1);
    pages[0].annotations.push_back(make(AnnotationKind::Pen, {{0.1f, 0.5f}, {0.9f, 0.5f}}, 0.01f));
    pages[0].annotations.push_back(make(AnnotationKind::Redact, {{0.4f, 0.4f}, {0.6f, 0.6f}}, 0));
    pages[0].annotations.push_back(make(AnnotationKind::Pen, {{0.0f, 0.0f}}, 0.01f));
    EXPECT_EQ(hit_test_annotation(pages, 0, {50, 50}, {0, 0, 100, 100}, 1.0f), 1u);
    EXPECT_EQ(hit_test_annotation(pages, 0, {20, 50}, {0, 0, 100, 100}, 1.0f), 0u);
}

// (20, 250) lies left of the page and is taken at its edge: x 0, y (250 − 50) / 400 = 0.5, which
// is on the vertical pen. (150, 250) is page x 0.25, too far from the pen.
TEST(HitTest, PointerOutsideThePageIsTestedAtItsEdge) {
    std::vector<Page> pages(1);
    pages[0].annotations.push_back(make(AnnotationKind::Pen, {{0.0f, 0.2f}, {0.0f, 0.8f}}, 0.0f));
    const Box rect{100, 50, 300, 450};  // screen rectangle of the drawn page
    EXPECT_EQ(hit_test_annotation(pages, 0, {20, 250}, rect, 2.0f), 0u);
    EXPECT_EQ(hit_test_annotation(pages, 0, {150, 250}, rect, 2.0f), std::nullopt);
}

// Page 1 has no comments, page index 2 is past the end, and the last call passes no pages at all.
TEST(HitTest, NoPageOrNoCommentsGivesNone) {
    std::vector<Page> pages(2);
    pages[0].annotations.push_back(make(AnnotationKind::Redact, {{0, 0}, {1, 1}}, 0));
    EXPECT_EQ(hit_test_annotation(pages, 1, {0.5f, 0.5f}, {0, 0, 1, 1}, 1), std::nullopt);
    EXPECT_EQ(hit_test_annotation(pages, 2, {0.5f, 0.5f}, {0, 0, 1, 1}, 1), std::nullopt);
    EXPECT_EQ(hit_test_annotation({}, 0, {0.5f, 0.5f}, {0, 0, 1, 1}, 1), std::nullopt);
}

}  // namespace
}  // namespace tv
