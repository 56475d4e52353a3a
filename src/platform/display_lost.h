// The end of the program when its connection to the display is lost (the window killed by the
// window manager or xkill, the display server gone at a logout): as a close that discards the
// pages, then a failure status, instead of Xlib's or the toolkit's sudden exit.
#pragma once

struct _XDisplay;

namespace tv {

// Makes our handlers Xlib's ones for a lost connection and for an error on the connection that
// the window is drawn over (`drawing`; null keeps the one given before), which ends the program
// as a lost display. An error on the connection the window was made over (`window`; null keeps
// the one given before), from a request about another program's window, is no reason to end; an
// error on any other connection still goes to the handler that was in force before. Main thread;
// again after anything that installs its own: GLFW while it makes the window, GDK as GTK
// initialises.
void handle_lost_display(_XDisplay* drawing = nullptr, _XDisplay* window = nullptr);

// While a file dialog runs a loop of its own, nothing reads the window's connection, and its loss
// (the window killed) would wait for the dialog's answer. The dialog's loop watches this
// descriptor for a hang-up, -1 while there is no window, and then calls `end_without_display`.
int window_connection_fd();

// The end of the program once its display is lost: as a close that discards the pages, with a
// failure status. Main thread, or Xlib's handlers.
[[noreturn]] void end_without_display();

}  // namespace tv
