#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "top_panel_fixture.h"

namespace tv::testing {
namespace {

std::string code(Language l) {
    return l == Language::German ? "de" : l == Language::English ? "en" : "fr";
}

// The smallest screen the rows are made for.
const ImVec2 SMALLEST_SCREEN(640.0f, 480.0f);

class TopRowsFit : public TopPanelTest {
protected:
    // Buttons that carry a text besides their icon while the row has room for it.
    static std::vector<std::string> text_buttons() {
        return {"##rescan",
                accent("Weitere Seite scannen"),
                accent("Als PDF sichern …"),
                "##details",
                "##annotate",
                "##add_pictures",
                "##straighten",
                "##rotate_left",
                "##rotate_right",
                "##delete",
                "##remove_all"};
    }

    // Every control of the four rows, the text buttons included.
    static std::vector<std::string> row_controls() {
        std::vector<std::string> ids = text_buttons();
        for (const char* id :
             {"##device", "##settings", "##up", "##down", "##source", "##mode", "##dpi", "##paper",
              "##quality", "##password", "##tool_view", "##tool_pen", "##tool_highlighter",
              "##tool_arrow", "##tool_rectangle", "##tool_ellipse", "##tool_text", "##tool_redact",
              "##undo"}) {
            ids.emplace_back(id);
        }
        // A check box's id is its text and its name.
        ids.push_back(std::string(tr("Automatisch begradigen und zuschneiden")) + "##autofix");
        ids.push_back(std::string(tr("Texterkennung (OCR)")) + "##ocr");
        for (int i = 0; i < 6; ++i) {
            ids.push_back("##colour" + std::to_string(i));
        }
        for (int j = 0; j < 3; ++j) {
            ids.push_back("##thickness" + std::to_string(j));
        }
        return ids;
    }

    // All four rows shown, with the longer texts: pages exist, a scanner is listed, the
    // current page has a comment.
    App full_rows(Language language) {
        LANG.store(language);
        App app = app_with_pages(3);
        app.language = language;
        app.current_page = 1;
        app.pages[1].selected = true;
        app.pages[1].annotations.emplace_back();
        app.scanners = {ScannerInfo{"demo", "Demo"}};
        app.scanner_index = 0;
        app.details_visible = true;
        app.annotate_mode = true;
        return app;
    }

    void resize(App& app, float width, float height = 480.0f) {
        ImGui::GetIO().DisplaySize = ImVec2(width, height);
        h_.frames(app, 2);
    }

    std::map<std::string, ImRect> rects(App& app, const std::vector<std::string>& ids) {
        std::map<std::string, ImRect> found;
        for (const std::string& id : ids) {
            const auto r = item_rect(app, id);
            EXPECT_TRUE(r) << id << " is not drawn";
            if (r) {
                found[id] = *r;
            }
        }
        return found;
    }

