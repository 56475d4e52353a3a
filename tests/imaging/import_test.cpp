/*
 * Tests add_pictures and pick_pictures: where imported pictures land among the existing pages,
 * which page fields they get, how unreadable or non-regular files are counted and reported, and
 * when the file dialog is offered. Every test uses the ImportTest fixture. It sets German as the
 * language so status texts are compared word for word, writes real pictures through the codec into
 * a temporary directory, and passes a FakePlatform whose dialog records each call and returns a
 * preset answer.
 */
#include "imaging/import.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "i18n.h"
#include "imaging/codec.h"
#include "support/env.h"
#include "support/fakes.h"
#include "support/pictures.h"

namespace tv {
namespace {

using testing::FakePlatform;
using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

class ImportTest : public ::testing::Test {
public:
    // Runs before each test, so every status text below is expected in German.
    void SetUp() override { LANG.store(Language::German); }

    // A real picture file written through the codec; `format` may differ from the extension.
    fs::path picture_file(const std::string& name, std::uint32_t w, std::uint32_t h,
                          PixelFormat format = PixelFormat::Rgb) {
        const fs::path p = dir.path() / name;
        const auto saved = save_picture(testing::pattern_picture(w, h, format), p);
        // EXPECT rather than ASSERT, since fatal assertions only work in functions returning void;
        // on failure the test goes on with a path that may not exist.
        EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error());
        return p;
    }
    fs::path bytes_file(const std::string& name, const std::string& content) {
        const fs::path p = dir.path() / name;
        // The temporary stream is flushed and closed at the end of this full expression, so the
        // file is complete when the path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    void add_existing_pages(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            Page page;
            // Pages get dpi 0, 1, …, n-1, so after insertion an old page's dpi still gives its
            // original index.
            page.dpi = static_cast<float>(i);  // names the old pages
            app.pages.push_back(std::move(page));
        }
    }

    // Members are built in declaration order, so the temporary directory exists before any helper
    // writes into it.
    TempDir dir;
    FakePlatform fake;
    App app = testing::make_test_app();
};

TEST_F(ImportTest, FirstPictureOfAnEmptyDocumentGoesToTheStart) {
    // With no pages yet, the one picture becomes page 0 and is both current and selected.
    add_pictures(app, fake.ctx, {picture_file("a.png", 30, 20)});
    ASSERT_EQ(app.pages.size(), 1u);
    EXPECT_EQ(app.current_page, 0u);
    EXPECT_TRUE(app.pages[0].selected);
    EXPECT_EQ(app.status_text, "1 Bild(er) hinzugefügt.");
    EXPECT_FALSE(app.status_error);
}

TEST_F(ImportTest, PicturesFollowTheCurrentPageInListOrder) {
    add_existing_pages(5);
    app.current_page = 1;
    app.pages[4].selected = true;
    // An annotation selection on an old page, which an import must clear.
    app.selected_annotation = std::pair<std::size_t, std::size_t>{1, 0};
    add_pictures(app, fake.ctx,
                 {picture_file("a.png", 10, 10), picture_file("b.png", 11, 10),
                  picture_file("c.png", 12, 10)});
    // 5 old pages plus 3 new ones; the new pages are inserted right after the current page 1.
    ASSERT_EQ(app.pages.size(), 8u);
    // Old pages keep dpi 0..4 as their names; new pages are told apart by their width.
    EXPECT_EQ(app.pages[0].dpi, 0.0f);
    EXPECT_EQ(app.pages[1].dpi, 1.0f);
    EXPECT_EQ(app.pages[2].picture->width, 10u);
    EXPECT_EQ(app.pages[3].picture->width, 11u);
    EXPECT_EQ(app.pages[4].picture->width, 12u);
    // Old page 2 has moved to index 5, behind the three new pages at 2, 3 and 4.
    EXPECT_EQ(app.pages[5].dpi, 2.0f);
    EXPECT_EQ(app.pages[7].dpi, 4.0f);
    // The last page added becomes current and the selection anchor; the earlier selection of old
    // page 4 is cleared, leaving only the new current page selected.
    EXPECT_EQ(app.current_page, 4u);
    EXPECT_EQ(app.selection_anchor, 4u);
    for (std::size_t i = 0; i < app.pages.size(); ++i) {
        EXPECT_EQ(app.pages[i].selected, i == 4) << i;
    }
    EXPECT_FALSE(app.selected_annotation);
    EXPECT_TRUE(app.unsaved_changes);
    EXPECT_EQ(app.status_text, "3 Bild(er) hinzugefügt.");
}

