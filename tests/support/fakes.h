// Fake platform services for tests: textures counted in memory, repaints counted, dialogs that
// answer from a script, a window whose close request and drops the test sets.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>

#include "app/app.h"
#include "app/context.h"

namespace tv::testing {

class FakeTextureHost : public TextureHost {
public:
    TextureId create_texture(std::string_view name, std::uint32_t width, std::uint32_t height,
                             const std::uint8_t* rgba) override {
        const TextureId id = next_++;
        live[id] = Entry{std::string(name), width, height,
                         std::vector<std::uint8_t>(rgba, rgba + std::size_t{width} * height * 4)};
        ++created;
        return id;
    }
    // Kept as its RGBA expansion, which is how it is drawn, with the format it came in.
    TextureId create_picture_texture(std::string_view name, std::uint32_t width,
                                     std::uint32_t height, PixelFormat format,
                                     const std::uint8_t* pixels) override {
        const TextureId id =
            TextureHost::create_picture_texture(name, width, height, format, pixels);
        live[id].format = format;
        return id;
    }
    void release_texture(TextureId id) override {
        live.erase(id);
        ++released;
    }

    struct Entry {
        std::string name;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::vector<std::uint8_t> rgba;
        PixelFormat format = PixelFormat::Rgba;
    };
    std::map<TextureId, Entry> live;
    std::size_t created = 0;
    std::size_t released = 0;

private:
    TextureId next_ = 1;
};

class FakeRepaint : public RepaintHandle {
public:
    void request_repaint() override { ++now; }
    void request_repaint_after(std::chrono::milliseconds delay) override {
        ++later;
        last_delay_ms = delay.count();
    }
    std::atomic<int> now{0};
    std::atomic<int> later{0};
    std::atomic<long long> last_delay_ms{-1};
};

class FakeDialogs : public FileDialogs {
public:
    std::error_code check_ready() override { return not_ready; }
    std::vector<std::filesystem::path> open_files(
        const std::string& title, const std::optional<std::filesystem::path>& start_folder,
        const FileFilter& filter) override {
        calls.push_back({title, "", start_folder, filter, std::nullopt});
        return open_answer;
    }
    std::optional<std::filesystem::path> save_file(
        const std::string& title, const std::string& proposed_name,
        const std::optional<std::filesystem::path>& start_folder,
        const FileFilter& filter, const WrittenPath& written_path) override {
        calls.push_back({title, proposed_name, start_folder, filter, std::nullopt});
        if (save_answer) {
            calls.back().written = written_path(*save_answer);
        }
        return save_answer;
    }

    struct Call {
        std::string title;
        std::string proposed_name;
        std::optional<std::filesystem::path> start_folder;
        FileFilter filter;
        // What the caller said it would write for save_answer (save dialogs only).
        std::optional<std::filesystem::path> written;
    };
    std::vector<Call> calls;
    std::vector<std::filesystem::path> open_answer;
    std::optional<std::filesystem::path> save_answer;
    // Why no dialog can open now; empty when one can.
    std::error_code not_ready;
};

class FakeWindow : public WindowCommands {
public:
    bool close_requested() const override { return close_request; }
    void cancel_close() override { ++cancelled_closes; }
    void close() override { ++close_commands; }
    void request_screenshot() override { ++screenshots; }
    void set_theme_preference(Theme theme) override { preference = theme; }
    bool system_prefers_dark() const override { return system_dark; }
    std::vector<std::filesystem::path> dropped_files() const override { return drops; }
    void show_crosshair_cursor() override { crosshair = true; }

    bool close_request = false;
    int cancelled_closes = 0;
    int close_commands = 0;
    int screenshots = 0;
    Theme preference = Theme::System;
    bool system_dark = false;
    std::vector<std::filesystem::path> drops;
    // Asked for in the last frame; the harness clears it before each frame.
    bool crosshair = false;
};

// Everything a test needs to hand a Context to the code under test.
struct FakePlatform {
    FakeTextureHost textures;
    std::shared_ptr<FakeRepaint> repaint = std::make_shared<FakeRepaint>();
    FakeDialogs dialogs;
    FakeWindow window;
    Context ctx{textures, repaint, dialogs, window};
};

// An App wired to a fresh channel, as create_app leaves it (without styles or search).
inline App make_test_app() {
    App app;
    auto [tx, rx] = make_channel<WorkerMsg>();
    app.worker_tx = std::move(tx);
    app.worker_rx = std::move(rx);
    app.scanner_search_running = false;
    return app;
}

}  // namespace tv::testing
