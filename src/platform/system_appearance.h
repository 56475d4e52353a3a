// The desktop's light or dark preference, from the desktop portal's colour-scheme setting, read at
// start and followed while the program runs. Without a portal the desktop counts as light.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GCancellable GCancellable;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace tv {

// Talks D-Bus on a thread of its own, so that a slow or missing portal never holds up a frame; the
// thread also opens GIO, which the program does not link.
class SystemAppearance {
public:
    // on_change runs on the appearance thread whenever the preference changes. Asks nothing
    // before start.
    explicit SystemAppearance(std::function<void()> on_change);
    ~SystemAppearance();
    SystemAppearance(const SystemAppearance&) = delete;
    SystemAppearance& operator=(const SystemAppearance&) = delete;

    // Starts the thread that asks the portal; once.
    void start();

    // Waits at most `timeout` for the first answer of the portal, so that the first frame
    // already has the desktop's colours; afterwards returns at once.
    void wait_for_first_answer(std::chrono::milliseconds timeout);
    bool prefers_dark() const { return dark_.load(std::memory_order_relaxed); }

private:
    void run();
    void apply(GVariant* value);
    static void on_setting_changed(GDBusConnection*, const char*, const char*, const char*,
                                   const char*, GVariant* parameters, void* self);

    std::function<void()> on_change_;
    std::atomic<bool> dark_{false};
    std::mutex mutex_;
    std::condition_variable answered_cv_;
    bool answered_ = false;
    // Set by the destructor; the thread makes no GLib objects once it is set.
    bool stopping_ = false;
    // Made by the thread, under mutex_, and released by the destructor; null when GIO could not
    // be opened.
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GCancellable* cancel_ = nullptr;
    std::thread thread_;
};

}  // namespace tv
