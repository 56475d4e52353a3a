// The kind of run, read from the process arguments: the screenshot path and the demo flag that
// the app creator carries to create_app. Kept free of any window code so that it is unit tested.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "app/app.h"

namespace tv {

// args: the process arguments, program path first; compared exactly and case-sensitively.
inline StartOptions start_options_from_args(const std::vector<std::string>& args) {
    StartOptions options;
    // Only the first "--screenshot" counts, and whatever follows it is the path, even an
    // argument that looks like an option.
    const auto flag = std::find(args.begin(), args.end(), "--screenshot");
    if (flag != args.end() && flag + 1 != args.end()) {
        options.screenshot_path = *(flag + 1);
    }
    const bool empty = std::find(args.begin(), args.end(), "--empty") != args.end();
    options.demo_run = options.screenshot_path.has_value() && !empty;
    return options;
}

}  // namespace tv
