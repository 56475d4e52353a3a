// The window both start-up baselines open: a GLFW window of the program's size with the same
// OpenGL 3.2 core context, current on the calling thread. Null when there is none to be had.
#pragma once

#include <GLFW/glfw3.h>

#include <cstdio>

inline GLFWwindow* open_bare_window(const char* title) {
    glfwSetErrorCallback(
        [](int /*code*/, const char* description) { std::fprintf(stderr, "%s\n", description); });
    if (glfwInit() != GLFW_TRUE) {
        return nullptr;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* win = glfwCreateWindow(1120, 740, title, nullptr, nullptr);
    if (win == nullptr) {
        glfwTerminate();
        return nullptr;
    }
    glfwMakeContextCurrent(win);
    glfwSwapInterval(1);
    return win;
}
