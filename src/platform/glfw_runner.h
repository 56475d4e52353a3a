// The native runner: opens the GLFW window with an OpenGL 3.2 core context, builds the App once
// and drives its frames until the window closes, sleeping whenever nothing asks for a frame.
// Layer: the platform, at the top with main.cpp: GLFW, OpenGL, GTK, fontconfig.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "base/expected.h"
#include "imaging/picture.h"
#include "platform/gl_window.h"

struct ImFontAtlas;

namespace tv {

struct WindowOptions {
    std::string title;
    // Inner sizes in screen coordinates; the runner cuts both down to a smaller screen.
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    // The window's icon, decoded on another thread while the window is made; RGBA, none when
    // empty.
    std::shared_future<Picture> icon;
    bool focus_on_show = true;  // false: shown in front without taking the keyboard focus
    // Where the screenshot the frame asks for is written.
    std::optional<std::string> screenshot_path;
    // The fonts, made on another thread while the window opens: the runner waits for them only
    // when it makes the ImGui context. None: ImGui's own default font.
    std::shared_future<std::shared_ptr<ImFontAtlas>> fonts;
    // The display's GL driver, loaded on another thread while GLFW starts; none: loaded when
    // the window is made.
    GlxPreparation gl_display;
};

// Called once on the GUI thread with an ImGui context current and the platform services ready.
using AppCreator = std::function<std::unique_ptr<App>(Context& ctx)>;

// Connects to the window system (for example fails without a display, with GLFW's description).
// Main thread only. Best with no other thread than the GL driver's preparation running: GLFW's
// X11 set-up reads the keyboard's compose table one character at a time, and once a process has
// a second thread every such read takes the stream's lock, which made this step about 15 ms
// slower; loading the driver alongside gains several times that.
Expected<bool> init_window_system();

// Main thread only, after init_window_system succeeded; ends the window system when it returns.
// Returns when the window has closed; an error when no window or GL context can be made, with
// GLFW's description.
Expected<bool> run_native(const WindowOptions& options, const AppCreator& create);

}  // namespace tv
