// Program entry: reads the kind of run from the command line, fixes the window and hands the main
// thread to the native runner, which builds the App and runs it until the window closes.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/locale.h"
#include "app/save_flow.h"
#include "base/assets.h"
#include "base/i18n.h"
#include "base/inherited_signals.h"
#include "imaging/codec.h"
#include "imaging/convert.h"
#include "jobs/threads.h"
#include "platform/ending_signals.h"
#include "platform/glfw_runner.h"
#include "platform/start_options.h"
#include "platform/system_font.h"
#include "scan/script_jobs.h"
#include "ui/app_frame.h"
#include "ui/fonts.h"

#include <imgui.h>

namespace tv {
namespace {

constexpr const char* APP_NAME = "Tevrin Velmora";

Picture window_icon() {
    auto decoded = decode_picture(asset("window_icon.png"));
    if (!decoded) {
        // The icon is part of the build, not an input: failing here means a broken binary.
        std::fprintf(stderr, "icon could not be decoded: %s\n", decoded.error().c_str());
        std::abort();
    }
    return to_rgba(decoded.value());
}

// Finding the system font and rasterising its sizes needs no window and takes about as long as
// opening one, so both happen side by side.
std::shared_future<std::shared_ptr<ImFontAtlas>> start_building_fonts() {
    return std::async(std::launch::async,
                      [] {
                          auto atlas = std::make_shared<ImFontAtlas>();
                          const auto font = find_system_font();
                          build_fonts(*atlas, font ? font->string() : std::string());
                          // The GL back end uploads the atlas as RGBA, which it converts to
                          // (and keeps) at the first frame unless that happened here.
                          unsigned char* pixels = nullptr;
                          int width = 0;
                          int height = 0;
                          atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
                          return atlas;
                      })
        .share();
}

// A launcher or service manager may start the program with standard input, output or error
// closed. The next file or connection opened would take that number, and whatever a library
// writes to standard error (GLib's warnings in a file dialog) would go into an X connection or a
// PDF. So each closed one is opened on /dev/null before anything else is opened.
void fill_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lower ones are open by now, so this takes the number of the closed one.
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd != -1 && null_fd != fd) {
            close(null_fd);
        }
    }
}

// The stack limit the program inherits bounds its main thread's stack, and threads take the size
// of theirs from it. A small one (ulimit -s 64) overflows the GL driver's shader compiler on the
// main thread and the font library on the thread that builds the fonts. Below the usual size,
// the main thread may grow to it where the hard limit allows, and every thread started from here
// on, the libraries' included, gets it. False when the main thread's stack stays smaller.
constexpr std::size_t USUAL_STACK = std::size_t{8} << 20;

bool give_usual_stacks() {
    bool main_usual = true;
    if (rlimit limit{}; ::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur < USUAL_STACK) {
        limit.rlim_cur = std::min<rlim_t>(USUAL_STACK, limit.rlim_max);
        main_usual = limit.rlim_cur == USUAL_STACK && ::setrlimit(RLIMIT_STACK, &limit) == 0;
    }
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0) {
        return main_usual;
    }
    std::size_t size = 0;
    if (pthread_attr_getstacksize(&attr, &size) == 0 && size < USUAL_STACK &&
        pthread_attr_setstacksize(&attr, USUAL_STACK) == 0) {
        pthread_setattr_default_np(&attr);
    }
    pthread_attr_destroy(&attr);
    return main_usual;
}

// Runs body on this thread, or, where this thread's stack stays small, on a thread of the usual
// stack, waiting for it: the window minds only that one thread runs it, not which.
void on_usual_stack(bool main_usual, const std::function<void()>& body) {
    if (!main_usual) {
        std::thread runner;
        if (!start_thread(runner, body)) {
            runner.join();
            return;
        }
    }
    body();
}

// Without a session bus, GLib and the accessibility library start one through dbus-launch found
// on the search path: a daemon that outlives the program, and a lookup that a hung folder on the
// path holds for as long as it hangs, the window's thread with it when a file dialog opens.
// Where the desktop offers no bus, the program goes without one, as its dialogs can.
void go_without_absent_session_bus() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
        return;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
        struct stat st {};
        if (::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            return;
        }
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