TEST_F(ImportTest, CurrentPageBeyondTheListAppendsAtTheEnd) {
    add_existing_pages(2);
    // The current index is past the end of a 2-page list, so the picture is appended at index 2
    // and that index becomes current.
    app.current_page = 7;
    add_pictures(app, fake.ctx, {picture_file("a.png", 10, 10)});
    EXPECT_EQ(app.pages[2].picture->width, 10u);
    EXPECT_EQ(app.current_page, 2u);
}

TEST_F(ImportTest, PageFieldsDpiRgbAndThumbnail) {
    struct Case {
        const char* name;
        std::uint32_t w;
        PixelFormat format;
        float dpi;
    };
    // Only the 2480-pixel-wide case expects a dpi of width divided by 8.27; the narrower widths
    // expect 72. Every input format, grey and alpha included, must come out as Rgb.
    const Case cases[] = {
        {"wide.png", 2480, PixelFormat::Rgb, 2480.0f / 8.27f},
        {"narrow.png", 500, PixelFormat::Rgb, 72.0f},
        {"grey.png", 40, PixelFormat::Grey, 72.0f},
        {"alpha.png", 40, PixelFormat::Rgba, 72.0f},
    };
    for (const auto& c : cases) {
        // A fresh App per case, so each picture is the first page of an empty document.
        App a = testing::make_test_app();
        add_pictures(a, fake.ctx, {picture_file(c.name, c.w, 3, c.format)});
        ASSERT_EQ(a.pages.size(), 1u) << c.name;
        const Page& page = a.pages[0];
        EXPECT_FLOAT_EQ(page.dpi, c.dpi) << c.name;
        EXPECT_EQ(page.picture->format, PixelFormat::Rgb) << c.name;
        EXPECT_TRUE(page.annotations.empty());
        EXPECT_FALSE(page.view_texture);
        ASSERT_TRUE(page.thumbnail.valid()) << c.name;
        // The thumbnail is 260 pixels wide whatever the picture width, even for the 40-pixel
        // pictures.
        EXPECT_EQ(page.thumbnail.width(), 260u) << c.name;
    }
    // Checks that the expected dpi above is about 299.88.
    EXPECT_NEAR(2480.0f / 8.27f, 299.88f, 0.01f);
}

TEST_F(ImportTest, GreyPixelsAreSpreadOverRgb) {
    Picture grey = make_picture(2, 1, PixelFormat::Grey);
    // Two grey pixels; each value must be repeated in all three RGB channels.
    grey.pixels = {17, 230};
    const fs::path p = dir.path() / "g.png";
    ASSERT_TRUE(save_picture(grey, p).ok());
    add_pictures(app, fake.ctx, {p});
    ASSERT_EQ(app.pages.size(), 1u);
    EXPECT_EQ(app.pages[0].picture->pixels, (std::vector<std::uint8_t>{17, 17, 17, 230, 230, 230}));
}

TEST_F(ImportTest, ContentDecidesTheFormatNotTheName) {
    const fs::path png_named_jpg = dir.path() / "photo.jpg";
    // PNG content under a .jpg name still imports, so the decoder goes by the bytes.
    fs::rename(picture_file("x.png", 8, 8), png_named_jpg);
    add_pictures(app, fake.ctx, {png_named_jpg});
    EXPECT_EQ(app.pages.size(), 1u);
    EXPECT_EQ(app.status_text, "1 Bild(er) hinzugefügt.");
}

