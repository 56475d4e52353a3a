/*
 * Drives the details row of the top panel through real clicks and typing. Its combos, its autofix
 * box and its password field change the App, and the combos and box write the settings file in the
 * same frame, but only when a value really changes. The OCR box is always disabled, the password
 * never reaches the file, the whole row ignores input while a scan runs, and in a narrow window
 * the row wraps onto several lines above the tools row.
 */
#include <gtest/gtest.h>

#include "top_panel_fixture.h"

namespace tv::testing {
namespace {

// shown gives a one-page App with the details row open. pick clicks a combo by its ID and then
// clicks an entry inside ImGui's popup window "##Combo_00", so the entry's full label, including
// its "##" part, must match.
class DetailsRow : public TopPanelTest {
protected:
    App shown() {
        App app = app_with_pages(1);
        app.details_visible = true;
        return app;
    }
    void pick(App& app, const char* combo, const std::string& entry) {
        ASSERT_TRUE(click(app, combo)) << combo;
        ASSERT_TRUE(click(app, entry, "##Combo_00")) << entry;
    }
};

TEST_F(DetailsRow, CombosAndCheckBoxWriteTheSettingsFileInTheSameFrame) {
    App app = shown();
    // Entries are translated through tr, so the test works in whatever language the fixture uses.
    pick(app, "##source", std::string(tr("Einzug (mehrere Seiten)")) + "##1");
    pick(app, "##mode", std::string(tr("Schwarzweiß")) + "##2");
    pick(app, "##dpi", "600 dpi##4");
    pick(app, "##paper", std::string(tr("US Letter")) + "##3");
    pick(app, "##quality", std::string(tr("Hoch")) + "##2");
    // The box starts unticked, so one click sets autofix, as the expected settings show.
    ASSERT_TRUE(click(app, "Automatisch begradigen und zuschneiden##autofix"));

    // Fields in order: dpi, paper, colour mode, source and autofix.
    const ScanSettings expected{600, Paper::UsLetter, ColourMode::BlackWhite, ScanSource::Feeder,
                                true};
    EXPECT_EQ(app.scan_settings, expected);
    EXPECT_EQ(app.pdf_quality, PdfQuality::High);
    const auto stored = stored_settings();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->scan_settings, expected);
    EXPECT_EQ(stored->quality, PdfQuality::High);
}

// The first frame writes the file, which is then removed. Choosing 200 dpi, the value already set,
// must not write it again.
TEST_F(DetailsRow, PickingTheSelectedEntryLeavesTheFileUntouched) {
    App app = shown();
    h_.frame(app);
    const auto before = read_text(settings_file());
    ASSERT_TRUE(before);
    std::filesystem::remove(settings_file());
    pick(app, "##dpi", "200 dpi##2");
    EXPECT_EQ(app.scan_settings.dpi, 200u);
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

// Forty ASCII characters followed by two multi-byte ones check that the field neither cuts long
// input nor breaks UTF-8. The file is written but holds no run of the password.
TEST_F(DetailsRow, PasswordFieldTakesLongTextAndIsNotStored) {
    App app = shown();
    const auto at = find(app, "##password");
    ASSERT_TRUE(at);
    h_.click(app, *at);
    const std::string long_password(40, 'x');
    h_.type((long_password + "äß").c_str());
    h_.frames(app, 2);
    EXPECT_EQ(app.password, long_password + "äß");
    const auto text = read_text(settings_file());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("xxxx"), std::string::npos);
}

// The box is disabled yet still shows its tooltip on hover. Clicks change nothing in either state,
// so it only shows ocr_enabled as the App has it.
TEST_F(DetailsRow, OcrBoxStaysDisabledShowsTheStoredValueAndItsTooltip) {
    App app = shown();
    app.ocr_enabled = true;
    const auto at = find(app, "Texterkennung (OCR)##ocr");
    ASSERT_TRUE(at);
    hover(app, *at);
    EXPECT_TRUE(hovered_disabled());
    EXPECT_TRUE(tooltip_shown());
    h_.click(app, *at);
    EXPECT_TRUE(app.ocr_enabled);
    app.ocr_enabled = false;
    h_.click(app, *at);
    EXPECT_FALSE(app.ocr_enabled);
}

// While scanning, each control is disabled and shows no tooltip. Clicks leave autofix off and open
// no combo popup, and typed text does not reach the password.
TEST_F(DetailsRow, WholeRowIsDisabledWhileAScanRuns) {
    App app = shown();
    app.scanning = true;
    for (const char* id : {"##source", "##quality", "##password",
                           "Automatisch begradigen und zuschneiden##autofix"}) {
        SCOPED_TRACE(id);
        const auto at = find(app, id);
        ASSERT_TRUE(at);
        hover(app, *at);
        EXPECT_TRUE(hovered_disabled());
        EXPECT_FALSE(tooltip_shown());
        h_.click(app, *at);
    }
    EXPECT_FALSE(app.scan_settings.autofix);
    EXPECT_EQ(ImGui::FindWindowByName("##Combo_00"), nullptr);
    h_.type("geheim");
    h_.frame(app);
    EXPECT_TRUE(app.password.empty());
}

}  // namespace
}  // namespace tv::testing

namespace tv::testing {
namespace {

// At 640 pixels wide, source, quality and password each begin lower than the one before, and the
// password still starts inside the window.
TEST_F(DetailsRow, NarrowWindowWrapsTheRowAndKeepsEveryControlInside) {
    ImGui::GetIO().DisplaySize = ImVec2(640.0f, 740.0f);
    App app = shown();
    const auto source = find(app, "##source");
    const auto quality = find(app, "##quality");
    const auto password = find(app, "##password");
    ASSERT_TRUE(source && quality && password);
    EXPECT_GT(quality->y, source->y);
    EXPECT_GT(password->y, quality->y);
    EXPECT_LT(password->x, 640.0f);
    // The tools row still follows below the wrapped lines.
    app.annotate_mode = true;
    const auto undo = find(app, "##undo");
    ASSERT_TRUE(undo);
    EXPECT_GT(undo->y, password->y);
}

}  // namespace
}  // namespace tv::testing
