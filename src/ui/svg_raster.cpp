#include "ui/svg_raster.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdint>
#include <cstdio>

#include "base/shared_library.h"

namespace tv {

namespace {

// librsvg (with cairo and everything they pull in) is opened when the first drawing is
// rasterised, not linked: a start at the usual size finds its icons rasterised by the build.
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
        static SvgFunctions functions;
        const bool complete = load_functions("librsvg-2.so.2", /*global=*/false, error,
                                             [](FunctionResolver& resolve) {
#define TV_SVG_RESOLVE(name) resolve(#name, functions.name);
                                                 TV_SVG_FUNCTIONS(TV_SVG_RESOLVE)
#undef TV_SVG_RESOLVE
                                             });
        if (!complete) {
            std::fprintf(stderr, "icons unavailable: %s\n", error.c_str());
            return nullptr;
        }
        return &functions;
    }();
    return loaded;
}

}  // namespace

std::string white_drawing(std::string svg) {
    const auto at = svg.find("<svg ");
    if (at != std::string::npos) {
        svg.insert(at + 5, "fill=\"#ffffff\" ");
    }
    return svg;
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

}  // namespace tv
