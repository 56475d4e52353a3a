/*
 * Tests how the GUI thread applies worker messages and window closes to App. It covers scanner
 * search results, scanned pages, scan ends and errors, and PDF save results. It also covers
 * draining the worker channel within a frame's time budget, holding back a close while pages are
 * unsaved or a save is writing, and straightening results that replace a page and move its
 * comments. Messages reach App either one at a time through apply_worker_message, or by being sent
 * on worker_tx and drained by app_logic or take_worker_messages. Status texts are compared as
 * literal German strings, so each test relies on the language SetUp sets.
 */
#include "app/app_logic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include "app/page_list.h"
#include "base/i18n.h"
#include "support/fakes.h"
#include "support/pictures.h"

namespace tv {
namespace {

using testing::FakePlatform;

class AppLogicTest : public ::testing::Test {
protected:
    // LANG is shared by all tests and one test switches to English, so it is reset before every
    // test.
    void SetUp() override { LANG.store(Language::German); }

    // Each page gets its own w × h pattern picture at 150 dpi, appended with the fixture's fake
    // context.
    void add_pages(std::size_t n, std::uint32_t w = 20, std::uint32_t h = 10) {
        for (std::size_t i = 0; i < n; ++i) {
            append_page(app, fake.ctx, testing::shared_pattern(w, h), 150.0f);
        }
    }
    void apply(WorkerMsg msg) { apply_worker_message(app, fake.ctx, std::move(msg)); }

