#include "scan/device_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>

#include "base/assets.h"
#include "base/i18n.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "jobs/threads.h"
#include "scan/powershell.h"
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

constexpr char SCAN_PARENT_NAME[] = "Tevrin Velmora";

// How long a job gives the processes it killed to let go of their output; see run_device_scan.
constexpr std::chrono::milliseconds KILLED_OUTPUT_GRACE{1000};
// Folder names taken by jobs of the same second: tries before the job gives up.
constexpr int FOLDER_ATTEMPTS = 3;

std::string folder_error(std::string_view reason) {
    return trf("Der Ordner für Scan-Ergebnisse konnte nicht angelegt werden: {}", {reason});
}

// The temporary folder may be shared by every user. The folder that holds the scan folders is
// used only when it is a real folder of our own that nobody else can write into, so no other
// user can place, swap or read anything in it; a folder of ours that others can merely read
// (as an earlier version of the program left it) is closed to them first.
Expected<bool> open_scan_parent(const std::filesystem::path& parent, UniqueFd& out) {
    const auto unsafe = [&] {
        return Error{
            trf("Der Ordner {} wird nicht benutzt: Er gehört einem anderen Benutzer, ist "
                "kein echter Ordner oder andere dürfen darin schreiben.",
                {utf8_lossy(parent.string())})};
    };
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
        return Error{folder_error(std::strerror(errno))};
    }
    struct stat st {};
    if (::lstat(parent.c_str(), &st) != 0) {
        return Error{folder_error(std::strerror(errno))};
    }
    if (S_ISLNK(st.st_mode)) {
        return unsafe();
    }
    // The checks are made on the opened folder, which cannot be swapped after them.
    UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        return errno == ELOOP ? unsafe() : Error{folder_error(std::strerror(errno))};
    }
    if (::fstat(fd.get(), &st) != 0) {
        return Error{folder_error(std::strerror(errno))};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        return unsafe();
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        return unsafe();
    }
    out.reset(fd.release());
    return true;
}

// The scan folder of one job, open from its making to its removal: the pages are found through
// the folder itself, never through a path the system would resolve again. It is removed with
// everything in it when the job lets go of it, on every way out, exceptions included; the job
// arranges to let go only once nothing it started can write into it any more.
class OwnedScanFolder {
public:
    OwnedScanFolder(std::filesystem::path path, UniqueFd fd)
        : path_(std::move(path)), fd_(std::move(fd)) {}
    OwnedScanFolder(OwnedScanFolder&& o) noexcept
        : path_(std::move(o.path_)), fd_(std::move(o.fd_)) {
        o.path_.clear();
    }
    OwnedScanFolder& operator=(OwnedScanFolder&&) = delete;
    OwnedScanFolder(const OwnedScanFolder&) = delete;
    OwnedScanFolder& operator=(const OwnedScanFolder&) = delete;
    ~OwnedScanFolder() { remove(); }

    const std::filesystem::path& path() const { return path_; }
    ScanFolder view() const { return {path_, fd_.get()}; }

    // Failures are ignored: what cannot be removed stays in the user's own parent folder.
    void remove() noexcept {
        fd_.reset();
        if (path_.empty()) {
            return;
        }
        try {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        } catch (const std::exception&) {
            // Out of memory on the way: the folder stays.
        }
        path_.clear();
    }

private:
    std::filesystem::path path_;
    UniqueFd fd_;
};

