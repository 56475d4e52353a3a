#include "scan/device_scan.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <ctime>
#include <optional>
#include <system_error>

#include "base/assets.h"
#include "base/i18n.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "jobs/threads.h"
#include "scan/powershell.h"
#include "scan/scan_folder.h"
#include "scan/scan_output.h"
#include "scan/script_jobs.h"

namespace tv {
namespace {

struct PaperInches {
    float width;
    float height;
};
constexpr PaperInches PAPER_INCHES[] = {
    {0.0f, 0.0f}, {8.27f, 11.69f}, {5.83f, 8.27f}, {8.5f, 11.0f}};

constexpr char WIA_DATA_TYPE_DIGITS[] = {'3', '2', '0'};
constexpr char WIA_INTENT_DIGITS[] = {'1', '2', '4'};

std::string shortest_float_text(float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

void replace_all(std::string& text, std::string_view name, std::string_view value) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t hit = text.find(name); hit != std::string::npos; hit = text.find(name, pos)) {
        out.append(text, pos, hit - pos).append(value);
        pos = hit + name.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

// Receives and drops lines until the reader has ended or the deadline has passed.
void drain_until_closed(Receiver<std::string>& lines,
                        std::chrono::steady_clock::time_point deadline) {
    while (lines.recv_until(deadline) || !lines.disconnected()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return;
        }
    }
}

}  // namespace

std::string scan_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    const std::size_t n = std::strftime(buf, sizeof buf, "%H%M%S", &local);
    return std::string(buf, n) + std::to_string(::getpid());
}

std::filesystem::path scan_folder(const std::filesystem::path& temp_dir, std::string_view stamp) {
    return temp_dir / SCAN_PARENT_NAME / (std::string(SCAN_FOLDER_PREFIX) + std::string(stamp));
}

std::string paper_width_text(Paper paper) {
    return shortest_float_text(PAPER_INCHES[static_cast<std::size_t>(paper)].width);
}
std::string paper_height_text(Paper paper) {
    return shortest_float_text(PAPER_INCHES[static_cast<std::size_t>(paper)].height);
}

std::string fill_scan_script(std::string_view script_template, std::string_view device_id,
                             const std::filesystem::path& folder, std::string_view stamp,
                             const ScanSettings& settings) {
    const auto mode = static_cast<std::size_t>(settings.mode);
    std::string s(script_template);
    replace_all(s, "@@DEVID@@", quote_ps(device_id));
    replace_all(s, "@@DIR@@", quote_ps(utf8_lossy(folder.string())));
    replace_all(s, "@@STAMP@@", quote_ps(stamp));
    replace_all(s, "@@DPI@@", std::to_string(settings.dpi));
    replace_all(s, "@@DATATYPE@@", std::string(1, WIA_DATA_TYPE_DIGITS[mode]));
    replace_all(s, "@@INTENT@@", std::string(1, WIA_INTENT_DIGITS[mode]));
    replace_all(s, "@@FEEDER@@", settings.source == ScanSource::Feeder ? "1" : "0");
    replace_all(s, "@@WIN@@", paper_width_text(settings.paper));
    replace_all(s, "@@HIN@@", paper_height_text(settings.paper));
    return s;
}

