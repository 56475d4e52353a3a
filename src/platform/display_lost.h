// The end of the program when its connection to the display is lost (the window killed by the
// window manager or xkill, the display server gone at a logout): as a close that discards the
// pages, then a failure status, instead of Xlib's or the toolkit's sudden exit.
#pragma once

struct _XDisplay;

namespace tv {

// Makes our handlers Xlib's ones for a lost connection and for an error on the connection that
// the window is drawn over (`drawing`; null keeps the one given before). An error on any other
// connection still goes to the handler that was in force before. Main thread; again after
// anything that installs its own: GLFW while it makes the window, GDK as GTK initialises.
void handle_lost_display(_XDisplay* drawing = nullptr);

}  // namespace tv
