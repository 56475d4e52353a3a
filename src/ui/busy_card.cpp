#include "ui/busy_card.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <imgui_internal.h>

#include "base/i18n.h"
#include "ui/fonts.h"
#include "ui/palette.h"

namespace tv {

namespace {

constexpr float SPINNER_SIZE = 28.0f;

void spinner() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(SPINNER_SIZE, SPINNER_SIZE));
    const float r = SPINNER_SIZE * 0.5f - 2.0f;
    const ImVec2 c(at.x + SPINNER_SIZE * 0.5f, at.y + SPINNER_SIZE * 0.5f);
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->PathArcTo(c, r, start, start + 4.2f, 24);
    painter->PathStroke(palette_u32(ACCENT), ImDrawFlags_None, 3.0f);
}

// Places the next item of width w in the middle of the column.
void centre_next(float w) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (BUSY_CARD_COLUMN - w) * 0.5f));
}

// The label broken into lines at the column's width, each line centred in the column, as a
// centred layout shows a wrapped label. The lines follow one another as in one paragraph.
void centred_wrapped_label(std::string_view text) {
    ImFont* font = ImGui::GetFont();
    const float scale = ImGui::GetFontSize() / font->FontSize;
    const auto blank = [](char c) { return c == ' ' || c == '\n'; };
    std::vector<std::string_view> lines;
    const char* b = text.data();
    const char* const e = b + text.size();
    while (b < e) {
        const char* end = font->CalcWordWrapPositionA(scale, b, e, BUSY_CARD_COLUMN);
        if (end == b) {
            // A single word wider than the column breaks after its first character.
            unsigned int c = 0;
            end = b + std::max(1, ImTextCharFromUtf8(&c, b, e));
        }
        const char* shown = end;
        while (shown > b && blank(shown[-1])) {
            --shown;
        }
        lines.emplace_back(b, static_cast<std::size_t>(shown - b));
        b = end;
        while (b < e && blank(*b)) {
            ++b;
        }
    }
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    ImGui::PushTextWrapPos(-1.0f);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        if (!last) {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing.x, 0.0f));
        }
        const char* lb = lines[i].data();
        const char* le = lb + lines[i].size();
        centre_next(ImGui::CalcTextSize(lb, le).x);
        ImGui::TextUnformatted(lb, le);
        if (!last) {
            ImGui::PopStyleVar();
        }
    }
    ImGui::PopTextWrapPos();
}

}  // namespace

std::string_view busy_text(bool ocr_enabled, bool scanning, bool saving) {
    if (scanning) {
        return tr("Seite wird gescannt …");
    }
    if (saving && ocr_enabled) {
        return tr("PDF wird erstellt – Texterkennung läuft …");
    }
    if (saving) {
        return tr("PDF wird erstellt …");
    }
    return tr("Seite wird begradigt …");
}

namespace {

// A colour with every channel, alpha included, scaled by k: a premultiplied translucent tint of
// the opaque colour, handed to ImGui in the straight form it blends with.
ImU32 scaled(Rgb c, float k) {
    const auto m = [k](float v) { return static_cast<unsigned>(v * k + 0.5f); };
    return from_premultiplied(m(c.r), m(c.g), m(c.b), m(255.0f));
}

void rounded(ImDrawList* p, ImVec2 lo, ImVec2 size, ImU32 colour, float rounding) {
    p->AddRectFilled(lo, ImVec2(lo.x + size.x, lo.y + size.y), colour, rounding);
}

void centred_text(ImDrawList* p, float size, ImVec2 at, ImU32 colour, std::string_view text) {
    ImFont* font = font_for_size(size);
    if (font == nullptr) {
        font = ImGui::GetFont();
    }
    const char* b = text.data();
    const char* e = b + text.size();
    const ImVec2 ext = font->CalcTextSizeA(size, FLT_MAX, 0.0f, b, e);
    p->AddText(font, size, ImVec2(at.x - ext.x * 0.5f, at.y - ext.y * 0.5f), colour, b, e);
}

// The empty state's picture: a sheet passing the scanner's beam, around the point c.
void empty_sheet(ImDrawList* painter, ImVec2 c) {
    const ImVec2 sheet_size(104.0f, 134.0f);
    const ImVec2 s(c.x - sheet_size.x * 0.5f, c.y - 70.0f - sheet_size.y * 0.5f);

    rounded(painter, ImVec2(s.x - 1.0f, s.y + 3.0f - 1.0f),
            ImVec2(sheet_size.x + 2.0f, sheet_size.y + 2.0f), IM_COL32(0, 0, 0, 35), 4.0f);
    rounded(painter, s, sheet_size, IM_COL32(255, 255, 255, 255), 4.0f);
    rounded(painter, ImVec2(s.x + 15.0f, s.y + 12.0f), ImVec2(30.0f, 7.0f), palette_u32(ACCENT),
            2.0f);
    constexpr float LINE_LENGTHS[] = {74.0f, 74.0f, 46.0f, 74.0f, 74.0f, 46.0f};
    for (int i = 0; i < 6; ++i) {
        rounded(painter, ImVec2(s.x + 15.0f, s.y + 26.0f + 15.0f * static_cast<float>(i)),
                ImVec2(LINE_LENGTHS[i], 5.0f), IM_COL32(212, 212, 212, 255), 2.0f);
    }

    const ImVec2 beam_centre(c.x, c.y - 70.0f + 18.0f);
    const ImVec2 core(132.0f, 10.0f);
    const Rgb accent = palette(ACCENT);
    rounded(painter,
            ImVec2(beam_centre.x - core.x * 0.5f - 8.0f, beam_centre.y - core.y * 0.5f - 8.0f),
            ImVec2(core.x + 16.0f, core.y + 16.0f), scaled(accent, 0.15f), 8.0f);
    rounded(painter, ImVec2(beam_centre.x - core.x * 0.5f, beam_centre.y - core.y * 0.5f), core,
            scaled(accent, 0.75f), 5.0f);
}

}  // namespace

