// The snapshot a PDF save works on: taken on the GUI thread, owned by the save worker.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "annot/annotation.h"
#include "imaging/picture.h"
#include "jobs/worker_msg.h"

namespace tv {

struct PageSnapshot {
    PicturePtr picture;  // shared with the page, never copied here
    float dpi = 0.0f;
    std::vector<Annotation> annotations;  // deep copy, drawing order
};

struct SaveJob {
    WorkerSender sender;
    std::vector<PageSnapshot> pages;
    std::filesystem::path path;
    std::optional<std::string> password;  // absent: the file is written plain
    std::size_t quality = 1;              // PdfQuality index; out of range counts as high
    std::optional<std::string> ocr_locale;
};

}  // namespace tv
