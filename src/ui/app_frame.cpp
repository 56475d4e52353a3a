/*
 * Builds and runs the application's frame. create_app sets up the worker channel, the language,
 * the settings, the command-line overrides and the optional demo pages. Each frame, run_frame runs
 * app_logic and then app_ui. app_ui lays out four fixed panels: top and bottom first, because
 * their heights fix the side and central panels, then the unsaved-changes dialog and the
 * screenshot step. Settings are loaded in create_app and written in after_frame, both skipped
 * whenever a screenshot path is set.
 */
#include "ui/app_frame.h"

#include <algorithm>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app_logic.h"
#include "app/import.h"
#include "app/page_list.h"
#include "app/scan_start.h"
#include "app/settings.h"
#include "base/i18n.h"
#include "base/text.h"
#include "scan/scan.h"
#include "ui/icons.h"
#include "ui/palette.h"
#include "ui/panel_contents.h"
#include "ui/screenshot.h"
#include "ui/shortcuts.h"
#include "ui/unsaved_dialog.h"

namespace tv {

// The comments put on the first demo page: one of each kind except the pen, with points as page
// fractions and widths as fractions of the page width.
const std::array<Annotation, 6> DEMO_ANNOTATIONS = {{
    {{{0.1f, 0.378f}, {0.55f, 0.378f}}, AnnotationKind::Highlighter, "", 0.022f, {250, 204, 21}},
    {{{0.08f, 0.255f}, {0.62f, 0.325f}}, AnnotationKind::Rectangle, "", 0.005f, {37, 99, 235}},
    {{{0.8f, 0.3f}, {0.64f, 0.44f}}, AnnotationKind::Arrow, "", 0.005f, {220, 38, 38}},
    {{{0.7f, 0.22f}}, AnnotationKind::Text, "Wichtig!", 0.048f, {220, 38, 38}},
    {{{0.52f, 0.62f}, {0.88f, 0.72f}}, AnnotationKind::Ellipse, "", 0.005f, {220, 38, 38}},
    {{{0.6f, 0.062f}, {0.91f, 0.105f}}, AnnotationKind::Redact, "", 0.0f, {0, 0, 0}},
}};

namespace {

// The argument right after the first occurrence of `flag`: none when the flag is missing, an
// empty optional inside when it is the last argument.
std::optional<std::optional<std::string>> option_value(const std::vector<std::string>& args,
                                                       std::string_view flag) {
    // args[0] is the program path and never an option.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == flag) {
            if (i + 1 < args.size()) {
                return std::optional<std::string>(args[i + 1]);
            }
            return std::optional<std::string>();
        }
    }
    return std::nullopt;
}

void apply_command_line(App& app, const std::vector<std::string>& args) {
    std::optional<Language> lang;
    // A --lang value that parse_language rejects counts as no value. With no usable language, a
    // screenshot run is set to German; otherwise the language chosen earlier stays.
    if (auto v = option_value(args, "--lang"); v && *v) {
        lang = parse_language(**v);
    }
    if (lang) {
        app.language = *lang;
    } else if (app.screenshot_path) {
        app.language = Language::German;
    }

    // The value is trimmed first. Anything but dark or light, an empty value included, selects the
    // system theme, while a --theme with no following argument changes nothing.
    if (auto v = option_value(args, "--theme"); v && *v) {
        const std::string_view t = trim_unicode_space(**v);
        app.appearance = t == "dark" ? Theme::Dark : t == "light" ? Theme::Light : Theme::System;
    }

    // --details is checked at every position, so it also counts when it stands as the value of
    // another flag.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--details") {
            app.details_visible = true;
        }
    }
}

void add_demo_pages(App& app, Context& ctx) {
    // Demo numbering continues from next_demo_page, so a second call adds the next three pictures.
    for (int i = 0; i < 3; ++i) {
        auto [picture, dpi] =
            demo_page(app.next_demo_page, app.scan_settings.dpi, app.scan_settings.mode);
        ++app.next_demo_page;
        append_page(app, ctx, share(std::move(picture)), dpi);
    }
    // The selection is rebuilt so that exactly the first two pages are selected, or fewer when the
    // list is shorter, with the first page current and as the selection anchor.
    for (Page& p : app.pages) {
        p.selected = false;
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(2, app.pages.size()); ++i) {
        app.pages[i].selected = true;
    }
    app.current_page = 0;
    app.selection_anchor = 0;
    app.selected_annotation.reset();
    app.annotate_mode = true;
    if (!app.pages.empty()) {
        app.pages[0].annotations.assign(DEMO_ANNOTATIONS.begin(), DEMO_ANNOTATIONS.end());
    }
    app.current_tool = AnnotationTool::View;
}

