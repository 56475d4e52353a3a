#include "platform/glfw_runner.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>

#include "platform/display_lost.h"
#include "platform/ending_signals.h"
#include "platform/gl_texture_host.h"
#include "platform/gl_window.h"
#include "platform/glfw_window_commands.h"
#include "platform/gtk_file_dialogs.h"
#include "platform/input_method.h"
#include "platform/repaint_scheduler.h"
#include "platform/screenshot_saver.h"
#include "platform/system_appearance.h"
#include "ui/app_frame.h"
#include "ui/keys.h"

namespace tv {
namespace {

// GLFW reports errors through a callback; the last one describes why a call failed.
std::string last_glfw_error;

void on_glfw_error(int /*code*/, const char* description) {
    last_glfw_error = description != nullptr ? description : "unknown GLFW error";
}

struct KeyEvent {
    int key;
    int scancode;
    int action;
    int mods;
};

// Reached from the GLFW callbacks through the window's user pointer.
struct CallbackState {
    GlfwWindowCommands* window = nullptr;
    bool input_seen = false;
    // Key events wait here for the frame that takes them; see feed_keys.
    std::deque<KeyEvent> keys;
    // The number each key held down was pressed under, by scancode; see layout_key_event.
    std::unordered_map<int, int> held_as;
};

CallbackState& state_of(GLFWwindow* w) {
    return *static_cast<CallbackState*>(glfwGetWindowUserPointer(w));
}

void mark_input(GLFWwindow* w) {
    state_of(w).input_seen = true;
}

// Installed before ImGui's backend, which chains the callbacks it shares with us, so that every
// kind of input and window change schedules the frames that follow it. Keys have their own
// callback, installed after the backend (see feed_keys).
void install_callbacks(GLFWwindow* w) {
    glfwSetWindowCloseCallback(w, [](GLFWwindow* win) {
        // The frame decides: it sees close_requested() and may cancel.
        glfwSetWindowShouldClose(win, GLFW_FALSE);
        state_of(win).window->on_close_request();
        mark_input(win);
    });
    glfwSetDropCallback(w, [](GLFWwindow* win, int count, const char** paths) {
        state_of(win).window->on_drop(count, paths);
        mark_input(win);
    });
    glfwSetCursorPosCallback(w, [](GLFWwindow* win, double, double) { mark_input(win); });
    glfwSetMouseButtonCallback(w, [](GLFWwindow* win, int, int, int) { mark_input(win); });
    glfwSetScrollCallback(w, [](GLFWwindow* win, double, double) { mark_input(win); });
    glfwSetCharCallback(w, [](GLFWwindow* win, unsigned int) { mark_input(win); });
    glfwSetWindowFocusCallback(w, [](GLFWwindow* win, int) { mark_input(win); });
    glfwSetCursorEnterCallback(w, [](GLFWwindow* win, int) { mark_input(win); });
    glfwSetWindowSizeCallback(w, [](GLFWwindow* win, int, int) { mark_input(win); });
    glfwSetFramebufferSizeCallback(w, [](GLFWwindow* win, int, int) { mark_input(win); });
    glfwSetWindowRefreshCallback(w, [](GLFWwindow* win) { mark_input(win); });
}

// The number under which ImGui and the shortcuts see a key: for a printable key the character
// that the active keyboard layout puts on it (looked up at the press, so a layout switched at run
// time counts from its next press). Repeats and the release go under the number of the press, so
// that a key never stays down when the layout changes while it is held.
int layout_key_event(CallbackState& state, int key, int scancode, int action) {
    if (key == GLFW_KEY_UNKNOWN) {
        return key;
    }
    const auto held = state.held_as.find(scancode);
    if (action == GLFW_PRESS || held == state.held_as.end()) {
        const int k = keys::layout_key(key, glfwGetKeyName(key, scancode));
        if (action == GLFW_PRESS) {
            state.held_as[scancode] = k;
        }
        return k;
    }
    const int k = held->second;
    if (action == GLFW_RELEASE) {
        state.held_as.erase(held);
    }
    return k;
}

// ImGui of this version keeps only the current up/down state of each key, so a press and its
// release that arrive between two frames (a quick tap, or xdotool) would cancel out unseen, and a
// modifier released together with its key would be up in the frame that sees the key. So no
// release is applied in a frame that applied a press, and no key changes twice in one frame;
// later events wait for the next frame.
void feed_keys(GLFWwindow* w, CallbackState& state) {
    std::vector<int> changed;
    bool pressed = false;
    while (!state.keys.empty()) {
        const KeyEvent e = state.keys.front();
        if (e.action != GLFW_REPEAT) {
            const bool again = std::find(changed.begin(), changed.end(), e.key) != changed.end();
            if (again || (e.action == GLFW_RELEASE && pressed)) {
                break;
            }
            changed.push_back(e.key);
            pressed = pressed || e.action == GLFW_PRESS;
        }
        ImGui_ImplGlfw_KeyCallback(w, e.key, e.scancode, e.action, e.mods);
        state.keys.pop_front();
    }
}

// The finished frame from the back buffer, before it is swapped: RGBA, top row first.
Picture read_back(int width, int height) {
    Picture shot = make_picture(static_cast<std::uint32_t>(width),
                                static_cast<std::uint32_t>(height), PixelFormat::Rgba);
    std::vector<std::uint8_t> rows(shot.pixels.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    const std::size_t stride = shot.stride();
    for (std::uint32_t y = 0; y < shot.height; ++y) {
        std::memcpy(shot.row(y), rows.data() + (shot.height - 1 - y) * stride, stride);
    }
    // The window is opaque; blending may leave the framebuffer's alpha below 255.
    for (std::size_t i = 3; i < shot.pixels.size(); i += 4) {
        shot.pixels[i] = 255;
    }
    return shot;
}

// The largest framebuffer side that the driver says it can draw: its window-system buffers are
// viewports, renderbuffers and textures of the window's size. Needs the context current. A limit
// the driver does not give (a failed query leaves 0) limits nothing.
int drawable_limit() {
    GLint viewport[2] = {0, 0};
    GLint texture = 0;
    GLint renderbuffer = 0;
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    int limit = std::numeric_limits<int>::max();
    for (const GLint v : {viewport[0], viewport[1], texture, renderbuffer}) {
        if (v > 0) {
            limit = std::min(limit, static_cast<int>(v));
        }
    }
    return limit;
}

// Draws the frame that ImGui has rendered, saves the screenshot the frame asked for, and shows the
// frame. A window larger than the driver can draw (a window manager that ignores the size limit,
// or xdotool) is left as it is: llvmpipe crashes on any drawing into such a window, even one
// confined to a viewport and scissor of a size it can draw. Coming back to a drawable size
// changes the framebuffer, which brings the next frame.
void present_frame(GlWindow& gl_window, GlfwWindowCommands& window, const WindowOptions& options,
                   int limit) {
    int fb_width = 0;
    int fb_height = 0;
    glfwGetFramebufferSize(gl_window.handle(), &fb_width, &fb_height);
    if (fb_width > limit || fb_height > limit) {
        return;
    }
    glViewport(0, 0, fb_width, fb_height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (window.take_screenshot_request()) {
        if (options.screenshot_path && fb_width > 0 && fb_height > 0) {
            screenshot_saver(*options.screenshot_path, read_back(fb_width, fb_height));
        }
        window.close();
    }
    gl_window.swap_buffers();
}

// The crosshair that the frame asks for (see WindowCommands::show_crosshair_cursor). While it is
// shown, ImGui's backend is kept from setting its own cursor shape every frame.
class CrosshairCursor {
public:
    void apply(GLFWwindow* w, bool wanted) {
        if (wanted == shown_) {
            return;
        }
        ImGuiIO& io = ImGui::GetIO();
        if (wanted) {
            if (cursor_ == nullptr) {
                cursor_ = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
            }
            io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
            glfwSetCursor(w, cursor_);
        } else {
            io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
            // The default arrow until the backend sets ImGui's shape in the next frame.
            glfwSetCursor(w, nullptr);
        }
        shown_ = wanted;
    }
    // Before the window is destroyed.
    void release() {
        if (cursor_ != nullptr) {
            glfwDestroyCursor(cursor_);
            cursor_ = nullptr;
        }
    }

private:
    GLFWcursor* cursor_ = nullptr;
    bool shown_ = false;
};

// A size in screen coordinates.
struct Extent {
    int width = 0;
    int height = 0;
};

// The work area of the monitor the window opens on, the primary one: the screen less the
// desktop's panels. 0 x 0 where GLFW cannot tell (no monitor is known, or the question failed).
Extent primary_work_area() {
    Extent area;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor(); monitor != nullptr) {
        int x = 0;
        int y = 0;
        glfwGetMonitorWorkarea(monitor, &x, &y, &area.width, &area.height);
    }
    return area;
}

// `wanted` cut down to `area` on each side that the area tells.
Extent within(Extent wanted, Extent area) {
    return {area.width > 0 ? std::min(wanted.width, area.width) : wanted.width,
            area.height > 0 ? std::min(wanted.height, area.height) : wanted.height};
}

// Input can change what ImGui lays out one frame later (hover, sizes of new pop-ups), so a
// couple of frames follow every event before the loop sleeps again.
constexpr int FRAMES_AFTER_INPUT = 2;
// How long the first frame waits for the desktop portal's colour scheme at most.
constexpr std::chrono::milliseconds APPEARANCE_WAIT{300};

}  // namespace

Expected<bool> init_window_system() {
    handle_lost_display();
    fall_back_from_absent_input_method();
    glfwSetErrorCallback(on_glfw_error);
    if (glfwInit() != GLFW_TRUE) {
        return Error{last_glfw_error.empty() ? "the window system is not available"
                                             : last_glfw_error};
    }
    return true;
}

Expected<bool> run_native(const WindowOptions& options, const AppCreator& create) {
    auto scheduler = std::make_shared<RepaintScheduler>();

    glfwWindowHint(GLFW_FOCUSED, options.focus_on_show ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, options.focus_on_show ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.title.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.title.c_str());
    // Neither the size nor the minimum larger than the screen: without a window manager the
    // window keeps the size it was made with, and a window manager shrinks it no further than
    // its minimum, so a larger one would leave its right and bottom parts out of reach.
    const Extent area = primary_work_area();
    const Extent size = within({options.width, options.height}, area);
    const Extent min_size = within({options.min_width, options.min_height}, area);
    std::string window_error;
    std::unique_ptr<GlWindow> gl_window =
        GlWindow::open(size.width, size.height, options.title.c_str(), /*visible=*/false,
                       window_error, options.gl_display);
    if (gl_window == nullptr) {
        glfwTerminate();
        return Error{std::move(window_error)};
    }
    // Again: making the window, GLFW put Xlib's own error handler back.
    handle_lost_display(gl_window->drawing_display(), gl_window->window_display());
    GLFWwindow* win = gl_window->handle();
    if (options.icon.valid()) {
        const Picture& icon = options.icon.get();
        if (!icon.empty() && icon.format == PixelFormat::Rgba) {
            GLFWimage image{static_cast<int>(icon.width), static_cast<int>(icon.height),
                            const_cast<unsigned char*>(icon.pixels.data())};
            glfwSetWindowIcon(win, 1, &image);
        }
    }
    // No larger than the driver can draw, where the window manager keeps to the limit.
    const int limit = drawable_limit();
    const int max_side = limit == std::numeric_limits<int>::max() ? GLFW_DONT_CARE : limit;
    glfwSetWindowSizeLimits(win, min_size.width, min_size.height, max_side, max_side);
    // Shown with its limits and icon already set, as the window manager first sees it.
    glfwShowWindow(win);
    SystemAppearance appearance(
        [scheduler] { scheduler->request_at(RepaintScheduler::Clock::now()); });
    gl_window->set_swap_interval(1);

    GlfwWindowCommands window(appearance);
    GlTextureHost textures;
    GtkFileDialogs dialogs;
    Context ctx{textures, std::make_shared<GlfwRepaintHandle>(scheduler), dialogs, window};

    CallbackState callbacks;
    callbacks.window = &window;
    glfwSetWindowUserPointer(win, &callbacks);
    install_callbacks(win);

    IMGUI_CHECKVERSION();
    // The atlas stays with options, which outlive the context.
    ImGui::CreateContext(options.fonts.valid() ? options.fonts.get().get() : nullptr);
    // A frame that throws (memory that ran short) leaves the font atlas locked, and the atlas,
    // which outlives this function, would refuse to be destroyed as the exception passes.
    struct UnlockAtlasOnThrow {
        ~UnlockAtlasOnThrow() {
            if (ImGui::GetCurrentContext() != nullptr) {
                ImGui::GetIO().Fonts->Locked = false;
            }
        }
    } unlock_atlas_on_throw;
    // The layout is rebuilt every frame; nothing of ImGui's own is kept between runs.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(win, /*install_callbacks=*/true);
    if (!ImGui_ImplOpenGL3_Init("#version 150")) {
        // The driver's functions could not be loaded, as when memory runs short at the start:
        // the first frame would call through null pointers.
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        return Error{"the OpenGL functions could not be loaded"};
    }
    // Replaces the backend's key callback, which feed_keys calls in its place.
    glfwSetKeyCallback(win, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
        CallbackState& state = state_of(w);
        state.keys.push_back(
            {layout_key_event(state, key, scancode, action), scancode, action, mods});
        mark_input(w);
    });

