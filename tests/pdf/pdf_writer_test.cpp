/*
 * Tests write_pdf end to end. Each test builds page snapshots from synthetic pictures and
 * annotations, writes them into a temporary folder, and checks the result in two ways: by walking
 * the cross-reference table byte for byte, and by handing the file to qpdf, poppler's tools and
 * mutool. The helpers parse, object_text and stream_data find objects through the table's offsets,
 * so parse must run on the same bytes first. A probe installed with set_pdf_pool_probe can hold
 * back page 0's encoding and count the encoded pages that wait. A replaced random source and
 * refused thread starts inject failures, after which the old file must survive with no stray file
 * beside it.
 */
#include "pdf/pdf_writer.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <regex>
#include <thread>

#include "base/i18n.h"
#include "crypt/crypt.h"
#include "pdf/page_image.h"
#include "pdf/pdf_test_util.h"
#include "support/thread_starts.h"

namespace tv {
namespace {

using testing::read_file;
using testing::run_command;
using testing::shell_quote;
using testing::TempDir;

// Wraps the picture with share and orders picture, dpi and annotations as PageSnapshot's aggregate
// fields expect.
PageSnapshot snapshot(Picture pic, float dpi, std::vector<Annotation> anns = {}) {
    return {share(std::move(pic)), dpi, std::move(anns)};
}

// Points are fractions of the page size. The render tests bear this out: a stroke at y = 0.8 on a
// 300 pixel page is found at pixel row 240. The colour defaults to value-initialised {}, which the
// structure test sees as black ("0.000 0.000 0.000 RG").
Annotation make(AnnotationKind kind, std::vector<Point> pts, float width, Rgb colour = {},
                std::string text = {}) {
    Annotation a;
    a.kind = kind;
    a.points = std::move(pts);
    a.width = width;
    a.colour = colour;
    a.text = std::move(text);
    return a;
}

std::vector<PageSnapshot> two_pages() {
    std::vector<PageSnapshot> pages;
    pages.push_back(snapshot(testing::test_page(165, 234, PixelFormat::Rgb), 20.0f,
                             {make(AnnotationKind::Pen, {{0.1f, 0.1f}, {0.5f, 0.5f}}, 0.005f)}));
    pages.push_back(snapshot(testing::test_page(120, 90, PixelFormat::Grey), 72.0f));
    return pages;
}

// offsets[i] is the byte position of object i. xref_at is where "xref" starts, and trailer is
// every byte after the last table entry.
struct Parsed {
    std::vector<std::size_t> offsets;  // index 0 is the free entry
    std::size_t xref_at = 0;
    std::string trailer;
};

// Reads the cross-reference table the way a strict reader would, checking its fixed layout.
Parsed parse(const std::string& f) {
    Parsed p;
    // The last "startxref" in the file counts. The 10 skips the keyword and its newline, and stoul
    // stops at the next newline.
    const std::size_t sx = f.rfind("startxref\n");
    EXPECT_NE(sx, std::string::npos);
    p.xref_at = std::stoul(f.substr(sx + 10));
    EXPECT_EQ(f.compare(p.xref_at, 5, "xref\n"), 0) << "startxref points at the table";
    std::size_t at = p.xref_at + 5;
    const std::size_t eol = f.find('\n', at);
    const std::string sub = f.substr(at, eol - at);
    // The single subsection must start at object 0. The count after "0 " includes the free entry.
    EXPECT_EQ(sub.rfind("0 ", 0), 0u);
    const std::size_t count = std::stoul(sub.substr(2));
    at = eol + 1;
    // Entries are exactly 20 bytes. The loop below reads this free entry again, so offsets[0]
    // becomes 0 and offsets.size() equals the count.
    EXPECT_EQ(f.substr(at, 20), "0000000000 65535 f \n");
    for (std::size_t i = 0; i < count; ++i, at += 20) {
        const std::string entry = f.substr(at, 20);
        EXPECT_TRUE(std::regex_match(entry, std::regex("[0-9]{10} (00000 n|65535 f) \n"))) << entry;
        p.offsets.push_back(std::stoul(entry.substr(0, 10)));
    }
    // The trailer is kept whole, up to the end of the file, so tests can compare it exactly.
    p.trailer = f.substr(at);
    // Each object must begin at its offset with "N 0 obj" and lie after the one before.
    // object_text depends on this number order to find where an object ends.
    for (std::size_t i = 1; i < p.offsets.size(); ++i) {
        const std::string open = std::to_string(i) + " 0 obj\n";
        EXPECT_EQ(f.compare(p.offsets[i], open.size(), open), 0) << "object " << i;
        if (i > 1) {
            EXPECT_LT(p.offsets[i - 1], p.offsets[i]) << "objects in number order";
        }
    }
    return p;
}

std::string object_text(const std::string& f, const Parsed& p, std::size_t n) {
    // An object runs up to the next object's offset; the last one runs up to the table. In a 10
    // entry file, object 9 ends at xref_at.
    const std::size_t end = n + 1 < p.offsets.size() ? p.offsets[n + 1] : p.xref_at;
    return f.substr(p.offsets[n], end - p.offsets[n]);
}

// The stream bytes of object n, by its /Length.
std::string stream_data(const std::string& f, const Parsed& p, std::size_t n) {
    const std::string obj = object_text(f, p, n);
    std::smatch m;
    // Takes the first "/Length N >>" before "stream". The stream is then the next N bytes, so
    // binary image data that happens to contain "endstream" does not cut it short.
    EXPECT_TRUE(std::regex_search(obj, m, std::regex("/Length ([0-9]+) >>\nstream\n")));
    const std::size_t len = std::stoul(m[1]);
    return obj.substr(static_cast<std::size_t>(m.position(0) + m.length(0)), len);
}

// Fixes JPEG quality at 85 and reorders the OCR tag and password into write_pdf's order. The
// result holds an optional note for the caller.
Expected<std::optional<std::string>> write(const std::vector<PageSnapshot>& pages,
                                           const std::filesystem::path& path,
                                           std::optional<std::string> password = std::nullopt,
                                           std::optional<std::string> ocr = std::nullopt) {
    return write_pdf(pages, 85, ocr, password, path);
}

// Expects ten table entries: the free entry, catalog 1, page tree 2, info 3, then a page, content
// and image triple per page (4 to 6 and 7 to 9).
TEST(WritePdf, TwoPagePlainFileStructure) {
    TempDir dir;
    const auto path = dir / "Scan 2024-05-01 10.30.pdf";
    const auto r = write(two_pages(), path);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r.value().has_value()) << "no note without an OCR request";
    const std::string f = read_file(path);
    // The version line is followed by a comment line of four high bytes, 15 bytes in all.
    EXPECT_EQ(f.substr(0, 15), std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", 15));
    const Parsed p = parse(f);
    ASSERT_EQ(p.offsets.size(), 10u);
    EXPECT_EQ(f.compare(p.xref_at, 12, "xref\n0 10\n00"), 0);
    // A plain file's trailer has neither /Encrypt nor /ID.
    EXPECT_EQ(p.trailer, "trailer\n<< /Size 10 /Root 1 0 R /Info 3 0 R >>\nstartxref\n" +
                             std::to_string(p.xref_at) + "\n%%EOF\n");
    EXPECT_EQ(object_text(f, p, 1), "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    EXPECT_EQ(object_text(f, p, 2),
              "2 0 obj\n<< /Type /Pages /Count 2 /Kids [4 0 R 7 0 R] >>\nendobj\n");
    // The title is the file name without ".pdf"; its spaces and inner dots stay as they are.
    EXPECT_EQ(object_text(f, p, 3),
              "3 0 obj\n<< /Title (Scan 2024-05-01 10.30) /Producer (Tevrin Velmora) /Creator "
              "(Tevrin Velmora) >>\nendobj\n");
    // The 0.35 alpha state and the Helvetica font sit in this page's resources even though it has
    // only a pen stroke.
    EXPECT_EQ(object_text(f, p, 4),
              "4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 594.00 842.40] /Resources << "
              "/XObject << /Im0 6 0 R >> /ExtGState << /GSh << /ca 0.35 /CA 0.35 >> >> /Font << "
              "/F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
              "/WinAnsiEncoding >> >> >> /Contents 5 0 R >>\nendobj\n");
    const std::string content = stream_data(f, p, 5);
    // The content stream first draws the image stretched over the whole media box, then the
    // annotations in their own saved state.
    EXPECT_EQ(content.rfind("q 594.00 0 0 842.40 0 0 cm /Im0 Do Q\nq 0.000 0.000 0.000 RG", 0), 0u);
    EXPECT_TRUE(object_text(f, p, 5).ends_with("Q\nendstream\nendobj\n"));
    // A page without annotations gets only the image line.
    EXPECT_EQ(stream_data(f, p, 8), "q 120.00 0 0 90.00 0 0 cm /Im0 Do Q\n");

    const std::string img = object_text(f, p, 9);
    EXPECT_EQ(img.rfind("9 0 obj\n<< /Type /XObject /Subtype /Image /Width 120 /Height 90 "
                        "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Length ",
                        0),
              0u);
    // The image stream ends with the JPEG end marker, so the whole JPEG is embedded untouched.
    EXPECT_TRUE(img.ends_with("\xFF\xD9\nendstream\nendobj\n"));
    EXPECT_NE(object_text(f, p, 6).find("/ColorSpace /DeviceRGB"), std::string::npos);

    // qpdf checks the syntax and streams independently of the parser above.
    const auto check = run_command("qpdf --check " + shell_quote(path));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("No syntax or stream encoding errors"), std::string::npos);
}

// Pages finish encoding out of order (a large page ahead of small ones) while the file is
// written as they come: every save of the same pages gives the same bytes, each page's image
// stream is exactly its JPEG, and the objects sit in page order.
TEST(WritePdf, ManyPagesOutOfOrderGiveTheSameBytes) {
    TempDir dir;
    std::vector<PageSnapshot> pages;
    // Pages 0, 4, 8 and 12 are large RGB pictures at 150 dpi and take longest to encode. The small
    // grey pages after them can therefore finish first.
    for (int i = 0; i < 13; ++i) {
        const bool big = i % 4 == 0;
        pages.push_back(snapshot(big ? testing::test_page(900, 1200, PixelFormat::Rgb)
                                     : testing::test_page(40 + i, 30, PixelFormat::Grey),
                                 big ? 150.0f : 72.0f));
    }
    ASSERT_TRUE(write(pages, dir / "a.pdf").ok());
    const std::string first = read_file(dir / "a.pdf");
    const Parsed p = parse(first);
    // The free entry plus three fixed objects, then three per page: 4 + 3 * 13 = 43.
    ASSERT_EQ(p.offsets.size(), 4u + 3u * pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The same picture encoded alone at quality 85 must give the exact stream bytes. Page i's
        // image is object 6 + 3i.
        const auto jpeg = encode_page_jpeg(*pages[i].picture, {}, 85);
        ASSERT_TRUE(jpeg.ok()) << jpeg.error();
        const std::string expected(jpeg->bytes.begin(), jpeg->bytes.end());
        EXPECT_TRUE(stream_data(first, p, 6 + 3 * i) == expected) << "page " << i;
    }
    // Each repeated save replaces a.pdf and must match the first save byte for byte, whatever
    // order the pages finished in.
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(write(pages, dir / "a.pdf").ok());
        EXPECT_TRUE(read_file(dir / "a.pdf") == first) << "run " << run;
    }
}

