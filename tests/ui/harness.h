// A headless frame harness: a real ImGui context without a window or renderer, the fake
// platform services, and synthetic keyboard and pointer input for driving whole frames.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "support/fakes.h"
#include "ui/app_frame.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/keys.h"
#include "ui/palette.h"

namespace tv::testing {

inline constexpr const char* TEST_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

enum Mod : unsigned { NONE = 0, CTRL = 1, SHIFT = 2, ALT = 4, SUPER = 8 };

class Harness {
public:
    explicit Harness(ImVec2 display = ImVec2(1120.0f, 740.0f)) {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = display;
        io.DeltaTime = 1.0f / 60.0f;
        io.ConfigMacOSXBehaviors = false;
        // The same native key numbers the GLFW backend puts into the key map.
        const std::pair<ImGuiKey, int> map[] = {
            {ImGuiKey_Tab, keys::TAB},         {ImGuiKey_LeftArrow, keys::LEFT},
            {ImGuiKey_RightArrow, keys::RIGHT}, {ImGuiKey_UpArrow, keys::UP},
            {ImGuiKey_DownArrow, keys::DOWN},   {ImGuiKey_PageUp, keys::PAGE_UP},
            {ImGuiKey_PageDown, keys::PAGE_DOWN}, {ImGuiKey_Home, keys::HOME},
            {ImGuiKey_End, keys::END},          {ImGuiKey_Insert, keys::INSERT},
            {ImGuiKey_Delete, keys::DELETE},    {ImGuiKey_Backspace, keys::BACKSPACE},
            {ImGuiKey_Space, keys::SPACE},      {ImGuiKey_Enter, keys::ENTER},
            {ImGuiKey_Escape, keys::ESCAPE},    {ImGuiKey_KeyPadEnter, keys::KP_ENTER},
            {ImGuiKey_A, keys::A},              {ImGuiKey_C, keys::C},
            {ImGuiKey_V, keys::V},              {ImGuiKey_X, keys::X},
            {ImGuiKey_Y, keys::Y},              {ImGuiKey_Z, keys::Z},
        };
        for (const auto& [k, v] : map) {
            io.KeyMap[k] = v;
        }
        build_fonts(*io.Fonts, TEST_FONT);
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
        // What create_app does first, for tests that build their App by hand.
        install_icon_loader(platform.textures);
        install_styles();
    }
    ~Harness() {
        uninstall_icon_loader();
        ImGui::DestroyContext(ctx_);
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    Context& ctx() { return platform.ctx; }

    // One whole frame of the program; `after` adds widgets of the test after the program's own.
    void frame(App& app, const std::function<void()>& after = {}) {
        ImGuiIO& io = ImGui::GetIO();
        platform.window.crosshair = false;
        ImGui::NewFrame();
        run_frame(app, platform.ctx);
        if (after) {
            after();
        }
        ImGui::Render();
        after_frame(app);
        // Presses last one frame: the key goes up again before the next.
        for (int k : pressed_) {
            io.KeysDown[k] = false;
        }
        pressed_.clear();
        io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
        platform.window.drops.clear();
    }

    void frames(App& app, int n, const std::function<void()>& after = {}) {
        for (int i = 0; i < n; ++i) {
            frame(app, after);
        }
    }

    // Keys pressed together in the coming frame, with modifiers held.
    void press(const std::vector<int>& keys_down, unsigned mods = NONE) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = (mods & CTRL) != 0;
        io.KeyShift = (mods & SHIFT) != 0;
        io.KeyAlt = (mods & ALT) != 0;
        io.KeySuper = (mods & SUPER) != 0;
        for (int k : keys_down) {
            io.KeysDown[k] = true;
            pressed_.push_back(k);
        }
    }

    void type(const char* utf8) { ImGui::GetIO().AddInputCharactersUTF8(utf8); }

    void move_mouse(ImVec2 p) { ImGui::GetIO().MousePos = p; }

    // A left click at p: down in one frame, up in the next.
    void click(App& app, ImVec2 p, const std::function<void()>& after = {}) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = p;
        io.MouseDown[0] = true;
        frame(app, after);
        io.MouseDown[0] = false;
        frame(app, after);
    }

    // Where the item with `label` of the window named `window` lies, found by moving the pointer
    // over the window until ImGui reports that item hovered. None when it is not shown.
    std::optional<ImVec2> find_item(App& app, const char* window, const char* label,
                                    const std::function<void()>& after = {}) {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        if (w == nullptr || !w->WasActive) {
            return std::nullopt;
        }
        const ImGuiID id = w->GetID(label);
        const ImVec2 saved = ImGui::GetIO().MousePos;
        std::optional<ImVec2> found;
        for (float y = w->Pos.y + 4.0f; y < w->Pos.y + w->Size.y && !found; y += 8.0f) {
            for (float x = w->Pos.x + 4.0f; x < w->Pos.x + w->Size.x && !found; x += 10.0f) {
                move_mouse(ImVec2(x, y));
                frame(app, after);
                if (GImGui->HoveredId == id) {
                    found = ImVec2(x, y);
                }
            }
        }
        move_mouse(saved);
        return found;
    }

    FakePlatform platform;

private:
    ImGuiContext* ctx_ = nullptr;
    std::vector<int> pressed_;
};

}  // namespace tv::testing
