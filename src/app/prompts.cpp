/*
 * Chooses and draws the picture for a button from the input device in use. pollGamepads compares
 * each pad's packed state with the one from the previous call and records the pad used last in
 * `t`; keyboardUsed hands the prompts back to the keyboard. style and padStyle turn that record
 * and the setting into a style, boundButton finds what plays a GameCube button, and glyphFor
 * combines the two into a Glyph that drawGlyph paints in the current ImGui window. The record has
 * no lock, so all of this belongs to one thread.
 */
#include "app/prompts.h"

#include <algorithm>
#include <map>

#include <imgui.h>

#include "app/settings.h"
#include "corvane/input/pad.h"
#include "platform/sdl3_app.h"

namespace prompts {
namespace {

constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return IM_COL32(r, g, b, 255); }

constexpr uint32_t kNeutral = rgb(70, 76, 92);
constexpr uint32_t kWhite = rgb(255, 255, 255);
constexpr uint32_t kXboxA = rgb(60, 170, 70), kXboxB = rgb(210, 50, 50), kXboxX = rgb(40, 110, 220),
                   kXboxY = rgb(230, 180, 30);
constexpr uint32_t kPsFill = rgb(30, 34, 46), kPsCross = rgb(120, 160, 255), kPsCircle = rgb(255, 95, 95),
                   kPsSquare = rgb(240, 130, 210), kPsTriangle = rgb(80, 210, 170);
constexpr uint32_t kCubeA = rgb(40, 175, 120), kCubeB = rgb(215, 45, 55), kCubeGrey = rgb(150, 155, 170),
                   kCubeZ = rgb(110, 70, 190);
constexpr uint32_t kKeyFill = rgb(225, 228, 236), kKeyText = rgb(20, 24, 36), kKeyBorder = rgb(120, 126, 140);

// SDL gamepad buttons.
enum : int {
    // The numbers matter: packState uses the same ones as bit positions, and buttonLabel uses the
    // first four as array indexes in the order south, east, west, north.
    kSouth = 0, kEast = 1, kWest = 2, kNorth = 3, kBack = 4, kGuide = 5, kStart = 6, kLeftStick = 7,
    kRightStick = 8, kLeftShoulder = 9, kRightShoulder = 10, kDpadUp = 11, kDpadDown = 12, kDpadLeft = 13,
    kDpadRight = 14,
};

struct Tracking {
    // The packed state of each pad by its id, as the latest poll saw it.
    std::map<uint32_t, uint64_t> states;
    // Zero means no pad. The id can outlast its pad until the next poll.
    uint32_t lastPad = 0;
    bool padUsedLast = false;
    // Set once the first usable pad has been adopted without a press; later pads have to be used
    // to take over.
    bool seeded = false;
};
Tracking t;

// Can return null even for a nonzero id, so callers test the result.
sdl::Gamepad* lastGamepad() { return t.lastPad == 0 ? nullptr : sdl::GetGamepadFromID(t.lastPad); }

Glyph pill(std::string text, uint32_t fill = kNeutral) { return {std::move(text), fill, Pill, kWhite}; }

// Which of three names a style uses: PlayStation, Nintendo, or the rest.
const char* byStyle(int style, const char* ps, const char* nintendo, const char* other) {
    // Xbox and GameCube both take the last name.
    return style == PlayStation ? ps : style == Nintendo ? nintendo : other;
}

}  // namespace

void keyboardUsed() { t.padUsedLast = false; }

uint64_t packState(sdl::Gamepad* pad) {
    uint64_t s = 0;
    for (int b = 0; b < 26; ++b) {
        if (sdl::GetGamepadButton(pad, b)) s |= uint64_t(1) << b;
    }
    // Two bits for each axis, the even one for positive and the odd one for negative: axis 1 at
    // -20000 sets bit 43. Small stick movements set nothing and so do not count as use.
    for (int k = 0; k < 6; ++k) {
        const int16_t v = sdl::GetGamepadAxis(pad, k);
        if (v > 16000) s |= uint64_t(1) << (40 + 2 * k);
        if (v < -16000) s |= uint64_t(1) << (41 + 2 * k);
    }
    return s;
}