// The plain copy of the same pages gives reference streams for the decrypted ones. Object 10 is
// the encryption dictionary, hence 11 table entries.
TEST(WritePdf, ProtectedFileStructureAndReaders) {
    TempDir dir;
    const auto plain_path = dir / "plain.pdf";
    const auto path = dir / "Bericht (ä).pdf";
    const auto pages = two_pages();
    ASSERT_TRUE(write(pages, plain_path).ok());
    ASSERT_TRUE(write(pages, path, "Gehäim 1").ok());
    const std::string f = read_file(path);
    EXPECT_EQ(f.substr(0, 9), "%PDF-1.4\n");
    const Parsed p = parse(f);
    ASSERT_EQ(p.offsets.size(), 11u);
    const std::regex trailer(
        "trailer\n<< /Size 11 /Root 1 0 R /Info 3 0 R /Encrypt 10 0 R /ID \\[<([0-9a-f]{32})> "
        "<([0-9a-f]{32})>\\] >>\nstartxref\n[0-9]+\n%%EOF\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(p.trailer, m, trailer)) << p.trailer;
    // Both halves of /ID must be the same value.
    EXPECT_EQ(m[1], m[2]);
    // The tail of /U, 32 hex zeros, is the 16 zero bytes that security_test checks
    // compute_security produces.
    EXPECT_TRUE(std::regex_match(
        object_text(f, p, 10),
        std::regex("10 0 obj\n<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << "
                   "/AuthEvent /DocOpen /CFM /AESV2 /Length 16 >> >> /StmF /StdCF /StrF /StdCF "
                   "/O <[0-9a-f]{64}> /U <[0-9a-f]{32}0{32}> /P -4 >>\nendobj\n")));
    // "Bericht (ä)" is 12 UTF-8 bytes: IV plus one block, 64 hex digits; the fixed names 14
    // bytes each, also one block.
    EXPECT_TRUE(std::regex_match(
        object_text(f, p, 3), std::regex("3 0 obj\n<< /Title <[0-9a-f]{64}> /Producer "
                                         "<[0-9a-f]{64}> /Creator <[0-9a-f]{64}> >>\nendobj\n")));
    // An encrypted stream is a 16 byte IV plus whole AES blocks, so its length is a multiple of
    // 16.
    const std::string content = stream_data(f, p, 5);
    EXPECT_EQ(content.size() % 16, 0u);
    // /Length counts exactly the encrypted bytes, with nothing left over before "endstream".
    EXPECT_TRUE(object_text(f, p, 5).ends_with(content + "\nendstream\nendobj\n"));

    const std::string q = shell_quote(path);
    auto r = run_command("qpdf --check --password='Gehäim 1' " + q);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("No syntax or stream encoding errors"), std::string::npos) << r.output;
    // The file needs the user password to open; neither no password nor a wrong one may pass.
    r = run_command("qpdf --check " + q);
    EXPECT_NE(r.status, 0) << "no password";
    r = run_command("qpdf --check --password=wrong " + q);
    EXPECT_NE(r.status, 0) << "wrong password";

    // Decrypted by qpdf, every stream equals the plain file's (the same pages, deterministic
    // JPEG), so the keys, the IVs and the padding are all right.
    const std::string plain = read_file(plain_path);
    const Parsed pp = parse(plain);
    // Objects 5 and 8 are the content streams, 6 and 9 the images.
    for (const int obj : {5, 6, 8, 9}) {
        r = run_command("qpdf --password='Gehäim 1' --show-object=" + std::to_string(obj) +
                        " --raw-stream-data " + q);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, stream_data(plain, pp, static_cast<std::size_t>(obj))) << obj;
    }
    // Poppler hands the password over byte for byte, so it gets the Latin-1 form the file uses.
    const std::string latin1_pw = "\"$(printf 'Geh\\344im 1')\"";
    r = run_command("pdfinfo -upw " + latin1_pw + " " + q);
    // The title goes in as its UTF-8 bytes; readers take them as PDFDocEncoding.
    EXPECT_NE(r.output.find("Title:           Bericht (\xC3\x83\xC2\xA4)"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Producer:        Tevrin Velmora"), std::string::npos) << r.output;

    r = run_command("pdftoppm -r 10 -upw " + latin1_pw + " " + q + " " + shell_quote(dir / "pp"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "pp-1.ppm") &&
                std::filesystem::exists(dir / "pp-2.ppm"));
    // Without the password, pdftoppm must exit with an error.
    r = run_command("pdftoppm -r 10 " + q + " " + shell_quote(dir / "no"));
    EXPECT_NE(r.status, 0) << "poppler refuses without the password";
    r = run_command("mutool draw -q -r 10 -p 'Gehäim 1' -o " + shell_quote(dir / "mu%d.ppm") + " " +
                    q);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "mu1.ppm"));
    // Only the missing output image is checked here, not mutool's exit status.
    r = run_command("mutool draw -q -r 10 -o " + shell_quote(dir / "nomu%d.ppm") + " " + q);
    EXPECT_FALSE(std::filesystem::exists(dir / "nomu1.ppm")) << r.output;
}

