#include "platform/screenshot_saver.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "imaging/codec.h"
#include "imaging/convert.h"

namespace tv {
namespace {

// The extension save_picture understands for the format the screenshot's extension names.
std::optional<std::string_view> codec_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return std::nullopt;
    }
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (ext == "png" || ext == "apng") {
        return "png";
    }
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") {
        return "jpg";
    }
    if (ext == "tif" || ext == "tiff") {
        return "tif";
    }
    if (ext == "bmp") {
        return "bmp";
    }
    return std::nullopt;
}

}  // namespace

void screenshot_saver(const std::string& path_text, const Picture& picture) {
    const std::filesystem::path path(path_text);
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    const auto ext = codec_extension(path);
    if (!ext) {
        return;
    }
    // The codec picks the format by extension and knows no "apng" or "jfif", so the picture is
    // written under a name it knows beside the target and renamed into place; that also
    // replaces an existing file only with a complete one.
    std::string temp_name = ".";
    temp_name += path.filename().string();
    temp_name += ".tmp";
    temp_name += std::to_string(getpid());
    temp_name += '.';
    temp_name += *ext;
    std::filesystem::path temp = path;
    temp.replace_filename(temp_name);
    // Baseline JPEG has no alpha channel; the window is opaque, so nothing is lost.
    const bool ok =
        *ext == "jpg" ? save_picture(to_rgb(picture), temp).ok() : save_picture(picture, temp).ok();
    if (ok) {
        std::filesystem::rename(temp, path, ec);
    }
    if (!ok || ec) {
        std::filesystem::remove(temp, ec);
    }
}

}  // namespace tv