void pollGamepads() {
    int count = 0;
    uint32_t* ids = sdl::GetGamepads(&count);
    bool lastListed = false;
    uint32_t first = 0;
    for (int i = 0; i < count; ++i) {
        // Listed pads count as present even when no handle can be had for them, so lastListed is
        // settled before the null test.
        const uint32_t id = ids[i];
        if (i == 0) first = id;
        if (id == t.lastPad) lastListed = true;
        sdl::Gamepad* pad = sdl::GetGamepadFromID(id);
        if (pad == nullptr) continue;
        const uint64_t state = packState(pad);
        const auto it = t.states.find(id);
        // A pad takes over only when its state changes to something other than neutral. A pad seen
        // for the first time, a button held since the last poll and a release to neutral do not
        // count, so a held button cannot take the prompts back from the keyboard. If two pads
        // change in one poll, the later one in the list wins.
        if (it != t.states.end() && state != 0 && state != it->second) {
            t.lastPad = id;
            t.padUsedLast = true;
            lastListed = true;
        }
        t.states[id] = state;
        // The first usable pad is adopted at once, so a pad connected at the start gets its
        // prompts before any press.
        if (!t.seeded) {
            t.lastPad = id;
            t.padUsedLast = true;
            t.seeded = true;
            lastListed = true;
        }
    }
    // SDL allocates the id list and leaves freeing it to the caller.
    if (ids != nullptr) SDL_free(ids);
    // The pad used last is gone. The first listed one replaces it and padUsedLast keeps its value;
    // with none left, the prompts go back to the keyboard.
    if (t.lastPad != 0 && !lastListed) {
        if (first != 0) {
            t.lastPad = first;
        } else {
            t.lastPad = 0;
            t.padUsedLast = false;
        }
    }
}

uint32_t lastPad() { return t.lastPad; }
bool padUsedLast() { return t.padUsedLast; }

void resetForTest() { t = Tracking{}; }

// Settings 1 to 4 are the Style values themselves and force that pad style, and 5 forces the
// keyboard. Other values follow the device used last.
int style() {
    const int32_t g = settings::get().button_glyphs;
    if (g >= 1 && g <= 4) return g;
    if (g == 5) return Keyboard;
    if (!t.padUsedLast) return Keyboard;
    sdl::Gamepad* pad = lastGamepad();
    return pad == nullptr ? Keyboard : styleOfPad(pad);
}

// For prompts that must show a pad even while the keyboard is in use, so the result is never
// Keyboard. A forced keyboard setting gives Xbox without looking at the connected pad.
int padStyle() {
    const int s = style();
    if (s != Keyboard) return s;
    if (settings::get().button_glyphs == 5) return Xbox;
    sdl::Gamepad* pad = lastGamepad();
    return pad != nullptr ? styleOfPad(pad) : Xbox;
}

int styleOfPad(uint16_t vendor, uint16_t product, int type) {
    // The USB ids come before the type, so these two products count as GameCube whatever type SDL
    // reports.
    if (vendor == 0x057E && (product == 0x0337 || product == 0x2073)) return GameCube;
    if (type >= 4 && type <= 6) return PlayStation;
    if (type >= 7 && type <= 10) return Nintendo;
    if (type == sdl::GAMEPAD_TYPE_GAMECUBE) return GameCube;
    return Xbox;
}

int styleOfPad(sdl::Gamepad* pad) {
    return styleOfPad(sdl::GetGamepadVendor(pad), sdl::GetGamepadProduct(pad), sdl::GetGamepadType(pad));
}

const char* styleName(int s) {
    switch (s) {
        case Keyboard: return "keyboard";
        case Xbox: return "Xbox";
        case PlayStation: return "PlayStation";
        case Nintendo: return "Nintendo";
        case GameCube: return "GameCube";
        default: return "?";
    }
}

// Tells whether the GameCube's B sits on the west button, as on the original pad's layout in
// buttonLabel. With the default bindings that holds for Xbox and not for PlayStation or Nintendo.
bool positionsKept() { return padStyle() != GameCube && boundButton(0x0200, padStyle()) == kWest; }

// Xbox places B west and X east; the other styles swap the two. On PlayStation, B is therefore
// east, drawn as Circle, and X is west, drawn as Square. L and R (0x0040 and 0x0020) have no
// button here and give -1.
int defaultButton(uint16_t mask, int s) {
    switch (mask) {
        case 0x0001: return kDpadLeft;
        case 0x0002: return kDpadRight;
        case 0x0004: return kDpadDown;
        case 0x0008: return kDpadUp;
        case 0x0010: return kRightShoulder;
        case 0x0100: return kSouth;
        case 0x0200: return s == Xbox ? kWest : kEast;
        case 0x0400: return s == Xbox ? kEast : kWest;
        case 0x0800: return kNorth;
        case 0x1000: return kStart;
        default: return -1;
    }
}

// Once the pad's player has a binding table, that table decides alone: a mask missing from it
// gives -1 rather than the default. The defaults serve when there is no pad, no player index or no
// table.
int boundButton(uint16_t mask, int s) {
    if (sdl::Gamepad* pad = lastGamepad()) {
        const int player = sdl::GetGamepadPlayerIndex(pad);
        uint32_t count = 0;
        const corvane::pad::ButtonBinding* b =
            player >= 0 ? corvane::pad::controller_button_bindings(uint32_t(player), &count) : nullptr;
        if (b != nullptr && count > 0) {
            for (uint32_t i = 0; i < count; ++i) {
                if (b[i].mask == mask) return b[i].code;
            }
            return -1;
        }
    }
    return defaultButton(mask, s);
}

