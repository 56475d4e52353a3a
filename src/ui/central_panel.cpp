#include "ui/panel_contents.h"

#include <imgui.h>

namespace tv {

void central_panel(App& /*app*/, Context& /*ctx*/) {}

}  // namespace tv
