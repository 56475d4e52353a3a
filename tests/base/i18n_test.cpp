/*
 * Checks the German-keyed translation table and the functions that read it. `tr` picks the text
 * for the current `LANG` and falls back to the key. `trf` fills `{}` placeholders in order.
 * `parse_language` turns locale-like text into a `Language`. `LangScope` lets each test switch
 * `LANG` and have it restored even when an assertion ends the test early.
 */
#include "base/i18n.h"

#include <gtest/gtest.h>

#include <set>

namespace tv {
namespace {

struct LangScope {
    Language saved = LANG.load();
    explicit LangScope(Language l) { LANG = l; }
    ~LangScope() { LANG = saved; }
};

// Counts non-overlapping `{}` pairs: each search restarts two characters past the last hit. So
// "{}{}" counts 2, while "{{}}" counts 1 (found at index 1, the next search from index 3 finds
// nothing).
std::size_t count_placeholders(std::string_view s) {
    std::size_t n = 0;
    for (auto at = s.find("{}"); at != std::string_view::npos; at = s.find("{}", at + 2)) {
        ++n;
    }
    return n;
}

TEST(Translations, KeysAreUniqueAndPlaceholdersAgree) {
    std::set<std::string_view> keys;
    for (const Translation& row : TRANSLATIONS) {
        // The German text is the lookup key, so a second row with the same key could never be
        // reached.
        EXPECT_TRUE(keys.insert(row.de).second) << "duplicate key " << row.de;
        EXPECT_FALSE(row.en.empty() || row.fr.empty()) << row.de;
        // Every translation must take as many arguments as its key, since `trf` fills placeholders
        // by position.
        EXPECT_EQ(count_placeholders(row.en), count_placeholders(row.de)) << row.de;
        EXPECT_EQ(count_placeholders(row.fr), count_placeholders(row.de)) << row.de;
        // French typography: the apostrophe is U+2019 throughout, never the typewriter one.
        EXPECT_EQ(row.fr.find('\''), std::string_view::npos) << row.fr;
    }
    // The set only grows on a first insert, so equal sizes hold only when no key repeats.
    EXPECT_EQ(keys.size(), TRANSLATIONS.size());
}

TEST(Translations, TrFollowsTheLanguageAndFallsBackToTheKey) {
    {
        LangScope de(Language::German);
        EXPECT_EQ(tr("Scannen"), "Scannen");
        EXPECT_EQ(tr("kein Schlüssel"), "kein Schlüssel");
    }
    LangScope en(Language::English);
    EXPECT_EQ(tr("Scannen"), "Scan");
    // The lowercase form is not a key, so it comes back unchanged like any unknown text.
    EXPECT_EQ(tr("scannen"), "scannen") << "keys are case-sensitive";
    EXPECT_EQ(tr("No such file or directory"), "No such file or directory");
    // Set directly: the `en` scope still restores the earlier language on exit.
    LANG = Language::French;
    EXPECT_EQ(tr("Abbrechen"), "Annuler");
}

TEST(Translations, TrfFillsLeftToRight) {
    const struct {
        Language lang;
        const char* expected;
    } cases[] = {{Language::German, "Seite 3 von 7"},
                 {Language::English, "Page 3 of 7"},
                 {Language::French, "Page 3 sur 7"}};
    for (const auto& c : cases) {
        LangScope scope(c.lang);
        EXPECT_EQ(trf("Seite {} von {}", {"3", "7"}), c.expected);
    }
    LangScope de(Language::German);
    // Arguments beyond the last placeholder are dropped, and placeholders beyond the last argument
    // stay as literal `{}`.
    EXPECT_EQ(trf("Gesichert: {}", {"a.pdf", "surplus"}), "Gesichert: a.pdf");
    EXPECT_EQ(trf("Gesichert: {} (ohne Texterkennung: {})", {"a.pdf"}),
              "Gesichert: a.pdf (ohne Texterkennung: {})");
    EXPECT_EQ(trf("Seite {} von {}", {"{}", "2"}), "Seite {} von 2")
        << "a placeholder inside an argument is not filled";
}

TEST(Translations, ParseLanguage) {
    const struct {
        const char* text;
        std::optional<Language> expected;
    } cases[] = {
        {"de", Language::German},    {"  DE \t", Language::German},
        {"de-AT", Language::German}, {"de_CH", Language::German},
        {"de-", Language::German},   {"en_US.UTF-8", Language::English},
        {"FR-ca", Language::French}, {"\u00a0fr\u2003", Language::French},
        {"deu", std::nullopt},       {"d", std::nullopt},
        {"es-ES", std::nullopt},     {"", std::nullopt},
    };
    // Per the cases, surrounding ASCII and Unicode spaces are ignored, case does not matter, and a
    // `-` or `_` suffix is cut off. Three-letter codes, unknown languages and empty text give no
    // language.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_language(c.text), c.expected) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace tv
