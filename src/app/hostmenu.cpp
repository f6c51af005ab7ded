/*
 * Runs the settings menu over the game picture from one shared State. feedPads merges the four
 * pads and records which buttons are held and newly pressed; frame then draws the FPS line, hands
 * navigation keys to ImGui and draws the window if it is open. Inside the window the section keys
 * come first, then the list, the content, the footer and the quit popup, so a choice in the list
 * shows in the same frame. Focus moves through focusRequest, which stays set until the part it
 * names is drawn. init has to run before the first frame, with an ImGui context in place.
 */
#include "app/hostmenu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/menu_sections.h"
#include "app/prompts.h"
#include "app/settings.h"
#include "corvane/core/imgui.h"
#include "update/update.h"

namespace hostmenu {
namespace {

constexpr const char* kRegularFontFiles[] = {
    "C:/Windows/Fonts/segoeui.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf", "/usr/share/fonts/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"};
constexpr const char* kTitleFontFiles[] = {
    "C:/Windows/Fonts/seguibl.ttf",         "C:/Windows/Fonts/segoeuib.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "/usr/share/fonts/TTF/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/noto/NotoSans-Bold.ttf", "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf"};

using sections::kBlue;
using sections::kGold;
using sections::kRed;

constexpr uint16_t kStartZ = 0x1010;

State st;
Callbacks cbs{};
uint32_t handedKeys = 0;  // nav keys last given to ImGui
bool tabVariableRead = false;

// Opens each file first, because ImGui treats a missing font file as a usage error and may assert.
// A file that opens but gives no font is passed over too; null means none worked.
ImFont* loadFont(std::span<const char* const> files, float size) {
    for (const char* file : files) {
        std::FILE* f = std::fopen(file, "rb");
        if (f == nullptr) continue;
        std::fclose(f);
        if (ImFont* font = ImGui::GetIO().Fonts->AddFontFromFileTTF(file, size)) return font;
    }
    return nullptr;
}

void setStyle() {
    ImGuiStyle& s = ImGui::GetStyle();
    s.WindowPadding = ImVec2(18, 16);
    s.WindowRounding = 10;
    s.ChildRounding = 8;
    s.PopupRounding = 6;
    s.FramePadding = ImVec2(10, 6);
    s.FrameRounding = 6;
    s.ItemSpacing = ImVec2(10, 9);
    s.ScrollbarSize = 14;
    s.GrabRounding = 6;
    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = ImVec4(0.94f, 0.95f, 0.98f, 1);
    c[ImGuiCol_TextDisabled] = ImVec4(0.55f, 0.60f, 0.72f, 1);
    c[ImGuiCol_WindowBg] = ImVec4(0.04f, 0.06f, 0.12f, 0.96f);
    c[ImGuiCol_ChildBg] = ImVec4(0.07f, 0.10f, 0.19f, 1);
    c[ImGuiCol_PopupBg] = ImVec4(0.06f, 0.09f, 0.17f, 0.98f);
    c[ImGuiCol_FrameBg] = ImVec4(0.12f, 0.17f, 0.30f, 1);
    c[ImGuiCol_FrameBgHovered] = ImVec4(0.17f, 0.25f, 0.44f, 1);
    c[ImGuiCol_FrameBgActive] = ImVec4(0.20f, 0.30f, 0.52f, 1);
    c[ImGuiCol_CheckMark] = kGold;
    c[ImGuiCol_SliderGrab] = kRed;
    c[ImGuiCol_SliderGrabActive] = ImVec4(1, 0.30f, 0.30f, 1);
    c[ImGuiCol_Button] = ImVec4(0.14f, 0.20f, 0.36f, 1);
    c[ImGuiCol_ButtonHovered] = kBlue;
    c[ImGuiCol_ButtonActive] = kRed;
    c[ImGuiCol_Header] = ImVec4(0.16f, 0.24f, 0.44f, 1);
    c[ImGuiCol_HeaderHovered] = kBlue;
    c[ImGuiCol_HeaderActive] = kRed;
    c[ImGuiCol_Separator] = ImVec4(0.25f, 0.32f, 0.50f, 1);
    c[ImGuiCol_TableRowBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_TableRowBgAlt] = ImVec4(1, 1, 1, 0.03f);
    c[ImGuiCol_NavHighlight] = kGold;
}

// Keyboard focus onto the item just drawn, with the navigation cursor shown.
void focusLastItem() {
    ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
    GImGui->NavDisableHighlight = false;
}

void drawFps(float rate, uint64_t frameNumber) {
    static const bool withFrame = std::getenv("GRIDFALL_FRAMENO") != nullptr;
    ImGui::SetNextWindowPos(ImVec2(8, 8), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowBgAlpha(0.45f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin("##fps", nullptr, flags)) ImGui::TextUnformatted(fpsText(rate, frameNumber, withFrame).c_str());
    ImGui::End();
}

// A disabled-text word after a glyph, then the gap to the next hint.
void hintWord(const char* word) {
    ImGui::SameLine(0, 4);
    ImGui::TextDisabled("%s", word);
    ImGui::SameLine(0, 14);
}

void joiner(const char* text) {
    ImGui::SameLine(0, 3);
    ImGui::TextDisabled("%s", text);
    ImGui::SameLine(0, 3);
}

void drawHints() {
    if (prompts::style() != prompts::Keyboard) {
        prompts::drawButtonGlyph(0x0100);
        hintWord("select");
        prompts::drawButtonGlyph(0x0200);
        hintWord("back");
        prompts::drawButtonGlyph(0x0040);
        joiner("/");
        prompts::drawButtonGlyph(0x0020);
        hintWord("section");
        if (prompts::style() == prompts::GameCube) {
            prompts::drawButtonGlyph(0x0010);
            joiner("+");
            prompts::drawButtonGlyph(0x1000);
        } else {
            prompts::drawGamepadButton(4);
        }
        hintWord("close");
    } else {
        prompts::drawKeyCap("Enter");
        hintWord("select");
        prompts::drawKeyCap("Backspace");
        hintWord("back");
        // Pad glyphs on the keyboard side too, because drawWindow steps through sections on pad
        // bits and tests no key of its own for it.
        prompts::drawButtonGlyph(0x0040);
        joiner("/");
        prompts::drawButtonGlyph(0x0020);
        hintWord("section");
        prompts::drawKeyCap("Esc");
        hintWord("close");
    }
}

void drawFooter() {
    ImGui::Spacing();
    drawHints();
    const bool available = update::checkResult().status == update::Available;
    const char* updateLabel = available ? "Update available" : "Update";
    const ImGuiStyle& style = ImGui::GetStyle();
    // Measures the three buttons first so that the group can sit at the right edge. Labels of 90,
    // 70 and 60 pixels with padding of 10 on each side and two gaps of 10 need 300, so with the
    // content ending at 1000 they start at 700; the max keeps them from going back over the hints.
    float width = 0;
    for (const char* label : {updateLabel, "Resume", "Quit game"}) {
        width += ImGui::CalcTextSize(label).x + style.FramePadding.x * 2;
    }
    width += style.ItemSpacing.x * 2;
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
    if (available) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.55f, 0.42f, 0.08f, 1));
    const bool toUpdate = ImGui::Button(updateLabel);
    if (available) ImGui::PopStyleColor();
    if (toUpdate) {
        st.currentTab = 5;
        st.focusRequest = 2;
    }
    ImGui::SameLine();
    if (ImGui::Button("Resume")) st.open = false;
    ImGui::SameLine();
    if (ImGui::Button("Quit game")) st.quitRequested = true;
}

void drawQuitPopup() {
    // ImGui ties a popup to the ID scope it is opened in. The button leaves a flag, and the popup
    // is opened here, in the scope that begins it.
    if (st.quitRequested) {
        ImGui::OpenPopup("Quit?");
        st.quitRequested = false;
    }
    if (!ImGui::BeginPopupModal("Quit?", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) return;
    ImGui::TextUnformatted("Quit Gridfall?");
    ImGui::Spacing();
    if (ImGui::Button("Quit", ImVec2(120, 0)) && cbs.requestQuit) cbs.requestQuit();
    ImGui::SetItemDefaultFocus();
    ImGui::SameLine();
    // Escape closes just the popup: popupOpen from the frame before makes capturesEscape true, so
    // the hot key leaves the menu open.
    if (ImGui::Button("Cancel", ImVec2(120, 0)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

bool drawSection(int tab) {
    bool changed = false;
    // The case numbers follow the order of kTabNames. Only sections that report a change lead to a
    // save; controls and disc report none here.
    switch (tab) {
        case 0: changed = sections::display(); break;
        case 1: changed = sections::audio(); break;
        case 2: sections::controls(); break;
        case 3: changed = sections::cheats(); break;
        case 4: sections::disc(); break;
        case 5: sections::update(changed); break;
        default: sections::about(); break;
    }
    return changed;
}

void drawWindow() {
    // 1. Section keys.
    if (st.padPressed & 0x0040) st.currentTab = (st.currentTab + kTabCount - 1) % kTabCount;
    // Both steps wrap. Going back adds 6 instead of taking 1 away, so the remainder can't be
    // negative: from 0 it gives 6, and going on from 6 gives 0.
    if (st.padPressed & 0x0020) st.currentTab = (st.currentTab + 1) % kTabCount;
    const bool back = (st.padPressed & 0x0200) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false);
    // Back returns to the section list, but not while a popup is up, a widget is active or a key
    // is being bound, since the same press means something else there.
    if (back && !st.popupOpen && !ImGui::IsAnyItemActive() && st.captureRow == -1) st.focusRequest = 1;
    // 2. GRIDFALL_MENU_TAB, once.
    if (!tabVariableRead) {
        // Marked as read before the lookup, so the variable picks the first section shown and does
        // not override a later choice. A name that matches none leaves the tab as it is.
        tabVariableRead = true;
        if (const char* tab = std::getenv("GRIDFALL_MENU_TAB")) {
            for (int i = 0; i < kTabCount; ++i) {
                if (std::strcmp(tab, kTabNames[i]) == 0) st.currentTab = i;
            }
        }
    }
    // 3. The window.
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Set each frame, so the window follows a resize: on 1920 by 1080 it is about 1382 by 864,
    // centred by the 0.5 pivot.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(display.x * 0.72f, display.y * 0.80f), ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings;
    if (!ImGui::Begin("##settings", nullptr, flags)) {
        ImGui::End();
        return;
    }
    // 4. Header.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const float third = ImGui::GetFontSize() / 3.0f;
    dl->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);  // along the very edge
    dl->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + third), ImGui::GetColorU32(kRed), 10.0f,
                      ImDrawFlags_RoundCornersTop);
    dl->AddRectFilled(ImVec2(pos.x, pos.y + third), ImVec2(pos.x + size.x, pos.y + 1.6f * third),
                      ImGui::GetColorU32(kBlue));
    dl->PopClipRect();
    ImGui::Dummy(ImVec2(0, third));
    ImGui::PushFont(st.titleFont);
    ImGui::TextColored(ImVec4(1, 1, 1, 1), "GRIDFALL");
    ImGui::PopFont();
    ImGui::SameLine();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 0.35f * ImGui::GetTextLineHeight());
    ImGui::TextDisabled("SETTINGS  -  game paused");
    ImGui::Spacing();
    // 5. Section list.
    const float height = ImGui::GetContentRegionAvail().y - 1.6f * ImGui::GetFrameHeightWithSpacing();
    ImGui::BeginChild("##sections", ImVec2(size.x * 0.22f, height));
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.1f, 0.5f));
    for (int i = 0; i < kTabCount; ++i) {
        // Kept in a constant because the click below changes currentTab: the colour has to be
        // popped exactly when it was pushed.
        const bool selected = i == st.currentTab;
        if (selected) ImGui::PushStyleColor(ImGuiCol_Header, kRed);
        const ImVec2 itemSize(ImGui::GetContentRegionAvail().x, 1.8f * ImGui::GetTextLineHeight());
        if (ImGui::Selectable(kTabNames[i], selected, 0, itemSize)) {
            st.currentTab = i;
            st.focusRequest = 2;
        }
        if (selected) {
            ImGui::PopStyleColor();
            if (st.focusRequest == 1) {
                focusLastItem();
                st.focusRequest = 0;
            }
        }
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
    // 6. Content.
    ImGui::SameLine();
    ImGui::BeginChild("##content", ImVec2(0, height), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PushFont(st.titleFont);
    ImGui::TextColored(kGold, "%s", kTabNames[st.currentTab]);
    ImGui::PopFont();
    ImGui::Separator();
    // Comes before the section draws its widgets, because NavInitWindow makes ImGui put the focus
    // on an item submitted after it.
    if (st.focusRequest == 2) {
        ImGuiWindow* content = ImGui::GetCurrentWindow();
        ImGui::FocusWindow(content);
        ImGui::NavInitWindow(content, true);
        GImGui->NavDisableHighlight = false;
        st.focusRequest = 0;
    }
    ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x * 0.45f);
    const bool changed = drawSection(st.currentTab);
    ImGui::PopItemWidth();
    ImGui::EndChild();
    // 7-9. Footer, quit confirmation, popups.
    drawFooter();
    drawQuitPopup();
    // Kept for the next frame's input: both the back key and capturesEscape look at it before the
    // popups are drawn again. It covers open combo lists as well as the quit popup.
    st.popupOpen = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    ImGui::End();
    // 10.
    if (changed) settings::save();
}

