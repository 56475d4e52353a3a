#include "platform/gl_window.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GL/glx.h>
#include <GLFW/glfw3native.h>

#include <cstring>
#include <tuple>
#include <type_traits>
#include <vector>

namespace tv {

std::optional<std::size_t> pick_framebuffer(std::span<const FramebufferTraits> configs,
                                            unsigned long visual_id) {
    std::optional<std::size_t> best;
    // Lexicographic, smaller is better; ties keep the server's order.
    const auto cost = [](const FramebufferTraits& c) {
        return std::make_tuple(c.slow, c.samples, c.accum_bits, c.depth_bits + c.stencil_bits);
    };
    for (std::size_t i = 0; i < configs.size(); ++i) {
        const FramebufferTraits& c = configs[i];
        if (c.visual_id != visual_id || !c.double_buffered) {
            continue;
        }
        if (!best || cost(c) < cost(configs[*best])) {
            best = i;
        }
    }
    return best;
}

namespace {

// Xlib hands a failed request to one handler for the whole process, and the default one ends the
// program. A display that refuses the context must only make the direct way fail, so requests
// that can be refused run with this handler, which notes the error instead. Main thread only.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        caught_ = 0;
        previous_ = XSetErrorHandler(&note_error);
    }
    ~XErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Whether a request since the trap was set failed; waits for the server's answers first.
    bool failed() {
        XSync(display_, False);
        return caught_ != 0;
    }

private:
    static int note_error(Display* /*display*/, XErrorEvent* event) {
        caught_ = event->error_code;
        return 0;
    }

    static inline int caught_ = 0;
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

bool has_extension(const char* list, const char* name) {
    const std::size_t n = std::strlen(name);
    for (const char* p = list; p != nullptr && *p != '\0';) {
        const char* end = std::strchr(p, ' ');
        const std::size_t len = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (len == n && std::strncmp(p, name, n) == 0) {
            return true;
        }
        p = end != nullptr ? end + 1 : nullptr;
    }
    return false;
}

template <class Fn>
Fn* glx_function(const char* name) {
    return reinterpret_cast<Fn*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

}  // namespace

struct GlxDisplay {
    Display* display = nullptr;
    GLXFBConfig config = nullptr;
    unsigned long visual_id = 0;
    std::string extensions;
    PFNGLXCREATECONTEXTATTRIBSARBPROC create_context = nullptr;
    std::string error;  // empty when the rest is usable

