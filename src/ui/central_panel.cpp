#include "ui/central_panel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "base/i18n.h"
#include "base/text.h"
#include "imaging/resize.h"
#include "ui/busy_card.h"
#include "ui/page_view.h"
#include "ui/panel_contents.h"
#include "ui/zoom.h"

namespace tv {

namespace {

constexpr float MAX_ZOOM = 30.0f;

// The picture goes up as it is, grey or RGB: an RGBA copy of a 300 dpi page would take longer
// to make than to draw, and the texture host keeps no more channels than it needs. Only as many
// pixels go up as the page covers on screen (`level`), which spares most of the upload and
// the driver's fresh storage at the zooms that show the whole page; a reduction larger than
// VIEW_TEXTURE_MAX is not made, the picture is then limited to it as at full size. Sets
// page.view_level to the level made.
void make_view_texture(Page& page, std::uint32_t level, TextureHost& host) {
    const Picture& picture = *page.picture;
    const auto side = [level](std::uint32_t v) {
        return static_cast<std::uint32_t>(((std::uint64_t{v} - 1) >> level) + 1);
    };
    page.view_texture.reset();
    if (level > 0 && std::max(side(picture.width), side(picture.height)) <= VIEW_TEXTURE_MAX) {
        const Picture reduced = reduce_by_power_of_two(picture, level);
        const TextureId id = host.create_picture_texture("page", reduced.width, reduced.height,
                                                         reduced.format, reduced.pixels.data());
        // The last column and row stand for what is left of the picture, which may be less than
        // a whole block: the page ends inside them.
        const auto covered = [level](std::uint32_t v, std::uint32_t texels) {
            return static_cast<float>(std::ldexp(static_cast<double>(v), -static_cast<int>(level)) /
                                      static_cast<double>(texels));
        };
        page.view_texture.emplace(&host, id, reduced.width, reduced.height,
                                  TextureExtent{covered(picture.width, reduced.width),
                                                covered(picture.height, reduced.height)});
        page.view_level = level;
        return;
    }
    const auto [w, h] = view_texture_size(picture.width, picture.height);
    TextureId id = 0;
    if (w == picture.width && h == picture.height) {
        id = host.create_picture_texture("page", w, h, picture.format, picture.pixels.data());
    } else {
        const Picture scaled = resize_triangle(picture, w, h);
        id = host.create_picture_texture("page", w, h, scaled.format, scaled.pixels.data());
    }
    page.view_texture.emplace(&host, id, w, h);
    page.view_level = 0;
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

    // A texture made for a smaller zoom is made again when the page outgrows it; one made for a
    // larger zoom stays until another page is shown, so zooming to and fro makes none anew.
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    const std::uint32_t level =
        view_texture_level(picture.width, picture.height, display.x * scale.x, display.y * scale.y);
    if (!page.view_texture || level < page.view_level) {
        make_view_texture(page, level, ctx.textures);
    }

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

std::uint32_t view_texture_level(std::uint32_t w, std::uint32_t h, float drawn_w, float drawn_h) {
    std::uint32_t level = 0;
    if (w == 0 || h == 0) {
        return level;
    }
    const std::uint64_t longest = std::max(w, h);
    // Up to the level at which the longer side is one pixel; a size that is not a number stops
    // at the picture itself.
    while (level < 32 && ((longest - 1) >> level) > 0) {
        const double step = std::ldexp(1.0, static_cast<int>(level) + 1);
        if (!(static_cast<double>(w) >= static_cast<double>(drawn_w) * step &&
              static_cast<double>(h) >= static_cast<double>(drawn_h) * step)) {
            break;
        }
        ++level;
    }
    return level;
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
