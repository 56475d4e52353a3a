#include "app/save_flow.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "app/documents.h"
#include "base/i18n.h"
#include "jobs/threads.h"
#include "pdf/pdf_writer.h"
#include "pdf/scalars.h"

namespace tv {
namespace {

bool is_pdf_extension(std::string_view ext) {
    if (ext.size() != 3) {
        return false;
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(ext[0]) == 'p' && lower(ext[1]) == 'd' && lower(ext[2]) == 'f';
}

struct RunningSaves {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t count = 0;
    // Set once the program has begun to end: it waits for the saves it counted, and one begun
    // after that would be cut off mid-write.
    bool closed = false;
};

RunningSaves& running_saves() {
    // Never destroyed: a worker may finish while the process runs its exit handlers.
    static auto* saves = new RunningSaves;
    return *saves;
}

// False once the program has begun to end.
bool save_started() {
    RunningSaves& s = running_saves();
    const std::lock_guard lock(s.mutex);
    if (s.closed) {
        return false;
    }
    ++s.count;
    return true;
}

void save_ended() {
    RunningSaves& s = running_saves();
    const std::lock_guard lock(s.mutex);
    --s.count;
    s.done.notify_all();
}

void set_saves_closed(bool closed) {
    const std::lock_guard lock(running_saves().mutex);
    running_saves().closed = closed;
}

std::tm local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

}  // namespace

bool password_allowed(std::string_view password) {
    const std::u32string chars = to_scalars(password);
    return chars.size() <= 32 &&
           std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c <= 0xFF; });
}

std::string proposed_file_name(const std::optional<std::filesystem::path>& last_saved,
                               const std::tm& local_time) {
    if (last_saved) {
        return last_saved->filename().string();
    }
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "Scan %Y-%m-%d %H.%M.pdf", &local_time);
    return std::string(buf, n);
}

std::filesystem::path with_pdf_extension(const std::filesystem::path& chosen) {
    const std::string name = chosen.filename().string();
    if (name.empty() || name == "." || name == "..") {
        return chosen;
    }
    const std::size_t dot = name.rfind('.');
    std::string renamed;
    if (dot == std::string::npos || dot == 0) {
        renamed = name + ".pdf";
    } else if (is_pdf_extension(std::string_view(name).substr(dot + 1))) {
        return chosen;
    } else {
        renamed = name.substr(0, dot) + ".pdf";
    }
    std::filesystem::path out = chosen;
    out.replace_filename(renamed);
    return out;
}

void save_pdf_dialog(App& app, Context& ctx) {
    if (app.pages.empty() || app.scanning || app.saving) {
        return;
    }
    if (!password_allowed(app.password)) {
        app.status_err(std::string(
            tr("Das Passwort darf höchstens 32 Zeichen haben und nur Buchstaben aus dem "
               "westeuropäischen Zeichensatz enthalten.")));
        return;
    }
    const std::string proposed = proposed_file_name(app.last_saved_path, local_now());
    std::optional<std::filesystem::path> start_folder;
    if (app.last_saved_path && app.last_saved_path->has_parent_path()) {
        start_folder = app.last_saved_path->parent_path();
    } else {
        start_folder = default_documents_folder();
    }
    if (!file_dialog_ready(app, ctx.dialogs)) {
        return;
    }
    const FileFilter filter{std::string(tr("PDF-Dokument")), {"pdf"}};
    // The dialog asks before a file is replaced, so it must know the name that is written,
    // which differs from the typed one when the ".pdf" is added.
    const auto chosen = ctx.dialogs.save_file(std::string(tr("Als PDF sichern")), proposed,
                                              start_folder, filter, with_pdf_extension);
    if (!chosen) {
        return;
    }

    SaveJob job;
    job.path = with_pdf_extension(*chosen);
    job.pages.reserve(app.pages.size());
    for (const Page& page : app.pages) {
        job.pages.push_back({page.picture, page.dpi, page.annotations});
    }
    if (!app.password.empty()) {
        job.password = app.password;
    }
    job.quality = static_cast<std::size_t>(app.pdf_quality);
    if (app.ocr_enabled) {
        job.ocr_locale = OCR_LOCALES[std::min<std::size_t>(static_cast<std::size_t>(app.language),
                                                           OCR_LOCALES.size() - 1)];
    }
    job.sender = app.worker_tx;

    // A signal may have begun the end while the dialog held the window; the end would not wait
    // for this save and could cut an in-place write off halfway through the old file.
    if (!save_started()) {
        return;
    }
    const bool was_unsaved = app.unsaved_changes;
    app.saving = true;
    app.unsaved_changes = false;
    app.status_info(std::string(tr("PDF wird erstellt …")));
    const std::error_code failed = spawn_detached([job = std::move(job)]() mutable {
        save_pdf_worker(std::move(job));
        save_ended();
    });
    if (failed) {
        save_ended();
        // No worker means no PdfSaved will ever arrive: undo the running state here.
        app.saving = false;
        app.unsaved_changes = was_unsaved;
        app.status_err(
            trf("PDF konnte nicht gespeichert werden: {}", {start_failure_text(failed)}));
    }
}

void save_pdf_worker(SaveJob job) {
    const int quality = JPEG_QUALITIES[std::min<std::size_t>(job.quality, 2)];
    PdfSaved msg;
    // The thread is detached: anything thrown here would end the program instead of the save.
    try {
        auto result = write_pdf(job.pages, static_cast<std::uint8_t>(quality), job.ocr_locale,
                                job.password, job.path);
        if (result) {
            msg.result = PdfSavedOk{job.path, std::move(*result)};
        } else {
            msg.result = result.error();
        }
    } catch (const std::exception& e) {
        msg.result = failure_text(e);
    }
    job.sender.send(std::move(msg));
}

void wait_for_running_saves() {
    RunningSaves& s = running_saves();
    std::unique_lock lock(s.mutex);
    s.done.wait(lock, [&] { return s.count == 0; });
}

void end_saves() {
    set_saves_closed(true);
    wait_for_running_saves();
}

void reopen_saves() {
    set_saves_closed(false);
}

}  // namespace tv