// Encrypting twice with one password must draw fresh randomness each time. /O, /U and /ID differ,
// and so do the info object and the first page's streams, through new keys and IVs. Both files
// must still open with the password.
TEST(WritePdf, SamePasswordTwiceGivesDifferentFiles) {
    TempDir dir;
    const auto pages = two_pages();
    ASSERT_TRUE(write(pages, dir / "a.pdf", "pw").ok());
    ASSERT_TRUE(write(pages, dir / "b.pdf", "pw").ok());
    const std::string a = read_file(dir / "a.pdf"), b = read_file(dir / "b.pdf");
    const Parsed pa = parse(a), pb = parse(b);
    EXPECT_NE(object_text(a, pa, 10), object_text(b, pb, 10));  // /O and /U
    EXPECT_NE(pa.trailer.substr(pa.trailer.find("/ID")), pb.trailer.substr(pb.trailer.find("/ID")));
    // The info object and the first page's content and image streams all differ between the two
    // saves.
    for (const std::size_t obj : {3u, 5u, 6u}) {
        EXPECT_NE(object_text(a, pa, obj), object_text(b, pb, obj));
    }
    for (const char* name : {"a.pdf", "b.pdf"}) {
        const auto r = run_command("qpdf --check --password=pw " + shell_quote(dir / name));
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

// With no pages the file holds only the free entry, the catalog, the page tree and the info
// object: four entries and an empty /Kids.
TEST(WritePdf, NoPagesAndOcrNote) {
    TempDir dir;
    ASSERT_TRUE(write({}, dir / "empty.pdf").ok());
    const std::string f = read_file(dir / "empty.pdf");
    const Parsed p = parse(f);
    EXPECT_EQ(p.offsets.size(), 4u);
    EXPECT_NE(f.find("<< /Type /Pages /Count 0 /Kids [] >>"), std::string::npos);
    EXPECT_NE(p.trailer.find("/Size 4 "), std::string::npos);

    // The OCR tag adds the note and changes no byte of the file.
    const auto pages = two_pages();
    ASSERT_TRUE(write(pages, dir / "x.pdf").ok());
    const std::string without = read_file(dir / "x.pdf");
    // The "de-DE" tag only adds the translated note; the written file stays byte for byte the same
    // as one written without it.
    const auto r = write(pages, dir / "x.pdf", std::nullopt, "de-DE");
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r.value().has_value());
    EXPECT_EQ(*r.value(), tr("Texterkennung gibt es nur unter Windows."));
    EXPECT_EQ(read_file(dir / "x.pdf"), without);
}

// The title is the stem of the last path component. A trailing slash or "." falls back to the
// folder's name, ".." and "/" give an empty title, and ".pdf" alone is kept whole. A byte that is
// not UTF-8 becomes the replacement character U+FFFD.
TEST(PdfTitle, StemOfTheLastName) {
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"/home/u/Scan 2024-05-01 10.30.pdf", "Scan 2024-05-01 10.30"},
        {"Bericht (ä).pdf", "Bericht (ä)"},
        {"/a/b.c.pdf", "b.c"},
        {"/a/.pdf", ".pdf"},
        {"/a/noext", "noext"},
        {"/a/name.", "name"},
        {"/a/dir/", "dir"},
        {"/a/dir/.", "dir"},
        {"/a/..", ""},
        {"/", ""},
        {"", ""},
        {"/a/bad\xFF.pdf", "bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pdf_title(c.path), c.title) << c.path;
    }
    TempDir dir;
    ASSERT_TRUE(write({}, dir / "Bericht (ä).pdf").ok());
    // In the written file, the parentheses of the title are escaped with backslashes inside the
    // literal string.
    EXPECT_NE(read_file(dir / "Bericht (ä).pdf").find("/Title (Bericht \\(\\))"),
              std::string::npos);
}

