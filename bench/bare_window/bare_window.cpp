// The baseline for the start-up figure of bench/measure_window.py: a GLFW window of the program's
// size with the same OpenGL context, and nothing else. It draws one frame and then waits for
// events until it is closed.
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include "bare_window/bare_window.h"

int main() {
    GLFWwindow* win = open_bare_window("bare window");
    if (win == nullptr) {
        return 1;
    }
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
