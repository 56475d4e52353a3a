// The baseline for the start-up figure of bench/measure_window.py: a GLFW window of the program's
// size with the same OpenGL context, and nothing else. It draws one frame and then waits for
// events until it is closed.
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <cstdio>

int main() {
    glfwSetErrorCallback(
        [](int /*code*/, const char* description) { std::fprintf(stderr, "%s\n", description); });
    if (glfwInit() != GLFW_TRUE) {
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* win = glfwCreateWindow(1120, 740, "bare window", nullptr, nullptr);
    if (win == nullptr) {
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(win);
    glfwSwapInterval(1);
    while (glfwWindowShouldClose(win) == GLFW_FALSE) {
        int w = 0;
        int h = 0;
        glfwGetFramebufferSize(win, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0.9f, 0.9f, 0.9f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glfwSwapBuffers(win);
        glfwWaitEvents();
    }
    glfwDestroyWindow(win);
    glfwTerminate();
    return 0;
}
