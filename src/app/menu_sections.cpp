/*
 * Draws the sections of the settings menu with ImGui, rebuilding each one from the settings record
 * and the menu's callbacks every time it is called. The display, audio, cheats and update sections
 * report changes to the caller, while the controls section saves its own. Choices with real logic,
 * such as the key capture, the cheat mask and the update texts, sit in functions that work on
 * their arguments, and the drawing code only feeds them and shows the result. What must survive
 * from one frame to the next is held in the file's statics and in the shared menu state's
 * captureRow.
 */
#include "app/menu_sections.h"

#include <cmath>

#include <imgui.h>

#include "app/hostmenu.h"
#include "app/prompts.h"
#include "app/settings.h"
#include "platform/sdl3_app.h"

namespace hostmenu::sections {
namespace {

// False from the press of "Change" until a frame in which no key is down, so the key that pressed
// the button is not taken as the new binding.
bool armed = false;
// Both outlast a frame because the section is redrawn from nothing. Once set, `discSaved` keeps
// the restart offer on screen for the rest of the run.
std::string discMessage;
bool discSaved = false;

void text(const std::string& s) { ImGui::TextUnformatted(s.c_str()); }
// ImGui's coloured, disabled and wrapped text calls take a printf format. Passing the string
// through "%s" keeps a percent sign in a path, an error or release notes from being read as a
// conversion.
void disabledText(const char* s) { ImGui::TextDisabled("%s", s); }
void colouredText(const ImVec4& colour, const std::string& s) { ImGui::TextColored(colour, "%s", s.c_str()); }
void wrapped(const std::string& s) { ImGui::TextWrapped("%s", s.c_str()); }

void toneText(Tone tone, const std::string& s) {
    switch (tone) {
        case Tone::Disabled: disabledText(s.c_str()); break;
        case Tone::Green: colouredText(kGreen, s); break;
        case Tone::Gold: colouredText(kGold, s); break;
        case Tone::Red: colouredText(kRed, s); break;
        default: text(s); break;
    }
}

void volumeChanged() {
    const settings::Settings& s = settings::get();
    // Muting sends 0 but leaves the stored volume alone, so unmuting brings it back: a volume of
    // 75 sends 0.75.
    if (hostmenu::callbacks().setVolume) hostmenu::callbacks().setVolume(s.mute ? 0.0f : float(s.volume) / 100.0f);
}

void applyDisplayNow() {
    if (hostmenu::callbacks().applyDisplay) hostmenu::callbacks().applyDisplay();
}

const corvane::pad::ButtonBinding* layerButtons(uint32_t port, uint32_t* count) {
    return corvane::pad::keyboard_button_bindings(port, count);
}
const corvane::pad::AxisKeyBinding* layerAxes(uint32_t port, uint32_t* count) {
    return corvane::pad::keyboard_axis_bindings(port, count);
}

// captureStep reaches the bindings only through this table, so it can run on other functions and a
// plain key array without the real input layer.
constexpr KeyboardOps kLayerKeyboard = {layerButtons, layerAxes, corvane::pad::set_keyboard_button_binding,
                                        corvane::pad::set_keyboard_axis_binding,
                                        corvane::pad::save_controller_bindings};

void keyRow(int rowId, const char* name, int32_t scancode) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextUnformatted(name);
    ImGui::TableSetColumnIndex(1);
    // Row IDs share one number space: buttons count from 0 and axes from 100, so one captureRow
    // can name either kind, and -1 means no capture is running.
    if (hostmenu::state().captureRow == rowId) {
        ImGui::TextColored(ImVec4(1, 0.8f, 0.2f, 1), "press a key (Esc cancels)");
    } else {
        // Scancode 0 is SDL's "unknown", so anything below 1 is shown as unbound.
        ImGui::TextUnformatted(scancode < 1 ? "-" : SDL_GetScancodeName(SDL_Scancode(scancode)));
    }
    ImGui::TableSetColumnIndex(2);
    // Every row has a button labelled "Change"; without the pushed ID they would collide in ImGui,
    // which derives a widget's identity from its label.
    ImGui::PushID(rowId);
    if (ImGui::SmallButton("Change")) {
        hostmenu::state().captureRow = rowId;
        armed = false;
    }
    ImGui::PopID();
}

}  // namespace

