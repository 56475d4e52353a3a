#include "platform/gl_texture_host.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "imaging/convert.h"

#ifndef GL_TEXTURE_SWIZZLE_RGBA
#define GL_TEXTURE_SWIZZLE_RGBA 0x8E46
#endif

namespace tv {
namespace {

GLuint new_texture() {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return tex;
}

// Rows widened to RGBA a band at a time into the bound texture, so that no RGBA copy of the
// whole picture exists. A band stays in the cache between its widening and its upload.
void fill_as_rgba(std::uint32_t width, std::uint32_t height, PixelFormat format,
                  const std::uint8_t* pixels) {
    constexpr std::uint32_t BAND_ROWS = 64;
    const std::size_t channels = format == PixelFormat::Grey ? 1 : 3;
    std::vector<std::uint8_t> band(std::size_t{width} * std::min(height, BAND_ROWS) * 4);
    for (std::uint32_t y = 0; y < height; y += BAND_ROWS) {
        const std::uint32_t rows = std::min(BAND_ROWS, height - y);
        to_rgba_pixels(pixels + std::size_t{y} * width * channels, format, band.data(),
                       std::size_t{rows} * width);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(y), static_cast<GLsizei>(width),
                        static_cast<GLsizei>(rows), GL_RGBA, GL_UNSIGNED_BYTE, band.data());
    }
}

// Textures of at least this many pixels are kept for reuse when released (see spare_).
constexpr std::size_t REUSE_MIN_PIXELS = 1024 * 1024;

}  // namespace

TextureId GlTextureHost::create_texture(std::string_view /*name*/, std::uint32_t width,
                                        std::uint32_t height, const std::uint8_t* rgba) {
    const GLuint tex = new_texture();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

TextureId GlTextureHost::create_picture_texture(std::string_view name, std::uint32_t width,
                                                std::uint32_t height, PixelFormat format,
                                                const std::uint8_t* pixels) {
    if (format == PixelFormat::Rgba) {
        return create_texture(name, width, height, pixels);
    }
    const bool one_channel = format == PixelFormat::Grey && can_swizzle();
    const Shape shape{width, height, one_channel};
    const bool reusable = std::size_t{width} * height >= REUSE_MIN_PIXELS;
    GLuint tex = 0;
    if (reusable && spare_.tex != 0 && spare_.shape == shape) {
        // The storage of the page shown before: filling it again spares the allocation and the
        // page faults of tens of megabytes, which took as long as the upload itself.
        tex = spare_.tex;
        spare_.tex = 0;
        glBindTexture(GL_TEXTURE_2D, tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
        tex = new_texture();
        const auto w = static_cast<GLsizei>(width);
        const auto h = static_cast<GLsizei>(height);
        if (one_channel) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
            const GLint grey[] = {GL_RED, GL_RED, GL_RED, GL_ONE};
            glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, grey);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
    }
    if (one_channel) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width),
                        static_cast<GLsizei>(height), GL_RED, GL_UNSIGNED_BYTE, pixels);
    } else {
        fill_as_rgba(width, height, format, pixels);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    if (reusable) {
        shapes_[tex] = shape;
    }
    return tex;
}

void GlTextureHost::release_texture(TextureId id) {
    auto tex = static_cast<GLuint>(id);
    const auto it = shapes_.find(tex);
    if (it != shapes_.end()) {
        // One released page texture waits for the next page; the one it replaces goes.
        std::swap(tex, spare_.tex);
        spare_.shape = it->second;
        shapes_.erase(it);
        if (tex == 0) {
            return;
        }
        shapes_.erase(tex);
    }
    glDeleteTextures(1, &tex);
}

bool GlTextureHost::can_swizzle() {
    if (swizzle_ < 0) {
        // A core profile reports its version as "major.minor ..." first; swizzling is core
        // from 3.3 on. (The extension string of 3.2 would need glGetStringi, not linked here.)
        int major = 0;
        int minor = 0;
        const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        if (version != nullptr && std::sscanf(version, "%d.%d", &major, &minor) == 2) {
            swizzle_ = (major > 3 || (major == 3 && minor >= 3)) ? 1 : 0;
        } else {
            swizzle_ = 0;
        }
    }
    return swizzle_ == 1;
}

}  // namespace tv
