#include "platform/gtk_file_dialogs.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/shared_library.h"
#include "base/unique_fd.h"
#include "jobs/threads.h"
#include "platform/display_lost.h"

namespace tv {
namespace {

// How many threads must still be able to start before a dialog opens. A chooser was seen to
// start four at most (the settings worker, two of GIO's pool reading folders, pango's font
// sorting); the rest is room for a desktop that starts more.
constexpr std::size_t DIALOG_THREADS = 8;
// How many descriptors must still be free before a dialog opens. GLib and GTK end the program
// when they cannot open one (a wakeup pipe, an icon), and the pages with it. A chooser was seen to
// hold six at once beyond the program's own; the rest is room for what a desktop adds.
constexpr std::size_t DIALOG_DESCRIPTORS = 16;

// How much more address space must still be free before a dialog opens: GLib ends the program
// when it cannot start a thread, and under an address-space limit a thread's stack is what runs
// short. The first chooser was seen to take some 320 MiB, with GTK's start, its threads' stacks
// and their memory pools.
constexpr std::size_t DIALOG_ADDRESS_SPACE = std::size_t{448} << 20;

// Empty when `count` more descriptors can be open at once now; otherwise why not.
std::error_code descriptor_headroom(std::size_t count) {
    std::vector<UniqueFd> held;
    held.reserve(count);
    while (held.size() < count) {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!fd) {
            return {errno, std::generic_category()};
        }
        held.push_back(std::move(fd));
    }
    return {};
}

// GTK is opened at the first dialog, not linked: the window starts without loading it. Its
// functions are called through this table, named without their "gtk_" prefix.
#define TV_GTK_FUNCTIONS(X)                       \
    X(init_check)                                 \
    X(events_pending)                             \
    X(main_iteration_do)                          \
    X(widget_destroy)                             \
    X(window_set_modal)                           \
    X(dialog_run)                                 \
    X(dialog_response)                            \
    X(dialog_set_default_response)                \
    X(file_chooser_dialog_new)                    \
    X(file_chooser_add_filter)                    \
    X(file_chooser_get_filename)                  \
    X(file_chooser_get_filenames)                 \
    X(file_chooser_set_current_folder)            \
    X(file_chooser_set_current_name)              \
    X(file_chooser_set_do_overwrite_confirmation) \
    X(file_chooser_set_local_only)                \
    X(file_chooser_set_select_multiple)           \
    X(file_filter_new)                            \
    X(file_filter_set_name)                       \
    X(file_filter_add_pattern)

// GLib, which the program does not link either, is reached through GTK, which depends on it.
#define TV_GLIB_FUNCTIONS(X) \
    X(dgettext)              \
    X(file_get_parse_name)   \
    X(file_new_for_path)     \
    X(free)                  \
    X(idle_add)              \
    X(object_unref)          \
    X(signal_connect_data)   \
    X(slist_free_full)       \
    X(source_remove)         \
    X(unix_fd_add)

struct GtkFunctions {
#define TV_GTK_POINTER(name) decltype(&::gtk_##name) name = nullptr;
    TV_GTK_FUNCTIONS(TV_GTK_POINTER)
#undef TV_GTK_POINTER
#define TV_GLIB_POINTER(name) decltype(&::g_##name) g_##name = nullptr;
    TV_GLIB_FUNCTIONS(TV_GLIB_POINTER)
#undef TV_GLIB_POINTER
};

// Null when GTK cannot be opened; said once on standard error.
const GtkFunctions* load_gtk() {
    static const GtkFunctions* const loaded = []() -> const GtkFunctions* {
        std::string error;
        // Global, as when linked: GTK's own modules expect to find it.
        static GtkFunctions functions;
        const bool complete =
            load_functions("libgtk-3.so.0", /*global=*/true, error, [](FunctionResolver& resolve) {
#define TV_GTK_RESOLVE(name) resolve("gtk_" #name, functions.name);
                TV_GTK_FUNCTIONS(TV_GTK_RESOLVE)
#undef TV_GTK_RESOLVE
#define TV_GLIB_RESOLVE(name) resolve("g_" #name, functions.g_##name);
                TV_GLIB_FUNCTIONS(TV_GLIB_RESOLVE)
#undef TV_GLIB_RESOLVE
            });
        if (!complete) {
            std::fprintf(stderr, "file dialogs unavailable: %s\n", error.c_str());
            return nullptr;
        }
        return &functions;
    }();
    return loaded;
}

// Only ever called once load_gtk has succeeded.
const GtkFunctions& gtk() {
    return *load_gtk();
}

// GTK's checked casts call its type functions; these are the unchecked forms.
GtkFileChooser* as_chooser(GtkWidget* w) {
    return reinterpret_cast<GtkFileChooser*>(w);
}
GtkDialog* as_dialog(void* w) {
    return static_cast<GtkDialog*>(w);
}
GtkWindow* as_window(GtkWidget* w) {
    return reinterpret_cast<GtkWindow*>(w);
}

// GTK 3 patterns are case-sensitive; "*.[pP][nN][gG]" also takes "SCAN.PNG".
std::string case_blind_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        // ASCII letters only, whatever the locale says.
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower >= 'a' && lower <= 'z') {
            pattern += '[';
            pattern += lower;
            pattern += static_cast<char>(lower - 'a' + 'A');
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void add_filter(GtkFileChooser* chooser, const FileFilter& filter) {
    if (filter.extensions.empty()) {
        return;
    }
    GtkFileFilter* f = gtk().file_filter_new();
    gtk().file_filter_set_name(f, filter.name.c_str());
    for (const std::string& ext : filter.extensions) {
        gtk().file_filter_add_pattern(f, case_blind_pattern(ext).c_str());
    }
    gtk().file_chooser_add_filter(chooser, f);  // takes the floating reference
}

void set_start_folder(GtkFileChooser* chooser,
                      const std::optional<std::filesystem::path>& start_folder) {
    if (start_folder) {
        gtk().file_chooser_set_current_folder(chooser, start_folder->c_str());
    }
}

GtkWidget* new_chooser(const std::string& title, GtkFileChooserAction action,
                       const char* accept_label) {
    // Button labels from GTK's own catalogue, so they follow the desktop's language like the
    // rest of the dialog.
    GtkWidget* dialog = gtk().file_chooser_dialog_new(
        title.c_str(), nullptr, action, gtk().g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL,
        gtk().g_dgettext("gtk30", accept_label), GTK_RESPONSE_ACCEPT, nullptr);
    gtk().dialog_set_default_response(as_dialog(dialog), GTK_RESPONSE_ACCEPT);
    gtk().window_set_modal(as_window(dialog), TRUE);
    return dialog;
}

// A path as the chooser's name field reads it, which is text: a path whose bytes are no text
// in the file name encoding (a folder named in Latin-1), or that holds control characters,
// becomes a file: address, which the field reads back to the very same bytes.
std::string field_text(const std::filesystem::path& path) {
    GFile* file = gtk().g_file_new_for_path(path.c_str());
    gchar* text = gtk().g_file_get_parse_name(file);
    std::string out(text);
    gtk().g_free(text);
    gtk().g_object_unref(file);
    return out;
}

// The program's window, killed while a dialog is open, ends the program as a lost display does,
// instead of when the dialog is answered. The server closing the window's connection is a
// hang-up on its socket; what arrives on it otherwise is left for the program's loop.
class WindowLossWatch {
public:
    WindowLossWatch() {
        if (const int fd = window_connection_fd(); fd >= 0) {
            source_ = gtk().g_unix_fd_add(
                fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR),
                +[](gint, GIOCondition, gpointer) -> gboolean { end_without_display(); }, nullptr);
        }
    }
    ~WindowLossWatch() {
        if (source_ != 0) {
            gtk().g_source_remove(source_);
        }
    }
    WindowLossWatch(const WindowLossWatch&) = delete;
    WindowLossWatch& operator=(const WindowLossWatch&) = delete;

private:
    guint source_ = 0;
};