int resolutionIndex(float scale) {
    for (int i = 0; i < 6; ++i) {
        // The tolerance absorbs rounding in a stored float. 4.5 gives index 4, while 5.0 matches
        // no entry and falls back to 0, the window size.
        if (std::fabs(kResolutions[i].value - scale) <= 0.01f) return i;
    }
    return 0;
}

int msaaItem(int32_t msaa) {
    switch (msaa) {
        case 2: return 1;
        case 4: return 2;
        case 8: return 3;
        default: return 0;
    }
}

// Inverse of msaaItem for the four menu items: item 2 stores 4 and item 3 stores 8. "Off" is
// stored as 1, a single sample, which msaaItem maps back to item 0.
int32_t msaaFromItem(int item) { return int32_t(1) << item; }

uint64_t switchCheat(uint64_t mask, const ::cheats::Cheat& cheat, bool on, void (*applyLive)(uint64_t, uint64_t)) {
    const uint64_t bit = uint64_t(1) << cheat.bit;
    uint64_t next = on ? mask | bit : mask & ~bit;
    // Only switching on clears the partner; switching off touches one bit. With mask 0101, turning
    // on bit 1 whose partner is bit 2 gives 0111, then 0011, and applyLive receives 0011 and 0101.
    if (on && cheat.partner != ::cheats::kNoPartner) next &= ~(uint64_t(1) << cheat.partner);
    if (applyLive) applyLive(next, mask);
    return next;
}

const char* axisRowName(uint32_t id) {
    static constexpr const char* kNames[10] = {"Stick right",   "Stick left",   "Stick up",   "Stick down",
                                               "C-stick right", "C-stick left", "C-stick up", "C-stick down",
                                               "L (analog)",    "R (analog)"};
    // The guard keeps an unexpected id from reading past the ten names.
    return id < 10 ? kNames[id] : "?";
}

const char* buttonRowName(uint16_t mask) {
    // Matches exactly one button bit. A mask with several bits set, such as 0x0300, gets "?".
    switch (mask) {
        case 0x0001: return "D-pad left";
        case 0x0002: return "D-pad right";
        case 0x0004: return "D-pad down";
        case 0x0008: return "D-pad up";
        case 0x0010: return "Z";
        case 0x0020: return "R (digital)";
        case 0x0040: return "L (digital)";
        case 0x0100: return "A";
        case 0x0200: return "B";
        case 0x0400: return "X";
        case 0x0800: return "Y";
        case 0x1000: return "Start";
        default: return "?";
    }
}

const KeyboardOps& layerKeyboard() { return kLayerKeyboard; }
bool captureArmed() { return armed; }

// A capture goes through three phases: wait until all keys are up, wait for a key, then store it
// and set `row` to -1. If Space pressed "Change" for row 2, nothing happens while Space is held;
// its release arms the capture, and the next key replaces the code of button binding 2 while its
// mask stays.
void captureStep(int& row, bool& isArmed, const uint8_t* keys, int count, const KeyboardOps& ops) {
    if (row == -1) return;
    bool any = false;
    int lowest = 0;
    // Starts at 1 because 0 is the unknown scancode. When several keys are down, the lowest
    // scancode wins.
    for (int sc = 1; keys != nullptr && sc < count; ++sc) {
        if (keys[sc] != 0) {
            any = true;
            lowest = sc;
            break;
        }
    }
    if (keys == nullptr || count < 2) {
        isArmed = true;
        return;
    }
    if (!isArmed) {
        if (!any) isArmed = true;
        return;
    }
    if (!any) return;
    // Escape ends the capture with the old binding kept and nothing saved, so it cannot itself be
    // bound here.
    if (lowest != SDL_SCANCODE_ESCAPE) {
        if (row >= 100) {
            uint32_t n = 0;
            const corvane::pad::AxisKeyBinding* axes = ops.axes(0, &n);
            // The row was chosen in an earlier frame, so the index is checked against the current
            // list. Row 103 means axis entry 3.
            if (axes != nullptr && uint32_t(row - 100) < n) {
                // The list is read-only, so a copy is changed and handed back; its other fields,
                // such as the id, stay as they were.
                corvane::pad::AxisKeyBinding b = axes[row - 100];
                b.scancode = lowest;
                ops.setAxis(0, b);
            }
        } else {
            uint32_t n = 0;
            const corvane::pad::ButtonBinding* buttons = ops.buttons(0, &n);
            if (buttons != nullptr && uint32_t(row) < n) ops.setButton(0, {lowest, buttons[row].mask, 0});
        }
        ops.save();
    }
    row = -1;
}

