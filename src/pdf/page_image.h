// Page pictures as the PDF stores them: redactions burned in black, then one baseline JPEG
// (JFIF 1.02, 4:4:4, Annex K tables) per page.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "annot/annotation.h"
#include "base/expected.h"
#include "imaging/picture.h"

namespace tv {

// Pixels x0 <= x < x1, y0 <= y < y1; empty unless x1 > x0 and y1 > y0.
struct PixelBox {
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool operator==(const PixelBox&) const = default;
};

// Every pixel the redaction's box touches, cut to the picture.
PixelBox redaction_box(const Annotation& redaction, std::uint32_t width, std::uint32_t height);

// The non-empty boxes of the page's redactions, in list order.
std::vector<PixelBox> redaction_boxes(const std::vector<Annotation>& annotations,
                                      std::uint32_t width, std::uint32_t height);

// A private copy with every redaction black. Without redactions a plain copy; with them grey
// stays grey and any other layout becomes RGB. The shared picture is not touched.
Picture burn_redactions(const Picture& picture, const std::vector<Annotation>& annotations);

struct JpegImage {
    std::vector<std::uint8_t> bytes;
    bool grey = false;
};

// Encodes the picture with the given boxes painted black, row by row as the encoder consumes
// them, so no full copy of the page is made: the result equals encoding burn_redactions' copy.
// quality is clamped to 1..100. Fails with the codec's own message (e.g. a side above its
// limit, or an empty picture). Thread-safe: every call has its own encoder.
Expected<JpegImage> encode_page_jpeg(const Picture& picture, std::span<const PixelBox> boxes,
                                     int quality);

}  // namespace tv
