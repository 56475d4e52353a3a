// A second baseline for bench/measure_window.py: the bare window of bare_window.cpp plus the
// smallest ImGui program on it (ImGui's GLFW and OpenGL 3 back ends, its built-in font, one empty
// window drawn). What this costs over the bare window is the toolkit's own start (under software
// rendering mostly compiling its shader program), which no work of the program's can take off the
// first frame. Its first frame on screen is still empty: ImGui sizes a new window unseen in the
// frame it first appears in, so the software renderer's compiling of the drawing code at the
// first real draw (some 15 ms here) is not in this figure, while the program's first frame,
// whole, pays it.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "bare_window/bare_window.h"

int main() {
    GLFWwindow* win = open_bare_window("bare ImGui window");
    if (win == nullptr) {
        return 1;
    }
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(win, /*install_callbacks=*/true);
    ImGui_ImplOpenGL3_Init("#version 150");
    while (glfwWindowShouldClose(win) == GLFW_FALSE) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::Begin("bare");
        ImGui::TextUnformatted("bare");
        ImGui::End();
        ImGui::Render();
        int w = 0;
        int h = 0;
        glfwGetFramebufferSize(win, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0.9f, 0.9f, 0.9f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(win);
        glfwWaitEvents();
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(win);
    glfwTerminate();
    return 0;
}
