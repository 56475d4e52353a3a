/*
 * Tests keyboard shortcuts by pressing keys between two headless frames and then reading the app
 * and the fake platform. Most cases start from three_pages: three pages, the middle one current
 * and selected, two rectangle comments on it and a manual zoom of 0.734. mark_top_left and
 * marked_corners let a turn be read from where a single red pixel ends up. ShortcutCase bundles
 * the keys, the modifiers, a setup and a check, and one loop runs them all. Further tests cover a
 * file dialog that cannot open, a key held over several frames, and keys sent to a focused text
 * field that ProbeField draws in the same frame.
 */
#include <gtest/gtest.h>

#include <functional>
#include <system_error>

#include "base/i18n.h"
#include "ui/shortcuts.h"
#include "support/thread_starts.h"
#include "ui/zoom.h"
#include "ui_fixture.h"

namespace tv::testing {
namespace {

class Shortcuts : public UiFrameTest {
protected:
    // Three pages, the middle one current and selected, two comments on it, a fit zoom that
    // lies between ladder entries.
    App three_pages() {
        App app = app_with_pages(3);
        app.current_page = 1;
        app.selection_anchor = 1;
        app.pages[1].selected = true;
        // Both comments start from one rectangle and only the second gets a colour, so the one
        // left after a removal shows which one went.
        Annotation a;
        a.kind = AnnotationKind::Rectangle;
        a.points = {{0.1f, 0.1f}, {0.2f, 0.2f}};
        app.pages[1].annotations = {a, a};
        app.pages[1].annotations[1].colour = Rgb{1, 2, 3};
        // The central area recomputes the fit zoom every frame; a manual zoom stays put.
        app.zoom_mode = ZoomMode::Manual;
        // 0.734 lies between the zoom steps 0.5 and 0.75, so one step in reads 0.75 and one step
        // out reads 0.5.
        app.manual_zoom = 0.734f;
        return app;
    }

