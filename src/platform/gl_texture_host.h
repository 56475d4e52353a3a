// OpenGL textures for page pictures, thumbnails and icons. The TextureId is the GL texture name,
// which the UI hands to ImGui as its texture id.
#pragma once

#include <unordered_map>

#include "app/context.h"

namespace tv {

// GUI thread only, while the GL context is current. Textures still alive when the window closes
// go with the context.
class GlTextureHost : public TextureHost {
public:
    TextureId create_texture(std::string_view name, std::uint32_t width, std::uint32_t height,
                             const std::uint8_t* rgba) override;
    // Grey pixels stay one channel on the GPU where the context can swizzle them to grey RGB;
    // RGB pixels go up as RGB. Neither is copied into an RGBA picture first.
    TextureId create_picture_texture(std::string_view name, std::uint32_t width,
                                     std::uint32_t height, PixelFormat format,
                                     const std::uint8_t* pixels) override;
    void release_texture(TextureId id) override;

private:
    struct Shape {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        bool one_channel = false;
        bool operator==(const Shape&) const = default;
    };
    struct Spare {
        unsigned tex = 0;  // GL texture name, 0 for none
        Shape shape;
    };

    // Whether the current context has texture swizzling (OpenGL 3.3 and later); asked once.
    bool can_swizzle();
    int swizzle_ = -1;
    // Large picture textures alive now, by GL name, with their storage's shape.
    std::unordered_map<unsigned, Shape> shapes_;
    // The last large picture texture released: a page shown next with a picture of the same
    // size fills it instead of allocating anew. It goes with the context at the end.
    Spare spare_;
};

}  // namespace tv
