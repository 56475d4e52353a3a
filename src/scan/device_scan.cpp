#include "scan/device_scan.h"

#include <unistd.h>

#include <charconv>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/assets.h"
#include "base/i18n.h"
#include "base/text.h"
#include "jobs/threads.h"
#include "scan/powershell.h"
#include "scan/scan_output.h"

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

// Two jobs started within the same second share a stamp and so a folder: a job that finishes
// while another one uses the folder must not remove it under that one. The last job to leave
// a folder removes it.
class FolderUsers {
public:
    // Creates the folder with its parents; under the same lock as the removal, so a folder
    // made for one job is never removed by another that is just finishing.
    void enter_and_create(const std::filesystem::path& folder, std::error_code& ec) {
        std::lock_guard lock(mutex_);
        std::filesystem::create_directories(folder, ec);
        if (!ec) {
            ++users_[folder];
        }
    }
    void leave_and_remove(const std::filesystem::path& folder) {
        std::lock_guard lock(mutex_);
        auto it = users_.find(folder);
        if (it != users_.end() && --it->second > 0) {
            return;
        }
        if (it != users_.end()) {
            users_.erase(it);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

private:
    std::mutex mutex_;
    std::map<std::filesystem::path, int> users_;
};

FolderUsers& folder_users() {
    static FolderUsers users;
    return users;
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
    return temp_dir / "Tevrin Velmora" / ("ScanResultsTemp_" + std::string(stamp));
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

    const std::string stamp = scan_stamp();
    std::error_code ec;
    const std::filesystem::path temp_dir = std::filesystem::temp_directory_path(ec);
    std::filesystem::path folder;
    if (!ec) {
        folder = scan_folder(temp_dir, stamp);
        folder_users().enter_and_create(folder, ec);
    }
    if (ec) {
        report(ScanError{trf("Der Ordner für Scan-Ergebnisse konnte nicht angelegt werden: {}",
                             {ec.message()})});
        return;
    }

    const std::string script = fill_scan_script(scan_script_template(), request.device_id, folder,
                                                stamp, request.settings);
    auto started = start_powershell(script);
    if (!started) {
        folder_users().leave_and_remove(folder);
        report(ScanError{trf("PowerShell konnte nicht gestartet werden: {}", {started.error()})});
        return;
    }
    ChildProcess powershell = std::move(started).value();
    const int out_fd = powershell.take_stdout();
    if (out_fd < 0) {
        powershell.kill();
        powershell.wait();
        folder_users().leave_and_remove(folder);
        report(ScanError{std::string(tr("Keine Ausgabe vom Scanner-Treiber."))});
        return;
    }

    ScanJobState state;
    std::optional<std::string> failure;
    {
        auto [line_tx, line_rx] = make_channel<std::string>();
        if (const std::error_code no_reader =
                spawn_detached([out_fd, tx = std::move(line_tx)]() mutable {
                    forward_output_lines(out_fd, std::move(tx));
                })) {
            // The reader's end of the channel went with it, so the loop below ends at once;
            // nobody drains the script's output, and it must not be left blocked on a full pipe.
            ::close(out_fd);
            powershell.kill();
            failure = start_failure_text(no_reader);
        }
        try {
            for (;;) {
                const auto deadline = std::chrono::steady_clock::now() + SCAN_POLL_INTERVAL;
                if (auto line = line_rx.recv_until(deadline)) {
                    handle_scan_line(*line, request, folder, state);
                    continue;
                }
                if (line_rx.disconnected()) {
                    break;
                }
                if (request.cancel_flag->load()) {
                    powershell.kill();
                    state.cancelled = true;
                    break;
                }
            }
        } catch (const std::exception& e) {
            // A page too large for the memory left: the scan stops here, the pages delivered
            // so far stay, and the job still cleans up after itself.
            powershell.kill();
            failure = failure_text(e);
        }
        // Lines still queued after a kill go with the channel; their files go with the folder.
    }
    powershell.wait();
    folder_users().leave_and_remove(folder);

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
