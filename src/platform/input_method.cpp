#include "platform/input_method.h"

#include <X11/Xlib.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace tv {

void fall_back_from_absent_input_method() {
    const char* named = std::getenv("XMODIFIERS");
    if (named == nullptr || std::strstr(named, "@im=") == nullptr) {
        return;
    }
    // Input methods go by the locale's character type, which GLFW takes from the environment
    // in the same way as it starts.
    if (std::strcmp(std::setlocale(LC_CTYPE, nullptr), "C") == 0) {
        std::setlocale(LC_CTYPE, "");
    }
    if (!XSupportsLocale() || XSetLocaleModifiers("") == nullptr) {
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return;
    }
    if (XIM method = XOpenIM(display, nullptr, nullptr, nullptr)) {
        XCloseIM(method);
    } else {
        ::setenv("XMODIFIERS", "@im=none", 1);
    }
    XCloseDisplay(display);
}

}  // namespace tv
