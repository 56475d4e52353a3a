// The card that floats over the central area while a scan, a save or a straightening runs, and
// the empty state shown while the document has no pages.
#pragma once

#include <string_view>

#include <imgui.h>

#include "app/app.h"

namespace tv {

// Top left corner of the card relative to the central area's centre, its inner margin, corner
// radius and the width of its content column.
inline constexpr float BUSY_CARD_OFFSET_X = 130.0f;
inline constexpr float BUSY_CARD_OFFSET_Y = 50.0f;
inline constexpr float BUSY_CARD_PADDING = 18.0f;
inline constexpr float BUSY_CARD_ROUNDING = 10.0f;
inline constexpr float BUSY_CARD_COLUMN = 220.0f;

// The line that says what is being done; a scan wins over a save, a save over a straightening.
std::string_view busy_text(bool ocr_enabled, bool scanning, bool saving);

// The card, over the rectangle `area` (min, max) of the central area. Only call while busy.
void busy_card(const App& app, ImVec2 area_min, ImVec2 area_max);
// The card's 220-point column with busy_overlay centred in it.
void overlay_area(bool ocr_enabled, bool scanning, const CancelFlag& cancel_flag, bool saving);
// Spinner, what is being done and, during a scan, "Abbrechen" (sets the cancel flag).
void busy_overlay(bool ocr_enabled, bool scanning, const CancelFlag& cancel_flag, bool saving);

// The illustration of a sheet under a scan beam with a title and two hints, drawn centred in the
// rectangle (min, max) with `painter`.
void empty_state(ImDrawList* painter, ImVec2 area_min, ImVec2 area_max);

}  // namespace tv
