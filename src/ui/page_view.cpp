#include "ui/page_view.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "app/page_list.h"
#include "ui/annotation_painter.h"
#include "ui/palette.h"

namespace tv {

namespace {

struct Shadow {
    float offset_y;
    float grow;
    float rounding;
    int alpha;
};
constexpr Shadow PAGE_SHADOWS[] = {{4.0f, 2.0f, 3.0f, 28}, {1.5f, 0.5f, 2.0f, 50}};

constexpr float SELECTION_GROW = 3.0f;
constexpr float SELECTION_ROUNDING = 2.0f;
constexpr float SELECTION_STROKE = 1.5f;

// ImGui 1.86 has no grab-hand cursors; these are the nearest shapes it offers. Its missing
// crosshair comes from the platform.
constexpr ImGuiMouseCursor CURSOR_TEXT = ImGuiMouseCursor_TextInput;
constexpr ImGuiMouseCursor CURSOR_GRAB = ImGuiMouseCursor_Hand;
constexpr ImGuiMouseCursor CURSOR_GRABBING = ImGuiMouseCursor_ResizeAll;

float or_avail(float sum, float avail) {
    return std::isnan(sum) ? avail : std::max(avail, sum);
}

// The canvas fills the room that the scroll area leaves beside its scroll bars. A bar that is
// shown narrows the room across it; a canvas as wide as the area would then overflow it by the
// bar's width, bring up a needless second bar and put the page off centre.
ImVec2 canvas_size(ImVec2 avail, ImVec2 display, float margin) {
    const ImVec2 need(display.x + 2.0f * margin, display.y + 2.0f * margin);
    const float bar = ImGui::GetStyle().ScrollbarSize;
    // A sum that is not a number overflows nothing.
    bool vertical = need.y > avail.y;
    const bool horizontal = need.x > avail.x - (vertical ? bar : 0.0f);
    vertical = vertical || (horizontal && need.y > avail.y - bar);
    const ImVec2 room(avail.x - (vertical ? bar : 0.0f), avail.y - (horizontal ? bar : 0.0f));
    return {or_avail(need.x, room.x), or_avail(need.y, room.y)};
}

struct Canvas {
    Box rect;     // the picture on screen
    ImVec2 size;  // rect's size
    float aspect;

