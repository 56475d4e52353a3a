// What the file dialogs share: their start folder, and whether one can open now.
#pragma once

#include <filesystem>
#include <optional>

#include "app/app.h"
#include "app/context.h"

namespace tv {

// Whether a file dialog can be opened now; when not, the status line says why.
bool file_dialog_ready(App& app, FileDialogs& dialogs);

// "Documents" in USERPROFILE, else in HOME, when that folder exists.
std::optional<std::filesystem::path> default_documents_folder();

}  // namespace tv
