// The bottom panel: the status line at the left and, while pages exist, the zoom controls and
// the page counter at the right.
#pragma once

#include <string>

#include "app/app.h"

namespace tv {

// The bottom panel's content, one row. GUI thread, inside the panel's window.
void status_bar(App& app);

// Zoom buttons, zoom percentage and page counter, laid out leftwards from `right` (screen x) on
// the current row; draws nothing without pages. Returns the left edge of what it drew (`right`
// when nothing). GUI thread.
float page_view_bar(App& app, float right);

// The zoom now in effect as the label shows it, "73 %", the same in every language.
std::string zoom_percent_text(const App& app);

// "Seite 1 von 3", or "2 Seiten ausgewählt" while more than one page is highlighted; translated.
std::string page_counter_text(const App& app);

}  // namespace tv
