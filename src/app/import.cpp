/*
 * Decodes picture files into RGB pages and inserts each one after the current page, where it
 * becomes the current and only selected page. pick_pictures gets its paths from the open dialog;
 * add_pictures takes any path list. One closing status covers the whole batch.
 */
#include "app/import.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "app/documents.h"
#include "app/page_list.h"
#include "base/i18n.h"
#include "imaging/codec.h"
#include "imaging/convert.h"

namespace tv {

namespace {
// A picture file is taken to be as wide as an A4 sheet, but never below this resolution.
constexpr float A4_WIDTH_INCHES = 8.27f;
constexpr float MIN_PICTURE_DPI = 72.0f;
const std::vector<std::string> PICTURE_EXTENSIONS = {"png", "jpg", "jpeg", "bmp", "tif", "tiff"};
}  // namespace

void pick_pictures(App& app, Context& ctx) {
    // Short-circuit order: while scanning or saving, readiness is not asked, so no dialog error
    // reaches the status line.
    if (app.scanning || app.saving || !file_dialog_ready(app, ctx.dialogs)) {
        return;
    }
    const FileFilter filter{std::string(tr("Bilder")), PICTURE_EXTENSIONS};
    const auto paths = ctx.dialogs.open_files(std::string(tr("Bilder hinzufügen …")),
                                              default_documents_folder(), filter);
    // A cancelled dialog gives no paths, so nothing is added and the status stays as it was.
    add_pictures(app, ctx, paths);
}

void add_pictures(App& app, Context& ctx, const std::vector<std::filesystem::path>& paths) {
    std::size_t added = 0;
    std::size_t failed = 0;
    for (const auto& path : paths) {
        Page page;
        try {
            Expected<Picture> decoded = load_picture(path, DecodeOptions{.rgb = true});
            if (!decoded) {
                ++failed;
                continue;
            }
            // A decode that still yields grey or RGBA is converted, so every page picture is RGB.
            Picture rgb = decoded->format == PixelFormat::Rgb ? std::move(decoded).value()
                                                              : to_rgb(decoded.value());
            // Example: a picture 2480 pixels wide gives 2480 / 8.27 ≈ 300 dpi; one 400 pixels wide
            // gives about 48 and is raised to 72.
            page.dpi = std::max(MIN_PICTURE_DPI, static_cast<float>(rgb.width) / A4_WIDTH_INCHES);
            page.thumbnail = make_thumbnail(ctx, rgb);
            page.picture = share(std::move(rgb));
        } catch (const std::bad_alloc&) {
            // A picture within the decoding limit can still be more than this machine can
            // hold; it fails like a damaged file instead of ending the program.
            ++failed;
            continue;
        }
        // The next file goes after the one just added, so a batch keeps its order. Example: with
        // three pages and current page 1, two files land at 2 and 3.
        const std::size_t at =
            app.pages.empty() ? 0 : std::min(app.pages.size(), app.current_page + 1);
        for (Page& p : app.pages) {
            p.selected = false;
        }
        page.selected = true;
        app.pages.insert(app.pages.begin() + static_cast<std::ptrdiff_t>(at), std::move(page));
        app.current_page = app.selection_anchor = at;
        app.selected_annotation.reset();
        app.unsaved_changes = true;
        ++added;
    }
    // Any failure makes the status an error that counts only the failed files, even when others
    // were added.
    if (failed > 0) {
        app.status_err(
            trf("{} Datei(en) konnten nicht gelesen werden (nur Bilder werden unterstützt).",
                {std::to_string(failed)}));
    } else if (added > 0) {
        app.status_info(trf("{} Bild(er) hinzugefügt.", {std::to_string(added)}));
    }
}

}  // namespace tv
