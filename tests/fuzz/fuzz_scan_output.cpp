// Feeds arbitrary bytes as the scan script's standard output: the reader cuts them into lines
// and the scan job handles each line, reading, decoding and deleting the page files it names.
// The scan folder holds a picture, a folder and a named pipe that nobody writes to; "@@DIR@@"
// in the input stands for the folder. Every line must be handled without a crash, a hang or an
// exception, and every delivered page must be whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "imaging/codec.h"
#include "scan/scan.h"
#include "scan/scan_output.h"

namespace {

namespace fs = std::filesystem;

fs::path make_folder() {
    std::string t = (fs::temp_directory_path() / "tv-fuzz-scan-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr)
        std::abort();
    const fs::path dir(t);
    fs::create_directory(dir / "folder");
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path folder = make_folder();
    // The page file and the pipe are deleted by a line that names them; they are back for
    // every input.
    static const tv::Picture page = [] {
        tv::Picture p = tv::make_picture(3, 2, tv::PixelFormat::Rgb);
        for (std::size_t i = 0; i < p.pixels.size(); ++i)
            p.pixels[i] = static_cast<std::uint8_t>(i * 40);
        return p;
    }();
    if (!tv::save_picture(page, folder / "page.png").ok())
        std::abort();
    if (!fs::is_fifo(folder / "fifo") && ::mkfifo((folder / "fifo").c_str(), 0600) != 0)
        std::abort();
    std::string text(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = text.find("@@DIR@@"); at != std::string::npos;
         at = text.find("@@DIR@@", at)) {
        text.replace(at, 7, folder.string());
        at += folder.string().size();
    }
    // The script's output through a file: the reader reads a file descriptor like a pipe.
    const fs::path out_file = folder.parent_path() / (folder.filename().string() + ".out");
    {
        std::ofstream out(out_file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    const int fd = ::open(out_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        std::abort();
    auto [line_tx, line_rx] = tv::make_channel<std::string>();
    tv::forward_output_lines(tv::UniqueFd(fd), std::move(line_tx));

    auto [tx, rx] = tv::make_channel<tv::WorkerMsg>();
    tv::ScanRequest request{tx, "dev", {}, nullptr, std::make_shared<std::atomic<bool>>(false), 1};
    // The first byte picks the colour mode and whether pages are straightened.
    request.settings.mode =
        size > 0 && (data[0] & 1) ? tv::ColourMode::Grey : tv::ColourMode::Colour;
    request.settings.autofix = size > 0 && (data[0] & 2);
    tv::ScanJobState state;
    static const tv::UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const tv::ScanFolder scan_folder{folder, folder_fd.get()};
    while (auto line = line_rx.try_recv()) tv::handle_scan_line(*line, request, scan_folder, state);
    while (auto msg = rx.try_recv()) {
        if (const auto* page = std::get_if<tv::PageScanned>(&*msg)) {
            const tv::Picture& p = *page->picture;
            if (p.empty() || p.pixels.size() != p.stride() * p.height)
                std::abort();
        }
    }
    // A line naming the folder counts as unreadable and never removes it.
    if (!fs::is_directory(folder / "folder"))
        std::abort();
    return 0;
}
