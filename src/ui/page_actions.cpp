/*
 * Places the page buttons of the top row from right to left and carries out the action of the one
 * clicked. A table gives each action its id, icon, German text key and tooltip, translated through
 * tr when drawn. Widths come from icon_button_size, so the fit check agrees with the space the row
 * reserves, and every button drops its text at once when the full set would not fit. Enabling
 * needs pages and no running scan, plus, for some actions, the current page's position or no
 * straightening still pending.
 */
#include <array>
#include <string>

#include "app/page_list.h"
#include "app/straighten_workers.h"
#include "base/i18n.h"
#include "ui/icon_button.h"
#include "ui/row_layout.h"
#include "ui/top_rows.h"

namespace tv {

namespace {

inline constexpr float PAGE_ACTIONS_SPACING = 6.0f;

enum class PageAction { Delete, Down, Up, RotateRight, RotateLeft, Straighten };

struct PageButton {
    PageAction action;
    const char* id;
    std::size_t icon;
    const char* text;  // German key; none for the buttons that only ever show their icon
    const char* tooltip;
};

// In the order they are placed, right to left: the first stands at the far right.
const std::array<PageButton, 6> PAGE_BUTTONS = {{
    {PageAction::Delete, "##delete", 4, "Löschen", "Entf"},
    {PageAction::Down, "##down", 6, nullptr, "Nach unten"},
    {PageAction::Up, "##up", 5, nullptr, "Nach oben"},
    {PageAction::RotateRight, "##rotate_right", 3, "Rechts drehen", "Strg+R"},
    {PageAction::RotateLeft, "##rotate_left", 2, "Links drehen", "Strg+L"},
    {PageAction::Straighten, "##straighten", 26, "Begradigen",
     "Seite automatisch begradigen und zuschneiden"},
}};

// No text for a button that never has one, nor for any button while the row shows icons only.
std::string_view shown_text(const PageButton& b, bool icon_only) {
    return b.text == nullptr || icon_only ? std::string_view{} : tr(b.text);
}

float page_actions_width(bool icon_only) {
    float sum = 0.0f;
    for (const PageButton& b : PAGE_BUTTONS) {
        sum += icon_button_size(shown_text(b, icon_only)).x;
    }
    // Buttons are separated by the spacing, one gap fewer than buttons: six buttons add five gaps
    // of 6, that is 30.
    return sum + PAGE_ACTIONS_SPACING * static_cast<float>(PAGE_BUTTONS.size() - 1);
}

}  // namespace

float page_actions_min_width() {
    return page_actions_width(/*icon_only=*/true);
}

void page_actions(RowLayout& row, App& app, Context& ctx, bool icons_only) {
    // The buttons give up their texts together, before the controls on the left of the row
    // give up theirs, so that the row never runs over itself.
    const bool icon_only = icons_only || page_actions_width(/*icon_only=*/false) > row.room();
    row.set_spacing(PAGE_ACTIONS_SPACING);
    // Every button needs at least one page and no scan in progress.
    const bool base = !app.pages.empty() && !app.scanning;
    const std::size_t count = app.pages.size();

    for (const PageButton& b : PAGE_BUTTONS) {
        bool enabled = base;
        if (b.action == PageAction::Down) {
            // Moving down needs a page after the current one: with 3 pages and current page 2, 2 +
            // 1 < 3 fails.
            enabled = base && app.current_page + 1 < count;
        } else if (b.action == PageAction::Up) {
            enabled = base && app.current_page > 0;
        } else if (b.action == PageAction::Straighten) {
            // Straightening stays off while earlier straightening work is still pending.
            enabled = base && app.straighten_pending == 0;
        }
        const std::string_view text = shown_text(b, icon_only);
        row.next_from_right(icon_button_size(text));
        const bool clicked = icon_button(b.id, b.icon, text, {.enabled = enabled});
        // Icon-only buttons get a tooltip that names them, shown even when disabled; the others
        // follow button_tooltip's rule.
        if (b.text == nullptr) {
            icon_tooltip(tr(b.tooltip));
        } else {
            button_tooltip(tr(b.text), tr(b.tooltip), icon_only);
        }
        if (!clicked) {
            continue;
        }
        // The action runs after the button and its tooltip are drawn, so the rest of the row still
        // draws this frame.
        switch (b.action) {
            case PageAction::Delete:
                delete_selected_pages(app);
                break;
            case PageAction::Down:
                move_selected_pages(app, /*up=*/false);
                break;
            case PageAction::Up:
                move_selected_pages(app, /*up=*/true);
                break;
            case PageAction::RotateRight:
                rotate_selected_pages(app, ctx, /*clockwise=*/true);
                break;
            case PageAction::RotateLeft:
                rotate_selected_pages(app, ctx, /*clockwise=*/false);
                break;
            case PageAction::Straighten:
                start_straighten(app, ctx.repaint);
                break;
        }
    }
}

}  // namespace tv
