// OpenGL textures for page pictures, thumbnails and icons. The TextureId is the GL texture name,
// which the UI hands to ImGui as its texture id.
#pragma once

#include "app/context.h"

namespace tv {

// GUI thread only, while the GL context is current. Textures still alive when the window closes
// go with the context.
class GlTextureHost : public TextureHost {
public:
    TextureId create_texture(std::string_view name, std::uint32_t width, std::uint32_t height,
                             const std::uint8_t* rgba) override;
    void release_texture(TextureId id) override;
};

}  // namespace tv
