#include "ui/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

#include <imgui_freetype.h>

#include "ui/palette.h"

namespace tv {

namespace {
Fonts g_fonts;
}

const ImWchar* ui_glyph_ranges() {
    static const ImWchar ranges[] = {
        0x0020, 0x00FF,  // Basic Latin and Latin-1
        0x2010, 0x203A,  // dashes, quotes, bullet, ellipsis, single guillemets
        0x20AC, 0x20AC,  // euro sign
        0,
    };
    return ranges;
}

namespace {

// The whole file, or nothing when it cannot be opened or is too big for ImGui's int sizes. A
// read cut short leaves a truncated font, which the build then refuses.
std::vector<char> read_font_file(const std::string& path) {
    std::error_code ec;
    // Reading a fifo or a device under a font's name could hold the start forever.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
        return {};
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > static_cast<std::uintmax_t>(std::numeric_limits<int>::max())) {
        return {};
    }
    std::vector<char> bytes(static_cast<std::size_t>(size));
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// FreeType opens a truncated face as long as the tables it must have are whole, and ImGui skips
// the glyphs it cannot load or render, so a damaged file may build into a font that draws
// nothing. Plain text needs every printable ASCII glyph, with ink where the letter has some.
bool draws_plain_text(const ImFont& font) {
    for (ImWchar c = 0x21; c <= 0x7E; ++c) {
        const ImFontGlyph* glyph = font.FindGlyphNoFallback(c);
        if (glyph == nullptr || !glyph->Visible) {
            return false;
        }
    }
    return true;
}

}  // namespace

FontBuild build_fonts(ImFontAtlas& atlas, const std::string& ttf_path, float scale) {
    FontBuild out;
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = 0;

    struct Wanted {
        ImFont** slot;
        float size;
    };
    // The body font goes first: the first font of the atlas is ImGui's default.
    const Wanted wanted[] = {{&out.fonts.body, BODY_TEXT_SIZE},
                             {&out.fonts.small, SMALL_TEXT_SIZE},
                             {&out.fonts.size13, 13.0f},
                             {&out.fonts.size14, 14.0f},
                             {&out.fonts.size20, 20.0f}};

    // ImGui asserts on an empty buffer instead of failing, and a face it cannot open fails the
    // whole atlas: both have to be caught here for the built-in font to stand in.
    const std::vector<char> bytes = read_font_file(ttf_path);
    out.loaded_face = !bytes.empty();
    if (out.loaded_face) {
        // The sizes share one copy of the file, which the atlas frees through the first of them.
        void* data = IM_ALLOC(bytes.size());
        std::memcpy(data, bytes.data(), bytes.size());
        for (const Wanted& w : wanted) {
            ImFontConfig cfg;
            cfg.OversampleH = 1;
            cfg.OversampleV = 1;
            cfg.FontDataOwnedByAtlas = &w == &wanted[0];
            *w.slot = atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()),
                                                 w.size * scale, &cfg, ui_glyph_ranges());
        }
        out.loaded_face = atlas.Build() &&
                          std::all_of(std::begin(wanted), std::end(wanted),
                                      [](const Wanted& w) { return draws_plain_text(**w.slot); });
    }
    if (!out.loaded_face) {
        atlas.Clear();
        atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        for (const Wanted& w : wanted) {
            ImFontConfig cfg;
            cfg.SizePixels = w.size * scale;
            *w.slot = atlas.AddFontDefault(&cfg);
        }
        atlas.Build();
    }
    if (scale > 0.0f && scale != 1.0f) {
        for (const Wanted& w : wanted) {
            (*w.slot)->Scale = 1.0f / scale;
        }
    }
    g_fonts = out.fonts;
    return out;
}

const Fonts& ui_fonts() {
    return g_fonts;
}

ImFont* font_for_size(float points) {
    ImFont* best = nullptr;
    float best_distance = 0.0f;
    for (ImFont* f : {g_fonts.body, g_fonts.small, g_fonts.size13, g_fonts.size14,
                      g_fonts.size20}) {
        if (f == nullptr) {
            continue;
        }
        const float d = std::fabs(f->FontSize * f->Scale - points);
        if (best == nullptr || d < best_distance) {
            best = f;
            best_distance = d;
        }
    }
    return best;
}

}  // namespace tv
