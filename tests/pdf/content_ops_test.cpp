/*
 * Checks the PDF content-stream text built for a page: fixed-point number formatting, page size in
 * points, WinAnsi string encoding, the operators for each annotation kind, clipping of comments
 * that lie under a later redaction, and invisible OCR text. Annotation points are fractions of the
 * page with y pointing down, and the expected strings show them mapped onto a 600 × 800 pt page
 * with y pointing up.
 */
#include "pdf/content_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pdf/pdf_writer.h"

namespace tv {
namespace {

// Width is a fraction of the page width, so 0.005 on a 600 pt page becomes a 3.00 pt line.
Annotation make(AnnotationKind kind, std::vector<Point> pts, float width, Rgb colour = {0, 0, 0},
                std::string text = {}) {
    Annotation a;
    a.kind = kind;
    a.points = std::move(pts);
    a.width = width;
    a.colour = colour;
    a.text = std::move(text);
    return a;
}

TEST(FormatFixed, ExactValueTiesToEvenAndNegativeZero) {
    const struct {
        float value;
        int decimals;
        const char* text;
    } cases[] = {
        {0.125f, 2, "0.12"},  // exact tie: even digit
        {0.375f, 2, "0.38"},  // exact tie: even digit upwards
        {2.25f, 1, "2.2"},
        {2.75f, 1, "2.8"},
        {0.005f, 2, "0.00"},    // 0.004999999888... as a float
        {-0.001f, 2, "-0.00"},  // negative that rounds to zero keeps its sign
        {-12.5f, 2, "-12.50"},
        {220.0f / 255.0f, 3, "0.863"},
        {38.0f / 255.0f, 3, "0.149"},
        {0.0f, 3, "0.000"},
        {1.0f, 3, "1.000"},
        {595.44f, 2, "595.44"},
        {1e10f, 2, "10000000000.00"},  // never an exponent
        {164.4737f, 1, "164.5"},
    };
    // Rounding works on the float's exact binary value, with ties going to the even digit: 0.125f
    // is exact and gives 0.12, while 0.005f lies just below the half and gives 0.00.
    for (const auto& c : cases) {
        EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.value;
    }
}

TEST(PageSize, PointsFromPixelsAndDpi) {
    // 1654 px at 200 dpi is 1654 × 72 / 200 = 595.44 pt, and 2339 px gives 842.04 pt.
    auto [w, h] = page_size_pt(1654, 2339, 200.0f);
    EXPECT_EQ(format_fixed(w, 2), "595.44");
    EXPECT_EQ(format_fixed(h, 2), "842.04");
    EXPECT_EQ(page_content(w, h, ""), "q 595.44 0 0 842.04 0 0 cm /Im0 Do Q\n");
    // A dpi that is zero, below one or NaN acts as one pixel per inch, so 10 px becomes 10 × 72 =
    // 720 pt.
    for (const float dpi : {0.0f, 0.5f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(page_size_pt(10, 20, dpi), std::make_pair(720.0f, 1440.0f)) << dpi;
    }
}

TEST(WinAnsiEncode, ExampleAndSubstitutions) {
    const std::string out = winansi_encode("Größe (5 €) – “ok”");
    const std::string expected(
        "\x47\x72\xF6\xDF\x65\x20\x5C\x28\x35\x20\x80\x5C\x29\x20\x96\x20"
        "\x93\x6F\x6B\x94");
    EXPECT_EQ(out, expected);
    // A backslash is escaped by doubling it, and control characters such as newline and tab become
    // '?'.
    EXPECT_EQ(winansi_encode("a\\b\nc\td"), "a\\\\b?c?d");
    EXPECT_EQ(
        winansi_encode("\xC5\x92\xE2\x84\xA2\xE2\x80\x95\xE2\x80\x9A\xE2\x80\xA6\xE2\x80\xA2"),
        "??\x3F\x82\x85\x95");  // U+0152, U+2122, U+2015 unlisted; then listed ones
}

constexpr float W = 600.0f;
constexpr float H = 800.0f;
constexpr Rgb RED{220, 38, 38};

TEST(AnnotationOps, EachKind) {
    // Traced from the first case: (0.1, 0.2) maps to x = 0.1 × 600 = 60 and y = 800 − 0.2 × 800 =
    // 640, and red's 220 / 255 is written as 0.863. A one-point pen draws a zero-length line, so
    // the round cap leaves a dot. Swapped rectangle corners give the same re operator. The
    // ellipse's control points sit 0.5523 of each radius from the axes, for example 165.69 of the
    // 300 pt radius. Text is set 0.9 of its font size below the anchor (19.20 × 0.9 = 17.28) and
    // may fall off the page.
    const struct {
        const char* name;
        Annotation a;
        const char* ops;
    } cases[] = {
        {"pen", make(AnnotationKind::Pen, {{0.1f, 0.2f}, {0.5f, 0.5f}}, 0.005f, RED),
         "q 0.863 0.149 0.149 RG 3.00 w 1 J 1 j\n60.00 640.00 m\n300.00 400.00 l\nS Q\n"},
        {"pen dot", make(AnnotationKind::Pen, {{0.1f, 0.2f}}, 0.005f, RED),
         "q 0.863 0.149 0.149 RG 3.00 w 1 J 1 j\n60.00 640.00 m\n60.00 640.00 l\nS Q\n"},
        {"highlighter",
         make(AnnotationKind::Highlighter, {{0.1f, 0.2f}, {0.5f, 0.2f}}, 0.01f, {250, 204, 21}),
         "q /GSh gs 0.980 0.800 0.082 RG 6.00 w 1 J 1 j\n60.00 640.00 m\n300.00 640.00 l\nS Q\n"},
        {"pen without points", make(AnnotationKind::Pen, {}, 0.005f), ""},
        {"rectangle", make(AnnotationKind::Rectangle, {{0.1f, 0.2f}, {0.5f, 0.5f}}, 0.005f, RED),
         "q 0.863 0.149 0.149 RG 3.00 w 1 j 60.00 400.00 240.00 240.00 re S Q\n"},
        {"rectangle swapped",
         make(AnnotationKind::Rectangle, {{0.5f, 0.5f}, {0.1f, 0.2f}}, 0.005f, RED),
         "q 0.863 0.149 0.149 RG 3.00 w 1 j 60.00 400.00 240.00 240.00 re S Q\n"},
        {"ellipse", make(AnnotationKind::Ellipse, {{1.0f, 1.0f}, {0.0f, 0.0f}}, 0.0f),
         "q 0.000 0.000 0.000 RG 0.00 w 600.00 400.00 m 600.00 620.91 465.69 800.00 300.00 "
         "800.00 c 134.31 800.00 0.00 620.91 0.00 400.00 c 0.00 179.09 134.31 0.00 300.00 0.00 c "
         "465.69 0.00 600.00 179.09 600.00 400.00 c S Q\n"},
        {"arrow", make(AnnotationKind::Arrow, {{0.1f, 0.5f}, {0.5f, 0.5f}, {0.9f, 0.9f}}, 0.005f),
         "q 0.000 0.000 0.000 RG 3.00 w 1 J 1 j 60.00 400.00 m 300.00 400.00 l S\n"
         "300.00 400.00 m 277.31 410.96 l S\n300.00 400.00 m 277.31 389.04 l S\nQ\n"},
        {"arrow of zero length", make(AnnotationKind::Arrow, {{0.5f, 0.5f}, {0.5f, 0.5f}}, 0.005f),
         "q 0.000 0.000 0.000 RG 3.00 w 1 J 1 j 300.00 400.00 m 300.00 400.00 l S\n"
         "300.00 400.00 m 300.00 400.00 l S\n300.00 400.00 m 300.00 400.00 l S\nQ\n"},
        {"arrow with one point", make(AnnotationKind::Arrow, {{0.5f, 0.5f}}, 0.005f), ""},
        {"text", make(AnnotationKind::Text, {{0.1f, 0.1f}}, 0.032f, {37, 99, 235}, "Hi (x)\nŒ"),
         "q BT /F1 19.20 Tf 0.145 0.388 0.922 rg 60.00 702.72 Td (Hi \\(x\\)?"
         "?) Tj ET Q\n"},
        {"text below the page", make(AnnotationKind::Text, {{0.0f, 1.0f}}, 0.05f, {}, "x"),
         "q BT /F1 30.00 Tf 0.000 0.000 0.000 rg 0.00 -27.00 Td (x) Tj ET Q\n"},
        {"redaction", make(AnnotationKind::Redact, {{0.1f, 0.1f}, {0.2f, 0.2f}}, 0.0f), ""},
    };
    // The arrow shaft runs from the first to the second point with the head on the second, and a
    // third point adds nothing. A single point, or a redaction, yields no operators.
    for (const auto& c : cases) {
        EXPECT_EQ(annotation_ops({c.a}, W, H), c.ops) << c.name;
    }
}

TEST(AnnotationOps, CommentsFollowListOrder) {
    const auto pen = make(AnnotationKind::Pen, {{0.1f, 0.2f}}, 0.005f);
    const auto rect = make(AnnotationKind::Rectangle, {{0.1f, 0.2f}, {0.5f, 0.5f}}, 0.005f);
    // With no redaction after them, annotations are emitted one after another in list order.
    EXPECT_EQ(annotation_ops({rect, pen}, W, H),
              annotation_ops({rect}, W, H) + annotation_ops({pen}, W, H));
}

// A comment before a redaction lies under it: drawn only outside the box, or, as text, not at
// all when the box may touch it. A comment after a redaction lies on top and stays as it is.
TEST(AnnotationOps, CommentsUnderALaterRedaction) {
    const auto pen = make(AnnotationKind::Pen, {{0.1f, 0.2f}, {0.5f, 0.5f}}, 0.005f, RED);
    const auto box = make(AnnotationKind::Redact, {{0.2f, 0.5f}, {0.4f, 0.25f}}, 0.0f);
    const auto far = make(AnnotationKind::Redact, {{0.8f, 0.8f}, {0.9f, 0.9f}}, 0.0f);
    // Anchor (0.1, 0.3), a letter 0.032 of the page wide at most and 0.0288 of it high: the
    // four letters reach x = 0.228 and y = 0.3288, into the box.
    const auto text = make(AnnotationKind::Text, {{0.1f, 0.3f}}, 0.032f, {}, "Name");
    // The page rectangle and the box form two subpaths, and W* clips to their even-odd interior,
    // which is everything outside the box. Corners (0.2, 0.5) and (0.4, 0.25) give x 120 to 240
    // and y 400 to 600.
    const std::string clip = "q 0 0 600.00 800.00 re 120.00 400.00 120.00 200.00 re W* n\n";
    // Each later redaction adds its own clip inside the same q, so the pen shows only outside both
    // boxes. Text is dropped only when a later box may touch it.
    const struct {
        const char* name;
        std::vector<Annotation> list;
        std::string ops;
    } cases[] = {
        {"pen under", {pen, box}, clip + annotation_ops({pen}, W, H) + "Q\n"},
        {"pen on top", {box, pen}, annotation_ops({pen}, W, H)},
        {"pen under two",
         {pen, box, far},
         "q 0 0 600.00 800.00 re 120.00 400.00 120.00 200.00 re W* n 0 0 600.00 800.00 re "
         "480.00 80.00 60.00 80.00 re W* n\n" +
             annotation_ops({pen}, W, H) + "Q\n"},
        {"text under", {text, box}, ""},
        {"text beside a later one", {text, far}, annotation_ops({text}, W, H)},
        {"text on top", {box, text}, annotation_ops({text}, W, H)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(annotation_ops(c.list, W, H), c.ops) << c.name;
    }
}

TEST(OcrTextOps, InvisibleWordsWithClampedScaling) {
    // Words use render mode 3, which makes them invisible. A box 0.05 × 800 = 40 pt high gives a
    // 32 pt font with its baseline 32.8 pt below the box top (720 → 687.20). The size never drops
    // below 1, Tz is clamped to 10..400, and an empty word yields nothing.
    const struct {
        OcrWord word;
        const char* ops;
    } cases[] = {
        {{"Hallo", 0.1f, 0.1f, 0.2f, 0.05f},
         "q BT 3 Tr /F1 32.00 Tf 164.5 Tz 60.00 687.20 Td (Hallo) Tj ET Q\n"},
        {{"", 0.1f, 0.1f, 0.2f, 0.05f}, ""},
        {{"Wide", 0.0f, 0.0f, 1.0f, 0.001f},  // size floors at 1, very wide box
         "q BT 3 Tr /F1 1.00 Tf 400.0 Tz 0.00 799.34 Td (Wide) Tj ET Q\n"},
        {{"narrow", 0.0f, 0.5f, 0.0001f, 0.05f},
         "q BT 3 Tr /F1 32.00 Tf 10.0 Tz 0.00 367.20 Td (narrow) Tj ET Q\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ocr_text_ops({c.word}, W, H), c.ops) << c.word.text;
    }
}

}  // namespace
}  // namespace tv
