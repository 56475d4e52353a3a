#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "support/env.h"
#include "ui/fonts.h"
#include "ui_fixture.h"

namespace tv::testing {
namespace {

class SystemFont : public UiFrameTest {
protected:
    ~SystemFont() override { install(TEST_FONT); }

    // build_fonts into the context's atlas, made ready for a frame as the renderer would.
    static FontBuild install(const std::string& path) {
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        const FontBuild b = build_fonts(atlas, path);
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
        atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
        return b;
    }
};

std::string test_font_bytes() {
    std::ifstream in(TEST_FONT, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The big-endian number of `bytes` bytes at `at`, as the font's tables store them.
std::size_t big_endian(const std::string& s, std::size_t at, std::size_t bytes) {
    std::size_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    }
    return v;
}

// The font with every byte of its glyph outlines set to `fill`; the table directory, the maps
// and the metrics stay whole, so FreeType still opens it.
std::string with_outlines_filled(std::string font, char fill) {
    // The table directory follows the 12-byte header: 16 bytes an entry, of tag, checksum,
    // offset and length.
    const std::size_t tables = big_endian(font, 4, 2);
    for (std::size_t i = 0; i < tables; ++i) {
        const std::size_t entry = 12 + 16 * i;
        if (font.compare(entry, 4, "glyf") == 0) {
            const std::size_t offset = big_endian(font, entry + 8, 4);
            std::fill_n(font.begin() + static_cast<std::ptrdiff_t>(offset),
                        big_endian(font, entry + 12, 4), fill);
            return font;
        }
    }
    ADD_FAILURE() << "the test font has no glyf table";
    return font;
}

std::string garbage(std::size_t size) {
    std::mt19937 random(7);
    std::string s(size, '\0');
    for (char& c : s) {
        c = static_cast<char>(random() & 0xff);
    }
    return s;
}

TEST_F(SystemFont, DamagedFileFallsBackToTheBuiltInFontAndTheFrameRuns) {
    const std::string whole = test_font_bytes();
    ASSERT_GT(whole.size(), 300000u);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"cut to 100 bytes", whole.substr(0, 100)},
        {"cut to 5000 bytes", whole.substr(0, 5000)},
        {"cut to 20000 bytes", whole.substr(0, 20000)},
        {"cut to 300000 bytes", whole.substr(0, 300000)},
        {"random bytes", garbage(50000)},
        {"unreadable outlines", with_outlines_filled(whole, '\xff')},
        {"blank outlines", with_outlines_filled(whole, '\0')},
    };
    TempDir dir;
    const std::filesystem::path path = dir.path() / "DejaVuSans.ttf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        const FontBuild b = install(path.string());
        EXPECT_FALSE(b.loaded_face);
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        ASSERT_TRUE(atlas.IsBuilt());
        ASSERT_NE(b.fonts.body, nullptr);
        EXPECT_EQ(atlas.Fonts[0], b.fonts.body);
        EXPECT_EQ(ui_fonts().size20, b.fonts.size20);
        const ImFontGlyph* a = b.fonts.body->FindGlyphNoFallback('A');
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->Visible);

        // A whole frame of the program draws its texts with the built-in font.
        App app = app_with_pages(2);
        float width = 0.0f;
        h_.frame(app, [&width] { width = ImGui::CalcTextSize("Scannen").x; });
        EXPECT_GT(width, 20.0f);
    }
    // The same file whole again builds its own face.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole;
    EXPECT_TRUE(install(path.string()).loaded_face);
}

}  // namespace
}  // namespace tv::testing