    // Declared before app, so it is destroyed after the app's pages, whose textures it holds.
    FakePlatform fake;
    App app = testing::make_test_app();
};

// Each scanner's name is its id with "Name " in front.
std::vector<ScannerInfo> scanners(std::initializer_list<const char*> ids) {
    std::vector<ScannerInfo> out;
    for (const char* id : ids) {
        out.push_back({id, std::string("Name ") + id});
    }
    return out;
}

// A found list keeps the chosen scanner by id: "b" at index 2 becomes index 0 in the new list. A
// chosen id that is missing, or an index past the old list, falls back to 0. An error message
// empties the list but keeps the index. A search that could not run keeps the list and the choice;
// with no list before, it offers the demo scanner alone.
TEST_F(AppLogicTest, ScannersFoundKeepsTheChosenDeviceById) {
    struct Case {
        const char* name;
        std::vector<ScannerInfo> before;
        std::size_t index_before;
        decltype(ScannersFound::result) result;
        std::size_t index_after;
        std::size_t count_after;
        const char* status;
        bool error;
    };
    const char* ready = "Bereit. Dokument einlegen und „Scannen“ wählen.";
    const char* none = "Kein Scanner gefunden. Bitte Scanner einschalten und „Neu suchen“ wählen.";
    const Case cases[] = {
        {"follows_id", scanners({"demo", "a", "b"}), 2, scanners({"b", "demo"}), 0, 2, ready,
         false},
        {"index_beyond_old_list", scanners({"demo"}), 3, scanners({"x", "demo"}), 0, 2, ready,
         false},
        {"id_gone", scanners({"demo", "a"}), 1, scanners({"demo", "c"}), 0, 2, ready, false},
        {"empty_list", scanners({"demo", "a"}), 1, scanners({}), 0, 0, none, true},
        {"error_keeps_index", scanners({"demo", "a"}), 1, std::string("WIA kaputt"), 1, 0,
         "WIA kaputt", true},
        {"not_run_keeps_list_and_choice", scanners({"demo", "a"}), 1,
         ScannerSearchNotRun{"Keine Prozesse mehr"}, 1, 2,
         "Die Scannersuche konnte nicht gestartet werden: Keine Prozesse mehr", true},
        {"first_not_run_offers_the_demo_scanner", scanners({}), 0,
         ScannerSearchNotRun{"Keine Prozesse mehr"}, 0, 1,
         "Die Scannersuche konnte nicht gestartet werden: Keine Prozesse mehr", true},
    };
    for (const auto& c : cases) {
        app.scanners = c.before;
        app.scanner_index = c.index_before;
        // Set before each case, so that clearing it is observed for every outcome.
        app.scanner_search_running = true;
        apply(ScannersFound{c.result});
        EXPECT_FALSE(app.scanner_search_running) << c.name;
        EXPECT_EQ(app.scanner_index, c.index_after) << c.name;
        EXPECT_EQ(app.scanners.size(), c.count_after) << c.name;
        EXPECT_EQ(app.status_text, c.status) << c.name;
        EXPECT_EQ(app.status_error, c.error) << c.name;
        if (c.before.empty() && c.count_after == 1) {
            EXPECT_EQ(app.scanners[0].id, "demo") << c.name;
        }
    }
}

// With four pages, the scan becomes page 5. It is appended, made current and keeps the message's
// dpi, and the earlier selection is cleared.
TEST_F(AppLogicTest, PageScannedAppendsAndNamesItsPositionInTheDocument) {
    add_pages(4);
    app.pages[1].selected = true;
    const PicturePtr pic = testing::shared_pattern(30, 40, PixelFormat::Grey);
    apply(PageScanned{pic, 300.0f});
    ASSERT_EQ(app.pages.size(), 5u);
    EXPECT_EQ(app.pages[4].picture, pic);
    EXPECT_EQ(app.pages[4].dpi, 300.0f);
    EXPECT_EQ(app.current_page, 4u);
    EXPECT_FALSE(app.pages[1].selected);
    EXPECT_EQ(app.status_text, "Seite 5 gescannt.");
    EXPECT_FALSE(app.status_error);
}

// The third field of ScanFinished marks a cancel, whose text wins over the counts and is not an
// error. Skipped pages without a cancel give an error text naming both counts. Otherwise 1 takes
// the singular, and 0 and 3 the plural.
TEST_F(AppLogicTest, ScanFinishedAndScanErrorEndTheScan) {
    struct Case {
        WorkerMsg msg;
        const char* status;
        bool error;
    };
    const Case cases[] = {
        {ScanFinished{0, 0, false},
         "0 Seiten gescannt. Weitere Seite scannen oder als PDF sichern.", false},
        {ScanFinished{1, 0, false}, "1 Seite gescannt. Weitere Seite scannen oder als PDF sichern.",
         false},
        {ScanFinished{3, 0, false},
         "3 Seiten gescannt. Weitere Seite scannen oder als PDF sichern.", false},
        {ScanFinished{2, 1, true}, "Scannen abgebrochen.", false},
        {ScanFinished{2, 3, false},
         "3 Seite(n) konnten nicht gelesen werden und wurden übersprungen; 2 Seite(n) übernommen.",
         true},
        {ScanError{"Der Scanner ist belegt."}, "Der Scanner ist belegt.", true},
    };
    for (const auto& c : cases) {
        app.scanning = true;
        // Each case starts with the opposite error flag, so every message must write it.
        app.status_error = !c.error;
        apply(c.msg);
        EXPECT_FALSE(app.scanning) << c.status;
        EXPECT_EQ(app.status_text, c.status);
        EXPECT_EQ(app.status_error, c.error) << c.status;
    }
}

// A ScanError's text is shown as given even in English, while ScanFinished's own text follows the
// language.
TEST_F(AppLogicTest, ScanErrorTextIsNotTranslatedAgain) {
    LANG.store(Language::English);
    apply(ScanError{"Seite gelöscht."});
    EXPECT_EQ(app.status_text, "Seite gelöscht.");
    apply(ScanFinished{0, 0, true});
    EXPECT_EQ(app.status_text, "Scan cancelled.");
}

// Only the file name goes into the status. An OCR warning is appended and turns the status to the
// error colour, yet the save still counts: it clears unsaved_changes and remembers the path.
TEST_F(AppLogicTest, PdfSavedSuccessRemembersThePath) {
    app.saving = true;
    apply(PdfSaved{PdfSavedOk{"/tmp/out/Scan 2026.pdf", std::nullopt}});
    EXPECT_FALSE(app.saving);
    EXPECT_EQ(app.status_text, "Gesichert: Scan 2026.pdf");
    EXPECT_FALSE(app.status_error);
    EXPECT_EQ(app.last_saved_path, std::filesystem::path("/tmp/out/Scan 2026.pdf"));

    apply(PdfSaved{PdfSavedOk{"/tmp/b.pdf", std::string("keine OCR")}});
    EXPECT_EQ(app.status_text, "Gesichert: b.pdf (ohne Texterkennung: keine OCR)");
    EXPECT_TRUE(app.status_error) << "a warning shows in the error colour";
    EXPECT_EQ(app.last_saved_path, std::filesystem::path("/tmp/b.pdf"));
    EXPECT_FALSE(app.unsaved_changes);
}

// A byte that is not valid UTF-8 comes out as the bytes expected here. Paths ending in ".." or the
// root alone give an empty name, and a trailing slash still yields x.pdf.
TEST_F(AppLogicTest, PdfSavedNameWithInvalidBytesAndWithoutName) {
    apply(PdfSaved{PdfSavedOk{std::string("/tmp/a\xFF.pdf"), std::nullopt}});
    EXPECT_EQ(app.status_text, "Gesichert: a\xEF\xBF\xBD.pdf");
    apply(PdfSaved{PdfSavedOk{"/tmp/x/..", std::nullopt}});
    EXPECT_EQ(app.status_text, "Gesichert: ");
    apply(PdfSaved{PdfSavedOk{"/", std::nullopt}});
    EXPECT_EQ(app.status_text, "Gesichert: ");
    apply(PdfSaved{PdfSavedOk{"/tmp/x.pdf/", std::nullopt}});
    EXPECT_EQ(app.status_text, "Gesichert: x.pdf");
}

// One app_logic call both takes the failure and sees the close request. The failure marks the
// pages unsaved before the close is judged, so the close is cancelled and the dialog opens.
TEST_F(AppLogicTest, PdfSavedFailureMarksUnsavedAndCloseIsHeldBack) {
    add_pages(1);
    app.unsaved_changes = false;  // the save cleared it when it started
    app.saving = true;
    app.worker_tx.send(PdfSaved{std::string("disk full")});
    fake.window.close_request = true;
    app_logic(app, fake.ctx);
    EXPECT_FALSE(app.saving);
    EXPECT_TRUE(app.unsaved_changes);
    EXPECT_EQ(app.status_text, "PDF konnte nicht gespeichert werden: disk full");
    EXPECT_TRUE(app.status_error);
    EXPECT_EQ(fake.window.cancelled_closes, 1);
    EXPECT_TRUE(app.unsaved_dialog_open);
}

// Three messages are queued before a single call. Both pages and the scan end are applied in
// order, leaving the channel empty.
TEST_F(AppLogicTest, DrainsEveryPendingMessageInArrivalOrder) {
    app.scanning = true;
    app.worker_tx.send(PageScanned{testing::shared_pattern(5, 5), 200.0f});
    app.worker_tx.send(PageScanned{testing::shared_pattern(5, 5), 200.0f});
    app.worker_tx.send(ScanFinished{2, 0, false});
    // A clock that stands still: the frame's budget is never spent, whatever the machine's pace.
    const auto now = std::chrono::steady_clock::now();
    take_worker_messages(
        app, fake.ctx, [&] { return now; }, WORKER_MESSAGE_BUDGET);
    EXPECT_EQ(app.pages.size(), 2u);
    EXPECT_FALSE(app.scanning);
    EXPECT_EQ(app.status_text, "2 Seiten gescannt. Weitere Seite scannen oder als PDF sichern.");
    EXPECT_FALSE(app.worker_rx.try_recv());
    app_logic(app, fake.ctx);  // an empty channel changes nothing
    EXPECT_EQ(app.pages.size(), 2u);
}

// A flood of pages, each of whose thumbnails takes `cost` on the clock: a frame stops once its
// budget is spent, asks for the next frame at once, and the next frame goes on where it stopped.
TEST_F(AppLogicTest, AFloodOfPagesIsTakenOverFramesWithinTheirBudget) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        milliseconds cost;
        std::vector<std::size_t> pages_after_each_frame;
    };
    const Case cases[] = {
        // 10 + 10 + 10 ms passes the 25 ms budget; the last frame has time for the end too.
        {"three_pages_a_frame", milliseconds(10), {3, 6, 9, 10}},
        // One page over budget on its own: each frame still takes one, so the flood goes on;
        // the end comes in a frame of its own.
        {"one_page_over_budget", milliseconds(100), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}},
        // Thumbnails that cost nothing: everything in one frame, as before any flood.
        {"free_thumbnails", milliseconds(0), {10}},
    };
    for (const auto& c : cases) {
        FakePlatform platform;  // outlives the pages, whose thumbnails it holds
        App flooded = testing::make_test_app();
        flooded.scanning = true;
        const auto base = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        // Time moves only when a texture is created, so each thumbnail costs exactly c.cost,
        // whatever the machine's speed.
        const MonotonicClock clock = [&] {
            return base + c.cost * static_cast<long>(platform.textures.created);
        };
        std::vector<PicturePtr> sent;
        for (int i = 0; i < 10; ++i) {
            sent.push_back(testing::shared_pattern(4 + i, 3));
            flooded.worker_tx.send(PageScanned{sent.back(), 200.0f});
        }
        flooded.worker_tx.send(ScanFinished{10, 0, false});

        for (std::size_t frame = 0; frame < c.pages_after_each_frame.size(); ++frame) {
            // The repaint count is taken before the frame. A frame that stops early must ask for
            // another; the last one, which has applied ScanFinished, must not.
            const int repaints = platform.repaint->now;
            take_worker_messages(flooded, platform.ctx, clock, milliseconds(25));
            const std::size_t expected = c.pages_after_each_frame[frame];
            ASSERT_EQ(flooded.pages.size(), expected) << c.name << " frame " << frame;
            const bool last = frame + 1 == c.pages_after_each_frame.size();
            // scanning stays set until the ScanFinished message at the end of the queue is
            // applied.
            EXPECT_EQ(flooded.scanning, !last) << c.name << " frame " << frame;
            EXPECT_EQ(platform.repaint->now > repaints, !last) << c.name << " frame " << frame;
            if (!last) {
                EXPECT_EQ(flooded.status_text, "Seite " + std::to_string(expected) + " gescannt.")
                    << c.name;
                EXPECT_EQ(flooded.current_page, expected - 1) << c.name;
            }
        }
        // Pages keep the order in which they were sent, across frame boundaries.
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(flooded.pages[i].picture, sent[i]) << c.name << " page " << i;
        }
        EXPECT_EQ(flooded.status_text,
                  "10 Seiten gescannt. Weitere Seite scannen oder als PDF sichern.")
            << c.name;
        EXPECT_FALSE(flooded.worker_rx.try_recv()) << c.name;
    }
}

