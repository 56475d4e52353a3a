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

bool page_button(RowLayout& row, const char* id, std::size_t icon, std::string_view text,
                 std::string_view tooltip, bool enabled) {
    row.next_from_right(icon_button_size(text));
    const bool clicked = icon_button(id, icon, text, {.enabled = enabled});
    item_tooltip(tooltip);
    return clicked;
}

}  // namespace

void page_actions(RowLayout& row, App& app, Context& ctx) {
    row.set_spacing(PAGE_ACTIONS_SPACING);
    const bool base = !app.pages.empty() && !app.scanning;
    const std::size_t count = app.pages.size();

    // Placed right to left: the first button stands at the far right.
    if (page_button(row, "##delete", 4, tr("Löschen"), tr("Entf"), base)) {
        delete_selected_pages(app);
    }
    if (page_button(row, "##down", 6, {}, tr("Nach unten"), base && app.current_page + 1 < count)) {
        move_selected_pages(app, /*up=*/false);
    }
    if (page_button(row, "##up", 5, {}, tr("Nach oben"), base && app.current_page > 0)) {
        move_selected_pages(app, /*up=*/true);
    }
    if (page_button(row, "##rotate_right", 3, tr("Rechts drehen"), tr("Strg+R"), base)) {
        rotate_selected_pages(app, ctx, /*clockwise=*/true);
    }
    if (page_button(row, "##rotate_left", 2, tr("Links drehen"), tr("Strg+L"), base)) {
        rotate_selected_pages(app, ctx, /*clockwise=*/false);
    }
    if (page_button(row, "##straighten", 26, tr("Begradigen"),
                    tr("Seite automatisch begradigen und zuschneiden"),
                    base && app.straighten_pending == 0)) {
        start_straighten(app, ctx.repaint);
    }
}

}  // namespace tv