    Point normalised(ImVec2 pos) const {
        return {std::clamp((pos.x - rect.min_x) / size.x, 0.0f, 1.0f),
                std::clamp((pos.y - rect.min_y) / size.y, 0.0f, 1.0f)};
    }
};

std::optional<std::size_t> hit(const App& app, std::size_t page_index, ImVec2 pos,
                               const Canvas& c) {
    return hit_test_annotation(app.pages, page_index, Point{pos.x, pos.y}, c.rect, c.aspect);
}

std::optional<std::pair<std::size_t, std::size_t>> selection_at(const App& app,
                                                                std::size_t page_index, ImVec2 pos,
                                                                const Canvas& c) {
    if (auto i = hit(app, page_index, pos, c)) {
        return std::make_pair(page_index, *i);
    }
    return std::nullopt;
}

// Moves the selected comment by this frame's pointer movement, keeping its padded box on the
// page (a comment already sticking out can come back, not go further).
void move_selected(App& app, std::size_t page_index, const Canvas& c) {
    if (!app.selected_annotation || app.selected_annotation->first != page_index ||
        page_index >= app.pages.size()) {
        return;
    }
    auto& comments = app.pages[page_index].annotations;
    const std::size_t index = app.selected_annotation->second;
    if (index >= comments.size()) {
        return;
    }
    const ImVec2 delta = ImGui::GetIO().MouseDelta;
    const Box b = annotation_bounds(comments[index], c.aspect);
    const float dx =
        std::clamp(delta.x / c.size.x, -std::max(b.min_x, 0.0f), std::max(1.0f - b.max_x, 0.0f));
    const float dy =
        std::clamp(delta.y / c.size.y, -std::max(b.min_y, 0.0f), std::max(1.0f - b.max_y, 0.0f));
    for (Point& p : comments[index].points) {
        p.x += dx;
        p.y += dy;
    }
    app.unsaved_changes = true;
}

std::optional<AnnotationKind> drawn_kind(AnnotationTool tool) {
    switch (tool) {
        case AnnotationTool::Pen:
            return AnnotationKind::Pen;
        case AnnotationTool::Highlighter:
            return AnnotationKind::Highlighter;
        case AnnotationTool::Arrow:
            return AnnotationKind::Arrow;
        case AnnotationTool::Rectangle:
            return AnnotationKind::Rectangle;
        case AnnotationTool::Ellipse:
            return AnnotationKind::Ellipse;
        case AnnotationTool::Redact:
            return AnnotationKind::Redact;
        case AnnotationTool::View:
        case AnnotationTool::Text:
            break;
    }
    return std::nullopt;
}

bool freehand(AnnotationKind k) {
    return k == AnnotationKind::Pen || k == AnnotationKind::Highlighter;
}

Annotation start_drawing(const App& app, AnnotationKind kind, Point at) {
    Annotation a;
    a.kind = kind;
    a.colour = ANNOTATION_COLOURS[std::min(app.colour_index, ANNOTATION_COLOURS.size() - 1)];
    const std::size_t t = std::min(app.thickness_index, STROKE_WIDTHS.size() - 1);
    if (kind == AnnotationKind::Highlighter) {
        a.width = HIGHLIGHTER_WIDTHS[t];
    } else if (kind != AnnotationKind::Redact) {
        a.width = STROKE_WIDTHS[t];
    }
    a.points.push_back(at);
    if (!freehand(kind)) {
        a.points.push_back(at);
    }
    return a;
}

void extend_drawing(Annotation& a, Point q, const Canvas& c) {
    if (freehand(a.kind)) {
        const Point last = a.points.back();
        const float dx = (q.x - last.x) * c.size.x;
        const float dy = (q.y - last.y) * c.size.y;
        if (dx * dx + dy * dy > FREEHAND_MIN_STEP_SQ) {
            a.points.push_back(q);
        }
    } else if (a.points.size() >= 2) {
        a.points[1] = q;
    }
}

bool worth_keeping(const Annotation& a, const Canvas& c) {
    if (a.points.empty()) {
        return false;
    }
    if (freehand(a.kind)) {
        return true;
    }
    const Point p0 = a.points[0];
    const Point p1 = a.points.size() > 1 ? a.points[1] : p0;
    return c.size.x * std::fabs(p1.x - p0.x) > MIN_SHAPE_EXTENT ||
           c.size.y * std::fabs(p1.y - p0.y) > MIN_SHAPE_EXTENT;
}

void paint(ImDrawList* painter, const Texture& texture, const App& app, std::size_t page_index,
           const Canvas& c) {
    const ImVec2 lo(c.rect.min_x, c.rect.min_y);
    const ImVec2 hi(c.rect.max_x, c.rect.max_y);
    for (const Shadow& s : PAGE_SHADOWS) {
        painter->AddRectFilled(ImVec2(lo.x - s.grow, lo.y + s.offset_y - s.grow),
                               ImVec2(hi.x + s.grow, hi.y + s.offset_y + s.grow),
                               IM_COL32(0, 0, 0, s.alpha), s.rounding);
    }
    const TextureExtent extent = texture.extent();
    painter->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture.id())), lo,
                      hi, ImVec2(0, 0), ImVec2(extent.u, extent.v), IM_COL32_WHITE);

    if (page_index < app.pages.size()) {
        const auto& comments = app.pages[page_index].annotations;
        paint_annotations(painter, c.rect, comments);
        if (app.selected_annotation && app.selected_annotation->first == page_index &&
            app.selected_annotation->second < comments.size()) {
            const Box b = annotation_bounds(comments[app.selected_annotation->second], c.aspect);
            // The stroke lies wholly outside the grown box: its centre line is half a stroke
            // further out.
            const float out = SELECTION_GROW + SELECTION_STROKE * 0.5f;
            painter->PathRect(
                ImVec2(lo.x + b.min_x * c.size.x - out, lo.y + b.min_y * c.size.y - out),
                ImVec2(lo.x + b.max_x * c.size.x + out, lo.y + b.max_y * c.size.y + out),
                SELECTION_ROUNDING + SELECTION_STROKE * 0.5f);
            painter->PathStroke(palette_u32(ACCENT), ImDrawFlags_Closed, SELECTION_STROKE);
        }
    }
    if (app.drawing) {
        paint_annotations(painter, c.rect, std::vector<Annotation>{*app.drawing});
    }
}

// A drag belongs to one unbroken run of frames in which the canvas took input on the same page.
// Records this frame and says whether the previous frame was such a frame; false while the
// canvas takes no input.
bool input_continues(bool input, std::size_t page_index) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID frame_key = ImGui::GetID("##page_canvas_frame");
    const ImGuiID page_key = ImGui::GetID("##page_canvas_page");
    const int frame = ImGui::GetFrameCount();
    const bool continues = input && storage->GetInt(frame_key, -1) == frame - 1 &&
                           storage->GetInt(page_key, -1) == static_cast<int>(page_index);
    if (input) {
        storage->SetInt(frame_key, frame);
        storage->SetInt(page_key, static_cast<int>(page_index));
    }
    return continues;
}

