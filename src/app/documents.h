// The start folder of the file dialogs.
#pragma once

#include <filesystem>
#include <optional>

namespace tv {

// "Documents" in USERPROFILE, else in HOME, when that folder exists.
std::optional<std::filesystem::path> default_documents_folder();

}  // namespace tv