std::string_view scan_script_template() {
    const auto bytes = asset("scan_script.ps1");
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void run_device_scan(const ScanRequest& request) {
    const auto report = [&](WorkerMsg msg) {
        send_to_ui(request.sender, request.ctx, std::move(msg));
    };
    const ScriptJob running;
    if (!running.admitted()) {
        report(ScanFinished{0, 0, /*cancelled=*/true});
        return;
    }

    std::string stamp;
    std::error_code ec;
    const std::filesystem::path temp_dir = std::filesystem::temp_directory_path(ec);
    if (ec) {
        report(ScanError{scan_folder_error(ec.message())});
        return;
    }
    auto made = make_scan_folder(temp_dir, stamp);
    if (!made) {
        report(ScanError{made.error()});
        return;
    }
    // Declared before PowerShell, so that on an early way out PowerShell is killed and reaped
    // before its folder goes.
    const std::shared_ptr<OwnedScanFolder> folder = std::move(made).value();

    const std::string script = fill_scan_script(scan_script_template(), request.device_id,
                                                folder->path(), stamp, request.settings);
    const auto not_started = [&](const std::string& why) {
        folder->remove();
        report(ScanError{trf("PowerShell konnte nicht gestartet werden: {}", {why})});
    };
    auto reader_stop = make_reader_stop();
    if (!reader_stop) {
        not_started(reader_stop.error());
        return;
    }
    auto started = start_powershell(script);
    if (!started) {
        not_started(started.error());
        return;
    }
    // On record with its folder: the end of the program removes the folder itself as soon as
    // PowerShell is dead, whatever this thread is busy with then.
    RecordedChild powershell(std::move(started).value(), folder);
    UniqueFd output = powershell.take_stdout();
    if (!output) {
        powershell.kill();
        powershell.wait();
        folder->remove();
        report(ScanError{std::string(tr("Keine Ausgabe vom Scanner-Treiber."))});
        return;
    }

    ScanJobState state;
    std::optional<std::string> failure;
    // Cancelled, or the program is ending: PowerShell is killed and what it still says dropped.
    bool stopped = false;
    {
        OutputReader reader =
            start_output_reader(std::move(output), std::move(reader_stop).value());
        Receiver<std::string>& line_rx = reader.lines;
        if (reader.not_started) {
            // The loop below ends at once.
            powershell.kill();
            failure = start_failure_text(reader.not_started);
        }
        try {
            for (;;) {
                if (script_jobs_stopping()) {
                    // The program is ending: as a cancel, without waiting for a silent moment.
                    state.cancelled = true;
                    stopped = true;
                    break;
                }
                const auto deadline = std::chrono::steady_clock::now() + SCAN_POLL_INTERVAL;
                if (auto line = line_rx.recv_until(deadline)) {
                    handle_scan_line(*line, request, folder->view(), state);
                } else if (line_rx.disconnected()) {
                    break;
                }
                // Looked at after every line too: a script that floods its output with pages
                // never falls silent, and its cancel must not wait for the last page.
                if (request.cancel_flag->load()) {
                    // A scan that reported DONE is complete; a late cancel does not undo it.
                    state.cancelled = !state.done;
                    stopped = true;
                    break;
                }
                // A script that ended but left a helper holding the output is over all the same.
                powershell.release_output_after_end(reader.stop);
            }
        } catch (const std::exception& e) {
            // A page too large for the memory left: the scan stops here, the pages delivered
            // so far stay, and the job still cleans up after itself.
            failure = failure_text(e);
        }
        if (stopped || failure) {
            powershell.kill();
            // The output ends once every process of the group has died and so can no longer
            // write into the folder; only then is the folder removed. Lines still coming are
            // dropped, their files go with the folder. A process outside the group that holds
            // the output keeps it open: then the reader is told to stop after a short while.
            drain_until_closed(line_rx, std::chrono::steady_clock::now() + KILLED_OUTPUT_GRACE);
        }
        reader.stop.reset();
    }
    // A script may stay after its output has ended, done or not: it gets a short while to end
    // by itself before its group is killed. A cancel meanwhile kills it at once; the pages
    // delivered stay, and a scan that reported DONE still ends as finished.
    const CancelFlag& cancel = request.cancel_flag;
    if (!powershell.finish([&] { return cancel->load(); }) && cancel->load() && !state.done) {
        state.cancelled = true;
    }
    folder->remove();

    if (failure) {
        report(ScanError{trf("Scannen fehlgeschlagen: {}", {*failure})});
        return;
    }
    if (state.error_reported) {
        return;
    }
    if (state.done || state.cancelled) {
        report(ScanFinished{state.received, state.unreadable, state.cancelled});
    } else {
        report(ScanError{std::string(tr("Der Scanvorgang wurde unerwartet beendet."))});
    }
}

}  // namespace tv