TEST_F(AppLogicTest, CloseHoldBack) {
    struct Case {
        const char* name;
        bool request;
        bool screenshot;
        bool confirmed;
        bool unsaved;
        std::size_t pages;
        bool held;
    };
    // Only the first case holds the close back: a request, no screenshot path, no discard chosen,
    // unsaved changes and at least one page. Removing any one of these lets the window close.
    const Case cases[] = {
        {"unsaved_pages", true, false, false, true, 2, true},
        {"no_request", false, false, false, true, 2, false},
        {"screenshot_run", true, true, false, true, 2, false},
        {"discard_chosen", true, false, true, true, 2, false},
        {"saved", true, false, false, false, 2, false},
        {"unsaved_but_no_pages", true, false, false, true, 0, false},
    };
    for (const auto& c : cases) {
        // Each case has its own platform and app, so cancelled_closes counts that case alone.
        FakePlatform f;
        App a = testing::make_test_app();
        for (std::size_t i = 0; i < c.pages; ++i) {
            append_page(a, f.ctx, testing::shared_pattern(4, 4), 100.0f);
        }
        f.window.close_request = c.request;
        if (c.screenshot) {
            a.screenshot_path = "shot.png";
        }
        a.quit_confirmed = c.confirmed;
        a.unsaved_changes = c.unsaved;
        app_logic(a, f.ctx);
        EXPECT_EQ(f.window.cancelled_closes, c.held ? 1 : 0) << c.name;
        EXPECT_EQ(a.unsaved_dialog_open, c.held) << c.name;
    }
}

