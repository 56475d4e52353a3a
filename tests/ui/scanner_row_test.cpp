/*
 * Tests the scanner row of the top panel: the rescan and scan buttons, the scanner combo, the scan
 * button's text and the order of the buttons along the row. with_scanners adds scanners with ids
 * "dev0", "dev1", … and names "Gerät 0", "Gerät 1", …, so a case can name a device by its index.
 * Enabling is read by hovering a button, and actions by clicks that must find their item. The test
 * of a search that cannot start runs the search under its own PATH and its own thread-start
 * refusals, waits for it, and lets two frames apply the result before reading the status.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/thread_starts.h"
#include "top_panel_fixture.h"
#include "ui/top_rows.h"

namespace tv::testing {
namespace {

class ScannerRow : public TopPanelTest {
protected:
    // Scanners are appended after the pages are made, with ids and names built from the loop
    // index.
    static App with_scanners(std::size_t pages, std::size_t scanners) {
        App app = app_with_pages(pages);
        for (std::size_t i = 0; i < scanners; ++i) {
            app.scanners.push_back({"dev" + std::to_string(i), "Gerät " + std::to_string(i)});
        }
        return app;
    }
};

TEST_F(ScannerRow, ButtonsFollowTheBusyMarkersAndTheScannerList) {
    struct Case {
        const char* name;
        std::size_t scanners;
        bool scanning, saving, searching;
        bool rescan_enabled, scan_enabled;
    };
    // Rescan should be off only while a scan or a search runs. Scan needs a listed scanner and
    // neither a scan nor a save running. A running search still leaves an earlier list usable for
    // scanning.
    const Case cases[] = {
        {"idle with scanners", 1, false, false, false, true, true},
        {"no scanner", 0, false, false, false, true, false},
        {"search with empty list", 0, false, false, true, false, false},
        {"search keeps the old list", 1, false, false, true, false, true},
        {"save runs", 1, false, true, false, true, false},
        {"scan runs", 1, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app = with_scanners(0, c.scanners);
        app.scanning = c.scanning;
        app.saving = c.saving;
        app.scanner_search_running = c.searching;

        const auto rescan = find(app, "##rescan");
        ASSERT_TRUE(rescan);
        hover(app, *rescan);
        EXPECT_EQ(hovered_disabled(), !c.rescan_enabled);
        // The rescan button shows no tooltip in any of these states.
        EXPECT_FALSE(tooltip_shown());

        const auto scan = find(app, accent("Scannen"));
        ASSERT_TRUE(scan);
        hover(app, *scan);
        EXPECT_EQ(hovered_disabled(), !c.scan_enabled);
        // "Strg+Eingabe" shows exactly while the scan button is enabled.
        EXPECT_EQ(tooltip_shown(), c.scan_enabled);
    }
}

TEST_F(ScannerRow, ScanButtonTextFollowsThePages) {
    // No pages yet, so the button reads "Scannen"; once a page exists it reads "Weitere Seite
    // scannen" and the old text is gone.
    App app = with_scanners(0, 1);
    EXPECT_TRUE(find(app, accent("Scannen")));
    add_page(app);
    EXPECT_TRUE(find(app, accent("Weitere Seite scannen")));
    EXPECT_FALSE(find(app, accent("Scannen")));
}

TEST_F(ScannerRow, ComboTextNamesTheChosenScannerOrTheSearchState) {
    App app = with_scanners(0, 2);
    app.scanner_index = 1;
    EXPECT_EQ(scanner_combo_text(app), "Gerät 1");
    app.scanner_search_running = true;
    EXPECT_EQ(scanner_combo_text(app), "Gerät 1");
    // Index 2 lies past the two listed scanners, so the text no longer names a device and falls
    // back to the search state.
    app.scanner_index = 2;
    EXPECT_EQ(scanner_combo_text(app), "Suche …");
    app.scanner_search_running = false;
    EXPECT_EQ(scanner_combo_text(app), "Kein Scanner gefunden");
}

TEST_F(ScannerRow, PickingAScannerSetsOnlyTheIndex) {
    App app = with_scanners(0, 3);
    app.status_err("Fehler");
    ASSERT_TRUE(click(app, "##device"));
    // "##Combo_00" is the popup window ImGui opens for the combo, so the entry is looked up there.
    ASSERT_TRUE(click(app, "Gerät 2##scanner2", "##Combo_00"));
    EXPECT_EQ(app.scanner_index, 2u);
    // Choosing a device is expected to leave the earlier error status untouched.
    EXPECT_EQ(app.status_text, "Fehler");
    EXPECT_TRUE(app.status_error);
}

TEST_F(ScannerRow, RescanReplacesAnErrorWithTheSearchInfo) {
    App app = with_scanners(1, 1);
    app.status_err("Speichern fehlgeschlagen");
    ASSERT_TRUE(click(app, "##rescan"));
    EXPECT_TRUE(app.scanner_search_running);
    EXPECT_EQ(app.status_text, "Scanner werden gesucht …");
    EXPECT_FALSE(app.status_error);
    // The old list stays while the search runs. The search started by the click is awaited before
    // the test ends.
    EXPECT_EQ(app.scanners.size(), 1u);
    await_scanner_search(app);
}

// A search that could not run at all is no empty search: the real scanner stays chosen, so
// that the next scan does not quietly become a demo scan, and the status says why.
TEST_F(ScannerRow, ARescanThatCouldNotRunKeepsTheListAndSaysWhy) {
    const std::filesystem::path bin = home_.path() / "bin";
    std::filesystem::create_directories(bin);
    // The fake powershell.exe is only a shell line, readable by its owner alone. Starting it is
    // therefore expected to fail with EACCES, the reason the first case reports.
    std::ofstream(bin / "powershell.exe") << "#!/bin/sh\n";
    std::filesystem::permissions(bin / "powershell.exe", std::filesystem::perms::owner_read);
    struct Case {
        const char* what;
        std::string path;
        std::size_t refused_starts;  // after the search thread's own
        std::string reason;
    };
    const char* path = std::getenv("PATH");
    // The second case puts TV_SOURCE_DIR/tests/scan ahead of PATH, using "/usr/bin:/bin" when PATH
    // is unset. It also refuses the one thread start that follows the search thread's own.
    const Case cases[] = {
        {"PowerShell may not be run", bin.string(), 0, std::strerror(EACCES)},
        {"its reader thread is refused",
         std::string(TV_SOURCE_DIR) + "/tests/scan:" + (path ? path : "/usr/bin:/bin"), 1,
         refused_text()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env_.set("PATH", c.path);
        env_.set("TV_FAKE_PS_END", "hang");
        App app = with_scanners(0, 2);
        app.scanner_index = 1;
        {
            // The refusal is scoped to the click and the wait, so the two frames after it can
            // start threads again.
            RefusedThreadStarts refuse(c.refused_starts, /*skip=*/1);
            ASSERT_TRUE(click(app, "##rescan"));
            await_scanner_search(app);
        }
        // The finished search's outcome must have reached the app state after these two frames.
        h_.frames(app, 2);
        EXPECT_FALSE(app.scanner_search_running);
        ASSERT_EQ(app.scanners.size(), 2u);
        EXPECT_EQ(app.scanners[1].id, "dev1");
        // The real device at index 1 stays chosen rather than the choice falling back, as an empty
        // result might.
        EXPECT_EQ(app.scanner_index, 1u);
        EXPECT_EQ(app.status_text, "Die Scannersuche konnte nicht gestartet werden: " + c.reason);
        EXPECT_TRUE(app.status_error);
    }
}

TEST_F(ScannerRow, ScanButtonStartsAScan) {
    App app = make_test_app();
    app.scanners.push_back({"demo", "Demo"});
    ASSERT_TRUE(click(app, accent("Scannen")));
    EXPECT_TRUE(app.scanning);
}

TEST_F(ScannerRow, SettingsButtonStandsLeftOfTheSaveButtonAtTheRightEnd) {
    App app = with_scanners(1, 1);
    const auto save = find(app, accent("Als PDF sichern …"));
    const auto settings = find(app, "##settings");
    const auto scan = find(app, accent("Weitere Seite scannen"));
    ASSERT_TRUE(save && settings && scan);
    // Scan, settings and save must stand in this order from left to right.
    EXPECT_LT(scan->x, settings->x);
    EXPECT_LT(settings->x, save->x);
    // The save button must lie beyond x = 900, at the right end of the fixture's window.
    EXPECT_GT(save->x, 900.0f);
}

}  // namespace
}  // namespace tv::testing
