// The open and save dialogs, GTK 3 file choosers run modally on the GUI thread.
#pragma once

#include "app/context.h"

namespace tv {

// GTK is opened and initialised on first use; when it cannot be (not installed, no display),
// every dialog answers as if the user had cancelled.
class GtkFileDialogs : public FileDialogs {
public:
    // GTK and the libraries under it end the whole program when a thread of theirs cannot
    // start (a process limit reached), so a dialog opens only while threads can still start.
    std::error_code check_ready() override;
    std::vector<std::filesystem::path> open_files(
        const std::string& title, const std::optional<std::filesystem::path>& start_folder,
        const FileFilter& filter) override;
    std::optional<std::filesystem::path> save_file(
        const std::string& title, const std::string& proposed_name,
        const std::optional<std::filesystem::path>& start_folder, const FileFilter& filter,
        const WrittenPath& written_path) override;

private:
    bool ensure_gtk();
    int gtk_state_ = 0;  // 0 not tried, 1 ready, -1 unavailable
};

}  // namespace tv