// A close asked for while a save writes is held back without a question and decided again when
// the save has ended: closed after a success, the dialog after a failure or later edits.
TEST_F(AppLogicTest, CloseDuringASaveWaitsForItsEnd) {
    struct Case {
        const char* name;
        bool ok;
        bool edited_meanwhile;
        bool discard_chosen;
        bool closes;
    };
    const Case cases[] = {
        {"saved", true, false, false, true},
        {"failed", false, false, false, false},
        {"edited_while_saving", true, true, false, false},
        {"failed_after_discard_was_chosen", false, false, true, true},
    };
    for (const Case& c : cases) {
        FakePlatform f;
        App a = testing::make_test_app();
        append_page(a, f.ctx, testing::shared_pattern(4, 4), 100.0f);
        a.saving = true;
        a.unsaved_changes = c.edited_meanwhile;
        a.quit_confirmed = c.discard_chosen;

        // The request is made once and cleared after the first frame, so the later close comes
        // from the request remembered during the save.
        f.window.close_request = true;
        app_logic(a, f.ctx);
        f.window.close_request = false;
        EXPECT_EQ(f.window.cancelled_closes, 1) << c.name;
        EXPECT_FALSE(a.unsaved_dialog_open) << c.name << ": no question while the file is written";
        // A frame without the save result leaves the close pending.
        app_logic(a, f.ctx);
        EXPECT_EQ(f.window.close_commands, 0) << c.name;

        a.worker_tx.send(c.ok ? PdfSaved{PdfSavedOk{"/tmp/x.pdf", std::nullopt}}
                              : PdfSaved{std::string("disk full")});
        // Once the result is in, a success with no later edits closes, and so does any result once
        // discard was chosen. A failure, or edits made during the save, open the dialog instead.
        app_logic(a, f.ctx);
        EXPECT_EQ(f.window.close_commands, c.closes ? 1 : 0) << c.name;
        EXPECT_EQ(a.unsaved_dialog_open, !c.closes) << c.name;
        if (!c.ok) {
            EXPECT_EQ(a.status_text, "PDF konnte nicht gespeichert werden: disk full") << c.name;
        }
        // Decided once: later frames without a request do nothing more.
        app_logic(a, f.ctx);
        EXPECT_EQ(f.window.close_commands, c.closes ? 1 : 0) << c.name;
        EXPECT_EQ(f.window.cancelled_closes, 1) << c.name;
    }
}

