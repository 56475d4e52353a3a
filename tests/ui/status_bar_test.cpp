/*
 * Tests the status bar drawn in the bottom panel window: how the error flag sets the status text
 * colour, when the zoom buttons appear and how they change App's zoom mode and manual zoom, the
 * zoom percent and page counter strings, and whether the shown fit figure matches the drawn
 * picture after the layout changes. The tests read ImGui's draw lists directly. draws_colour scans
 * a window's vertex colours, and drawn_text rebuilds the drawn characters by matching vertex UVs
 * to font-atlas glyphs, which shown_percent then parses. Each fixture test builds an App, runs
 * frames through the harness h_, and then checks the App state or the drawn output.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>

#include "ui/status_bar.h"
#include "ui/zoom.h"
#include "ui_fixture.h"

namespace tv::testing {
namespace {

// The ImGui name of the window that holds the status bar; every lookup in this file matches it
// exactly.
const char* const BOTTOM = "##bottom_panel";

class StatusBar : public UiFrameTest {};

// Answers whether any vertex in the window's current draw list has exactly this packed colour. It
// answers false when no window has that name, so a missing panel reads as the colour not being
// drawn.
bool draws_colour(const char* window, ImU32 colour) {
    ImGuiWindow* w = ImGui::FindWindowByName(window);
    if (w == nullptr) {
        return false;
    }
    for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
        if (v.col == colour) {
            return true;
        }
    }
    return false;
}

TEST_F(StatusBar, StatusTextColourFollowsTheErrorFlagInBothAppearances) {
    for (const Theme theme : {Theme::Light, Theme::Dark}) {
        for (const bool error : {false, true}) {
            SCOPED_TRACE(std::string(theme == Theme::Dark ? "dark" : "light") +
                         (error ? " error" : " info"));
            // A fresh App for each of the four theme and flag combinations, so no state carries
            // over from the previous case.
            App app = make_test_app();  // no pages: the status text is all the bar draws
            app.appearance = theme;
            app.status_text = "Etwas ist passiert";
            app.status_error = error;
            h_.frame(app);
            // The frame copies the appearance into the global DARK, which the palette reads, so
            // the colour lookups below use the theme that was just set.
            EXPECT_EQ(DARK, theme == Theme::Dark);
            // Exactly one of the two text colours must appear: the error colour when the flag is
            // set, the weak colour otherwise.
            EXPECT_EQ(draws_colour(BOTTOM, palette_u32(ERROR_TEXT)), error);
            EXPECT_EQ(draws_colour(BOTTOM, palette_u32(WEAK_TEXT)), !error);
        }
    }
}

TEST_F(StatusBar, ZoomControlsShowOnlyWithPages) {
    App app = make_test_app();
    h_.frame(app);
    EXPECT_FALSE(h_.find_item(app, BOTTOM, "##zoom_in"));
    add_page(app);
    h_.frame(app);
    EXPECT_TRUE(h_.find_item(app, BOTTOM, "##zoom_in"));
}

TEST_F(StatusBar, ZoomButtonsStepTheLadderAndFitKeepsTheManualZoom) {
    App app = app_with_pages(1);
    app.zoom_mode = ZoomMode::Manual;
    app.manual_zoom = 1.0f;
    // Several frames, so item positions are read only after the layout has settled.
    h_.frames(app, 3);
    const auto zoom_in_at = h_.find_item(app, BOTTOM, "##zoom_in");
    const auto zoom_out_at = h_.find_item(app, BOTTOM, "##zoom_out");
    const auto fit_at = h_.find_item(app, BOTTOM, "##zoom_fit");
    ASSERT_TRUE(zoom_in_at);
    ASSERT_TRUE(zoom_out_at);
    ASSERT_TRUE(fit_at);
    // Left to right: zoom out, zoom in, fit.
    EXPECT_LT(zoom_out_at->x, zoom_in_at->x);
    EXPECT_LT(zoom_in_at->x, fit_at->x);

    // The steps are exact ladder values: in from 1.0 gives 1.5, then out twice gives 1.5 → 1.0 →
    // 0.75.
    h_.click(app, *zoom_in_at);
    EXPECT_EQ(app.manual_zoom, 1.5f);
    EXPECT_EQ(zoom_percent_text(app), "150 %");
    h_.click(app, *zoom_out_at);
    h_.click(app, *zoom_out_at);
    EXPECT_EQ(app.manual_zoom, 0.75f);
    EXPECT_EQ(zoom_percent_text(app), "75 %");
    EXPECT_EQ(app.zoom_mode, ZoomMode::Manual);

    // Fit changes only the mode. manual_zoom keeps 0.75 while Fit is active.
    h_.click(app, *fit_at);
    EXPECT_EQ(app.zoom_mode, ZoomMode::Fit);
    EXPECT_EQ(app.manual_zoom, 0.75f);
}

// The figure comes from fit_zoom in Fit mode and from manual_zoom in Manual mode, rounded to the
// nearest whole percent: 0.734 → 73.4 → "73 %". In each case the unused zoom differs, so reading
// the wrong field fails.
TEST(ZoomPercent, RoundsToWholePercent) {
    struct Case {
        ZoomMode mode;
        float manual, fit;
        const char* text;
    };
    const Case cases[] = {
        {ZoomMode::Fit, 2.0f, 0.734f, "73 %"},
        {ZoomMode::Manual, 0.05f, 0.734f, "5 %"},
        {ZoomMode::Manual, 30.0f, 1.0f, "3000 %"},
        {ZoomMode::Fit, 1.0f, 0.16f, "16 %"},
    };
    for (const Case& c : cases) {
        // A plain App with no fixture frame, because zoom_percent_text only formats fields.
        App app;
        app.zoom_mode = c.mode;
        app.manual_zoom = c.manual;
        app.fit_zoom = c.fit;
        EXPECT_EQ(zoom_percent_text(app), c.text);
    }
}

// The highlight is the flagged pages plus the current page. When it is a single page, the counter
// names it one-based ("Seite 2 von 3" for index 1). Otherwise it counts the pages: flag {2} with
// current 0 gives 2, and flags {0,1,3} with current 3 give 3.
TEST_F(StatusBar, PageCounterNamesThePageOrTheSelection) {
    struct Case {
        std::size_t pages;
        std::vector<std::size_t> selected;
        std::size_t current;
        Language lang;
        const char* text;
    };
    const Case cases[] = {
        {1, {}, 0, Language::German, "Seite 1 von 1"},
        {3, {1}, 1, Language::German, "Seite 2 von 3"},
        {3, {2}, 0, Language::German, "2 Seiten ausgewählt"},
        {4, {0, 1, 3}, 3, Language::German, "3 Seiten ausgewählt"},
        {3, {}, 2, Language::English, "Page 3 of 3"},
    };
    for (const Case& c : cases) {
        App app = app_with_pages(c.pages);
        for (std::size_t i : c.selected) {
            app.pages[i].selected = true;
        }
        app.current_page = c.current;
        // LANG is process-wide and is stored again before each case is formatted.
        LANG.store(c.lang);
        EXPECT_EQ(page_counter_text(app), c.text);
    }
}

// The characters drawn in `colour` in a window's draw list, read back from the font atlas glyph
// by glyph (blanks draw nothing and so are missing).
std::string drawn_text(const char* window, ImU32 colour) {
    std::string out;
    ImGuiWindow* w = ImGui::FindWindowByName(window);
    if (w == nullptr) {
        return out;
    }
    const auto& vtx = w->DrawList->VtxBuffer;
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // Finds the glyph whose atlas UV rectangle has exactly these corners, searching fonts in atlas
    // order. The comparison is exact, so only quads whose UVs equal a glyph's own UVs match.
    const auto glyph_at = [atlas](ImVec2 uv0, ImVec2 uv1) -> const ImFontGlyph* {
        for (const ImFont* f : atlas->Fonts) {
            for (const ImFontGlyph& g : f->Glyphs) {
                if (g.U0 == uv0.x && g.V0 == uv0.y && g.U1 == uv1.x && g.V1 == uv1.y) {
                    return &g;
                }
            }
        }
        return nullptr;
    };
    // A glyph is a quad of four vertices, with its top-left corner at i and its bottom-right at
    // i+2. A match skips the whole quad. Anything else advances one vertex, so other shapes of any
    // size are stepped over.
    for (int i = 0; i + 3 < vtx.Size;) {
        const ImFontGlyph* g = vtx[i].col == colour ? glyph_at(vtx[i].uv, vtx[i + 2].uv) : nullptr;
        if (g == nullptr) {
            ++i;
            continue;
        }
        // Non-ASCII glyphs become '?', which keeps one character per glyph.
        out += g->Codepoint < 128 ? static_cast<char>(g->Codepoint) : '?';
        i += 4;
    }
    return out;
}

// The zoom figure that the status bar shows, from the digits before "%".
std::optional<int> shown_percent() {
    // Blanks draw no glyph, so "150 %" reads back as "150%".
    const std::string text = drawn_text(BOTTOM, palette_u32(WEAK_TEXT));
    const std::size_t at = text.find('%');
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::size_t from = at;
    // Walks back over the digits that directly precede the first '%'. For "75%", `from` goes from
    // 2 to 0 and stoi("75") gives 75.
    while (from > 0 && std::isdigit(static_cast<unsigned char>(text[from - 1]))) {
        --from;
    }
    // A '%' with no digit before it counts as no figure.
    if (from == at) {
        return std::nullopt;
    }
    return std::stoi(text.substr(from, at - from));
}

TEST_F(StatusBar, TheFitFigureIsThatOfThePictureInEveryFrameLeftOnScreen) {
    App app = make_test_app();
    // The page is 600 points wide, so the zoom actually drawn is the image width divided by 600.
    add_page(app, 600, 800);  // 600 x 800 points
    h_.frames(app, 6);
    // The details button sits in the top panel. Each click toggles a row there, which changes the
    // room left for the picture.
    const auto details = h_.find_item(app, "##top_panel", "##details");
    ASSERT_TRUE(details);
    struct Case {
        const char* name;
        std::function<void()> act;  // one or more frames of input
    };
    ImGuiIO& io = ImGui::GetIO();
    const Case cases[] = {
        {"details row shown", [&] { h_.click(app, *details); }},
        {"details row hidden", [&] { h_.click(app, *details); }},
        {"window made lower", [&] { io.DisplaySize.y -= 120.0f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept so the final check can require that each action really changed the fit zoom, rather
        // than passing on an unchanged figure.
        const float before = app.fit_zoom;
        c.act();
        // A frame after which the program asks for no other stays on screen until the next
        // input: its figure must be the zoom at which its picture is drawn.
        for (int i = 0; i < 6; ++i) {
            // Reads the repaint request counter. If the frame raises it, another frame follows at
            // once, so that frame never rests on screen and is not checked.
            const int asked = h_.platform.repaint->now.load();
            h_.frame(app);
            if (h_.platform.repaint->now.load() != asked) {
                continue;
            }
            const auto shown = shown_percent();
            ASSERT_TRUE(shown);
            const float drawn = (app.image_rect.max_x - app.image_rect.min_x) / 600.0f;
            // The tolerance is half a percent for rounding plus a small float slack. For example,
            // a drawn zoom of 0.734 gives 73.4, and a shown 73 passes.
            EXPECT_NEAR(*shown, drawn * 100.0f, 0.5f + 1e-3f) << "frame " << i;
        }
        EXPECT_NE(app.fit_zoom, before);
    }
}

}  // namespace
}  // namespace tv::testing
