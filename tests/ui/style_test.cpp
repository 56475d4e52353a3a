/*
 * Tests the installed ImGui styles, the palette, the accent button, the font set and the icons.
 * The style checks read installed_style for each appearance after install_styles. The palette and
 * accent-fill tests flip the global DARK and set it back to false at the end, so later tests start
 * in the light appearance. The icon tests rasterise each SVG and inspect the textures that
 * icon_image creates through the installed icon loader and a fake texture host.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/accent_button.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/palette.h"
#include "ui_fixture.h"

namespace tv::testing {
namespace {

class Style : public UiFrameTest {};

// Packs a float colour into ImGui's 32-bit form, so it compares exactly with IM_COL32 literals.
ImU32 u32(const ImVec4& c) {
    return ImGui::ColorConvertFloat4ToU32(c);
}

TEST_F(Style, InactiveButtonsAreFramedInBothAppearances) {
    install_styles();
    struct Case {
        bool dark;
        Rgb fill;
        Rgb border;
    };
    // Fill and border colours for light and then dark. The window background is checked against
    // PANEL_FILL from the palette rather than against a literal.
    for (const Case& c :
         {Case{false, {255, 255, 255}, {205, 205, 205}}, Case{true, {58, 61, 68}, {84, 84, 84}}}) {
        const ImGuiStyle& s = installed_style(c.dark);
        EXPECT_EQ(u32(s.Colors[ImGuiCol_Button]), IM_COL32(c.fill.r, c.fill.g, c.fill.b, 255));
        EXPECT_EQ(u32(s.Colors[ImGuiCol_FrameBg]), IM_COL32(c.fill.r, c.fill.g, c.fill.b, 255));
        EXPECT_EQ(u32(s.Colors[ImGuiCol_Border]),
                  IM_COL32(c.border.r, c.border.g, c.border.b, 255));
        EXPECT_EQ(s.FrameBorderSize, 1.0f);
        EXPECT_EQ(s.FrameRounding, 6.0f);
        EXPECT_EQ(s.FramePadding.x, 12.0f);
        const PaletteColour& panel = PANEL_FILL;
        const Rgb p = c.dark ? panel.dark : panel.light;
        EXPECT_EQ(u32(s.Colors[ImGuiCol_WindowBg]), IM_COL32(p.r, p.g, p.b, 255));
    }
}

TEST_F(Style, ControlsAreAtLeast28PointsHigh) {
    App app = make_test_app();
    float height = 0.0f;
    // The button is measured in its own probe window, drawn within one harness frame.
    h_.frame(app, [&height] {
        ImGui::Begin("probe");
        ImGui::Button("x");
        height = ImGui::GetItemRectSize().y;
        ImGui::End();
    });
    EXPECT_GE(height, 28.0f);
}

TEST_F(Style, PaletteFollowsDark) {
    // palette() picks the light or dark entry of a colour according to DARK.
    DARK = false;
    EXPECT_EQ(palette(ACCENT), (Rgb{10, 100, 220}));
    EXPECT_EQ(palette(ERROR_TEXT), (Rgb{190, 40, 40}));
    DARK = true;
    EXPECT_EQ(palette(ACCENT), (Rgb{64, 140, 255}));
    EXPECT_EQ(palette(SIDE_PANEL_FILL), (Rgb{35, 37, 41}));
    DARK = false;
}

// The disabled fill carries alpha 115 (115/255 ≈ 45 %), and each stored channel is the accent's
// own. Premultiplying light accent 10,100,220 gives 4.5→5, 45.1→45 and 99.2→99. Dark accent
// 64,140,255 gives 28.9→29, 63.1→63 and 115.
TEST_F(Style, DisabledAccentFillIsAccentAt45Percent) {
    struct Case {
        bool dark;
        int r, g, b;  // premultiplied, alpha 115
    };
    for (const Case& c : {Case{false, 5, 45, 99}, Case{true, 29, 63, 115}}) {
        DARK = c.dark;
        const ImU32 fill = accent_button_fill(/*enabled=*/false);
        const int a = static_cast<int>((fill >> IM_COL32_A_SHIFT) & 0xff);
        EXPECT_EQ(a, 115);
        // Multiplies a channel by a/255 and rounds half up, to compare with the premultiplied
        // values in the table.
        auto premultiplied = [a](ImU32 v, int shift) {
            return static_cast<int>(((v >> shift) & 0xff) * a / 255.0 + 0.5);
        };
        EXPECT_NEAR(premultiplied(fill, IM_COL32_R_SHIFT), c.r, 1);
        EXPECT_NEAR(premultiplied(fill, IM_COL32_G_SHIFT), c.g, 1);
        EXPECT_NEAR(premultiplied(fill, IM_COL32_B_SHIFT), c.b, 1);
        EXPECT_EQ(accent_button_fill(true), palette_u32(ACCENT));
    }
    DARK = false;
}

