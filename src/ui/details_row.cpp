/*
 * Draws the row of scan settings: a labelled combo each for source, colour mode, resolution, paper
 * and PDF quality, then two check boxes and a password field. Each combo, check box and field is
 * placed by calling `row.next` just before it is drawn, and `row.finish` closes the row. The
 * combos work on `Choice` lists built fresh each frame from translated texts. A pick writes
 * straight into the `App` field bound to its combo. The whole row is disabled while a scan runs.
 */
#include <algorithm>
#include <array>
#include <string>

#include "base/i18n.h"
#include "ui/icon_button.h"
#include "ui/icons.h"
#include "ui/palette.h"
#include "ui/row_layout.h"
#include "ui/top_rows.h"

namespace tv {

namespace {

inline constexpr float DETAILS_ROW_SPACING = 8.0f;
inline constexpr float GAP_AFTER_COMBO = 6.0f;
inline constexpr float PASSWORD_WIDTH = 200.0f;
// Check boxes are drawn with a smaller frame than buttons, so their square matches the text.
inline constexpr float CHECK_BOX_PADDING_Y = 2.0f;

// A shown text paired with the value that choosing it stores.
template <class T>
struct Choice {
    std::string text;
    T value;
};

// The "##" plus index suffix gives each entry its own ImGui ID even when two texts are equal.
// `bound` is written only when an entry other than the current one is clicked, so picking the
// current entry again leaves it as it is.
template <class T, std::size_t N>
void choices(const std::array<Choice<T>, N>& entries, T& bound) {
    for (std::size_t i = 0; i < N; ++i) {
        const std::string label = entries[i].text + "##" + std::to_string(i);
        if (ImGui::Selectable(label.c_str(), bound == entries[i].value) &&
            bound != entries[i].value) {
            bound = entries[i].value;
        }
    }
}

// Label in the weak text colour, then the combo, then a fixed gap. Example of the widening: an
// entry 100 wide with a frame padding of 4 and a frame height of 19 needs 100 + 8 + 19 = 127, so a
// nominal width of 120 becomes 127.
template <class T, std::size_t N>
void labelled_combo(RowLayout& row, std::string_view label, const char* id, float width,
                    const std::string& closed, const std::array<Choice<T>, N>& entries, T& bound) {
    // ImGui's combo spends more on padding and its arrow than the nominal widths allow for, so
    // a combo grows where its longest entry would otherwise be cut off.
    for (const Choice<T>& e : entries) {
        width =
            std::max(width, ImGui::CalcTextSize(e.text.c_str()).x +
                                2.0f * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight());
    }
    row.next(ImGui::CalcTextSize(label.data(), label.data() + label.size()), width);
    ImGui::PushStyleColor(ImGuiCol_Text, palette_vec4(WEAK_TEXT));
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    ImGui::PopStyleColor();
    row.next(ImVec2(width, ImGui::GetFrameHeight()));
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo(id, closed.c_str())) {
        choices(entries, bound);
        ImGui::EndCombo();
    }
    row.space(GAP_AFTER_COMBO);
}

std::string dpi_text(std::uint32_t dpi) {
    return std::to_string(dpi) + " dpi";
}

// Lets the password field grow without a length limit.
int resize_string(ImGuiInputTextCallbackData* data) {
    // ImGui calls this when the text outgrows the buffer. The string is resized to the new length
    // and `Buf` is pointed at its storage. The return value 0 is what ImGui expects.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

// Must match the reduced frame padding that `check_box` pushes. Example: with a 13-point font the
// square is 13 + 2 × 2 = 17, and the width is 17 plus the inner spacing plus the text width.
ImVec2 check_box_size(std::string_view text) {
    const float square = ImGui::GetFontSize() + 2.0f * CHECK_BOX_PADDING_Y;
    const float tw = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    return ImVec2(square + ImGui::GetStyle().ItemInnerSpacing.x + tw, square);
}

bool check_box(const char* id, std::string_view text, bool* value) {
    // The "##" id after the text stays hidden yet keeps the box's ID apart from any other item
    // with the same label.
    const std::string label = std::string(text) + id;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x, CHECK_BOX_PADDING_Y));
    const bool changed = ImGui::Checkbox(label.c_str(), value);
    ImGui::PopStyleVar();
    return changed;
}

