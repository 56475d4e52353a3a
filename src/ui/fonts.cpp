#include "ui/fonts.h"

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

    std::error_code ec;
    // AddFontFromFileTTF asserts on a missing file in debug builds, so look first.
    if (!ttf_path.empty() && std::filesystem::is_regular_file(ttf_path, ec)) {
        ImFontConfig cfg;
        cfg.OversampleH = 1;
        cfg.OversampleV = 1;
        out.fonts.body = atlas.AddFontFromFileTTF(ttf_path.c_str(), BODY_TEXT_SIZE * scale, &cfg,
                                                  ui_glyph_ranges());
        if (out.fonts.body != nullptr) {
            out.fonts.small = atlas.AddFontFromFileTTF(ttf_path.c_str(), SMALL_TEXT_SIZE * scale,
                                                       &cfg, ui_glyph_ranges());
        }
    }
    if (out.fonts.body == nullptr || out.fonts.small == nullptr) {
        atlas.Clear();
        atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        ImFontConfig cfg;
        cfg.SizePixels = BODY_TEXT_SIZE * scale;
        out.fonts.body = atlas.AddFontDefault(&cfg);
        cfg.SizePixels = SMALL_TEXT_SIZE * scale;
        out.fonts.small = atlas.AddFontDefault(&cfg);
    } else {
        out.loaded_face = true;
    }
    if (scale > 0.0f && scale != 1.0f) {
        out.fonts.body->Scale = 1.0f / scale;
        out.fonts.small->Scale = 1.0f / scale;
    }
    atlas.Build();
    g_fonts = out.fonts;
    return out;
}

const Fonts& ui_fonts() {
    return g_fonts;
}

}  // namespace tv
