/*
 * Draws annotations onto an ImDrawList; their points and widths are fractions of the page.
 * paint_annotations builds a Mapping from the page's screen rectangle and derives each stroke from
 * the screen width. It then dispatches on the kind to the line, box, ellipse, text or filled-box
 * drawing. The helpers share one scratch vector of screen points, cleared before each use, so a
 * polyline needs no fresh allocation per annotation.
 */
#include "ui/annotation_painter.h"

#include <algorithm>
#include <cmath>

#include "ui/fonts.h"
#include "ui/palette.h"

namespace tv {

namespace {

constexpr float PI = 3.14159265358979f;

ImU32 opaque(Rgb c) {
    return IM_COL32(c.r, c.g, c.b, 255);
}

// The marker's look is the premultiplied colour c * 89 / 255 at alpha 89 over the page.
ImU32 highlighter_colour(Rgb c) {
    // Each channel is rounded to v * 89 / 255, so 250 becomes 87; from_premultiplied takes those
    // three values with alpha 89.
    const auto premultiplied = [](std::uint8_t v) {
        return static_cast<unsigned>(std::lround(v * HIGHLIGHTER_SCREEN_ALPHA / 255.0));
    };
    return from_premultiplied(premultiplied(c.r), premultiplied(c.g), premultiplied(c.b),
                              HIGHLIGHTER_SCREEN_ALPHA);
}

// Maps a page point given in 0..1 fractions to screen pixels inside the page rectangle: (0.5, 0.5)
// lands at its centre.
struct Mapping {
    ImVec2 min;
    ImVec2 size;
    ImVec2 operator()(Point p) const { return {min.x + p.x * size.x, min.y + p.y * size.y}; }
};

// Screen box of the first two points: one point stands for both, none gives the page origin.
void screen_box(const Annotation& a, const Mapping& screen, ImVec2& lo, ImVec2& hi) {
    const Point p0 = a.points.empty() ? Point{} : a.points[0];
    const Point p1 = a.points.size() > 1 ? a.points[1] : p0;
    const ImVec2 s0 = screen(p0);
    const ImVec2 s1 = screen(p1);
    lo = ImVec2(std::min(s0.x, s1.x), std::min(s0.y, s1.y));
    hi = ImVec2(std::max(s0.x, s1.x), std::max(s0.y, s1.y));
}

void paint_stroke(ImDrawList* painter, const Annotation& a, const Mapping& screen, ImU32 colour,
                  float stroke, std::vector<ImVec2>& scratch) {
    if (a.points.empty()) {
        return;
    }
    // A single point would give no polyline segment, so it is drawn as a filled dot whose diameter
    // equals the stroke.
    if (a.points.size() == 1) {
        painter->AddCircleFilled(screen(a.points[0]), stroke * 0.5f, colour);
        return;
    }
    scratch.clear();
    for (const Point& p : a.points) {
        scratch.push_back(screen(p));
    }
    painter->AddPolyline(scratch.data(), static_cast<int>(scratch.size()), colour, ImDrawFlags_None,
                         stroke);
}

void paint_ellipse(ImDrawList* painter, ImVec2 lo, ImVec2 hi, ImU32 colour, float stroke,
                   std::vector<ImVec2>& scratch) {
    const ImVec2 c((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f);
    const float rx = (hi.x - lo.x) * 0.5f;
    const float ry = (hi.y - lo.y) * 0.5f;
    // Enough segments that the outline looks smooth at the larger radius.
    const int segments = std::clamp(static_cast<int>(std::max(rx, ry) * 0.5f), 24, 256);
    scratch.clear();
    // A box 200 pixels wide gives rx = 100 and 50 points; any larger radius below 48 still gets
    // the minimum of 24.
    for (int i = 0; i < segments; ++i) {
        const float t = 2.0f * PI * static_cast<float>(i) / static_cast<float>(segments);
        scratch.emplace_back(c.x + rx * std::cos(t), c.y + ry * std::sin(t));
    }
    painter->AddPolyline(scratch.data(), segments, colour, ImDrawFlags_Closed, stroke);
}

}  // namespace

void paint_annotations(ImDrawList* painter, const Box& rect,
                       const std::vector<Annotation>& annotations) {
    const Mapping screen{ImVec2(rect.min_x, rect.min_y),
                         ImVec2(rect.max_x - rect.min_x, rect.max_y - rect.min_y)};
    // Height over width of the page on screen, guarded against a zero width; arrow_head receives
    // it together with the page-relative points.
    const float aspect = screen.size.y / std::max(screen.size.x, 1.0f);
    std::vector<ImVec2> scratch;

    for (const Annotation& a : annotations) {
        const ImU32 colour = opaque(a.colour);
        // Widths are fractions of the page width, so strokes and text scale with the rectangle:
        // width 0.005 on a 600-pixel-wide page gives 3 pixels before the minimum applies.
        const float size_pt = screen.size.x * a.width;
        const float stroke = std::max(size_pt, MIN_SCREEN_STROKE);
        switch (a.kind) {
            case AnnotationKind::Pen:
                paint_stroke(painter, a, screen, colour, stroke, scratch);
                break;
            case AnnotationKind::Highlighter:
                paint_stroke(painter, a, screen, highlighter_colour(a.colour), stroke, scratch);
                break;
            case AnnotationKind::Arrow: {
                // An arrow needs a tail and a tip: the shaft runs from points[0] to points[1], and
                // both head lines start at the tip.
                if (a.points.size() < 2) {
                    break;
                }
                const auto [h1, h2] = arrow_head(a.points[0], a.points[1], a.width, aspect);
                const ImVec2 tip = screen(a.points[1]);
                painter->AddLine(screen(a.points[0]), tip, colour, stroke);
                painter->AddLine(tip, screen(h1), colour, stroke);
                painter->AddLine(tip, screen(h2), colour, stroke);
                break;
            }
            case AnnotationKind::Rectangle: {
                ImVec2 lo;
                ImVec2 hi;
                screen_box(a, screen, lo, hi);
                // Path corners on the box itself so the stroke is centred on its edge (AddRect
                // would move them half a pixel inwards).
                painter->PathLineTo(lo);
                painter->PathLineTo(ImVec2(hi.x, lo.y));
                painter->PathLineTo(hi);
                painter->PathLineTo(ImVec2(lo.x, hi.y));
                painter->PathStroke(colour, ImDrawFlags_Closed, stroke);
                break;
            }
            case AnnotationKind::Ellipse: {
                ImVec2 lo;
                ImVec2 hi;
                screen_box(a, screen, lo, hi);
                paint_ellipse(painter, lo, hi, colour, stroke, scratch);
                break;
            }
            case AnnotationKind::Text: {
                if (a.text.empty() || a.points.empty()) {
                    break;
                }
                // The text is size_pt pixels high. When font_for_size has no font, the current
                // ImGui font is drawn at that size instead, and points[0] is the text's top-left
                // corner.
                ImFont* font = font_for_size(size_pt);
                if (font == nullptr) {
                    font = ImGui::GetFont();
                }
                const char* begin = a.text.data();
                painter->AddText(font, size_pt, screen(a.points[0]), colour, begin,
                                 begin + a.text.size());
                break;
            }
            // Redactions ignore the annotation's colour and width and fill the box with opaque
            // black.
            case AnnotationKind::Redact: {
                ImVec2 lo;
                ImVec2 hi;
                screen_box(a, screen, lo, hi);
                painter->AddRectFilled(lo, hi, IM_COL32(0, 0, 0, 255));
                break;
            }
        }
    }
}

}  // namespace tv