// pdftoppm at 72 dpi gives one pixel per point; pages made at 72 dpi map pixels 1:1.
Picture render(const std::filesystem::path& pdf, const TempDir& dir, bool mupdf) {
    // mutool writes the named file and draws page 1 only. pdftoppm with -singlefile adds ".ppm" to
    // the name itself.
    const auto out = dir / (mupdf ? "mu.ppm" : "pp");
    const auto r = mupdf ? run_command("mutool draw -q -r 72 -o " + shell_quote(out) + " " +
                                       shell_quote(pdf) + " 1")
                         : run_command("pdftoppm -r 72 -f 1 -l 1 -singlefile " + shell_quote(pdf) +
                                       " " + shell_quote(out));
    EXPECT_EQ(r.status, 0) << r.output;
    return testing::read_pnm(mupdf ? out : std::filesystem::path(out.string() + ".ppm"));
}

// The redaction points are given in reverse order, (0.5, 0.5) then (0.25, 0.25). They still span x
// 50 to 100 and y 75 to 150 on a 200 by 300 page. The yellow colour given to it does not matter:
// the test expects black.
TEST(WritePdf, RedactionIsBlackAndGoneCommentsLandInPlace) {
    TempDir dir;
    const auto path = dir / "r.pdf";
    // A bright page with a distinctive pattern that the redaction must remove.
    Picture page = testing::test_page(200, 300, PixelFormat::Rgb, 215);
    std::vector<Annotation> anns = {
        make(AnnotationKind::Redact, {{0.5f, 0.5f}, {0.25f, 0.25f}}, 0.0f, {250, 204, 21}),
        make(AnnotationKind::Pen, {{0.1f, 0.8f}, {0.9f, 0.8f}}, 0.03f, {220, 38, 38}),
        make(AnnotationKind::Rectangle, {{0.6f, 0.1f}, {0.9f, 0.3f}}, 0.02f, {37, 99, 235}),
    };
    ASSERT_TRUE(write({snapshot(std::move(page), 72.0f, anns)}, path).ok());

    // The embedded image itself is black under the redaction.
    const std::string f = read_file(path);
    const Parsed p = parse(f);
    const Picture img = testing::decode_jpeg(stream_data(f, p, 6));
    // The checked area stays about 7 pixels inside each edge of the redaction, away from JPEG blur
    // at its borders.
    for (std::uint32_t y = 82; y < 143; ++y) {
        for (std::uint32_t x = 57; x < 93; ++x) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_LE(img.row(y)[x * 3 + c], 10) << x << "," << y;
            }
        }
    }
    // Both poppler and mupdf must show the same marks.
    for (const bool mupdf : {false, true}) {
        const Picture shot = render(path, dir, mupdf);
        ASSERT_EQ(shot.width, 200u);
        ASSERT_EQ(shot.height, 300u);
        const auto px = [&](std::uint32_t x, std::uint32_t y) { return shot.row(y) + x * 3; };
        // Pixel (75, 112) lies in the middle of the redaction.
        EXPECT_LE(px(75, 112)[0], 15) << "redaction black, reader " << mupdf;
        EXPECT_LE(px(75, 112)[1], 15);
        const auto* pen = px(100, 240);  // y = 0.8 of 300
        EXPECT_GT(pen[0], 180) << "pen stroke red, reader " << mupdf;
        EXPECT_LT(pen[1], 90);
        const auto* edge = px(120, 60);  // left edge of the rectangle: x = 0.6 of 200
        EXPECT_LT(edge[0], 90) << "rectangle edge blue, reader " << mupdf;
        EXPECT_GT(edge[2], 180);
        const auto* inside = px(150, 60);
        // Pixel (150, 60) lies inside the rectangle, where the bright page must still show
        // through.
        EXPECT_GT(inside[0], 180) << "the rectangle is not filled";
    }
}

