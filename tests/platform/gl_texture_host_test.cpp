// The OpenGL texture host in a real context (Mesa under Xvfb in the test run): a page put into
// storage left by larger pages must be drawn exactly as in storage of its own size, at every
// zoom, although the storage beyond it still holds the page before.
#include <gtest/gtest.h>

// Framebuffer objects are core since OpenGL 3.0; Mesa's library exports them.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl_texture_host.h"
#include "platform/gl_window.h"

namespace tv {
namespace {

// A hidden window's context with ImGui's renderer, drawing into a framebuffer of its own. One
// for all tests: an X server whose last client leaves resets itself and refuses connections for
// a moment.
class GlTextureHostTest : public ::testing::Test {
protected:
    static constexpr int VIEW_W = 480;
    static constexpr int VIEW_H = 360;

    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY") == nullptr || glfwInit() != GLFW_TRUE) {
            return;
        }
        std::string error;
        window_ = GlWindow::open(64, 64, "texture host test", /*visible=*/false, error);
        if (window_ == nullptr) {
            return;
        }
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::GetIO().DisplaySize = ImVec2(VIEW_W, VIEW_H);
        ImGui_ImplOpenGL3_Init("#version 150");
        glGenFramebuffers(1, &fbo_);
        glGenRenderbuffers(1, &colour_);
        glBindRenderbuffer(GL_RENDERBUFFER, colour_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, VIEW_W, VIEW_H);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    }

    static void TearDownTestSuite() {
        if (window_ == nullptr) {
            return;
        }
        glDeleteFramebuffers(1, &fbo_);
        glDeleteRenderbuffers(1, &colour_);
        ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext();
        window_.reset();
        glfwTerminate();
    }

    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no display";
        }
        ASSERT_NE(window_, nullptr) << "no OpenGL 3.2 context";
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
    }

    // The texture drawn as the page view draws it, over lo..hi in a VIEW_W x VIEW_H frame.
    static std::vector<std::uint8_t> draw(const GlTextureHost& host, TextureId id, ImVec2 lo,
                                          ImVec2 hi) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        const TextureExtent extent = host.texture_extent(id);
        ImGui::GetForegroundDrawList()->AddImage(
            reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)), lo, hi, ImVec2(0, 0),
            ImVec2(extent.u, extent.v));
        ImGui::Render();
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glViewport(0, 0, VIEW_W, VIEW_H);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        std::vector<std::uint8_t> pixels(std::size_t{VIEW_W} * VIEW_H * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, VIEW_W, VIEW_H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    static inline std::unique_ptr<GlWindow> window_;
    static inline GLuint fbo_ = 0;
    static inline GLuint colour_ = 0;
};

// Fine structure everywhere, and a last row and column unlike their neighbours, so that a
// filter reading past the picture's edge or short of it shows.
Picture patterned(std::uint32_t w, std::uint32_t h, PixelFormat format, int seed) {
    Picture p = make_picture(w, h, format);
    const std::size_t channels = p.stride() / w;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            for (std::size_t c = 0; c < channels; ++c) {
                const bool edge = x + 1 == w || y + 1 == h;
                const auto v = static_cast<std::uint8_t>(
                    edge ? 40 + 60 * c : (x * 7 + y * 13 + c * 71 + seed * 29) % 256);
                p.row(y)[x * channels + c] = v;
            }
        }
    }
    return p;
}

Picture filled(std::uint32_t w, std::uint32_t h, PixelFormat format, std::uint8_t value) {
    Picture p = make_picture(w, h, format);
    std::fill(p.pixels.begin(), p.pixels.end(), value);
    return p;
}

TextureId upload(GlTextureHost& host, const Picture& p) {
    return host.create_picture_texture("page", p.width, p.height, p.format, p.pixels.data());
}

// Whole page made small, one texel per pixel at half-pixel offsets, and the bottom right corner
// magnified with the page running off the frame.
struct Placement {
    const char* name;
    float x0, y0, scale;
};
constexpr Placement PLACEMENTS[] = {
    {"whole page small", 10.0f, 10.0f, 0.19f},
    {"one to one", -3.5f, 2.5f, 1.0f},
    {"corner enlarged", -4300.0f, -6050.0f, 3.7f},
    {"odd scale", -700.25f, -900.75f, 0.83f},
};