// Straightening -------------------------------------------------------------------------------

StraightenResult result_of(Picture pic, float w, float h, float rotation, float cx, float cy,
                           float cw, float ch) {
    // Fills a StraightenResult with the new picture, the source picture's size in pixels, the
    // rotation in radians, and the crop as x, y, width and height in turned source pixels.
    StraightenResult r;
    r.picture = std::move(pic);
    r.source_size[0] = w;
    r.source_size[1] = h;
    r.rotation = rotation;
    r.crop[0] = cx;
    r.crop[1] = cy;
    r.crop[2] = cw;
    r.crop[3] = ch;
    return r;
}

Annotation pen(std::vector<Point> pts, float width) {
    Annotation a;
    a.kind = AnnotationKind::Pen;
    a.points = std::move(pts);
    a.width = width;
    return a;
}

TEST_F(AppLogicTest, StraightenedReplacesThePageAndCarriesCommentsAlong) {
    add_pages(2, 100, 100);
    app.pages[0].annotations.push_back(pen({{0.5f, 0.5f}, {0.05f, 0.95f}}, 0.01f));
    const std::uint8_t px[4] = {0, 0, 0, 255};
    // Page 0 is given a view texture, and its thumbnail id is kept, so the test can check that
    // both are dropped and the old thumbnail freed.
    app.pages[0].view_texture.emplace(&fake.textures,
                                      fake.textures.create_texture("page", 1, 1, px), 1, 1);
    const TextureId old_thumb = app.pages[0].thumbnail.id();
    const PicturePtr old_pic = app.pages[0].picture;
    app.unsaved_changes = false;
    app.straighten_pending = 1;
    app.straightened_count = 0;
    app.selected_annotation = std::pair<std::size_t, std::size_t>{0, 0};

    // The crop keeps 50 × 40 pixels starting at (10, 20) of the 100 × 100 source, without a turn.
    apply(Straightened{result_of(testing::pattern_picture(50, 40), 100, 100, 0, 10, 20, 50, 40),
                       old_pic});

    const Page& page = app.pages[0];
    ASSERT_EQ(page.picture->width, 50u);
    EXPECT_NE(page.picture, old_pic);
    EXPECT_NE(page.thumbnail.id(), old_thumb);
    EXPECT_EQ(fake.textures.live.count(old_thumb), 0u);
    EXPECT_FALSE(page.view_texture);
    EXPECT_EQ(page.dpi, 150.0f);
    const auto& pts = page.annotations[0].points;
    EXPECT_FLOAT_EQ(pts[0].x, 0.8f);   // (50 - 10) / 50
    EXPECT_FLOAT_EQ(pts[0].y, 0.75f);  // (50 - 20) / 40
    EXPECT_EQ(pts[1].x, 0.0f) << "cut away on the left: clamped to the border";
    EXPECT_EQ(pts[1].y, 1.0f) << "cut away below: clamped to the border";
    // A width of 0.01 of 100 px is 1 px, which on the 50 px wide result is 0.02.
    EXPECT_FLOAT_EQ(page.annotations[0].width, 0.02f);
    EXPECT_TRUE(app.unsaved_changes);
    EXPECT_FALSE(app.selected_annotation);
    EXPECT_EQ(app.straighten_pending, 0u);
    EXPECT_EQ(app.status_text, "Seite begradigt.");
}

