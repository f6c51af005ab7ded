// The application's settings record and settings.ini: the one record, its file format, the
// GRIDFALL_SET overrides and the save that writes the whole file.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace settings {

struct Settings {
    std::string disc;      // the disc image remembered for the next start
    std::string disc_for;  // the program folder it was chosen for
    bool skip_logos = true;
    uint64_t cheats = 0;  // bit n: the game's cheat n
    bool update_check = true;
    bool widescreen = true;
    int32_t hud = 0;  // 0 centered, 1 stretched
    bool stretch_menus = true;
    bool fullscreen = false;
    bool vsync = false;
    int32_t msaa = 4;
    int32_t anisotropy = 16;
    float resolution_scale = 0.0f;  // 0: the window size; N: N x 480 lines
    std::string backend = "auto";
    int32_t window_width = 0;  // below 1: fit to the display
    int32_t window_height = 0;
    bool show_fps = false;
    bool texture_packs = true;
    bool dump_textures = false;
    int32_t button_glyphs = 0;
    int32_t volume = 100;  // percent
    bool mute = false;
};

// The one record; lives until exit (detached threads read single fields).
Settings& get();
// Held while the record is changed or read as a whole, by the main thread and by the game's
// menu hooks on guest threads; save takes it too. Never held across a guest call.
std::recursive_mutex& recordMutex();
// The settings file in use; empty until load.
const std::string& path();

// Stores the path, reads the file, applies GRIDFALL_SET, clamps, and (without GRIDFALL_SET)
// rewrites the file in its canonical form.
void load(const std::string& path);
// Writes the whole file from the record (atomically), under the record lock and then the save
// lock; false when it could not be written. Nothing happens while no path is set.
bool save();
// Held by every save; the exit path takes it so that ending the process never cuts a save.
std::mutex& saveMutex();

// One key and value into a record; an unknown key is logged and changes nothing.
void apply(Settings& s, std::string_view key, std::string_view value);
// The lines of a settings file into a record (comments, sections and blank lines skipped).
void parseText(Settings& s, std::string_view text);
// The GRIDFALL_SET form: "key=value;key=value", untrimmed.
void applyOverrides(Settings& s, std::string_view overrides);
void clamp(Settings& s);
// The canonical file.
std::string serialize(const Settings& s);

const char* glyphName(int32_t glyphs);
int32_t parseGlyphs(std::string_view word);
bool parseBool(std::string_view word);

}  // namespace settings
