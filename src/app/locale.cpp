/*
 * Reads the start locale tag from the environment.
 */
#include "app/locale.h"

#include <cstdlib>

namespace tv {

std::optional<std::string> system_locale_tag() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty value counts as unset, so a later variable decides.
        if (value != nullptr && *value != '\0') {
            return std::string(value);
        }
    }
    return std::nullopt;
}

}  // namespace tv