std::string keyName(uint16_t mask) {
    uint32_t count = 0;
    const corvane::pad::ButtonBinding* b = corvane::pad::keyboard_button_bindings(0, &count);
    for (uint32_t i = 0; b != nullptr && i < count; ++i) {
        // Entries without a positive scancode are passed over, so a key bound further on can still
        // be found.
        if (b[i].mask == mask && b[i].code > 0) return SDL_GetScancodeName(SDL_Scancode(b[i].code));
    }
    return "-";
}

Glyph gameCubeGlyph(uint16_t mask) {
    switch (mask) {
        case 0x0100: return {"A", kCubeA, Round, kWhite};
        case 0x0200: return {"B", kCubeB, Round, kWhite};
        case 0x0400: return {"X", kCubeGrey, Round, kWhite};
        case 0x0800: return {"Y", kCubeGrey, Round, kWhite};
        case 0x0010: return pill("Z", kCubeZ);
        case 0x0040: return pill("L");
        case 0x0020: return pill("R");
        case 0x1000: return pill("Start");
        case 0x0001: return pill("D-pad left");
        case 0x0002: return pill("D-pad right");
        case 0x0004: return pill("D-pad down");
        case 0x0008: return pill("D-pad up");
        default: return pill("?");
    }
}

Glyph glyphFor(uint16_t mask, int s) {
    if (s == GameCube) return gameCubeGlyph(mask);
    if (s == Keyboard) return {keyName(mask), kKeyFill, KeyCap, kKeyText};
    const int b = boundButton(mask, s);
    // L and R without a button binding are shown as the pad's analog triggers, which SDL reports
    // as axes. If a button is bound to them, that button is shown instead.
    if (b == -1 && (mask == 0x0040 || mask == 0x0020)) {
        const bool left = mask == 0x0040;
        return pill(left ? byStyle(s, "L2", "ZL", "LT") : byStyle(s, "R2", "ZR", "RT"));
    }
    return gamepadGlyph(s, b);
}

Label buttonLabel(int s, int b) {
    // This range test guards the four-entry arrays below. The same position has different labels:
    // east is B on Xbox, Circle on PlayStation, A on Nintendo and X on GameCube.
    if (b < kSouth || b > kNorth) return Label::Unknown;
    static constexpr Label kXbox[4] = {Label::A, Label::B, Label::X, Label::Y};
    static constexpr Label kPs[4] = {Label::Cross, Label::Circle, Label::Square, Label::Triangle};
    static constexpr Label kNintendo[4] = {Label::B, Label::A, Label::Y, Label::X};
    static constexpr Label kCube[4] = {Label::A, Label::X, Label::B, Label::Y};
    switch (s) {
        case PlayStation: return kPs[b];
        case Nintendo: return kNintendo[b];
        case GameCube: return kCube[b];
        default: return kXbox[b];
    }
}

Glyph gamepadGlyph(int s, int b) {
    if (b < 0) return pill("-");
    // Every style labels the four face buttons, so the "South".."North" names never show.
    if (const Label label = buttonLabel(s, b); label != Label::Unknown) return labelGlyph(s, label);
    switch (b) {
        case kBack: return pill(byStyle(s, "Share", "-", "View"));
        case kGuide: return pill(byStyle(s, "PS", "Home", "Guide"));
        case kStart: return pill(byStyle(s, "Options", "+", "Menu"));
        case kLeftStick: return pill(byStyle(s, "L3", "L stick", "LS"));
        case kRightStick: return pill(byStyle(s, "R3", "R stick", "RS"));
        case kLeftShoulder: return pill(byStyle(s, "L1", "L", "LB"));
        case kRightShoulder: return pill(byStyle(s, "R1", "R", "RB"));
        case kDpadUp: return pill("D-pad up");
        case kDpadDown: return pill("D-pad down");
        case kDpadLeft: return pill("D-pad left");
        case kDpadRight: return pill("D-pad right");
        // Buttons past the D-pad take the input library's name, or "?" when it has none.
        default: {
            const char* name = corvane::pad::sdl_button_name(b);
            return pill(name != nullptr && *name != '\0' ? name : "?");
        }
    }
}

