// Writes one PDF from the page snapshots of a save: JPEG page images, comments as drawing
// operators, optional AES-128 protection, a classic cross-reference table.
// Layer: PDF engine (writer, page images, content, security); uses base/, crypt/, imaging/,
// annot/ and jobs/, never the application.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "pdf/save_job.h"

namespace tv {

// The page size in points: pixels / max(dpi, 1) * 72 in single precision (a NaN dpi counts 1).
std::pair<float, float> page_size_pt(std::uint32_t width, std::uint32_t height, float dpi);

// The document title: the stem of the path's last name component, empty for a root or "..".
std::string pdf_title(const std::filesystem::path& path);

// Encodes the pages in parallel (at most one page copy per worker, at most as many workers as
// cores, fewer than two encoded pages per worker waiting for the file) and writes each page as
// soon as the pages before it are written, through ReplacingFile (safe_file.h): a failure
// leaves an existing file untouched and no temporary file behind. Success carries the note for
// an OCR request (the text-recognition notice, in the current language); failure carries the
// codec's, the random source's or the file system's text; of several failing pages, the first in
// page order. Encoding threads that the system refuses are done without. Call from a worker
// thread.
Expected<std::optional<std::string>> write_pdf(const std::vector<PageSnapshot>& pages,
                                               std::uint8_t quality,
                                               const std::optional<std::string>& ocr_locale,
                                               const std::optional<std::string>& password,
                                               const std::filesystem::path& path);

// Test seam for the encoding pool of write_pdf. Set it while no save runs; the counters are
// updated from the encoding threads.
struct PdfPoolProbe {
    std::size_t workers = 0;  // encoding threads, the caller's own included; 0: one per core
    std::function<void(std::size_t page)> before_encode;  // on the encoding thread
    std::atomic<std::size_t> encoded{0};       // pages encoded so far
    std::atomic<std::size_t> blocked{0};       // threads now waiting for the file to catch up
    std::atomic<std::size_t> most_waiting{0};  // the most encoded pages the file had not taken
};
void set_pdf_pool_probe(PdfPoolProbe* probe);

}  // namespace tv
