#include <gtest/gtest.h>

#include "ui/keys.h"

namespace tv::keys {
namespace {

// GLFW's numbers of keys that only the layouts below need.
constexpr int Q = 81;
constexpr int W = 87;
constexpr int M = 77;
constexpr int DIGIT_1 = 49;
constexpr int DIGIT_6 = 54;
constexpr int SLASH = 47;
constexpr int SEMICOLON = 59;
constexpr int RIGHT_BRACKET = 93;
constexpr int BACKSLASH = 92;

TEST(LayoutKey, ShortcutsFollowTheCharacterOnTheKey) {
    struct Case {
        const char* layout;
        int position;
        const char* character;  // as GLFW names the key in that layout; null for none
        int expected;
    };
    const Case cases[] = {
        {"us", Z, "z", Z},
        {"us", EQUAL, "=", EQUAL},
        {"us", MINUS, "-", MINUS},
        {"us", DIGIT_0, "0", DIGIT_0},
        // German: Z and Y change places, + and - have keys of their own.
        {"de", Y, "z", Z},
        {"de", Z, "y", Y},
        {"de", RIGHT_BRACKET, "+", PLUS},
        {"de", SLASH, "-", MINUS},
        {"de", MINUS, "ß", OTHER_SIGN},
        {"de", EQUAL, nullptr, OTHER_SIGN},  // a dead key
        {"de", BACKSLASH, "#", OTHER_SIGN},
        {"de", DIGIT_0, "0", DIGIT_0},
        // French: A, Z, Q, W and M move; the digits lie on the shifted level.
        {"fr", Q, "a", A},
        {"fr", A, "q", Q},
        {"fr", W, "z", Z},
        {"fr", SEMICOLON, "m", M},
        {"fr", DIGIT_0, "à", DIGIT_0},
        {"fr", DIGIT_1, "&", DIGIT_1},
        {"fr", DIGIT_6, "-", MINUS},
        {"fr", MINUS, ")", OTHER_SIGN},
        {"fr", EQUAL, "=", EQUAL},
        // Letters of another script keep the Latin shortcut at their place.
        {"ru", A, "ф", A},
        {"ru", Z, "я", Z},
        // Keys without a character keep their place; the keypad too, though GLFW names it.
        {"de", ENTER, nullptr, ENTER},
        {"de", DELETE, nullptr, DELETE},
        {"de", ESCAPE, nullptr, ESCAPE},
        {"de", UP, nullptr, UP},
        {"de", KP_ADD, "+", KP_ADD},
        {"fr", KP_0, "0", KP_0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.position) + " " +
                     (c.character != nullptr ? c.character : "(none)"));
        EXPECT_EQ(layout_key(c.position, c.character), c.expected);
    }
}

}  // namespace
}  // namespace tv::keys
