#include <gtest/gtest.h>

#include <cmath>

#include "annot/annotation.h"

namespace tv {
namespace {

// Length of a head stroke from the tip, in page-width units.
float stroke_length(Point tip, Point h, float aspect) {
    return std::hypot(h.x - tip.x, (h.y - tip.y) * aspect);
}

TEST(ArrowHead, LengthIsWidthBasedButAtMostSixTenthsOfTheShaft) {
    struct Case {
        Point tail, tip;
        float width, aspect, head;
    };
    const Case cases[] = {
        // Long arrow: 6 x 0.005 + 0.012.
        {{0.1f, 0.5f}, {0.9f, 0.5f}, 0.005f, 1.0f, 0.042f},
        // Short arrow: 0.6 x 0.02.
        {{0.5f, 0.5f}, {0.52f, 0.5f}, 0.005f, 1.0f, 0.012f},
        // The shaft along y counts in page widths: 0.1 high on an aspect-2 page is 0.2 long.
        {{0.5f, 0.4f}, {0.5f, 0.5f}, 0.01f, 2.0f, 0.072f},
    };
    for (const Case& c : cases) {
        const auto [h1, h2] = arrow_head(c.tail, c.tip, c.width, c.aspect);
        EXPECT_NEAR(stroke_length(c.tip, h1, c.aspect), c.head, 1e-5f);
        EXPECT_NEAR(stroke_length(c.tip, h2, c.aspect), c.head, 1e-5f);
    }
}

TEST(ArrowHead, StrokesTurnBackFromTheTipByTheAngle) {
    // Horizontal arrow pointing right: both strokes run left, one up, one down.
    const Point tip{0.9f, 0.5f};
    const auto [h1, h2] = arrow_head({0.1f, 0.5f}, tip, 0.005f, 1.0f);
    EXPECT_NEAR(h1.x, 0.9f - 0.042f * ARROW_HEAD_COSINE, 1e-6f);
    EXPECT_NEAR(h1.y, 0.5f - 0.042f * ARROW_HEAD_SINE, 1e-6f);
    EXPECT_NEAR(h2.x, h1.x, 1e-6f);
    EXPECT_NEAR(h2.y, 0.5f + 0.042f * ARROW_HEAD_SINE, 1e-6f);
    EXPECT_NEAR(std::cos(ARROW_HEAD_ANGLE), ARROW_HEAD_COSINE, 1e-7f);
    EXPECT_NEAR(std::sin(ARROW_HEAD_ANGLE), ARROW_HEAD_SINE, 1e-7f);
}

TEST(ArrowHead, PointingDownOnATallPageIsSymmetricOnScreen) {
    const float aspect = 2.0f;
    const Point tip{0.2f, 0.6f};
    const auto [h1, h2] = arrow_head({0.2f, 0.2f}, tip, 0.005f, aspect);
    // Mirror images about the vertical shaft, both above the tip.
    EXPECT_NEAR(h1.x - tip.x, -(h2.x - tip.x), 1e-6f);
    EXPECT_NEAR(h1.y, h2.y, 1e-6f);
    EXPECT_LT(h1.y, tip.y);
    EXPECT_NEAR((tip.y - h1.y) * aspect, 0.042f * ARROW_HEAD_COSINE, 1e-5f);
}

TEST(ArrowHead, CoincidingPointsGiveAnInvisibleHeadAtTheTip) {
    const Point tip{0.3f, 0.3f};
    const auto [h1, h2] = arrow_head(tip, tip, 0.01f, 1.3f);
    for (const Point h : {h1, h2}) {
        ASSERT_TRUE(std::isfinite(h.x) && std::isfinite(h.y));
        EXPECT_LE(stroke_length(tip, h, 1.3f), 0.0000006f + 1e-9f);
    }
}

}  // namespace
}  // namespace tv
