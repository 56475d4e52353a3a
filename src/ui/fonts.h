// The fonts of the interface: the system's sans-serif face at the body and the small text size,
// rasterised by FreeType, with the glyphs the translated texts need.
#pragma once

#include <string>

#include <imgui.h>

namespace tv {

struct Fonts {
    ImFont* body = nullptr;   // 14.5 points; the atlas default, used for buttons too
    ImFont* small = nullptr;  // 12.5 points
    // Further sizes drawn by painters: thumbnail numbers (13), hints (14), the empty-state
    // title (20).
    ImFont* size13 = nullptr;
    ImFont* size14 = nullptr;
    ImFont* size20 = nullptr;
};

// Adds both sizes of the face at ttf_path to the atlas and builds it with the FreeType builder;
// scale is the ratio of framebuffer pixels to points. When the file cannot be read or does not
// build into fonts that draw plain text (empty, truncated, damaged), ImGui's built-in font stands
// in (ASCII only) and the result says so through loaded_face. GUI thread, before the first frame
// and before the renderer uploads the atlas.
struct FontBuild {
    Fonts fonts;
    bool loaded_face = false;
};
FontBuild build_fonts(ImFontAtlas& atlas, const std::string& ttf_path, float scale = 1.0f);

// The fonts of the last build_fonts call.
const Fonts& ui_fonts();

// The built font whose size is closest to `points`, for text drawn at a given size (ImDrawList
// AddText scales it the rest of the way). Null before build_fonts.
ImFont* font_for_size(float points);

// Latin-1, the general punctuation block (dashes, quotes, ellipsis, guillemets) and the euro sign.
const ImWchar* ui_glyph_ranges();

}  // namespace tv
