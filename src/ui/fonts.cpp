#include "ui/fonts.h"

#include <cmath>
#include <filesystem>
#include <system_error>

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

    std::error_code ec;
    // AddFontFromFileTTF asserts on a missing file in debug builds, so look first.
    out.loaded_face = !ttf_path.empty() && std::filesystem::is_regular_file(ttf_path, ec);
    for (const Wanted& w : wanted) {
        if (!out.loaded_face) {
            break;
        }
        ImFontConfig cfg;
        cfg.OversampleH = 1;
        cfg.OversampleV = 1;
        *w.slot = atlas.AddFontFromFileTTF(ttf_path.c_str(), w.size * scale, &cfg,
                                           ui_glyph_ranges());
        out.loaded_face = *w.slot != nullptr;
    }
    if (!out.loaded_face) {
        atlas.Clear();
        atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        for (const Wanted& w : wanted) {
            ImFontConfig cfg;
            cfg.SizePixels = w.size * scale;
            *w.slot = atlas.AddFontDefault(&cfg);
        }
    }
    if (scale > 0.0f && scale != 1.0f) {
        for (const Wanted& w : wanted) {
            (*w.slot)->Scale = 1.0f / scale;
        }
    }
    atlas.Build();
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
