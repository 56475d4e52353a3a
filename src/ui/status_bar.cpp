#include "ui/status_bar.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include <imgui.h>

#include "app/page_list.h"
#include "base/i18n.h"
#include "ui/icons.h"
#include "ui/palette.h"
#include "ui/panel_contents.h"
#include "ui/zoom.h"

namespace tv {

namespace {

inline constexpr std::size_t ICON_ZOOM_IN = 9;
inline constexpr std::size_t ICON_ZOOM_OUT = 10;
inline constexpr std::size_t ICON_FIT = 11;

std::string decimal(std::size_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Width of a button with an icon and an optional text, as ImGui would size a text button.
float icon_button_width(std::string_view text) {
    const ImGuiStyle& style = ImGui::GetStyle();
    float content = ICON_SIZE;
    if (!text.empty()) {
        content += style.ItemInnerSpacing.x +
                   ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    }
    return content + 2.0f * style.FramePadding.x;
}

// An ordinary button carrying a built-in icon in the idle widget text colour, followed by the
// text when there is one. These buttons are never disabled, so the disabled tint never applies.
bool icon_button(const char* id, std::size_t icon, std::string_view text) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 size(icon_button_width(text), ImGui::GetFrameHeight());
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::Button(id, size);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 fg = ImGui::GetColorU32(ImGuiCol_Text);
    const float cy = min.y + size.y * 0.5f;
    float x = min.x + style.FramePadding.x;
    draw_icon(list, icon_image(icon, fg), ImVec2(x, cy - ICON_SIZE * 0.5f));
    if (!text.empty()) {
        x += ICON_SIZE + style.ItemInnerSpacing.x;
        const float h = ImGui::GetTextLineHeight();
        list->AddText(ImVec2(x, cy - h * 0.5f), fg, text.data(), text.data() + text.size());
    }
    return clicked;
}

// Places the next widget of width `w` so that it ends at `right` on the current row and
// returns the right edge for the widget before it.
float place_leftwards(float right, float w, float row_y) {
    ImGui::SetCursorScreenPos(ImVec2(right - w, row_y));
    return right - w - ImGui::GetStyle().ItemSpacing.x;
}

void weak_label(const std::string& text, float right, float row_y, float* next_right) {
    const float w = ImGui::CalcTextSize(text.c_str()).x;
    *next_right = place_leftwards(right, w, row_y);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, palette_vec4(WEAK_TEXT));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

}  // namespace

std::string zoom_percent_text(const App& app) {
    const float zoom = app.zoom_mode == ZoomMode::Manual ? app.manual_zoom : app.fit_zoom;
    const float percent = zoom * 100.0f;
    char buf[64];
    // Fixed notation with no decimals: to_chars never switches to an exponent or a decimal
    // comma, whatever the process locale.
    const auto r = std::to_chars(buf, buf + sizeof buf, percent, std::chars_format::fixed, 0);
    if (r.ec != std::errc()) {
        return "? %";
    }
    return std::string(buf, r.ptr) + " %";
}

std::string page_counter_text(const App& app) {
    const std::size_t n = selected_page_indices(app).size();
    if (n < 2) {
        return trf("Seite {} von {}", {decimal(app.current_page + 1), decimal(app.pages.size())});
    }
    return trf("{} Seiten ausgewählt", {decimal(n)});
}

float page_view_bar(App& app, float right) {
    if (app.pages.empty()) {
        return right;
    }
    const float row_y = ImGui::GetCursorScreenPos().y;

    const std::string fit_text(tr("Einpassen"));
    right = place_leftwards(right, icon_button_width(fit_text), row_y);
    if (icon_button("##zoom_fit", ICON_FIT, fit_text)) {
        app.zoom_mode = ZoomMode::Fit;
    }
    ImGui::SameLine();

    right = place_leftwards(right, icon_button_width({}), row_y);
    if (icon_button("##zoom_in", ICON_ZOOM_IN, {})) {
        zoom_in(app);
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", std::string(tr("Vergrößern")).c_str());
    }
    ImGui::SameLine();

    right = place_leftwards(right, icon_button_width({}), row_y);
    if (icon_button("##zoom_out", ICON_ZOOM_OUT, {})) {
        zoom_out(app);
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", std::string(tr("Verkleinern")).c_str());
    }
    ImGui::SameLine();

    weak_label(zoom_percent_text(app), right, row_y, &right);
    ImGui::SameLine();
    weak_label(page_counter_text(app), right, row_y, &right);
    return right + ImGui::GetStyle().ItemSpacing.x;
}

void status_bar(App& app) {
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float right = row.x + ImGui::GetContentRegionAvail().x;

    const float bar_left = page_view_bar(app, right);
    ImGui::SetCursorScreenPos(row);

    // A long message is cut at the controls rather than drawn underneath them.
    const float room = std::max(0.0f, bar_left - row.x - ImGui::GetStyle().ItemSpacing.x);
    ImGui::PushClipRect(row, ImVec2(row.x + room, row.y + ImGui::GetFrameHeight()), true);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, palette_vec4(app.status_error ? ERROR_TEXT : WEAK_TEXT));
    ImGui::TextUnformatted(app.status_text.c_str());
    ImGui::PopStyleColor();
    ImGui::PopClipRect();
}

void page_view_bar_host(App& app, Context& /*ctx*/) {
    status_bar(app);
}

}  // namespace tv