void pointer_input(App& app, std::size_t page_index, const Canvas& c, bool continues,
                   WindowCommands& window) {
    // One interaction area over the visible part of the picture, the same id every frame.
    const ImRect visible = ImGui::GetCurrentWindow()->InnerClipRect;
    const ImVec2 lo(std::max(c.rect.min_x, visible.Min.x), std::max(c.rect.min_y, visible.Min.y));
    const ImVec2 hi(std::min(c.rect.max_x, visible.Max.x), std::min(c.rect.max_y, visible.Max.y));
    if (!(hi.x > lo.x && hi.y > lo.y)) {
        return;
    }
    // The cursor is not put back afterwards: that would grow the content past the canvas.
    ImGui::SetCursorScreenPos(lo);
    const bool clicked = ImGui::InvisibleButton("##page_canvas", ImVec2(hi.x - lo.x, hi.y - lo.y));
    const ImGuiID id = ImGui::GetItemID();
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const bool active = ImGui::IsItemActive();

    // ImGui reports dragging as a state; the start and stop are its edges, kept per item.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const bool dragging = active && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    // After a break in the input a drag still held is neither started nor stopped anew: it
    // belonged to what was cut off.
    const bool was_dragging = continues ? storage->GetBool(id, false) : dragging;
    storage->SetBool(id, dragging);
    const bool drag_started = dragging && !was_dragging;
    const bool drag_stopped = was_dragging && !dragging;
    const bool click = clicked && !was_dragging;

    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 pos = io.MousePos;
    const bool pos_known = ImGui::IsMousePosValid(&pos);

    bool crosshair = hovered && app.current_tool != AnnotationTool::Text;
    if (hovered && app.current_tool == AnnotationTool::Text) {
        ImGui::SetMouseCursor(CURSOR_TEXT);
    }

    switch (app.current_tool) {
        case AnnotationTool::View: {
            if (hovered && !dragging && pos_known && hit(app, page_index, pos, c)) {
                ImGui::SetMouseCursor(CURSOR_GRAB);
                crosshair = false;
            }
            if (drag_started) {
                app.selected_annotation =
                    selection_at(app, page_index, io.MouseClickedPos[ImGuiMouseButton_Left], c);
            }
            if (dragging) {
                move_selected(app, page_index, c);
                ImGui::SetMouseCursor(CURSOR_GRABBING);
                crosshair = false;
            } else if (click) {
                app.selected_annotation.reset();
                if (pos_known) {
                    app.selected_annotation = selection_at(app, page_index, pos, c);
                }
            }
            break;
        }
        case AnnotationTool::Text:
            if (click && pos_known) {
                app.pending_text = PendingText{{}, c.normalised(pos), false};
            }
            break;
        default: {
            const auto kind = drawn_kind(app.current_tool);
            if (!kind) {
                break;
            }
            // ImGui reports the drag only once the pointer has moved a few points; the drawing
            // starts where the button went down all the same.
            const ImVec2 press = io.MouseClickedPos[ImGuiMouseButton_Left];
            if (drag_started && ImGui::IsMousePosValid(&press)) {
                app.drawing = start_drawing(app, *kind, c.normalised(press));
            }
            if (dragging && pos_known && app.drawing) {
                extend_drawing(*app.drawing, c.normalised(pos), c);
            }
            if (drag_stopped && app.drawing) {
                Annotation a = std::move(*app.drawing);
                app.drawing.reset();
                if (worth_keeping(a, c) && page_index < app.pages.size()) {
                    app.pages[page_index].annotations.push_back(std::move(a));
                    app.unsaved_changes = true;
                }
            }
            break;
        }
    }
    if (crosshair) {
        window.show_crosshair_cursor();
    }
}

}  // namespace

void page_view(ImVec2 avail, ImVec2 display, float margin, const Texture& texture, App& app,
               std::size_t page_index, WindowCommands& window) {
    const ImVec2 canvas = canvas_size(avail, display, margin);
    ImGui::Dummy(canvas);
    const ImVec2 cmin = ImGui::GetItemRectMin();
    const ImVec2 cmax = ImGui::GetItemRectMax();
    const ImVec2 centre((cmin.x + cmax.x) * 0.5f, (cmin.y + cmax.y) * 0.5f);

    Canvas c{};
    c.rect = Box{centre.x - display.x * 0.5f, centre.y - display.y * 0.5f,
                 centre.x + display.x * 0.5f, centre.y + display.y * 0.5f};
    c.size = ImVec2(c.rect.max_x - c.rect.min_x, c.rect.max_y - c.rect.min_y);
    c.aspect = c.size.y / c.size.x;

    // A drawing cut off by a pause of the input (a scan started from the keyboard, the tools
    // hidden, the page gone from view) is dropped rather than finished later on whatever page is
    // shown then.
    const bool input = app.annotate_mode && !app.scanning;
    const bool continues = input_continues(input, page_index);
    if (!continues) {
        app.drawing.reset();
    }

    paint(ImGui::GetWindowDrawList(), texture, app, page_index, c);
    app.image_rect = c.rect;

    if (input) {
        pointer_input(app, page_index, c, continues, window);
    }
}

}  // namespace tv
