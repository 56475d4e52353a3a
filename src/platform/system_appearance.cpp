#include "platform/system_appearance.h"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/shared_library.h"
#include "jobs/threads.h"

namespace tv {
namespace {

// GIO (with GLib and what they pull in) is opened on the appearance thread rather than linked, so
// that loading it runs beside the program's start instead of before main. Its functions are called
// through this table, named without their "g_" prefix.
#define TV_GIO_FUNCTIONS(X)               \
    X(bus_get_sync)                       \
    X(cancellable_cancel)                 \
    X(cancellable_new)                    \
    X(dbus_connection_call_sync)          \
    X(dbus_connection_signal_subscribe)   \
    X(dbus_connection_signal_unsubscribe) \
    X(dbus_error_quark)                   \
    X(error_free)                         \
    X(error_matches)                      \
    X(idle_source_new)                    \
    X(main_context_new)                   \
    X(main_context_pop_thread_default)    \
    X(main_context_push_thread_default)   \
    X(main_context_unref)                 \
    X(main_loop_new)                      \
    X(main_loop_quit)                     \
    X(main_loop_run)                      \
    X(main_loop_unref)                    \
    X(object_unref)                       \
    X(source_attach)                      \
    X(source_set_callback)                \
    X(source_unref)                       \
    X(variant_get)                        \
    X(variant_get_child_value)            \
    X(variant_get_uint32)                 \
    X(variant_get_variant)                \
    X(variant_is_of_type)                 \
    X(variant_new)                        \
    X(variant_ref)                        \
    X(variant_unref)

struct GioFunctions {
#define TV_GIO_POINTER(name) decltype(&::g_##name) name = nullptr;
    TV_GIO_FUNCTIONS(TV_GIO_POINTER)
#undef TV_GIO_POINTER
};

// Null when GIO cannot be opened; said once on standard error.
const GioFunctions* load_gio() {
    static const GioFunctions* const loaded = []() -> const GioFunctions* {
        std::string error;
        // Global, as when linked: the modules GIO loads for D-Bus and settings expect to find it.
        static GioFunctions functions;
        const bool complete = load_functions("libgio-2.0.so.0", /*global=*/true, error,
                                             [](FunctionResolver& resolve) {
#define TV_GIO_RESOLVE(name) resolve("g_" #name, functions.name);
                                                 TV_GIO_FUNCTIONS(TV_GIO_RESOLVE)
#undef TV_GIO_RESOLVE
                                             });
        if (!complete) {
            std::fprintf(stderr, "system appearance unavailable: %s\n", error.c_str());
            return nullptr;
        }
        return &functions;
    }();
    return loaded;
}

// Only ever called once load_gio has succeeded.
const GioFunctions& gio() {
    return *load_gio();
}

// G_VARIANT_TYPE without GLib's checking function, which would be one more to look up.
const GVariantType* variant_type(const char* type) {
    return reinterpret_cast<const GVariantType*>(type);
}

bool same(const char* a, const char* b) {
    return a != nullptr && std::strcmp(a, b) == 0;
}

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE_NAMESPACE = "org.freedesktop.appearance";
constexpr const char* COLOUR_SCHEME_KEY = "color-scheme";
constexpr int PORTAL_TIMEOUT_MS = 3000;

// The value as the portal sends it: a uint32 (0 no preference, 1 dark, 2 light), possibly
// boxed in variants (the older Read method adds one more level).
GVariant* unbox(GVariant* v) {
    GVariant* cur = gio().variant_ref(v);
    while (gio().variant_is_of_type(cur, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = gio().variant_get_variant(cur);
        gio().variant_unref(cur);
        cur = inner;
    }
    return cur;
}

GVariant* read_colour_scheme(GDBusConnection* bus, GCancellable* cancel) {
    for (const char* method : {"ReadOne", "Read"}) {
        GError* error = nullptr;
        GVariant* reply = gio().dbus_connection_call_sync(
            bus, PORTAL_NAME, PORTAL_PATH, SETTINGS_INTERFACE, method,
            gio().variant_new("(ss)", APPEARANCE_NAMESPACE, COLOUR_SCHEME_KEY), variant_type("(v)"),
            G_DBUS_CALL_FLAGS_NONE, PORTAL_TIMEOUT_MS, cancel, &error);
        if (reply != nullptr) {
            GVariant* value = gio().variant_get_child_value(reply, 0);
            gio().variant_unref(reply);
            return value;
        }
        // Only an older portal without ReadOne is worth a second try.
        const bool unknown_method =
            gio().error_matches(error, gio().dbus_error_quark(), G_DBUS_ERROR_UNKNOWN_METHOD);
        gio().error_free(error);
        if (!unknown_method) {
            return nullptr;
        }
    }
    return nullptr;
}

gboolean quit_loop(void* loop) {
    gio().main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

struct SystemAppearance::Shared {
    explicit Shared(std::function<void()> change) : on_change(std::move(change)) {}

    // Under mutex; on_change runs under it too, so that none runs once stopping is set.
    void apply(GVariant* value);
    static void on_setting_changed(GDBusConnection*, const char*, const char*, const char*,
                                   const char*, GVariant* parameters, void* self);

    const std::function<void()> on_change;
    std::atomic<bool> dark{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    bool finished = false;
    // Set by the owner's destructor; the thread makes no GLib objects once it is set.
    bool stopping = false;
    // Made and released by the thread, under mutex; null when GIO could not be opened or the
    // thread is done with them.
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GCancellable* cancel = nullptr;
};

SystemAppearance::SystemAppearance(std::function<void()> on_change)
    : shared_(std::make_shared<Shared>(std::move(on_change))) {}

void SystemAppearance::start() {
    std::thread thread;
    if (start_thread(thread, [shared = shared_] { run(shared); })) {
        const std::lock_guard lock(shared_->mutex);
        shared_->answered = true;
        return;
    }
    thread.detach();
    started_ = true;
}

SystemAppearance::~SystemAppearance() {
    if (!started_) {
        return;
    }
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    // Without a context the thread has ended or ends without waiting for anything.
    if (shared_->context != nullptr) {
        gio().cancellable_cancel(shared_->cancel);
        // Quitting through the loop's own context: a quit sent before the loop runs would be
        // lost.
        GSource* source = gio().idle_source_new();
        gio().source_set_callback(source, quit_loop, shared_->loop, nullptr);
        gio().source_attach(source, shared_->context);
        gio().source_unref(source);
    }
    shared_->changed.wait_for(lock, END_WAIT, [this] { return shared_->finished; });
}

void SystemAppearance::wait_for_first_answer(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, timeout, [this] { return shared_->answered; });
}

bool SystemAppearance::prefers_dark() const {
    return shared_->dark.load(std::memory_order_relaxed);
}

void SystemAppearance::Shared::apply(GVariant* value) {
    GVariant* v = unbox(value);
    bool is_dark = false;
    if (gio().variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        is_dark = gio().variant_get_uint32(v) == 1;
    }
    gio().variant_unref(v);
    const std::lock_guard lock(mutex);
    if (dark.exchange(is_dark) != is_dark && !stopping && on_change) {
        on_change();
    }
}

void SystemAppearance::Shared::on_setting_changed(GDBusConnection*, const char*, const char*,
                                                  const char*, const char*, GVariant* parameters,
                                                  void* self) {
    const char* name_space = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    if (!gio().variant_is_of_type(parameters, variant_type("(ssv)"))) {
        return;
    }
    gio().variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    if (same(name_space, APPEARANCE_NAMESPACE) && same(key, COLOUR_SCHEME_KEY)) {
        static_cast<Shared*>(self)->apply(value);
    }
    gio().variant_unref(value);
}

void SystemAppearance::run(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    const auto finish = [&s] {
        {
            const std::lock_guard lock(s.mutex);
            s.answered = true;
            s.finished = true;
        }
        s.changed.notify_all();
    };
    if (load_gio() != nullptr) {
        const std::lock_guard lock(s.mutex);
        if (!s.stopping) {
            s.context = gio().main_context_new();
            s.loop = gio().main_loop_new(s.context, FALSE);
            s.cancel = gio().cancellable_new();
        }
    }
    // Only this thread sets them.
    GMainContext* const context = s.context;
    GMainLoop* const loop = s.loop;
    GCancellable* const cancel = s.cancel;
    if (context == nullptr) {
        finish();
        return;
    }
    gio().main_context_push_thread_default(context);
    GDBusConnection* bus = gio().bus_get_sync(G_BUS_TYPE_SESSION, cancel, nullptr);
    guint subscription = 0;
    if (bus != nullptr) {
        // Subscribed before the first read, so that a change in between is not missed.
        subscription = gio().dbus_connection_signal_subscribe(
            bus, PORTAL_NAME, SETTINGS_INTERFACE, "SettingChanged", PORTAL_PATH, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, Shared::on_setting_changed, &s, nullptr);
        if (GVariant* value = read_colour_scheme(bus, cancel)) {
            s.apply(value);
            gio().variant_unref(value);
        }
    }
    {
        const std::lock_guard lock(s.mutex);
        s.answered = true;
    }
    s.changed.notify_all();
    if (bus != nullptr) {
        gio().main_loop_run(loop);
        gio().dbus_connection_signal_unsubscribe(bus, subscription);
        gio().object_unref(bus);
    }
    gio().main_context_pop_thread_default(context);
    {
        // The owner uses them only under the lock, and only while they are set.
        const std::lock_guard lock(s.mutex);
        s.context = nullptr;
        s.loop = nullptr;
        s.cancel = nullptr;
    }
    gio().object_unref(cancel);
    gio().main_loop_unref(loop);
    gio().main_context_unref(context);
    finish();
}

}  // namespace tv