void busy_overlay(bool ocr_enabled, bool scanning, const CancelFlag& cancel_flag, bool saving) {
    centre_next(SPINNER_SIZE);
    spinner();
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    centred_wrapped_label(busy_text(ocr_enabled, scanning, saving));
    if (scanning) {
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        const std::string label(tr("Abbrechen"));
        const ImGuiStyle& style = ImGui::GetStyle();
        centre_next(ImGui::CalcTextSize(label.c_str()).x + 2.0f * style.FramePadding.x);
        if (ImGui::Button(label.c_str()) && cancel_flag) {
            cancel_flag->store(true);
        }
    }
}

void overlay_area(bool ocr_enabled, bool scanning, const CancelFlag& cancel_flag, bool saving) {
    ImGui::BeginGroup();
    // Fixes the column at exactly its width whatever the content's own width.
    ImGui::Dummy(ImVec2(BUSY_CARD_COLUMN, 0.0f));
    const ImVec2 origin = ImGui::GetCursorPos();
    ImGui::PushTextWrapPos(origin.x + BUSY_CARD_COLUMN);
    busy_overlay(ocr_enabled, scanning, cancel_flag, saving);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
}

void busy_card(const App& app, ImVec2 area_min, ImVec2 area_max) {
    const ImVec2 centre((area_min.x + area_max.x) * 0.5f, (area_min.y + area_max.y) * 0.5f);
    ImGui::SetNextWindowPos(ImVec2(centre.x - BUSY_CARD_OFFSET_X, centre.y - BUSY_CARD_OFFSET_Y),
                            ImGuiCond_Always);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style.Colors[ImGuiCol_PopupBg]);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(BUSY_CARD_PADDING, BUSY_CARD_PADDING));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, BUSY_CARD_ROUNDING);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, style.PopupBorderSize);
    ImGui::Begin("##busy_card", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    // Kept over the central area even after a click there brought that forward.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    overlay_area(app.ocr_enabled, app.scanning, app.cancel_flag, app.saving);
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

void empty_state(ImDrawList* painter, ImVec2 area_min, ImVec2 area_max) {
    // The drawing spans from the sheet's top to the last line's foot around its point c; the
    // words alone from the title's top. The whole is centred, and where the window leaves too
    // little height for the sheet, the words stand alone rather than being cut off.
    constexpr float SHEET_TOP = -137.0f;
    constexpr float TITLE_TOP = 16.0f;
    constexpr float LAST_LINE_FOOT = 90.0f;
    constexpr float MARGIN = 8.0f;
    const float height = area_max.y - area_min.y;
    const bool sheet = height >= LAST_LINE_FOOT - SHEET_TOP + 2.0f * MARGIN;
    const float top = sheet ? SHEET_TOP : TITLE_TOP;
    const ImVec2 c((area_min.x + area_max.x) * 0.5f,
                   (area_min.y + area_max.y) * 0.5f - (top + LAST_LINE_FOOT) * 0.5f);
    if (sheet) {
        empty_sheet(painter, c);
    }

    const ImU32 title = DARK ? IM_COL32(225, 225, 225, 255) : IM_COL32(60, 60, 60, 255);
    centred_text(painter, 20.0f, ImVec2(c.x, c.y + 28.0f), title, tr("Noch keine Seiten"));
    const ImU32 weak = palette_u32(WEAK_TEXT);
    centred_text(painter, 14.0f, ImVec2(c.x, c.y + 58.0f), weak,
                 tr("Dokument einlegen und oben auf „Scannen“ klicken."));
    centred_text(painter, 14.0f, ImVec2(c.x, c.y + 80.0f), weak,
                 tr("Weitere Seiten nacheinander scannen – gesichert wird alles als ein PDF."));
}

}  // namespace tv