TEST_F(Style, AccentButtonTakesClicksOnlyWhenEnabled) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        App app = make_test_app();
        bool clicked = false;
        const char* name = enabled ? "enabled" : "disabled";
        auto draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(300, 300));
            ImGui::Begin(name);
            clicked |= accent_button(0, "Scannen", enabled);
            ImGui::End();
        };
        // Two frames first, so the window exists and has its layout before the click is aimed at
        // it.
        h_.frames(app, 2, draw);
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        ASSERT_NE(w, nullptr);
        // The button is the window's only item: its top left sits at the content start.
        const ImVec2 inside(w->DC.CursorStartPos.x + 20.0f, w->DC.CursorStartPos.y + 10.0f);
        h_.click(app, inside, draw);
        EXPECT_EQ(clicked, enabled);
        // The content the button takes up must be at least 30 points high.
        EXPECT_GE(w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y, 30.0f);
    }
}

TEST_F(Style, FontsCoverTheTextsOfAllThreeLanguages) {
    const Fonts& f = ui_fonts();
    ASSERT_NE(f.body, nullptr);
    ASSERT_NE(f.small, nullptr);
    EXPECT_FLOAT_EQ(f.body->FontSize, 14.5f);
    EXPECT_FLOAT_EQ(f.small->FontSize, 12.5f);
    // Sizes map to the nearest built face: 13.1 → size13 and 14 → size14, while 20 and anything
    // larger, such as 40, map to size20.
    EXPECT_EQ(font_for_size(20.0f), f.size20);
    EXPECT_EQ(font_for_size(13.1f), f.size13);
    EXPECT_EQ(font_for_size(14.0f), f.size14);
    EXPECT_EQ(font_for_size(40.0f), f.size20);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], f.body);  // the default font
    for (ImWchar c : {ImWchar(0x00E4), ImWchar(0x00DF), ImWchar(0x00E7), ImWchar(0x2026),
                      ImWchar(0x201E), ImWchar(0x00AB), ImWchar(0x2013), ImWchar(0x20AC)}) {
        // FindGlyphNoFallback gives null for a missing code point instead of the substitute glyph,
        // so each listed character must really be in the body font.
        EXPECT_NE(f.body->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }
}

TEST_F(Style, MissingFontFileFallsBackToTheBuiltInFont) {
    ImFontAtlas atlas;
    // A path that cannot be opened leaves loaded_face false, yet a body font is still built.
    const FontBuild b = build_fonts(atlas, "/nonexistent/font.ttf");
    EXPECT_FALSE(b.loaded_face);
    EXPECT_NE(b.fonts.body, nullptr);
    build_fonts(*ImGui::GetIO().Fonts, TEST_FONT);  // restore the fonts of the harness
}

