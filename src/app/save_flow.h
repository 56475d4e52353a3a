// Saving all pages as one PDF: the checks, the save dialog and the save worker.
#pragma once

#include <array>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "pdf/save_job.h"

namespace tv {

inline constexpr std::array<const char*, 3> OCR_LOCALES = {"de-DE", "en-US", "fr-FR"};

// GUI thread. Refuses silently while a job runs or no page exists.
void save_pdf_dialog(App& app, Context& ctx);

// The body of the detached save thread: writes the PDF and sends exactly one PdfSaved.
void save_pdf_worker(SaveJob job);

// Blocks until every save worker of this process has finished its file.
void wait_for_running_saves();

// Starts no save any more and blocks until every save worker has finished its file. The program
// calls it before it ends: the workers are detached, and ending the process would stop one
// mid-write.
void end_saves();

// Test seam: saves start again after end_saves.
void reopen_saves();

// At most 32 characters, none above U+00FF; counted as Unicode scalar values, not bytes.
bool password_allowed(std::string_view password);

// "Scan %Y-%m-%d %H.%M.pdf" of the given local time, or the name of the last saved file.
std::string proposed_file_name(const std::optional<std::filesystem::path>& last_saved,
                               const std::tm& local_time);

// Keeps a name ending in ".pdf" in any letter case; otherwise replaces or adds the extension.
std::filesystem::path with_pdf_extension(const std::filesystem::path& chosen);

}  // namespace tv
