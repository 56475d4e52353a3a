// Saving all pages as one PDF: the checks, the save dialog and the save worker.
#pragma once

#include "app/app.h"

namespace tv {

// GUI thread. Refuses silently while a job runs or no page exists.
void save_pdf_dialog(App& app, Context& ctx);

}  // namespace tv
