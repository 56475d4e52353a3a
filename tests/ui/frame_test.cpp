/*
 * Runs whole frames of the program through the harness and checks what run_frame does with the
 * window, the dialogs and the App's state. The closing of a window with unsaved pages is covered
 * most: the dialog that holds the close back, its three buttons, its place above the busy card of
 * a running scan, and a second close while its save runs on a real worker thread. The other tests
 * cover when the settings file is written, the frame count of a screenshot run, delayed repaints
 * while a job is busy, the panel layout, the dark or light choice and files dropped on the window.
 */
#include <gtest/gtest.h>

#include "base/i18n.h"
#include "imaging/codec.h"
#include "ui/palette.h"
#include "ui/screenshot.h"
#include "ui_fixture.h"

namespace tv::testing {
namespace {

// Adds nothing to UiFrameTest; it only groups these tests under one name.
class Frame : public UiFrameTest {};

// With "###", ImGui takes the window's ID from this part only, so the dialog keeps one ID while
// its visible title changes with the language.
const char* const UNSAVED_WINDOW = "###unsaved_pages";

// A close request in a frame is cancelled and opens the dialog. Cancel hides it, and the save
// button starts the file dialog without closing. Discard sets quit_confirmed and sends one close
// command, after which close requests are no longer cancelled. The dialog flag stays set after
// discard.
TEST_F(Frame, CloseWithUnsavedPagesIsHeldBackAndTheDialogButtonsAct) {
    App app = app_with_pages(2);
    app.unsaved_changes = true;
    FakeWindow& window = h_.platform.window;

    window.close_request = true;
    h_.frame(app);
    window.close_request = false;
    EXPECT_EQ(window.cancelled_closes, 1);
    EXPECT_TRUE(app.unsaved_dialog_open);
    // One more frame, so the dialog has been drawn and is active before find_item looks for it,
    // since find_item skips windows that are not active.
    h_.frame(app);

    // "Abbrechen": hidden, the window stays.
    auto cancel = h_.find_item(app, UNSAVED_WINDOW, "Abbrechen");
    ASSERT_TRUE(cancel);
    h_.click(app, *cancel);
    EXPECT_FALSE(app.unsaved_dialog_open);
    EXPECT_EQ(window.close_commands, 0);

    // A new close request brings it back.
    window.close_request = true;
    h_.frame(app);
    window.close_request = false;
    EXPECT_EQ(window.cancelled_closes, 2);
    ASSERT_TRUE(app.unsaved_dialog_open);
    h_.frame(app);

    // "Als PDF sichern …": hidden, the save flow starts with its dialog.
    auto save = h_.find_item(app, UNSAVED_WINDOW, "##accent_Als PDF sichern …");
    ASSERT_TRUE(save);
    h_.click(app, *save);
    EXPECT_FALSE(app.unsaved_dialog_open);
    EXPECT_EQ(h_.platform.dialogs.calls.size(), 1u);
    EXPECT_EQ(window.close_commands, 0);

    // "Verwerfen und beenden": the close goes through from now on.
    window.close_request = true;
    h_.frame(app);
    window.close_request = false;
    ASSERT_TRUE(app.unsaved_dialog_open);
    h_.frame(app);
    auto discard = h_.find_item(app, UNSAVED_WINDOW, "Verwerfen und beenden");
    ASSERT_TRUE(discard);
    h_.click(app, *discard);
    EXPECT_TRUE(app.quit_confirmed);
    EXPECT_EQ(window.close_commands, 1);
    EXPECT_TRUE(app.unsaved_dialog_open);

    // Every later close request must now pass: the cancel count stays where it was.
    const int cancelled = window.cancelled_closes;
    window.close_request = true;
    h_.frame(app);
    EXPECT_EQ(window.cancelled_closes, cancelled);
}

// A running scan shows a busy card under the dialog. The two windows must overlap, the dialog's
// draw list must come after the card's, and the pointer over the overlap must reach the dialog.
TEST_F(Frame, UnsavedDialogStaysAboveTheBusyCardOfARunningScan) {
    App app = app_with_pages(2);
    app.scanning = true;
    app.unsaved_dialog_open = true;
    h_.frames(app, 3);
    ImGuiWindow* dialog = ImGui::FindWindowByName(UNSAVED_WINDOW);
    ImGuiWindow* card = ImGui::FindWindowByName("##busy_card");
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(card, nullptr);
    ImRect overlap(dialog->Rect());
    overlap.ClipWithFull(card->Rect());
    ASSERT_GT(overlap.GetWidth(), 0.0f);
    ASSERT_GT(overlap.GetHeight(), 0.0f);

    // Drawn after the card, so on top of it.
    const ImDrawData* dd = ImGui::GetDrawData();
    int dialog_at = -1;
    int card_at = -1;
    for (int i = 0; i < dd->CmdListsCount; ++i) {
        // Each ends as the index of its window's draw list, or -1 when that list is missing.
        dialog_at = dd->CmdLists[i] == dialog->DrawList ? i : dialog_at;
        card_at = dd->CmdLists[i] == card->DrawList ? i : card_at;
    }
    ASSERT_GE(card_at, 0);
    EXPECT_GT(dialog_at, card_at);

    // The pointer over the covered part reaches the dialog, and its buttons there take clicks.
    const ImGuiID discard = dialog->GetID("Verwerfen und beenden");
    std::optional<ImVec2> discard_at;
    // Sweeps the overlap from 2 pixels inside its corner, in steps of 12 across and 6 down, with
    // one frame per point. Every point must hover the dialog, and the first that hovers the
    // discard button is kept for the click.
    for (float y = overlap.Min.y + 2.0f; y < overlap.Max.y; y += 6.0f) {
        for (float x = overlap.Min.x + 2.0f; x < overlap.Max.x; x += 12.0f) {
            h_.move_mouse(ImVec2(x, y));
            h_.frame(app);
            ASSERT_EQ(GImGui->HoveredWindow, dialog) << x << ", " << y;
            if (GImGui->HoveredId == discard && !discard_at) {
                discard_at = ImVec2(x, y);
            }
        }
    }
    ASSERT_TRUE(discard_at);
    h_.click(app, *discard_at);
    EXPECT_TRUE(app.quit_confirmed);
    EXPECT_EQ(h_.platform.window.close_commands, 1);
}

// The path users take: the dialog's "Als PDF sichern …", then closing again while the file is
// written. The save worker runs for real; its result is caught on the way back, so that the
// frames in between certainly run while the save is still going.
TEST_F(Frame, CloseDuringTheSaveFromTheDialogWaitsForTheFile) {
    // Two passes: in the second the folder "fehlt" does not exist, so writing the PDF fails.
    for (const bool folder_exists : {true, false}) {
        SCOPED_TRACE(folder_exists ? "the save succeeds" : "the save fails");
        Harness& h = h_;
        App app = app_with_pages(2);
        app.unsaved_changes = true;
        FakeWindow& window = h.platform.window;
        // The counters are reset because both passes share one harness and its window.
        window.cancelled_closes = 0;
        window.close_commands = 0;
        TempDir out;
        const std::filesystem::path pdf =
            folder_exists ? out.path() / "Bericht.pdf" : out.path() / "fehlt" / "Bericht.pdf";
        h.platform.dialogs.save_answer = pdf;

        window.close_request = true;
        h.frame(app);
        window.close_request = false;
        ASSERT_TRUE(app.unsaved_dialog_open);
        h.frame(app);
        auto save = h.find_item(app, UNSAVED_WINDOW, "##accent_Als PDF sichern …");
        ASSERT_TRUE(save);
        // The save's result goes to catch_rx instead of the App. The App's own sender is put back
        // at once, so later messages still reach the App.
        auto [catch_tx, catch_rx] = make_channel<WorkerMsg>();
        WorkerSender app_tx = std::move(app.worker_tx);
        app.worker_tx = catch_tx;  // the save worker takes a clone of this one
        h.click(app, *save);
        app.worker_tx = std::move(app_tx);
        ASSERT_TRUE(app.saving);

        // A second close while saving is cancelled again, but the dialog is not reopened and no
        // close command is sent yet.
        window.close_request = true;
        h.frame(app);
        window.close_request = false;
        EXPECT_EQ(window.cancelled_closes, 2);
        EXPECT_FALSE(app.unsaved_dialog_open);
        h.frame(app);
        EXPECT_EQ(window.close_commands, 0);

        // Waits up to 60 seconds for the save's result.
        auto result = catch_rx.recv_until(std::chrono::steady_clock::now() +
                                          std::chrono::seconds(60));
        ASSERT_TRUE(result);
        EXPECT_EQ(std::filesystem::exists(pdf), folder_exists);
        // Handing the result back to the App lets the next frame act on the finished save.
        app.worker_tx.send(std::move(*result));
        const int repaints = h.platform.repaint->now;
        h.frame(app);
        // The dialog comes up in a frame of its own (ImGui sizes it first): asked for here, since
        // no input may follow to bring it.
        EXPECT_GT(h.platform.repaint->now, repaints);
        // On success the earlier close request is carried out. On failure the pages stay unsaved,
        // an error status is shown and the dialog opens again, so the user can still discard.
        if (folder_exists) {
            EXPECT_EQ(window.close_commands, 1) << "closes by itself, as asked";
            EXPECT_FALSE(app.unsaved_dialog_open);
        } else {
            EXPECT_EQ(window.close_commands, 0);
            EXPECT_TRUE(app.unsaved_dialog_open);
            EXPECT_TRUE(app.unsaved_changes);
            EXPECT_TRUE(app.status_error);
            // rfind from position 0 checks that the status begins with this German prefix.
            EXPECT_EQ(app.status_text.rfind("PDF konnte nicht gespeichert werden: ", 0), 0u)
                << app.status_text;
            // One more frame, so the reopened dialog is drawn before find_item looks for its
            // discard button.
            h.frame(app);
            EXPECT_TRUE(h.find_item(app, UNSAVED_WINDOW, "Verwerfen und beenden"));
        }
    }
}

// On the 1120 by 740 display the dialog's centre lies at 560, 370. LANG is global, so it is set
// back to German at the end for the tests that follow.
TEST_F(Frame, UnsavedDialogIsCentredAndFollowsTheLanguage) {
    App app = app_with_pages(1);
    app.unsaved_dialog_open = true;
    LANG.store(Language::English);
    h_.frames(app, 3);
    ImGuiWindow* w = ImGui::FindWindowByName(UNSAVED_WINDOW);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Active);
    EXPECT_NEAR(w->Pos.x + w->Size.x / 2, 560.0f, 1.0f);
    EXPECT_NEAR(w->Pos.y + w->Size.y / 2, 370.0f, 1.0f);
    EXPECT_NE(std::string(w->Name).find(std::string(tr("Nicht gesicherte Seiten"))),
              std::string::npos);
    EXPECT_TRUE(h_.find_item(app, UNSAVED_WINDOW, std::string(tr("Abbrechen")).c_str()));
    LANG.store(Language::German);
}

// With no file, a frame whose values all equal the defaults writes nothing. Setting the quality
// writes the file. After the file is removed, three unchanged frames do not bring it back, and the
// dpi change then writes both values.
TEST_F(Frame, SettingsAreWrittenOnlyInFramesInWhichAValueChanged) {
    auto app = start_app(StartOptions{}, {"tevrin"}, std::nullopt);
    h_.frame(*app);
    // Nothing differed from the (missing) file's defaults: nothing written.
    EXPECT_FALSE(std::filesystem::exists(settings_file()));

    app->pdf_quality = PdfQuality::High;
    h_.frame(*app);
    ASSERT_TRUE(stored_settings());
    EXPECT_EQ(stored_settings()->quality, PdfQuality::High);

    std::filesystem::remove(settings_file());
    h_.frames(*app, 3);
    EXPECT_FALSE(std::filesystem::exists(settings_file()));

    app->scan_settings.dpi = 600;
    h_.frame(*app);
    ASSERT_TRUE(stored_settings());
    EXPECT_EQ(stored_settings()->scan_settings.dpi, 600u);
    EXPECT_EQ(stored_settings()->quality, PdfQuality::High);
}

// Frames are counted from the start. The picture is requested in frame 120, and in frame 1501 the
// window is told to close.
TEST_F(Frame, ScreenshotRunRequestsThePictureAtFrame120AndClosesAfter1500) {
    auto app = start_app(StartOptions{"out/shot.png", true}, {"tevrin"}, std::nullopt);
    FakeWindow& window = h_.platform.window;
    const int repaints_before = h_.platform.repaint->now.load();

    // 119 frames, one short of the request.
    h_.frames(*app, 119);
    EXPECT_EQ(window.screenshots, 0);
    EXPECT_FALSE(app->screenshot_requested);
    // Each frame asks for the next one at once.
    EXPECT_GE(h_.platform.repaint->now.load() - repaints_before, 119);

    h_.frame(*app);
    EXPECT_EQ(app->screenshot_frames, 120u);
    EXPECT_EQ(window.screenshots, 1);
    EXPECT_TRUE(app->screenshot_requested);

    h_.frames(*app, 1380);
    EXPECT_EQ(app->screenshot_frames, 1500u);
    EXPECT_EQ(window.screenshots, 1);
    EXPECT_EQ(window.close_commands, 0);

    // Frame 1501 sends the close, and each frame after it sends another. The settings file is
    // never written in this run.
    h_.frame(*app);
    EXPECT_EQ(window.close_commands, 1);
    h_.frame(*app);
    EXPECT_EQ(window.close_commands, 2);
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

// The demo start leaves unsaved_changes set, yet a screenshot run never cancels the close or opens
// the dialog.
TEST_F(Frame, ScreenshotRunNeverHoldsBackTheClose) {
    auto app = start_app(StartOptions{"shot.png", true}, {"tevrin"}, std::nullopt);
    ASSERT_TRUE(app->unsaved_changes);
    h_.platform.window.close_request = true;
    h_.frame(*app);
    EXPECT_EQ(h_.platform.window.cancelled_closes, 0);
    EXPECT_FALSE(app->unsaved_dialog_open);
}

// Each busy case asks for exactly one repaint, 100 ms later; the idle App asks for none.
// straighten_pending counts as busy when it is nonzero.
TEST_F(Frame, BusyJobsAskForTheNextFrameAfter100Ms) {
    struct Case {
        const char* name;
        void (*arrange)(App&);
        bool busy;
    };
    const Case cases[] = {
        {"idle", [](App&) {}, false},
        {"scan", [](App& a) { a.scanning = true; }, true},
        {"save", [](App& a) { a.saving = true; }, true},
        {"scanner search", [](App& a) { a.scanner_search_running = true; }, true},
        {"straightening", [](App& a) { a.straighten_pending = 2; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app = make_test_app();
        c.arrange(app);
        const int before = h_.platform.repaint->later.load();
        h_.frame(app);
        EXPECT_EQ(h_.platform.repaint->later.load() - before, c.busy ? 1 : 0);
        if (c.busy) {
            EXPECT_EQ(h_.platform.repaint->last_delay_ms.load(), 100);
        }
    }
}

// The top and bottom panels span the full 1120 width at the window's top and bottom edges. The
// side panel has its fixed width between them, and the central area takes the rest of the width at
// the same height.
TEST_F(Frame, PanelsTileTheWindowWithAFixedSidePanel) {
    App app = make_test_app();
    h_.frames(app, 3);
    ImGuiWindow* top = ImGui::FindWindowByName("##top_panel");
    ImGuiWindow* bottom = ImGui::FindWindowByName("##bottom_panel");
    ImGuiWindow* left = ImGui::FindWindowByName("##left_panel");
    ImGuiWindow* centre = ImGui::FindWindowByName("##central_area");
    ASSERT_TRUE(top && bottom && left && centre);

    EXPECT_EQ(top->Pos.x, 0.0f);
    EXPECT_EQ(top->Pos.y, 0.0f);
    EXPECT_EQ(top->Size.x, 1120.0f);
    EXPECT_GT(top->Size.y, 20.0f);
    EXPECT_EQ(bottom->Size.x, 1120.0f);
    EXPECT_EQ(bottom->Pos.y + bottom->Size.y, 740.0f);
    EXPECT_EQ(left->Size.x, SIDE_PANEL_WIDTH);
    EXPECT_EQ(left->Pos.y, top->Size.y);
    EXPECT_EQ(left->Pos.y + left->Size.y, bottom->Pos.y);
    EXPECT_EQ(centre->Pos.x, SIDE_PANEL_WIDTH);
    EXPECT_EQ(centre->Pos.y, top->Size.y);
    EXPECT_EQ(centre->Size.x, 1120.0f - SIDE_PANEL_WIDTH);
    EXPECT_EQ(centre->Size.y, left->Size.y);

    // The thumbnail strip gets the side panel less its margins and the separator line.
    ImGuiWindow* strip = left->DC.ChildWindows.empty() ? nullptr : left->DC.ChildWindows[0];
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->Pos.x, 10.0f);
    EXPECT_EQ(strip->Size.x, 176.0f - 10.0f - 11.0f);
}

// Light and Dark override the system, and System follows the window's system_dark. Whichever way
// DARK ends up, the window background is the palette's PANEL_FILL.
TEST_F(Frame, AppearanceDecidesDarkForTheWholeFrame) {
    struct Case {
        Theme theme;
        bool system_dark;
        bool dark;
    };
    const Case cases[] = {{Theme::Light, true, false},
                          {Theme::Dark, false, true},
                          {Theme::System, true, true},
                          {Theme::System, false, false}};
    for (const Case& c : cases) {
        App app = make_test_app();
        app.appearance = c.theme;
        h_.platform.window.system_dark = c.system_dark;
        h_.frame(app);
        EXPECT_EQ(DARK, c.dark);
        const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(bg), palette_u32(PANEL_FILL));
    }
}

// A 30 by 20 grey PNG dropped while a save runs still becomes one page of width 30, with no error
// status.
TEST_F(Frame, DroppedFilesAreImportedEvenWhileASaveRuns) {
    App app = make_test_app();
    app.saving = true;
    const auto png = home_.path() / "dropped.png";
    Picture p = make_picture(30, 20, PixelFormat::Rgb);
    std::fill(p.pixels.begin(), p.pixels.end(), std::uint8_t{90});
    ASSERT_TRUE(save_picture(p, png));
    h_.platform.window.drops = {png};
    h_.frame(app);
    ASSERT_EQ(app.pages.size(), 1u);
    EXPECT_EQ(app.pages[0].picture->width, 30u);
    EXPECT_FALSE(app.status_error) << app.status_text;

    // The drop belonged to that frame only.
    h_.frame(app);
    // The harness clears the drops after each frame, so the second frame adds no page.
    EXPECT_EQ(app.pages.size(), 1u);
}

}  // namespace
}  // namespace tv::testing
