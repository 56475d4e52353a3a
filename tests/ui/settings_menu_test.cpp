/*
 * Tests the settings menu, reached by clicking "##settings" and then an entry in its popup.
 * Choosing a new language should set both app.language and the global LANG. It should also replace
 * an error status with the ready or no-scanner text in that language, ask for a repaint, and store
 * the choice in the settings file. Choosing the language already set changes nothing. Choosing an
 * appearance keeps the status, sets the window's theme preference and stores it. The last test
 * ties the save button's tooltip and its dialog to having pages and nothing running.
 */
#include <gtest/gtest.h>

#include "top_panel_fixture.h"

namespace tv::testing {
namespace {

class SettingsMenu : public TopPanelTest {
protected:
    // Opens the settings menu and clicks one of its entries.
    void choose(App& app, const char* entry) {
        ASSERT_TRUE(click(app, "##settings"));
        // The entry is clicked inside the popup's own window, whose name popup_name derives from
        // the menu id.
        const std::string popup = popup_name("##settings_menu");
        ASSERT_TRUE(click(app, entry, popup.c_str())) << entry;
    }
};

TEST_F(SettingsMenu, ChoosingALanguageSwitchesTextsStatusAndSettingsFile) {
    struct Case {
        const char* entry;
        Language language;
        bool scanners;
        const char* status;
        const char* scan_button;
    };
    const Case cases[] = {
        {"English##en", Language::English, true, "Ready. Insert a document and choose “Scan”.",
         "##accent_Scan"},
        {"Français##fr", Language::French, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // Choosing writes the new language into LANG, so it is reset to German before each case.
        LANG.store(Language::German);
        App app = make_test_app();
        app.language = Language::German;
        if (c.scanners) {
            app.scanners.push_back({"dev", "Gerät"});
        }
        app.status_err("Speichern fehlgeschlagen");
        // The repaint counter is read before the choice so that the test can require it to grow.
        const int repaints = h_.platform.repaint->now;

        choose(app, c.entry);
        EXPECT_EQ(app.language, c.language);
        EXPECT_EQ(LANG.load(), c.language);
        EXPECT_FALSE(app.status_error);
        // tr runs after the switch, so it yields the German source text in the newly set language.
        // The French case is checked only this way.
        EXPECT_EQ(app.status_text,
                  std::string(tr(c.scanners ? "Bereit. Dokument einlegen und „Scannen“ wählen."
                                            : "Kein Scanner gefunden. Bitte Scanner einschalten "
                                              "und „Neu suchen“ wählen.")));
        if (c.status != nullptr) {
            EXPECT_EQ(app.status_text, c.status);
            // In English the scan button's id is expected to read "##accent_Scan".
            EXPECT_TRUE(find(app, c.scan_button));
        }
        EXPECT_GT(h_.platform.repaint->now, repaints);
        const auto stored = stored_settings();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->language, c.language);
    }
}

TEST_F(SettingsMenu, ChoosingTheSetLanguageChangesNothing) {
    App app = make_test_app();
    app.language = Language::German;
    app.status_err("Speichern fehlgeschlagen");
    // A light preference is set beforehand so that any write of the theme would show.
    h_.platform.window.preference = Theme::Light;
    choose(app, "Deutsch##de");
    EXPECT_EQ(app.status_text, "Speichern fehlgeschlagen");
    EXPECT_TRUE(app.status_error);
    // Nothing changed, so the theme preference was not touched either.
    EXPECT_EQ(h_.platform.window.preference, Theme::Light);
}

TEST_F(SettingsMenu, ChoosingAnAppearanceKeepsTheStatusAndTurnsDark) {
    App app = make_test_app();
    app.language = Language::German;
    // LANG and app.language differ on purpose. The entry label below is translated with LANG as it
    // stands, and the choice is expected to write app.language back into LANG.
    LANG.store(Language::English);
    app.status_info("Seite 1 gescannt.");
    choose(app, (std::string(tr("Dunkel")) + "##dark").c_str());
    EXPECT_EQ(app.appearance, Theme::Dark);
    EXPECT_EQ(h_.platform.window.preference, Theme::Dark);
    // LANG is written with the unchanged language too.
    EXPECT_EQ(LANG.load(), Language::German);
    EXPECT_EQ(app.status_text, "Seite 1 gescannt.");
    // DARK is read only after one more frame has been drawn.
    h_.frame(app);
    EXPECT_TRUE(DARK);
    const auto stored = stored_settings();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->theme, Theme::Dark);
}

TEST_F(SettingsMenu, SaveButtonIsEnabledWithPagesWhenIdleAndOpensTheDialog) {
    struct Case {
        const char* name;
        std::size_t pages;
        bool scanning, saving, enabled;
    };
    const Case cases[] = {
        {"pages, idle", 1, false, false, true},
        {"no pages", 0, false, false, false},
        {"scan runs", 1, true, false, false},
        {"save runs", 1, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app = app_with_pages(c.pages);
        app.scanning = c.scanning;
        app.saving = c.saving;
        // The fixture's platform lasts across cases, so its dialog log is cleared before each one.
        h_.platform.dialogs.calls.clear();
        const auto at = find(app, accent("Als PDF sichern …"));
        ASSERT_TRUE(at);
        hover(app, *at);
        EXPECT_EQ(tooltip_shown(), c.enabled);
        // The click lands even on a disabled button, which must then open no dialog.
        h_.click(app, *at);
        EXPECT_EQ(h_.platform.dialogs.calls.size(), c.enabled ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tv::testing
