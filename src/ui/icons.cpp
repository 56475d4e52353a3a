#include "ui/icons.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include "base/assets.h"
#include "base/shared_library.h"

namespace tv {

namespace {

// librsvg (with cairo and everything they pull in) is opened when the first icon is rasterised,
// not linked: that happens on a thread of its own while the window is being made.
#define TV_SVG_FUNCTIONS(X)           \
    X(rsvg_handle_new_from_data)      \
    X(rsvg_handle_render_document)    \
    X(cairo_image_surface_create)     \
    X(cairo_image_surface_get_data)   \
    X(cairo_image_surface_get_stride) \
    X(cairo_surface_flush)            \
    X(cairo_surface_destroy)          \
    X(cairo_create)                   \
    X(cairo_destroy)                  \
    X(g_error_free)                   \
    X(g_object_unref)

struct SvgFunctions {
#define TV_SVG_POINTER(name) decltype(&::name) name = nullptr;
    TV_SVG_FUNCTIONS(TV_SVG_POINTER)
#undef TV_SVG_POINTER
};

// Null when librsvg cannot be opened; said once on standard error. Any thread.
const SvgFunctions* svg_functions() {
    static const SvgFunctions* const loaded = []() -> const SvgFunctions* {
        std::string error;
        // Its dependencies hold cairo's and GLib's functions, which are looked up through it.
        void* library = open_library("librsvg-2.so.2", /*global=*/false, error);
        static SvgFunctions functions;
        bool complete = library != nullptr;
#define TV_SVG_RESOLVE(name)                                             \
    if (complete && !resolve_function(library, #name, functions.name)) { \
        complete = false;                                                \
        error = #name " is missing";                                     \
    }
        TV_SVG_FUNCTIONS(TV_SVG_RESOLVE)
#undef TV_SVG_RESOLVE
        if (!complete) {
            std::fprintf(stderr, "icons unavailable: %s\n", error.c_str());
            return nullptr;
        }
        return &functions;
    }();
    return loaded;
}

// Icons rasterised ahead of the first frame, for one pixel size.
struct EarlyIcons {
    int size = 0;
    std::shared_future<std::vector<std::string>> rgba;
};

EarlyIcons& early_icons() {
    static EarlyIcons e;
    return e;
}

struct IconCache {
    TextureHost* host = nullptr;
    // (icon number, pixel size) -> texture; the texture lives for the rest of the run.
    std::map<std::pair<std::size_t, int>, TextureId> textures;
};

IconCache& cache() {
    static IconCache c;
    return c;
}

const std::array<std::shared_ptr<const std::string>, ICON_COUNT>& prepared_icons() {
    static std::array<std::shared_ptr<const std::string>, ICON_COUNT> table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::size_t n = 0; n < ICON_COUNT; ++n) {
            const auto bytes = asset("icons/icon" + std::to_string(n) + ".svg");
            std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            // The drawings carry no colour: a white root fill lets the tint give them any.
            const auto at = text.find("<svg ");
            if (at != std::string::npos) {
                text.insert(at + 5, "fill=\"#ffffff\" ");
            }
            table[n] = std::make_shared<const std::string>(std::move(text));
        }
    });
    return table;
}

}  // namespace

void install_icon_loader(TextureHost& host) {
    IconCache& c = cache();
    if (c.host == &host) {
        return;
    }
    c.host = &host;
    c.textures.clear();
}

void uninstall_icon_loader() {
    cache().host = nullptr;
    cache().textures.clear();
}

std::shared_ptr<const std::string> icon_svg(std::size_t n) {
    if (n >= ICON_COUNT) {
        return nullptr;
    }
    return prepared_icons()[n];
}

std::string icon_uri(std::size_t n) {
    return "bytes://icon" + std::to_string(n) + ".svg";
}

