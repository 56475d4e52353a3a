/*
 * Tests start_app, which builds an App from StartOptions, the command-line arguments, the locale
 * and the settings file, checking the App's fields together with the global LANG and the fake
 * window's theme preference. A demo screenshot run starts with three pages, sample comments on the
 * first and German text, and ignores the locale. A screenshot run neither reads nor writes the
 * settings file. In a normal run each value is taken from the first source that gives a usable
 * one, and the settings file is written only by a later frame. The sample comments are written out
 * here field by field, so a changed point, width or colour fails a test.
 */
#include <gtest/gtest.h>

#include "base/i18n.h"
#include "scan/scan.h"
#include "ui/palette.h"
#include "ui_fixture.h"

namespace tv::testing {
namespace {

using Args = std::vector<std::string>;

// Adds nothing to UiFrameTest; it only groups these tests under one name.
class CreateApp : public UiFrameTest {};

// The six sample comments of a demo run's first page, written out here rather than taken from
// the program, so that a changed point, width or colour shows.
std::vector<Annotation> demo_comments() {
    using K = AnnotationKind;
    // Each entry gives points, kind, text, width and colour in that positional order. The text
    // comment has one point, and the redaction has width 0 and an all-zero colour.
    return {
        {{{0.1f, 0.378f}, {0.55f, 0.378f}}, K::Highlighter, "", 0.022f, {250, 204, 21}},
        {{{0.08f, 0.255f}, {0.62f, 0.325f}}, K::Rectangle, "", 0.005f, {37, 99, 235}},
        {{{0.8f, 0.3f}, {0.64f, 0.44f}}, K::Arrow, "", 0.005f, {220, 38, 38}},
        {{{0.7f, 0.22f}}, K::Text, "Wichtig!", 0.048f, {220, 38, 38}},
        {{{0.52f, 0.62f}, {0.88f, 0.72f}}, K::Ellipse, "", 0.005f, {220, 38, 38}},
        {{{0.6f, 0.062f}, {0.91f, 0.105f}}, K::Redact, "", 0.0f, {0, 0, 0}},
    };
}

TEST_F(CreateApp, DemoRunStartsWithThreeAnnotatedPagesInGerman) {
    // The locale and the fourth argument both say French, yet German is expected below: a demo run
    // does not take its language from the locale.
    set_locale("fr_FR.UTF-8");
    auto app = start_app(StartOptions{"shot.png", /*demo_run=*/true},
                         Args{"tevrin", "--screenshot", "shot.png"}, "fr-FR");

    // Of the three pages only the first two start selected, and the current page and the selection
    // anchor are both the first.
    ASSERT_EQ(app->pages.size(), 3u);
    EXPECT_TRUE(app->pages[0].selected);
    EXPECT_TRUE(app->pages[1].selected);
    EXPECT_FALSE(app->pages[2].selected);
    EXPECT_EQ(app->current_page, 0u);
    EXPECT_EQ(app->selection_anchor, 0u);
    EXPECT_FALSE(app->selected_annotation.has_value());
    // Only the first page carries the sample comments; the second checks that they are not copied
    // onto other pages.
    EXPECT_EQ(app->pages[0].annotations, demo_comments());
    EXPECT_TRUE(app->pages[1].annotations.empty());
    EXPECT_TRUE(app->annotate_mode);
    EXPECT_EQ(app->current_tool, AnnotationTool::View);
    EXPECT_TRUE(app->unsaved_changes);
    // Pages 1 to 3 are already made, so the next demo page is number 4; a run with no pages starts
    // at 1, as the screenshot test below shows.
    EXPECT_EQ(app->next_demo_page, 4u);
    // Demo pages are drawn at the default resolution, the settings file being ignored.
    EXPECT_FLOAT_EQ(app->pages[0].dpi, demo_page(1, 200, ColourMode::Colour).second);

    EXPECT_EQ(app->language, Language::German);
    EXPECT_EQ(LANG.load(), Language::German);
    // While the scanner search runs, this is its status text, not an error.
    EXPECT_EQ(app->status_text, "Scanner werden gesucht …");
    EXPECT_FALSE(app->status_error);
    EXPECT_TRUE(app->scanner_search_running);
    EXPECT_EQ(h_.platform.window.preference, Theme::System);
    // The start already asks for at least one immediate repaint, so the first frame comes without
    // waiting for input.
    EXPECT_GE(h_.platform.repaint->now.load(), 1);
}

// Compares DEMO_ANNOTATIONS field by field, so a failure names the field that differs, and
// SCOPED_TRACE numbers the entries from 1.
TEST_F(CreateApp, DemoAnnotationsAreTheSixSampleComments) {
    const std::vector<Annotation> want = demo_comments();
    ASSERT_EQ(DEMO_ANNOTATIONS.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const Annotation& got = DEMO_ANNOTATIONS[i];
        EXPECT_EQ(got.kind, want[i].kind);
        // Points are in order: the arrow's tail comes first.
        EXPECT_EQ(got.points, want[i].points);
        EXPECT_EQ(got.width, want[i].width);
        EXPECT_EQ(got.colour, want[i].colour);
        EXPECT_EQ(got.text, want[i].text);
    }
}

// With --empty even a screenshot run has no pages, no annotate mode and nothing unsaved, while
// --lang still works here: "en_GB", with its region part, gives English.
TEST_F(CreateApp, ScreenshotRunWithEmptyHasNoPagesAndHonoursLang) {
    auto app = start_app(StartOptions{"shot.png", /*demo_run=*/false},
                         Args{"tevrin", "--screenshot", "shot.png", "--empty", "--lang", "en_GB"},
                         std::nullopt);
    EXPECT_TRUE(app->pages.empty());
    EXPECT_FALSE(app->annotate_mode);
    EXPECT_FALSE(app->unsaved_changes);
    EXPECT_EQ(app->next_demo_page, 1u);
    EXPECT_EQ(app->language, Language::English);
    EXPECT_EQ(app->status_text, "Looking for scanners …");
}

// The file says French, dark and details shown; a screenshot run keeps German, System and no
// details, and after three frames the file's text is byte for byte the same.
TEST_F(CreateApp, ScreenshotRunNeitherReadsNorWritesTheSettingsFile) {
    SettingsSnapshot file;
    file.language = Language::French;
    file.theme = Theme::Dark;
    file.details = true;
    write_settings(file);
    const auto before = read_text(settings_file());

    auto app = start_app(StartOptions{"shot.png", false}, Args{"tevrin"}, "fr");
    EXPECT_EQ(app->language, Language::German);
    EXPECT_EQ(app->appearance, Theme::System);
    EXPECT_FALSE(app->details_visible);
    h_.frames(*app, 3);
    EXPECT_EQ(read_text(settings_file()), before);
}

// Normal runs: the start language, appearance and details row from locale, file and options.
struct StartCase {
    const char* name;
    std::optional<std::string> locale;
    std::optional<SettingsSnapshot> file;
    Args args;
    Language language;
    Theme theme;
    bool details;
};

// Defaults to System and no details, so each row names only the values it changes.
SettingsSnapshot file_with(Language lang, Theme theme = Theme::System, bool details = false) {
    SettingsSnapshot s;
    s.language = lang;
    s.theme = theme;
    s.details = details;
    return s;
}

// The language comes from the first of --lang, the file and the locale that gives a known value,
// and otherwise it is English. Only the first --lang is looked at, even when its value is
// rejected. Theme values are trimmed but matched with case. A blank or unknown theme gives System
// and overrides the file, while a --theme with no value after it keeps the file's theme. --details
// counts wherever it stands.
TEST_F(CreateApp, NormalRunStartValues) {
    const StartCase cases[] = {
        {"lang option beats file and locale", "de_DE.UTF-8", file_with(Language::German),
         {"tevrin", "--lang", "fr"}, Language::French, Theme::System, false},
        {"rejected lang falls back to the file", "en_US", file_with(Language::German),
         {"tevrin", "--lang", "xx"}, Language::German, Theme::System, false},
        {"rejected lang without file uses the locale", "fr-CA", std::nullopt,
         {"tevrin", "--lang", "xx"}, Language::French, Theme::System, false},
        {"lang as last argument is ignored", "fr-CA", std::nullopt, {"tevrin", "--lang"},
         Language::French, Theme::System, false},
        {"only the first lang counts", std::nullopt, std::nullopt,
         {"tevrin", "--lang", "xx", "--lang", "de"}, Language::English, Theme::System, false},
        {"unknown locale gives English", "es-ES", std::nullopt, {"tevrin"}, Language::English,
         Theme::System, false},
        {"no locale gives English", std::nullopt, std::nullopt, {"tevrin"}, Language::English,
         Theme::System, false},
        {"theme dark", std::nullopt, std::nullopt, {"tevrin", "--theme", "dark"},
         Language::English, Theme::Dark, false},
        {"theme is trimmed", std::nullopt, std::nullopt, {"tevrin", "--theme", " light\t"},
         Language::English, Theme::Light, false},
        {"theme Dark with a capital is System", std::nullopt, file_with(Language::English, Theme::Light),
         {"tevrin", "--theme", "Dark"}, Language::English, Theme::System, false},
        {"blank theme is System", std::nullopt, file_with(Language::English, Theme::Dark),
         {"tevrin", "--theme", "   "}, Language::English, Theme::System, false},
        {"theme as last argument keeps the file", std::nullopt,
         file_with(Language::English, Theme::Dark), {"tevrin", "--theme"}, Language::English,
         Theme::Dark, false},
        {"details anywhere", std::nullopt, std::nullopt, {"tevrin", "--theme", "x", "--details"},
         Language::English, Theme::System, true},
        {"details from the file", std::nullopt, file_with(Language::English, Theme::System, true),
         {"tevrin"}, Language::English, Theme::System, true},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before every row, so a file written by an earlier row cannot affect this one.
        std::filesystem::remove(settings_file());
        if (c.file) {
            write_settings(*c.file);
        }
        if (c.locale) {
            set_locale(*c.locale);
        } else {
            // Without LANG the locale gives nothing, which leads to the English fallback.
            env_.unset("LANG");
        }
        auto app = start_app(StartOptions{}, c.args, c.locale);
        EXPECT_EQ(app->language, c.language);
        EXPECT_EQ(LANG.load(), c.language);
        EXPECT_EQ(app->appearance, c.theme);
        EXPECT_EQ(h_.platform.window.preference, c.theme);
        EXPECT_EQ(app->details_visible, c.details);
        // Compared through tr, since the status text follows whichever language was chosen.
        EXPECT_EQ(app->status_text, std::string(tr("Scanner werden gesucht …")));
    }
}

// The App keeps the settings as read from the file in saved_settings, before the options are
// applied. A frame writes the file when the live values differ from those.
TEST_F(CreateApp, FirstFrameWritesCommandLineValuesIntoTheSettingsFile) {
    set_locale("de_DE.UTF-8");
    write_settings(file_with(Language::German));
    auto app = start_app(StartOptions{}, Args{"tevrin", "--lang", "fr"}, "de-DE");
    // Taken before the options: the file still says German.
    EXPECT_EQ(app->saved_settings.language, Language::German);
    EXPECT_EQ(app->language, Language::French);

    // The first frame sees French against the saved German and writes French into the file.
    h_.frame(*app);
    ASSERT_TRUE(stored_settings().has_value());
    EXPECT_EQ(stored_settings()->language, Language::French);
}

}  // namespace
}  // namespace tv::testing
