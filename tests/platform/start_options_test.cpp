/*
 * Checks how start_options_from_args turns an argument list into a screenshot path and a demo
 * flag, one table row per case. The table fixes these rules: the word after the first --screenshot
 * becomes the path whatever it is, --empty anywhere clears the demo flag, and the first element is
 * scanned like any other.
 */
#include "platform/start_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tv {
namespace {

// One row: the arguments, then the path and demo flag they must give, with no path when no
// screenshot is asked for.
struct Case {
    const char* label;
    std::vector<std::string> args;
    std::optional<std::string> path;
    bool demo;
};

TEST(StartOptions, KindOfRunFromArguments) {
    const std::vector<Case> cases = {
        {"no arguments", {"prog"}, std::nullopt, false},
        {"screenshot path", {"prog", "--screenshot", "P"}, "P", true},
        {"empty after path", {"prog", "--screenshot", "P", "--empty"}, "P", false},
        {"empty before", {"prog", "--empty", "--screenshot", "P"}, "P", false},
        {"screenshot last", {"prog", "--screenshot"}, std::nullopt, false},
        {"screenshot last with empty", {"prog", "--empty", "--screenshot"}, std::nullopt, false},
        {"first path wins", {"prog", "--screenshot", "P", "--screenshot", "Q"}, "P", true},
        {"empty taken as path", {"prog", "--screenshot", "--empty"}, "--empty", false},
        {"empty alone", {"prog", "--empty"}, std::nullopt, false},
        {"capitals not recognised", {"prog", "--SCREENSHOT", "P"}, std::nullopt, false},
        {"empty path text", {"prog", "--screenshot", ""}, "", true},
        {"program path counts", {"--screenshot", "P"}, "P", true},
    };
    for (const Case& c : cases) {
        const StartOptions o = start_options_from_args(c.args);
        EXPECT_EQ(o.screenshot_path, c.path) << c.label;
        EXPECT_EQ(o.demo_run, c.demo) << c.label;
    }
}

}  // namespace
}  // namespace tv
