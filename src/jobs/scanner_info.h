// One entry of the scanner list.
#pragma once

#include <string>

namespace tv {

inline constexpr const char* DEMO_SCANNER_ID = "demo";

struct ScannerInfo {
    std::string id;    // WIA device id, or "demo"
    std::string name;  // display name; the demo scanner's is translated each time it is shown
    bool operator==(const ScannerInfo&) const = default;
};

}  // namespace tv