    // Icon alone: a button about as wide as it is tall.
    static bool icon_only(const ImRect& r) { return r.GetWidth() < 1.5f * r.GetHeight(); }
};

class TopRowsFitIn : public TopRowsFit, public ::testing::WithParamInterface<Language> {};

TEST_P(TopRowsFitIn, NoControlCoversAnotherAtAnyAllowedWidth) {
    App app = full_rows(GetParam());
    const std::vector<std::string> ids = row_controls();
    std::vector<float> widths;
    // Every whole width: the rows change their look at widths that differ by language. On a
    // screen smaller than the window's usual minimum, the window may be as narrow as the screen.
    for (float w = SMALLEST_SCREEN.x; w <= 1120.0f; w += 1.0f) {
        widths.push_back(w);
    }
    for (const float width : widths) {
        SCOPED_TRACE(width);
        resize(app, width, SMALLEST_SCREEN.y);
        const auto found = rects(app, ids);
        for (auto a = found.begin(); a != found.end(); ++a) {
            const ImRect& r = a->second;
            EXPECT_TRUE(r.Min.x >= 0.0f && r.Min.y >= 0.0f && r.Max.x <= width &&
                        r.Max.y <= SMALLEST_SCREEN.y)
                << a->first << " lies outside the window: " << r.Min.x << ".." << r.Max.x;
            for (auto b = std::next(a); b != found.end(); ++b) {
                EXPECT_FALSE(r.Overlaps(b->second)) << a->first << " and " << b->first;
            }
        }
        // The comment row's last two buttons move to a further line together.
        EXPECT_EQ(found.at("##remove_all").Min.y, found.at("##undo").Min.y);
        if (width == SMALLEST_SCREEN.x || width == 860.0f) {
            // Each takes the pointer at its centre: no other control and no other window lies
            // over it.
            ImGuiWindow* panel = ImGui::FindWindowByName(TOP_PANEL);
            for (const auto& [id, r] : found) {
                h_.move_mouse(r.GetCenter());
                h_.frame(app);
                EXPECT_EQ(GImGui->HoveredId, panel->GetID(id.c_str())) << id;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, TopRowsFitIn,
                         ::testing::Values(Language::German, Language::English, Language::French),
                         [](const ::testing::TestParamInfo<Language>& p) { return code(p.param); });

TEST_F(TopRowsFit, ButtonsDropTheirTextsFromTheRightEndFirst) {
    struct Case {
        Language language;
        float width;
        std::set<std::string>
            icon_only;  // by German text or id; every other text button keeps its text
    };
    const std::set<std::string> page_actions = {"##straighten", "##rotate_left", "##rotate_right",
                                                "##delete"};
    auto with = [](std::set<std::string> a, std::initializer_list<std::string> b) {
        a.insert(b);
        return a;
    };
    const Case cases[] = {
        {Language::German, 1120.0f, {}},
        {Language::English, 1120.0f, {}},
        {Language::French, 1120.0f, {}},
        {Language::German, 860.0f, page_actions},
        {Language::English, 860.0f, page_actions},
        {Language::French, 860.0f, with(page_actions, {"save", "##remove_all"})},
        // On the smallest screen the left ends give up their texts as well; the comment row's
        // undo and remove-all move to a line of their own, with room for the remove-all text.
        {Language::German, SMALLEST_SCREEN.x,
         with(page_actions,
              {"save", "scan", "##rescan", "##details", "##annotate", "##add_pictures"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(code(c.language) + " " + std::to_string(c.width));
        App app = full_rows(c.language);
        resize(app, c.width);
        const std::string save = accent("Als PDF sichern …");
        const std::string scan = accent("Weitere Seite scannen");
        for (const auto& [id, r] : rects(app, text_buttons())) {
            const std::string key = id == save ? "save" : id == scan ? "scan" : id;
            EXPECT_EQ(icon_only(r), c.icon_only.count(key) == 1) << key;
        }
    }
}

TEST_F(TopRowsFit, AButtonWithoutItsTextNamesItInItsTooltip) {
    App app = full_rows(Language::German);
    const std::string_view name = tr("Rechts drehen");
    const std::string_view hint = tr("Strg+R");
    auto width_of = [](std::string_view t) {
        return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
    };
    for (const float width : {860.0f, 1120.0f}) {
        SCOPED_TRACE(width);
        resize(app, width);
        const auto r = item_rect(app, "##rotate_right");
        ASSERT_TRUE(r);
        hover(app, r->GetCenter());
        ASSERT_EQ(GImGui->HoveredId, ImGui::FindWindowByName(TOP_PANEL)->GetID("##rotate_right"));
        const ImVec2 content = tooltip_content();
        const float line = ImGui::GetTextLineHeight();
        const float spacing = ImGui::GetStyle().ItemSpacing.y;
        // The name above the hint where the button leaves it out; the hint alone otherwise.
        const bool named = width == 860.0f;
        EXPECT_EQ(std::lround((content.y + spacing) / (line + spacing)), named ? 2 : 1);
        EXPECT_FLOAT_EQ(content.x, named ? width_of(name) : width_of(hint));
    }
}

// At the narrowest window a scan disables the rows: the two trash icons (the page's and the
// comments') and the other bare icons still say what they are, in a tooltip drawn undimmed. A
// button that shows its text keeps its tooltip to itself while disabled.
TEST_F(TopRowsFit, DisabledButtonsWithoutTheirTextsStillNameThemselves) {
    App app = full_rows(Language::French);
    app.scanning = true;
    auto width_of = [](std::string_view t) {
        return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
    };
    // The brightest alpha of the tooltip's drawing: its text, at full strength unless dimmed.
    auto tooltip_alpha = [] {
        ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
        unsigned alpha = 0;
        for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
            alpha = std::max(alpha, (v.col >> IM_COL32_A_SHIFT) & 0xFFu);
        }
        return alpha;
    };
    struct Case {
        std::string id;
        const char* name;  // German key of the first line
    };
    const Case cases[] = {
        {"##delete", "Löschen"},
        {"##remove_all", "Alle Kommentare entfernen"},
        {"##up", "Nach oben"},
        {"##tool_arrow", "Pfeil"},
        {"##undo", "Rückgängig (Strg+Z)"},
        {accent("Als PDF sichern …"), "Als PDF sichern …"},
    };
    resize(app, 860.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto at = find(app, c.id);
        ASSERT_TRUE(at);
        hover(app, *at);
        EXPECT_TRUE(hovered_disabled());
        ASSERT_TRUE(tooltip_shown());
        EXPECT_FLOAT_EQ(tooltip_content().x, width_of(tr(c.name)));
        EXPECT_EQ(tooltip_alpha(), 255u);
    }

    resize(app, 1120.0f);
    const auto with_text = find(app, "##delete");
    ASSERT_TRUE(with_text);
    hover(app, *with_text);
    EXPECT_TRUE(hovered_disabled());
    EXPECT_FALSE(tooltip_shown());
}

}  // namespace
}  // namespace tv::testing
