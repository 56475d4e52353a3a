#include "ui/central_panel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "i18n.h"
#include "imaging/resize.h"
#include "text.h"
#include "ui/busy_card.h"
#include "ui/page_view.h"
#include "ui/panel_contents.h"
#include "ui/zoom.h"

namespace tv {

namespace {

constexpr float MAX_ZOOM = 30.0f;

// The picture goes up as it is, grey or RGB: an RGBA copy of a 300 dpi page would take longer
// to make than to draw, and the texture host keeps no more channels than it needs.
Texture make_view_texture(const Picture& picture, TextureHost& host) {
    const auto [w, h] = view_texture_size(picture.width, picture.height);
    TextureId id = 0;
    if (w == picture.width && h == picture.height) {
        id = host.create_picture_texture("page", w, h, picture.format, picture.pixels.data());
    } else {
        const Picture scaled = resize_triangle(picture, w, h);
        id = host.create_picture_texture("page", w, h, scaled.format, scaled.pixels.data());
    }
    return Texture(&host, id, w, h);
}

// Only the page on screen keeps its view texture: one for every page ever shown would hold
// tens of megabytes per page, on the GPU or, with software rendering, in the process.
void release_hidden_view_textures(App& app, std::size_t shown) {
    for (std::size_t j = 0; j < app.pages.size(); ++j) {
        if (j != shown && app.pages[j].view_texture) {
            app.pages[j].view_texture.reset();
        }
    }
}

// The text comment being typed, in a frameless pop-up-looking area at its anchor.
void text_entry(App& app) {
    PendingText pending = std::move(*app.pending_text);
    app.pending_text.reset();
    bool keep = true;
    bool done = false;

    const Box& r = app.image_rect;
    ImGui::SetNextWindowPos(ImVec2(r.min_x + (r.max_x - r.min_x) * pending.anchor.x,
                                   r.min_y + (r.max_y - r.min_y) * pending.anchor.y),
                            ImGuiCond_Always);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style.Colors[ImGuiCol_PopupBg]);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                        ImVec2(TEXT_FIELD_PADDING, TEXT_FIELD_PADDING));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, style.PopupRounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, style.PopupBorderSize);
    ImGui::Begin("##text_comment", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    text_annotation_input(pending.text, pending.focus_requested, keep, done);
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();

    // A text-tool press on the page takes the focus from the field. If it becomes a click, the
    // canvas moves the entry there and the typed text is dropped; until it is released, the
    // entry waits with its text. A press that ends otherwise (a drag) commits the text, as any
    // press elsewhere does.
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool held = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    if (done && held && app.annotate_mode && app.current_tool == AnnotationTool::Text &&
        mouse.x >= r.min_x && mouse.x <= r.max_x && mouse.y >= r.min_y && mouse.y <= r.max_y) {
        done = false;
        keep = true;
        pending.waiting_for_press = true;
    } else if (pending.waiting_for_press && !held) {
        done = true;
        keep = false;
    }
    if (done) {
        const std::string_view t = trim_unicode_space(pending.text);
        if (!t.empty() && app.current_page < app.pages.size()) {
            Annotation a;
            a.points = {pending.anchor};
            a.kind = AnnotationKind::Text;
            a.text = std::string(t);
            a.width = TEXT_SIZES[std::min(app.thickness_index, TEXT_SIZES.size() - 1)];
            a.colour =
                ANNOTATION_COLOURS[std::min(app.colour_index, ANNOTATION_COLOURS.size() - 1)];
            app.pages[app.current_page].annotations.push_back(std::move(a));
            app.unsaved_changes = true;
        }
    }
    if (keep) {
        app.pending_text = std::move(pending);
    }
}

void page_area(App& app, Context& ctx) {
    const std::size_t i = std::min(app.current_page, app.pages.size() - 1);
    Page& page = app.pages[i];
    const Picture& picture = *page.picture;
    release_hidden_view_textures(app, i);
    if (!page.view_texture) {
        page.view_texture = make_view_texture(picture, ctx.textures);
    }
    const float dpi = std::max(page.dpi, 1.0f);
    app.page_size_pt = {static_cast<float>(picture.width) / dpi * 72.0f,
                        static_cast<float>(picture.height) / dpi * 72.0f};

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float fit = fit_zoom_for(avail, app.page_size_pt);
    // The status bar, drawn before this area, shows the last frame's fit. When the fit moved (a
    // row shown or hidden, the window resized, another page), one more frame brings the figure
    // in line with the picture.
    if (app.zoom_mode == ZoomMode::Fit && fit != app.fit_zoom) {
        ctx.repaint->request_repaint();
    }
    app.fit_zoom = fit;
    const float zoom = app.zoom_mode == ZoomMode::Fit
                           ? app.fit_zoom
                           : std::min(std::max(app.manual_zoom, min_zoom(app)), MAX_ZOOM);
    const ImVec2 display(app.page_size_pt.first * zoom, app.page_size_pt.second * zoom);

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::BeginChild("##page_scroll", ImVec2(0.0f, 0.0f), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    page_view(avail, display, PAGE_MARGIN, *page.view_texture, app, i, ctx.window);
    ImGui::EndChild();

    if (app.pending_text) {
        text_entry(app);
    }
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> view_texture_size(std::uint32_t w, std::uint32_t h) {
    const std::uint32_t m = std::max(w, h);
    if (m <= VIEW_TEXTURE_MAX) {
        return {w, h};
    }
    const float s = static_cast<float>(VIEW_TEXTURE_MAX) / static_cast<float>(m);
    const auto side = [s](std::uint32_t v) {
        const float scaled = std::trunc(static_cast<float>(v) * s);
        return static_cast<std::uint32_t>(std::clamp(
            scaled, 1.0f, static_cast<float>(std::numeric_limits<std::uint32_t>::max())));
    };
    return {side(w), side(h)};
}

float fit_zoom_for(ImVec2 avail, std::pair<float, float> page_pt) {
    const float margins = 2.0f * PAGE_MARGIN;
    const float qx = (avail.x - margins) / page_pt.first;
    const float qy = (avail.y - margins) / page_pt.second;
    // fmin skips a quotient that is not a number.
    float fit = std::fmin(qx, qy);
    if (std::isnan(fit)) {
        fit = FIT_ZOOM_FLOOR;
    }
    return std::max(fit, FIT_ZOOM_FLOOR);
}

void text_annotation_input(std::string& text, bool& focus_requested, bool& keep, bool& done) {
    if (!focus_requested) {
        ImGui::SetKeyboardFocusHere();
        focus_requested = true;
    }
    ImGui::SetNextItemWidth(TEXT_FIELD_WIDTH);
    const std::string hint(tr("Text eingeben …"));
    ImGui::InputTextWithHint("##text_comment_field", hint.c_str(), &text);
    if (ImGui::IsItemDeactivated()) {
        keep = false;
        done = !ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    }
}

void central_panel(App& app, Context& ctx) {
    const ImVec2 wpos = ImGui::GetWindowPos();
    const ImVec2 area_min(wpos.x + ImGui::GetWindowContentRegionMin().x,
                          wpos.y + ImGui::GetWindowContentRegionMin().y);
    const ImVec2 area_max(wpos.x + ImGui::GetWindowContentRegionMax().x,
                          wpos.y + ImGui::GetWindowContentRegionMax().y);
    if (app.pages.empty()) {
        empty_state(ImGui::GetWindowDrawList(), area_min, area_max);
    } else {
        page_area(app, ctx);
    }
    if (app.scanning || app.saving || app.straighten_pending > 0) {
        busy_card(app, area_min, area_max);
    }
}

}  // namespace tv