// The threads a start runs at once: the program's own (signals, fonts, icon, display, appearance,
// repaints), GLib's, which it cannot do without and ends the program when it cannot start one,
// and the software GL driver's, one a processor.
std::size_t threads_for_start() {
    constexpr std::size_t OWN_AND_GLIB = 11;
    constexpr std::size_t MOST_DRIVER_THREADS = 16;
    return OWN_AND_GLIB +
           std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, MOST_DRIVER_THREADS);
}

// How much address space must be free as the start begins for the window to be made and drawn.
// Under an address-space limit the software GL driver fails its own allocations unchecked while
// it makes the context and compiles the first shaders, and was seen to crash under limits of up
// to 1.5 GiB; with this much a start either works or says the memory ran short. Looked at
// first: the threads of the start, to which the C library gives memory pools of their own, take a
// varying share of the room.
constexpr std::size_t START_ADDRESS_SPACE = std::size_t{1632} << 20;

Expected<bool> main_entry(std::vector<std::string> args) {
    if (address_space_headroom(START_ADDRESS_SPACE)) {
        return Error{std::string(memory_text())};
    }
    // Under a low process limit a thread the start cannot do without fails deep in a library;
    // here the user gets a clear reason instead.
    if (const std::error_code refused = thread_headroom(threads_for_start())) {
        return Error{"the program's threads could not be started: " + start_failure_text(refused)};
    }
    WindowOptions window;
    // The GL driver loads while GLFW connects; both are most of a start.
    window.gl_display = prepare_gl_display();
    // Before the other threads below exist (see init_window_system).
    if (auto ready = init_window_system(); !ready) {
        return ready;
    }
    // A refused start leaves the signals their default effect, as before there was a watch.
    (void)start_ending_signal_watch();
    window.fonts = start_building_fonts();
    StartOptions start = start_options_from_args(args);
    window.title = APP_NAME;
    window.width = 1120;
    window.height = 740;
    window.min_width = 860;
    window.min_height = 480;
    window.icon = std::async(std::launch::async, window_icon).share();
    // A screenshot run opens in front without taking the keyboard from the user's work.
    window.focus_on_show = !start.screenshot_path.has_value();
    window.screenshot_path = start.screenshot_path;
    return run_native(window, [&](Context& ctx) {
        return create_app(ctx, std::move(start), args, system_locale_tag());
    });
}

}  // namespace
}  // namespace tv

int main(int argc, char** argv) {
    tv::fill_closed_standard_streams();
    // Before any thread starts.
    const bool main_usual = tv::give_usual_stacks();
    tv::go_without_absent_session_bus();
    // Before the program sets any disposition of its own.
    tv::record_inherited_signals();
    tv::block_ending_signals();
    // A file-size limit must fail the write that exceeds it, which the save reports, rather
    // than end the program with everything unsaved.
    std::signal(SIGXFSZ, SIG_IGN);
    // Inherited as ignored, SIGCHLD would have the system reap PowerShell unseen, and its process
    // group's number could be given away while the scan jobs still mean to kill that group.
    std::signal(SIGCHLD, SIG_DFL);
    tv::Expected<bool> result = true;
    tv::on_usual_stack(main_usual, [&] {
        try {
            result = tv::main_entry(std::vector<std::string>(argv, argv + argc));
        } catch (const std::bad_alloc&) {
            // Memory that runs short as the window, its fonts or its driver are made: a start
            // failure like any other, with the jobs and saves of a program that ran ended below.
            result = tv::Error{std::string(tv::memory_text())};
        }
    });
    // A device scan still running would leave PowerShell behind, writing pages into a folder
    // that nobody removes any more; a scanner search would leave it waiting on the device.
    tv::end_script_jobs(tv::SCAN_END_WAIT);
    // The window is gone, but a save started before may still be writing its file.
    tv::end_saves();
    tv::die_of_ending_signal();
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return EXIT_FAILURE;
    }
    // Everything of the program's own is done. exit() would flush standard error under its lock,
    // which a library's thread that writes warnings into a full pipe nobody reads (GLib's, after a
    // file dialog) holds for ever; the program writes nothing to standard output.
    std::_Exit(EXIT_SUCCESS);
}
