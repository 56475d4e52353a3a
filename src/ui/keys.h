// Native key numbers as the runner stores them in io.KeysDown. The runner is GLFW, so these are
// GLFW's key codes; ImGui's own key map covers only a few of the keys the shortcuts need.
#pragma once

namespace tv::keys {

inline constexpr int DIGIT_0 = 48;
inline constexpr int A = 65;
inline constexpr int L = 76;
inline constexpr int O = 79;
inline constexpr int R = 82;
inline constexpr int S = 83;
inline constexpr int Z = 90;
inline constexpr int MINUS = 45;
inline constexpr int EQUAL = 61;
inline constexpr int ESCAPE = 256;
inline constexpr int ENTER = 257;
inline constexpr int TAB = 258;
inline constexpr int BACKSPACE = 259;
inline constexpr int INSERT = 260;
inline constexpr int DELETE = 261;
inline constexpr int RIGHT = 262;
inline constexpr int LEFT = 263;
inline constexpr int DOWN = 264;
inline constexpr int UP = 265;
inline constexpr int PAGE_UP = 266;
inline constexpr int PAGE_DOWN = 267;
inline constexpr int HOME = 268;
inline constexpr int END = 269;
inline constexpr int KP_0 = 320;
inline constexpr int KP_SUBTRACT = 333;
inline constexpr int KP_ADD = 334;
inline constexpr int KP_ENTER = 335;
inline constexpr int SPACE = 32;
inline constexpr int C = 67;
inline constexpr int V = 86;
inline constexpr int X = 88;
inline constexpr int Y = 89;
inline constexpr int APOSTROPHE = 39;
inline constexpr int DIGIT_9 = 57;
inline constexpr int WORLD_2 = 162;
// Numbers of our own above GLFW's last key, for what a layout puts on a key that GLFW names
// after another sign: "+" on a key of its own (German, Swiss), and a sign no shortcut uses.
inline constexpr int PLUS = 349;
inline constexpr int OTHER_SIGN = 350;

// The number a shortcut sees for the key at `position` (GLFW's number, named after the US
// layout), given `character`, the UTF-8 text the active keyboard layout puts on that key without
// modifiers (GLFW's key name; null when it has none). Shortcuts go by that character, as desktop
// programs do: Ctrl+Z is the key labelled Z on a German keyboard too. Keys without a character
// (Enter, arrows, keypad) keep their number.
int layout_key(int position, const char* character);

}  // namespace tv::keys
