/*
 * Reports on the status line when the platform refuses a file dialog, and finds the folder the
 * dialogs start in.
 */
#include "app/documents.h"

#include <cstdlib>
#include <system_error>

#include "base/i18n.h"
#include "jobs/threads.h"

namespace tv {

bool file_dialog_ready(App& app, FileDialogs& dialogs) {
    // A non-empty error code means refused; the dialog is then not opened and the caller gets
    // false.
    const std::error_code refused = dialogs.check_ready();
    if (refused) {
        app.status_err(
            trf("Der Dateidialog konnte nicht geöffnet werden: {}", {start_failure_text(refused)}));
    }
    return !refused;
}

std::optional<std::filesystem::path> default_documents_folder() {
    const char* base = std::getenv("USERPROFILE");
    // HOME is not a fallback for a USERPROFILE without "Documents": the first set variable decides.
    if (base == nullptr) {
        base = std::getenv("HOME");
    }
    if (base == nullptr) {
        return std::nullopt;
    }
    std::filesystem::path candidate = std::filesystem::path(base) / "Documents";
    std::error_code ec;
    // With an error code, a failed check counts as no folder instead of throwing.
    if (std::filesystem::is_directory(candidate, ec)) {
        return candidate;
    }
    return std::nullopt;
}

}  // namespace tv
