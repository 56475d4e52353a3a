// The window that holds back closing while scanned pages have not been saved as a PDF.
#pragma once

#include "app/app.h"

namespace tv {

// Shows the window while unsaved_dialog_open is set and carries out its buttons. GUI thread,
// once per frame after the panels.
void unsaved_dialog(App& app, Context& ctx);

void unsaved_dialog_body(App& app, Context& ctx);
void unsaved_dialog_buttons(App& app, Context& ctx);

}  // namespace tv