// The redaction spans x 50 to 150 and y 75 to 180 on the page. The pen line at y 150 runs from x
// 20 to 180, and the text anchor at (60, 90) falls inside the box. So the redaction, drawn last,
// covers part of both.
TEST(WritePdf, CommentsUnderALaterRedactionStayCoveredAndTheirTextIsGone) {
    TempDir dir;
    const auto path = dir / "covered.pdf";
    Picture page = testing::test_page(200, 300, PixelFormat::Rgb, 215);
    // A pen stroke across the page at y = 0.5 and a text comment, then a redaction over the
    // middle of both, as the screen shows it: black over them.
    std::vector<Annotation> anns = {
        make(AnnotationKind::Pen, {{0.1f, 0.5f}, {0.9f, 0.5f}}, 0.03f, {220, 38, 38}),
        make(AnnotationKind::Text, {{0.3f, 0.3f}}, 0.05f, {220, 38, 38}, "GEHEIMNIS"),
        make(AnnotationKind::Redact, {{0.25f, 0.25f}, {0.75f, 0.6f}}, 0.0f),
    };
    ASSERT_TRUE(write({snapshot(std::move(page), 72.0f, anns)}, path).ok());

    const auto text = run_command("pdftotext " + shell_quote(path) + " -");
    EXPECT_EQ(text.status, 0) << text.output;
    // Searching for a prefix of the word catches the hidden text even if it were split or cut, so
    // no text of it may remain in the file.
    EXPECT_EQ(text.output.find("GEHEIM"), std::string::npos) << text.output;
    for (const bool mupdf : {false, true}) {
        const Picture shot = render(path, dir, mupdf);
        const auto px = [&](std::uint32_t x, std::uint32_t y) { return shot.row(y) + x * 3; };
        // Pixel (100, 150) lies on the stroke under the box; pixel (30, 150) lies on the stroke
        // left of it.
        EXPECT_LE(px(100, 150)[0], 15) << "the stroke under the box is covered, reader " << mupdf;
        EXPECT_GT(px(30, 150)[0], 180) << "the stroke beside the box is red, reader " << mupdf;
        EXPECT_LT(px(30, 150)[1], 90);
    }
}

