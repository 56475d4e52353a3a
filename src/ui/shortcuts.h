// The keyboard shortcuts of the main window, taken out of the frame's input before any widget
// of the frame runs.
#pragma once

#include "app/app.h"

namespace tv {

// Takes the press of native key `key` out of this frame's input when there is one, so that no
// widget drawn later in the frame sees it. True when a press was taken.
bool consume_key(int key);

// True while a text field is being edited.
bool text_field_has_focus();

// The platform's command modifier: Command on macOS, Ctrl elsewhere.
bool command_held();

// Tests every shortcut in its order and carries out those pressed. GUI thread, after NewFrame
// and before the first window of the frame.
void handle_shortcuts(App& app, Context& ctx);

}  // namespace tv
