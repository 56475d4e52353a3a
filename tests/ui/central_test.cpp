// The central page area in whole headless frames: view texture, fit and manual zoom, the empty
// state and the busy card; and the comment painter's output.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>

#include "app/page_list.h"
#include "base/i18n.h"
#include "imaging/resize.h"
#include "ui/annotation_painter.h"
#include "ui/busy_card.h"
#include "ui/central_panel.h"
#include "ui/page_view.h"
#include "ui/zoom.h"
#include "ui_fixture.h"

namespace tv::testing {
namespace {

class Central : public UiFrameTest {};

const char* const CENTRAL_WINDOW = "##central_area";

ImVec2 central_avail() {
    ImGuiWindow* w = ImGui::FindWindowByName(CENTRAL_WINDOW);
    return ImVec2(w->ContentRegionRect.GetWidth(), w->ContentRegionRect.GetHeight());
}

TEST(ViewTexture, LongestSideIsAtMost4096) {
    struct Case {
        std::uint32_t w, h, tw, th;
    };
    const Case cases[] = {{6000, 4000, 4096, 2730},
                          {10000, 1, 4096, 1},
                          {4096, 10, 4096, 10},
                          {1700, 2338, 1700, 2338}};
    for (const Case& c : cases) {
        EXPECT_EQ(view_texture_size(c.w, c.h), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h;
    }
}

TEST(ViewTexture, LevelIsTheSmallestReductionThatStillCoversTheDrawnPage) {
    struct Case {
        std::uint32_t w, h;
        float drawn_w, drawn_h;
        std::uint32_t level;
    };
    const Case cases[] = {
        // An A4 page at 300 dpi fitted into the window, upright and on its side.
        {2480, 3508, 419.6f, 593.5f, 2},
        {3508, 2480, 836.3f, 591.2f, 2},
        // Exactly a quarter still holds; a hundredth of a pixel more needs the half.
        {2480, 3508, 620.0f, 877.0f, 2},
        {2480, 3508, 620.01f, 877.0f, 1},
        {3508, 2480, 877.0f, 620.01f, 1},
        // The page as large as the picture or larger: the picture itself.
        {2480, 3508, 1240.5f, 1754.7f, 0},
        {2480, 3508, 2381.0f, 3367.4f, 0},
        {40, 60, 2000.0f, 3000.0f, 0},
        // Odd sides: a level counts the picture's pixels, not its texels.
        {2481, 3509, 620.25f, 877.25f, 2},
        {2481, 3509, 620.3f, 877.25f, 1},
        // The narrower direction may decide.
        {2480, 3508, 100.0f, 877.5f, 1},
        // Nothing to draw: down to one pixel on the longer side, never further.
        {100, 50, 0.0f, 0.0f, 7},
        {1, 8'000'000, 0.0001f, 590.0f, 13},
        {1, 1, 0.0f, 0.0f, 0},
        // No number, or no picture: the picture itself.
        {2480, 3508, std::nanf(""), 590.0f, 0},
        {0, 3508, 10.0f, 10.0f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(view_texture_level(c.w, c.h, c.drawn_w, c.drawn_h), c.level)
            << c.w << "x" << c.h << " drawn " << c.drawn_w << "x" << c.drawn_h;
    }
}

TEST(FitZoom, FitsThePageLessTheMarginsWithAFloor) {
    EXPECT_NEAR(fit_zoom_for(ImVec2(852, 600), {612.0f, 841.68f}), 0.6511f, 1e-4f);
    EXPECT_FLOAT_EQ(fit_zoom_for(ImVec2(40, 600), {612.0f, 841.68f}), 0.01f);
    // 0 / 0 in one direction is no number; the other decides.
    EXPECT_FLOAT_EQ(fit_zoom_for(ImVec2(252, 52), {100.0f, 0.0f}), 2.0f);
    EXPECT_NEAR(fit_zoom_for(ImVec2(252, 552), {0.0f, 100.0f}), 5.0f, 1e-5f);
}

TEST_F(Central, ShowsTheCurrentPageFittedAndCentredWithItsViewTexture) {
    App app = make_test_app();
    // The rows around the area have their heights from the second frame on.
    h_.frame(app);
    add_page(app, 1700, 2338);
    app.pages[0].dpi = 200.0f;
    h_.frames(app, 4);

    ASSERT_TRUE(app.pages[0].view_texture);
    const auto& live = h_.platform.textures.live;
    const auto it = live.find(app.pages[0].view_texture->id());
    ASSERT_NE(it, live.end());
    EXPECT_EQ(it->second.name, "page");
    // The page on screen is some 410 x 560 pixels: a quarter of the picture covers it.
    EXPECT_EQ(it->second.width, 425u);
    EXPECT_EQ(it->second.height, 585u);
    const std::size_t made = h_.platform.textures.created;
    h_.frame(app);
    EXPECT_EQ(h_.platform.textures.created, made);  // made once, not every frame

    EXPECT_NEAR(app.page_size_pt.first, 612.0f, 1e-3f);
    EXPECT_NEAR(app.page_size_pt.second, 841.68f, 1e-2f);
    EXPECT_FLOAT_EQ(app.fit_zoom, fit_zoom_for(central_avail(), app.page_size_pt));
    const Box& r = app.image_rect;
    EXPECT_NEAR(r.max_x - r.min_x, 612.0f * app.fit_zoom, 1e-2f);
    ImGuiWindow* w = ImGui::FindWindowByName(CENTRAL_WINDOW);
    EXPECT_NEAR((r.min_x + r.max_x) / 2, w->ContentRegionRect.GetCenter().x, 0.5f);
    EXPECT_NEAR((r.min_y + r.max_y) / 2, w->ContentRegionRect.GetCenter().y, 0.5f);
}

// The view texture is made from the picture as it is: grey stays grey and RGB stays RGB (the
// host draws both like their RGBA expansion), and only a picture above the size limit is
// scaled, keeping its format.
TEST_F(Central, ViewTextureKeepsThePictureFormatAndItsPixels) {
    struct Case {
        PixelFormat format;
        std::uint32_t w, h, tw, th;
    };
    const Case cases[] = {{PixelFormat::Grey, 30, 20, 30, 20},
                          {PixelFormat::Rgb, 30, 20, 30, 20},
                          {PixelFormat::Grey, 5000, 10, 4096, 8}};
    for (const Case& c : cases) {
        App app = make_test_app();
        // At 100 % the page is drawn as large as its picture, which goes up whole.
        app.zoom_mode = ZoomMode::Manual;
        Picture p = make_picture(c.w, c.h, c.format);
        for (std::size_t i = 0; i < p.pixels.size(); ++i) {
            p.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
        }
        Page& page = app.pages.emplace_back();
        page.picture = share(std::move(p));
        page.dpi = 72.0f;
        h_.frame(app);

        ASSERT_TRUE(app.pages[0].view_texture) << c.w;
        const auto& entry = h_.platform.textures.live.at(app.pages[0].view_texture->id());
        EXPECT_EQ(entry.format, c.format) << c.w;
        EXPECT_EQ(entry.width, c.tw);
        EXPECT_EQ(entry.height, c.th);
        if (c.w == c.tw) {
            const Picture& pic = *app.pages[0].picture;
            const std::size_t ch = pic.channels();
            for (const std::size_t px : {std::size_t{0}, std::size_t{17}, std::size_t{599}}) {
                for (std::size_t k = 0; k < 3; ++k) {
                    EXPECT_EQ(entry.rgba[px * 4 + k], pic.pixels[px * ch + (ch == 1 ? 0 : k)])
                        << "pixel " << px;
                }
                EXPECT_EQ(entry.rgba[px * 4 + 3], 255);
            }
        }
    }
}

// The page image's draw command in the central area: its texture and far texture coordinates.
std::optional<std::pair<ImTextureID, ImVec2>> page_image_uv(TextureId id) {
    for (ImGuiWindow* w : GImGui->Windows) {
        const ImDrawList& list = *w->DrawList;
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.TextureId != reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)))
                continue;
            ImVec2 far(0.0f, 0.0f);
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const ImDrawVert& v = list.VtxBuffer[list.IdxBuffer[cmd.IdxOffset + i]];
                far = ImVec2(std::max(far.x, v.uv.x), std::max(far.y, v.uv.y));
            }
            return std::make_pair(cmd.TextureId, far);
        }
    }
    return std::nullopt;
}

