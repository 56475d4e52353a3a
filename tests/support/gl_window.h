// A window with the program's OpenGL 3.2 core context, made current on the calling thread, for
// tests and benchmarks that draw with the real renderer. GLFW must be initialised. Null when
// the display gives no such context.
#pragma once

#include <GLFW/glfw3.h>

namespace tv::testing {

inline GLFWwindow* open_gl_window(int width, int height, const char* title, bool visible) {
    glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(width, height, title, nullptr, nullptr);
    if (window != nullptr) {
        glfwMakeContextCurrent(window);
    }
    return window;
}

}  // namespace tv::testing
