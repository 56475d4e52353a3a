#include "app/documents.h"

#include <cstdlib>
#include <system_error>

namespace tv {

std::optional<std::filesystem::path> default_documents_folder() {
    const char* base = std::getenv("USERPROFILE");
    // HOME is not a fallback for a USERPROFILE without "Documents": the first set variable decides.
    if (base == nullptr) {
        base = std::getenv("HOME");
    }
    if (base == nullptr) {
        return std::nullopt;
    }
    std::filesystem::path candidate = std::filesystem::path(base) / "Documents";
    std::error_code ec;
    if (std::filesystem::is_directory(candidate, ec)) {
        return candidate;
    }
    return std::nullopt;
}

}  // namespace tv