// At the fitted zoom the view texture holds the page reduced by a power of two, as little as
// still covers the page on screen; zooming in past it makes it anew at the reduction needed, up
// to the picture itself, while zooming out or back to the fit keeps it until the page is shown
// again.
TEST_F(Central, ViewTextureHoldsWhatIsDrawnAndIsMadeAnewOnlyWhenZoomedPastIt) {
    App app = make_test_app();
    h_.frame(app);
    // A 300 dpi page with odd sides, so that the last texels stand for less than a whole block.
    Picture p = make_picture(2481, 3509, PixelFormat::Grey);
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
        p.pixels[i] = static_cast<std::uint8_t>((i * 37 + i / 2481) % 251);
    }
    Page& page = app.pages.emplace_back();
    page.picture = share(std::move(p));
    page.dpi = 300.0f;
    add_page(app);
    app.current_page = 0;
    h_.frames(app, 3);

    const auto& textures = h_.platform.textures;
    const auto shown = [&] {
        EXPECT_TRUE(app.pages[0].view_texture);
        return textures.live.at(app.pages[0].view_texture->id());
    };

    {
        const auto& t = shown();
        EXPECT_EQ(t.width, 621u);  // 2481 / 4, the last column a quarter of a block
        EXPECT_EQ(t.height, 878u);
        EXPECT_EQ(t.format, PixelFormat::Grey);
        const Picture want = reduce_by_power_of_two(*app.pages[0].picture, 2);
        bool same = true;
        for (std::size_t i = 0; i < want.pixels.size(); ++i) {
            same = same && t.rgba[i * 4] == want.pixels[i];
        }
        EXPECT_TRUE(same);
        // The page ends inside the last column and row.
        const auto drawn = page_image_uv(app.pages[0].view_texture->id());
        ASSERT_TRUE(drawn);
        EXPECT_NEAR(drawn->second.x, 2481.0f / 4.0f / 621.0f, 1e-6f);
        EXPECT_NEAR(drawn->second.y, 3509.0f / 4.0f / 878.0f, 1e-6f);
    }

    // Each zoom step in, the texture's width, and whether the step made it anew.
    struct Step {
        float zoom;
        std::uint32_t width;
        bool made;
    };
    const Step steps_in[] = {{0.75f, 621, false},   // 447 pixels wide on screen
                             {1.0f, 621, false},    // 596: a quarter of 2481 still covers it
                             {1.5f, 1241, true},    // 893: the half
                             {2.0f, 1241, false},   // 1191
                             {3.0f, 2481, true},    // 1787: the picture itself
                             {4.0f, 2481, false}};  // enlarged from the picture, as ever
    for (const Step& s : steps_in) {
        const std::size_t made = textures.created;
        zoom_in(app);
        h_.frames(app, 2);
        EXPECT_FLOAT_EQ(app.manual_zoom, s.zoom);
        EXPECT_EQ(shown().width, s.width) << s.zoom;
        EXPECT_EQ(textures.created - made, s.made ? 1u : 0u) << s.zoom;
        // A reduced texture holds at least as many of the page's pixels as are drawn.
        const auto drawn = page_image_uv(app.pages[0].view_texture->id());
        ASSERT_TRUE(drawn) << s.zoom;
        if (s.width < 2481) {
            EXPECT_GE(static_cast<float>(s.width) * drawn->second.x,
                      app.image_rect.max_x - app.image_rect.min_x)
                << s.zoom;
        }
    }
    EXPECT_EQ(shown().height, 3509u);

    // Out again, to the fit and to a small zoom: the full texture stays.
    const std::size_t made = textures.created;
    for (int i = 0; i < 6; ++i) {
        zoom_out(app);
        h_.frames(app, 2);
    }
    app.zoom_mode = ZoomMode::Fit;
    h_.frames(app, 2);
    EXPECT_EQ(textures.created, made);
    EXPECT_EQ(shown().width, 2481u);

    // Shown again after another page: reduced for the fit once more.
    app.current_page = 1;
    h_.frames(app, 2);
    EXPECT_FALSE(app.pages[0].view_texture);
    app.current_page = 0;
    h_.frames(app, 2);
    EXPECT_EQ(shown().width, 621u);
}