void handOverNav() {
    const uint32_t keys = st.open ? navKeys(st.padNav) : 0;
    // After closing, one more call with 0 releases whatever ImGui was last given; from then on
    // nothing is sent. Down held at closing gives 2, then 0, then no more calls.
    if (st.open || handedKeys != 0) corvane::imgui::set_nav_keys(keys);
    handedKeys = keys;
    st.padNavPrev = st.padNav;
}

}  // namespace

const std::span<const char* const> kRegularFonts(kRegularFontFiles);
const std::span<const char* const> kTitleFonts(kTitleFontFiles);

State& state() { return st; }

void resetForTest() {
    st = State{};
    handedKeys = 0;
    tabVariableRead = false;
}
const Callbacks& callbacks() { return cbs; }

void init(const Callbacks& c) { init(c, kRegularFonts, kTitleFonts); }

void init(const Callbacks& c, std::span<const char* const> regularFonts, std::span<const char* const> titleFonts) {
    cbs = c;
    ImGuiIO& io = ImGui::GetIO();
    st.regularFont = loadFont(regularFonts, 40.0f);
    if (st.regularFont == nullptr) {
        ImFontConfig config;
        config.SizePixels = 13.0f;
        st.regularFont = io.Fonts->AddFontDefault(&config);
    }
    io.FontDefault = st.regularFont;
    st.titleFont = loadFont(titleFonts, 56.0f);
    if (st.titleFont == nullptr) st.titleFont = st.regularFont;
    setStyle();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
}