// Letters are coloured for Xbox only and neutral for other styles. For the PlayStation symbols the
// text is not drawn, since drawGlyph paints the shape.
Glyph labelGlyph(int s, Label label) {
    const auto letter = [&](const char* text, uint32_t xboxFill) {
        return Glyph{text, s == Xbox ? xboxFill : kNeutral, Round, kWhite};
    };
    switch (label) {
        case Label::A: return letter("A", kXboxA);
        case Label::B: return letter("B", kXboxB);
        case Label::X: return letter("X", kXboxX);
        case Label::Y: return letter("Y", kXboxY);
        case Label::Cross: return {"Cross", kPsFill, Cross, kPsCross};
        case Label::Circle: return {"Circle", kPsFill, CircleOutline, kPsCircle};
        case Label::Square: return {"Square", kPsFill, Square, kPsSquare};
        case Label::Triangle: return {"Triangle", kPsFill, Triangle, kPsTriangle};
        default: return {"?", kNeutral, Round, kWhite};
    }
}

void drawGlyph(const Glyph& g) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // This `t` is the text size and hides the file's tracking record inside this function.
    const ImVec2 t = ImGui::CalcTextSize(g.text.c_str());
    float w = h;
    if (g.shape == Round) {
        // Short text gets a circle and longer text a rounded bar. With a line height of 20 the
        // limit is 16: text 12 wide gives a circle of 20, text 18 wide a bar of 28.
        w = t.x > 0.8f * h ? t.x + 0.5f * h : h;
        if (w > h) {
            dl->AddRectFilled(p, ImVec2(p.x + w, p.y + h), g.fill, 0.5f * h);
        } else {
            dl->AddCircleFilled(ImVec2(p.x + w / 2, p.y + h / 2), 0.5f * h, g.fill);
        }
    } else if (g.shape == Pill || g.shape == KeyCap) {
        // Padding of 0.6 line heights, but never narrower than high: at height 20, text 50 wide
        // gives 62 and text 4 wide gives 20.
        w = std::max(t.x + 0.6f * h, h);
        if (g.shape == Pill) {
            dl->AddRectFilled(p, ImVec2(p.x + w, p.y + h), g.fill, 0.5f * h);
        } else {
            dl->AddRectFilled(p, ImVec2(p.x + w, p.y + h), g.fill, 0.2f * h);
            dl->AddRect(p, ImVec2(p.x + w, p.y + h), kKeyBorder, 0.2f * h, 0, 1.0f);
        }
    }
    if (g.shape == Round || g.shape == Pill || g.shape == KeyCap) {
        dl->AddText(ImVec2(p.x + (w - t.x) / 2, p.y + (h - t.y) / 2), g.textColour, g.text.c_str());
    } else {
        const ImVec2 c(p.x + h / 2, p.y + h / 2);
        const float d = 0.24f * h;
        // The stroke grows with the font but keeps at least 1.5 pixels, so symbols stay visible in
        // small text.
        const float th = std::max(0.09f * h, 1.5f);
        dl->AddCircleFilled(c, 0.5f * h, g.fill);
        switch (g.shape) {
            case Square: dl->AddRect(ImVec2(c.x - d, c.y - d), ImVec2(c.x + d, c.y + d), g.textColour, 0, 0, th); break;
            case CircleOutline: dl->AddCircle(c, 1.1f * d, g.textColour, 0, th); break;
            case Cross:
                dl->AddLine(ImVec2(c.x - d, c.y - d), ImVec2(c.x + d, c.y + d), g.textColour, th);
                dl->AddLine(ImVec2(c.x - d, c.y + d), ImVec2(c.x + d, c.y - d), g.textColour, th);
                break;
            default:
                dl->AddTriangle(ImVec2(c.x, c.y - 1.15f * d), ImVec2(c.x + 1.1f * d, c.y + 0.8f * d),
                                ImVec2(c.x - 1.1f * d, c.y + 0.8f * d), g.textColour, th);
                break;
        }
    }
    // Drawing into the list does not move ImGui's cursor. This reserves the glyph's area, so that
    // the next item is laid out after it instead of on top.
    ImGui::Dummy(ImVec2(w, h));
}

// Follows the device in use, so it can show a key; drawPadGlyph stays with a pad button.
void drawButtonGlyph(uint16_t mask) { drawGlyph(glyphFor(mask, style())); }
void drawPadGlyph(uint16_t mask) { drawGlyph(glyphFor(mask, padStyle())); }

void drawGamepadButton(int sdlButton) {
    const int s = padStyle();
    // The argument is an SDL button, not a GameCube mask, so under the GameCube style it is drawn
    // with Xbox names.
    drawGlyph(gamepadGlyph(s == GameCube ? Xbox : s, sdlButton));
}

void drawKeyCap(const char* text) { drawGlyph({text, kKeyFill, KeyCap, kKeyText}); }

}  // namespace prompts
