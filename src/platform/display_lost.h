// The end of the program when its connection to the display is lost (the window killed by the
// window manager or xkill, the display server gone at a logout): as a close that discards the
// pages, then a failure status, instead of Xlib's or the toolkit's sudden exit.
#pragma once

namespace tv {

// Makes our handler Xlib's one for a lost connection. Main thread; again after anything that
// installs its own (GDK does as GTK initialises).
void handle_lost_display();

}  // namespace tv
