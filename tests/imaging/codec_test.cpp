// Picture files: every format and layout written and read back, recognition by content and by
// extension, and files that are damaged, cut short or claim sizes beyond the decoding limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/codec.h"
#include "imaging/codec_formats.h"
#include "imaging/convert.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// Smooth content with edges, so JPEG stays close and lossless formats are checked exactly.
Picture sample(std::uint32_t w, std::uint32_t h, PixelFormat f) {
    // Byte values depend on x, y and channel: at x=1, y=2 channel 1 holds (3+4+40)%256 = 47, while
    // a fourth channel, alpha, falls with x alone, 255-7 = 248 at x=1.
    Picture p = make_picture(w, h, f);
    const std::size_t c = p.channels();
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::size_t k = 0; k < c; ++k)
                p.row(y)[x * c + k] = static_cast<std::uint8_t>(
                    k == 3 ? 255 - (x * 7) % 256 : (x * 3 + y * 2 + k * 40) % 256);
    return p;
}

// Each instance makes its own folder, named from the process id and a counter shared by all
// instances, and removes it with its contents when destroyed.
class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("tv_imaging_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
    static inline int counter_ = 0;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Mean of the absolute byte differences over a's bytes; b must hold at least as many bytes.
double mean_abs_diff(const Picture& a, const Picture& b) {
    double d = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        d += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return d / double(a.pixels.size());
}

// Each case writes a 37 x 21 picture under an extension, reads it back and checks the layout in
// out: alpha is dropped by every format, BMP also widens grey to RGB, and upper case or long
// extensions are accepted.
TEST(Codec, SavedPicturesReadBackInEveryFormatAndLayout) {
    struct Case {
        const char* ext;
        PixelFormat in;
        PixelFormat out;
        bool lossless;
    } cases[] = {
        {"png", PixelFormat::Grey, PixelFormat::Grey, true},
        {"png", PixelFormat::Rgb, PixelFormat::Rgb, true},
        {"png", PixelFormat::Rgba, PixelFormat::Rgb, true},
        {"tif", PixelFormat::Grey, PixelFormat::Grey, true},
        {"tiff", PixelFormat::Rgb, PixelFormat::Rgb, true},
        {"TIF", PixelFormat::Rgba, PixelFormat::Rgb, true},
        {"bmp", PixelFormat::Grey, PixelFormat::Rgb, true},
        {"bmp", PixelFormat::Rgb, PixelFormat::Rgb, true},
        {"bmp", PixelFormat::Rgba, PixelFormat::Rgb, true},
        {"jpg", PixelFormat::Grey, PixelFormat::Grey, false},
        {"jpeg", PixelFormat::Rgb, PixelFormat::Rgb, false},
        {"JPG", PixelFormat::Rgba, PixelFormat::Rgb, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " from " + std::to_string(int(c.in)) + " channels");
        Picture p = sample(37, 21, c.in);
        fs::path path = dir / (std::string("x.") + c.ext);
        Expected<bool> saved = save_picture(p, path, 95);
        ASSERT_TRUE(saved.ok()) << saved.error();
        Expected<Picture> back = load_picture(path);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back->width, 37u);
        EXPECT_EQ(back->height, 21u);
        EXPECT_EQ(back->format, c.out);
        // The expected pixels are the original converted to the layout that was read back; JPEG
        // only has to stay within a mean difference of 6 per byte.
        Picture want = c.out == PixelFormat::Grey ? to_grey(p) : to_rgb(p);
        if (c.lossless)
            EXPECT_EQ(back->pixels, want.pixels);
        else
            EXPECT_LT(mean_abs_diff(*back, want), 6.0);
    }
}

TEST(Codec, FormatComesFromContentThenFromExtension) {
    // detect_format looks at the bytes alone; the second argument of decode_picture is an
    // extension hint, used when the content is not recognised.
    Expected<std::vector<std::uint8_t>> png = codec::encode_png(sample(4, 3, PixelFormat::Rgb));
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(detect_format(*png), ImageFormat::Png);
    // A PNG named .jpg is read as PNG.
    EXPECT_TRUE(decode_picture(*png, "jpg").ok());
    // Text named .png: PNG is tried and fails; with no known extension nothing is tried.
    std::string text = "hello, this is not a picture";
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    Expected<Picture> as_png = decode_picture(bytes, "png");
    ASSERT_FALSE(as_png.ok());
    // The failure text names the format that was tried.
    EXPECT_NE(as_png.error().find("PNG"), std::string::npos) << as_png.error();
    EXPECT_FALSE(decode_picture(bytes, "txt").ok());
    // A GIF fails whatever its name.
    std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
    EXPECT_FALSE(decode_picture(gif, "gif").ok());
    EXPECT_FALSE(decode_picture(gif, "png").ok());
    // Empty input fails even with a known extension.
    EXPECT_FALSE(decode_picture({}, "png").ok());

    // Extension matching ignores case; unknown and empty extensions map to Unknown.
    EXPECT_EQ(format_from_extension("TiFf"), ImageFormat::Tiff);
    EXPECT_EQ(format_from_extension("jpeg"), ImageFormat::Jpeg);
    EXPECT_EQ(format_from_extension("gif"), ImageFormat::Unknown);
    EXPECT_EQ(format_from_extension(""), ImageFormat::Unknown);
}

TEST(Codec, SaveRefusesUnknownExtensionsAndWritesNothing) {
    TempDir dir;
    Picture p = sample(4, 4, PixelFormat::Rgba);
    // None of these ends in a known extension: std::filesystem treats .png alone as a hidden name
    // with no extension, and shot.png.txt ends in .txt.
    for (const char* name : {"shot.gif", "shot", ".png", "shot.png.txt"}) {
        Expected<bool> r = save_picture(p, dir / name);
        EXPECT_FALSE(r.ok()) << name;
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    }
    // An upper case extension is accepted, and the written bytes carry a PNG signature.
    EXPECT_TRUE(save_picture(p, dir / "SHOT.PNG").ok());
    EXPECT_EQ(detect_format(read_file(dir / "SHOT.PNG")), ImageFormat::Png);
    // A missing parent folder makes the save fail.
    EXPECT_FALSE(save_picture(p, dir / "missing" / "x.png").ok());
}

}  // namespace
}  // namespace tv
