#include "platform/system_appearance.h"

#include <gio/gio.h>

namespace tv {
namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE_NAMESPACE = "org.freedesktop.appearance";
constexpr const char* COLOUR_SCHEME_KEY = "color-scheme";
constexpr int PORTAL_TIMEOUT_MS = 3000;

// The value as the portal sends it: a uint32 (0 no preference, 1 dark, 2 light), possibly
// boxed in variants (the older Read method adds one more level).
GVariant* unbox(GVariant* v) {
    GVariant* cur = g_variant_ref(v);
    while (g_variant_is_of_type(cur, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(cur);
        g_variant_unref(cur);
        cur = inner;
    }
    return cur;
}

GVariant* read_colour_scheme(GDBusConnection* bus, GCancellable* cancel) {
    for (const char* method : {"ReadOne", "Read"}) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, PORTAL_NAME, PORTAL_PATH, SETTINGS_INTERFACE, method,
            g_variant_new("(ss)", APPEARANCE_NAMESPACE, COLOUR_SCHEME_KEY), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, PORTAL_TIMEOUT_MS, cancel, &error);
        if (reply != nullptr) {
            GVariant* value = g_variant_get_child_value(reply, 0);
            g_variant_unref(reply);
            return value;
        }
        // Only an older portal without ReadOne is worth a second try.
        const bool unknown_method =
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
        g_error_free(error);
        if (!unknown_method) {
            return nullptr;
        }
    }
    return nullptr;
}

gboolean quit_loop(void* loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

SystemAppearance::SystemAppearance(std::function<void()> on_change)
    : on_change_(std::move(on_change)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    cancel_ = g_cancellable_new();
    thread_ = std::thread([this] { run(); });
}

SystemAppearance::~SystemAppearance() {
    g_cancellable_cancel(cancel_);
    // Quitting through the loop's own context: a quit sent before the loop runs would be lost.
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, quit_loop, loop_, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
    thread_.join();
    g_object_unref(cancel_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void SystemAppearance::wait_for_first_answer(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    answered_cv_.wait_for(lock, timeout, [this] { return answered_; });
}

void SystemAppearance::apply(GVariant* value) {
    GVariant* v = unbox(value);
    bool dark = false;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        dark = g_variant_get_uint32(v) == 1;
    }
    g_variant_unref(v);
    if (dark_.exchange(dark) != dark && on_change_) {
        on_change_();
    }
}

void SystemAppearance::on_setting_changed(GDBusConnection*, const char*, const char*, const char*,
                                          const char*, GVariant* parameters, void* self) {
    const char* name_space = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
        return;
    }
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    if (g_strcmp0(name_space, APPEARANCE_NAMESPACE) == 0 &&
        g_strcmp0(key, COLOUR_SCHEME_KEY) == 0) {
        static_cast<SystemAppearance*>(self)->apply(value);
    }
    g_variant_unref(value);
}

void SystemAppearance::run() {
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel_, nullptr);
    guint subscription = 0;
    if (bus != nullptr) {
        // Subscribed before the first read, so that a change in between is not missed.
        subscription = g_dbus_connection_signal_subscribe(
            bus, PORTAL_NAME, SETTINGS_INTERFACE, "SettingChanged", PORTAL_PATH, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, this, nullptr);
        if (GVariant* value = read_colour_scheme(bus, cancel_)) {
            apply(value);
            g_variant_unref(value);
        }
    }
    {
        std::lock_guard lock(mutex_);
        answered_ = true;
    }
    answered_cv_.notify_all();
    if (bus != nullptr) {
        g_main_loop_run(loop_);
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
}

}  // namespace tv
