/*
 * Checks the path of scanner script output: forward_output_lines reads a pipe, cleans each line
 * and sends it over a channel, and parse_scan_line turns a cleaned line into a Page, Done, Error
 * or Ignore value. scan_error_text then maps an Error to text in the current LANG. The reader
 * tests cover overlong lines, a last line without a feed, a receiver that is gone and a stop pipe.
 */
#include "scan/scan_output.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "base/i18n.h"

namespace tv {
namespace {

// The 200 passed below is the fallback dpi. A PAGE line gets it when its third field is missing,
// is not a number or is followed by a fourth field; spaces around a number are accepted. ERROR
// keeps everything after its second bar as the message. The keyword must match exactly, in upper
// case.
TEST(ScanLineParse, SplitsAtTheFirstTwoBarsOnly) {
    namespace sl = scan_line;
    struct Case {
        const char* line;
        ScanLine expected;
    };
    const Case cases[] = {
        {"PAGE|/tmp/p_001.png|300", sl::Page{"/tmp/p_001.png", 300.0f}},
        {"PAGE|/tmp/p.png", sl::Page{"/tmp/p.png", 200.0f}},
        {"PAGE|/tmp/p.png|abc", sl::Page{"/tmp/p.png", 200.0f}},
        {"PAGE|/tmp/p.png|300|more", sl::Page{"/tmp/p.png", 200.0f}},
        {"PAGE|/tmp/p.png| 299.5 ", sl::Page{"/tmp/p.png", 299.5f}},
        {"PAGE", sl::Page{"", 200.0f}},
        {"DONE", sl::Done{}},
        {"DONE|and more", sl::Done{}},
        {"ERROR|80210003|No paper|really", sl::Error{"80210003", "No paper|really"}},
        {"ERROR", sl::Error{"", ""}},
        {"page|/tmp/p.png|300", sl::Ignore{}},
        {"", sl::Ignore{}},
        {"PAGES|x", sl::Ignore{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ScanLine got = parse_scan_line(c.line, 200);
        // Comparing the variant index first makes a wrong kind fail before the field checks, which
        // read only the matching alternative.
        ASSERT_EQ(got.index(), c.expected.index());
        if (const auto* p = std::get_if<sl::Page>(&got)) {
            EXPECT_EQ(p->path, std::get<sl::Page>(c.expected).path);
            EXPECT_EQ(p->dpi, std::get<sl::Page>(c.expected).dpi);
        }
        if (const auto* e = std::get_if<sl::Error>(&got)) {
            EXPECT_EQ(e->code, std::get<sl::Error>(c.expected).code);
            EXPECT_EQ(e->message, std::get<sl::Error>(c.expected).message);
        }
    }
}

// Leading marks, even repeated, are removed first, then white space at both ends, including a
// line's carriage return.
TEST(ScanLineClean, RemovesMarksThenWhiteSpace) {
    EXPECT_EQ(clean_output_line("\xEF\xBB\xBFPAGE|a|1\r"), "PAGE|a|1");
    EXPECT_EQ(clean_output_line("\xEF\xBB\xBF\xEF\xBB\xBF  DONE \t"), "DONE");
    // These leading multibyte sequences are stripped as white space too.
    EXPECT_EQ(clean_output_line("\xC2\xA0\xE3\x80\x80"
                                "DONE"),
              "DONE");
    // A mark after leading spaces is not at the start and stays.
    EXPECT_EQ(clean_output_line(" \xEF\xBB\xBF"
                                "DONE"),
              "\xEF\xBB\xBF"
              "DONE");
    // An invalid byte is not passed through but replaced by a fixed valid sequence.
    EXPECT_EQ(clean_output_line("ERROR|1|\xFF"), "ERROR|1|\xEF\xBF\xBD");
}

struct ErrorTextCase {
    const char* code;
    const char* message;
    Language language;
    const char* expected;
};

// Known codes match in any letter case and are translated into the current LANG. A code with
// spaces around it is not known, so a non-blank message, trimmed, follows a fixed prefix. With a
// blank message, the code itself is shown.
TEST(ScanErrorText, KnownCodesInAnyCaseElseMessageElseCode) {
    const ErrorTextCase cases[] = {
        {"80210003", "Feeder empty", Language::German,
         "Kein Papier eingelegt. Bitte ein Dokument einlegen und erneut scannen."},
        {"80210003", "Feeder empty", Language::English,
         "No paper loaded. Insert a document and scan again."},
        {"8021000a", "", Language::German,
         "Keine Verbindung zum Scanner. Bitte Kabel/WLAN prüfen."},
        {"8021000A", "", Language::German,
         "Keine Verbindung zum Scanner. Bitte Kabel/WLAN prüfen."},
        {"80210015", "", Language::French, "Aucun scanner n’a été trouvé."},
        {"80131501", "Scanner nicht gefunden", Language::German,
         "Scannen fehlgeschlagen: Scanner nicht gefunden"},
        {"80131501", "  Scanner nicht gefunden ", Language::English,
         "Scanning failed: Scanner nicht gefunden"},
        {" 80210003 ", "Bad | worse", Language::German, "Scannen fehlgeschlagen: Bad | worse"},
        {"deadBEEF", " \t", Language::German, "Scannen fehlgeschlagen (Fehler deadBEEF)."},
        {"", "", Language::English, "Scanning failed (error )."},
    };
    // LANG is global, so it is saved and restored to keep this language out of later tests.
    const Language old = LANG.load();
    for (const ErrorTextCase& c : cases) {
        SCOPED_TRACE(c.code);
        LANG.store(c.language);
        EXPECT_EQ(scan_error_text(c.code, c.message), c.expected);
    }
    LANG.store(old);
}

TEST(ScanErrorText, EveryWiaCodeHasATranslation) {
    const Language old = LANG.load();
    LANG.store(Language::English);
    for (const WiaErrorMessage& row : WIA_ERROR_MESSAGES) {
        // tr returning its input unchanged means that row has no English text.
        EXPECT_NE(tr(row.text), row.text) << row.code;
    }
    LANG.store(old);
}

// Writes the bytes into a pipe from a second thread and collects what the reader forwards.
std::vector<std::string> forward(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    auto [tx, rx] = make_channel<std::string>();
    // An empty UniqueFd as the third argument gives the reader no stop pipe, so it ends only at
    // end of input or when the receiver is gone.
    std::thread reader(forward_output_lines, UniqueFd(fds[0]), std::move(tx), UniqueFd());
    // A pipe write may take fewer bytes than asked, hence the loop; closing the write end is what
    // gives the reader end of input.
    std::thread writer([&] {
        std::size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::write(fds[1], bytes.data() + off, bytes.size() - off);
            ASSERT_GT(n, 0);
            off += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    std::vector<std::string> lines;
    // A timed-out receive while still connected just retries; the loop stops once nothing came and
    // the reader has ended and dropped its sender.
    for (;;) {
        if (auto l = rx.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(30))) {
            lines.push_back(*l);
        } else if (rx.disconnected()) {
            break;
        }
    }
    writer.join();
    reader.join();
    return lines;
}

TEST(ForwardOutputLines, CleansEveryLineAndKeepsALastLineWithoutFeed) {
    const std::string long_path(20000, 'x');
    // The second line is empty, the third exceeds the reader's buffer and the last has no feed, so
    // each reader rule is hit once.
    const auto lines = forward("\xEF\xBB\xBFPAGE|a|300\r\n\r\nPAGE|" + long_path + "|1\nDONE");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "PAGE|a|300");
    EXPECT_EQ(lines[1], "") << "empty lines are forwarded too";
    EXPECT_EQ(lines[2], "PAGE|" + long_path + "|1") << "a line longer than the buffer";
    EXPECT_EQ(lines[3], "DONE");
}

TEST(ForwardOutputLines, EndsWhenTheReceiverIsGone) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto [tx, rx] = make_channel<std::string>();
    // Assigning an empty receiver drops the only receiver, so the reader has nobody to send DONE
    // to and must return on its own.
    rx = Receiver<std::string>{};
    std::thread reader(forward_output_lines, UniqueFd(fds[0]), std::move(tx), UniqueFd());
    ASSERT_EQ(::write(fds[1], "DONE\n", 5), 5);
    reader.join();  // returns although the write end is still open
    ::close(fds[1]);
}

TEST(ForwardOutputLines, LinesAboveTheLimitAreSkippedAndTheNextOnesStillCome) {
    // A line of exactly SCAN_LINE_LIMIT bytes is kept; one byte more and the whole line is skipped
    // up to its feed, after which lines come as usual.
    const std::string at_limit(SCAN_LINE_LIMIT, 'a');
    const std::string above(SCAN_LINE_LIMIT + 1, 'b');
    const std::string mebibyte(std::size_t{1} << 20, 'c');
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {at_limit + "\nDONE\n", {at_limit, "DONE"}},
        {above + "\nDONE\n", {"DONE"}},
        {"PAGE|p|1\n" + mebibyte + "\nDONE\n", {"PAGE|p|1", "DONE"}},
        // A line feed that ends the skipped line in the middle of a read.
        {mebibyte + "\nPAGE|q|2\n" + above + "\r\nDONE", {"PAGE|q|2", "DONE"}},
        // An overlong last line without a line feed goes too.
        {"DONE\n" + mebibyte, {"DONE"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(forward(c.bytes), c.lines) << c.bytes.size() << " bytes";
    }
}

// Closing stop[1] makes stop[0] report end of input, which the reader watches alongside the output
// pipe.
TEST(ForwardOutputLines, EndsWhenToldToStopWhileTheOutputStaysOpen) {
    // Something that is not ours holds the write end and never closes it.
    int out[2];
    int stop[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(stop), 0);
    auto [tx, rx] = make_channel<std::string>();
    std::thread reader(forward_output_lines, UniqueFd(out[0]), std::move(tx), UniqueFd(stop[0]));
    ASSERT_EQ(::write(out[1], "PAGE|p|1\nDONE", 14), 14);
    const auto first = rx.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    EXPECT_EQ(first, std::optional<std::string>("PAGE|p|1"));
    ::close(stop[1]);
    reader.join();
    // DONE had no line feed when the stop came, so it is never forwarded.
    EXPECT_FALSE(rx.try_recv()) << "the unfinished line is dropped";
    EXPECT_TRUE(rx.disconnected());
    // The reader closed its end: the write end reports that nobody reads any more.
    pollfd writer{out[1], POLLOUT, 0};
    // The write end reports an error only when no read end is open, which shows the reader closed
    // out[0].
    EXPECT_EQ(::poll(&writer, 1, 0), 1);
    EXPECT_NE(writer.revents & POLLERR, 0);
    ::close(out[1]);
}

}  // namespace
}  // namespace tv