TEST_F(ImportTest, UnreadableFilesAreCountedAndNothingOfThemIsAdded) {
    struct Case {
        const char* name;
        // A plain function pointer: the case lambdas capture nothing, so they convert to it.
        std::vector<fs::path> (*files)(ImportTest&);
        std::size_t added;
        const char* status;
        bool error;
    };
    const Case cases[] = {
        {"text_named_png",
         [](ImportTest& t) { return std::vector<fs::path>{t.bytes_file("t.png", "hello")}; }, 0,
         "1 Datei(en) konnten nicht gelesen werden (nur Bilder werden unterstützt).", true},
        {"gif_whatever_its_name",
         [](ImportTest& t) {
             // The length is given explicitly because the literal holds zero bytes, which would
             // end a C string early.
             const std::string gif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
             // Both files fail, whatever their extension, so the count is 2.
             return std::vector<fs::path>{t.bytes_file("a.gif", gif), t.bytes_file("b.png", gif)};
         },
         0, "2 Datei(en) konnten nicht gelesen werden (nur Bilder werden unterstützt).", true},
        {"missing_file",
         [](ImportTest& t) { return std::vector<fs::path>{t.dir.path() / "nope.png"}; }, 0,
         "1 Datei(en) konnten nicht gelesen werden (nur Bilder werden unterstützt).", true},
        {"two_good_one_broken",
         [](ImportTest& t) {
             // The PNG signature followed only by zero bytes: it looks like a PNG but cannot be
             // decoded.
             std::string png = "\x89PNG\r\n\x1a\n";
             png += std::string(20, '\0');
             // The two good files are added around the broken one: 2 pages and 1 failure.
             return std::vector<fs::path>{t.picture_file("1.png", 5, 5),
                                          t.bytes_file("broken.png", png),
                                          t.picture_file("2.jpg", 6, 5)};
         },
         2, "1 Datei(en) konnten nicht gelesen werden (nur Bilder werden unterstützt).", true},
        {"a_folder", [](ImportTest& t) { return std::vector<fs::path>{t.dir.path()}; }, 0,
         "1 Datei(en) konnten nicht gelesen werden (nur Bilder werden unterstützt).", true},
    };
    for (const auto& c : cases) {
        App a = testing::make_test_app();
        add_pictures(a, fake.ctx, c.files(*this));
        EXPECT_EQ(a.pages.size(), c.added) << c.name;
        // The document counts as changed only when at least one page was added.
        EXPECT_EQ(a.unsaved_changes, c.added > 0) << c.name;
        EXPECT_EQ(a.status_text, c.status) << c.name;
        EXPECT_EQ(a.status_error, c.error) << c.name;
    }
}

