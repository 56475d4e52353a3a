// The window's OpenGL context: which framebuffer configuration it takes, and that the program's
// own way gives a context that draws, reads back and swaps on the display.
#include "platform/gl_window.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tv {
namespace {

TEST(GlWindow, PicksTheLeanestDoubleBufferedConfigurationOfTheWindowsVisual) {
    constexpr unsigned long VISUAL = 0x21;
    const auto config = [](unsigned long visual, bool doubled, int depth, int stencil,
                           int accum = 0, int samples = 0, bool slow = false) {
        return FramebufferTraits{visual, doubled, slow, depth, stencil, accum, samples};
    };
    struct Case {
        const char* what;
        std::vector<FramebufferTraits> configs;
        std::optional<std::size_t> expected;
    };
    const std::vector<Case> cases = {
        {"none", {}, std::nullopt},
        {"only other visuals", {config(0x22, true, 0, 0), config(0x23, true, 24, 8)}, std::nullopt},
        {"single buffered only", {config(VISUAL, false, 0, 0)}, std::nullopt},
        {"the one with the visual", {config(0x22, true, 0, 0), config(VISUAL, true, 24, 8)}, 1},
        {"no multisampling", {config(VISUAL, true, 0, 0, 0, 4), config(VISUAL, true, 24, 8)}, 1},
        {"no accumulation buffer",
         {config(VISUAL, true, 0, 0, 64), config(VISUAL, true, 24, 8)},
         1},
        {"fewest depth and stencil bits",
         {config(VISUAL, true, 24, 8), config(VISUAL, true, 0, 0), config(VISUAL, true, 16, 0)},
         1},
        {"no caveat before anything else",
         {config(VISUAL, true, 0, 0, 0, 0, /*slow=*/true), config(VISUAL, true, 24, 8, 64, 4)},
         1},
        {"the server's order among equals",
         {config(VISUAL, true, 24, 8), config(VISUAL, true, 24, 8)},
         0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pick_framebuffer(c.configs, VISUAL), c.expected) << c.what;
    }
}

// On an X display with GLX the context is the program's own, not GLFW's: falling back is for
// displays that offer no configuration for the window's visual, which the end-to-end script
// gives this test too (TV_GL_EXPECT_GLFW_CONTEXT; a 16-bit display, hence the colour tolerance).
// Prepared as the program does it: before GLFW, and kept past the window and GLFW.
TEST(GlWindow, DrawsReadsBackAndSwapsInItsOwnContext) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display";
    }
    const GlxPreparation prepared = prepare_gl_display();
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    std::string error;
    auto window = GlWindow::open(96, 64, "window test", /*visible=*/true, error, prepared);
    ASSERT_NE(window, nullptr) << error;
    EXPECT_EQ(window->direct_context(), std::getenv("TV_GL_EXPECT_GLFW_CONTEXT") == nullptr);
    EXPECT_NE(glfwGetWindowAttrib(window->handle(), GLFW_VISIBLE), 0);
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_GE(std::atof(version), 3.2) << version;

    window->set_swap_interval(0);
    for (const std::array<std::uint8_t, 3> colour :
         {std::array<std::uint8_t, 3>{200, 40, 90}, std::array<std::uint8_t, 3>{10, 220, 30}}) {
        glViewport(0, 0, 96, 64);
        glClearColor(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        std::array<std::uint8_t, 4> pixel{};
        glReadBuffer(GL_BACK);
        glReadPixels(50, 30, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(pixel[c], colour[c], 8) << "channel " << c;
        }
        window->swap_buffers();
        EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    }
    window.reset();
    glfwTerminate();
}

}  // namespace
}  // namespace tv