float fontScale(float displayHeight, float regularFontSize) {
    // Aims at 18 pixels of text per 540 of height, within 15 to 72: a height of 1080 wants 36,
    // which is 0.9 of the 40-pixel font or about 2.77 of the 13-pixel fallback. A size above 20
    // tells which of the two was loaded.
    const float px = std::clamp(displayHeight * 18.0f / 540.0f, 15.0f, 72.0f);
    return px / (regularFontSize > 20.0f ? 40.0f : 13.0f);
}

std::string fpsText(float rate, uint64_t frameNumber, bool withFrame) {
    char text[64];
    if (withFrame) {
        std::snprintf(text, sizeof text, "%.0f fps  frame %llu", double(rate), (unsigned long long)frameNumber);
    } else {
        std::snprintf(text, sizeof text, "%.0f fps", double(rate));
    }
    return text;
}

// Bits without a partner, such as Start or the section keys, are dropped. Up with A, 0x0108, gives
// 1 + 16 = 17.
uint32_t navKeys(uint16_t pad) {
    uint32_t keys = 0;
    if (pad & 0x0008) keys |= 1;
    if (pad & 0x0004) keys |= 2;
    if (pad & 0x0001) keys |= 4;
    if (pad & 0x0002) keys |= 8;
    if (pad & 0x0100) keys |= 16;
    if (pad & 0x0200) keys |= 32;
    return keys;
}