// Paging through a long document keeps one view texture alive, the shown page's: the others'
// are released when another page is shown, and a page shown again gets its texture anew.
TEST_F(Central, OnlyTheShownPageKeepsItsViewTexture) {
    App app = app_with_pages(6);
    auto view_textures = [&] {
        std::size_t n = 0;
        for (const auto& [id, entry] : h_.platform.textures.live) {
            n += entry.name == "page" ? 1 : 0;
        }
        return n;
    };
    for (const std::size_t shown : {0, 1, 2, 5, 3, 0}) {
        app.current_page = shown;
        h_.frames(app, 2);
        for (std::size_t i = 0; i < app.pages.size(); ++i) {
            EXPECT_EQ(app.pages[i].view_texture.has_value(), i == shown) << shown << " " << i;
        }
        EXPECT_EQ(view_textures(), 1u) << shown;
    }
    // Deleting the shown page shows its neighbour, whose texture replaces it.
    app.current_page = 2;
    app.pages[2].selected = true;
    h_.frame(app);
    delete_selected_pages(app);
    h_.frame(app);
    EXPECT_EQ(view_textures(), 1u);
    ASSERT_TRUE(app.pages[app.current_page].view_texture);
}

TEST_F(Central, ManualZoomIsKeptAboveTheMinimumAndALargePageGetsItsMargin) {
    App app = make_test_app();
    add_page(app, 100, 50);  // 100 x 50 points
    app.zoom_mode = ZoomMode::Manual;
    app.manual_zoom = 0.01f;
    h_.frames(app, 4);
    EXPECT_NEAR(app.image_rect.max_x - app.image_rect.min_x, 100.0f * min_zoom(app), 1e-3f);
    EXPECT_FLOAT_EQ(app.manual_zoom, 0.01f);

    // Larger than the area: the canvas is the page plus the margin, scrolled to its start.
    app.manual_zoom = 20.0f;
    h_.frames(app, 3);
    EXPECT_NEAR(app.image_rect.max_x - app.image_rect.min_x, 2000.0f, 1e-2f);
    ImGuiWindow* w = ImGui::FindWindowByName(CENTRAL_WINDOW);
    EXPECT_NEAR(app.image_rect.min_x - w->ContentRegionRect.Min.x, PAGE_MARGIN, 0.5f);
    EXPECT_NEAR(app.image_rect.min_y - w->ContentRegionRect.Min.y, PAGE_MARGIN, 0.5f);
}

