/*
 * Handles the main window's keyboard shortcuts once per frame. handle_shortcuts runs the shortcuts
 * that need the command modifier first. Unless a text field is being edited, it then handles the
 * plain keys for deleting, deselecting and stepping through pages. Every shortcut goes through
 * consume_key, which clears the press from ImGui's input so that widgets drawn later in the frame
 * do not act on it too. Changes to the page selection keep current_page, selection_anchor and the
 * pages' selected flags in step, and drop any selected comment.
 */
#include "ui/shortcuts.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/import.h"
#include "app/page_list.h"
#include "app/save_flow.h"
#include "app/scan_start.h"
#include "scan/scan.h"
#include "ui/keys.h"
#include "ui/zoom.h"

namespace tv {

bool consume_key(int key) {
    ImGuiIO& io = ImGui::GetIO();
    // Keys outside the KeysDown array never count as pressed, and this check also keeps the writes
    // below inside both arrays.
    if (key < 0 || key >= IM_ARRAYSIZE(io.KeysDown)) {
        return false;
    }
    // Auto-repeat of a held key is ignored; only the frame of the first press counts.
    if (!ImGui::IsKeyPressed(key, /*repeat=*/false)) {
        return false;
    }
    // Widgets read the duration of this frame; clearing the down state as well keeps NewFrame
    // from reporting the same press again next frame while the key is still held.
    io.KeysDown[key] = false;
    io.KeysDownDuration[key] = -1.0f;
    return true;
}

bool text_field_has_focus() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // True only when the active widget is the one whose text-edit state ImGui keeps, that is, a
    // text field being edited.
    return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
}

bool command_held() {
    const ImGuiIO& io = ImGui::GetIO();
    return io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl;
}

namespace {

void select_only(App& app, std::size_t index) {
    for (Page& p : app.pages) {
        p.selected = false;
    }
    app.pages[index].selected = true;
    app.current_page = index;
    app.selection_anchor = index;
    app.selected_annotation.reset();
}

void command_shortcuts(App& app, Context& ctx) {
    if (!command_held()) {
        return;
    }
    if (consume_key(keys::S)) {
        save_pdf_dialog(app, ctx);
    }
    // The || stops at the first key taken, so if both Enter keys are pressed in one frame, the
    // keypad press is left in the input.
    if (consume_key(keys::ENTER) || consume_key(keys::KP_ENTER)) {
        start_scan(app, ctx.repaint);
    }
    // Taken even while a text field has focus, so the field does not select its text either.
    if (consume_key(keys::A) && !text_field_has_focus()) {
        for (Page& p : app.pages) {
            p.selected = true;
        }
        app.selected_annotation.reset();
    }
    if (consume_key(keys::O)) {
        pick_pictures(app, ctx);
    }
    if (consume_key(keys::Z)) {
        // The bounds check covers a current_page at or past the end, as happens with no pages;
        // undo removes that page's newest comment.
        if (app.current_page < app.pages.size() &&
            !app.pages[app.current_page].annotations.empty()) {
            app.pages[app.current_page].annotations.pop_back();
            app.unsaved_changes = true;
        }
        app.selected_annotation.reset();
    }
    if (consume_key(keys::R)) {
        rotate_selected_pages(app, ctx, /*clockwise=*/true);
    }
    if (consume_key(keys::L)) {
        rotate_selected_pages(app, ctx, /*clockwise=*/false);
    }
    if (consume_key(keys::PLUS) || consume_key(keys::KP_ADD) || consume_key(keys::EQUAL)) {
        zoom_in(app);
    }
    if (consume_key(keys::MINUS) || consume_key(keys::KP_SUBTRACT)) {
        zoom_out(app);
    }
    if (consume_key(keys::DIGIT_0) || consume_key(keys::KP_0)) {
        app.zoom_mode = ZoomMode::Fit;
    }
}

void plain_shortcuts(App& app) {
    if (consume_key(keys::DELETE) || consume_key(keys::BACKSPACE)) {
        // The index is copied before the reset because the copy alone decides whether a comment or
        // the selected pages are deleted.
        const auto selected = app.selected_annotation;
        app.selected_annotation.reset();
        // A selected comment whose page or index no longer exists falls through to deleting the
        // selected pages.
        if (selected && selected->first < app.pages.size() &&
            selected->second < app.pages[selected->first].annotations.size()) {
            auto& list = app.pages[selected->first].annotations;
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(selected->second));
            app.unsaved_changes = true;
        } else {
            delete_selected_pages(app);
        }
    }
    if (consume_key(keys::ESCAPE)) {
        app.selected_annotation.reset();
    }
    if (consume_key(keys::DOWN)) {
        if (app.current_page + 1 < app.pages.size()) {
            select_only(app, app.current_page + 1);
        }
    }
    if (consume_key(keys::UP)) {
        // current_page can lie past the end, and the second test keeps select_only from indexing
        // outside pages.
        if (app.current_page > 0 && app.current_page - 1 < app.pages.size()) {
            select_only(app, app.current_page - 1);
        }
    }
}

}  // namespace

void handle_shortcuts(App& app, Context& ctx) {
    command_shortcuts(app, ctx);
    // While text is being typed, Delete, Backspace, Escape and the arrow keys are left for the
    // text field.
    if (!text_field_has_focus()) {
        plain_shortcuts(app);
    }
}

}  // namespace tv
