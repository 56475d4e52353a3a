#include "ui/unsaved_dialog.h"

#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "i18n.h"
#include "pdf/save_flow.h"
#include "ui/accent_button.h"

namespace tv {

namespace {
inline constexpr std::size_t ICON_SAVE_PDF = 1;
}

void unsaved_dialog(App& app, Context& ctx) {
    if (!app.unsaved_dialog_open) {
        return;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetWorkCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // The id stays fixed while the title follows the language.
    const std::string title = std::string(tr("Nicht gesicherte Seiten")) + "###unsaved_pages";
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings;
    const bool shown = ImGui::Begin(title.c_str(), nullptr, flags);
    // Above everything of the main window, the busy card and the text comment field included,
    // which bring themselves forward every frame: drawn and hit first, every frame after them.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    if (shown) {
        unsaved_dialog_body(app, ctx);
    }
    ImGui::End();
}

void unsaved_dialog_body(App& app, Context& ctx) {
    const std::string_view message = tr("Die gescannten Seiten wurden noch nicht als PDF gesichert.");
    ImGui::TextUnformatted(message.data(), message.data() + message.size());
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
    unsaved_dialog_buttons(app, ctx);
}

void unsaved_dialog_buttons(App& app, Context& ctx) {
    if (ImGui::Button(std::string(tr("Abbrechen")).c_str())) {
        app.unsaved_dialog_open = false;
    }
    ImGui::SameLine();
    if (ImGui::Button(std::string(tr("Verwerfen und beenden")).c_str())) {
        app.quit_confirmed = true;
        ctx.window.close();
    }
    ImGui::SameLine();
    if (accent_button(ICON_SAVE_PDF, tr("Als PDF sichern …"), /*enabled=*/true)) {
        app.unsaved_dialog_open = false;
        save_pdf_dialog(app, ctx);
    }
}

}  // namespace tv