TEST_F(Central, EmptyStateDrawsTheSheetAndKeepsTheLastZoomValues) {
    App app = make_test_app();
    app.fit_zoom = 0.42f;
    app.page_size_pt = {100.0f, 200.0f};
    h_.frames(app, 3);
    EXPECT_FLOAT_EQ(app.fit_zoom, 0.42f);
    EXPECT_EQ(app.page_size_pt, std::make_pair(100.0f, 200.0f));
    for (const auto& [id, entry] : h_.platform.textures.live) {
        EXPECT_NE(entry.name, "page");
    }
    // The white sheet and the title are in the area's draw list.
    ImGuiWindow* w = ImGui::FindWindowByName(CENTRAL_WINDOW);
    bool white = false;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
        white = white || v.col == IM_COL32(255, 255, 255, 255);
    }
    EXPECT_TRUE(white);
    EXPECT_EQ(ImGui::FindWindowByName("##busy_card"), nullptr);
}

TEST_F(Central, EmptyStateStaysWithinItsAreaAtEverySizeAndLanguage) {
    // At the smallest window with the details shown, the sheet once reached under the rows above.
    struct Size {
        ImVec2 display;
        bool details;
        bool annotate;
        bool room_for_sheet;
    };
    const Size sizes[] = {
        {ImVec2(1120.0f, 740.0f), true, true, true},
        {ImVec2(860.0f, 480.0f), false, false, true},
        {ImVec2(860.0f, 480.0f), true, false, true},
        // The rows above may leave too little height here: then the words alone.
        {ImVec2(860.0f, 480.0f), true, true, false},
        // The smallest screen, where the window may be smaller than its usual minimum.
        {ImVec2(640.0f, 480.0f), false, false, true},
        {ImVec2(640.0f, 480.0f), true, true, false},
    };
    for (const Language language : {Language::German, Language::English, Language::French}) {
        for (const Size& size : sizes) {
            SCOPED_TRACE(::testing::Message()
                         << static_cast<int>(language) << " " << size.display.x << "x"
                         << size.display.y << (size.details ? " details" : "")
                         << (size.annotate ? " annotate" : ""));
            LANG.store(language);
            App app = make_test_app();
            app.language = language;
            app.details_visible = size.details;
            app.annotate_mode = size.annotate;
            ImGui::GetIO().DisplaySize = size.display;
            h_.frames(app, 3);
            ImGuiWindow* w = ImGui::FindWindowByName(CENTRAL_WINDOW);
            ASSERT_NE(w, nullptr);
            const ImRect area = w->InnerRect;
            bool white = false;
            for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
                white = white || v.col == IM_COL32(255, 255, 255, 255);
                ASSERT_TRUE(v.pos.x >= area.Min.x - 0.5f && v.pos.x <= area.Max.x + 0.5f &&
                            v.pos.y >= area.Min.y - 0.5f && v.pos.y <= area.Max.y + 0.5f)
                    << v.pos.x << "," << v.pos.y << " outside " << area.Min.x << "," << area.Min.y
                    << " .. " << area.Max.x << "," << area.Max.y;
            }
            if (size.room_for_sheet) {
                EXPECT_TRUE(white);
            }
        }
    }
    LANG.store(Language::German);

    // Where there is no room for the sheet, the words stand alone, still inside.
    ImDrawList painter(ImGui::GetDrawListSharedData());
    painter._ResetForNewFrame();
    painter.PushClipRectFullScreen();
    painter.PushTextureID(ImGui::GetIO().Fonts->TexID);
    const ImRect short_area(ImVec2(0.0f, 100.0f), ImVec2(700.0f, 240.0f));
    empty_state(&painter, short_area.Min, short_area.Max);
    bool white = false;
    for (const ImDrawVert& v : painter.VtxBuffer) {
        white = white || v.col == IM_COL32(255, 255, 255, 255);
        EXPECT_TRUE(short_area.Contains(v.pos)) << v.pos.x << "," << v.pos.y;
    }
    EXPECT_FALSE(white);
    EXPECT_GT(painter.VtxBuffer.Size, 0);
}

