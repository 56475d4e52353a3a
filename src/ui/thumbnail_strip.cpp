#include "ui/panel_contents.h"

#include <imgui.h>

namespace tv {

void thumbnail_panel(App& /*app*/, Context& /*ctx*/) {}

}  // namespace tv
