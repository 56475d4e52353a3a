// Ordinary buttons that carry a built-in icon, with or without a text, tinted by the one rule
// every icon button follows; and the tooltip helper of the top panel.
#pragma once

#include <cstddef>
#include <string_view>

#include <imgui.h>

namespace tv {

// The icon tint of a plain icon button: the text colour of idle interactive widgets when the
// button is enabled, the colour of non-interactive (disabled) text when it is not.
ImU32 icon_tint(bool enabled);

// Size of an icon button with `text` (empty: icon only, a square of the control height).
ImVec2 icon_button_size(std::string_view text);

struct IconButtonLook {
    bool enabled = true;
    // Drawn framed with the selection fill and a 1-point accent outline.
    bool selected = false;
    // Icon tint; icon_tint(enabled) when unset.
    bool custom_tint = false;
    ImU32 tint = 0;
    // Acts on the press instead of the release. For buttons that drop a text comment being
    // typed: the press takes the focus from its field, and the field would otherwise commit the
    // text before the release arrives.
    bool on_press = false;
};

// An ordinary ImGui button at the cursor showing icon `icon` and then `text` (already
// translated). `id` is the button's ImGui id ("##name"), stable across languages. Returns true
// on a click; a disabled button takes none and is dimmed the way ImGui dims disabled scopes.
bool icon_button(const char* id, std::size_t icon, std::string_view text,
                 const IconButtonLook& look = {});

// Shows `text` as the tooltip of the last item while the pointer rests on it; never for a
// disabled item unless `when_disabled`.
void item_tooltip(std::string_view text, bool when_disabled = false);

// The tooltip of a button that only ever shows its icon: it names the button, so it shows for a
// disabled one too, where a greyed bare icon would otherwise say nothing.
void icon_tooltip(std::string_view text);

// The tooltip of a button that may show its icon without its text: when `icon_only`, the text
// it leaves out (`name`) is the first line, above `text`, shown also while the button is
// disabled; otherwise item_tooltip(text), never for a disabled button.
void button_tooltip(std::string_view name, std::string_view text, bool icon_only);

}  // namespace tv
