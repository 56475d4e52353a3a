#include "ui/keys.h"

#include <cstring>

namespace tv::keys {

namespace {

bool is_letter_key(int key) {
    return key >= A && key <= Z;
}

bool is_digit_key(int key) {
    return key >= DIGIT_0 && key <= DIGIT_9;
}

}  // namespace

int layout_key(int position, const char* character) {
    // GLFW names only these keys after a character that the layout may change.
    if (position < APOSTROPHE || position > WORLD_2) {
        return position;
    }
    const bool ascii = character != nullptr && character[0] > ' ' &&
                       static_cast<unsigned char>(character[0]) < 0x7f && character[1] == '\0';
    if (!ascii) {
        // A letter of another script (Cyrillic, Greek) keeps the Latin shortcut at its
        // position, and an accented letter on the digit row (AZERTY's à, é) keeps its digit, as
        // on those desktops; other keys (ß, ü, dead keys) reach no shortcut.
        return is_letter_key(position) || is_digit_key(position) ? position : OTHER_SIGN;
    }
    const char c = character[0];
    if (c >= 'a' && c <= 'z') {
        return A + (c - 'a');
    }
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return c;  // GLFW numbers these keys by their character
    }
    if (c == '+') {
        return PLUS;
    }
    // The signs that GLFW numbers by their character.
    if (std::strchr("',-./;=[\\]`", c) != nullptr) {
        return c;
    }
    // AZERTY puts signs on the digit row and the digits on its shifted level.
    return is_digit_key(position) ? position : OTHER_SIGN;
}

}  // namespace tv::keys