bool dark_in_effect(const App& app, Context& ctx) {
    switch (app.appearance) {
        case Theme::Dark:
            return true;
        case Theme::Light:
            return false;
        case Theme::System:
            break;
    }
    return ctx.window.system_prefers_dark();
}

struct Margins {
    float left, right, top, bottom;
};

// Line width of the panel separator, added to the margin on the side it is drawn.
inline constexpr float SEPARATOR_WIDTH = 1.0f;

const ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoBringToFrontOnFocus;

// A panel is a borderless fixed window whose padding is the smaller margin of each axis; the
// extra margin of a separator side is added inside.
void push_panel_style(const PaletteColour& fill, Margins m) {
    // Pushes one colour and three style variables; pop_panel_style pops exactly these, so the two
    // calls must stay paired around each panel.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette_u32(fill));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                        ImVec2(std::min(m.left, m.right), std::min(m.top, m.bottom)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
}

void pop_panel_style() {
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

void draw_separator(ImVec2 a, ImVec2 b) {
    const ImVec2 wmin = ImGui::GetWindowPos();
    const ImVec2 wsize = ImGui::GetWindowSize();
    // The window's clip rectangle can stop short of its edges; clipping to the whole window lets
    // the separator be drawn right at the border.
    ImGui::PushClipRect(wmin, ImVec2(wmin.x + wsize.x, wmin.y + wsize.y), false);
    ImGui::GetWindowDrawList()->AddLine(a, b, ImGui::GetColorU32(ImGuiCol_Separator),
                                        SEPARATOR_WIDTH);
    ImGui::PopClipRect();
}

// A child filling the panel's inside, so that the contents see the exact inner size even where
// the margins differ from side to side.
void panel_inside(const char* id, Margins m, float padding_x, float padding_y,
                  void (*fill)(App&, Context&), App& app, Context& ctx) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImGui::SetCursorPos(ImVec2(m.left, m.top));
    // The window padding already covers the smaller margin on each side, so only the excess is
    // subtracted. For left_m with padding 10, the width loses 10 + 11 - 20 = 1 pixel, the
    // separator's width. The size never drops below one pixel.
    const ImVec2 size(std::max(1.0f, avail.x - (m.left + m.right - 2.0f * padding_x)),
                      std::max(1.0f, avail.y - (m.top + m.bottom - 2.0f * padding_y)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::BeginChild(id, size, false, ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    fill(app, ctx);
    ImGui::EndChild();
}

void panels(App& app, Context& ctx) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 origin = vp->WorkPos;
    const ImVec2 area = vp->WorkSize;

    // Top panel: full width, as tall as its content.
    const Margins top_m{14, 14, 10, 10};
    push_panel_style(PANEL_FILL, top_m);
    ImGui::SetNextWindowPos(origin, ImGuiCond_Always);
    ImGui::SetNextWindowSizeConstraints(ImVec2(area.x, 0.0f), ImVec2(area.x, area.y));
    ImGui::Begin("##top_panel", nullptr,
                 PANEL_FLAGS | ImGuiWindowFlags_AlwaysAutoResize);
    top_panel(app, ctx);
    // Read before End, this is the auto-resized height, and it sets where the side and central
    // panels begin.
    const float top_h = ImGui::GetWindowHeight();
    ImGui::End();
    pop_panel_style();

    // Bottom panel: full width along the bottom edge, separator along its top edge.
    const Margins bottom_m{14, 14, 6 + SEPARATOR_WIDTH, 6};
    push_panel_style(PANEL_FILL, bottom_m);
    // Pivot (0, 1) pins the window's bottom-left corner to the bottom of the work area, so the
    // panel grows upwards with its content.
    ImGui::SetNextWindowPos(ImVec2(origin.x, origin.y + area.y), ImGuiCond_Always,
                            ImVec2(0.0f, 1.0f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(area.x, 0.0f), ImVec2(area.x, area.y));
    ImGui::Begin("##bottom_panel", nullptr, PANEL_FLAGS | ImGuiWindowFlags_AlwaysAutoResize);
    {
        const ImVec2 p = ImGui::GetWindowPos();
        draw_separator(ImVec2(p.x, p.y + SEPARATOR_WIDTH * 0.5f),
                       ImVec2(p.x + area.x, p.y + SEPARATOR_WIDTH * 0.5f));
        // The window padding is the smaller vertical margin, 6, so the cursor moves down by the
        // difference, one separator width, to clear the line.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (bottom_m.top - bottom_m.bottom));
    }
    page_view_bar_host(app, ctx);
    const float bottom_h = ImGui::GetWindowHeight();
    ImGui::End();
    pop_panel_style();

    // The height the two full-width panels leave, or zero when they take it all; the side panel is
    // narrowed to the viewport when the viewport is narrower than it.
    const float middle_h = std::max(0.0f, area.y - top_h - bottom_h);
    const float side_w = std::min(SIDE_PANEL_WIDTH, area.x);

    // Left panel: fixed width between the two, separator along its right edge.
    const Margins left_m{10, 10 + SEPARATOR_WIDTH, 10, 10};
    push_panel_style(SIDE_PANEL_FILL, left_m);
    ImGui::SetNextWindowPos(ImVec2(origin.x, origin.y + top_h), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(side_w, middle_h), ImGuiCond_Always);
    ImGui::Begin("##left_panel", nullptr, PANEL_FLAGS);
    {
        const ImVec2 p = ImGui::GetWindowPos();
        const float x = p.x + side_w - SEPARATOR_WIDTH * 0.5f;
        draw_separator(ImVec2(x, p.y), ImVec2(x, p.y + middle_h));
    }
    panel_inside("##thumbnails", left_m, 10, 10, thumbnail_panel, app, ctx);
    ImGui::End();
    pop_panel_style();

    // Central area: the rest.
    const Margins centre_m{0, 0, 0, 0};
    push_panel_style(PAGE_AREA_FILL, centre_m);
    ImGui::SetNextWindowPos(ImVec2(origin.x + side_w, origin.y + top_h), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(std::max(0.0f, area.x - side_w), middle_h), ImGuiCond_Always);
    ImGui::Begin("##central_area", nullptr, PANEL_FLAGS);
    central_panel(app, ctx);
    ImGui::End();
    pop_panel_style();
}

}  // namespace

std::unique_ptr<App> create_app(Context& ctx, StartOptions options,
                                const std::vector<std::string>& args,
                                const std::optional<std::string>& locale_tag) {
    install_icon_loader(ctx.textures);
    install_styles();

    auto app = std::make_unique<App>();
    auto [tx, rx] = make_channel<WorkerMsg>();
    app->worker_tx = std::move(tx);
    app->worker_rx = std::move(rx);
    app->cancel_flag = std::make_shared<std::atomic<bool>>(false);

    // English first, then the locale tag if it parses; load_settings and the command line come
    // later and may replace it.
    app->language = Language::English;
    if (locale_tag) {
        if (auto lang = parse_language(*locale_tag)) {
            app->language = *lang;
        }
    }
    app->screenshot_path = std::move(options.screenshot_path);

    if (!app->screenshot_path) {
        load_settings(*app);
    }
    apply_command_line(*app, args);

    // The global LANG and the window's theme are set only after every override, so they carry the
    // final choice.
    LANG.store(app->language);
    ctx.window.set_theme_preference(app->appearance);
    ctx.repaint->request_repaint();
    start_scanner_search(*app, ctx.repaint);

    if (options.demo_run) {
        add_demo_pages(*app, ctx);
    }
    return app;
}

void app_ui(App& app, Context& ctx) {
    // The theme is resolved every frame, so a System setting follows the system's preference while
    // the program runs.
    use_style(dark_in_effect(app, ctx));

    add_pictures(app, ctx, ctx.window.dropped_files());

    handle_shortcuts(app, ctx);

    panels(app, ctx);

    unsaved_dialog(app, ctx);

    if (app.screenshot_path) {
        screenshot_frame_step(app, ctx);
    }

    // While a scan, a save, the scanner search or any straightening is running, a repaint is
    // requested after the busy interval, so progress shows even without input.
    if (app.scanning || app.saving || app.scanner_search_running || app.straighten_pending > 0) {
        ctx.repaint->request_repaint_after(BUSY_REPAINT_INTERVAL);
    }
}

void run_frame(App& app, Context& ctx) {
    app_logic(app, ctx);
    app_ui(app, ctx);
}

void after_frame(App& app) {
    // Settings are written on each call unless a screenshot path is set, so a screenshot run
    // neither loads nor writes the stored settings.
    if (!app.screenshot_path) {
        save_settings(app);
    }
}

}  // namespace tv