std::string rasterise_svg(const std::string& svg, int size) {
    if (size <= 0 || size > 4096) {
        return {};
    }
    const SvgFunctions* f = svg_functions();
    if (f == nullptr) {
        return {};
    }
    GError* error = nullptr;
    RsvgHandle* handle = f->rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()),
                                                      svg.size(), &error);
    if (handle == nullptr) {
        if (error != nullptr) {
            f->g_error_free(error);
        }
        return {};
    }
    cairo_surface_t* surface = f->cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = f->cairo_create(surface);
    const RsvgRectangle viewport{0.0, 0.0, static_cast<double>(size), static_cast<double>(size)};
    const bool ok = f->rsvg_handle_render_document(handle, cr, &viewport, &error) != FALSE;
    if (error != nullptr) {
        f->g_error_free(error);
    }
    f->cairo_destroy(cr);
    f->cairo_surface_flush(surface);

    std::string rgba;
    if (ok) {
        rgba.resize(static_cast<std::size_t>(size) * size * 4);
        const unsigned char* data = f->cairo_image_surface_get_data(surface);
        const int stride = f->cairo_image_surface_get_stride(surface);
        for (int y = 0; y < size; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
            for (int x = 0; x < size; ++x) {
                // Premultiplied ARGB in native order; the drawing is white, so its colour is
                // white wherever it has coverage and only alpha carries information.
                const auto a = static_cast<char>((row[x] >> 24) & 0xff);
                const std::size_t o = (static_cast<std::size_t>(y) * size + x) * 4;
                rgba[o] = rgba[o + 1] = rgba[o + 2] = static_cast<char>(0xff);
                rgba[o + 3] = a;
            }
        }
    }
    f->cairo_surface_destroy(surface);
    f->g_object_unref(handle);
    return rgba;
}

void start_rasterising_icons(int pixel_size) {
    // Made before the thread's result is kept, so that it outlives the wait for that thread
    // when the program ends early.
    prepared_icons();
    EarlyIcons& e = early_icons();
    e.size = pixel_size;
    e.rgba = std::async(std::launch::async, [pixel_size] {
                 std::vector<std::string> all(ICON_COUNT);
                 for (std::size_t n = 0; n < ICON_COUNT; ++n) {
                     all[n] = rasterise_svg(*prepared_icons()[n], pixel_size);
                 }
                 return all;
             }).share();
}

IconImage icon_image(std::size_t n, ImU32 tint) {
    IconImage out;
    out.tint = tint;
    IconCache& c = cache();
    if (n >= ICON_COUNT || c.host == nullptr) {
        return out;
    }
    float scale = 1.0f;
    if (ImGui::GetCurrentContext() != nullptr) {
        scale = ImGui::GetIO().DisplayFramebufferScale.y;
    }
    const int px = std::max(1, static_cast<int>(std::lround(ICON_SIZE * scale)));
    const auto key = std::make_pair(n, px);
    auto it = c.textures.find(key);
    if (it == c.textures.end()) {
        const EarlyIcons& early = early_icons();
        const std::string rgba = early.rgba.valid() && early.size == px
                                     ? early.rgba.get()[n]
                                     : rasterise_svg(*prepared_icons()[n], px);
        if (rgba.empty()) {
            return out;
        }
        const TextureId id = c.host->create_texture(
            icon_uri(n), static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(px),
            reinterpret_cast<const std::uint8_t*>(rgba.data()));
        it = c.textures.emplace(key, id).first;
    }
    out.texture = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(it->second));
    return out;
}

void draw_icon(const IconImage& icon) {
    if (icon.texture == nullptr) {
        ImGui::Dummy(icon.size);
        return;
    }
    ImGui::Image(icon.texture, icon.size, ImVec2(0, 0), ImVec2(1, 1),
                 ImGui::ColorConvertU32ToFloat4(icon.tint));
}

void draw_icon(ImDrawList* list, const IconImage& icon, ImVec2 top_left) {
    if (icon.texture == nullptr) {
        return;
    }
    list->AddImage(icon.texture, top_left,
                   ImVec2(top_left.x + icon.size.x, top_left.y + icon.size.y), ImVec2(0, 0),
                   ImVec2(1, 1), icon.tint);
}

}  // namespace tv