    std::unique_ptr<App> app = create(ctx);
    // Asked only now, so that its thread opens GIO while the first frame makes ImGui's shader
    // program. Opening libraries holds the dynamic loader's lock: started earlier, GIO would hold
    // up the GL driver, which loads on a thread of its own until the window has its context, and
    // the libraries that making the window and ImGui's cursors open on this thread (Xcursor).
    appearance.start();

    CrosshairCursor crosshair;
    int frames_left = FRAMES_AFTER_INPUT;
    set_ending_signal_wake([scheduler] { scheduler->request_at(RepaintScheduler::Clock::now()); });
    for (bool first = true;; first = false) {
        if (!first) {
            if (frames_left > 0) {
                --frames_left;
                glfwPollEvents();
            } else {
                scheduler->wait_for_events();
            }
        }
        if (ending_signal() != 0) {
            // Nobody can answer a question now: the pages are discarded as by "discard and quit".
            break;
        }
        if (callbacks.input_seen) {
            callbacks.input_seen = false;
            frames_left = FRAMES_AFTER_INPUT;
        }
        feed_keys(win, callbacks);
        if (!callbacks.keys.empty()) {
            frames_left = std::max(frames_left, 1);
        }
        window.begin_frame();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        if (first) {
            // Only now: the back end's first NewFrame has made its shader program meanwhile.
            appearance.wait_for_first_answer(APPEARANCE_WAIT);
        }
        run_frame(*app, ctx);
        ImGui::Render();
        crosshair.apply(win, window.crosshair_wanted());
        // ImGui hides a window that sizes itself to its contents in the frame it first appears
        // in: shown, the first frame would lack the top panel and the status bar, with the
        // panels between them too high. That frame is laid out only; the next follows at once.
        if (!first) {
            present_frame(*gl_window, window, options, limit);
        }
        after_frame(*app);
        if (window.should_close_after_frame()) {
            break;
        }
    }

    set_ending_signal_wake({});
    glfwHideWindow(win);
    // Pages release their textures here, while the GL context still exists.
    app.reset();
    scheduler->shut_down();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    crosshair.release();
    gl_window.reset();
    glfwTerminate();
    return true;
}

}  // namespace tv
