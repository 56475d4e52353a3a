/*
 * Tests the PDF save flow. save_pdf_dialog checks whether a save may start, asks the fake
 * platform's file dialog for a name, and then starts a background save whose result app_logic
 * applies on a later frame. The SaveFlow fixture points HOME at a temporary folder with a
 * Documents subfolder and gives the app two pages and an unsaved mark; wait_for_save runs frames
 * until app.saving is cleared. Further tests cover the password and file name rules, write
 * failures, a refused thread, the worker's quality setting and the refusal to start saves once
 * end_saves has run.
 */
#include "app/save_flow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "app/app_logic.h"
#include "base/i18n.h"
#include "pdf/pdf_test_util.h"
#include "support/fakes.h"
#include "support/thread_starts.h"

namespace tv {
namespace {

using testing::FakePlatform;
using testing::TempDir;

// The translated status text expected whenever the password is refused.
const std::string PASSWORD_ERROR(
    tr("Das Passwort darf höchstens 32 Zeichen haben und nur Buchstaben aus dem westeuropäischen "
       "Zeichensatz enthalten."));

// HOME points at a folder of our own for the test; the previous value comes back afterwards.
class SaveFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // Only variables that exist are remembered; TearDown unsets HOME and sets back just these.
        for (const char* var : {"HOME", "USERPROFILE"}) {
            if (const char* v = std::getenv(var)) {
                saved_env_.emplace_back(var, v);
            }
        }
        ::unsetenv("USERPROFILE");
        ::setenv("HOME", home_.path().c_str(), 1);
        // The dialog takes its start folder from here while no earlier save has given one.
        std::filesystem::create_directory(home_ / "Documents");
        // Pages in two pixel formats, so each save writes both kinds.
        app_.pages.push_back(page(testing::test_page(40, 60, PixelFormat::Rgb)));
        app_.pages.push_back(page(testing::test_page(30, 30, PixelFormat::Grey)));
        app_.unsaved_changes = true;
        // A known status text lets each test see whether the flow changed it.
        app_.status_info("vorher");
    }
    void TearDown() override {
        ::unsetenv("HOME");
        for (const auto& [k, v] : saved_env_) {
            ::setenv(k.c_str(), v.c_str(), 1);
        }
    }
    static Page page(Picture pic) {
        Page p;
        p.picture = share(std::move(pic));
        p.dpi = 72.0f;
        return p;
    }
    // Runs frames until the save worker's result has been applied.
    void wait_for_save() {
        // The deadline keeps a save that never reports back from hanging the test; the test fails
        // at the ASSERT instead.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (app_.saving && std::chrono::steady_clock::now() < deadline) {
            // Each call is one frame, in which a finished save's message can be applied and
            // app.saving cleared.
            app_logic(app_, fake_.ctx);
            std::this_thread::yield();
        }
        ASSERT_FALSE(app_.saving) << "the save never reported back";
    }

    TempDir home_;
    FakePlatform fake_;
    App app_ = testing::make_test_app();
    std::vector<std::pair<std::string, std::string>> saved_env_;
};

TEST_F(SaveFlow, RefusalsChangeNothing) {
    const struct {
        const char* name;
        void (*arrange)(App&);
    } cases[] = {
        {"no pages", [](App& a) { a.pages.clear(); }},
        {"scan running", [](App& a) { a.scanning = true; }},
        {"save running", [](App& a) { a.saving = true; }},
    };
    for (const auto& c : cases) {
        App app = testing::make_test_app();
        app.pages.push_back(page(testing::test_page(4, 4, PixelFormat::Rgb)));
        app.status_info("vorher");
        app.password = std::string(40, 'x');  // would be refused with a message otherwise
        c.arrange(app);
        const bool saving = app.saving;
        // The refusal is silent: the status, the saving flag and the dialog log stay untouched.
        // This also shows these refusals are checked before the password.
        save_pdf_dialog(app, fake_.ctx);
        EXPECT_EQ(app.status_text, "vorher") << c.name;
        EXPECT_FALSE(app.status_error) << c.name;
        EXPECT_EQ(app.saving, saving) << c.name;
        EXPECT_TRUE(fake_.dialogs.calls.empty()) << c.name;
    }
}

