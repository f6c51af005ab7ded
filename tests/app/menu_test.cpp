// The overlay menu in this process with a real ImGui context (fonts built, a display size, no
// window), driven frame by frame through the pad feed, toggle and the navigation keys.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/hostmenu.h"
#include "app/menu_sections.h"
#include "app/settings.h"
#include "corvane/core/imgui.h"

namespace {

// Drives the overlay menu with no window: the fixture builds an ImGui context, resets the menu and
// the settings, and each test then feeds pads, keys or the mouse and runs single frames. A pad
// press shows in hostmenu::state() after its own frame but reaches ImGui's keys only in the frame
// after that, which is why some checks run an extra frame. The menu, the settings, the environment
// and this counter belong to the process, so the fixture has to put back what a test changes; the
// counter itself is not reset.
int quits = 0;

struct Menu : ::testing::Test {
    void SetUp() override { start(hostmenu::kRegularFonts, hostmenu::kTitleFonts); }
    void TearDown() override {
        // Without this a direction still held at the end of one test would be pressed in the next
        // one.
        corvane::imgui::set_nav_keys(0);
        ImGui::DestroyContext();
        // setenv changes the whole process, so both variables go away here even when the test
        // failed half way.
        unsetenv("GRIDFALL_MENU_TAB");
        unsetenv("GRIDFALL_FRAMENO");
    }
    void start(std::span<const char* const> regular, std::span<const char* const> title) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // With no ini file ImGui neither loads nor saves window positions, so a run can't depend
        // on an earlier one.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(960, 540);
        // ImGui asserts on a delta time that is not positive once the first frame is past.
        io.DeltaTime = 1.0f / 60.0f;
        // The SDL2 back end's key map.
        const std::pair<ImGuiKey, int> keys[] = {
            {ImGuiKey_UpArrow, SDL_SCANCODE_UP},       {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},
            {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},   {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT},
            {ImGuiKey_Space, SDL_SCANCODE_SPACE},      {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},
            {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE}, {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
        };
        // KeysDown is indexed by the back end's own codes, which is why the tests pass SDL
        // scancodes to key().
        for (const auto& [key, scancode] : keys) io.KeyMap[key] = scancode;
        hostmenu::resetForTest();
        settings::get() = settings::Settings{};
        // Only the fourth callback is set; it counts calls so that a test can prove the game was
        // not quit.
        hostmenu::init({nullptr, nullptr, nullptr, [] { ++quits; }, nullptr, nullptr}, regular, title);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Asking for the pixels builds the font atlas, which NewFrame needs and no renderer does
        // here. It has to follow init, which receives the font lists.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void frame() {
        // Has to run before NewFrame, which reads KeysDown to work out presses and navigation.
        corvane::imgui::apply_nav_keys();
        ImGui::NewFrame();
        hostmenu::frame(59.6f, 42);
        ImGui::Render();
    }
    // One pad feed (port 0) and one frame.
    void pad(uint16_t buttons, int8_t x = 0, int8_t y = 0) {
        const uint16_t b[4] = {buttons, 0, 0, 0};
        const int8_t sx[4] = {x, 0, 0, 0}, sy[4] = {y, 0, 0, 0};
        hostmenu::feedPads(b, sx, sy);
        frame();
    }
    void key(int scancode, bool down) { ImGui::GetIO().KeysDown[scancode] = down; }
    // Finds a footer button of the settings window by hovering over its lower band, then
    // clicks it.
    bool click(const char* label) {
        ImGuiWindow* w = ImGui::FindWindowByName("##settings");
        if (w == nullptr) return false;
        // Hashing the label with the window's ID as seed gives the ID ImGui assigns to a button
        // placed directly in that window, outside any PushID.
        const ImGuiID id = ImHashStr(label, 0, w->ID);
        ImGuiIO& io = ImGui::GetIO();
        const float bottom = w->Pos.y + w->Size.y;
        // Probes upwards from the bottom edge in steps of 4 pixels, and from the right edge
        // leftwards in steps of 8, over the right two thirds of the window.
        for (float y = bottom - 4; y > bottom - 120; y -= 4) {
            for (float x = w->Pos.x + w->Size.x - 4; x > w->Pos.x + w->Size.x / 3; x -= 8) {
                io.MousePos = ImVec2(x, y);
                // HoveredId is set while the buttons are drawn, so every probe costs a whole
                // frame.
                frame();
                if (GImGui->HoveredId == id) {
                    // An ImGui button fires on release, so press and release need a frame each.
                    io.MouseDown[0] = true;
                    frame();
                    io.MouseDown[0] = false;
                    frame();
                    // This position means "no mouse" to ImGui; otherwise the pointer would go on
                    // hovering in later frames.
                    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
                    return true;
                }
            }
        }
        return false;
    }
};

TEST_F(Menu, StartAndZToggleOnceOnTheCombinedMask) {
    pad(0x1010);
    EXPECT_TRUE(hostmenu::isOpen());
    for (int i = 0; i < 3; ++i) pad(0x1010);
    EXPECT_TRUE(hostmenu::isOpen()) << "held: toggled once";
    EXPECT_TRUE(hostmenu::blocksGameInput());
    pad(0);
    pad(0x1010);
    EXPECT_FALSE(hostmenu::isOpen()) << "pressed again: closed";
    EXPECT_TRUE(hostmenu::blocksGameInput()) << "until every button is up";
    // Z is up but Start is still held, so the game must not see input yet.
    pad(0x1000);
    EXPECT_TRUE(hostmenu::blocksGameInput());
    pad(0);
    EXPECT_FALSE(hostmenu::blocksGameInput());
    // Start first, Z later; Z on another port counts too.
    pad(0x1000);
    EXPECT_FALSE(hostmenu::isOpen());
    // Port 0 still holds Start and port 2 adds Z. The toggle happens in feedPads itself, with no
    // frame run.
    const uint16_t b[4] = {0x1000, 0, 0x0010, 0};
    const int8_t zero[4] = {};
    hostmenu::feedPads(b, zero, zero);
    EXPECT_TRUE(hostmenu::isOpen());
}

TEST_F(Menu, StickPastFiftyNavigates) {
    hostmenu::toggle();
    struct Case {
        int8_t x, y;
        uint16_t nav;
    } cases[] = {{0, 51, 0x0008}, {0, 50, 0}, {0, -51, 0x0004}, {0, -50, 0}, {51, 0, 0x0002}, {-51, 0, 0x0001}};
    // The limit is exclusive on both axes: 51 navigates and 50 does not. Positive y is up.
    for (const Case& c : cases) {
        pad(0, c.x, c.y);
        EXPECT_EQ(hostmenu::state().padNav, c.nav) << int(c.x) << "," << int(c.y);
    }
    pad(0, 0, 51);
    frame();  // the keys reach ImGui in the next frame
    EXPECT_TRUE(ImGui::GetIO().KeysDown[SDL_SCANCODE_UP]);
    pad(0);
    frame();
    EXPECT_FALSE(ImGui::GetIO().KeysDown[SDL_SCANCODE_UP]);
    // A key the keyboard holds stays down when the pad lets go of it.
    key(SDL_SCANCODE_SPACE, true);
    // This pad button maps to Space, so pad and keyboard hold the same key for a while.
    pad(0x0100);
    frame();
    pad(0);
    frame();
    EXPECT_TRUE(ImGui::GetIO().KeysDown[SDL_SCANCODE_SPACE]);
    key(SDL_SCANCODE_SPACE, false);
    // Two buttons and four directions fill the six lowest bits, 0x3F.
    EXPECT_EQ(hostmenu::navKeys(0x0100 | 0x0200 | 0x000F), 0x3Fu);
}

TEST_F(Menu, ResumeLeavesTheToggleAlone) {
    pad(0x1010);
    pad(0);
    // The pad toggle must be over first, or the last check would see the block left by opening the
    // menu.
    ASSERT_FALSE(hostmenu::state().justToggled);
    ASSERT_TRUE(click("Resume"));
    EXPECT_FALSE(hostmenu::isOpen());
    EXPECT_FALSE(hostmenu::blocksGameInput()) << "Resume sets no toggle";
}

TEST_F(Menu, ShouldersWrapOverTheSections) {
    hostmenu::toggle();
    frame();
    pad(0x0040);
    EXPECT_EQ(hostmenu::state().currentTab, 6) << "L on Display";
    pad(0);
    pad(0x0020);
    EXPECT_EQ(hostmenu::state().currentTab, 0) << "R on About";
    // Every section draws.
    for (int i = 1; i <= hostmenu::kTabCount; ++i) {
        // The release makes the following R a new press. The last round has i equal to kTabCount,
        // so it expects tab 0 again.
        pad(0);
        pad(0x0020);
        EXPECT_EQ(hostmenu::state().currentTab, i % hostmenu::kTabCount);
    }
}

// The list is a child window, and ImGui builds a child's name from its parent's name, its own and
// an ID, so only a part of it can be compared.
bool listFocused() { return GImGui->NavWindow != nullptr && std::strstr(GImGui->NavWindow->Name, "##sections"); }

// B also reaches ImGui as Escape one frame later, so focus is checked in the frame of the press.
TEST_F(Menu, QuitConfirmationKeepsFocusAndEscape) {
    hostmenu::toggle();
    frame();
    EXPECT_TRUE(listFocused()) << "opening focuses the section list";
    ASSERT_TRUE(click("Quit game"));
    // The popup is looked at one frame after the click that asked for it.
    frame();
    ASSERT_TRUE(hostmenu::state().popupOpen);
    EXPECT_TRUE(hostmenu::capturesEscape());
    key(SDL_SCANCODE_BACKSPACE, true);
    frame();
    key(SDL_SCANCODE_BACKSPACE, false);
    EXPECT_FALSE(listFocused()) << "Backspace with the popup open";
    pad(0x0200);
    EXPECT_FALSE(listFocused()) << "B with the popup open";
    // The first of these frames hands Escape to ImGui; the second lets the menu see that the popup
    // has gone.
    frame();
    frame();
    EXPECT_FALSE(hostmenu::state().popupOpen) << "B is Escape, which closes the popup";
    EXPECT_FALSE(hostmenu::capturesEscape());
    EXPECT_TRUE(hostmenu::isOpen()) << "and not the menu";
    EXPECT_FALSE(listFocused());
    pad(0);
    pad(0x0200);
    EXPECT_TRUE(listFocused()) << "without the popup B goes back to the list";
    pad(0);
    // Moves the focus off the list, so that Backspace has something to bring back.
    ImGui::FocusWindow(ImGui::FindWindowByName("##settings"));
    key(SDL_SCANCODE_BACKSPACE, true);
    frame();
    key(SDL_SCANCODE_BACKSPACE, false);
    EXPECT_TRUE(listFocused()) << "and so does Backspace";
    EXPECT_EQ(quits, 0);
}

TEST_F(Menu, SectionFromTheEnvironmentOnce) {
    struct Case {
        const char* value;
        int tab;
    } cases[] = {{"Cheats", 3}, {"cheats", 0}, {"Update", 5}, {"Disc ", 0}, {"", 0}};
    // Only the exact name selects a section: other case, a trailing space or an empty value leave
    // tab 0.
    for (const Case& c : cases) {
        // The reset makes the menu read the variable again for this case.
        hostmenu::resetForTest();
        setenv("GRIDFALL_MENU_TAB", c.value, 1);
        hostmenu::toggle();
        frame();
        EXPECT_EQ(hostmenu::state().currentTab, c.tab) << "'" << c.value << "'";
        hostmenu::toggle();
        // The tab changes while the menu is closed. Reopening must keep 1 although the variable is
        // still set.
        hostmenu::state().currentTab = 1;
        frame();
        hostmenu::toggle();
        frame();
        EXPECT_EQ(hostmenu::state().currentTab, 1) << "read once";
        hostmenu::toggle();
        frame();
    }
}

TEST_F(Menu, FpsReadOut) {
    frame();
    EXPECT_EQ(ImGui::FindWindowByName("##fps"), nullptr);
    setenv("GRIDFALL_FRAMENO", "1", 1);
    frame();
    EXPECT_NE(ImGui::FindWindowByName("##fps"), nullptr) << "the variable is looked up every frame";
    // The rate is rounded to a whole number, 59.6 to 60 and 59.4 to 59; the flag adds the frame
    // number.
    EXPECT_EQ(hostmenu::fpsText(59.6f, 42, true), "60 fps  frame 42");
    EXPECT_EQ(hostmenu::fpsText(59.4f, 42, false), "59 fps");
}

TEST_F(Menu, FontScaleOfTheDisplay) {
    struct Case {
        float height, size, scale;
    } cases[] = {{540, 40, 18.0f / 40}, {1080, 40, 36.0f / 40}, {100, 40, 15.0f / 40},
                 {9000, 40, 72.0f / 40}, {540, 13, 18.0f / 13}, {540, 20, 18.0f / 13}};
    // The text is a thirtieth of the display height, held between 15 and 72 pixels, over the font
    // size: 1080 gives 36/40, while 100 would give 3.3 and gets 15/40. A size of 20 gets the same
    // scale as 13.
    for (const Case& c : cases) EXPECT_FLOAT_EQ(hostmenu::fontScale(c.height, c.size), c.scale) << c.height;
    frame();
    EXPECT_FLOAT_EQ(hostmenu::state().regularFont->FontSize, 40.0f);
}

// Starts the menu with empty font lists, so it has to fall back to ImGui's built-in font; the
// other fixture steps stay the same.
struct MenuWithoutFonts : Menu {
    void SetUp() override { start({}, {}); }
};

TEST_F(MenuWithoutFonts, BuiltInFontAtThirteenPixels) {
    hostmenu::toggle();
    frame();
    ASSERT_NE(hostmenu::state().regularFont, nullptr);
    EXPECT_FLOAT_EQ(hostmenu::state().regularFont->FontSize, 13.0f);
    EXPECT_EQ(hostmenu::state().titleFont, hostmenu::state().regularFont);
    // A display 540 high asks for 18 pixel text, here from a 13 pixel font.
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 18.0f / 13.0f);
    pad(0x0020);
    EXPECT_EQ(hostmenu::state().currentTab, 1) << "the menu still works";
}

}  // namespace
