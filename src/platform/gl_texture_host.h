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
    TextureExtent texture_extent(TextureId id) const override;

private:
    // A large picture texture: its storage, which the picture may fill only in part.
    struct Placed {
        std::uint32_t storage_width = 0;
        std::uint32_t storage_height = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        bool one_channel = false;
    };
    struct Spare {
        unsigned tex = 0;  // GL texture name, 0 for none
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

    // Whether the current context has texture swizzling (OpenGL 3.3 and later); asked once.
    bool can_swizzle();
    int swizzle_ = -1;
    // Large picture textures alive now, by GL name.
    std::unordered_map<unsigned, Placed> placed_;
    // The storage of the last large picture texture released, one for one-channel and one for
    // RGBA storage: the page shown next is put into it when it fits, instead of allocating anew.
    // They go with the context at the end.
    Spare spares_[2];
};

}  // namespace tv
