/*
 * Computes the geometry of page comments: per-kind bounding boxes, the topmost comment under a
 * pointer, and arrow head end points. Hit tests work in a space where y is multiplied by the
 * aspect, so distances are in page-width units like stroke widths and tolerances. Bounding boxes
 * instead keep normalised y and divide the half width by the aspect. Shared helpers give a
 * two-corner box, a point-to-segment distance and the y scaling used by every per-kind test.
 */
#include "annot/annotation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.h"

namespace tv {
namespace {

// fmin/fmax drop a NaN operand and keep the other, which is the rule for boxes.
Point min_point(Point a, Point b) {
    return {std::fmin(a.x, b.x), std::fmin(a.y, b.y)};
}
Point max_point(Point a, Point b) {
    return {std::fmax(a.x, b.x), std::fmax(a.y, b.y)};
}

// The box spanned by the first two points; one point stands for both, none gives (0, 0).
void corner_box(const Annotation& a, Point& lo, Point& hi) {
    if (a.points.empty()) {
        lo = hi = Point{};
        return;
    }
    const Point p0 = a.points[0];
    // Any points after the second are ignored: (0.2, 0.5) and (0.1, 0.7) give lo (0.1, 0.5) and hi
    // (0.2, 0.7).
    const Point p1 = a.points.size() > 1 ? a.points[1] : p0;
    lo = min_point(p0, p1);
    hi = max_point(p0, p1);
}

float length(float x, float y) {
    return std::sqrt(x * x + y * y);
}

// Distance from p to the segment a-b, all in page-width units.
float segment_distance(Point p, Point a, Point b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    // The floor avoids a division by zero when a equals b; t then comes out 0 and the distance is
    // to a.
    const float len2 = std::max(dx * dx + dy * dy, 1e-12f);
    // t is the projection onto the line, clamped to the segment: with a = (0, 0), b = (1, 0) and p
    // = (2, 1), t = 1 and the distance to b is about 1.414.
    const float t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0f, 1.0f);
    return length(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Turns normalised y into page-width units: at aspect 1.414, y = 0.5 becomes 0.707.
Point scaled(Point p, float aspect) {
    return {p.x, p.y * aspect};
}

bool stroke_hit(const Annotation& a, Point pw, float aspect, float tol) {
    const auto& pts = a.points;
    if (pts.empty()) {
        return false;
    }
    // A lone point is tested as a dot, by plain distance.
    if (pts.size() == 1) {
        const Point q = scaled(pts[0], aspect);
        return length(pw.x - q.x, pw.y - q.y) < tol;
    }
    for (std::size_t i = 1; i < pts.size(); ++i) {
        if (segment_distance(pw, scaled(pts[i - 1], aspect), scaled(pts[i], aspect)) < tol) {
            return true;
        }
    }
    return false;
}

bool rectangle_hit(const Annotation& a, Point pw, float aspect, float tol) {
    Point lo;
    Point hi;
    corner_box(a, lo, hi);
    // Only the outline counts: the four edges are tested in turn, so a point deep inside the
    // rectangle is not a hit.
    const Point corners[4] = {scaled({lo.x, lo.y}, aspect), scaled({hi.x, lo.y}, aspect),
                              scaled({hi.x, hi.y}, aspect), scaled({lo.x, hi.y}, aspect)};
    for (int i = 0; i < 4; ++i) {
        if (segment_distance(pw, corners[i], corners[(i + 1) % 4]) < tol) {
            return true;
        }
    }
    return false;
}

bool ellipse_hit(const Annotation& a, Point pw, float aspect, float tol) {
    Point lo;
    Point hi;
    corner_box(a, lo, hi);
    const float cx = (lo.x + hi.x) / 2.0f;
    const float cy = (lo.y + hi.y) / 2.0f * aspect;
    // The radii are floored so a flat or point-sized ellipse does not divide by zero.
    const float rx = std::max((hi.x - lo.x) / 2.0f, 0.0001f);
    const float ry = std::max((hi.y - lo.y) / 2.0f * aspect, 0.0001f);
    const float qx = (pw.x - cx) / rx;
    const float qy = (pw.y - cy) / ry;
    // Estimates the distance to the outline by how far the normalised radius is from 1, times the
    // smaller radius: for a circle of radius 0.1, the centre gives 0.1, a hit only if tol exceeds
    // it.
    return std::min(rx, ry) * std::fabs(std::sqrt(qx * qx + qy * qy) - 1.0f) < tol;
}

// Takes the unscaled point because annotation_bounds returns normalised coordinates.
bool box_hit(const Annotation& a, Point p, float aspect) {
    const Box b = annotation_bounds(a, aspect);
    return b.min_x <= p.x && p.x <= b.max_x && b.min_y <= p.y && p.y <= b.max_y;
}

}  // namespace

Box annotation_bounds(const Annotation& a, float aspect) {
    // Half the stroke width pads the box; in y it is divided by the aspect to get back to
    // normalised units.
    const float half = a.width * 0.5f;
    switch (a.kind) {
        case AnnotationKind::Rectangle:
        case AnnotationKind::Ellipse:
        case AnnotationKind::Redact: {
            Point lo;
            Point hi;
            corner_box(a, lo, hi);
            return {lo.x - half, lo.y - half / aspect, hi.x + half, hi.y + half / aspect};
        }
        case AnnotationKind::Pen:
        case AnnotationKind::Highlighter:
        case AnnotationKind::Arrow: {
            // Starting from the float extremes lets the first point replace both corners.
            constexpr float big = std::numeric_limits<float>::max();
            Point lo{big, big};
            Point hi{-big, -big};
            for (const Point& p : a.points) {
                lo = min_point(lo, p);
                hi = max_point(hi, p);
            }
            return {lo.x - half, lo.y - half / aspect, hi.x + half, hi.y + half / aspect};
        }
        case AnnotationKind::Text: {
            // No producer makes a text comment without its point; (0, 0) keeps this total.
            const Point p = a.points.empty() ? Point{} : a.points[0];
            // Width comes from the code-point count: 10 characters at size 0.032 span 10 x 0.54 x
            // 0.032 = 0.1728 page widths.
            const auto n = static_cast<float>(utf8_length(a.text));
            const float size = a.width;
            return {p.x, p.y, p.x + n * TEXT_CHAR_WIDTH * size,
                    p.y + TEXT_LINE_HEIGHT * size / aspect};
        }
    }
    // Reached only for a kind value outside the enumerators.
    return {};
}

std::optional<std::size_t> topmost_annotation_at(const std::vector<Annotation>& list,
                                                 Point pointer, const Box& page_rect,
                                                 float aspect) {
    if (list.empty()) {
        return std::nullopt;
    }
    // A pointer outside the page is tested at the nearest point of the page's edge.
    const Point p{
        std::clamp((pointer.x - page_rect.min_x) / (page_rect.max_x - page_rect.min_x), 0.0f, 1.0f),
        std::clamp((pointer.y - page_rect.min_y) / (page_rect.max_y - page_rect.min_y), 0.0f,
                   1.0f)};
    const Point pw = scaled(p, aspect);
    // Walks from the end, so a later entry wins over an earlier one at the same spot.
    for (std::size_t i = list.size(); i-- > 0;) {
        const Annotation& a = list[i];
        // For example, a stroke width of 0.005 gives 0.0025 + 0.012 = 0.0145 page widths.
        const float tol = a.width * 0.5f + HIT_TOLERANCE;
        bool hit = false;
        switch (a.kind) {
            case AnnotationKind::Pen:
            case AnnotationKind::Highlighter:
                hit = stroke_hit(a, pw, aspect, tol);
                break;
            case AnnotationKind::Arrow:
                // The shaft from tail to tip alone is tested; the head and any further points are
                // not.
                hit = a.points.size() >= 2 && segment_distance(pw, scaled(a.points[0], aspect),
                                                               scaled(a.points[1], aspect)) < tol;
                break;
            case AnnotationKind::Rectangle:
                hit = rectangle_hit(a, pw, aspect, tol);
                break;
            case AnnotationKind::Ellipse:
                hit = ellipse_hit(a, pw, aspect, tol);
                break;
            case AnnotationKind::Text:
            case AnnotationKind::Redact:
                // These hit anywhere inside their bounding box, not just at the edge.
                hit = box_hit(a, p, aspect);
                break;
        }
        if (hit) {
            return i;
        }
    }
    return std::nullopt;
}

std::pair<Point, Point> arrow_head(Point tail, Point tip, float width, float aspect) {
    const float dx = tip.x - tail.x;
    // Scaling dy by the aspect keeps the direction in the same units as dx.
    const float dy = (tip.y - tail.y) * aspect;
    // A zero-length arrow still gets a direction; its head is then at most 0.6e-6 long.
    const float len = std::max(std::sqrt(dx * dx + dy * dy), 0.000001f);
    const float ux = dx / len;
    const float uy = dy / len;
    // With width 0.005 the head wants 6 x 0.005 + 0.012 = 0.042, but a shaft of 0.05 caps it at
    // 0.03.
    const float head =
        std::min(ARROW_HEAD_PER_WIDTH * width + ARROW_HEAD_BASE, ARROW_HEAD_MAX_SHAFT * len);
    const float c = ARROW_HEAD_COSINE;
    const float s = ARROW_HEAD_SINE;
    // The reversed shaft direction is turned by plus and minus the head angle, then y is divided
    // by the aspect to return to normalised coordinates.
    const Point h1{tip.x - head * (ux * c - uy * s), tip.y - head * (ux * s + uy * c) / aspect};
    const Point h2{tip.x - head * (ux * c + uy * s), tip.y - head * (uy * c - ux * s) / aspect};
    return {h1, h2};
}

}  // namespace tv