void frame(float rate, uint64_t frameNumber) {
    ImGuiIO& io = ImGui::GetIO();
    const float fontSize = st.regularFont != nullptr ? st.regularFont->FontSize : 13.0f;
    io.FontGlobalScale = fontScale(io.DisplaySize.y, fontSize);
    if (settings::get().show_fps || std::getenv("GRIDFALL_FRAMENO") != nullptr) drawFps(rate, frameNumber);
    handOverNav();
    if (st.open) drawWindow();
    // Cleared even with the menu closed, so presses made in play don't act when it opens.
    st.padPressed = 0;
}

void feedPads(const uint16_t buttons[4], const int8_t stickX[4], const int8_t stickY[4]) {
    uint16_t m = 0;
    for (int p = 0; p < 4; ++p) {
        uint16_t b = buttons[p];
        // A stick past 50 counts as the direction pad, and all four pads are merged, so any of
        // them can steer. A stickY of 60 sets 0x0008; 50 exactly sets nothing.
        if (stickY[p] > 50) b |= 0x0008;
        if (stickY[p] < -50) b |= 0x0004;
        if (stickX[p] < -50) b |= 0x0001;
        if (stickX[p] > 50) b |= 0x0002;
        m |= b;
    }
    // Every button has to be up before the game gets its pads back, so the Start+Z that closed the
    // menu isn't seen by the game.
    if (st.justToggled && m == 0) {
        st.justToggled = false;
    } else if ((m & kStartZ) == kStartZ && (st.padHeld & kStartZ) != kStartZ) {
        st.open = !st.open;
        st.focusRequest = 1;
        st.captureRow = -1;
        st.padNav = st.padNavPrev = 0;
        st.justToggled = true;
        st.padHeld = m;
        // Leaves before padPressed is updated, so the toggling press does nothing inside the menu.
        // padHeld already has both bits, so holding them does not toggle again.
        return;
    }
    // Adds up over polls until frame clears it: a button held over two polls is one press.
    st.padPressed |= m & ~st.padHeld;
    st.padHeld = m;
    if (st.open) st.padNav = m;
}

void toggle() {
    st.open = !st.open;
    st.focusRequest = 1;
    // With no pad button down, the next feedPads clears this, so a toggle by Escape blocks the
    // game's pads only while the menu is open.
    st.justToggled = true;
}

bool isOpen() { return st.open; }
bool blocksGameInput() { return st.open || st.justToggled; }
bool capturesEscape() { return st.open && (st.captureRow != -1 || st.popupOpen); }

}  // namespace hostmenu