    static std::vector<bool> selection(const App& app) {
        std::vector<bool> s;
        for (const Page& p : app.pages) {
            s.push_back(p.selected);
        }
        return s;
    }
};

// Paints the page's top left pixel red, so that a turn shows its direction.
void mark_top_left(Page& page) {
    // The picture is copied, changed and shared again as a new picture, so the previously shared
    // one is never written.
    Picture p = *page.picture;
    // Writes the first three bytes of the top left pixel, so the picture needs at least three
    // channels.
    std::uint8_t* px = p.row(0);
    px[0] = 255;
    px[1] = 0;
    px[2] = 0;
    page.picture = share(std::move(p));
}

// Which corners of an RGB picture are red: "top left", "top right", "bottom left",
// "bottom right", joined by commas.
std::string marked_corners(const Picture& p) {
    std::string out;
    const auto red = [&](std::uint32_t x, std::uint32_t y) {
        // A pixel's bytes start at x times the channel count within its row.
        const std::uint8_t* px = p.row(y) + x * p.channels();
        return px[0] == 255 && px[1] == 0 && px[2] == 0;
    };
    // r and b are the last column and row, so a 1 x 1 picture reports all four corners.
    const std::uint32_t r = p.width - 1;
    const std::uint32_t b = p.height - 1;
    const std::pair<const char*, bool> corners[] = {{"top left", red(0, 0)},
                                                    {"top right", red(r, 0)},
                                                    {"bottom left", red(0, b)},
                                                    {"bottom right", red(r, b)}};
    for (const auto& [name, is_red] : corners) {
        if (is_red) {
            out += out.empty() ? name : std::string(", ") + name;
        }
    }
    return out;
}

// Keys are pressed together in one frame with the given modifiers; arrange, if set, runs before
// the first frame and check after the second.
struct ShortcutCase {
    const char* name;
    std::vector<int> keys;
    unsigned mods;
    std::function<void(App&)> arrange;
    std::function<void(const App&, const FakePlatform&)> check;
};

TEST_F(Shortcuts, EachShortcutActsOnItsKeys) {
    const ShortcutCase cases[] = {
        {"Ctrl+S opens the save dialog", {keys::S}, CTRL, {},
         [](const App&, const FakePlatform& p) { EXPECT_EQ(p.dialogs.calls.size(), 1u); }},
        {"S alone does nothing", {keys::S}, NONE, {},
         [](const App&, const FakePlatform& p) { EXPECT_TRUE(p.dialogs.calls.empty()); }},
        {"Ctrl+Enter starts a scan", {keys::ENTER}, CTRL, {},
         [](const App& a, const FakePlatform&) {
             // No scanner is listed, so the scan start reports that.
             EXPECT_EQ(a.status_text, std::string(tr("Kein Scanner ausgewählt.")));
             // The scan did not start, and the status carries the translated reason as an error.
             EXPECT_TRUE(a.status_error);
         }},
        {"Ctrl+keypad Enter starts a scan", {keys::KP_ENTER}, CTRL, {},
         [](const App& a, const FakePlatform&) { EXPECT_TRUE(a.status_error); }},
        {"Ctrl+A selects every page", {keys::A}, CTRL,
         [](App& a) { a.selected_annotation = {{1, 0}}; },
         [](const App& a, const FakePlatform&) {
             // Ctrl+A selects all pages, keeps page 1 as current page and anchor, and clears the
             // comment selection.
             EXPECT_EQ(selection(a), (std::vector<bool>{true, true, true}));
             EXPECT_FALSE(a.selected_annotation);
             EXPECT_EQ(a.current_page, 1u);
             EXPECT_EQ(a.selection_anchor, 1u);
         }},
        {"Ctrl+O opens the picture dialog", {keys::O}, CTRL, {},
         [](const App&, const FakePlatform& p) { EXPECT_EQ(p.dialogs.calls.size(), 1u); }},
        {"Ctrl+Z removes the newest comment", {keys::Z}, CTRL,
         [](App& a) { a.selected_annotation = {{1, 0}}; },
         [](const App& a, const FakePlatform&) {
             // The newest comment is index 1 although index 0 is selected, so the default-coloured
             // one remains.
             ASSERT_EQ(a.pages[1].annotations.size(), 1u);
             EXPECT_EQ(a.pages[1].annotations[0].colour, (Rgb{0, 0, 0}));
             EXPECT_TRUE(a.unsaved_changes);
             EXPECT_FALSE(a.selected_annotation);
         }},
        {"Ctrl+Z without comments only clears the selection", {keys::Z}, CTRL,
         [](App& a) {
             a.pages[1].annotations.clear();
             a.selected_annotation = {{1, 0}};
         },
         [](const App& a, const FakePlatform&) {
             // With no comment to remove no change is recorded, but the comment selection still
             // goes.
             EXPECT_FALSE(a.unsaved_changes);
             EXPECT_FALSE(a.selected_annotation);
         }},
        {"Ctrl+R turns the selection clockwise, also while scanning", {keys::R}, CTRL,
         [](App& a) {
             a.scanning = true;
             mark_top_left(a.pages[1]);
         },
         [](const App& a, const FakePlatform&) {
             // The 40 x 60 middle page becomes 60 wide, while the unselected page 0 keeps its
             // width of 40, even during a scan.
             EXPECT_EQ(a.pages[1].picture->width, 60u);
             EXPECT_EQ(a.pages[0].picture->width, 40u);
             // The top left corner of the 40 x 60 page goes to the top right.
             EXPECT_EQ(marked_corners(*a.pages[1].picture), "top right");
         }},
        {"Ctrl+L turns the selection counter-clockwise", {keys::L}, CTRL,
         [](App& a) { mark_top_left(a.pages[1]); },
         [](const App& a, const FakePlatform&) {
             EXPECT_EQ(a.pages[1].picture->width, 60u);
             EXPECT_EQ(a.pages[1].picture->height, 40u);
             // The top left corner goes to the bottom left.
             EXPECT_EQ(marked_corners(*a.pages[1].picture), "bottom left");
         }},
        {"Ctrl+Plus and Ctrl+Equals together zoom in once", {keys::KP_ADD, keys::EQUAL}, CTRL,
         {},
         [](const App& a, const FakePlatform&) {
             EXPECT_EQ(a.zoom_mode, ZoomMode::Manual);
             // Two zoom keys in one frame give a single step, 0.734 to 0.75, not two.
             EXPECT_FLOAT_EQ(a.manual_zoom, 0.75f);
         }},
        {"Ctrl+Plus of the main block zooms in", {keys::PLUS}, CTRL, {},
         [](const App& a, const FakePlatform&) { EXPECT_FLOAT_EQ(a.manual_zoom, 0.75f); }},
        {"Ctrl+Plus of both blocks together zoom in once", {keys::PLUS, keys::KP_ADD}, CTRL, {},
         [](const App& a, const FakePlatform&) { EXPECT_FLOAT_EQ(a.manual_zoom, 0.75f); }},
        {"Ctrl+Equals zooms in", {keys::EQUAL}, CTRL, {},
         [](const App& a, const FakePlatform&) { EXPECT_FLOAT_EQ(a.manual_zoom, 0.75f); }},
        {"Ctrl+Minus zooms out", {keys::MINUS}, CTRL, {},
         [](const App& a, const FakePlatform&) {
             EXPECT_EQ(a.zoom_mode, ZoomMode::Manual);
             EXPECT_FLOAT_EQ(a.manual_zoom, 0.5f);
         }},
        {"Ctrl+0 returns to fitting", {keys::DIGIT_0}, CTRL,
         [](App& a) {
             a.zoom_mode = ZoomMode::Manual;
             a.manual_zoom = 3.0f;
         },
         [](const App& a, const FakePlatform&) {
             EXPECT_EQ(a.zoom_mode, ZoomMode::Fit);
             // Returning to fit leaves the stored manual zoom of 3.0 as it was.
             EXPECT_FLOAT_EQ(a.manual_zoom, 3.0f);
         }},
        {"Delete removes the selected comment", {keys::DELETE}, NONE,
         [](App& a) { a.selected_annotation = {{1, 0}}; },
         [](const App& a, const FakePlatform&) {
             ASSERT_EQ(a.pages.size(), 3u);
             ASSERT_EQ(a.pages[1].annotations.size(), 1u);
             // Delete removes the selected comment 0, so the coloured one stays; Ctrl+Z removes
             // comment 1 instead.
             EXPECT_EQ(a.pages[1].annotations[0].colour, (Rgb{1, 2, 3}));
             EXPECT_TRUE(a.unsaved_changes);
             EXPECT_FALSE(a.selected_annotation);
         }},
        {"Backspace removes the selected comment", {keys::BACKSPACE}, NONE,
         [](App& a) { a.selected_annotation = {{1, 1}}; },
         [](const App& a, const FakePlatform&) {
             EXPECT_EQ(a.pages[1].annotations.size(), 1u);
         }},
        {"Delete and Backspace together remove one comment", {keys::DELETE, keys::BACKSPACE},
         NONE, [](App& a) { a.selected_annotation = {{1, 1}}; },
         [](const App& a, const FakePlatform&) {
             // Both keys in the same frame remove a single comment and no page.
             EXPECT_EQ(a.pages.size(), 3u);
             EXPECT_EQ(a.pages[1].annotations.size(), 1u);
         }},
        {"Delete with a stale comment index deletes the selected pages", {keys::DELETE}, NONE,
         [](App& a) { a.selected_annotation = {{1, 7}}; },
         [](const App& a, const FakePlatform&) {
             // Page 1 has no comment 7, so Delete falls back to the selected pages. Page 1 and its
             // comments go, and the two pages left had none.
             EXPECT_EQ(a.pages.size(), 2u);
             EXPECT_EQ(a.pages[0].annotations.size() + a.pages[1].annotations.size(), 0u);
             EXPECT_FALSE(a.selected_annotation);
         }},
        {"Escape clears the comment selection", {keys::ESCAPE}, NONE,
         [](App& a) { a.selected_annotation = {{1, 0}}; },
         [](const App& a, const FakePlatform&) {
             EXPECT_FALSE(a.selected_annotation);
             EXPECT_EQ(a.pages.size(), 3u);
         }},
        {"ArrowDown makes the next page current", {keys::DOWN}, NONE,
         [](App& a) {
             a.pages[0].selected = true;
             a.selected_annotation = {{1, 0}};
         },
         [](const App& a, const FakePlatform&) {
             // Page 0 was selected too, yet moving down leaves only the new current page selected.
             EXPECT_EQ(a.current_page, 2u);
             EXPECT_EQ(a.selection_anchor, 2u);
             EXPECT_EQ(selection(a), (std::vector<bool>{false, false, true}));
             EXPECT_FALSE(a.selected_annotation);
             EXPECT_EQ(a.pages[1].annotations.size(), 2u);  // never reorders or deletes
         }},
        {"ArrowUp makes the previous page current", {keys::UP}, NONE, {},
         [](const App& a, const FakePlatform&) {
             EXPECT_EQ(a.current_page, 0u);
             EXPECT_EQ(selection(a), (std::vector<bool>{true, false, false}));
         }},
        {"ArrowDown on the last page does nothing", {keys::DOWN}, NONE,
         [](App& a) {
             a.current_page = 2;
             a.selected_annotation = {{2, 0}};
         },
         [](const App& a, const FakePlatform&) {
             // At the last page the key does nothing at all. Page 1 stays selected while page 2 is
             // current, and the comment selection stays too.
             EXPECT_EQ(a.current_page, 2u);
             EXPECT_EQ(selection(a), (std::vector<bool>{false, true, false}));
             EXPECT_TRUE(a.selected_annotation);
         }},
        {"ArrowUp on the first page does nothing", {keys::UP}, NONE,
         [](App& a) { a.current_page = 0; },
         [](const App& a, const FakePlatform&) {
             // Likewise at the first page nothing moves and page 1 stays selected.
             EXPECT_EQ(a.current_page, 0u);
             EXPECT_EQ(selection(a), (std::vector<bool>{false, true, false}));
         }},
    };
    for (const ShortcutCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform& p = h_.platform;
        // The fixture's platform lasts across cases, so its dialog log is cleared before each one.
        p.dialogs.calls.clear();
        App app = three_pages();
        if (c.arrange) {
            c.arrange(app);
        }
        // The first frame lays out the panels, so the press is handled by the second frame.
        h_.frame(app);  // settle the panels
        h_.press(c.keys, c.mods);
        h_.frame(app);
        c.check(app, p);
    }
}

TEST_F(Shortcuts, ADialogThatCannotOpenNowStaysClosedAndTheStatusSaysWhy) {
    FakePlatform& p = h_.platform;
    for (const int key : {keys::S, keys::O}) {
        SCOPED_TRACE(key == keys::S ? "Ctrl+S" : "Ctrl+O");
        p.dialogs.calls.clear();
        // not_ready makes the fake dialog refuse to open with a try-again error for both keys.
        p.dialogs.not_ready = std::make_error_code(std::errc::resource_unavailable_try_again);
        App app = three_pages();
        app.unsaved_changes = true;
        h_.frame(app);
        h_.press({key}, CTRL);
        h_.frame(app);
        EXPECT_TRUE(p.dialogs.calls.empty());
        EXPECT_TRUE(app.status_error);
        EXPECT_EQ(app.status_text,
                  trf("Der Dateidialog konnte nicht geöffnet werden: {}", {refused_text()}));
        // Besides the status nothing changes: the pages stay, unsaved changes stay marked and no
        // save starts.
        EXPECT_EQ(app.pages.size(), 3u);
        EXPECT_TRUE(app.unsaved_changes);
        EXPECT_FALSE(app.saving);

        // Once threads can start again, the same keys open the dialog.
        p.dialogs.not_ready.clear();
        // The press happens while the app is already in that error state, so clearing not_ready
        // alone must be enough.
        h_.press({key}, CTRL);
        h_.frame(app);
        EXPECT_EQ(p.dialogs.calls.size(), 1u);
    }
}

TEST_F(Shortcuts, DeleteWithoutPagesChangesNothing) {
    App app = make_test_app();
    // With no pages and no comment selection, Delete should leave the app untouched and mark
    // nothing unsaved.
    h_.press({keys::DELETE});
    h_.frame(app);
    EXPECT_TRUE(app.pages.empty());
    EXPECT_FALSE(app.unsaved_changes);
}

TEST_F(Shortcuts, APressActsOnceEvenWhileTheKeyIsHeld) {
    App app = three_pages();
    h_.frame(app);
    // KeysDown is set directly, so the key stays down through all five frames without a release.
    ImGui::GetIO().KeysDown[keys::DOWN] = true;  // held over several frames
    // The current page is reset after the settle frame. One step down reads page 1; acting on
    // every frame would reach page 2.
    app.current_page = 0;
    h_.frames(app, 5);
    ImGui::GetIO().KeysDown[keys::DOWN] = false;
    EXPECT_EQ(app.current_page, 1u);
}

// A text field of the test, drawn after the program's own widgets in the same frame.
struct ProbeField {
    char buffer[64] = "abc";
    void operator()() {
        // A fixed position and size keep the field in one place, so find_item and click find it in
        // every frame.
        ImGui::SetNextWindowPos(ImVec2(400, 300), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(300, 80), ImGuiCond_Always);
        ImGui::Begin("probe");
        ImGui::InputText("##field", buffer, sizeof buffer);
        ImGui::End();
    }
    bool has_selection() const {
        // InputTextState describes the text field ImGui is editing; an ID of 0 means none is
        // active.
        return GImGui->InputTextState.ID != 0 && GImGui->InputTextState.HasSelection();
    }
};

TEST_F(Shortcuts, CommandAWhileATextFieldHasFocusReachesNeitherPagesNorField) {
    App app = three_pages();
    ProbeField field;
    auto draw = [&field] { field(); };
    h_.frames(app, 2, draw);
    // The probe is drawn in every frame that find_item and click run, so the field exists when the
    // click is handled.
    const auto at = h_.find_item(app, "probe", "##field", draw);
    ASSERT_TRUE(at);
    h_.click(app, *at, draw);
    ASSERT_TRUE(text_field_has_focus());
    ASSERT_FALSE(field.has_selection());

    h_.press({keys::A}, CTRL);
    h_.frame(app, draw);
    // The page selection stays as three_pages left it.
    EXPECT_EQ(selection(app), (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(field.has_selection());

    // Had the field selected all, typing would replace its text.
    h_.type("x");
    h_.frame(app, draw);
    // "abc" plus the typed x makes four characters; a select-all would have left one.
    EXPECT_EQ(std::string(field.buffer).size(), 4u) << field.buffer;
}

TEST_F(Shortcuts, DeleteWhileATextFieldHasFocusEditsTheText) {
    App app = three_pages();
    app.selected_annotation = {{1, 0}};
    ProbeField field;
    auto draw = [&field] { field(); };
    h_.frames(app, 2, draw);
    const auto at = h_.find_item(app, "probe", "##field", draw);
    ASSERT_TRUE(at);
    h_.click(app, *at, draw);
    ASSERT_TRUE(text_field_has_focus());

    // Home puts the cursor before "a", so the following Delete removes it and leaves "bc".
    h_.press({keys::HOME});
    h_.frame(app, draw);
    h_.press({keys::DELETE});
    h_.frame(app, draw);
    EXPECT_STREQ(field.buffer, "bc");
    EXPECT_EQ(app.pages.size(), 3u);
    EXPECT_EQ(app.pages[1].annotations.size(), 2u);
    // The comment and the selection survive, so Delete reached only the field.
    EXPECT_TRUE(app.selected_annotation);
}

}  // namespace
}  // namespace tv::testing