// The dialog's answer, or the end of the program when its window is killed meanwhile.
gint run_dialog(GtkWidget* dialog) {
    const WindowLossWatch watch;
    return gtk().dialog_run(as_dialog(dialog));
}

// The window only goes away once GTK has handled its unmap; without this it would linger on
// screen while the frame that called the dialog goes on.
void close_dialog(GtkWidget* dialog) {
    gtk().widget_destroy(dialog);
    while (gtk().events_pending()) {
        gtk().main_iteration_do(FALSE);
    }
}

}  // namespace

bool GtkFileDialogs::ensure_gtk() {
    if (gtk_state_ == 0) {
        gtk_state_ = load_gtk() != nullptr && gtk().init_check(nullptr, nullptr) ? 1 : -1;
        // gtk_init adopts the user's locale for everything; the dialogs need only its
        // messages. Numbers must stay with the decimal point, for ImGui's number fields and
        // anything printed with printf.
        std::setlocale(LC_NUMERIC, "C");
        // GDK has put in its own handler for a lost display, which exits at once.
        handle_lost_display();
    }
    return gtk_state_ == 1;
}

std::error_code GtkFileDialogs::check_ready() {
    if (const std::error_code refused = descriptor_headroom(DIALOG_DESCRIPTORS)) {
        return refused;
    }
    if (const std::error_code refused = address_space_headroom(DIALOG_ADDRESS_SPACE)) {
        return refused;
    }
    return thread_headroom(DIALOG_THREADS);
}

