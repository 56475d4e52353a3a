// Showing many large pages one after the other in a real window: the whole frame with the OpenGL
// texture host, as the program draws it (under Xvfb, Mesa renders in software and its textures
// live in process memory). Reports the resident memory after every page was shown once, less
// the pictures' own bytes, and the time of the frame that shows a page for the first time next
// to the time of the frame after it (an ordinary frame of the same page): their ratio and the
// first frame's extra time over the ordinary one.
//
// Arguments: pages, colour (1) or grey (0), one picture per page (1) or one picture shared by
// all pages (0; the textures are made per page all the same, so the texture memory is the same
// while the pictures take only one page's bytes), and turned: every other page landscape (1),
// so that the next page never fits the storage of the page before alone (the texture host then
// grows one storage to hold both shapes), and zoomed: after its first frames at the fitted zoom,
// every page is zoomed to 400 % for two frames (the first of them timed: the view texture is then
// made anew from the whole picture) and back to the fit.
// 300 colour pages at 300 dpi hold 7.8 GB of pictures: run those under the machine's big-memory
// lock.
#include <benchmark/benchmark.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/page_list.h"
#include "platform/gl_texture_host.h"
#include "platform/gl_window.h"
#include "support/fakes.h"
#include "ui/app_frame.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/palette.h"

namespace {

constexpr std::uint32_t A4_300DPI_W = 2480;
constexpr std::uint32_t A4_300DPI_H = 3508;

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// A page with some structure, every byte written so that it is resident.
tv::PicturePtr scanned_page(std::uint32_t seed, bool colour, bool landscape) {
    tv::Picture p = tv::make_picture(landscape ? A4_300DPI_H : A4_300DPI_W,
                                     landscape ? A4_300DPI_W : A4_300DPI_H,
                                     colour ? tv::PixelFormat::Rgb : tv::PixelFormat::Grey);
    for (std::uint32_t y = 0; y < p.height; ++y) {
        std::memset(p.row(y), static_cast<int>(200 + (y / 40 + seed) % 56), p.stride());
    }
    return tv::share(std::move(p));
}

// GLFW stays initialised for the whole run: an X server whose last client leaves resets itself
// and refuses the next case's connection for a moment.
bool glfw_ready = false;

struct Window {
    std::unique_ptr<tv::GlWindow> gl_window;
    GLFWwindow* win = nullptr;
    ImGuiContext* imgui = nullptr;

    bool open() {
        if (!glfw_ready) {
            return false;
        }
        std::string error;
        gl_window = tv::GlWindow::open(1120, 740, "bench", /*visible=*/true, error);
        if (gl_window == nullptr) {
            return false;
        }
        win = gl_window->handle();
        gl_window->set_swap_interval(0);
        imgui = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGui_ImplGlfw_InitForOpenGL(win, /*install_callbacks=*/false);
        ImGui_ImplOpenGL3_Init("#version 150");
        tv::build_fonts(*ImGui::GetIO().Fonts, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        tv::install_styles();
        return true;
    }
    ~Window() {
        tv::uninstall_icon_loader();
        if (imgui != nullptr) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplGlfw_Shutdown();
            ImGui::DestroyContext(imgui);
        }
        gl_window.reset();
    }

    void frame(tv::App& app, tv::Context& ctx) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        tv::run_frame(app, ctx);
        ImGui::Render();
        glViewport(0, 0, 1120, 740);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        gl_window->swap_buffers();
        // The frame is done when the software renderer has drawn it, not when it was queued.
        glFinish();
    }
};

