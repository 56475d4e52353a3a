/*
 * Draws the right end of the top row: the save button and a settings button whose popup picks
 * language and appearance through radio entries bound to App fields. top_bar_actions places both
 * buttons from the right. It falls back to icons only when the caller asks for it or when the full
 * save button does not fit into the row's room. After the popup it compares language and
 * appearance with their values from before it. On a change it stores LANG, passes the theme to the
 * window and repaints, and on a language change it also restates the status line.
 */
#include <string>

#include "app/save_flow.h"
#include "base/i18n.h"
#include "ui/accent_button.h"
#include "ui/icon_button.h"
#include "ui/icons.h"
#include "ui/row_layout.h"
#include "ui/top_rows.h"

namespace tv {

namespace {

inline constexpr float SETTINGS_MENU_MIN_WIDTH = 190.0f;

void section_header(std::size_t icon, ImU32 tint, std::string_view title) {
    draw_icon(icon_image(icon, tint));
    ImGui::SameLine();
    ImGui::TextUnformatted(title.data(), title.data() + title.size());
}

void language_menu(ImU32 tint) {
    section_header(13, tint, tr("Sprache"));
}

void appearance_menu(ImU32 tint) {
    section_header(12, tint, tr("Darstellung"));
}

template <class T>
void radio_entry(std::string_view text, const char* id, T value, T& bound) {
    // The shown text and the ## id are joined, so an entry keeps its ImGui id while its translated
    // text changes.
    const std::string label = std::string(text) + id;
    if (ImGui::RadioButton(label.c_str(), bound == value)) {
        bound = value;
        // Choosing an entry closes the popup at once, so one click settles the choice.
        ImGui::CloseCurrentPopup();
    }
}

float top_bar_actions_width(std::string_view save_text, bool icon_only) {
    // This is the width of the save button and the settings icon button, with one spacing between
    // them.
    return run_width({accent_button_size(save_text, icon_only).x, icon_button_size({}).x},
                     SCANNER_ROW_SPACING);
}

}  // namespace

void settings_menu(ImU32 tint, Language& language, Theme& appearance) {
    language_menu(tint);
    // The language names read the same in every language.
    radio_entry<Language>("Deutsch", "##de", Language::German, language);
    radio_entry<Language>("English", "##en", Language::English, language);
    radio_entry<Language>("Français", "##fr", Language::French, language);
    ImGui::Separator();
    appearance_menu(tint);
    radio_entry<Theme>(tr("Automatisch (System)"), "##system", Theme::System, appearance);
    radio_entry<Theme>(tr("Hell"), "##light", Theme::Light, appearance);
    radio_entry<Theme>(tr("Dunkel"), "##dark", Theme::Dark, appearance);
}

float top_bar_actions_min_width() {
    // This is the smallest the right end can get, with both buttons icon only; scanner_row
    // compares its own width against it.
    return top_bar_actions_width({}, /*icon_only=*/true);
}

void top_bar_actions(RowLayout& row, App& app, Context& ctx, bool icons_only) {
    const std::string_view save_text = tr("Als PDF sichern …");
    const bool icon_only =
        icons_only || top_bar_actions_width(save_text, /*icon_only=*/false) > row.room();
    row.next_from_right(accent_button_size(save_text, icon_only));
    if (accent_button(1, save_text, !app.pages.empty() && !app.saving && !app.scanning,
                      icon_only)) {
        save_pdf_dialog(app, ctx);
    }
    button_tooltip(save_text, tr("Strg+S"), icon_only);

    const ImU32 tint = icon_tint(/*enabled=*/true);
    const Language language_before = app.language;
    const Theme appearance_before = app.appearance;

    row.next_from_right(icon_button_size({}));
    if (icon_button("##settings", 8, {})) {
        ImGui::OpenPopup("##settings_menu");
    }
    icon_tooltip(tr("Einstellungen"));
    const ImVec2 button_max = ImGui::GetItemRectMax();
    // The pivot (1, 0) hangs the popup's top right corner 2 points below the button's bottom right
    // corner, so the menu opens leftward.
    ImGui::SetNextWindowPos(ImVec2(button_max.x, button_max.y + 2.0f), ImGuiCond_Always,
                            ImVec2(1.0f, 0.0f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(SETTINGS_MENU_MIN_WIDTH, 0.0f),
                                        ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::BeginPopup("##settings_menu")) {
        settings_menu(tint, app.language, app.appearance);
        ImGui::EndPopup();
    }

    if (app.language != language_before || app.appearance != appearance_before) {
        LANG.store(app.language);
        ctx.window.set_theme_preference(app.appearance);
        ctx.repaint->request_repaint();
        if (app.language != language_before) {
            // The message is built after LANG.store, and it depends on whether any scanner was
            // found.
            app.status_info(std::string(
                app.scanners.empty() ? tr("Kein Scanner gefunden. Bitte Scanner einschalten und "
                                          "„Neu suchen“ wählen.")
                                     : tr("Bereit. Dokument einlegen und „Scannen“ wählen.")));
        }
    }
}

}  // namespace tv
