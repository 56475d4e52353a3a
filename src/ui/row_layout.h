// Placement of one row of the top panel: controls of known size set side by side, vertically
// centred on the row's line, wrapping where asked, plus a right-to-left run at the row's end.
#pragma once

#include <initializer_list>

#include <imgui.h>

namespace tv {

// ImGui has no layout containers, so each row measures its controls before drawing them and
// puts the cursor where the control is to stand. GUI thread, inside a window.
class RowLayout {
public:
    // `height` is the height of one line of the row; `spacing` the horizontal gap between
    // neighbouring controls; `wrap` lets a control that does not fit start a further line.
    RowLayout(float height, float spacing, bool wrap = false);

    // Puts the cursor for the next control of `size`, left to right. `keep_with` is the width
    // of what follows and must stay on the same line (a combo after its label).
    void next(ImVec2 size, float keep_with = 0.0f);
    // Horizontal space after the last control, besides the spacing.
    void space(float width);
    // Puts the cursor for the next control of `size` at the right end, right to left: the first
    // one placed stands at the far right.
    void next_from_right(ImVec2 size);

    void set_spacing(float spacing) { spacing_ = spacing; }

    // Leaves the cursor at the start of the line below the row, without a gap.
    void finish();

    // The x of the right end of the row's area.
    float right() const { return right_; }
    // The width of the row's area.
    float width() const { return right_ - left_; }
    // The width still free for a right-to-left run: from the last control on the left, with
    // the spacing after it, to the right end (or to the last control placed from the right).
    float room() const { return rx_ - (line_empty_ ? x_ : x_ + spacing_); }

private:
    void place(float x, float h);

    float left_ = 0.0f;
    float right_ = 0.0f;
    float line_top_ = 0.0f;
    float height_ = 0.0f;
    float spacing_ = 0.0f;
    bool wrap_ = false;
    float x_ = 0.0f;  // where the next control may start, spacing not included
    bool line_empty_ = true;
    float rx_ = 0.0f;  // where the next right-to-left control must end
    bool right_empty_ = true;
};

// Starts the next row `gap` points below the current cursor line.
void row_gap(float gap);

// The width of controls of `widths` set side by side with `spacing` between neighbours.
float run_width(std::initializer_list<float> widths, float spacing);

}  // namespace tv