UpdateView updateView(const update::Release& r, const update::Install& in, bool managed, bool installable,
                      const std::string& reason) {
    UpdateView v;
    // With a launcher in charge everything else keeps its default, so no status, button or
    // checkbox is offered.
    if (managed) {
        v.managed = true;
        return v;
    }
    switch (r.status) {
        case update::NotChecked: v.status = "Not checked yet."; v.statusTone = Tone::Disabled; break;
        case update::Checking: v.status = "Checking GitHub for a new release..."; break;
        case update::UpToDate:
            v.status = "Up to date (latest release: " + r.latestTag + ").";
            v.statusTone = Tone::Green;
            break;
        case update::Available: v.status = r.latestTag + " is available."; v.statusTone = Tone::Gold; break;
        case update::NoRelease: v.status = "No release has been published yet."; v.statusTone = Tone::Disabled; break;
        default: v.status = "Could not check: " + r.error; v.statusTone = Tone::Red; break;
    }
    // Depends on the order of the stage enum: the four working stages must be consecutive from
    // Downloading to Installing, and Downloading must be 1 for the kStages lookup below.
    const bool running = in.stage >= update::Downloading && in.stage <= update::Installing;
    // The button stays visible but disabled while an install runs, and goes away once the release
    // is installed. When installing is not possible, the reason takes its place.
    if (r.status == update::Available && in.stage != update::Installed) {
        if (installable) {
            v.installButton = true;
            v.installLabel = "Download and install " + r.latestTag;
            v.installDisabled = running;
        } else {
            v.cannotInstall = true;
            v.cannotText = "It cannot be installed here (" + reason + ").";
        }
    }
    if (running) {
        static constexpr const char* kStages[4] = {"Downloading", "Checking the download", "Unpacking", "Installing"};
        v.progress = true;
        v.progressText = std::string(kStages[in.stage - 1]) + "...";
        // Only the download has a measured fraction; the later stages show a full bar with their
        // name.
        v.fraction = in.stage == update::Downloading ? in.fraction : 1.0f;
    }
    if (in.stage == update::Failed) v.failed = "The update failed: " + in.text;
    if (in.stage == update::Installed) v.installed = r.latestTag + " is installed. Restart to play it.";
    // No new check is offered while one is running, during an install or after it, when only a
    // restart remains.
    v.checkNow = !running && r.status != update::Checking && in.stage != update::Installed;
    v.checkbox = true;
    if (r.status == update::Available) v.notes = r.notes;
    return v;
}

