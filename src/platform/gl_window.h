// The program's window with its OpenGL 3.2 core context current on the calling thread.
//
// The context is made through GLX directly where the display offers a framebuffer configuration
// for the window's own visual. GLFW's way asks every configuration of the display for each of a
// dozen attributes, and Mesa looks each configuration up in a list of all of them per question:
// with the software renderer's 840 configurations that is about 65 ms of every start, while the
// server's own choice (glXChooseFBConfig) takes a tenth of a millisecond. Where the direct way
// fails, the window is made again by GLFW with its own context, as before.
//
// The direct way draws over a connection to the display of its own. So loading the GL driver and
// reading its configurations, some 80-100 ms, can start on a thread before GLFW (see
// prepare_gl_display) and run while GLFW connects.
#pragma once

#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct GLFWwindow;
struct _XDisplay;

namespace tv {

// What matters of a framebuffer configuration when choosing one for the window.
struct FramebufferTraits {
    unsigned long visual_id = 0;
    bool double_buffered = false;
    bool slow = false;  // the driver's caveat: slow or non-conformant
    int depth_bits = 0;
    int stencil_bits = 0;
    int accum_bits = 0;
    int samples = 0;
};

// The configuration for a window of `visual_id` among those the server found suitable, in the
// server's order: double buffered, of that visual, without caveat where possible, then with the
// fewest buffers that the program never draws into. None when no configuration has the visual.
std::optional<std::size_t> pick_framebuffer(std::span<const FramebufferTraits> configs,
                                            unsigned long visual_id);

// A connection to the display with the GL driver loaded and the framebuffer configuration for
// the default visual chosen, or the reason why there is none.
struct GlxDisplay;
using GlxPreparation = std::shared_future<std::shared_ptr<GlxDisplay>>;

// Starts making the GlxDisplay on a thread of its own. Before glfwInit: it makes Xlib safe for
// threads first, which must precede any other use of Xlib in the process.
GlxPreparation prepare_gl_display();

class GlxContext;

class GlWindow {
public:
    // Window hints other than visibility and the context's are the caller's, set before. GLFW
    // must be initialised. `prepared` is waited for; without it, the display is prepared now.
    // Null when the display gives no such context; `error` then says why.
    static std::unique_ptr<GlWindow> open(int width, int height, const char* title, bool visible,
                                          std::string& error, GlxPreparation prepared = {});
    ~GlWindow();
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    GLFWwindow* handle() const { return window_; }
    // Whether the context is the program's own rather than GLFW's.
    bool direct_context() const { return glx_ != nullptr; }
    // The connection of the program's own that the direct context draws over; null with GLFW's
    // context, which draws over GLFW's connection.
    _XDisplay* drawing_display() const;
    // GLFW's connection, which the window was made over and which takes its input.
    _XDisplay* window_display() const;
    void swap_buffers();
    void set_swap_interval(int interval);

private:
    GlWindow(GLFWwindow* window, std::unique_ptr<GlxContext> glx);

    GLFWwindow* window_;
    std::unique_ptr<GlxContext> glx_;  // null: GLFW's own context
};

}  // namespace tv