void BM_ShowPagesOneByOne(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const bool colour = state.range(1) != 0;
    const bool own_pictures = state.range(2) != 0;
    const bool turned = state.range(3) != 0;
    const bool zoomed = state.range(4) != 0;
    const auto home = std::filesystem::temp_directory_path() / "tv-bench-home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);

    Window w;
    if (!w.open()) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    tv::GlTextureHost host;
    tv::testing::FakeDialogs dialogs;
    tv::testing::FakeWindow window;
    tv::Context ctx{host, std::make_shared<tv::testing::FakeRepaint>(), dialogs, window};
    tv::install_icon_loader(host);

    double picture_mib = 0.0;
    std::vector<double> first_ms;
    std::vector<double> next_ms;
    std::vector<double> extra_ms;
    std::vector<double> zoom_ms;
    double rss_before = 0.0;
    double rss_after = 0.0;
    for (auto _ : state) {
        tv::App app = tv::testing::make_test_app();
        tv::PicturePtr shared[2];
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t kind = turned ? i % 2 : 0;
            tv::PicturePtr picture =
                own_pictures || !shared[kind]
                    ? scanned_page(static_cast<std::uint32_t>(i), colour, kind == 1)
                    : shared[kind];
            if (own_pictures || !shared[kind]) {
                picture_mib += static_cast<double>(picture->pixels.size()) / (1024.0 * 1024.0);
            }
            if (!own_pictures) {
                shared[kind] = picture;
            }
            tv::Page& page = app.pages.emplace_back();
            page.thumbnail = tv::make_thumbnail(ctx, *picture);
            page.picture = std::move(picture);
            page.dpi = 300.0f;
        }
        shared[0].reset();
        shared[1].reset();
        // Start-up frames without pages: fonts, icons and the empty state are in, and the first
        // page shown below is the first whose texture is made.
        std::vector<tv::Page> pages = std::move(app.pages);
        app.pages.clear();
        w.frame(app, ctx);
        w.frame(app, ctx);
        app.pages = std::move(pages);
        rss_before = resident_mib() - picture_mib;
        for (std::size_t i = 0; i < count; ++i) {
            app.current_page = i;
            app.selection_anchor = i;
            const auto t0 = std::chrono::steady_clock::now();
            w.frame(app, ctx);
            const auto t1 = std::chrono::steady_clock::now();
            w.frame(app, ctx);
            const auto t2 = std::chrono::steady_clock::now();
            first_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            next_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
            extra_ms.push_back(first_ms.back() - next_ms.back());
            if (zoomed) {
                app.zoom_mode = tv::ZoomMode::Manual;
                app.manual_zoom = 4.0f;
                const auto t3 = std::chrono::steady_clock::now();
                w.frame(app, ctx);
                const auto t4 = std::chrono::steady_clock::now();
                zoom_ms.push_back(std::chrono::duration<double, std::milli>(t4 - t3).count());
                w.frame(app, ctx);
                app.zoom_mode = tv::ZoomMode::Fit;
                w.frame(app, ctx);
            }
        }
        rss_after = resident_mib();
        state.SetIterationTime(0.0);
    }
    // The first page shown after the start, and in the turned case the first page on its side:
    // no storage of theirs exists yet. Every later page fills storage made before.
    state.counters["page_1_ms"] = first_ms.empty() ? 0.0 : first_ms[0];
    state.counters["page_2_ms"] = first_ms.size() < 2 ? 0.0 : first_ms[1];
    if (!zoom_ms.empty()) {
        // The first page's first frame at 400 %, and the median over the pages.
        state.counters["zoom_400_page_1_ms"] = zoom_ms[0];
        std::sort(zoom_ms.begin(), zoom_ms.end());
        state.counters["zoom_400_median_ms"] = zoom_ms[zoom_ms.size() / 2];
    }
    std::sort(first_ms.begin(), first_ms.end());
    std::sort(next_ms.begin(), next_ms.end());
    std::sort(extra_ms.begin(), extra_ms.end());
    state.counters["pages"] = static_cast<double>(count);
    state.counters["pictures_MiB"] = picture_mib;
    state.counters["rss_MiB"] = rss_after;
    state.counters["rss_less_pictures_MiB"] = rss_after - picture_mib;
    state.counters["growth_per_page_MiB"] =
        (rss_after - picture_mib - rss_before) / static_cast<double>(count);
    state.counters["first_show_median_ms"] = first_ms[first_ms.size() / 2];
    state.counters["first_show_p90_ms"] = first_ms[first_ms.size() * 9 / 10];
    // The same page's next frame: what a frame costs without making a texture.
    state.counters["next_frame_median_ms"] = next_ms[next_ms.size() / 2];
    state.counters["first_over_next"] = first_ms[first_ms.size() / 2] / next_ms[next_ms.size() / 2];
    // Per page, the first frame less the next: the cost of making the texture.
    state.counters["first_extra_median_ms"] = extra_ms[extra_ms.size() / 2];
}
BENCHMARK(BM_ShowPagesOneByOne)
    ->ArgNames({"pages", "colour", "own_pictures", "turned", "zoomed"})
    ->Args({40, 1, 0, 0, 0})
    ->Args({40, 0, 0, 0, 0})
    ->Args({40, 1, 0, 1, 0})
    ->Args({40, 1, 0, 0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // TV_BENCH_PAGES=300 TV_BENCH_OWN_PICTURES=1: the full walk through separate pictures.
    const char* pages = std::getenv("TV_BENCH_PAGES");
    if (pages != nullptr) {
        const long n = std::max(1L, std::strtol(pages, nullptr, 10));
        const char* own = std::getenv("TV_BENCH_OWN_PICTURES");
        const long o = own != nullptr && std::strcmp(own, "1") == 0 ? 1 : 0;
        BENCHMARK(BM_ShowPagesOneByOne)
            ->Name("BM_ShowPagesOneByOne/env")
            ->ArgNames({"pages", "colour", "own_pictures", "turned", "zoomed"})
            ->Args({n, 1, o, 0, 0})
            ->Args({n, 0, o, 0, 0})
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    glfw_ready = glfwInit() == GLFW_TRUE;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (glfw_ready) {
        glfwTerminate();
    }
    return 0;
}
