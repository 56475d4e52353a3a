/*
 * Draws the toolbar row each frame with a RowLayout: the details toggle, the comment-mode toggle
 * and the add-pictures button, then the page actions at the row's end. Before placing anything it
 * measures the three buttons with their texts against the row's width and the page actions'
 * icon-only width. A single flag then drops the texts of all of them together. Clicks change App
 * state in the same frame.
 */
#include <string>

#include "app/import.h"
#include "base/i18n.h"
#include "ui/icon_button.h"
#include "ui/row_layout.h"
#include "ui/top_rows.h"

namespace tv {

namespace {

inline constexpr float TOOLBAR_ROW_SPACING = 8.0f;

}  // namespace

void toolbar_row(App& app, Context& ctx) {
    RowLayout row(ImGui::GetFrameHeight(), TOOLBAR_ROW_SPACING);

    const std::string_view details_text =
        app.details_visible ? tr("Details ausblenden") : tr("Details einblenden");
    const std::string_view annotate_text = tr("Kommentieren");
    const std::string_view add_text = tr("Bilder hinzufügen …");
    // The page actions at the right end show their icons alone first; only when that is not
    // enough do these buttons do the same.
    const float full = run_width({icon_button_size(details_text).x,
                                  icon_button_size(annotate_text).x, icon_button_size(add_text).x},
                                 TOOLBAR_ROW_SPACING);
    // For example, if run_width gives 396 and the page actions need at least 200, any row narrower
    // than 396 + 8 + 200 = 604 switches to icons.
    const bool icon_only = full + TOOLBAR_ROW_SPACING + page_actions_min_width() > row.width();
    // The same shown text goes to row.next and to icon_button, so the room reserved matches the
    // button drawn.
    auto shown = [icon_only](std::string_view text) {
        return icon_only ? std::string_view{} : text;
    };

    row.next(icon_button_size(shown(details_text)));
    if (icon_button("##details", 14, shown(details_text))) {
        app.details_visible = !app.details_visible;
    }
    button_tooltip(details_text, tr("Quelle, Farbe, Auflösung und Papierformat"), icon_only);

    row.next(icon_button_size(shown(annotate_text)));
    if (icon_button("##annotate", 15, shown(annotate_text),
                    {.selected = app.annotate_mode, .on_press = true})) {
        app.annotate_mode = !app.annotate_mode;
        // Entering comment mode picks the pen, and leaving it returns to viewing.
        app.current_tool = app.annotate_mode ? AnnotationTool::Pen : AnnotationTool::View;
        // A text being typed is dropped, not committed.
        app.pending_text.reset();
    }
    button_tooltip(annotate_text, tr("Kommentar-Werkzeuge"), icon_only);

    row.next(icon_button_size(shown(add_text)));
    if (icon_button("##add_pictures", 24, shown(add_text),
                    {.enabled = !app.saving && !app.scanning})) {
        pick_pictures(app, ctx);
    }
    button_tooltip(add_text, tr("Strg+O"), icon_only);

    // The page actions get the same flag, so the whole row switches at once.
    page_actions(row, app, ctx, /*icons_only=*/icon_only);
    row.finish();
}

}  // namespace tv