bool display() {
    settings::Settings& s = settings::get();
    const Callbacks& cb = hostmenu::callbacks();
    bool changed = false;
    bool fullscreen = s.fullscreen;
    if (ImGui::Checkbox("Fullscreen (Alt+Enter / F11)", &fullscreen)) {
        s.fullscreen = fullscreen;
        // The new value is already in the record when the callback runs, and an unset callback is
        // simply skipped.
        if (cb.setFullscreen) cb.setFullscreen(fullscreen);
        changed = true;
    }
    if (ImGui::Checkbox("Widescreen (Hor+)", &s.widescreen)) {
        applyDisplayNow();
        changed = true;
    }
    // The next two settings matter only in widescreen, so they are greyed out otherwise.
    // BeginDisabled must be called in both cases, because EndDisabled below is unconditional.
    ImGui::BeginDisabled(!s.widescreen);
    // `|=` always evaluates its right side, so the widget is drawn even when something has already
    // changed. A short-circuiting `||` would make it vanish for that frame.
    changed |= ImGui::Checkbox("Stretch menus to fill the screen", &s.stretch_menus);
    // Any stored value other than 1 is shown as "4:3 centered", and is overwritten only when the
    // user picks an item.
    int hud = s.hud == 1 ? 1 : 0;
    static constexpr const char* kHud[2] = {"4:3 centered", "Stretched to fill"};
    if (ImGui::Combo("In-game HUD", &hud, kHud, 2)) {
        s.hud = hud;
        changed = true;
    }
    ImGui::EndDisabled();
    const int shown = resolutionIndex(s.resolution_scale);
    if (ImGui::BeginCombo("Internal resolution", kResolutions[shown].label)) {
        for (int i = 0; i < 6; ++i) {
            // A scale that matches no entry shows as "Match window", yet the record keeps its own
            // value until an entry is clicked.
            if (ImGui::Selectable(kResolutions[i].label, i == shown)) {
                s.resolution_scale = kResolutions[i].value;
                applyDisplayNow();
                changed = true;
            }
            if (i == shown) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    changed |= ImGui::Checkbox("Show FPS counter", &s.show_fps);
    changed |= ImGui::Checkbox("Skip intro movies at start", &s.skip_logos);
    ImGui::Separator();
    disabledText("Applied on the next start:");
    // The settings from here on are only recorded; unlike the resolution above, they do not call
    // applyDisplayNow.
    int msaa = msaaItem(s.msaa);
    static constexpr const char* kMsaa[4] = {"Off", "2x", "4x", "8x"};
    if (ImGui::Combo("Anti-aliasing (MSAA)", &msaa, kMsaa, 4)) {
        s.msaa = msaaFromItem(msaa);
        changed = true;
    }
    changed |= ImGui::SliderInt("Anisotropic filtering", &s.anisotropy, 1, 16, "%d");
    changed |= ImGui::Checkbox("VSync", &s.vsync);
    changed |= ImGui::Checkbox("Load texture packs (Textures/GKQE4T)", &s.texture_packs);
    changed |= ImGui::Checkbox("Dump textures (for pack makers)", &s.dump_textures);
    return changed;
}

bool audio() {
    settings::Settings& s = settings::get();
    bool changed = false;
    if (ImGui::SliderInt("Volume", &s.volume, 0, 100, "%d%%")) {
        volumeChanged();
        changed = true;
    }
    if (ImGui::Checkbox("Mute", &s.mute)) {
        volumeChanged();
        changed = true;
    }
    return changed;
}

void controls() {
    settings::Settings& s = settings::get();
    State& st = hostmenu::state();
    static constexpr const char* kGlyphs[6] = {"Automatic", "Xbox", "PlayStation", "Nintendo", "GameCube", "Keyboard"};
    // Brings a value outside the list back to "Automatic" for display, since it indexes kGlyphs.
    // The record itself changes only on a pick.
    int glyphs = s.button_glyphs >= 0 && s.button_glyphs <= 5 ? s.button_glyphs : 0;
    if (ImGui::Combo("Button prompts", &glyphs, kGlyphs, 6)) {
        s.button_glyphs = glyphs;
        // This section returns nothing, so it has to save its changes itself.
        settings::save();
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s",
                          "Which buttons this menu shows. Automatic follows what you used last: the keyboard, or "
                          "the type of your gamepad.");
    }
    if (s.button_glyphs == 0) {
        ImGui::SameLine();
        ImGui::TextDisabled("(now: %s)", prompts::styleName(prompts::style()));
    }
    ImGui::Spacing();
    ImGui::TextUnformatted("Gamepad (player 1):");
    const float font = ImGui::GetFontSize();
    if (ImGui::BeginTable("padbuttons", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("GameCube button", ImGuiTableColumnFlags_WidthFixed, 8 * font);
        ImGui::TableSetupColumn("Press", ImGuiTableColumnFlags_WidthFixed, 11 * font);
        ImGui::TableHeadersRow();
        static constexpr struct {
            const char* name;
            uint16_t mask;
        } kRows[8] = {{"A", 0x0100}, {"B", 0x0200}, {"X", 0x0400}, {"Y", 0x0800},
                      {"Z", 0x0010}, {"L", 0x0040}, {"R", 0x0020}, {"Start", 0x1000}};
        for (const auto& row : kRows) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::TextUnformatted(row.name);
            ImGui::TableSetColumnIndex(1);
            prompts::drawPadGlyph(row.mask);
        }
        // The extra row names the gamepad button that opens the menu; with the GameCube style it
        // is left out, and the Z + Start line below still applies.
        if (prompts::padStyle() != prompts::GameCube) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::TextUnformatted("Open this menu");
            ImGui::TableSetColumnIndex(1);
            prompts::drawGamepadButton(4);
        }
        ImGui::EndTable();
    }
    if (prompts::positionsKept()) {
        // ImGui has no call for text that is both wrapped and disabled, so the disabled colour is
        // pushed around the wrapped text.
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        wrapped("Buttons keep the GameCube pad's positions: B is the X button, X is the B button.");
        ImGui::PopStyleColor();
    }
    disabledText("Z + Start also opens this menu. L and R are the analog triggers.");
    ImGui::Separator();
    ImGui::TextUnformatted("Connected gamepads:");
    int count = 0;
    const uint8_t* keys = sdl::GetKeyboardState(&count);
    // Advances the capture by one step per drawing of this section. It runs before the key table
    // is built, so a new binding already shows in the same frame.
    captureStep(st.captureRow, armed, keys, count, kLayerKeyboard);
    const uint32_t pads = corvane::pad::controller_count();
    for (uint32_t i = 0; i < pads; ++i) {
        const char* name = corvane::pad::controller_name(i);
        // The name may be null, which must not reach a %s conversion.
        ImGui::Text("Gamepad %u: %s", i + 1, name != nullptr ? name : "");
    }
    if (pads == 0) disabledText("No gamepad connected (GameCube adapters and SDL gamepads are supported).");
    ImGui::Separator();
    ImGui::TextUnformatted("Keyboard (player 1):");
    const ImGuiTableFlags keyFlags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY;
    if (ImGui::BeginTable("keys", 3, keyFlags, ImVec2(0, 12 * ImGui::GetTextLineHeightWithSpacing()))) {
        uint32_t n = 0;
        if (const corvane::pad::AxisKeyBinding* axes = corvane::pad::keyboard_axis_bindings(0, &n)) {
            // The row ID carries the list index, which captureStep later uses to find the same
            // entry again. Both therefore have to read the same port, 0.
            for (uint32_t i = 0; i < n; ++i) keyRow(100 + int(i), axisRowName(axes[i].id), axes[i].scancode);
        }
        n = 0;
        if (const corvane::pad::ButtonBinding* buttons = corvane::pad::keyboard_button_bindings(0, &n)) {
            for (uint32_t i = 0; i < n; ++i) keyRow(int(i), buttonRowName(buttons[i].mask), buttons[i].code);
        }
        ImGui::EndTable();
    }
    if (ImGui::Button("Reset keyboard to defaults")) {
        corvane::pad::reset_keyboard_bindings(0);
        corvane::pad::save_controller_bindings();
    }
    disabledText("Esc: this menu   Alt+Enter / F11: fullscreen");
}

