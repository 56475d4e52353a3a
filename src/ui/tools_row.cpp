#include <array>
#include <string>

#include <imgui_internal.h>

#include "base/i18n.h"
#include "ui/icon_button.h"
#include "ui/palette.h"
#include "ui/row_layout.h"
#include "ui/top_rows.h"

namespace tv {

namespace {

inline constexpr float TOOLS_ROW_SPACING = 6.0f;
inline constexpr float GROUP_GAP = 10.0f;
const ImVec2 SWATCH_CELL{22.0f, 22.0f};
const ImVec2 THICKNESS_CELL{30.0f, 24.0f};
inline constexpr float THICKNESS_LINE_INSET = 7.0f;
inline constexpr float CELL_ROUNDING = 5.0f;
// Swatches and thickness cells take effect on the press, as the tool buttons do: the press
// takes the focus from a text comment being typed, which commits it in the same frame, and the
// text is to take the colour and size just chosen.
inline constexpr ImGuiButtonFlags CELL_PRESS = ImGuiButtonFlags_PressedOnClick;

struct ToolButton {
    AnnotationTool tool;
    std::size_t icon;
    const char* tooltip;  // German key
    const char* id;
};

const std::array<ToolButton, 8> TOOL_BUTTONS = {{
    {AnnotationTool::View, 16, "Ansehen (kein Werkzeug)", "##tool_view"},
    {AnnotationTool::Pen, 17, "Stift", "##tool_pen"},
    {AnnotationTool::Highlighter, 18, "Textmarker", "##tool_highlighter"},
    {AnnotationTool::Arrow, 19, "Pfeil", "##tool_arrow"},
    {AnnotationTool::Rectangle, 20, "Rechteck", "##tool_rectangle"},
    {AnnotationTool::Ellipse, 21, "Ellipse", "##tool_ellipse"},
    {AnnotationTool::Text, 22, "Text", "##tool_text"},
    {AnnotationTool::Redact, 25, "Schwärzen (wird beim Speichern endgültig ins Bild eingebrannt)",
     "##tool_redact"},
}};

// A colour through the style alpha, so that a disabled row is drawn dimmed.
ImU32 dimmed(ImU32 c) {
    return ImGui::GetColorU32(ImGui::ColorConvertU32ToFloat4(c));
}

void tools_row_content(RowLayout& row, bool enabled, App& app) {
    ImGui::BeginDisabled(!enabled);
    ImDrawList* list = ImGui::GetWindowDrawList();

    for (const ToolButton& b : TOOL_BUTTONS) {
        row.next(icon_button_size({}));
        if (icon_button(b.id, b.icon, {},
                        {.selected = app.current_tool == b.tool, .on_press = true})) {
            app.current_tool = b.tool;
            app.pending_text.reset();
        }
        icon_tooltip(tr(b.tooltip));
    }

    row.space(GROUP_GAP);
    for (std::size_t i = 0; i < ANNOTATION_COLOURS.size(); ++i) {
        row.next(SWATCH_CELL);
        const std::string id = "##colour" + std::to_string(i);
        if (ImGui::InvisibleButton(id.c_str(), SWATCH_CELL, CELL_PRESS)) {
            app.colour_index = i;
        }
        const bool hovered = ImGui::IsItemHovered();
        const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        const ImVec2 c = r.GetCenter();
        const Rgb col = ANNOTATION_COLOURS[i];
        list->AddCircleFilled(c, 8.0f, dimmed(IM_COL32(col.r, col.g, col.b, 255)), 24);
        if (app.colour_index == i) {
            list->AddCircle(c, 11.0f, dimmed(palette_u32(ACCENT)), 32, 2.0f);
        } else if (hovered) {
            list->AddCircle(c, 10.0f, dimmed(palette_u32(WEAK_TEXT)), 32, 1.0f);
        }
        icon_tooltip(tr("Farbe"));
    }

    row.space(GROUP_GAP);
    for (std::size_t j = 0; j < THICKNESS_PREVIEW_WIDTHS.size(); ++j) {
        row.next(THICKNESS_CELL);
        const std::string id = "##thickness" + std::to_string(j);
        if (ImGui::InvisibleButton(id.c_str(), THICKNESS_CELL, CELL_PRESS)) {
            app.thickness_index = j;
        }
        const bool hovered = ImGui::IsItemHovered();
        const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        if (app.thickness_index == j) {
            list->AddRectFilled(r.Min, r.Max, dimmed(palette_u32(SELECTION_FILL)), CELL_ROUNDING);
        } else if (hovered) {
            list->AddRectFilled(r.Min, r.Max, dimmed(IM_COL32(0, 0, 0, 18)), CELL_ROUNDING);
        }
        const float y = r.GetCenter().y;
        list->AddLine(ImVec2(r.Min.x + THICKNESS_LINE_INSET, y),
                      ImVec2(r.Max.x - THICKNESS_LINE_INSET, y), ImGui::GetColorU32(ImGuiCol_Text),
                      THICKNESS_PREVIEW_WIDTHS[j]);
        icon_tooltip(tr("Dicke"));
    }

    row.space(GROUP_GAP);
    const bool has =
        app.current_page < app.pages.size() && !app.pages[app.current_page].annotations.empty();
    // A window too narrow for the whole row moves undo to the next line together with the
    // remove-all button, which needs at least its icon's room beside it.
    row.next(icon_button_size({}), icon_button_size({}).x);
    if (icon_button("##undo", 23, {}, {.enabled = has})) {
        app.pages[app.current_page].annotations.pop_back();
        app.unsaved_changes = true;
        app.selected_annotation.reset();
    }
    icon_tooltip(tr("Rückgängig (Strg+Z)"));

    const std::string_view remove_all = tr("Alle Kommentare entfernen");
    // The last control of the row shows its icon alone where its text would run out of the row.
    const bool icon_only = icon_button_size(remove_all).x > row.room();
    const std::string_view shown = icon_only ? std::string_view{} : remove_all;
    row.next(icon_button_size(shown));
    if (icon_button("##remove_all", 4, shown, {.enabled = has})) {
        app.pages[app.current_page].annotations.clear();
        app.unsaved_changes = true;
        app.selected_annotation.reset();
    }
    if (icon_only) {
        button_tooltip(remove_all, {}, /*icon_only=*/true);
    }

    ImGui::EndDisabled();
}

}  // namespace

void tools_row(bool enabled, App& app) {
    RowLayout row(ImGui::GetFrameHeight(), TOOLS_ROW_SPACING, /*wrap=*/true);
    tools_row_content(row, enabled, app);
    row.finish();
}

}  // namespace tv
