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
    row.next(icon_button_size(details_text));
    if (icon_button("##details", 14, details_text)) {
        app.details_visible = !app.details_visible;
    }
    item_tooltip(tr("Quelle, Farbe, Auflösung und Papierformat"));

    const std::string_view annotate_text = tr("Kommentieren");
    row.next(icon_button_size(annotate_text));
    if (icon_button("##annotate", 15, annotate_text,
                    {.selected = app.annotate_mode, .on_press = true})) {
        app.annotate_mode = !app.annotate_mode;
        app.current_tool = app.annotate_mode ? AnnotationTool::Pen : AnnotationTool::View;
        // A text being typed is dropped, not committed.
        app.pending_text.reset();
    }
    item_tooltip(tr("Kommentar-Werkzeuge"));

    const std::string_view add_text = tr("Bilder hinzufügen …");
    row.next(icon_button_size(add_text));
    if (icon_button("##add_pictures", 24, add_text, {.enabled = !app.saving && !app.scanning})) {
        pick_pictures(app, ctx);
    }
    item_tooltip(tr("Strg+O"));

    page_actions(row, app, ctx);
    row.finish();
}

}  // namespace tv