// What this process has read through read(2) and its kin so far.
std::uint64_t bytes_read_so_far() {
    // Linux only; rchar counts bytes from read-like calls, whether or not they reached the disk.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    // If the file cannot be opened or has no rchar line, 0 is returned and a measured difference
    // comes out as 0.
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

TEST_F(ImportTest, AnythingButARegularFileFailsAtOnce) {
    // A named pipe that nobody writes to would hold the window until someone did, and a device
    // like /dev/zero never ends; none of them, nor a folder or a socket, is a picture file.
    const fs::path fifo = dir.path() / "pipe.png";
    // A named pipe with a picture extension; opening it for reading with nobody writing would
    // block.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socket_path = dir.path() / "socket.png";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path and a terminating zero byte; addr was zero-initialised, so
    // copying without the terminator still leaves one.
    ASSERT_LT(socket_path.native().size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size());
    // bind creates the socket file at that path, so the import sees a socket, not a missing file.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

    // Four entries that are not regular files plus one good picture: one page and a count of 4.
    add_pictures(app, fake.ctx,
                 {fifo, dir.path(), "/dev/zero", socket_path, picture_file("ok.png", 5, 5)});
    ::close(sock);
    EXPECT_EQ(app.pages.size(), 1u);
    EXPECT_EQ(app.status_text,
              "4 Datei(en) konnten nicht gelesen werden (nur Bilder werden unterstützt).");
}

TEST_F(ImportTest, LargeFilesOfNoKnownFormatAreRefusedAfterAFewKiB) {
    // A gigabyte each, almost all of it a hole in the file; the names offer every decoder, and
    // none of them may read on once the first bytes have shown that this is no picture.
    for (const char* name : {"film.mkv", "film.png", "film.jpg", "film.bmp", "film.tif", "film"}) {
        SCOPED_TRACE(name);
        const fs::path p = bytes_file(name, "not a picture, but large");
        // Grows the file to 1 GiB; everything after the short text reads as zero bytes.
        fs::resize_file(p, std::uint64_t{1} << 30);
        App a = testing::make_test_app();
        // Measured around this one call only, so bytes read by the setup are not counted.
        const std::uint64_t before = bytes_read_so_far();
        add_pictures(a, fake.ctx, {p});
        const std::uint64_t read = bytes_read_so_far() - before;
        EXPECT_TRUE(a.pages.empty());
        EXPECT_TRUE(a.status_error);
        // 16 << 10 is 16384 bytes, read at most per gigabyte file.
        EXPECT_LE(read, std::uint64_t{16} << 10);
    }
}

TEST_F(ImportTest, EmptyListChangesNothingEvenWhileBusy) {
    app.status_text = "vorher";
    app.scanning = true;
    // An empty list leaves the status text and the unsaved flag untouched.
    add_pictures(app, fake.ctx, {});
    EXPECT_EQ(app.status_text, "vorher");
    EXPECT_FALSE(app.unsaved_changes);
    // Dropped files are taken also while a scan runs.
    add_pictures(app, fake.ctx, {picture_file("a.bmp", 4, 4)});
    // The scanning flag stays set, yet the dropped picture is added.
    EXPECT_EQ(app.pages.size(), 1u);
}

TEST_F(ImportTest, DialogOffersPicturesFromTheDocumentsFolder) {
    ScopedEnv env;
    env.unset("USERPROFILE");
    // With USERPROFILE gone, HOME decides the start folder, which must be its Documents subfolder;
    // that folder is created first.
    env.set("HOME", dir.path().string());
    fs::create_directory(dir.path() / "Documents");
    // The fake dialog returns these two paths; they become pages 0 and 1 in this order.
    fake.dialogs.open_answer = {picture_file("a.tif", 9, 9), picture_file("b.png", 7, 7)};
    pick_pictures(app, fake.ctx);
    ASSERT_EQ(fake.dialogs.calls.size(), 1u);
    const auto& call = fake.dialogs.calls[0];
    EXPECT_EQ(call.title, "Bilder hinzufügen …");
    EXPECT_EQ(call.start_folder, dir.path() / "Documents");
    EXPECT_EQ(call.filter.name, "Bilder");
    EXPECT_EQ(call.filter.extensions,
              (std::vector<std::string>{"png", "jpg", "jpeg", "bmp", "tif", "tiff"}));
    ASSERT_EQ(app.pages.size(), 2u);
    EXPECT_EQ(app.pages[0].picture->width, 9u);
    EXPECT_EQ(app.pages[1].picture->width, 7u);
    EXPECT_EQ(app.status_text, "2 Bild(er) hinzugefügt.");
}

TEST_F(ImportTest, DialogRefusedWhileBusyAndCancelReportsNothing) {
    ScopedEnv env;
    env.unset("USERPROFILE");
    env.unset("HOME");
    app.status_text = "vorher";
    app.saving = true;
    pick_pictures(app, fake.ctx);
    app.saving = false;
    app.scanning = true;
    pick_pictures(app, fake.ctx);
    // Neither saving nor scanning lets the dialog open; no call is recorded.
    EXPECT_TRUE(fake.dialogs.calls.empty());

    app.scanning = false;
    pick_pictures(app, fake.ctx);  // the fake answers with nothing: cancelled
    ASSERT_EQ(fake.dialogs.calls.size(), 1u);
    // With neither HOME nor USERPROFILE set there is no start folder.
    EXPECT_EQ(fake.dialogs.calls[0].start_folder, std::nullopt);
    // A cancelled dialog adds nothing and leaves the earlier status text.
    EXPECT_EQ(app.status_text, "vorher");
    EXPECT_TRUE(app.pages.empty());
}

}  // namespace
}  // namespace tv
