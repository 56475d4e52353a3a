// Feeds arbitrary bytes to the picture decoder: every outcome must be a picture of consistent
// size or an error text, never a crash, a leak or an out-of-bounds access.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "imaging/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the extension hint, so that content without a signature reaches
    // every decoder too.
    static constexpr const char* HINTS[] = {"", "png", "jpg", "bmp", "tif"};
    std::string_view hint = size > 0 ? HINTS[data[0] % 5] : "";
    tv::Expected<tv::Picture> p =
        tv::decode_picture(std::span<const std::uint8_t>(data, size), hint);
    if (p.ok() && p->pixels.size() != p->stride() * p->height)
        std::abort();
    if (!p.ok() && p.error().empty())
        std::abort();
    return 0;
}
