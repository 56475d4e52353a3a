// The page picture: 8-bit grey or 8-bit RGB pixels, shared immutably between the GUI thread and
// the workers once it has been made.
// Layer: imaging engine (picture, codecs, conversions, resampling); uses base/ only, never the
// application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/pixel_buffer.h"

namespace tv {

enum class PixelFormat : std::uint8_t { Grey = 1, Rgb = 3, Rgba = 4 };

// Tightly packed rows, top row first, no padding. Rgba appears only on the way to textures.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat format = PixelFormat::Rgb;
    PixelBuffer pixels;

    std::size_t channels() const { return static_cast<std::size_t>(format); }
    std::size_t stride() const { return std::size_t{width} * channels(); }
    bool empty() const { return width == 0 || height == 0; }
    const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * stride(); }
    std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * stride(); }
};

// A page picture is never changed after it is shared: edits make a new one and swap the pointer.
// The pointer's identity names the page for straightening results.
using PicturePtr = std::shared_ptr<const Picture>;

// A picture of the given size, all bytes zero. A large one costs no writing until the caller
// fills it: its zeros are the kernel's fresh pages.
Picture make_picture(std::uint32_t width, std::uint32_t height, PixelFormat format);

inline PicturePtr share(Picture&& p) {
    return std::make_shared<const Picture>(std::move(p));
}

}  // namespace tv