    GlxDisplay() = default;
    GlxDisplay(const GlxDisplay&) = delete;
    GlxDisplay& operator=(const GlxDisplay&) = delete;
    ~GlxDisplay() {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }
};

namespace {

// Asks only what the client library knows or can ask without failing a request, so that no X
// error handler is needed here: the thread runs while GLFW sets and restores its own.
std::shared_ptr<GlxDisplay> open_glx_display() {
    auto glx = std::make_shared<GlxDisplay>();
    // The display GLFW connects to.
    glx->display = XOpenDisplay(nullptr);
    Display* display = glx->display;
    if (display == nullptr) {
        glx->error = "no X display";
        return glx;
    }
    int error_base = 0;
    int event_base = 0;
    int major = 0;
    int minor = 0;
    if (glXQueryExtension(display, &error_base, &event_base) != True ||
        glXQueryVersion(display, &major, &minor) != True || (major == 1 && minor < 3)) {
        glx->error = "the display has no GLX 1.3";
        return glx;
    }
    const int screen = DefaultScreen(display);
    // Loads the driver and reads its configurations: most of the time this takes.
    const char* extensions = glXQueryExtensionsString(display, screen);
    glx->extensions = extensions != nullptr ? extensions : "";
    glx->create_context = glx_function<std::remove_pointer_t<PFNGLXCREATECONTEXTATTRIBSARBPROC>>(
        "glXCreateContextAttribsARB");
    if (!has_extension(extensions, "GLX_ARB_create_context") ||
        !has_extension(extensions, "GLX_ARB_create_context_profile") ||
        glx->create_context == nullptr) {
        glx->error = "the display cannot make core profile contexts";
        return glx;
    }

    // clang-format off
    const int wanted[] = {GLX_X_RENDERABLE, True,
                          GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                          GLX_RENDER_TYPE, GLX_RGBA_BIT,
                          GLX_RED_SIZE, 8,
                          GLX_GREEN_SIZE, 8,
                          GLX_BLUE_SIZE, 8,
                          GLX_DOUBLEBUFFER, True,
                          None};
    // clang-format on
    int count = 0;
    GLXFBConfig* found = glXChooseFBConfig(display, screen, wanted, &count);
    const std::unique_ptr<GLXFBConfig, int (*)(void*)> configs(found, XFree);
    if (configs == nullptr || count <= 0) {
        glx->error = "the display has no double-buffered RGB framebuffer";
        return glx;
    }
    // GLFW makes a window without a GL context in the default visual. Every question is
    // answered by a search through all configurations, so the rest is asked only of those with
    // that visual.
    glx->visual_id = XVisualIDFromVisual(DefaultVisual(display, screen));
    std::vector<FramebufferTraits> traits(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < traits.size(); ++i) {
        const auto ask = [&](int attribute) {
            int value = 0;
            glXGetFBConfigAttrib(display, found[i], attribute, &value);
            return value;
        };
        FramebufferTraits& t = traits[i];
        t.visual_id = static_cast<unsigned long>(ask(GLX_VISUAL_ID));
        if (t.visual_id != glx->visual_id) {
            continue;
        }
        t.double_buffered = ask(GLX_DOUBLEBUFFER) != 0;
        t.slow = ask(GLX_CONFIG_CAVEAT) != GLX_NONE;
        t.depth_bits = ask(GLX_DEPTH_SIZE);
        t.stencil_bits = ask(GLX_STENCIL_SIZE);
        t.accum_bits = ask(GLX_ACCUM_RED_SIZE) + ask(GLX_ACCUM_GREEN_SIZE) +
                       ask(GLX_ACCUM_BLUE_SIZE) + ask(GLX_ACCUM_ALPHA_SIZE);
        t.samples = ask(GLX_SAMPLES);
    }
    const std::optional<std::size_t> pick = pick_framebuffer(traits, glx->visual_id);
    if (!pick) {
        glx->error = "no framebuffer configuration has the default visual";
        return glx;
    }
    glx->config = found[*pick];
    return glx;
}

}  // namespace

GlxPreparation prepare_gl_display() {
    XInitThreads();
    return std::async(std::launch::async, open_glx_display).share();
}

class GlxContext {
public:
    // Makes the context and binds it to `xwindow`, current on the calling thread.
    static std::unique_ptr<GlxContext> create(std::shared_ptr<GlxDisplay> glx, Window xwindow,
                                              std::string& error);
    ~GlxContext();
    GlxContext(const GlxContext&) = delete;
    GlxContext& operator=(const GlxContext&) = delete;

    void swap_buffers() { glXSwapBuffers(glx_->display, drawable_); }
    Display* display() const { return glx_->display; }
    void set_swap_interval(int interval);

private:
    GlxContext(std::shared_ptr<GlxDisplay> glx, GLXWindow drawable, GLXContext context);

    std::shared_ptr<GlxDisplay> glx_;
    GLXWindow drawable_;
    GLXContext context_;
    PFNGLXSWAPINTERVALEXTPROC swap_interval_ext_ = nullptr;
    PFNGLXSWAPINTERVALMESAPROC swap_interval_mesa_ = nullptr;
    PFNGLXSWAPINTERVALSGIPROC swap_interval_sgi_ = nullptr;
};

std::unique_ptr<GlxContext> GlxContext::create(std::shared_ptr<GlxDisplay> glx, Window xwindow,
                                               std::string& error) {
    if (!glx->error.empty()) {
        error = glx->error;
        return nullptr;
    }
    Display* display = glx->display;
    XErrorTrap trap(display);
    // A window of another display, or of another visual than the configuration's, cannot be
    // drawn into.
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, xwindow, &attributes) == 0 || trap.failed() ||
        XVisualIDFromVisual(attributes.visual) != glx->visual_id) {
        error = "the window is not in the display's default visual";
        return nullptr;
    }
    // clang-format off
    const int context_attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3,
                                      GLX_CONTEXT_MINOR_VERSION_ARB, 2,
                                      GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
                                      GLX_CONTEXT_FLAGS_ARB, GLX_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB,
                                      None};
    // clang-format on
    GLXContext context =
        glx->create_context(display, glx->config, nullptr, True, context_attributes);
    if (trap.failed() || context == nullptr) {
        if (context != nullptr) {
            glXDestroyContext(display, context);
        }
        error = "the display refused an OpenGL 3.2 core context";
        return nullptr;
    }
    const GLXWindow drawable = glXCreateWindow(display, glx->config, xwindow, nullptr);
    if (trap.failed() || drawable == 0 ||
        glXMakeContextCurrent(display, drawable, drawable, context) != True || trap.failed()) {
        glXMakeContextCurrent(display, None, None, nullptr);
        if (drawable != 0) {
            glXDestroyWindow(display, drawable);
        }
        glXDestroyContext(display, context);
        error = "the OpenGL context cannot draw into the window";
        return nullptr;
    }
    return std::unique_ptr<GlxContext>(new GlxContext(std::move(glx), drawable, context));
}

