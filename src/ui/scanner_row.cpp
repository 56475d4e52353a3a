/*
 * Draws the scanner row of the top panel: a weak-coloured label, a combo of found scanners, a
 * rescan button and the accented scan button, followed by the save and settings actions that
 * top_bar_actions places from the right end. The row first measures its full width. If that width,
 * plus one spacing and the smallest width of the right-hand actions, exceeds the row's area,
 * rescan and scan show only their icons and get tooltips. Picking a scanner writes
 * app.scanner_index, and the buttons start a scanner search or a scan with the context's repaint
 * handle.
 */
#include <algorithm>
#include <string>

#include "app/scan_start.h"
#include "base/i18n.h"
#include "scan/scan.h"
#include "ui/accent_button.h"
#include "ui/icon_button.h"
#include "ui/icons.h"
#include "ui/palette.h"
#include "ui/row_layout.h"
#include "ui/top_rows.h"

namespace tv {

namespace {

inline constexpr float SCANNER_COMBO_WIDTH = 250.0f;
inline constexpr float GAP_BEFORE_SCAN = 6.0f;

}  // namespace

// An index past the end of the list, which covers any index into an empty list, shows the search
// or not-found message instead of a name.
std::string scanner_combo_text(const App& app) {
    if (app.scanner_index < app.scanners.size()) {
        return scanner_display_name(app.scanners[app.scanner_index]);
    }
    return std::string(app.scanner_search_running ? tr("Suche …") : tr("Kein Scanner gefunden"));
}

void scanner_choices(const std::vector<ScannerInfo>& scanners, std::size_t& scanner_index) {
    for (std::size_t i = 0; i < scanners.size(); ++i) {
        // The ##scanner suffix with the index keeps entries that have the same display name apart
        // as ImGui ids.
        const std::string label =
            scanner_display_name(scanners[i]) + "##scanner" + std::to_string(i);
        if (ImGui::Selectable(label.c_str(), i == scanner_index) && i != scanner_index) {
            scanner_index = i;
        }
    }
}

void scanner_row(App& app, Context& ctx) {
    const float frame_h = ImGui::GetFrameHeight();
    // The line height is the larger of the frame height and the accent button's minimum, so both
    // kinds of control are centred on one line.
    RowLayout row(std::max(frame_h, ACCENT_BUTTON_MIN_HEIGHT), SCANNER_ROW_SPACING);

    const std::string_view label = tr("Scanner");
    const std::string_view rescan = tr("Neu suchen");
    const std::string_view scan_text =
        app.pages.empty() ? tr("Scannen") : tr("Weitere Seite scannen");
    const ImVec2 label_size = ImGui::CalcTextSize(label.data(), label.data() + label.size());
    // The right end shows its icons alone first; only when that is not enough do the buttons
    // here do the same.
    const float full = run_width({label_size.x, SCANNER_COMBO_WIDTH, icon_button_size(rescan).x,
                                  GAP_BEFORE_SCAN + accent_button_size(scan_text).x},
                                 SCANNER_ROW_SPACING);
    const bool icon_only = full + SCANNER_ROW_SPACING + top_bar_actions_min_width() > row.width();

    row.next(label_size);
    ImGui::PushStyleColor(ImGuiCol_Text, palette_vec4(WEAK_TEXT));
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    ImGui::PopStyleColor();

    const std::string closed = scanner_combo_text(app);
    row.next(ImVec2(SCANNER_COMBO_WIDTH, frame_h));
    ImGui::SetNextItemWidth(SCANNER_COMBO_WIDTH);
    if (ImGui::BeginCombo("##device", closed.c_str())) {
        scanner_choices(app.scanners, app.scanner_index);
        ImGui::EndCombo();
    }

    const std::string_view rescan_shown = icon_only ? std::string_view{} : rescan;
    row.next(icon_button_size(rescan_shown));
    // Rescanning is refused while a scan or a search is already running.
    if (icon_button("##rescan", 7, rescan_shown,
                    {.enabled = !app.scanning && !app.scanner_search_running})) {
        start_scanner_search(app, ctx.repaint);
    }
    // Without its text the button needs a tooltip to say what it does.
    if (icon_only) {
        button_tooltip(rescan, {}, /*icon_only=*/true);
    }

    row.space(GAP_BEFORE_SCAN);
    row.next(accent_button_size(scan_text, icon_only));
    // Scanning needs at least one scanner, and no scan or save may be running.
    if (accent_button(0, scan_text, !app.scanning && !app.saving && !app.scanners.empty(),
                      icon_only)) {
        start_scan(app, ctx.repaint);
    }
    button_tooltip(scan_text, tr("Strg+Eingabe"), icon_only);

    top_bar_actions(row, app, ctx, /*icons_only=*/icon_only);
    row.finish();
}

}  // namespace tv
