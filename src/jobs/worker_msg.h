// Messages from worker threads to the GUI thread, and the channel that carries them.
// Layer: what workers send; uses imaging/ and straighten/ for the payloads, never the
// application.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "imaging/picture.h"
#include "jobs/channel.h"
#include "jobs/scanner_info.h"
#include "straighten/straighten.h"

namespace tv {

// A scanner search that could not run at all: not a search that found nothing.
struct ScannerSearchNotRun {
    std::string reason;  // the system's text, or already translated by the sender
};
struct ScannersFound {
    // The list, an error text (the list is emptied), or a search that could not run (the list
    // stays).
    std::variant<std::vector<ScannerInfo>, std::string, ScannerSearchNotRun> result;
};
struct PageScanned {
    PicturePtr picture;
    float dpi = 0.0f;
};
struct ScanFinished {
    std::size_t received = 0;
    std::size_t unreadable = 0;
    bool cancelled = false;
};
struct ScanError {
    std::string message;  // already translated by the sender
};
struct PdfSavedOk {
    std::filesystem::path path;
    std::optional<std::string> note;
};
struct PdfSaved {
    std::variant<PdfSavedOk, std::string> result;  // success, or the underlying error's text
};
struct Straightened {
    std::optional<StraightenResult> result;
    PicturePtr picture;  // the page picture the job was started for; names the page
};

using WorkerMsg =
    std::variant<ScannersFound, PageScanned, ScanFinished, ScanError, PdfSaved, Straightened>;

using WorkerSender = Sender<WorkerMsg>;
using WorkerReceiver = Receiver<WorkerMsg>;

}  // namespace tv
