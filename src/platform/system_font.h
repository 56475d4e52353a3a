// The file of the desktop's regular sans-serif font, found with fontconfig.
#pragma once

#include <filesystem>
#include <optional>

namespace tv {

// None when fontconfig knows no such font or the match is not a file on disk; the UI then falls
// back to ImGui's built-in font.
std::optional<std::filesystem::path> find_system_font();

}  // namespace tv
