/*
 * Builds the text of a PDF page's content stream: the page picture, the drawing operators for
 * annotations and invisible OCR text. Geometry arrives as fractions of the page with y growing
 * downward. Each emitter multiplies by the page size in points and flips y, because PDF's origin
 * is the bottom left. Every operator goes through emit, which fills "{}" placeholders with literal
 * text or fixed-point numbers. Text is passed through winansi_encode before it goes into a literal
 * string. annotation_ops orders comments against later redactions, clipping shapes out of them and
 * dropping text they may touch.
 */
#include "pdf/content_ops.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>

#include "pdf/scalars.h"

namespace tv {
namespace {

// One placeholder value of an operator template.
struct Arg {
    // decimals -1 marks a literal text argument; otherwise value is printed with that many
    // decimals. text is a view, so its characters must outlive the emit call.
    Arg(std::string_view t) : text(t) {}  // NOLINT: templates read better without wrappers
    Arg(const char* t) : text(t) {}       // NOLINT
    Arg(float v, int d) : value(v), decimals(d) {}
    std::string_view text;
    float value = 0.0f;
    int decimals = -1;
};
// Precision is chosen by use: two decimals for coordinates and widths, three for colour
// components, one for the Tz scale.
Arg f2(float v) {
    return {v, 2};
}
Arg f3(float v) {
    return {v, 3};
}
Arg f1(float v) {
    return {v, 1};
}

// Writes the value rounded to the given decimals, for example 0.5f at 3 gives "0.500"; non-finite
// values get fixed words instead.
void append_fixed(std::string& out, float value, int decimals) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // Large enough for the widest float (39 integer digits) with sign and decimals.
    char buf[64];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    out.append(buf, res.ptr);
}

// Fills each "{}" of the template with the next argument.
void emit(std::string& out, std::string_view tmpl, std::initializer_list<Arg> args) {
    // args must hold at least one entry per placeholder, as it is advanced without a bound check;
    // emit(out, "{} {} m\n", {f2(1), f2(2.5)}) appends "1.00 2.50 m\n".
    auto it = args.begin();
    std::size_t pos = 0;
    while (true) {
        const std::size_t at = tmpl.find("{}", pos);
        if (at == std::string_view::npos) {
            out.append(tmpl.substr(pos));
            return;
        }
        out.append(tmpl.substr(pos, at - pos));
        if (it->decimals < 0) {
            out.append(it->text);
        } else {
            append_fixed(out, it->value, it->decimals);
        }
        ++it;
        pos = at + 2;
    }
}

struct Rgbf {
    float r, g, b;
};
// Maps each 0–255 channel to PDF's 0–1 range; 128 becomes 0.502 at three decimals.
Rgbf components(const Rgb& c) {
    return {static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f,
            static_cast<float>(c.b) / 255.0f};
}

// The box of the first two points; a single point is both corners, no point all zero.
Box first_two_box(const std::vector<Point>& pts) {
    if (pts.empty()) {
        return {};
    }
    const Point a = pts[0];
    const Point b = pts.size() > 1 ? pts[1] : pts[0];
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// Estimated advance of a character as a fraction of the font size, used only to stretch OCR words
// to their boxes; anything unlisted, non-ASCII included, gets the capital or default width.
float char_width(char32_t c) {
    switch (c) {
        case '!':
        case '\'':
        case ',':
        case '.':
        case ':':
        case ';':
        case 'i':
        case 'j':
        case 'l':
        case '|':
            return 0.26f;
        case '(':
        case ')':
        case '-':
        case 'f':
        case 'r':
        case 't':
            return 0.34f;
        case 'M':
        case 'W':
        case 'm':
        case 'w':
            return 0.8f;
        default:
            return c >= 'A' && c <= 'Z' ? 0.68f : 0.54f;
    }
}

void stroke_ops(std::string& out, const Annotation& a, float w_pt, float h_pt) {
    if (a.points.empty()) {
        return;
    }
    const Rgbf c = components(a.colour);
    // Widths are fractions of the page width, so they scale by w_pt; a point (0.25, 0.1) on a
    // 612×792 page lands at 153.00 712.80.
    const float lw = a.width * w_pt;
    const bool highlighter = a.kind == AnnotationKind::Highlighter;
    emit(out, "q {}{} {} {} RG {} w 1 J 1 j\n",
         {highlighter ? "/GSh gs " : "", f3(c.r), f3(c.g), f3(c.b), f2(lw)});
    const auto X = [&](const Point& p) { return f2(p.x * w_pt); };
    const auto Y = [&](const Point& p) { return f2((1.0f - p.y) * h_pt); };
    emit(out, "{} {} m\n", {X(a.points[0]), Y(a.points[0])});
    // A lone point becomes a zero-length line to itself, which the round caps paint as a dot; a
    // bare moveto would stroke nothing.
    if (a.points.size() == 1) {
        emit(out, "{} {} l\n", {X(a.points[0]), Y(a.points[0])});
    } else {
        for (std::size_t i = 1; i < a.points.size(); ++i) {
            emit(out, "{} {} l\n", {X(a.points[i]), Y(a.points[i])});
        }
    }
    out += "S Q\n";
}

void arrow_ops(std::string& out, const Annotation& a, float w_pt, float h_pt) {
    if (a.points.size() < 2) {
        return;
    }
    const Point p0 = a.points[0];
    const Point p1 = a.points[1];
    // arrow_head gets the page's aspect ratio and returns the two barb ends, each joined below to
    // the tip p1.
    const auto [h1, h2] = arrow_head(p0, p1, a.width, h_pt / w_pt);

    const Rgbf col = components(a.colour);
    const auto X = [&](const Point& p) { return f2(p.x * w_pt); };
    const auto Y = [&](const Point& p) { return f2((1.0f - p.y) * h_pt); };
    emit(out, "q {} {} {} RG {} w 1 J 1 j {} {} m {} {} l S\n",
         {f3(col.r), f3(col.g), f3(col.b), f2(a.width * w_pt), X(p0), Y(p0), X(p1), Y(p1)});
    emit(out, "{} {} m {} {} l S\n", {X(p1), Y(p1), X(h1), Y(h1)});
    emit(out, "{} {} m {} {} l S\n", {X(p1), Y(p1), X(h2), Y(h2)});
    out += "Q\n";
}

void rectangle_ops(std::string& out, const Annotation& a, float w_pt, float h_pt) {
    const Box b = first_two_box(a.points);
    const Rgbf c = components(a.colour);
    // re takes the lower-left corner and the size; with y flipped, that corner comes from max_y,
    // so a box from y 0.2 to 0.4 on 792 pt starts at 475.20 and is 158.40 high.
    emit(out, "q {} {} {} RG {} w 1 j {} {} {} {} re S Q\n",
         {f3(c.r), f3(c.g), f3(c.b), f2(a.width * w_pt), f2(b.min_x * w_pt),
          f2((1.0f - b.max_y) * h_pt), f2((b.max_x - b.min_x) * w_pt),
          f2((b.max_y - b.min_y) * h_pt)});
}

void ellipse_ops(std::string& out, const Annotation& a, float w_pt, float h_pt) {
    const Box b = first_two_box(a.points);
    const Rgbf c = components(a.colour);
    const float cx = (b.min_x + b.max_x) / 2.0f * w_pt;
    const float cy = (1.0f - (b.min_y + b.max_y) / 2.0f) * h_pt;
    const float rx = (b.max_x - b.min_x) / 2.0f * w_pt;
    const float ry = (b.max_y - b.min_y) / 2.0f * h_pt;
    // Four cubic Béziers, one per quadrant, starting at the rightmost point and going
    // counter-clockwise; control points sit ELLIPSE_KAPPA times the radius from each end.
    const float kx = ELLIPSE_KAPPA * rx;
    const float ky = ELLIPSE_KAPPA * ry;
    emit(out, "q {} {} {} RG {} w {} {} m ",
         {f3(c.r), f3(c.g), f3(c.b), f2(a.width * w_pt), f2(cx + rx), f2(cy)});
    emit(out, "{} {} {} {} {} {} c ",
         {f2(cx + rx), f2(cy + ky), f2(cx + kx), f2(cy + ry), f2(cx), f2(cy + ry)});
    emit(out, "{} {} {} {} {} {} c ",
         {f2(cx - kx), f2(cy + ry), f2(cx - rx), f2(cy + ky), f2(cx - rx), f2(cy)});
    emit(out, "{} {} {} {} {} {} c ",
         {f2(cx - rx), f2(cy - ky), f2(cx - kx), f2(cy - ry), f2(cx), f2(cy - ry)});
    emit(out, "{} {} {} {} {} {} c S Q\n",
         {f2(cx + kx), f2(cy - ry), f2(cx + rx), f2(cy - ky), f2(cx + rx), f2(cy)});
}

void text_ops(std::string& out, const Annotation& a, float w_pt, float h_pt) {
    // A text comment always has its anchor; one without it has nowhere to go.
    if (a.points.empty()) {
        return;
    }
    const Rgbf c = components(a.colour);
    // A text comment's width field is its font size as a fraction of the page width.
    const float size = a.width * w_pt;
    const float x = a.points[0].x * w_pt;
    // The baseline sits 0.9 of the font size below the anchor, so the anchor marks the top of the
    // letters.
    const float y = (1.0f - a.points[0].y) * h_pt - 0.9f * size;
    emit(out, "q BT /F1 {} Tf {} {} {} rg {} {} Td (",
         {f2(size), f3(c.r), f3(c.g), f3(c.b), f2(x), f2(y)});
    out += winansi_encode(a.text);
    out += ") Tj ET Q\n";
}

// Where a text comment's letters may lie on the page, in the page's fractions: from its anchor
// to one font size a letter (wider than any letter of the font) to the right, and from its
// anchor down past the lowest descender.
Box text_extent(const Annotation& a, float w_pt, float h_pt) {
    if (a.points.empty()) {
        return {};
    }
    const Point p = a.points[0];
    const auto letters = static_cast<float>(to_scalars(a.text).size());
    // Both sizes are in page fractions: letters times the width fraction across, and 1.2 font
    // sizes converted to a height fraction down; width 0.02 on 612×792 gives about 0.0185 of the
    // height.
    return {p.x, p.y, p.x + letters * a.width, p.y + 1.2f * a.width * w_pt / h_pt};
}

// Whether the two boxes share some area.
bool overlap(const Box& a, const Box& b) {
    // Strict comparisons: boxes that only touch along an edge do not overlap.
    return a.min_x < b.max_x && b.min_x < a.max_x && a.min_y < b.max_y && b.min_y < a.max_y;
}

}  // namespace

std::string format_fixed(float value, int decimals) {
    std::string out;
    append_fixed(out, value, decimals);
    return out;
}

// Writes the text as single-byte codes for a PDF literal string.
std::string winansi_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Typographic punctuation and the euro map to their single-byte codes. Parentheses and
    // backslash are escaped, so "a(b)" becomes "a\(b\)". Other characters from 0x20 to 0xFF pass
    // as their own byte; every other character becomes '?'.
    for (const char32_t c : to_scalars(text)) {
        switch (c) {
            case 0x2013:
                out.push_back('\x96');
                continue;
            case 0x2014:
                out.push_back('\x97');
                continue;
            case 0x2018:
                out.push_back('\x91');
                continue;
            case 0x2019:
                out.push_back('\x92');
                continue;
            case 0x201A:
                out.push_back('\x82');
                continue;
            case 0x201C:
                out.push_back('\x93');
                continue;
            case 0x201D:
                out.push_back('\x94');
                continue;
            case 0x201E:
                out.push_back('\x84');
                continue;
            case 0x2022:
                out.push_back('\x95');
                continue;
            case 0x2026:
                out.push_back('\x85');
                continue;
            case 0x20AC:
                out.push_back('\x80');
                continue;
            case '(':
            case ')':
            case '\\':
                out.push_back('\\');
                out.push_back(static_cast<char>(c));
                continue;
            default:
                break;
        }
        if (c < 0x20 || c > 0xFF) {
            out.push_back('?');
        } else {
            out.push_back(static_cast<char>(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

std::string annotation_ops(const std::vector<Annotation>& annotations, float w_pt, float h_pt) {
    std::string out;
    for (std::size_t i = 0; i < annotations.size(); ++i) {
        const Annotation& a = annotations[i];
        // Redactions draw nothing here; the comment below says they are burned into the picture.
        if (a.kind == AnnotationKind::Redact) {
            continue;
        }
        // The comments are drawn over the picture, but one that comes before a redaction lies
        // under it, as the screen shows it: it is drawn only outside the boxes of the redactions
        // after it, which are burned into the picture. A text comment that any of them may touch
        // is left out whole, as its letters would stay in the file, readable under any cover.
        std::vector<Box> covering;
        // Only redactions later in the list cover this annotation; earlier ones lie under it.
        for (std::size_t j = i + 1; j < annotations.size(); ++j) {
            if (annotations[j].kind == AnnotationKind::Redact) {
                covering.push_back(first_two_box(annotations[j].points));
            }
        }
        if (a.kind == AnnotationKind::Text) {
            const Box extent = text_extent(a, w_pt, h_pt);
            if (std::none_of(covering.begin(), covering.end(),
                             [&](const Box& b) { return overlap(extent, b); })) {
                text_ops(out, a, w_pt, h_pt);
            }
            continue;
        }
        // The q opened here holds all the clips, and the Q after the drawing restores the
        // unclipped state before the next annotation.
        if (!covering.empty()) {
            out += "q";
            for (const Box& b : covering) {
                // The page less the box, by the even-odd rule; each clip narrows the last.
                emit(out, " 0 0 {} {} re {} {} {} {} re W* n",
                     {f2(w_pt), f2(h_pt), f2(b.min_x * w_pt), f2((1.0f - b.max_y) * h_pt),
                      f2((b.max_x - b.min_x) * w_pt), f2((b.max_y - b.min_y) * h_pt)});
            }
            out += "\n";
        }
        switch (a.kind) {
            case AnnotationKind::Pen:
            case AnnotationKind::Highlighter:
                stroke_ops(out, a, w_pt, h_pt);
                break;
            case AnnotationKind::Arrow:
                arrow_ops(out, a, w_pt, h_pt);
                break;
            case AnnotationKind::Rectangle:
                rectangle_ops(out, a, w_pt, h_pt);
                break;
            case AnnotationKind::Ellipse:
                ellipse_ops(out, a, w_pt, h_pt);
                break;
            case AnnotationKind::Text:
            case AnnotationKind::Redact:
                break;
        }
        if (!covering.empty()) {
            out += "Q\n";
        }
    }
    return out;
}

std::string ocr_text_ops(const std::vector<OcrWord>& words, float w_pt, float h_pt) {
    std::string out;
    for (const OcrWord& word : words) {
        // The font size is 80% of the word box's height, at least 1 pt. The em sum estimates the
        // word's printed width. For "word" 0.1 wide and 0.02 high on 612×792, size is 12.672, em
        // 2.22, est 28.13. Tz stretches horizontally to fill the 61.2 pt, about 217.5 percent,
        // kept within 10 to 400.
        const float size = std::max(word.h * h_pt * 0.8f, 1.0f);
        float em = 0.0f;
        for (const char32_t c : to_scalars(word.text)) {
            em += char_width(c);
        }
        const float est = size * em;
        // Written as a negation so a NaN estimate is skipped too; an empty word gives 0 and is
        // skipped.
        if (!(est > 0.0f)) {
            continue;
        }
        const float tz = std::min(std::max(word.w * w_pt / est * 100.0f, 10.0f), 400.0f);
        const float x = word.x * w_pt;
        // The baseline lies 0.82 of the word's height below its top edge.
        const float y = (1.0f - word.y - 0.82f * word.h) * h_pt;
        // Render mode 3 Tr draws the glyphs invisibly, so the words can be found and selected
        // without showing over the picture.
        emit(out, "q BT 3 Tr /F1 {} Tf {} Tz {} {} Td (", {f2(size), f1(tz), f2(x), f2(y)});
        out += winansi_encode(word.text);
        out += ") Tj ET Q\n";
    }
    return out;
}

std::string page_content(float w_pt, float h_pt, std::string_view ops) {
    std::string out;
    out.reserve(64 + ops.size());
    // The cm scales the image's unit square to the whole page; drawing it first puts the
    // annotations and OCR text after it, on top.
    emit(out, "q {} 0 0 {} 0 0 cm /Im0 Do Q\n", {f2(w_pt), f2(h_pt)});
    out.append(ops);
    return out;
}

}  // namespace tv
