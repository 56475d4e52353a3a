// Comments on a page: the record, its kinds, the tools that make them, and the geometry every
// user of comments relies on (bounding box, hit test).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tv {

struct Point {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Point&) const = default;
};

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// Screen or normalised box: min corner, max corner.
struct Box {
    float min_x = 0.0f;
    float min_y = 0.0f;
    float max_x = 0.0f;
    float max_y = 0.0f;
    bool operator==(const Box&) const = default;
};

enum class AnnotationKind : std::uint8_t {
    Pen = 0,
    Highlighter,
    Arrow,
    Rectangle,
    Ellipse,
    Text,
    Redact
};

enum class AnnotationTool : std::uint8_t {
    View = 0,
    Pen,
    Highlighter,
    Arrow,
    Rectangle,
    Ellipse,
    Text,
    Redact
};

// Points are fractions of the page (origin top left, y down); width is a fraction of the page
// width (the text size for Text, 0 for Redact). A Text comment has exactly one point.
struct Annotation {
    std::vector<Point> points;
    AnnotationKind kind = AnnotationKind::Pen;
    std::string text;  // only for Text
    float width = 0.0f;
    Rgb colour;
    bool operator==(const Annotation&) const = default;
};

inline constexpr std::array<Rgb, 6> ANNOTATION_COLOURS = {{{220, 38, 38},
                                                          {37, 99, 235},
                                                          {22, 163, 74},
                                                          {250, 204, 21},
                                                          {24, 24, 27},
                                                          {249, 115, 22}}};
inline constexpr std::array<float, 3> STROKE_WIDTHS = {0.0025f, 0.005f, 0.01f};
inline constexpr std::array<float, 3> HIGHLIGHTER_WIDTHS = {0.012f, 0.022f, 0.034f};
inline constexpr std::array<float, 3> TEXT_SIZES = {0.022f, 0.032f, 0.048f};
inline constexpr float HIT_TOLERANCE = 0.012f;
inline constexpr float TEXT_CHAR_WIDTH = 0.54f;
inline constexpr float TEXT_LINE_HEIGHT = 1.25f;

// Arrow heads: two strokes from the tip, turned back along the shaft by +/- the angle (used
// through its cosine and sine so that screen and PDF agree bit for bit), each
// 6 x width + 0.012 page widths long but at most 0.6 x the shaft.
inline constexpr float ARROW_HEAD_ANGLE = 0.45f;
inline constexpr float ARROW_HEAD_COSINE = 0.90044713f;
inline constexpr float ARROW_HEAD_SINE = 0.43496552f;
inline constexpr float ARROW_HEAD_PER_WIDTH = 6.0f;
inline constexpr float ARROW_HEAD_BASE = 0.012f;
inline constexpr float ARROW_HEAD_MAX_SHAFT = 0.6f;

// The text comment being typed on the canvas.
struct PendingText {
    std::string text;
    Point anchor;
    bool focus_requested = false;
    // The field lost the focus to a press on the page with the text tool. The entry waits with
    // its text until that press ends: a click there replaces it, anything else commits it.
    bool waiting_for_press = false;
};

struct Page;

// Bounding box in normalised page coordinates; aspect = page height / page width as drawn.
Box annotation_bounds(const Annotation& a, float aspect);

// The topmost comment of pages[page_index] under the screen point `pointer`, or none.
std::optional<std::size_t> hit_test_annotation(const std::vector<Page>& pages,
                                               std::size_t page_index, Point pointer,
                                               const Box& page_rect, float aspect);

// The end points (H1, H2) of the two head strokes of an arrow from tail to tip, in normalised
// page coordinates; aspect = page height / page width in the unit the arrow is drawn in.
std::pair<Point, Point> arrow_head(Point tail, Point tip, float width, float aspect);

}  // namespace tv
