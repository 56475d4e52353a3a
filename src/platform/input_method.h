// The input method that the window takes keys through, as the desktop names it.
#pragma once

namespace tv {

// Where XMODIFIERS names an input method that does not run (its daemon stopped or crashed), GLFW
// gets none at all, and a dead key then types its bare accent: "´e" for "é", also into a
// password, whose field shows nothing of it. Xlib's own method, which composes as on a desktop
// that names none, is asked for instead. Main thread, before GLFW starts.
void fall_back_from_absent_input_method();

}  // namespace tv
