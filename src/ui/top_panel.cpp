#include "ui/panel_contents.h"
#include "ui/row_layout.h"
#include "ui/top_rows.h"

namespace tv {

void top_panel(App& app, Context& ctx) {
    scanner_row(app, ctx);
    row_gap(TOP_ROW_GAP);
    toolbar_row(app, ctx);
    // Read after the toolbar row, so that its toggles take effect in the same frame.
    if (app.details_visible) {
        row_gap(TOP_ROW_GAP);
        details_row(app);
    }
    if (app.annotate_mode) {
        row_gap(TOP_ROW_GAP);
        tools_row(!app.pages.empty() && !app.scanning, app);
    }
}

}  // namespace tv
