// The drawing operators of a page's content stream: the image placement, the invisible layer of
// recognised words, and every comment kind as PDF vector graphics or text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "annot/annotation.h"

namespace tv {

// One recognised word; position and size are fractions of the page like annotation points.
struct OcrWord {
    std::string text;
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
};

inline constexpr float ELLIPSE_KAPPA = 0.5522848f;

// Fixed-point text of a single-precision value with `decimals` digits: the nearest decimal to the
// exact value, ties to even, never an exponent, "-" kept for negatives that round to zero.
// Independent of the process locale.
std::string format_fixed(float value, int decimals);

// The body of a PDF literal string in WinAnsiEncoding (without the parentheses).
std::string winansi_encode(std::string_view text);

// w_pt, h_pt: the page size in points. Redactions write nothing (they are burned in).
std::string annotation_ops(const std::vector<Annotation>& annotations, float w_pt, float h_pt);
std::string ocr_text_ops(const std::vector<OcrWord>& words, float w_pt, float h_pt);

// The image placement line followed by the given word and comment operators.
std::string page_content(float w_pt, float h_pt, std::string_view ops);

}  // namespace tv