TEST_F(SaveFlow, PasswordRule) {
    std::string umlauts, eszett;
    // Each ä and ß is two bytes in UTF-8, so the 32-character strings are 64 bytes long and show
    // that the limit counts characters.
    for (int i = 0; i < 32; ++i) {
        umlauts += "ä";
        eszett += "ß";
    }
    const struct {
        std::string password;
        bool allowed;
    } cases[] = {
        {"", true},
        {umlauts, true},  // 32 characters in 64 bytes
        {eszett, true},
        {std::string(32, 'a'), true},
        {std::string(33, 'a'), false},
        {"ein Passwort mit € da", false},  // U+20AC is above U+00FF
        {"Ω", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(password_allowed(c.password), c.allowed) << c.password;
        fake_.dialogs.calls.clear();
        app_.password = c.password;
        app_.status_info("vorher");
        save_pdf_dialog(app_, fake_.ctx);  // the dialog answers "cancel"
        // An allowed password opens the dialog once; a refused one stops before the dialog and
        // sets the error text.
        EXPECT_EQ(fake_.dialogs.calls.size(), c.allowed ? 1u : 0u) << c.password;
        EXPECT_EQ(app_.status_text, c.allowed ? "vorher" : PASSWORD_ERROR) << c.password;
        EXPECT_EQ(app_.status_error, !c.allowed) << c.password;
        EXPECT_EQ(app_.password, c.password) << "the field keeps its text";
        EXPECT_FALSE(app_.saving);
        EXPECT_TRUE(app_.unsaved_changes);
    }
}

TEST(SaveFlowNames, ExtensionRule) {
    // A .pdf ending in any letter case is kept, and any other last extension is replaced: .txt and
    // .pdfx become .pdf, a trailing dot is replaced too, and in a.b.c only .c goes. A name that is
    // only .pdf has no extension under std::filesystem's rules, so .pdf is added. A dot in the
    // folder name is ignored.
    const struct {
        const char* chosen;
        const char* saved;
    } cases[] = {
        {"/d/Bericht", "/d/Bericht.pdf"},
        {"/d/Bericht.PDF", "/d/Bericht.PDF"},
        {"/d/scan.Pdf", "/d/scan.Pdf"},
        {"/d/scan.txt", "/d/scan.pdf"},
        {"/d/Bericht.pdfx", "/d/Bericht.pdf"},
        {"/d/Bericht.", "/d/Bericht.pdf"},
        {"/d/.pdf", "/d/.pdf.pdf"},
        {"/d/a.b.c", "/d/a.b.pdf"},
        {"/d.x/name", "/d.x/name.pdf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_pdf_extension(c.chosen).string(), c.saved) << c.chosen;
    }
}

TEST(SaveFlowNames, ProposedName) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 11 gives month 12; the minute 5 is written as
    // 05, with a dot between hour and minute.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 15;
    t.tm_hour = 14;
    t.tm_min = 5;
    EXPECT_EQ(proposed_file_name(std::nullopt, t), "Scan 2026-12-15 14.05.pdf");
    // With a last saved path, only its file name is proposed and not its folder.
    EXPECT_EQ(proposed_file_name(std::filesystem::path("/x/y/Bericht.pdf"), t), "Bericht.pdf");
}

TEST_F(SaveFlow, CancelledDialogChangesNothing) {
    save_pdf_dialog(app_, fake_.ctx);
    ASSERT_EQ(fake_.dialogs.calls.size(), 1u);
    const auto& call = fake_.dialogs.calls[0];
    EXPECT_EQ(call.title, tr("Als PDF sichern"));
    EXPECT_EQ(call.filter.name, tr("PDF-Dokument"));
    EXPECT_EQ(call.filter.extensions, std::vector<std::string>{"pdf"});
    // The proposed name follows the clock, so only its shape is checked.
    EXPECT_TRUE(std::regex_match(
        call.proposed_name,
        std::regex("Scan 20[0-9]{2}-[01][0-9]-[0-3][0-9] [0-2][0-9]\\.[0-5][0-9]\\.pdf")))
        << call.proposed_name;
    // No save has happened yet, so the start folder is Documents under the fixture's HOME.
    EXPECT_EQ(call.start_folder, home_ / "Documents");
    EXPECT_EQ(app_.status_text, "vorher");
    EXPECT_FALSE(app_.saving);
    EXPECT_TRUE(app_.unsaved_changes);
}

TEST_F(SaveFlow, SaveRunsInTheBackgroundAndReportsBack) {
    TempDir out;
    // The chosen name ends in .txt, so the file is written as scan.pdf and nothing named scan.txt
    // appears.
    fake_.dialogs.save_answer = out / "scan.txt";
    app_.password = "geheim";
    save_pdf_dialog(app_, fake_.ctx);
    EXPECT_TRUE(app_.saving);
    EXPECT_FALSE(app_.unsaved_changes) << "cleared when the save starts";
    EXPECT_EQ(app_.status_text, tr("PDF wird erstellt …"));
    EXPECT_FALSE(app_.status_error);
    wait_for_save();
    const auto saved = out / "scan.pdf";
    EXPECT_EQ(app_.status_text, trf("Gesichert: {}", {"scan.pdf"}));
    EXPECT_FALSE(app_.status_error);
    EXPECT_EQ(app_.last_saved_path, saved);
    EXPECT_FALSE(app_.unsaved_changes);
    EXPECT_FALSE(std::filesystem::exists(out / "scan.txt"));
    // The file must pass qpdf's check when opened with the password that was set.
    const auto check =
        testing::run_command("qpdf --check --password=geheim " + testing::shell_quote(saved));
    EXPECT_EQ(check.status, 0) << check.output;

    // The next save proposes the last name in its folder.
    fake_.dialogs.save_answer.reset();
    // With no answer set, the fake dialog cancels, leaving only its logged call to inspect.
    save_pdf_dialog(app_, fake_.ctx);
    ASSERT_EQ(fake_.dialogs.calls.size(), 2u);
    EXPECT_EQ(fake_.dialogs.calls[1].proposed_name, "scan.pdf");
    EXPECT_EQ(fake_.dialogs.calls[1].start_folder, out.path());
}

TEST_F(SaveFlow, OcrNoteAndFailureStatus) {
    TempDir out;
    // With OCR asked for, the save still succeeds, and the status carries a bracketed note that
    // recognition was skipped.
    app_.ocr_enabled = true;
    fake_.dialogs.save_answer = out / "mit ocr.pdf";
    save_pdf_dialog(app_, fake_.ctx);
    wait_for_save();
    EXPECT_EQ(app_.status_text,
              trf("Gesichert: {} (ohne Texterkennung: {})",
                  {"mit ocr.pdf", tr("Texterkennung gibt es nur unter Windows.")}));

    // A folder that does not exist makes the write fail with the system's error text.
    fake_.dialogs.save_answer = out / "missing" / "x.pdf";
    save_pdf_dialog(app_, fake_.ctx);
    wait_for_save();
    EXPECT_TRUE(app_.status_error);
    EXPECT_EQ(app_.status_text,
              trf("PDF konnte nicht gespeichert werden: {}", {"No such file or directory"}));
    EXPECT_TRUE(app_.unsaved_changes) << "a failed save marks the pages unsaved again";
}

// A save onto something that is not a regular file fails with a clear message and leaves it as
// it was: a pipe, a link to a device (one of its own, so that a failure cannot harm the system's
// /dev/null), a folder.
TEST_F(SaveFlow, WhatIsNotARegularFileIsNotReplaced) {
    TempDir out;
    ASSERT_EQ(::mkfifo((out / "pipe.pdf").c_str(), 0666), 0);
    std::filesystem::create_directory(out / "folder.pdf");
    std::filesystem::create_symlink("null", out / "device.pdf");
    // mknod returns 0 only when the node was made; the link case depends on it.
    const bool device = ::mknod((out / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const std::string other(
        tr("Unter diesem Namen gibt es schon etwas anderes als eine Datei (etwa ein Gerät oder "
           "eine Pipe); es wird nicht ersetzt."));
    const struct {
        const char* name;
        std::filesystem::file_type type;
        std::string message;
    } cases[] = {
        {"pipe.pdf", std::filesystem::file_type::fifo, other},
        {"device.pdf", std::filesystem::file_type::symlink, other},
        {"folder.pdf", std::filesystem::file_type::directory,
         std::string(tr("Unter diesem Namen gibt es schon einen Ordner."))},
    };
    for (const auto& c : cases) {
        if (!device && c.type == std::filesystem::file_type::symlink) {
            continue;  // no right to make a device here
        }
        fake_.dialogs.save_answer = out / c.name;
        save_pdf_dialog(app_, fake_.ctx);
        wait_for_save();
        EXPECT_TRUE(app_.status_error) << c.name;
        EXPECT_EQ(app_.status_text, trf("PDF konnte nicht gespeichert werden: {}", {c.message}))
            << c.name;
        // symlink_status does not follow links, so the link itself, the pipe and the folder must
        // each keep their old type.
        EXPECT_EQ(std::filesystem::symlink_status(out / c.name).type(), c.type) << c.name;
    }
    if (device) {
        // The device node behind the link is also left as a character device.
        EXPECT_EQ(std::filesystem::symlink_status(out / "null").type(),
                  std::filesystem::file_type::character);
    }
}

// A process limit, say, refuses the save's thread: nothing is written, the save ends at once with
// its error, the unsaved mark is as before, and the next save runs.
TEST_F(SaveFlow, ARefusedThreadEndsTheSaveWithItsError) {
    TempDir out;
    fake_.dialogs.save_answer = out / "scan.pdf";
    const struct {
        std::errc code;
        bool unsaved;
        std::string expected;
    } cases[] = {
        {std::errc::resource_unavailable_try_again, true,
         trf("PDF konnte nicht gespeichert werden: {}", {testing::refused_text()})},
        {std::errc::not_enough_memory, false,
         trf("PDF konnte nicht gespeichert werden: {}", {"Nicht genug Arbeitsspeicher."})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Each case starts from a different unsaved mark, to show that a refused start keeps
        // whatever the mark was.
        app_.unsaved_changes = c.unsaved;
        {
            // The refusal is scoped, so it ends before the checks and before the final save.
            testing::RefusedThreadStarts refuse(1, 0, c.code);
            save_pdf_dialog(app_, fake_.ctx);
        }
        EXPECT_FALSE(app_.saving);
        EXPECT_EQ(app_.unsaved_changes, c.unsaved);
        EXPECT_EQ(app_.status_text, c.expected);
        EXPECT_TRUE(app_.status_error);
        EXPECT_FALSE(std::filesystem::exists(out / "scan.pdf"));
        wait_for_running_saves();  // returns at once: no save counts as running
    }

    // The refusals left no save counted as running, so this one starts and writes the file.
    save_pdf_dialog(app_, fake_.ctx);
    wait_for_save();
    EXPECT_EQ(app_.status_text, trf("Gesichert: {}", {"scan.pdf"}));
    EXPECT_TRUE(std::filesystem::exists(out / "scan.pdf"));
}

TEST(SaveWorker, QualityIndexPicksJpegQuality) {
    TempDir out;
    // The first luminance quantiser (16 in the base table) at quality 65, 85 and 95.
    const struct {
        std::size_t index;
        int first_entry;
    } cases[] = {{0, 11}, {1, 5}, {2, 2}, {7, 2}};
    // Index 7 gives the same table as index 2, so an index past the last acts like the last.
    for (const auto& c : cases) {
        // The worker sends its result on the channel before it returns, so try_recv finds it at
        // once.
        auto [tx, rx] = make_channel<WorkerMsg>();
        SaveJob job;
        job.sender = tx;
        job.pages.push_back({share(testing::test_page(16, 16, PixelFormat::Grey)), 72.0f, {}});
        job.path = out / "q.pdf";
        job.quality = c.index;
        save_pdf_worker(std::move(job));
        auto msg = rx.try_recv();
        ASSERT_TRUE(msg.has_value());
        ASSERT_TRUE(std::holds_alternative<PdfSavedOk>(std::get<PdfSaved>(*msg).result));
        const std::string f = testing::read_file(out / "q.pdf");
        // The file is searched for the marker bytes, and the byte five past them is compared with
        // the expected first entry.
        const std::size_t dqt = f.find("\xFF\xDB");
        ASSERT_NE(dqt, std::string::npos);
        EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(f[dqt + 5])), c.first_entry)
            << "index " << c.index;
    }
}

// A signal begins the end while the save dialog holds the window, and the end has waited for the
// saves it knew: a name chosen after that starts no save, as the process would end it halfway.
TEST_F(SaveFlow, ANameChosenOnceTheEndHasBegunStartsNoSave) {
    TempDir out;
    fake_.dialogs.save_answer = out / "scan.pdf";
    // After end_saves the next save_pdf_dialog starts nothing; reopen_saves must run before the
    // second save can start.
    end_saves();
    save_pdf_dialog(app_, fake_.ctx);
    reopen_saves();
    // The chosen name is dropped without an error: no save, the unsaved mark and status as before,
    // and no file.
    EXPECT_FALSE(app_.saving);
    EXPECT_TRUE(app_.unsaved_changes);
    EXPECT_EQ(app_.status_text, "vorher");
    EXPECT_FALSE(std::filesystem::exists(out / "scan.pdf"));

    save_pdf_dialog(app_, fake_.ctx);
    wait_for_save();
    EXPECT_EQ(app_.status_text, trf("Gesichert: {}", {"scan.pdf"}));
}

}  // namespace
}  // namespace tv