TEST_F(Style, EveryIconRasterisesAsAWhiteDrawing) {
    for (std::size_t n = 0; n < ICON_COUNT; ++n) {
        SCOPED_TRACE(n);
        const auto svg = icon_svg(n);
        ASSERT_TRUE(svg);
        // Every SVG must start with a white fill attribute, so tinting alone sets its colour.
        EXPECT_EQ(svg->find("<svg fill=\"#ffffff\" "), 0u);
        // Rasterising at 16 must give 16 × 16 RGBA pixels, which is 1024 bytes.
        const std::string rgba = rasterise_svg(*svg, 16);
        ASSERT_EQ(rgba.size(), 16u * 16u * 4u);
        std::size_t covered = 0;
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            // A pixel counts as covered when its alpha is above 128. The red channel must be 255
            // everywhere.
            covered += static_cast<unsigned char>(rgba[i + 3]) > 128 ? 1 : 0;
            EXPECT_EQ(static_cast<unsigned char>(rgba[i]), 255u);
        }
        // Something is drawn, and not just a filled square.
        EXPECT_GT(covered, 16u);
        EXPECT_LT(covered, 16u * 16u - 16u);
    }
    // Icon indices 24 and 9 give the same drawing. An index of ICON_COUNT or more gives no SVG.
    EXPECT_EQ(*icon_svg(24), *icon_svg(9));
    EXPECT_EQ(icon_svg(ICON_COUNT), nullptr);
}

// Two tints of icon 7 share one texture, created once. The tint travels in IconImage instead.
TEST_F(Style, IconsAreRasterisedOncePerSizeAndTinted) {
    install_icon_loader(h_.platform.textures);
    const std::size_t before = h_.platform.textures.created;
    const IconImage a = icon_image(7, IM_COL32(1, 2, 3, 255));
    const IconImage b = icon_image(7, IM_COL32(9, 9, 9, 255));
    EXPECT_EQ(h_.platform.textures.created, before + 1);
    EXPECT_EQ(a.texture, b.texture);
    EXPECT_NE(a.texture, nullptr);
    EXPECT_EQ(b.tint, IM_COL32(9, 9, 9, 255));
    EXPECT_EQ(a.size.x, 16.0f);
    const auto id = static_cast<TextureId>(reinterpret_cast<std::uintptr_t>(a.texture));
    ASSERT_EQ(h_.platform.textures.live.count(id), 1u);
    EXPECT_EQ(h_.platform.textures.live.at(id).name, "bytes://icon7.svg");

    // A framebuffer scale of 2 gives a separate 32-pixel texture for the same icon. The scale is
    // set back before any assertion, so a failure cannot leave it at 2.
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(2.0f, 2.0f);
    const IconImage big = icon_image(7, IM_COL32_WHITE);
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    EXPECT_NE(big.texture, a.texture);
    const auto big_id = static_cast<TextureId>(reinterpret_cast<std::uintptr_t>(big.texture));
    EXPECT_EQ(h_.platform.textures.live.at(big_id).width, 32u);
    // An out-of-range index gives a null texture and no texture is created.
    EXPECT_EQ(icon_image(ICON_COUNT, IM_COL32_WHITE).texture, nullptr);
}

// The pixels uploaded for each icon must equal rasterise_svg at 16 byte for byte, and exactly one
// texture is created per icon.
TEST_F(Style, IconsRasterisedByTheBuildAreTheSameDrawings) {
    FakeTextureHost host;  // a host of its own: no icon of another test is cached for it
    install_icon_loader(host);
    for (std::size_t n = 0; n < ICON_COUNT; ++n) {
        SCOPED_TRACE(n);
        const IconImage icon = icon_image(n, IM_COL32_WHITE);
        const auto id = static_cast<TextureId>(reinterpret_cast<std::uintptr_t>(icon.texture));
        ASSERT_EQ(host.live.count(id), 1u);
        const std::string expected = rasterise_svg(*icon_svg(n), 16);
        EXPECT_EQ(std::string(host.live.at(id).rgba.begin(), host.live.at(id).rgba.end()),
                  expected);
    }
    EXPECT_EQ(host.created, ICON_COUNT);
    // The local host is destroyed when the test ends, so the loader is pointed back at the harness
    // host.
    uninstall_icon_loader();
    install_icon_loader(h_.platform.textures);
}

}  // namespace
}  // namespace tv::testing
