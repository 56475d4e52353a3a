/*
 * Turns the built-in icon drawings into textures of an installed texture host and draws them
 * tinted. Each pair of icon and pixel size is rasterised once: at the build's prebuilt size from
 * the embedded alpha table, at any other size from the whitened SVG through rasterise_svg, and the
 * texture id is then kept in the cache. install_icon_loader has to run before icon_image yields
 * textures; changing or removing the host empties the cache. The pixels are white, so the tint
 * given at draw time sets the colour.
 */
#include "ui/icons.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "base/assets.h"

namespace tv {

// Made by the build (see cmake/rasterise_icons.cpp): every icon's coverage at
// PREBUILT_ICON_PIXELS, row by row, one icon after the other.
extern const int PREBUILT_ICON_PIXELS;
extern const unsigned char PREBUILT_ICON_ALPHA[];

namespace {

// White RGBA pixels of icon n as the build rasterised it.
std::string prebuilt_icon(std::size_t n) {
    // The prebuilt icons are square, so one icon has side times side pixels.
    const std::size_t pixels =
        static_cast<std::size_t>(PREBUILT_ICON_PIXELS) * PREBUILT_ICON_PIXELS;
    // Every byte starts at 0xff, making the colour white; only each pixel's alpha byte is replaced
    // below.
    std::string rgba(pixels * 4, static_cast<char>(0xff));
    for (std::size_t i = 0; i < pixels; ++i) {
        // Icons lie one after another in the table, so icon n starts n * pixels bytes in: with a
        // side of 16 that is 256 pixels, and icon 2 begins at byte 512.
        rgba[i * 4 + 3] = static_cast<char>(PREBUILT_ICON_ALPHA[n * pixels + i]);
    }
    return rgba;
}

struct IconCache {
    TextureHost* host = nullptr;
    // (icon number, pixel size) -> texture; the texture lives for the rest of the run.
    std::map<std::pair<std::size_t, int>, TextureId> textures;
};

IconCache& cache() {
    static IconCache c;
    return c;
}

const std::array<std::shared_ptr<const std::string>, ICON_COUNT>& prepared_icons() {
    static std::array<std::shared_ptr<const std::string>, ICON_COUNT> table;
    static std::once_flag once;
    // The drawings are read and whitened once, on the first call, even when several threads ask at
    // the same time.
    std::call_once(once, [] {
        for (std::size_t n = 0; n < ICON_COUNT; ++n) {
            const auto bytes = asset("icons/icon" + std::to_string(n) + ".svg");
            table[n] = std::make_shared<const std::string>(white_drawing(
                std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        }
    });
    return table;
}

}  // namespace

void install_icon_loader(TextureHost& host) {
    IconCache& c = cache();
    // Reinstalling the same host keeps the textures already made.
    if (c.host == &host) {
        return;
    }
    c.host = &host;
    // Ids made by the previous host mean nothing to the new one, so they are forgotten.
    c.textures.clear();
}

void uninstall_icon_loader() {
    cache().host = nullptr;
    cache().textures.clear();
}

std::shared_ptr<const std::string> icon_svg(std::size_t n) {
    if (n >= ICON_COUNT) {
        return nullptr;
    }
    return prepared_icons()[n];
}

std::string icon_uri(std::size_t n) {
    return "bytes://icon" + std::to_string(n) + ".svg";
}

IconImage icon_image(std::size_t n, ImU32 tint) {
    IconImage out;
    out.tint = tint;
    IconCache& c = cache();
    if (n >= ICON_COUNT || c.host == nullptr) {
        return out;
    }
    float scale = 1.0f;
    if (ImGui::GetCurrentContext() != nullptr) {
        scale = ImGui::GetIO().DisplayFramebufferScale.y;
    }
    // Example: 16 points at a framebuffer scale of 1.5 give 24 pixels; the floor of one pixel
    // guards against a zero scale.
    const int px = std::max(1, static_cast<int>(std::lround(ICON_SIZE * scale)));
    const auto key = std::make_pair(n, px);
    auto it = c.textures.find(key);
    if (it == c.textures.end()) {
        const std::string rgba =
            px == PREBUILT_ICON_PIXELS ? prebuilt_icon(n) : rasterise_svg(*prepared_icons()[n], px);
        // A failed raster caches nothing, so the next call tries again.
        if (rgba.empty()) {
            return out;
        }
        const TextureId id = c.host->create_texture(
            icon_uri(n), static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(px),
            reinterpret_cast<const std::uint8_t*>(rgba.data()));
        it = c.textures.emplace(key, id).first;
    }
    out.texture = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(it->second));
    return out;
}

void draw_icon(const IconImage& icon) {
    if (icon.texture == nullptr) {
        // The empty item still takes the icon's space, so the layout stays the same without a
        // texture.
        ImGui::Dummy(icon.size);
        return;
    }
    ImGui::Image(icon.texture, icon.size, ImVec2(0, 0), ImVec2(1, 1),
                 ImGui::ColorConvertU32ToFloat4(icon.tint));
}

void draw_icon(ImDrawList* list, const IconImage& icon, ImVec2 top_left) {
    if (icon.texture == nullptr) {
        return;
    }
    list->AddImage(icon.texture, top_left,
                   ImVec2(top_left.x + icon.size.x, top_left.y + icon.size.y), ImVec2(0, 0),
                   ImVec2(1, 1), icon.tint);
}

}  // namespace tv