GlxContext::GlxContext(std::shared_ptr<GlxDisplay> glx, GLXWindow drawable, GLXContext context)
    : glx_(std::move(glx)), drawable_(drawable), context_(context) {
    const char* extensions = glx_->extensions.c_str();
    // The same order of preference as GLFW's.
    if (has_extension(extensions, "GLX_EXT_swap_control")) {
        swap_interval_ext_ =
            glx_function<std::remove_pointer_t<PFNGLXSWAPINTERVALEXTPROC>>("glXSwapIntervalEXT");
    }
    if (swap_interval_ext_ == nullptr && has_extension(extensions, "GLX_MESA_swap_control")) {
        swap_interval_mesa_ =
            glx_function<std::remove_pointer_t<PFNGLXSWAPINTERVALMESAPROC>>("glXSwapIntervalMESA");
    }
    if (swap_interval_ext_ == nullptr && swap_interval_mesa_ == nullptr &&
        has_extension(extensions, "GLX_SGI_swap_control")) {
        swap_interval_sgi_ =
            glx_function<std::remove_pointer_t<PFNGLXSWAPINTERVALSGIPROC>>("glXSwapIntervalSGI");
    }
}

GlxContext::~GlxContext() {
    glXMakeContextCurrent(glx_->display, None, None, nullptr);
    glXDestroyWindow(glx_->display, drawable_);
    glXDestroyContext(glx_->display, context_);
    // Requests of two connections reach the server in no fixed order: unsent, these could
    // follow GLFW's destruction of the window and fail.
    XSync(glx_->display, False);
}

void GlxContext::set_swap_interval(int interval) {
    if (swap_interval_ext_ != nullptr) {
        swap_interval_ext_(glx_->display, drawable_, interval);
    } else if (swap_interval_mesa_ != nullptr) {
        swap_interval_mesa_(static_cast<unsigned>(interval));
    } else if (swap_interval_sgi_ != nullptr && interval > 0) {
        swap_interval_sgi_(interval);
    }
}

std::unique_ptr<GlWindow> GlWindow::open(int width, int height, const char* title, bool visible,
                                         std::string& error, GlxPreparation prepared) {
    // Hidden until the context exists, so that falling back shows no second window.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    std::string direct_error;
    if (GLFWwindow* window = glfwCreateWindow(width, height, title, nullptr, nullptr)) {
        std::shared_ptr<GlxDisplay> glx_display =
            prepared.valid() ? prepared.get() : open_glx_display();
        // The window must exist on the server before the other connection names it.
        XSync(glfwGetX11Display(), False);
        if (auto glx = GlxContext::create(std::move(glx_display), glfwGetX11Window(window),
                                          direct_error)) {
            if (visible) {
                glfwShowWindow(window);
            }
            return std::unique_ptr<GlWindow>(new GlWindow(window, std::move(glx)));
        }
        glfwDestroyWindow(window);
    }

    glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(width, height, title, nullptr, nullptr);
    if (window == nullptr) {
        // Where the direct way got as far as asking for a context, its reason is the telling
        // one: GLFW's way then fails for the same cause and names only the GLX error code
        // ("GLXBadFBConfig"). Otherwise GLFW's own error says why no window could be made.
        const char* glfw_error = nullptr;
        glfwGetError(&glfw_error);
        if (!direct_error.empty()) {
            error = "no OpenGL 3.2 core context: " + direct_error;
        } else {
            error = glfw_error != nullptr ? glfw_error : "the window could not be created";
        }
        return nullptr;
    }
    glfwMakeContextCurrent(window);
    return std::unique_ptr<GlWindow>(new GlWindow(window, nullptr));
}

GlWindow::GlWindow(GLFWwindow* window, std::unique_ptr<GlxContext> glx)
    : window_(window), glx_(std::move(glx)) {}

GlWindow::~GlWindow() {
    glx_.reset();
    glfwDestroyWindow(window_);
}

_XDisplay* GlWindow::drawing_display() const {
    return glx_ != nullptr ? glx_->display() : nullptr;
}

_XDisplay* GlWindow::window_display() const {
    return glfwGetX11Display();
}

void GlWindow::swap_buffers() {
    if (glx_ != nullptr) {
        glx_->swap_buffers();
    } else {
        glfwSwapBuffers(window_);
    }
}

void GlWindow::set_swap_interval(int interval) {
    if (glx_ != nullptr) {
        glx_->set_swap_interval(interval);
    } else {
        glfwSwapInterval(interval);
    }
}

}  // namespace tv
