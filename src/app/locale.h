// The user's preferred locale tag from the environment, for the start language.
#pragma once

#include <optional>
#include <string>

namespace tv {

// The first non-empty value of LC_ALL, LC_MESSAGES and LANG, in that order (as POSIX picks the
// message locale); none when all three are unset or empty. Reads the environment on every call.
std::optional<std::string> system_locale_tag();

}  // namespace tv
