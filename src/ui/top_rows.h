// The rows of the top panel: scanner row with the save button and settings menu at its end,
// toolbar row with the page actions at its end, details row and comment tools row. Each is
// drawn anew every frame on the GUI thread and applies its clicks at once.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/app.h"

namespace tv {

inline constexpr float TOP_ROW_GAP = 8.0f;
// Between all controls of the scanner row, its right end included.
inline constexpr float SCANNER_ROW_SPACING = 10.0f;

// "Scanner" label, scanner combo, "Neu suchen", the scan button, then top_bar_actions.
void scanner_row(App& app, Context& ctx);
// The closed text of the scanner combo.
std::string scanner_combo_text(const App& app);
// The entries of the scanner combo's popup.
void scanner_choices(const std::vector<ScannerInfo>& scanners, std::size_t& scanner_index);

// The right end of the scanner row: "Als PDF sichern …" and the settings menu button; applies a
// changed language or appearance in the same frame.
class RowLayout;
// Its controls show their icons alone when `icons_only` or when the room left of the row's end
// is too small for their texts.
void top_bar_actions(RowLayout& row, App& app, Context& ctx, bool icons_only);
// The width of top_bar_actions with icons alone.
float top_bar_actions_min_width();
// The settings menu popup's content; tint colours its section icons.
void settings_menu(ImU32 tint, Language& language, Theme& appearance);

// Details toggle, "Kommentieren" toggle, "Bilder hinzufügen …", then page_actions.
void toolbar_row(App& app, Context& ctx);
// The six page buttons at the right end of the toolbar row.
// They show their icons alone when `icons_only` or when the room left of the row's end is too
// small for their texts.
void page_actions(RowLayout& row, App& app, Context& ctx, bool icons_only);
// The width of page_actions with icons alone.
float page_actions_min_width();

// Scan settings and PDF options; disabled while a scan runs.
void details_row(App& app);

// Tools, colours, thicknesses, undo and remove-all, wrapping where the window is too narrow for
// them; `enabled` false dims the whole row.
inline constexpr std::array<float, 3> THICKNESS_PREVIEW_WIDTHS = {1.5f, 3.0f, 5.5f};
void tools_row(bool enabled, App& app);

}  // namespace tv