TEST_F(GlTextureHostTest, APagePutIntoLargerStorageIsDrawnAsInItsOwn) {
    for (const PixelFormat format : {PixelFormat::Rgb, PixelFormat::Grey}) {
        SCOPED_TRACE(format == PixelFormat::Rgb ? "colour" : "grey");
        const Picture page = patterned(1200, 1700, format, 1);

        GlTextureHost own;
        const TextureId alone = upload(own, page);
        ASSERT_EQ(own.texture_extent(alone).u, 1.0f);

        // Storage left by a larger page, still holding that page's bright pixels.
        GlTextureHost shared;
        shared.release_texture(upload(shared, filled(1700, 1900, format, 250)));
        const TextureId placed = upload(shared, page);
        const TextureExtent extent = shared.texture_extent(placed);
        ASSERT_LT(extent.u, 1.0f);
        ASSERT_LT(extent.v, 1.0f);

        for (const Placement& at : PLACEMENTS) {
            SCOPED_TRACE(at.name);
            const ImVec2 lo(at.x0, at.y0);
            const ImVec2 hi(at.x0 + 1200.0f * at.scale, at.y0 + 1700.0f * at.scale);
            const auto expected = draw(own, alone, lo, hi);
            const auto drawn = draw(shared, placed, lo, hi);
            // Coordinates scaled to the extent round differently in their last bits, which
            // moves a sample by far less than a texel: a level or two in a few pixels. A
            // filter reaching into the storage beyond the page would differ by a hundred.
            int largest = 0;
            std::size_t at_most = 0;
            for (std::size_t i = 0; i < drawn.size(); ++i) {
                const int d = std::abs(int{drawn[i]} - int{expected[i]});
                if (d > largest) {
                    largest = d;
                    at_most = i / 4;
                }
            }
            EXPECT_LE(largest, 2) << "at pixel " << at_most % VIEW_W << ", "
                                  << VIEW_H - 1 - at_most / VIEW_W;
        }
        own.release_texture(alone);
        shared.release_texture(placed);
    }
}

TEST_F(GlTextureHostTest, PagesUprightAndOnTheirSideShareOneStorage) {
    GlTextureHost host;
    const Picture upright = patterned(1240, 1754, PixelFormat::Rgb, 2);
    const Picture on_side = patterned(1754, 1240, PixelFormat::Rgb, 3);

    host.release_texture(upload(host, upright));
    // Neither shape holds the other: the storage grows to hold both.
    const TextureId first_side = upload(host, on_side);
    EXPECT_EQ(host.texture_extent(first_side).u, 1.0f);
    EXPECT_FLOAT_EQ(host.texture_extent(first_side).v, 1240.0f / 1754.0f);
    host.release_texture(first_side);
    for (int i = 0; i < 3; ++i) {
        const TextureId up = upload(host, upright);
        EXPECT_FLOAT_EQ(host.texture_extent(up).u, 1240.0f / 1754.0f);
        host.release_texture(up);
        const TextureId side = upload(host, on_side);
        EXPECT_FLOAT_EQ(host.texture_extent(side).v, 1240.0f / 1754.0f);
        host.release_texture(side);
    }
    // A shape far from the storage's gets storage of its own size rather than a much larger one.
    const TextureId strip = upload(host, patterned(4000, 300, PixelFormat::Rgb, 4));
    EXPECT_EQ(host.texture_extent(strip).u, 1.0f);
    EXPECT_EQ(host.texture_extent(strip).v, 1.0f);
    host.release_texture(strip);
    // Small pictures are never placed in part of a storage.
    const TextureId small = upload(host, patterned(300, 200, PixelFormat::Rgb, 5));
    EXPECT_EQ(host.texture_extent(small).u, 1.0f);
    host.release_texture(small);
}

}  // namespace
}  // namespace tv
