// Files of assets/ compiled into the binary; looked up by their path below assets/.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tv {

struct AssetEntry {
    const char* name;  // path below assets/, e.g. "icons/icon3.svg"; nullptr ends the table
    std::span<const unsigned char> bytes;
};

extern const AssetEntry ASSET_TABLE[];

// The bytes of an embedded asset, or an empty span when no asset has that name.
inline std::span<const unsigned char> asset(std::string_view name) {
    for (const AssetEntry* e = ASSET_TABLE; e->name != nullptr; ++e) {
        if (name == e->name) {
            return e->bytes;
        }
    }
    return {};
}

}  // namespace tv