// The scan folder is always a new one: a folder that exists already may hold files that are not
// this scan's pages. The stamp names it, so a name taken by a job of the same second is tried
// again with the next second's stamp.
Expected<OwnedScanFolder> make_scan_folder(const std::filesystem::path& temp_dir,
                                           std::string& stamp) {
    UniqueFd parent;
    if (auto opened = open_scan_parent(temp_dir / SCAN_PARENT_NAME, parent); !opened) {
        return Error{opened.error()};
    }
    for (int attempt = 1;; ++attempt) {
        stamp = scan_stamp();
        std::filesystem::path folder = scan_folder(temp_dir, stamp);
        const std::string name = folder.filename().string();
        if (::mkdirat(parent.get(), name.c_str(), 0700) == 0) {
            UniqueFd fd(::openat(parent.get(), name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd) {
                const int err = errno;
                ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
                return Error{folder_error(std::strerror(err))};
            }
            return OwnedScanFolder(std::move(folder), std::move(fd));
        }
        if (errno != EEXIST || attempt == FOLDER_ATTEMPTS) {
            return Error{folder_error(std::strerror(errno))};
        }
        const auto now = std::chrono::system_clock::now();
        std::this_thread::sleep_until(std::chrono::floor<std::chrono::seconds>(now) +
                                      std::chrono::seconds(1));
    }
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
    const ScriptJob running;
    if (!running.admitted()) {
        report(ScanFinished{0, 0, /*cancelled=*/true});
        return;
    }

    std::string stamp;
    std::error_code ec;
    const std::filesystem::path temp_dir = std::filesystem::temp_directory_path(ec);
    if (ec) {
        report(ScanError{folder_error(ec.message())});
        return;
    }
    auto made = make_scan_folder(temp_dir, stamp);
    if (!made) {
        report(ScanError{made.error()});
        return;
    }
    // Declared before PowerShell, so that on an early way out PowerShell is killed and reaped
    // before its folder goes.
    OwnedScanFolder folder = std::move(made).value();

    const std::string script = fill_scan_script(scan_script_template(), request.device_id,
                                                folder.path(), stamp, request.settings);
    auto started = start_powershell(script);
    if (!started) {
        folder.remove();
        report(ScanError{trf("PowerShell konnte nicht gestartet werden: {}", {started.error()})});
        return;
    }
    RecordedChild powershell(std::move(started).value());
    UniqueFd output = powershell.take_stdout();
    if (!output) {
        powershell.kill();
        powershell.wait();
        folder.remove();
        report(ScanError{std::string(tr("Keine Ausgabe vom Scanner-Treiber."))});
        return;
    }

    ScanJobState state;
    std::optional<std::string> failure;
    {
        // Closing stop.write tells the reader to give up on the output; see below. Without the
        // pipe the reader simply has no way to be told.
        PipeFds stop;
        make_pipe(stop, O_CLOEXEC);
        script_job_detail::check_reader_setup_seam();
        auto [line_tx, line_rx] = make_channel<std::string>();
        // The reader's descriptors live in its body: a refused start closes them with it, so
        // the script is not left blocked on a full pipe that nobody reads.
        if (const std::error_code no_reader =
                spawn_detached([output = std::move(output), stop_rx = std::move(stop.read),
                                tx = std::move(line_tx)]() mutable {
                    forward_output_lines(std::move(output), std::move(tx), std::move(stop_rx));
                })) {
            // The reader's end of the channel went with it, so the loop below ends at once.
            powershell.kill();
            failure = start_failure_text(no_reader);
        }
        try {
            for (;;) {
                if (script_jobs_stopping()) {
                    // The program is ending: as a cancel, without waiting for a silent moment.
                    state.cancelled = true;
                    break;
                }
                const auto deadline = std::chrono::steady_clock::now() + SCAN_POLL_INTERVAL;
                if (auto line = line_rx.recv_until(deadline)) {
                    handle_scan_line(*line, request, folder.view(), state);
                    continue;
                }
                if (line_rx.disconnected()) {
                    break;
                }
                if (request.cancel_flag->load()) {
                    state.cancelled = true;
                    break;
                }
            }
        } catch (const std::exception& e) {
            // A page too large for the memory left: the scan stops here, the pages delivered
            // so far stay, and the job still cleans up after itself.
            failure = failure_text(e);
        }
        if (state.cancelled || failure) {
            powershell.kill();
            // The output ends once every process of the group has died and so can no longer
            // write into the folder; only then is the folder removed. Lines still coming are
            // dropped, their files go with the folder. A process outside the group that holds
            // the output keeps it open: then the reader is told to stop after a short while.
            drain_until_closed(line_rx, std::chrono::steady_clock::now() + KILLED_OUTPUT_GRACE);
        }
        stop.write.reset();
    }
    powershell.wait();
    folder.remove();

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
