// The platform services that core and UI code reach through small interfaces, so that tests can
// put fakes in their place: textures, repaint requests, file dialogs and window commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "imaging/picture.h"
#include "jobs/repaint.h"

namespace tv {

using TextureId = std::uint64_t;

// The texture coordinates of a picture's far right and bottom edges.
struct TextureExtent {
    float u = 1.0f;
    float v = 1.0f;
};

// Creates GPU textures from RGBA pixels. GUI thread only.
class TextureHost {
public:
    virtual ~TextureHost() = default;
    // rgba holds width * height * 4 bytes, top row first. name is a debugging label.
    virtual TextureId create_texture(std::string_view name, std::uint32_t width,
                                     std::uint32_t height, const std::uint8_t* rgba) = 0;
    // The same from grey, RGB or RGBA pixels (width * height * channels bytes, rows tightly
    // packed), drawn exactly like their RGBA expansion. A host that can keep fewer channels on
    // the GPU overrides this; the default expands the pixels and calls create_texture.
    virtual TextureId create_picture_texture(std::string_view name, std::uint32_t width,
                                             std::uint32_t height, PixelFormat format,
                                             const std::uint8_t* pixels) {
        if (format == PixelFormat::Rgba) {
            return create_texture(name, width, height, pixels);
        }
        const std::size_t n = std::size_t{width} * height;
        std::vector<std::uint8_t> rgba(n * 4);
        for (std::size_t i = 0; i < n; ++i) {
            if (format == PixelFormat::Grey) {
                rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = pixels[i];
            } else {
                rgba[i * 4] = pixels[i * 3];
                rgba[i * 4 + 1] = pixels[i * 3 + 1];
                rgba[i * 4 + 2] = pixels[i * 3 + 2];
            }
            rgba[i * 4 + 3] = 255;
        }
        return create_texture(name, width, height, rgba.data());
    }
    virtual void release_texture(TextureId id) = 0;
    // How far across and down the texture's coordinates the picture reaches: a host may place a
    // large picture in storage larger than it, which the picture then fills only in part.
    virtual TextureExtent texture_extent(TextureId /*id*/) const { return {}; }
};

// A texture owned by a page; released through its host when dropped or replaced.
class Texture {
public:
    Texture() = default;
    Texture(TextureHost* host, TextureId id, std::uint32_t width, std::uint32_t height)
        : host_(host), id_(id), width_(width), height_(height), extent_(host->texture_extent(id)) {}
    // A picture that fills only `covered` of its texture's width and height: a reduction whose
    // last column and row stand for less than a whole block of the picture.
    Texture(TextureHost* host, TextureId id, std::uint32_t width, std::uint32_t height,
            TextureExtent covered)
        : Texture(host, id, width, height) {
        extent_.u *= covered.u;
        extent_.v *= covered.v;
    }
    Texture(Texture&& o) noexcept { *this = std::move(o); }
    Texture& operator=(Texture&& o) noexcept {
        if (this != &o) {
            reset();
            host_ = o.host_;
            id_ = o.id_;
            width_ = o.width_;
            height_ = o.height_;
            extent_ = o.extent_;
            o.host_ = nullptr;
        }
        return *this;
    }
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    ~Texture() { reset(); }

    void reset() {
        if (host_ != nullptr) {
            host_->release_texture(id_);
            host_ = nullptr;
        }
    }
    bool valid() const { return host_ != nullptr; }
    TextureId id() const { return id_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    TextureExtent extent() const { return extent_; }

private:
    TextureHost* host_ = nullptr;
    TextureId id_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    TextureExtent extent_;
};

struct FileFilter {
    std::string name;                     // shown in the dialog, e.g. "Bilder"
    std::vector<std::string> extensions;  // without dot, lower case
};

using WrittenPath = std::function<std::filesystem::path(const std::filesystem::path&)>;

// Native file dialogs, modal on the GUI thread.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Empty when a dialog can be opened now; otherwise why not. Asked before every dialog.
    virtual std::error_code check_ready() { return {}; }
    // Empty when the user cancelled.
    virtual std::vector<std::filesystem::path> open_files(
        const std::string& title, const std::optional<std::filesystem::path>& start_folder,
        const FileFilter& filter) = 0;
    // written_path gives the file that the caller will write for a chosen path (the caller may
    // change the name); the dialog asks before that file is replaced, and returns the chosen path.
    virtual std::optional<std::filesystem::path> save_file(
        const std::string& title, const std::string& proposed_name,
        const std::optional<std::filesystem::path>& start_folder, const FileFilter& filter,
        const WrittenPath& written_path) = 0;
};

enum class Theme : std::uint8_t;

// Window commands and the window's per-frame state. GUI thread only.
class WindowCommands {
public:
    virtual ~WindowCommands() = default;
    // True in a frame in which the window was asked to close.
    virtual bool close_requested() const = 0;
    virtual void cancel_close() = 0;
    virtual void close() = 0;
    // The finished frame's image is read back and handed to the screenshot saver.
    virtual void request_screenshot() = 0;
    virtual void set_theme_preference(Theme theme) = 0;
    // The desktop's colour scheme, for the System appearance.
    virtual bool system_prefers_dark() const = 0;
    // Paths of files dropped on the window in this frame, in the order the system gave them.
    virtual std::vector<std::filesystem::path> dropped_files() const = 0;
    // The pointer shows the system's crosshair instead of ImGui's cursor shape after this frame,
    // until a frame that does not ask for it. ImGui has no crosshair of its own.
    virtual void show_crosshair_cursor() = 0;
};

// What the per-frame passes and the operations they call need of the platform.
struct Context {
    TextureHost& textures;
    RepaintHandlePtr repaint;
    FileDialogs& dialogs;
    WindowCommands& window;
};

}  // namespace tv
