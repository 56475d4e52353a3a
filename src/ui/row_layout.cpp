/*
 * Places the controls of one row by moving the ImGui cursor. The constructor takes the cursor and
 * the window's content right edge as the row's area. next walks left to right and wraps when
 * allowed, next_from_right walks leftward from the right end, and finish hands the cursor back to
 * ImGui below the last line. room is what lies between the two runs.
 */
#include "ui/row_layout.h"

#include <algorithm>

#include <imgui_internal.h>

namespace tv {

RowLayout::RowLayout(float height, float spacing, bool wrap)
    : height_(height), spacing_(spacing), wrap_(wrap) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    left_ = start.x;
    line_top_ = start.y;
    x_ = left_;
    right_ = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    rx_ = right_;
}

void RowLayout::place(float x, float h) {
    // Whole points keep text and icons on the pixel grid.
    ImGui::SetCursorScreenPos(
        ImVec2(IM_FLOOR(x), IM_FLOOR(line_top_ + std::max(0.0f, (height_ - h) * 0.5f))));
}

void RowLayout::next(ImVec2 size, float keep_with) {
    float x = line_empty_ ? x_ : x_ + spacing_;
    // A nonzero keep_with adds its width plus one spacing, so a label wraps together with the
    // control after it.
    const float together = keep_with > 0.0f ? spacing_ + keep_with : 0.0f;
    // The first control on a line never wraps, even when it is too wide.
    if (wrap_ && !line_empty_ && x + size.x + together > right_) {
        line_top_ += height_ + ImGui::GetStyle().ItemSpacing.y;
        x = left_;
    }
    place(x, size.y);
    x_ = x + size.x;
    line_empty_ = false;
}

void RowLayout::space(float width) {
    x_ += width;
}

void RowLayout::next_from_right(ImVec2 size) {
    const float end = right_empty_ ? rx_ : rx_ - spacing_;
    const float x = end - size.x;
    place(x, size.y);
    rx_ = x;
    right_empty_ = false;
}

void RowLayout::finish() {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float bottom = line_top_ + height_;
    // ImGui's internal cursor state is written directly; raising CursorMaxPos makes the window's
    // content size include the row.
    w->DC.CursorPos = ImVec2(left_, bottom);
    w->DC.CursorPosPrevLine = ImVec2(left_, line_top_);
    w->DC.CurrLineSize = ImVec2(0.0f, 0.0f);
    w->DC.CursorMaxPos.y = std::max(w->DC.CursorMaxPos.y, bottom);
}

void row_gap(float gap) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->DC.CursorPos.y += gap;
}

float run_width(std::initializer_list<float> widths, float spacing) {
    float sum = 0.0f;
    for (float w : widths) {
        sum += w;
    }
    return widths.size() == 0 ? 0.0f : sum + spacing * static_cast<float>(widths.size() - 1);
}

}  // namespace tv