// ---- failures ----------------------------------------------------------------------------------

std::vector<std::string> folder_listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The 70000 pixel wide page is over the JPEG size limit of 65535 and fails with a "dimension"
// error. The empty picture fails with some other error. Whichever bad page comes first in page
// order must be reported, whatever finishes encoding first. The file is checked with and without a
// password.
TEST(WritePdf, CodecFailureLeavesExistingFileAndReportsFirstFailingPage) {
    TempDir dir;
    const auto path = dir / "keep.pdf";
    testing::write_text(path, "old content");
    const PageSnapshot good = snapshot(testing::test_page(30, 30, PixelFormat::Rgb), 72.0f);
    const PageSnapshot wide = snapshot(testing::solid_page(70000, 1, PixelFormat::Grey, 5), 72.0f);
    const PageSnapshot empty = snapshot(Picture{}, 72.0f);

    auto r = write({good, wide, good, empty}, path, "pw");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("dimension"), std::string::npos) << r.error();
    r = write({good, empty, good, wide}, path);
    ASSERT_FALSE(r.ok());
    // Here the empty page comes before the wide one, so its error must be the one reported, not
    // the dimension error.
    EXPECT_EQ(r.error().find("dimension"), std::string::npos)
        << "page 2 fails first: " << r.error();
    EXPECT_EQ(read_file(path), "old content");
    EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"keep.pdf"});
}