void details_row_content(RowLayout& row, App& app) {
    ScanSettings& s = app.scan_settings;

    const std::array<Choice<ScanSource>, 2> sources{{
        {std::string(tr("Flachbett")), ScanSource::Flatbed},
        {std::string(tr("Einzug (mehrere Seiten)")), ScanSource::Feeder},
    }};
    labelled_combo(row, tr("Quelle"), "##source", 190.0f,
                   s.source == ScanSource::Feeder ? sources[1].text : sources[0].text, sources,
                   s.source);

    const std::array<Choice<ColourMode>, 3> modes{{
        {std::string(tr("Farbe")), ColourMode::Colour},
        {std::string(tr("Graustufen")), ColourMode::Grey},
        {std::string(tr("Schwarzweiß")), ColourMode::BlackWhite},
    }};
    // Any mode other than Colour or Grey shows the third entry.
    const std::size_t mode_at = s.mode == ColourMode::Colour ? 0
                                : s.mode == ColourMode::Grey ? 1
                                                             : 2;
    labelled_combo(row, tr("Farbe"), "##mode", 120.0f, modes[mode_at].text, modes, s.mode);

    std::array<Choice<std::uint32_t>, DPI_CHOICES.size()> dpis;
    for (std::size_t i = 0; i < DPI_CHOICES.size(); ++i) {
        dpis[i] = {dpi_text(DPI_CHOICES[i]), DPI_CHOICES[i]};
    }
    // The closed text comes from `s.dpi` itself, so a stored resolution outside `DPI_CHOICES` is
    // still shown as it is.
    labelled_combo(row, tr("Auflösung"), "##dpi", 80.0f, dpi_text(s.dpi), dpis, s.dpi);

    const std::array<Choice<Paper>, 4> papers{{
        {std::string(tr("Automatisch")), Paper::Automatic},
        {"A4", Paper::A4},
        {"A5", Paper::A5},
        {std::string(tr("US Letter")), Paper::UsLetter},
    }};
    // Any paper other than A4, A5 or US Letter shows "Automatisch".
    const std::size_t paper_at = s.paper == Paper::A4         ? 1
                                 : s.paper == Paper::A5       ? 2
                                 : s.paper == Paper::UsLetter ? 3
                                                              : 0;
    labelled_combo(row, tr("Format"), "##paper", 110.0f, papers[paper_at].text, papers, s.paper);

    // Translated once, for the closed text and the popup alike.
    const std::array<Choice<PdfQuality>, 3> qualities{{
        {std::string(tr("Klein")), PdfQuality::Small},
        {std::string(tr("Standard")), PdfQuality::Standard},
        {std::string(tr("Hoch")), PdfQuality::High},
    }};
    // The index is the enum's numeric value, clamped so that a value above 2 shows the last entry.
    const std::size_t quality_at =
        std::min<std::size_t>(static_cast<std::size_t>(app.pdf_quality), 2);
    labelled_combo(row, tr("PDF-Qualität"), "##quality", 100.0f, qualities[quality_at].text,
                   qualities, app.pdf_quality);

    const std::string_view autofix = tr("Automatisch begradigen und zuschneiden");
    row.next(check_box_size(autofix));
    check_box("##autofix", autofix, &s.autofix);
    item_tooltip(
        tr("Beim Scannen jede Seite automatisch begradigen und – wenn der Papierrand "
           "sichtbar ist – zuschneiden"));

    // Text recognition exists only on Windows: the box shows the stored value and never
    // changes it.
    const std::string_view ocr = tr("Texterkennung (OCR)");
    row.next(check_box_size(ocr));
    bool shown = app.ocr_enabled;
    ImGui::BeginDisabled(true);
    check_box("##ocr", ocr, &shown);
    ImGui::EndDisabled();
    item_tooltip(tr("Texterkennung gibt es nur unter Windows."), /*when_disabled=*/true);

    row.next(ImVec2(ICON_SIZE, ICON_SIZE), PASSWORD_WIDTH);
    draw_icon(icon_image(27, icon_tint(/*enabled=*/true)));

    row.next(ImVec2(PASSWORD_WIDTH, ImGui::GetFrameHeight()));
    ImGui::SetNextItemWidth(PASSWORD_WIDTH);
    const std::string hint(tr("Passwort (optional)"));
    // The size passed counts the string's capacity plus its terminating null. With
    // `CallbackResize`, the field can grow beyond that through `resize_string`.
    ImGui::InputTextWithHint("##password", hint.c_str(), app.password.data(),
                             app.password.capacity() + 1,
                             ImGuiInputTextFlags_Password | ImGuiInputTextFlags_CallbackResize,
                             resize_string, &app.password);
    item_tooltip(tr("Mit Passwort schützen: Das PDF lässt sich nur mit diesem Passwort öffnen"));
}

}  // namespace

void details_row(App& app) {
    // Items wrap to a new line when the window is too narrow. `finish` is called after
    // `EndDisabled` so the disabled scope closes first.
    RowLayout row(ImGui::GetFrameHeight(), DETAILS_ROW_SPACING, /*wrap=*/true);
    ImGui::BeginDisabled(app.scanning);
    details_row_content(row, app);
    ImGui::EndDisabled();
    row.finish();
}

}  // namespace tv