std::vector<std::filesystem::path> GtkFileDialogs::open_files(
    const std::string& title, const std::optional<std::filesystem::path>& start_folder,
    const FileFilter& filter) {
    std::vector<std::filesystem::path> chosen;
    if (!ensure_gtk()) {
        return chosen;
    }
    GtkWidget* dialog = new_chooser(title, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
    GtkFileChooser* chooser = as_chooser(dialog);
    gtk().file_chooser_set_select_multiple(chooser, TRUE);
    gtk().file_chooser_set_local_only(chooser, TRUE);
    add_filter(chooser, filter);
    set_start_folder(chooser, start_folder);
    if (run_dialog(dialog) == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk().file_chooser_get_filenames(chooser);
        for (GSList* it = files; it != nullptr; it = it->next) {
            chosen.emplace_back(static_cast<const char*>(it->data));
        }
        gtk().g_slist_free_full(files, gtk().g_free);
    }
    close_dialog(dialog);
    return chosen;
}

std::optional<std::filesystem::path> GtkFileDialogs::save_file(
    const std::string& title, const std::string& proposed_name,
    const std::optional<std::filesystem::path>& start_folder, const FileFilter& filter,
    const WrittenPath& written_path) {
    if (!ensure_gtk()) {
        return std::nullopt;
    }
    GtkWidget* dialog = new_chooser(title, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
    GtkFileChooser* chooser = as_chooser(dialog);
    gtk().file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // GTK asks about the typed name; a typed name that is not the one written needs no question
    // of its own, the written one is asked about below. Which names GTK asked about is kept:
    // what the chooser reports may change between GTK's check and the answer, and an existing
    // file is only ever replaced after a question about that very file.
    struct Asking {
        const WrittenPath* written;
        std::vector<std::filesystem::path> asked;
    } asking{&written_path, {}};
    gtk().g_signal_connect_data(chooser, "confirm-overwrite",
                                G_CALLBACK(+[](GtkFileChooser* c, gpointer data) {
                                    auto& state = *static_cast<Asking*>(data);
                                    gchar* name = gtk().file_chooser_get_filename(c);
                                    if (name == nullptr) {
                                        return GTK_FILE_CHOOSER_CONFIRMATION_CONFIRM;
                                    }
                                    const std::filesystem::path typed(name);
                                    gtk().g_free(name);
                                    if ((*state.written)(typed) != typed) {
                                        return GTK_FILE_CHOOSER_CONFIRMATION_ACCEPT_FILENAME;
                                    }
                                    state.asked.push_back(typed);
                                    return GTK_FILE_CHOOSER_CONFIRMATION_CONFIRM;
                                }),
                                &asking, nullptr, GConnectFlags{});
    gtk().file_chooser_set_local_only(chooser, TRUE);
    add_filter(chooser, filter);
    set_start_folder(chooser, start_folder);
    gtk().file_chooser_set_current_name(chooser, proposed_name.c_str());
    std::optional<std::filesystem::path> chosen;
    bool accepted_again = false;
    while (run_dialog(dialog) == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk().file_chooser_get_filename(chooser);
        if (name == nullptr) {
            break;
        }
        const std::filesystem::path typed(name);
        gtk().g_free(name);
        const std::filesystem::path written = written_path(typed);
        std::error_code ec;
        // Our accept carries the name we put in. A question about it answered no leaves that
        // accept unanswered, so the next accept with another name is the user's own.
        const bool ours = accepted_again && typed == written;
        accepted_again = false;
        // GTK asks about the typed name only. A question about another name was asked before
        // this accept, and perhaps answered no, which leaves the chooser open without a word.
        const bool asked = typed == written && std::find(asking.asked.begin(), asking.asked.end(),
                                                         written) != asking.asked.end();
        asking.asked.clear();
        if (asked || !std::filesystem::exists(written, ec)) {
            chosen = typed;
            break;
        }
        // The file that would be replaced was not asked about (the name typed was another, or
        // the chooser answered before asking): the name is put into the chooser as if typed and
        // accepted again, so that GTK asks its own question about it. Answering no leaves the
        // chooser open, as for a typed name. Accepted by us once per accept of the user: should
        // GTK take it without a question again, the dialog stays open showing the name. The whole
        // path goes into the name field, as a user may type it: a change of folder would go on
        // in the background, and GTK drops an accept that comes while it does.
        gtk().file_chooser_set_current_name(chooser, field_text(written).c_str());
        if (!ours) {
            accepted_again = true;
            gtk().g_idle_add(
                +[](gpointer d) {
                    gtk().dialog_response(as_dialog(d), GTK_RESPONSE_ACCEPT);
                    return G_SOURCE_REMOVE;
                },
                dialog);
        }
    }
    close_dialog(dialog);
    return chosen;
}

}  // namespace tv