// What a straight-alpha blend of `col` over the opaque `under` gives, per channel.
std::array<int, 3> over(ImU32 col, Rgb under) {
    const float a = static_cast<float>((col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
    const auto ch = [&](int shift, std::uint8_t u) {
        const float c = static_cast<float>((col >> shift) & 0xFF);
        return static_cast<int>(std::lround(c * a + u * (1.0f - a)));
    };
    return {ch(IM_COL32_R_SHIFT, under.r), ch(IM_COL32_G_SHIFT, under.g),
            ch(IM_COL32_B_SHIFT, under.b)};
}

TEST_F(Central, EmptyStateBeamShowsTheAccentTintsInBothAppearances) {
    // The beam's colours are given premultiplied: the glow (over the page area) and the core
    // (over the white sheet) must look like these premultiplied colours blended over them.
    struct Case {
        Theme theme;
        std::array<int, 4> glow, core;  // premultiplied R, G, B, alpha
    };
    const Case cases[] = {
        {Theme::Light, {2, 15, 33, 38}, {8, 75, 165, 191}},
        {Theme::Dark, {10, 21, 38, 38}, {48, 105, 191, 191}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme == Theme::Dark ? "dark" : "light");
        App app = make_test_app();
        app.appearance = c.theme;
        h_.frames(app, 2);
        std::optional<ImU32> glow, core;
        for (const ImDrawVert& v : ImGui::FindWindowByName(CENTRAL_WINDOW)->DrawList->VtxBuffer) {
            const unsigned alpha = (v.col >> IM_COL32_A_SHIFT) & 0xFF;
            // The anti-aliased fringe fades to alpha 0; the fills carry the beam's alpha.
            if (alpha == 38) {
                glow = v.col;
            } else if (alpha == 191) {
                core = v.col;
            }
        }
        ASSERT_TRUE(glow);
        ASSERT_TRUE(core);
        const auto expect_like = [](ImU32 got, std::array<int, 4> pre, Rgb under) {
            const auto shown = over(got, under);
            for (int i = 0; i < 3; ++i) {
                const std::uint8_t u = i == 0 ? under.r : i == 1 ? under.g : under.b;
                const float want = pre[i] + u * (1.0f - pre[3] / 255.0f);
                EXPECT_NEAR(shown[i], want, 1.0f) << "channel " << i;
            }
        };
        expect_like(*glow, c.glow, palette(PAGE_AREA_FILL));
        expect_like(*core, c.core, Rgb{255, 255, 255});
    }
    // The light glow over the page area is the faint blue (194, 209, 230), not a grey.
    DARK = false;
    App app = make_test_app();
    app.appearance = Theme::Light;
    h_.frames(app, 2);
    for (const ImDrawVert& v : ImGui::FindWindowByName(CENTRAL_WINDOW)->DrawList->VtxBuffer) {
        if (((v.col >> IM_COL32_A_SHIFT) & 0xFF) == 38) {
            const auto shown = over(v.col, palette(PAGE_AREA_FILL));
            EXPECT_NEAR(shown[0], 194, 1);
            EXPECT_NEAR(shown[1], 209, 1);
            EXPECT_NEAR(shown[2], 230, 1);
        }
    }
}

TEST_F(Central, TheCanvasLeavesRoomForTheScrollBarsItBringsUp) {
    struct Case {
        const char* name;
        std::uint32_t w, h;  // points, at 100 %
        bool horizontal, vertical;
    };
    const Case cases[] = {
        {"only the height overflows", 400, 2000, false, true},
        {"only the width overflows", 2000, 200, true, false},
        {"both overflow", 2000, 2000, true, true},
        {"the page fits", 300, 200, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app = make_test_app();
        add_page(app, c.w, c.h);
        app.zoom_mode = ZoomMode::Manual;
        app.manual_zoom = 1.0f;
        h_.frames(app, 5);
        ImGuiWindow* central = ImGui::FindWindowByName(CENTRAL_WINDOW);
        ASSERT_EQ(central->DC.ChildWindows.size(), 1u);
        ImGuiWindow* scroll = central->DC.ChildWindows[0];
        EXPECT_EQ(scroll->ScrollbarX, c.horizontal);
        EXPECT_EQ(scroll->ScrollbarY, c.vertical);
        const Box& r = app.image_rect;
        const ImRect inner = scroll->InnerRect;
        // Along a direction that fits, the page sits in the middle of what is visible.
        if (!c.horizontal) {
            EXPECT_EQ(scroll->ScrollMax.x, 0.0f);
            EXPECT_NEAR((r.min_x + r.max_x) / 2, inner.GetCenter().x, 0.5f);
        } else {
            EXPECT_NEAR(r.min_x - inner.Min.x, PAGE_MARGIN, 0.5f);
        }
        if (!c.vertical) {
            EXPECT_EQ(scroll->ScrollMax.y, 0.0f);
            EXPECT_NEAR((r.min_y + r.max_y) / 2, inner.GetCenter().y, 0.5f);
        } else {
            EXPECT_NEAR(r.min_y - inner.Min.y, PAGE_MARGIN, 0.5f);
        }
    }
}

TEST(BusyText, ScanWinsThenSaveThenStraightening) {
    LANG.store(Language::German);
    EXPECT_EQ(busy_text(false, true, true), "Seite wird gescannt …");
    EXPECT_EQ(busy_text(true, false, true), "PDF wird erstellt – Texterkennung läuft …");
    EXPECT_EQ(busy_text(false, false, true), "PDF wird erstellt …");
    EXPECT_EQ(busy_text(true, false, false), "Seite wird begradigt …");
}

TEST_F(Central, BusyCardCancelsAScanAndHasNoButtonOtherwise) {
    App app = app_with_pages(1);
    app.scanning = true;
    h_.frames(app, 3);
    auto cancel = h_.find_item(app, "##busy_card", "Abbrechen");
    ASSERT_TRUE(cancel);
    h_.click(app, *cancel);
    EXPECT_TRUE(app.cancel_flag->load());
    h_.click(app, *cancel);
    EXPECT_TRUE(app.cancel_flag->load());
    EXPECT_TRUE(app.scanning);  // the card stays until the scan reports its end

    app.scanning = false;
    app.saving = true;
    app.ocr_enabled = true;
    h_.frames(app, 2);
    EXPECT_FALSE(h_.find_item(app, "##busy_card", "Abbrechen"));
    ImGuiWindow* card = ImGui::FindWindowByName("##busy_card");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->Active);

    app.saving = false;
    h_.frames(app, 2);
    EXPECT_FALSE(card->Active);
}

TEST_F(Central, AWrappedBusyTextIsCentredLineByLine) {
    App app = app_with_pages(1);
    app.saving = true;
    app.ocr_enabled = true;
    h_.frames(app, 3);
    ImGuiWindow* card = ImGui::FindWindowByName("##busy_card");
    ASSERT_NE(card, nullptr);
    const float column_centre = card->Pos.x + BUSY_CARD_PADDING + BUSY_CARD_COLUMN / 2;
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);

    // Glyphs are quads of four vertices; quads at one height form a line.
    struct Line {
        float y, min_x, max_x;
    };
    std::vector<Line> lines;
    const auto& vtx = card->DrawList->VtxBuffer;
    for (int i = 0; i + 3 < vtx.Size;) {
        if (vtx[i].col != text) {
            ++i;
            continue;
        }
        const float y = (vtx[i].pos.y + vtx[i + 2].pos.y) / 2;
        const float lo = std::min(vtx[i].pos.x, vtx[i + 2].pos.x);
        const float hi = std::max(vtx[i].pos.x, vtx[i + 2].pos.x);
        if (lines.empty() || std::fabs(lines.back().y - y) > 6.0f) {
            lines.push_back({y, lo, hi});
        } else {
            lines.back().min_x = std::min(lines.back().min_x, lo);
            lines.back().max_x = std::max(lines.back().max_x, hi);
        }
        i += 4;
    }
    ASSERT_GE(lines.size(), 2u);  // the German text does not fit the 220-point column
    for (const Line& l : lines) {
        EXPECT_LE(l.max_x - l.min_x, BUSY_CARD_COLUMN);
        EXPECT_NEAR((l.min_x + l.max_x) / 2, column_centre, 2.0f) << "line at " << l.y;
    }
    // One paragraph: the lines follow at the font's line height.
    EXPECT_NEAR(lines[1].y - lines[0].y, ImGui::GetTextLineHeight(), 1.5f);
}

// The vertices that paint_annotations adds to a fresh window's draw list.
class Painter : public UiFrameTest {
protected:
    std::vector<ImDrawVert> paint(const Box& rect, const std::vector<Annotation>& list) {
        std::vector<ImDrawVert> out;
        App app = make_test_app();
        h_.frame(app, [&] {
            ImGui::Begin("painter test");
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const int before = dl->VtxBuffer.Size;
            paint_annotations(dl, rect, list);
            out.assign(dl->VtxBuffer.begin() + before, dl->VtxBuffer.end());
            ImGui::End();
        });
        return out;
    }
};

TEST_F(Painter, EmptyListDrawsNothingAndRedactionIsBlackWhateverItsColour) {
    const Box rect{10, 10, 810, 1110};
    EXPECT_TRUE(paint(rect, {}).empty());
    const Annotation red{
        {{0.1f, 0.1f}, {0.3f, 0.2f}}, AnnotationKind::Redact, "", 0.0f, {220, 38, 38}};
    const auto verts = paint(rect, {red});
    ASSERT_FALSE(verts.empty());
    for (const ImDrawVert& v : verts) {
        EXPECT_EQ(v.col, IM_COL32(0, 0, 0, 255));
        EXPECT_GE(v.pos.x, 10 + 80 - 1.0f);
        EXPECT_LE(v.pos.x, 10 + 240 + 1.0f);
    }
}

TEST_F(Painter, OnePointPenIsADotOfTheMinimumWidthOnAThumbnail) {
    // 0.0025 x 128 = 0.32 points: drawn 0.6 wide, a dot of radius 0.3 (plus ImGui's fringe).
    const Box thumb{0, 0, 128, 180};
    const Annotation dot{{{0.5f, 0.5f}}, AnnotationKind::Pen, "", 0.0025f, {37, 99, 235}};
    const auto verts = paint(thumb, {dot});
    ASSERT_FALSE(verts.empty());
    for (const ImDrawVert& v : verts) {
        EXPECT_LE(std::hypot(v.pos.x - 64.0f, v.pos.y - 90.0f), 0.3f + 1.0f);
    }
}

TEST_F(Painter, HighlighterIsTranslucentAndArrowsAreThreeStrokes) {
    const Box rect{0, 0, 800, 1100};
    const Annotation marker{
        {{0.1f, 0.1f}, {0.5f, 0.1f}}, AnnotationKind::Highlighter, "", 0.022f, {250, 204, 21}};
    bool seen = false;
    for (const ImDrawVert& v : paint(rect, {marker})) {
        // Opaque vertices only on the anti-aliasing fringe, which fades to alpha 0.
        if ((v.col >> IM_COL32_A_SHIFT) != 0) {
            // Blended with straight alpha over white this is the premultiplied (87, 71, 7) at
            // alpha 89 that the marker is meant to show, not a doubly darkened one.
            EXPECT_EQ(v.col, IM_COL32(249, 203, 20, 89));
            seen = true;
        }
    }
    EXPECT_TRUE(seen);

    // Three line segments of the same stroke; the head ends at the tip.
    const Annotation arrow{
        {{0.1f, 0.5f}, {0.9f, 0.5f}}, AnnotationKind::Arrow, "", 0.005f, {220, 38, 38}};
    const Annotation shaft{
        {{0.1f, 0.5f}, {0.9f, 0.5f}}, AnnotationKind::Pen, "", 0.005f, {220, 38, 38}};
    EXPECT_EQ(paint(rect, {arrow}).size(), 3 * paint(rect, {shaft}).size());
}

}  // namespace
}  // namespace tv::testing
