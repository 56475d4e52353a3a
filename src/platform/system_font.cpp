/*
 * Asks fontconfig for its best match to a regular sans-serif face and returns that font's file
 * only when it exists on disk as a regular file.
 */
#include "platform/system_font.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

namespace tv {

std::optional<std::filesystem::path> find_system_font() {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> found;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:style=Regular"));
    if (pattern != nullptr) {
        // The configuration's substitutions and then the defaults must fill in the pattern before
        // FcFontMatch, which expects a fully substituted pattern.
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        if (match != nullptr) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
                std::filesystem::path path(reinterpret_cast<const char*>(file));
                std::error_code ec;
                // With the error_code overload, a path that cannot be checked counts as absent
                // instead of throwing.
                if (std::filesystem::is_regular_file(path, ec)) {
                    found = std::move(path);
                }
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return found;
}

}  // namespace tv
