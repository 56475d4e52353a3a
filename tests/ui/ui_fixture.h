// Shared set-up of the frame tests: a harness, a scratch HOME with no settings file, the
// locale variables cleared, and helpers that put pages into an App.
//
// The environment is changed only while no worker of the test runs: the scanner search reads it
// on its own thread when it starts PowerShell, so a test that starts a search (create_app, the
// rescan button) waits for its report before it changes a variable or ends, which restores them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <variant>
#include <vector>

#include "app/settings.h"
#include "base/i18n.h"
#include "base/i18n.h"
#include "harness.h"
#include "support/env.h"
#include "ui/palette.h"

namespace tv::testing {

class UiFrameTest : public ::testing::Test {
protected:
    UiFrameTest() {
        env_.set("HOME", home_.path().string());
        env_.unset("APPDATA");
        env_.unset("USERPROFILE");
        for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            env_.unset(v);
        }
        // Process-wide bytes that earlier tests may have changed.
        LANG.store(Language::German);
        DARK = false;
    }

    void set_locale(const std::string& tag) { env_.set("LANG", tag); }

    // create_app, then the wait for the scanner search that it starts.
    std::unique_ptr<App> start_app(StartOptions options, const std::vector<std::string>& args,
                                   const std::optional<std::string>& locale_tag) {
        auto app = create_app(h_.ctx(), std::move(options), args, locale_tag);
        await_scanner_search(*app);
        return app;
    }

    // Waits for the ScannersFound of a search started on app's channel. Every message taken
    // meanwhile goes back into the channel in its order, so the next frame finds them all as if
    // the search had been quick.
    static void await_scanner_search(App& app) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<WorkerMsg> taken;
        while (auto msg = app.worker_rx.recv_until(deadline)) {
            const bool report = std::holds_alternative<ScannersFound>(*msg);
            taken.push_back(std::move(*msg));
            if (report) {
                for (WorkerMsg& m : taken) {
                    app.worker_tx.send(std::move(m));
                }
                return;
            }
        }
        ADD_FAILURE() << "the scanner search did not report";
    }

    // A page of w x h white pixels; the newest page is selected and current, as after a scan.
    static void add_page(App& app, std::uint32_t w = 40, std::uint32_t h = 60) {
        Picture p = make_picture(w, h, PixelFormat::Rgb);
        std::fill(p.pixels.begin(), p.pixels.end(), std::uint8_t{255});
        Page& page = app.pages.emplace_back();
        page.picture = share(std::move(p));
        page.dpi = 72.0f;
    }

    static App app_with_pages(std::size_t n) {
        App app = make_test_app();
        for (std::size_t i = 0; i < n; ++i) {
            add_page(app);
        }
        return app;
    }

    static std::optional<std::string> read_text(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path settings_file() const { return settings_path().value(); }

    void write_settings(const SettingsSnapshot& s) {
        const auto p = settings_file();
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << format_settings(s);
    }

    std::optional<SettingsSnapshot> stored_settings() const {
        const auto text = read_text(settings_file());
        if (!text) {
            return std::nullopt;
        }
        return parse_settings(*text, SettingsSnapshot{});
    }

    ScopedEnv env_;
    TempDir home_;
    Harness h_;
};

}  // namespace tv::testing