bool cheats() {
    settings::Settings& s = settings::get();
    bool changed = false;
    wrapped(
        "The game's own cheat codes, without entering them on the matchup screen. Gold ones work right away; the "
        "rest from the next game.");
    ImGui::Spacing();
    const std::vector<::cheats::Cheat>& table = ::cheats::table();
    if (ImGui::BeginTable("cheats", 2, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
        for (size_t i = 0; i < table.size(); ++i) {
            const ::cheats::Cheat& c = table[i];
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            bool on = (s.cheats >> c.bit) & 1;
            ImGui::PushID(int(i));
            // Push and pop test the same condition, which the checkbox cannot change, so ImGui's
            // style stack stays balanced.
            if (c.kind == ::cheats::kLive) ImGui::PushStyleColor(ImGuiCol_Text, kGold);
            const bool toggled = ImGui::Checkbox(c.name, &on);
            if (c.kind == ::cheats::kLive) ImGui::PopStyleColor();
            ImGui::PopID();
            if (toggled) {
                // Switching a cheat on may clear its partner's bit as well; the partner's checkbox
                // follows when its row is next drawn from the mask.
                s.cheats = switchCheat(s.cheats, c, on, ::cheats::applyLive);
                changed = true;
            }
            ImGui::TableSetColumnIndex(1);
            disabledText(c.description);
        }
        ImGui::EndTable();
    }
    // The live cheats are told first, while the record still holds the old mask they need for
    // comparison; clearing it earlier would pass 0 twice.
    if (ImGui::Button("All off")) {
        ::cheats::applyLive(0, s.cheats);
        s.cheats = 0;
        changed = true;
    }
    return changed;
}

void disc() {
    const settings::Settings& s = settings::get();
    const Callbacks& cb = hostmenu::callbacks();
    disabledText("The game reads your Gridfall (USA) disc image every time it starts:");
    wrapped(s.disc.empty() ? std::string("(none chosen yet)") : s.disc);
    ImGui::Spacing();
    // The button comes first in the condition so that it is drawn even when no callback is set.
    if (ImGui::Button("Choose a different disc image...") && cb.checkNewDisc) {
        std::string error;
        if (cb.checkNewDisc(error)) {
            discSaved = true;
            discMessage.clear();
        } else if (!error.empty()) {
            // A cancelled picker leaves `error` empty, and an earlier message then stays on
            // screen.
            discMessage = error;
        }
    }
    if (!discMessage.empty()) colouredText(kRed, discMessage);
    if (discSaved) {
        ImGui::Spacing();
        colouredText(kGreen, "Saved. The game starts from this disc after a restart.");
        if (ImGui::Button("Restart now") && cb.restartGame) cb.restartGame();
    }
}

void update(bool& changed) {
    // Works on copies of the check and install states, so the whole section is drawn from one
    // consistent pair.
    const update::Release release = update::checkResult();
    const update::Install install = update::installState();
    ImGui::Text("This version: %s", update::currentVersion());
    ImGui::Spacing();
    std::string reason;
    const bool managed = update::managedByLauncher();
    // canInstall is asked only for an available release the program manages itself, and it
    // supplies the `reason` shown when the answer is no.
    const bool installable = !managed && release.status == update::Available && update::canInstall(release, reason);
    const UpdateView v = updateView(release, install, managed, installable, reason);
    if (v.managed) {
        wrapped("Tessary keeps this game up to date.");
        return;
    }
    toneText(v.statusTone, v.status);
    ImGui::Spacing();
    if (v.installButton) {
        ImGui::BeginDisabled(v.installDisabled);
        if (ImGui::Button(v.installLabel.c_str())) update::startInstall(release);
        ImGui::EndDisabled();
    }
    if (v.cannotInstall) {
        wrapped(v.cannotText);
        if (ImGui::Button("Open the release page")) update::openReleasePage(release.releasePage);
    }
    if (v.progress) {
        text(v.progressText);
        ImGui::ProgressBar(v.fraction, ImVec2(-1, 0));
    }
    if (!v.failed.empty()) colouredText(kRed, v.failed);
    if (!v.installed.empty()) {
        colouredText(kGreen, v.installed);
        if (ImGui::Button("Restart now") && hostmenu::callbacks().restartGame) hostmenu::callbacks().restartGame();
    }
    // Here the flag comes first, so the button is not drawn at all when no check is allowed.
    if (v.checkNow && ImGui::Button("Check now")) update::startCheck();
    ImGui::Spacing();
    ImGui::Separator();
    changed |= ImGui::Checkbox("Check for updates when the game starts", &settings::get().update_check);
    if (!v.notes.empty()) {
        ImGui::Spacing();
        disabledText("Release notes");
        wrapped(v.notes);
    }
}

void about() {
    wrapped(
        "Gridfall PC port: the GameCube executable from your own disc, statically recompiled to native code, "
        "rendered with Corvane.");
    ImGui::Spacing();
    wrapped("Disc: " + settings::get().disc);
    wrapped("Settings: " + settings::path());
}

}  // namespace hostmenu::sections
