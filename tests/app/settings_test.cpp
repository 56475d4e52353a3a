/*
 * Tests the settings store: `parse_settings` and `format_settings` handle a text key=value format,
 * `settings_path` and `system_locale_tag` read environment variables, and
 * `load_settings`/`save_settings` move settings between an `App` and the file on disk. The parse
 * table runs each case through `parse_settings` with French defaults as the fallback and compares
 * the result with a snapshot built by changing only the expected fields of those defaults. The
 * `SettingsFile` fixture points HOME at a scratch folder, clears APPDATA and the higher-priority
 * locale variables and sets a German LANG. Every file test therefore starts from a known path and
 * a German default language.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>

#include "app/app.h"
#include "app/locale.h"
#include "files/in_place_file.h"
#include "support/env.h"
#include "support/fakes.h"
#include "support/unprivileged.h"

namespace tv {
namespace {

using testing::expect;
using testing::in_unprivileged_child;
using testing::LockedByAnotherProcess;
using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

// Reads the whole file as raw bytes; if the file cannot be opened, the stream yields nothing and
// the result is an empty string.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first so tests can write into a settings folder that does not exist
// yet; binary mode keeps "\r\n" and raw bytes exactly as given.
void write_all(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// Builds a default snapshot that differs only in language, which is what loading gives for a
// missing, unreadable or rejected file under a given locale.
SettingsSnapshot defaults_in(Language lang) {
    SettingsSnapshot s;
    s.language = lang;
    return s;
}

// One parse case: a name used as the gtest parameter name, the file content, and a function that
// builds the expected snapshot; the table's captureless lambdas convert to this plain function
// pointer.
struct ParseCase {
    const char* name;
    std::string content;
    SettingsSnapshot (*expect)();
};

// The fallback passed to `parse_settings` in the table is French, so a lang line that is ignored
// leaves French while one that is applied shows the new language.
SettingsSnapshot base() {
    return defaults_in(Language::French);
}
// Starts from `base()` and lets `f` change only the fields a case expects to differ.
template <class F>
SettingsSnapshot with(F f) {
    SettingsSnapshot s = base();
    f(s);
    return s;
}

// A value that is not an allowed choice, has two signs, an inner blank or no digits, or exceeds
// the range instead of wrapping leaves its field at the fallback. One leading '+' and leading
// zeros are accepted, and surrounding blanks are trimmed. A later bad dpi keeps the earlier good
// one. Keys are case sensitive while lang values are not. Lines without '=' are skipped, and an
// unknown theme word gives the `base()` theme even after a valid one.
const ParseCase PARSE_CASES[] = {
    {"empty", "", base},
    {"blank_lines", "\n\n  \n\r\n", base},
    {"dpi_not_a_choice", "dpi=250\n", base},
    {"dpi_plus", "dpi=+300\n", [] { return with([](auto& s) { s.scan_settings.dpi = 300; }); }},
    {"dpi_leading_zero", "dpi=0300",
     [] { return with([](auto& s) { s.scan_settings.dpi = 300; }); }},
    {"dpi_blanks", "  dpi  =  300  \n",
     [] { return with([](auto& s) { s.scan_settings.dpi = 300; }); }},
    {"dpi_blank_inside", "dpi=3 00\n", base},
    {"dpi_double_plus", "dpi=++300\n", base},
    {"dpi_lone_plus", "dpi=+\n", base},
    {"dpi_empty", "dpi=\n", base},
    // 2^32 + 300 would wrap to 300 in a 32-bit parse.
    {"dpi_wraps_32_bit", "dpi=4294967596\n", base},
    {"quality_out_of_range", "quality=5\n", base},
    {"quality_ok", "quality=2\n",
     [] { return with([](auto& s) { s.quality = PdfQuality::High; }); }},
    {"quality_negative", "quality=-1\n", base},
    // 2^64 + 1 would wrap to 1 in a 64-bit parse.
    {"quality_wraps_64_bit", "quality=18446744073709551617\n", base},
    {"source_out_of_range", "source=2\n", base},
    {"source_feeder", "source=1\n",
     [] { return with([](auto& s) { s.scan_settings.source = ScanSource::Feeder; }); }},
    {"mode_paper", "mode=2\npaper=3\n",
     [] {
         // mode and paper are stored as numbers; here 2 reads as `BlackWhite` and 3 as `UsLetter`.
         return with([](auto& s) {
             s.scan_settings.mode = ColourMode::BlackWhite;
             s.scan_settings.paper = Paper::UsLetter;
         });
     }},
    {"details_true_is_off", "details=1\ndetails=true\n", base},
    {"flags_on", "details=1\nautofix=1\nocr=1\n",
     [] {
         // All three flags read "1" as on; in details_true_is_off a later "true" turns details
         // back off.
         return with([](auto& s) {
             s.details = true;
             s.scan_settings.autofix = true;
             s.ocr = true;
         });
     }},
    {"theme_capital", "theme=Dark\n", base},
    {"theme_dark", "theme=dark\n", [] { return with([](auto& s) { s.theme = Theme::Dark; }); }},
    {"theme_light_then_other", "theme=light\ntheme=blue\n", base},
    {"theme_second_equals", "theme=dark=1\n", base},
    {"lang_upper", "lang=EN\n",
     [] { return with([](auto& s) { s.language = Language::English; }); }},
    {"lang_unknown_keeps", "lang=es\n", base},
    {"dpi_twice_bad_last", "dpi=300\ndpi=abc\n",
     [] { return with([](auto& s) { s.scan_settings.dpi = 300; }); }},
    {"dpi_twice_good_last", "dpi=300\ndpi=150\n",
     [] { return with([](auto& s) { s.scan_settings.dpi = 150; }); }},
    {"no_equals_skipped", "dpi 300\nocr=1\n", [] { return with([](auto& s) { s.ocr = true; }); }},
    {"key_case_sensitive", "DPI=300\nOcr=1\n", base},
    {"crlf", "dpi=600\r\nlang=de\r\ntheme=dark\r\n",
     [] {
         // With CRLF endings the '\r' must be dropped before each value is checked, or 600, de and
         // dark would all be rejected.
         return with([](auto& s) {
             s.scan_settings.dpi = 600;
             s.language = Language::German;
             s.theme = Theme::Dark;
         });
     }},
    {"last_line_without_newline", "ocr=0\nquality=0",
     [] { return with([](auto& s) { s.quality = PdfQuality::Small; }); }},
    {"bom_hides_first_key",
     "\xEF\xBB\xBF"
     "dpi=300\nquality=0\n",
     [] { return with([](auto& s) { s.quality = PdfQuality::Small; }); }},
    {"invalid_utf8_ignored_whole", "dpi=300\nlang=\xFF\n", base},
    {"unicode_space_trimmed",
     "dpi=\xC2\xA0"
     "600\xE2\x80\x83\n",
     [] { return with([](auto& s) { s.scan_settings.dpi = 600; }); }},
};

// Parameterised fixture: each `PARSE_CASES` entry becomes one test, named by its name field.
class SettingsParse : public ::testing::TestWithParam<ParseCase> {};

// Compares whole snapshots, so a field changed by accident fails the case too.
TEST_P(SettingsParse, GivesExpectedValues) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(parse_settings(c.content, base()), c.expect());
}

// The generator uses the case's name as the test name; gtest accepts only letters, digits and
// underscores, which every name in the table keeps to.
INSTANTIATE_TEST_SUITE_P(Table, SettingsParse, ::testing::ValuesIn(PARSE_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Pins the key order and value numbering: defaults with German language give dpi 200, paper 1,
// quality 1, theme system and lang=de, and every line, the last included, ends in "\n".
TEST(SettingsFormat, DefaultsInGermanLocale) {
    EXPECT_EQ(format_settings(defaults_in(Language::German)),
              "details=0\nsource=0\nmode=0\ndpi=200\npaper=1\nlang=de\ntheme=system\n"
              "quality=1\nautofix=0\nocr=0\n");
}

// Sets every field to a non-default value and parses against an empty-default fallback, so a field
// that format omits or parse misreads comes back as the default and fails the comparison.
TEST(SettingsFormat, RoundTripsEveryValue) {
    SettingsSnapshot s;
    s.quality = PdfQuality::High;
    s.scan_settings = {600, Paper::Automatic, ColourMode::Grey, ScanSource::Feeder, true};
    s.language = Language::French;
    s.theme = Theme::Light;
    s.details = true;
    s.ocr = true;
    EXPECT_EQ(parse_settings(format_settings(s), SettingsSnapshot{}), s);
}

// A non-empty APPDATA is used first; an empty one is still used and gives a relative path. Without
// APPDATA, HOME/.config is used, and with neither there is no path at all (nullopt).
TEST(SettingsPath, FollowsAppdataThenHome) {
    ScopedEnv env;
    env.set("APPDATA", "/x/roaming");
    env.set("HOME", "/home/u");
    EXPECT_EQ(settings_path(), fs::path("/x/roaming/Tevrin Velmora/settings.txt"));
    env.set("APPDATA", "");
    EXPECT_EQ(settings_path(), fs::path("Tevrin Velmora/settings.txt"));
    env.unset("APPDATA");
    EXPECT_EQ(settings_path(), fs::path("/home/u/.config/Tevrin Velmora/settings.txt"));
    env.unset("HOME");
    EXPECT_EQ(settings_path(), std::nullopt);
}

// An empty LC_ALL is skipped like an unset one, so LC_MESSAGES wins; a set LC_ALL overrides both,
// and with none set the result is nullopt.
TEST(SystemLocale, TakesFirstNonEmptyOfLcAllLcMessagesLang) {
    ScopedEnv env;
    env.set("LC_ALL", "");
    env.set("LC_MESSAGES", "fr_CA.UTF-8");
    env.set("LANG", "de_DE.UTF-8");
    EXPECT_EQ(system_locale_tag(), "fr_CA.UTF-8");
    env.set("LC_ALL", "en_GB");
    EXPECT_EQ(system_locale_tag(), "en_GB");
    env.unset("LC_ALL");
    env.unset("LC_MESSAGES");
    EXPECT_EQ(system_locale_tag(), "de_DE.UTF-8");
    env.unset("LANG");
    EXPECT_EQ(system_locale_tag(), std::nullopt);
}

// Settings files in a scratch HOME, with a German locale unless a test says otherwise.
class SettingsFile : public ::testing::Test {
protected:
    // Clears APPDATA so `settings_path` takes the HOME branch, and unsets LC_ALL and LC_MESSAGES
    // so LANG alone picks the locale.
    void SetUp() override {
        env.unset("APPDATA");
        env.set("HOME", home.path().string());
        env.unset("LC_ALL");
        env.unset("LC_MESSAGES");
        env.set("LANG", "de_DE.UTF-8");
    }
    // The path `settings_path` gives under the environment that SetUp prepares.
    fs::path file() const { return home.path() / ".config" / "Tevrin Velmora" / "settings.txt"; }

    // Members are destroyed in reverse order, so `env` restores the environment before `home`
    // removes the scratch folder; `app` is built before SetUp runs, so each test calls
    // `load_settings` itself.
    TempDir home;
    ScopedEnv env;
    App app = testing::make_test_app();
};

// A save after a load with nothing changed writes nothing, not even the defaults, so no file is
// created.
TEST_F(SettingsFile, MissingFileGivesDefaultsWithLocaleLanguageAndWritesNothing) {
    load_settings(app);
    EXPECT_EQ(app.saved_settings, defaults_in(Language::German));
    EXPECT_EQ(app.language, Language::German);
    EXPECT_EQ(app.scan_settings, ScanSettings{});
    save_settings(app);
    EXPECT_FALSE(fs::exists(file()));
}

// An unrecognised locale and an unset LANG both fall back to English.
TEST_F(SettingsFile, UnknownLocaleGivesEnglish) {
    env.set("LANG", "es_ES.UTF-8");
    load_settings(app);
    EXPECT_EQ(app.language, Language::English);
    env.unset("LANG");
    load_settings(app);
    EXPECT_EQ(app.language, Language::English);
}

// Each key lands in its live `App` field, and `saved_settings` records the same values, which
// later saves compare against.
TEST_F(SettingsFile, LoadsIntoLiveFieldsAndSnapshot) {
    write_all(file(),
              "details=1\nsource=1\nmode=1\ndpi=300\npaper=2\nlang=fr\ntheme=dark\n"
              "quality=0\nautofix=1\nocr=1\n");
    load_settings(app);
    EXPECT_TRUE(app.details_visible);
    EXPECT_EQ(app.scan_settings,
              (ScanSettings{300, Paper::A5, ColourMode::Grey, ScanSource::Feeder, true}));
    EXPECT_EQ(app.language, Language::French);
    EXPECT_EQ(app.appearance, Theme::Dark);
    EXPECT_EQ(app.pdf_quality, PdfQuality::Small);
    EXPECT_TRUE(app.ocr_enabled);
    // Builds the snapshot from the live fields in `SettingsSnapshot`'s member order: quality, scan
    // settings, language, theme, details, ocr.
    SettingsSnapshot live{app.pdf_quality, app.scan_settings,   app.language,
                          app.appearance,  app.details_visible, app.ocr_enabled};
    EXPECT_EQ(app.saved_settings, live);
}

// The invalid byte sequence makes the whole file ignored even though dpi=600 comes first; a save
// with no change leaves the file as it is, and the first change overwrites it.
TEST_F(SettingsFile, GarbageFileGivesDefaultsAndIsRewrittenOnChange) {
    const std::string garbage = "dpi=600\n\xC3\x28\xFF\xFE lang=fr\n";
    write_all(file(), garbage);
    load_settings(app);
    EXPECT_EQ(app.saved_settings, defaults_in(Language::German));

    save_settings(app);
    EXPECT_EQ(read_all(file()), garbage) << "no change, no write";

    app.scan_settings.dpi = 150;
    save_settings(app);
    // Reads the rewritten file back to check dpi was stored, and checks the snapshot was updated
    // so the same change is not written again.
    EXPECT_EQ(parse_settings(read_all(file()), SettingsSnapshot{}).scan_settings.dpi, 150u);
    EXPECT_EQ(app.saved_settings.scan_settings.dpi, 150u);
}

// The first change creates the missing folders and writes every key, not only the ones that
// changed.
TEST_F(SettingsFile, ChangeCreatesFoldersAndWritesWholeFile) {
    load_settings(app);
    app.appearance = Theme::Light;
    app.ocr_enabled = true;
    save_settings(app);
    EXPECT_EQ(read_all(file()),
              "details=0\nsource=0\nmode=0\ndpi=200\npaper=1\nlang=de\ntheme=light\n"
              "quality=1\nautofix=0\nocr=1\n");
    // No temporary file is left beside it.
    std::size_t entries = 0;
    // Counts the entries in the settings folder; more than one would mean a temporary file from
    // the write was left behind.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file().parent_path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);

    // A fresh `App` loading from disk must reach the same snapshot, so the file alone carries the
    // state.
    App fresh = testing::make_test_app();
    load_settings(fresh);
    EXPECT_EQ(fresh.saved_settings, app.saved_settings);
}

// Even though the write fails, `saved_settings` takes the live values, so saves without a further
// change do not try again.
TEST_F(SettingsFile, FailedWriteIsNotRetriedUntilTheNextChange) {
    // A folder where the settings file should be makes every write fail.
    fs::create_directories(file());
    load_settings(app);
    app.details_visible = true;
    save_settings(app);
    EXPECT_TRUE(app.saved_settings.details);
    EXPECT_TRUE(fs::is_directory(file()));
}

// Without HOME or APPDATA there is no path: loading gives defaults, a change still updates the
// snapshot, and nothing appears in the scratch HOME.
TEST_F(SettingsFile, NoPathKeepsSettingsForTheRunOnly) {
    env.unset("HOME");
    load_settings(app);
    EXPECT_EQ(app.saved_settings, defaults_in(Language::German));
    app.pdf_quality = PdfQuality::High;
    save_settings(app);
    EXPECT_EQ(app.saved_settings.quality, PdfQuality::High);
    EXPECT_FALSE(fs::exists(home.path() / ".config"));
}

// An empty APPDATA gives a relative path, so the file lands under the working folder; the folder
// is switched to the scratch HOME and switched back before the check.
TEST_F(SettingsFile, EmptyAppdataWritesRelativeToWorkingFolder) {
    env.set("APPDATA", "");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(home.path());
    load_settings(app);
    app.language = Language::English;
    save_settings(app);
    fs::current_path(old_cwd);
    EXPECT_TRUE(fs::exists(home.path() / "Tevrin Velmora" / "settings.txt"));
}

// A settings file that someone made a pipe or a link to a device (the familiar link to /dev/null
// that swallows the settings) is neither read, which could hold up the window, nor replaced; the
// settings then last for the run, and the program goes on.
TEST_F(SettingsFile, WhatIsNotARegularFileIsNeitherReadNorReplaced) {
    // Each case creates a non-regular node at the settings path; `make` may be refused, for
    // example `mknod` without privilege, and the case is then reported and skipped.
    struct Case {
        const char* what;
        std::function<bool(const fs::path&)> make;  // false when this system does not allow it
        fs::file_type type;                         // links not followed
    };
    const Case cases[] = {
        {"pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0666) == 0; },
         fs::file_type::fifo},
        // A device of its own like /dev/null, so that a failure cannot harm the system's one.
        {"link to a character device",
         [](const fs::path& p) {
             // The relative target "null" resolves beside the link, to the device node made next;
             // until `mknod` succeeds the link dangles.
             fs::create_symlink("null", p);
             return ::mknod((p.parent_path() / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         fs::file_type::symlink},
        {"folder", [](const fs::path& p) { return fs::create_directory(p); },
         fs::file_type::directory},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty settings folder so the node from the previous case is
        // gone.
        fs::remove_all(file().parent_path());
        fs::create_directories(file().parent_path());
        if (!c.make(file())) {
            std::cout << "not possible here: " << c.what << "\n";
            continue;
        }
        App a = testing::make_test_app();
        load_settings(a);
        EXPECT_EQ(a.saved_settings, defaults_in(Language::German)) << c.what;
        // A change updates the snapshot even though nothing can be written there.
        a.scan_settings.dpi = 600;
        save_settings(a);
        EXPECT_EQ(a.saved_settings.scan_settings.dpi, 600u) << c.what;
        // `symlink_status` does not follow links, so the link case checks that the link itself is
        // still in place; `status` then checks that it still leads to a character device.
        EXPECT_EQ(fs::symlink_status(file()).type(), c.type) << c.what;
        if (c.type == fs::file_type::symlink) {
            EXPECT_EQ(fs::status(file()).type(), fs::file_type::character) << c.what;
        }
    }
}

// A file far above any real one is not read: the defaults apply and the file stays as it is
// until a setting changes.
TEST_F(SettingsFile, AFileAboveTheBoundGivesDefaultsAndIsLeftAsItIs) {
    // 64 KiB is the bound under test: a file of exactly that many bytes is read, and one byte more
    // is not.
    const std::size_t bound = 64 * 1024;
    const std::string head = "dpi=300\n";
    // "dpi=300\n" is 8 bytes, so 65536 - 8 - 1 = 65527 'x' plus a final newline make 65536 bytes;
    // the x line has no '=' and is skipped.
    const std::string at_bound = head + std::string(bound - head.size() - 1, 'x') + "\n";
    ASSERT_EQ(at_bound.size(), bound);
    write_all(file(), at_bound);
    load_settings(app);
    EXPECT_EQ(app.scan_settings.dpi, 300u) << "a file of the bound itself is read";

    // One extra newline makes 65537 bytes, just above the bound.
    const std::string above = at_bound + "\n";
    write_all(file(), above);
    App b = testing::make_test_app();
    load_settings(b);
    EXPECT_EQ(b.saved_settings, defaults_in(Language::German));
    save_settings(b);
    EXPECT_EQ(read_all(file()), above) << "no change, no write";

    // A change makes the save replace the oversized file with a formatted one.
    b.ocr_enabled = true;
    save_settings(b);
    EXPECT_TRUE(parse_settings(read_all(file()), SettingsSnapshot{}).ocr);
}

// The settings are written on the window's thread after every frame that changed one, so a file
// that another program keeps locked must not hold up the window: the write is left out at once,
// as a failed one is, and the next change once the lock is gone writes the file. The folder takes
// no new file, so that the file is written over in place, where the lock counts.
TEST_F(SettingsFile, AFileThatAnotherProgramKeepsLockedIsLeftOutWithoutWaiting) {
    // The checks run in a child process without privileges, where the read-only folder actually
    // stops file creation; each `expect` adds text only when its check fails, so an empty result
    // means every check held.
    EXPECT_EQ(in_unprivileged_child([&](const fs::path& d) {
                  env.set("HOME", d.string());
                  const fs::path f = d / ".config" / "Tevrin Velmora" / "settings.txt";
                  write_all(f, "lang=fr\n");
                  ::chmod(f.parent_path().c_str(), 0555);
                  LockedByAnotherProcess lock(f);
                  // A non-empty return fails the test when no lock could be taken on this system.
                  if (!lock.held()) {
                      return std::string("no lock to hold");
                  }
                  bool waited = false;
                  // Records whether any in-place step reached the point of waiting for the lock.
                  set_in_place_hook([&](InPlaceStep step) {
                      waited = waited || step == InPlaceStep::WaitsForLock;
                  });
                  // Short, so that a write that does wait fails the test soon.
                  set_in_place_lock_wait(std::chrono::milliseconds(100));
                  App a = testing::make_test_app();
                  load_settings(a);
                  a.scan_settings.dpi = 300;
                  save_settings(a);
                  const std::string while_locked = read_all(f);
                  // The snapshot keeps the change even though nothing was written, so the save is
                  // not retried every frame.
                  const bool kept = a.saved_settings.scan_settings.dpi == 300;

                  // After the release, a new change writes the whole state: dpi=300 from the
                  // skipped write, lang=fr from the load, and ocr.
                  lock.release();
                  a.ocr_enabled = true;
                  save_settings(a);
                  // Resets the lock wait and the hook before the child returns.
                  set_in_place_lock_wait(std::nullopt);
                  set_in_place_hook({});
                  const SettingsSnapshot after = parse_settings(read_all(f), SettingsSnapshot{});
                  return expect(!waited, "waited for the lock") +
                         expect(while_locked == "lang=fr\n", "written while locked") +
                         expect(kept, "to be tried again every frame") +
                         expect(after.ocr && after.scan_settings.dpi == 300 &&
                                    after.language == Language::French,
                                "not written at the next change: " + read_all(f));
              }),
              "");
}

}  // namespace
}  // namespace tv
