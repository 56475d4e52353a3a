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

// The column right of a picture placed in larger storage and the row below it repeat the
// picture's last column and row, so that filtering at its edges reads what clamping to the edge
// of storage of the picture's own size would read. Filtering never reaches further.
void fill_edges(std::uint32_t width, std::uint32_t height, PixelFormat format, bool one_channel,
                const std::uint8_t* pixels, bool column, bool row) {
    const std::size_t channels = format == PixelFormat::Grey ? 1 : 3;
    const std::size_t out = one_channel ? 1 : 4;
    const std::uint8_t* last_row = pixels + std::size_t{height - 1} * width * channels;
    const GLenum gl_format = one_channel ? GL_RED : GL_RGBA;
    if (row) {
        std::vector<std::uint8_t> edge(std::size_t{width} * out);
        if (one_channel) {
            std::copy_n(last_row, width, edge.data());
        } else {
            to_rgba_pixels(last_row, format, edge.data(), width);
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(height),
                        static_cast<GLsizei>(width), 1, gl_format, GL_UNSIGNED_BYTE, edge.data());
    }
    if (column) {
        // With the corner below the last row when that row is repeated as well.
        const std::uint32_t rows = height + (row ? 1 : 0);
        std::vector<std::uint8_t> edge(std::size_t{rows} * out);
        for (std::uint32_t y = 0; y < rows; ++y) {
            const std::uint8_t* last =
                pixels + (std::size_t{std::min(y, height - 1)} * width + width - 1) * channels;
            if (one_channel) {
                edge[y] = *last;
            } else {
                to_rgba_pixels(last, format, edge.data() + std::size_t{y} * 4, 1);
            }
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(width), 0, 1,
                        static_cast<GLsizei>(rows), gl_format, GL_UNSIGNED_BYTE, edge.data());
    }
}

// Textures of at least this many pixels keep their storage for the next one when released
// (see spares_).
constexpr std::size_t REUSE_MIN_PIXELS = 1024 * 1024;

std::uint64_t area(std::uint32_t width, std::uint32_t height) {
    return std::uint64_t{width} * height;
}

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
    if (format == PixelFormat::Rgba || width == 0 || height == 0) {
        return create_texture(name, width, height, pixels);
    }
    const bool one_channel = format == PixelFormat::Grey && can_swizzle();
    const bool reusable = area(width, height) >= REUSE_MIN_PIXELS;
    Spare& spare = spares_[one_channel ? 1 : 0];
    GLuint tex = 0;
    std::uint32_t storage_width = width;
    std::uint32_t storage_height = height;
    if (reusable && spare.tex != 0 && spare.width >= width && spare.height >= height) {
        // The storage of a page shown before: filling it again spares the allocation and the
        // page faults of tens of megabytes, which take longer than the upload itself.
        tex = spare.tex;
        storage_width = spare.width;
        storage_height = spare.height;
        spare = {};
        glBindTexture(GL_TEXTURE_2D, tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
        if (reusable && spare.tex != 0) {
            // Storage that holds both the spare's shape and this one, where that costs little
            // more than this picture: pages upright and on their side then share one storage,
            // which every later page of either shape fills again.
            const std::uint32_t both_width = std::max(spare.width, width);
            const std::uint32_t both_height = std::max(spare.height, height);
            if (area(both_width, both_height) <= 2 * area(width, height)) {
                storage_width = both_width;
                storage_height = both_height;
            }
            glDeleteTextures(1, &spare.tex);
            spare = {};
        }
        tex = new_texture();
        const auto w = static_cast<GLsizei>(storage_width);
        const auto h = static_cast<GLsizei>(storage_height);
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
    fill_edges(width, height, format, one_channel, pixels, storage_width > width,
               storage_height > height);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (reusable) {
        placed_[tex] = Placed{storage_width, storage_height, width, height, one_channel};
    }
    return tex;
}

void GlTextureHost::release_texture(TextureId id) {
    auto tex = static_cast<GLuint>(id);
    const auto it = placed_.find(tex);
    if (it != placed_.end()) {
        // The larger of the released storage and the spare waits for the next page.
        Spare released{tex, it->second.storage_width, it->second.storage_height};
        Spare& spare = spares_[it->second.one_channel ? 1 : 0];
        placed_.erase(it);
        if (spare.tex == 0 ||
            area(released.width, released.height) >= area(spare.width, spare.height)) {
            std::swap(released, spare);
        }
        tex = released.tex;
        if (tex == 0) {
            return;
        }
    }
    glDeleteTextures(1, &tex);
}

TextureExtent GlTextureHost::texture_extent(TextureId id) const {
    const auto it = placed_.find(static_cast<unsigned>(id));
    if (it == placed_.end()) {
        return {};
    }
    const Placed& p = it->second;
    return {static_cast<float>(p.width) / static_cast<float>(p.storage_width),
            static_cast<float>(p.height) / static_cast<float>(p.storage_height)};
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
