/*
 * Checks how a scan request becomes a PowerShell command line. Values placed in quoted strings get
 * single-quote escaping, and the script goes to -EncodedCommand as base64 of its UTF-16LE bytes.
 * The embedded scan template's placeholders are filled from a device id, folder, stamp and
 * ScanSettings. The stamp and folder naming are checked too.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

#include "scan/device_scan.h"
#include "scan/powershell.h"

namespace tv {
namespace {

// Besides the ASCII apostrophe, four typographic single quotes are each doubled with themselves.
TEST(QuotePs, DoublesEachOfTheFiveSingleQuotes) {
    EXPECT_EQ(quote_ps("O'Brien"), "O''Brien");
    EXPECT_EQ(quote_ps("a\u2018b\u2019c\u201Ad\u201Be"),
              "a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be");
    EXPECT_EQ(quote_ps("\"$x` \u201C"), "\"$x` \u201C") << "other characters stay";
    EXPECT_EQ(quote_ps(""), "");
}

TEST(EncodedCommand, Base64AndUtf16LittleEndian) {
    const auto b64 = [](std::string_view s) {
        return base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    };
    // RFC 4648 test vectors.
    EXPECT_EQ(b64(""), "");
    EXPECT_EQ(b64("f"), "Zg==");
    EXPECT_EQ(b64("fo"), "Zm8=");
    EXPECT_EQ(b64("foo"), "Zm9v");
    EXPECT_EQ(b64("foobar"), "Zm9vYmFy");
    EXPECT_EQ(b64("\xFB\xFF"), "+/8=");

    EXPECT_EQ(utf16le_bytes("A\u00E9\u2019\U0001F600"),
              (std::vector<std::uint8_t>{0x41, 0, 0xE9, 0, 0x19, 0x20, 0x3D, 0xD8, 0x00, 0xDE}));
    // An invalid byte still yields one two-byte unit instead of being dropped.
    EXPECT_EQ(utf16le_bytes("\xFF"), (std::vector<std::uint8_t>{0xFD, 0xFF}));

    // "ab" becomes the bytes 61 00 62 00, whose base64 is YQBiAA==; the other arguments are fixed.
    const auto args = powershell_arguments("ab");
    EXPECT_EQ(args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                              "Bypass", "-EncodedCommand", "YQBiAA=="}));
}

TEST(ScanScript, EveryPlaceholderFilledFromTheRequest) {
    const std::string_view templ = scan_script_template();
    ASSERT_FALSE(templ.empty()) << "the template is embedded";
    for (const char* name : {"@@DEVID@@", "@@DIR@@", "@@STAMP@@", "@@DPI@@", "@@DATATYPE@@",
                             "@@INTENT@@", "@@FEEDER@@", "@@WIN@@", "@@HIN@@"}) {
        EXPECT_NE(templ.find(name), std::string_view::npos) << name;
    }
    ScanSettings s;
    s.dpi = 150;
    s.paper = Paper::A4;
    s.mode = ColourMode::Grey;
    s.source = ScanSource::Feeder;
    // The quote in the device id and the typographic quote in the folder must come out doubled,
    // since both land inside single-quoted strings.
    const std::string script = fill_scan_script(
        templ, "HP'Scanner", "/tmp/Fran\u2019s/ScanResultsTemp_1430521234", "1430521234", s);
    EXPECT_EQ(script.find("@@"), std::string::npos);
    EXPECT_NE(script.find("$DeviceId = 'HP''Scanner'\n"), std::string::npos);
    EXPECT_NE(script.find("$Dir = '/tmp/Fran\u2019\u2019s/ScanResultsTemp_1430521234'\n"),
              std::string::npos);
    EXPECT_NE(script.find("$Stamp = '1430521234'\n"), std::string::npos);
    EXPECT_NE(script.find("$Dpi = 150\n"), std::string::npos);
    // Grey gives data type 2 and intent 2, Feeder gives 1, and A4 gives its width and height in
    // inches.
    EXPECT_NE(script.find("$DataType = 2\n"), std::string::npos);
    EXPECT_NE(script.find("$Intent = 2\n"), std::string::npos);
    EXPECT_NE(script.find("$Feeder = 1\n"), std::string::npos);
    EXPECT_NE(script.find("$WidthIn = 8.27\n"), std::string::npos);
    EXPECT_NE(script.find("$HeightIn = 11.69\n"), std::string::npos);
}

TEST(ScanScript, PaperModeAndSourceDigits) {
    struct Case {
        Paper paper;
        const char* width;
        const char* height;
    };
    // Automatic paper passes zero for both sizes.
    for (const Case& c : {Case{Paper::Automatic, "0", "0"}, Case{Paper::A4, "8.27", "11.69"},
                          Case{Paper::A5, "5.83", "8.27"}, Case{Paper::UsLetter, "8.5", "11"}}) {
        EXPECT_EQ(paper_width_text(c.paper), c.width);
        EXPECT_EQ(paper_height_text(c.paper), c.height);
    }
    struct ModeCase {
        ColourMode mode;
        const char* data_type;
        const char* intent;
    };
    for (const ModeCase& c :
         {ModeCase{ColourMode::Colour, "3", "1"}, ModeCase{ColourMode::Grey, "2", "2"},
          ModeCase{ColourMode::BlackWhite, "0", "4"}}) {
        ScanSettings s;
        s.mode = c.mode;
        // The default source in ScanSettings yields feeder digit 0.
        const std::string script =
            fill_scan_script("@@DATATYPE@@ @@INTENT@@ @@FEEDER@@", "", "", "", s);
        EXPECT_EQ(script, std::string(c.data_type) + " " + c.intent + " 0");
    }
}

TEST(ScanScript, LaterPlaceholderInsideTheDeviceIdIsFilledToo) {
    ScanSettings s;
    s.dpi = 300;
    // Text inserted for the device id is searched again for later placeholders, so the DPI marker
    // inside it is replaced as well.
    EXPECT_EQ(fill_scan_script("'@@DEVID@@' @@DPI@@", "x@@DPI@@", "", "", s), "'x300' 300");
}

TEST(ScanStamp, TimeDigitsThenProcessId) {
    const std::string stamp = scan_stamp();
    // The stamp is six digits of a 24-hour time of day followed by the decimal process id.
    EXPECT_TRUE(std::regex_match(stamp, std::regex("([01][0-9]|2[0-3])[0-5][0-9][0-5][0-9][0-9]+")))
        << stamp;
    EXPECT_EQ(stamp.substr(6), std::to_string(::getpid()));
    // scan_folder puts ScanResultsTemp_ plus the stamp into a fixed subfolder of the given base.
    EXPECT_EQ(scan_folder("/tmp", "1430521234"),
              std::filesystem::path("/tmp/Tevrin Velmora/ScanResultsTemp_1430521234"));
}

}  // namespace
}  // namespace tv