TEST_F(AppLogicTest, StraightenedIdentityLeavesCommentsUnchanged) {
    add_pages(1, 64, 48);
    const Annotation before = pen({{0.125f, 0.3f}, {0.9f, 0.6f}}, 0.005f);
    app.pages[0].annotations.push_back(before);
    app.straighten_pending = 1;
    // With no turn and a crop over the whole picture, every point and the width must come back
    // equal.
    apply(Straightened{result_of(testing::pattern_picture(64, 48), 64, 48, 0, 0, 0, 64, 48),
                       app.pages[0].picture});
    EXPECT_EQ(app.pages[0].annotations[0], before);
}

TEST_F(AppLogicTest, StraightenedTurnsPointsAboutTheCentre) {
    add_pages(1, 200, 100);
    app.pages[0].annotations.push_back(pen({{1.0f, 0.5f}}, 0.01f));
    app.straighten_pending = 1;
    // A quarter turn moves the right-hand middle point 100 px below the centre.
    apply(Straightened{result_of(testing::pattern_picture(200, 200), 200, 100,
                                 std::numbers::pi_v<float> / 2, 0, 0, 200, 200),
                       app.pages[0].picture});
    // The point (200, 50) is (100, 0) from the centre (100, 50). Turned, it lies at (100, 150),
    // which in the 200 × 200 crop is (0.5, 0.75).
    const Point p = app.pages[0].annotations[0].points[0];
    EXPECT_NEAR(p.x, 0.5f, 1e-5f);
    EXPECT_NEAR(p.y, 0.75f, 1e-5f);
}

// Results are matched by the picture they carry. The first page is deleted before its result
// arrives, so that result only lowers straighten_pending and counts nothing.
TEST_F(AppLogicTest, StraightenRunCountsOnlyPagesStillThere) {
    add_pages(2);
    app.straighten_pending = 2;
    app.straightened_count = 0;
    const PicturePtr first = app.pages[0].picture;
    const PicturePtr second = app.pages[1].picture;
    app.current_page = 0;
    app.pages[1].selected = false;
    delete_selected_pages(app);  // the first page goes before its result arrives

    apply(Straightened{result_of(testing::pattern_picture(8, 8), 20, 10, 0, 0, 0, 20, 10), first});
    EXPECT_EQ(app.straighten_pending, 1u);
    EXPECT_EQ(app.status_text, "Seite gelöscht.") << "untouched while a worker is pending";
    EXPECT_EQ(app.pages[0].picture, second);

    // The last pending result ends the run, and the end text counts only the one page
    // straightened.
    apply(Straightened{result_of(testing::pattern_picture(8, 8), 20, 10, 0, 0, 0, 20, 10), second});
    EXPECT_EQ(app.straighten_pending, 0u);
    EXPECT_EQ(app.straightened_count, 1u);
    EXPECT_EQ(app.status_text, "Seite begradigt.");
}

// The end text counts the earlier results plus this one if it carries a picture: none, two, or the
// single one counted before.
TEST_F(AppLogicTest, StraightenRunEndTexts) {
    add_pages(3);
    struct Case {
        std::size_t count_before;
        bool with_result;
        const char* status;
    };
    const Case cases[] = {
        {0, false, "Keine Seite musste korrigiert werden."},
        {1, true, "2 Seiten begradigt."},
        {1, false, "Seite begradigt."},
    };
    for (const auto& c : cases) {
        app.straighten_pending = 1;
        app.straightened_count = c.count_before;
        std::optional<StraightenResult> r;
        if (c.with_result) {
            r = result_of(testing::pattern_picture(8, 8), 20, 10, 0, 0, 0, 20, 10);
        }
        apply(Straightened{std::move(r), app.pages[2].picture});
        EXPECT_EQ(app.status_text, c.status);
        EXPECT_FALSE(app.status_error);
    }
    // A stray result after the run does not count below zero.
    app.straighten_pending = 0;
    apply(Straightened{std::nullopt, nullptr});
    EXPECT_EQ(app.straighten_pending, 0u);
}

}  // namespace
}  // namespace tv
