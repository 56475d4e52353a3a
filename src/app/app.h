// The whole application state, owned and changed by the GUI thread alone, and the page record.
// Layer: the application, above every engine: App and the flows that read and change it.
// Uses any engine; never ui/ or platform/, which sit above it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "annot/annotation.h"
#include "app/context.h"
#include "app/settings.h"
#include "imaging/picture.h"
#include "jobs/scanner_info.h"
#include "jobs/worker_msg.h"

namespace tv {

struct Page {
    Texture thumbnail;                    // fitted into 260 x 260, remade when picture changes
    std::optional<Texture> view_texture;  // made by the central view on first show
    std::uint32_t view_level = 0;         // view_texture holds the picture reduced by 2^this
    std::vector<Annotation> annotations;  // drawing order; the last lies on top
    PicturePtr picture;                   // never changed in place; its identity names the page
    float dpi = 0.0f;
    bool selected = false;
};

enum class ZoomMode : std::uint8_t { Fit, Manual };

struct StartOptions {
    std::optional<std::string> screenshot_path;
    bool demo_run = false;
};

struct App {
    // Status line.
    std::string status_text;
    bool status_error = false;

    // Worker channel and cancel flag.
    WorkerSender worker_tx;
    WorkerReceiver worker_rx;
    CancelFlag cancel_flag = std::make_shared<std::atomic<bool>>(false);

    // Pages and selection.
    std::vector<Page> pages;
    std::size_t current_page = 0;
    std::size_t selection_anchor = 0;
    std::optional<std::size_t> drag_state;
    std::optional<std::pair<std::size_t, std::size_t>> selected_annotation;
    bool unsaved_changes = false;

    // Scanners.
    std::vector<ScannerInfo> scanners;
    std::size_t scanner_index = 0;
    bool scanner_search_running = true;

    // Settings kept in the settings file.
    ScanSettings scan_settings;
    PdfQuality pdf_quality = PdfQuality::Standard;
    bool ocr_enabled = false;
    bool details_visible = false;
    Language language = Language::English;
    Theme appearance = Theme::System;
    SettingsSnapshot saved_settings;

    // Saving.
    std::string password;
    std::optional<std::filesystem::path> last_saved_path;

    // Page view and zoom.
    ZoomMode zoom_mode = ZoomMode::Fit;
    float manual_zoom = 1.0f;
    float fit_zoom = 1.0f;
    std::pair<float, float> page_size_pt{595.0f, 842.0f};
    Box image_rect{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   -std::numeric_limits<float>::infinity(),
                   -std::numeric_limits<float>::infinity()};

    // Annotation editing.
    bool annotate_mode = false;
    AnnotationTool current_tool = AnnotationTool::View;
    std::size_t colour_index = 0;
    std::size_t thickness_index = 1;
    std::optional<Annotation> drawing;
    std::optional<PendingText> pending_text;

    // Busy markers.
    bool scanning = false;
    bool saving = false;
    std::size_t straighten_pending = 0;
    std::size_t straightened_count = 0;
    // Pages of the current straightening whose worker could not be started, and why: the run's
    // closing status names them, so they do not pass for pages that needed no change.
    std::size_t straighten_not_started = 0;
    std::string straighten_start_failure;

    // Closing the window.
    bool unsaved_dialog_open = false;
    bool quit_confirmed = false;
    // A close was asked for while a save was writing; it is carried out when the save ends.
    bool close_after_save = false;

    // Screenshot and demo runs.
    std::optional<std::string> screenshot_path;
    std::uint32_t screenshot_frames = 0;
    bool screenshot_requested = false;
    std::size_t next_demo_page = 1;

    // Status info: clears the error flag. The text is expected to be translated already.
    void status_info(std::string text) {
        status_text = std::move(text);
        status_error = false;
    }
    void status_err(std::string text) {
        status_text = std::move(text);
        status_error = true;
    }
};

}  // namespace tv
