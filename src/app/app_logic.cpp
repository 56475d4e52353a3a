#include "app/app_logic.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>

#include "app/page_list.h"
#include "app/scan_start.h"
#include "app/straighten_workers.h"
#include "base/i18n.h"
#include "base/text.h"

namespace tv {
namespace {

std::string num(std::size_t n) {
    return std::to_string(n);
}

// The last component as the platform names it: trailing separators and "." are not names, and a
// root or a path ending in ".." has none.
std::string file_name_of(const std::filesystem::path& path) {
    std::filesystem::path last;
    for (const auto& part : path) {
        if (!part.empty() && part != ".") {
            last = part;
        }
    }
    if (last.empty() || last == ".." || last == path.root_directory() || last == path.root_name()) {
        return {};
    }
    return utf8_lossy(last.native());
}

void apply(App& app, Context&, ScannersFound&& msg) {
    app.scanner_search_running = false;
    if (const auto* not_run = std::get_if<ScannerSearchNotRun>(&msg.result)) {
        // As for a search whose thread was refused: the scanner chosen before is still there,
        // and a scan must not quietly fall to the demo scanner.
        offer_demo_scanner_if_none(app);
        app.status_err(
            trf("Die Scannersuche konnte nicht gestartet werden: {}", {not_run->reason}));
        return;
    }
    if (auto* error = std::get_if<std::string>(&msg.result)) {
        app.scanners.clear();
        app.status_err(std::move(*error));
        return;
    }
    auto& list = std::get<std::vector<ScannerInfo>>(msg.result);
    std::optional<std::string> chosen;
    if (app.scanner_index < app.scanners.size()) {
        chosen = app.scanners[app.scanner_index].id;
    }
    app.scanners = std::move(list);
    app.scanner_index = 0;
    if (chosen) {
        // The choice follows the device, not its position; names are never compared.
        const auto it = std::find_if(app.scanners.begin(), app.scanners.end(),
                                     [&](const ScannerInfo& s) { return s.id == *chosen; });
        if (it != app.scanners.end()) {
            app.scanner_index = static_cast<std::size_t>(it - app.scanners.begin());
        }
    }
    if (!app.scanners.empty()) {
        app.status_info(std::string(tr("Bereit. Dokument einlegen und „Scannen“ wählen.")));
    } else {
        app.status_err(std::string(
            tr("Kein Scanner gefunden. Bitte Scanner einschalten und „Neu suchen“ wählen.")));
    }
}

void apply(App& app, Context& ctx, PageScanned&& msg) {
    append_page(app, ctx, std::move(msg.picture), msg.dpi);
    app.status_info(trf("Seite {} gescannt.", {num(app.pages.size())}));
}

void apply(App& app, Context&, ScanFinished&& msg) {
    app.scanning = false;
    if (msg.cancelled) {
        app.status_info(std::string(tr("Scannen abgebrochen.")));
    } else if (msg.unreadable > 0) {
        app.status_err(
            trf("{} Seite(n) konnten nicht gelesen werden und wurden übersprungen; {} "
                "Seite(n) übernommen.",
                {num(msg.unreadable), num(msg.received)}));
    } else if (msg.received == 1) {
        app.status_info(
            std::string(tr("1 Seite gescannt. Weitere Seite scannen oder als PDF sichern.")));
    } else {
        app.status_info(trf("{} Seiten gescannt. Weitere Seite scannen oder als PDF sichern.",
                            {num(msg.received)}));
    }
}

void apply(App& app, Context&, ScanError&& msg) {
    app.scanning = false;
    app.status_err(std::move(msg.message));
}

void apply(App& app, Context&, PdfSaved&& msg) {
    app.saving = false;
    if (auto* ok = std::get_if<PdfSavedOk>(&msg.result)) {
        const std::string name = file_name_of(ok->path);
        if (ok->note) {
            app.status_err(trf("Gesichert: {} (ohne Texterkennung: {})", {name, *ok->note}));
        } else {
            app.status_info(trf("Gesichert: {}", {name}));
        }
        app.last_saved_path = std::move(ok->path);
        return;
    }
    // The save cleared the mark when it started; the pages are not on disk after all.
    app.unsaved_changes = true;
    app.status_err(
        trf("PDF konnte nicht gespeichert werden: {}", {std::get<std::string>(msg.result)}));
}

// Moves every comment with the content: turned about the centre of the source picture, then
// shifted and scaled into the crop. 32-bit floats throughout, as the result was computed.
void follow_straightening(Page& page, const StraightenResult& r) {
    const float W = r.source_size[0];
    const float H = r.source_size[1];
    const float c = std::cos(r.rotation);
    const float s = std::sin(r.rotation);
    const float cx = r.crop[0];
    const float cy = r.crop[1];
    const float cw = r.crop[2];
    const float ch = r.crop[3];
    for (Annotation& a : page.annotations) {
        for (Point& p : a.points) {
            const float X = p.x * W - W / 2.0f;
            const float Y = p.y * H - H / 2.0f;
            const float Xr = W / 2.0f + c * X - s * Y;
            const float Yr = H / 2.0f + s * X + c * Y;
            p.x = std::clamp((Xr - cx) / cw, 0.0f, 1.0f);
            p.y = std::clamp((Yr - cy) / ch, 0.0f, 1.0f);
        }
        a.width *= W / cw;
    }
}

void apply(App& app, Context& ctx, Straightened&& msg) {
    if (app.straighten_pending > 0) {
        --app.straighten_pending;
    }
    if (msg.result) {
        // A page is named by its picture object; a page rotated, straightened or deleted since
        // the job started no longer carries it, and the result is dropped.
        const auto it = std::find_if(app.pages.begin(), app.pages.end(),
                                     [&](const Page& p) { return p.picture == msg.picture; });
        if (it != app.pages.end()) {
            Page& page = *it;
            follow_straightening(page, *msg.result);
            page.thumbnail = make_thumbnail(ctx, msg.result->picture);
            page.picture = share(std::move(msg.result->picture));
            page.view_texture.reset();
            app.unsaved_changes = true;
            ++app.straightened_count;
            app.selected_annotation.reset();
        }
    }
    if (app.straighten_pending == 0) {
        if (app.straighten_not_started > 0) {
            show_straighten_start_failure(app);
        } else if (app.straightened_count == 0) {
            app.status_info(std::string(tr("Keine Seite musste korrigiert werden.")));
        } else if (app.straightened_count == 1) {
            app.status_info(std::string(tr("Seite begradigt.")));
        } else {
            app.status_info(trf("{} Seiten begradigt.", {num(app.straightened_count)}));
        }
    }
}

}  // namespace

void apply_worker_message(App& app, Context& ctx, WorkerMsg msg) {
    std::visit([&](auto&& m) { apply(app, ctx, std::move(m)); }, std::move(msg));
}

void take_worker_messages(App& app, Context& ctx, const MonotonicClock& clock,
                          std::chrono::steady_clock::duration budget) {
    const auto began = clock();
    while (auto msg = app.worker_rx.try_recv()) {
        apply_worker_message(app, ctx, std::move(*msg));
        if (clock() - began >= budget) {
            // The rest waits for the next frame, asked for now: the frames that its senders asked
            // for have been drawn already, and the busy repaint would come only 100 ms later.
            ctx.repaint->request_repaint();
            return;
        }
    }
}

void app_logic(App& app, Context& ctx) {
    take_worker_messages(app, ctx, std::chrono::steady_clock::now, WORKER_MESSAGE_BUDGET);
    const bool requested = ctx.window.close_requested();
    bool close = requested;
    if (app.close_after_save && !app.saving) {
        // The save that held the close back is over: the close is decided again, so a failed
        // save (or pages changed meanwhile) brings up the unsaved-pages dialog instead. Nothing
        // else asks for a frame now (the save's result came without one, and ImGui shows a window
        // that sizes itself to its contents only from its second frame), so without a request the
        // dialog would wait for the next movement of the pointer.
        app.close_after_save = false;
        close = true;
        ctx.repaint->request_repaint();
    }
    if (!close) {
        return;
    }
    const auto hold_back = [&] {
        if (requested) {
            ctx.window.cancel_close();
        }
    };
    if (app.saving) {
        // Ending the process now would lose the file being written.
        hold_back();
        app.close_after_save = true;
        return;
    }
    if (!app.screenshot_path && !app.quit_confirmed && app.unsaved_changes && !app.pages.empty()) {
        hold_back();
        app.unsaved_dialog_open = true;
        return;
    }
    if (!requested) {
        ctx.window.close();
    }
}

}  // namespace tv