// Puts a probe on write_pdf's encoding pool for one scope.
class ProbeScope {
public:
    // The probe is installed process-wide and points at this object's member. The destructor
    // removes it even when an assertion leaves the test early, and copying is disabled so the
    // registered address stays valid.
    explicit ProbeScope(std::size_t workers) {
        probe.workers = workers;
        set_pdf_pool_probe(&probe);
    }
    ~ProbeScope() { set_pdf_pool_probe(nullptr); }
    ProbeScope(const ProbeScope&) = delete;
    ProbeScope& operator=(const ProbeScope&) = delete;
    PdfPoolProbe probe;
};

// Widths 40 + i make every page different, so mixing pages up would change the bytes.
std::vector<PageSnapshot> small_pages(std::size_t n) {
    std::vector<PageSnapshot> pages;
    for (std::size_t i = 0; i < n; ++i) {
        const auto w = static_cast<std::uint32_t>(40 + i);
        pages.push_back(snapshot(testing::test_page(w, 30, PixelFormat::Grey), 72.0f));
    }
    return pages;
}

// The bytes of a save on the calling thread alone, written as x.pdf (the name is the title).
std::string one_thread_file(const std::vector<PageSnapshot>& pages, const TempDir& dir) {
    // With one worker, encoding follows page order and gives the reference bytes.
    ProbeScope one(1);
    EXPECT_TRUE(write(pages, dir / "x.pdf").ok());
    return read_file(dir / "x.pdf");
}

// Holds page 0 back until the other encoders can do no more: every page after it is encoded,
// or every other encoder waits for the file. Returns how many pages were encoded by then.
std::function<void(std::size_t)> slow_first_page(PdfPoolProbe& probe, std::size_t workers,
                                                 std::size_t pages,
                                                 std::atomic<std::size_t>& overtaken) {
    // Only page 0 stalls. It spins until workers - 1 encoders are blocked or every other page is
    // encoded, or until 60 seconds pass. It then records how many pages were encoded by that
    // moment.
    return [&probe, workers, pages, &overtaken](std::size_t page) {
        if (page != 0) {
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (probe.blocked.load() < workers - 1 && probe.encoded.load() < pages - 1 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        overtaken = probe.encoded.load();
    };
}

// The file waits for a slow first page; the pages after it must not pile up in memory meanwhile.
TEST(WritePdf, ASlowFirstPageKeepsFewEncodedPagesWaitingAndTheBytesSame) {
    TempDir dir;
    constexpr std::size_t PAGES = 16;
    constexpr std::size_t WORKERS = 3;
    const auto pages = small_pages(PAGES);
    const std::string expected = one_thread_file(pages, dir);

    ProbeScope scope(WORKERS);
    std::atomic<std::size_t> overtaken{0};
    scope.probe.before_encode = slow_first_page(scope.probe, WORKERS, PAGES, overtaken);
    ASSERT_TRUE(write(pages, dir / "x.pdf").ok());
    // The others go ahead until as many pages as there are workers wait, and each may finish
    // the page it had taken by then.
    EXPECT_GE(overtaken.load(), WORKERS);
    // With 3 workers, between 3 and 4 pages got ahead, and at most 5 encoded pages ever waited.
    // blocked returns to 0 once the save is done.
    EXPECT_LE(overtaken.load(), 2 * WORKERS - 2);
    EXPECT_LE(scope.probe.most_waiting.load(), 2 * WORKERS - 1);
    EXPECT_EQ(scope.probe.blocked.load(), 0u);
    EXPECT_TRUE(read_file(dir / "x.pdf") == expected);
}

// A failing first page stops the file while the other encoders wait for it: they must be let go.
TEST(WritePdf, AFailingSlowFirstPageLetsTheWaitingEncodersGo) {
    TempDir dir;
    constexpr std::size_t WORKERS = 3;
    auto pages = small_pages(10);
    pages[0] = PageSnapshot{nullptr, 72.0f, {}};
    ProbeScope scope(WORKERS);
    std::atomic<std::size_t> overtaken{0};
    scope.probe.before_encode = slow_first_page(scope.probe, WORKERS, pages.size(), overtaken);
    const auto r = write(pages, dir / "bad.pdf");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "page has no picture");
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.pdf"));
}

// Encoding threads the system refuses are done without: the writer's own thread encodes the rest.
TEST(WritePdf, RefusedEncodingThreadsStillGiveTheWholeFile) {
    TempDir dir;
    const auto pages = small_pages(9);
    const std::string expected = one_thread_file(pages, dir);
    const struct {
        std::size_t skip;
        std::errc code;
    } cases[] = {
        {0, std::errc::resource_unavailable_try_again},
        {1, std::errc::resource_unavailable_try_again},
        {0, std::errc::not_enough_memory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skip);
        ProbeScope scope(4);
        testing::RefusedThreadStarts refuse(100, c.skip, c.code);
        ASSERT_TRUE(write(pages, dir / "x.pdf").ok());
        EXPECT_TRUE(read_file(dir / "x.pdf") == expected);
    }
}

// A random source that always fails. write_pdf's error adds the prefix "random numbers
// unavailable: " to its message.
std::optional<std::string> no_entropy(std::span<std::uint8_t>) {
    return "no entropy";
}

TEST(WritePdf, RandomSourceFailureWritesNothing) {
    TempDir dir;
    const auto path = dir / "keep.pdf";
    testing::write_text(path, "old content");
    // Set before the write so the password path fails before any file work. It is reset right
    // after, so the other tests get the normal source.
    set_random_source_for_testing(no_entropy);
    const auto r = write(two_pages(), path, "pw");
    set_random_source_for_testing(nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "random numbers unavailable: no entropy");
    EXPECT_EQ(read_file(path), "old content");
    EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"keep.pdf"});
}

