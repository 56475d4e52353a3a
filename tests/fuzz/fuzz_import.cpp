// Feeds arbitrary bytes as a dropped file to the picture import: the file either becomes one
// RGB page with a thumbnail or counts as failed, and nothing crashes, leaks or reads out of
// bounds on the way (opening, format detection, decoding from the file, widening, resampling).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app.h"
#include "app/import.h"

namespace {

class NullTextures : public tv::TextureHost {
public:
    tv::TextureId create_texture(std::string_view, std::uint32_t w, std::uint32_t h,
                                 const std::uint8_t* rgba) override {
        if (w == 0 || h == 0)
            std::abort();
        // Touch the first and the last byte: the pixels must be all there.
        volatile std::uint8_t ends = rgba[0] ^ rgba[std::size_t{w} * h * 4 - 1];
        (void)ends;
        return next_++;
    }
    void release_texture(tv::TextureId) override {}

private:
    tv::TextureId next_ = 1;
};

class NullDialogs : public tv::FileDialogs {
public:
    std::vector<std::filesystem::path> open_files(const std::string&,
                                                  const std::optional<std::filesystem::path>&,
                                                  const tv::FileFilter&) override {
        return {};
    }
    std::optional<std::filesystem::path> save_file(const std::string&, const std::string&,
                                                   const std::optional<std::filesystem::path>&,
                                                   const tv::FileFilter&,
                                                   const tv::WrittenPath&) override {
        return std::nullopt;
    }
};

class NullWindow : public tv::WindowCommands {
public:
    bool close_requested() const override { return false; }
    void cancel_close() override {}
    void close() override {}
    void request_screenshot() override {}
    void set_theme_preference(tv::Theme) override {}
    bool system_prefers_dark() const override { return false; }
    std::vector<std::filesystem::path> dropped_files() const override { return {}; }
    void show_crosshair_cursor() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the file name's extension, so that content without a signature
    // reaches every decoder too.
    static constexpr const char* NAMES[] = {"in", "in.png", "in.jpg", "in.bmp", "in.tif"};
    static const std::filesystem::path dir = [] {
        std::string t = (std::filesystem::temp_directory_path() / "tv-fuzz-import-XXXXXX").string();
        if (::mkdtemp(t.data()) == nullptr)
            std::abort();
        return std::filesystem::path(t);
    }();
    const std::filesystem::path file = dir / NAMES[size > 0 ? data[0] % 5 : 0];
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    NullTextures textures;
    NullDialogs dialogs;
    NullWindow window;
    tv::Context ctx{textures, nullptr, dialogs, window};
    tv::App app;
    tv::add_pictures(app, ctx, {file});
    std::filesystem::remove(file);
    if (app.pages.size() > 1 || app.status_error == (app.pages.size() == 1))
        std::abort();
    if (app.pages.size() == 1) {
        const tv::Picture& p = *app.pages[0].picture;
        if (p.format != tv::PixelFormat::Rgb || p.pixels.size() != p.stride() * p.height ||
            !app.pages[0].thumbnail.valid())
            std::abort();
    }
    return 0;
}