TEST(WritePdf, UnwritableFolder) {
    TempDir dir;
    auto r = write(two_pages(), dir / "missing" / "x.pdf");
    ASSERT_FALSE(r.ok());
    // The error text is the system's message for the failing call.
    EXPECT_EQ(r.error(), "No such file or directory");
    // A root user ignores folder permissions, so the read-only case is skipped under root.
    if (geteuid() != 0) {
        const auto ro = dir / "ro";
        std::filesystem::create_directory(ro);
        std::filesystem::permissions(
            ro, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        r = write(two_pages(), ro / "x.pdf");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Permission denied");
        // Restoring write access lets TempDir remove the folder.
        std::filesystem::permissions(ro, std::filesystem::perms::owner_all);
    }
}

TEST(WritePdf, FullDiskKeepsTheOldFile) {
    // A 256 KiB tmpfs when we may mount one; otherwise a file-size limit in a child process
    // gives the same short write.
    TempDir dir;
    const auto mnt = dir / "small";
    std::filesystem::create_directory(mnt);
    // Mounting needs privileges; when it fails, the child-process path below is used instead.
    const bool mounted = ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") == 0;
    const auto path = mnt / "keep.pdf";
    testing::write_text(path, "old content");
    std::vector<PageSnapshot> pages;
    // A 1200 by 1200 RGB page is meant to give a file larger than either limit.
    pages.push_back(snapshot(testing::test_page(1200, 1200, PixelFormat::Rgb), 150.0f));
    std::string error;
    if (mounted) {
        const auto r = write(pages, path);
        ASSERT_FALSE(r.ok());
        error = r.error();
    } else {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG ("File too large")
            // instead of killing the child.
            std::signal(SIGXFSZ, SIG_IGN);
            // The soft and hard limits are both 100 KiB.
            rlimit lim{100 * 1024, 100 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            const auto r = write(pages, path);
            const std::string text = r.ok() ? "ok" : r.error();
            // The child sends its result text through the pipe and leaves with _exit, which skips
            // the test framework's exit handlers.
            [[maybe_unused]] auto n = ::write(fds[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        char buf[256];
        ssize_t n = 0;
        // The parent reads until end of file, which comes when the child's end closes at _exit.
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
            error.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        ::waitpid(pid, nullptr, 0);
    }
    // A full tmpfs gives "No space left on device"; the size limit gives "File too large".
    EXPECT_TRUE(error == "No space left on device" || error == "File too large") << error;
    EXPECT_EQ(read_file(path), "old content");
    EXPECT_EQ(folder_listing(mnt), std::vector<std::string>{"keep.pdf"});
    if (mounted) {
        ::umount(mnt.c_str());
    }
}

}  // namespace
}  // namespace tv
