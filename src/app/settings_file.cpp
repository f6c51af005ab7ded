// settings.ini: reading, overrides, clamps and the canonical file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>

#include "app/settings.h"
#include "corvane/core/file.h"
#include "runtime/log.h"

namespace settings {
namespace {

// Upper bound on settings.ini in bytes, 1048576. readFile() tests it twice: against the size
// fstat() reports, and against the bytes gathered so far.
constexpr size_t kMaxFileSize = size_t{1} << 20;
constexpr int kMaxUnknownReports = 20;

// Empty until load() stores the file's path here; save() writes nothing while it is empty.
std::string settingsPath;
int unknownReports = 0;  // per load

// atoi that saturates to the 32-bit range instead of wrapping.
int32_t toInt(std::string_view v) {
    // Parsing goes blanks, one optional sign, digits, and stops at the first other character. "
    // -12px" gives -12, while "px" or an empty value gives 0, so a bad number is not told apart
    // from a real zero.
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || (v[i] >= '\t' && v[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
    int64_t n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        // Capping n at 2^31 after every digit keeps the next n * 10 + 9 far inside 64 bits,
        // however long the digit run is. The cap is one above INT32_MAX because the negative side
        // needs that magnitude: "-2147483648" is exact and "2147483648" becomes 2147483647.
        if (n > int64_t{INT32_MAX} + 1) n = int64_t{INT32_MAX} + 1;
    }
    if (negative) return int32_t(-n);
    return n > INT32_MAX ? INT32_MAX : int32_t(n);
}

float toFloat(std::string_view v) {
    // The view points into a larger text and has no terminator of its own, so atof() gets a copy.
    // Text without a number yields 0, but "nan" and "inf" are accepted and reach the setting;
    // clamp() deals with both.
    const std::string s(v);
    return float(std::atof(s.c_str()));
}

uint64_t toHex(std::string_view v) {
    // Copied for the terminator strtoull() needs. Digits are read as hex with or without a 0x
    // prefix, so "1f" and "0x1F" are both 31, and a value too large for 64 bits becomes the
    // largest one.
    const std::string s(v);
    return std::strtoull(s.c_str(), nullptr, 16);
}

// Control bytes as \xNN, so a hostile key cannot forge log lines.
std::string escaped(std::string_view key) {
    std::string out;
    for (const char c : key) {
        // The unsigned cast puts bytes of 0x80 and above outside both tests, so UTF-8 text passes
        // through unchanged where char is signed too.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            // Five bytes hold exactly the backslash, the x, two hex digits and the terminator: a
            // newline comes out as \x0A.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

using Setter = void (*)(Settings&, std::string_view);
// One accepted key. The setter converts the text and stores it without a range check, because
// clamp() runs after all the input has been applied.
struct Key {
    const char* name;
    Setter set;
};

// apply() searches this table from top to bottom for an exact, case-sensitive name. Each name must
// match the one serialize() writes, or a saved value comes back as an unknown key. A new setting
// therefore needs a row here and a line there, plus a rule in clamp() if it has a range.
const Key kKeys[] = {
    {"disc", [](Settings& s, std::string_view v) { s.disc = v; }},
    {"disc_for", [](Settings& s, std::string_view v) { s.disc_for = v; }},
    {"skip_logos", [](Settings& s, std::string_view v) { s.skip_logos = parseBool(v); }},
    {"cheats", [](Settings& s, std::string_view v) { s.cheats = toHex(v); }},
    {"update_check", [](Settings& s, std::string_view v) { s.update_check = parseBool(v); }},
    {"widescreen", [](Settings& s, std::string_view v) { s.widescreen = parseBool(v); }},
    {"hud", [](Settings& s, std::string_view v) { s.hud = v == "stretched" ? 1 : 0; }},
    {"stretch_menus", [](Settings& s, std::string_view v) { s.stretch_menus = parseBool(v); }},
    {"fullscreen", [](Settings& s, std::string_view v) { s.fullscreen = parseBool(v); }},
    {"vsync", [](Settings& s, std::string_view v) { s.vsync = parseBool(v); }},
    {"msaa", [](Settings& s, std::string_view v) { s.msaa = toInt(v); }},
    {"anisotropy", [](Settings& s, std::string_view v) { s.anisotropy = toInt(v); }},
    {"resolution_scale", [](Settings& s, std::string_view v) { s.resolution_scale = toFloat(v); }},
    {"backend", [](Settings& s, std::string_view v) { s.backend = v; }},
    {"window_width", [](Settings& s, std::string_view v) { s.window_width = toInt(v); }},
    {"window_height", [](Settings& s, std::string_view v) { s.window_height = toInt(v); }},
    {"show_fps", [](Settings& s, std::string_view v) { s.show_fps = parseBool(v); }},
    {"texture_packs", [](Settings& s, std::string_view v) { s.texture_packs = parseBool(v); }},
    {"dump_textures", [](Settings& s, std::string_view v) { s.dump_textures = parseBool(v); }},
    {"button_glyphs", [](Settings& s, std::string_view v) { s.button_glyphs = parseGlyphs(v); }},
    {"volume", [](Settings& s, std::string_view v) { s.volume = toInt(v); }},
    {"mute", [](Settings& s, std::string_view v) { s.mute = parseBool(v); }},
};

std::string_view trim(std::string_view v) {
    // The carriage return is in the set so that files with CRLF line ends parse the same:
    // parseText() splits at the line feed and leaves the other byte at the end of the value.
    constexpr std::string_view blanks = " \t\r";
    const size_t first = v.find_first_not_of(blanks);
    // An all-blank view has no first character to start from; returning here keeps npos out of the
    // substr() arithmetic below.
    if (first == std::string_view::npos) return {};
    return v.substr(first, v.find_last_not_of(blanks) - first + 1);
}

// The file's bytes; false (after one warning) when it exists but cannot be used.
enum class Read { Ok, Missing, Unusable };
// Bytes are appended to out, so the caller passes an empty string. Missing is kept apart from
// Unusable because a file that does not exist yet is normal and logs nothing.
Read readFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Read::Missing;
        diag::log(diag::kWarn, "settings: cannot read %s: %s; using the defaults", path.c_str(), std::strerror(errno));
        return Read::Unusable;
    }
    struct stat st {};
    Read result = Read::Ok;
    // Opening a directory read-only succeeds, so it has to be turned away here. That case sets no
    // errno, hence the explicit EISDIR in the message; when fstat() itself fails, st is still
    // zeroed, S_ISDIR is false and the real errno is used.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        diag::log(diag::kWarn, "settings: cannot read %s: %s; using the defaults", path.c_str(),
                  std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno));
        result = Read::Unusable;
    } else if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > kMaxFileSize) {
        diag::log(diag::kWarn, "settings: %s is larger than 1 MiB; using the defaults", path.c_str());
        result = Read::Unusable;
    } else {
        char buf[65536];
        // read() may return fewer bytes than asked for, so only a result of 0 ends the file. The
        // size is checked after each append, which bounds the memory used to the limit plus one
        // buffer even for a source that never ends.
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // A signal that interrupts the read is no failure; the same read is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                diag::log(diag::kWarn, "settings: cannot read %s: %s; using the defaults", path.c_str(),
                          std::strerror(errno));
                result = Read::Unusable;
                break;
            }
            if (n == 0) break;
            out.append(buf, size_t(n));
            if (out.size() > kMaxFileSize) {  // grew while being read, or not a regular file
                diag::log(diag::kWarn, "settings: %s is larger than 1 MiB; using the defaults", path.c_str());
                result = Read::Unusable;
                break;
            }
        }
    }
    ::close(fd);
    // Bytes gathered before an error or before the limit was hit are dropped, so a caller cannot
    // parse half a file.
    if (result != Read::Ok) out.clear();
    return result;
}

// A settings.ini that is a symbolic link is replaced at its target.
std::filesystem::path writeTarget(const std::string& path) {
    std::error_code ec;
    // A path that cannot be inspected, for example because the file does not exist yet, counts as
    // no link and is used as given.
    if (!std::filesystem::is_symlink(path, ec)) return path;
    // The weak form also resolves a link whose target does not exist yet. If resolving fails, the
    // link's own path is the fallback.
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
    return ec ? std::filesystem::path(path) : target;
}

}  // namespace

const std::string& path() { return settingsPath; }

std::mutex& saveMutex() {
    // The object is created once, on the first call, and is never destroyed, so the reference
    // stays valid until the process ends.
    static std::mutex* m = new std::mutex();  // taken by the exit path after statics may be gone
    return *m;
}

// The inverse of parseGlyphs(). Values outside 1 to 5 read as "auto", so serialize() has a valid
// word for any number.
const char* glyphName(int32_t glyphs) {
    switch (glyphs) {
        case 1: return "xbox";
        case 2: return "playstation";
        case 3: return "nintendo";
        case 4: return "gamecube";
        case 5: return "keyboard";
        default: return "auto";
    }
}

int32_t parseGlyphs(std::string_view word) {
    // Comparing with glyphName() keeps the words in one place. The bound has to grow with the
    // switch there, or a new word would be written to the file and read back as 0. "auto" matches
    // nothing in the loop and gets its 0 from the final return.
    for (int32_t g = 1; g <= 5; ++g) {
        if (word == glyphName(g)) return g;
    }
    return 0;
}

// Exact and case-sensitive: "On", "TRUE" and an empty value are all false. An unrecognised word
// turns a setting off; it does not leave the default in place.
bool parseBool(std::string_view word) { return word == "1" || word == "on" || word == "yes" || word == "true"; }

// Shared by the file and the overrides. When a key appears twice the later value wins, which is
// how the overrides replace what the file said.
void apply(Settings& s, std::string_view key, std::string_view value) {
    for (const Key& k : kKeys) {
        if (key == k.name) {
            k.set(s, value);
            return;
        }
    }
    // Unknown keys 1 to 20 are logged by name, the 21st logs the closing notice, and later ones
    // are silent because the counter stops at 21. The file and the overrides share this budget,
    // since load() resets it only once.
    if (unknownReports < kMaxUnknownReports) {
        diag::log(diag::kWarn, "settings: unknown key '%s'", escaped(key).c_str());
    } else if (unknownReports == kMaxUnknownReports) {
        diag::log(diag::kWarn, "settings: further unknown keys not reported");
    }
    if (unknownReports <= kMaxUnknownReports) ++unknownReports;
}

void parseText(Settings& s, std::string_view text) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Advancing before the line is examined lets the continue below skip a line without
        // looping on it forever.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // The comment is cut off before the '=' is looked for. Otherwise a line such as "# 0 =
        // window size", which serialize() writes itself, would be taken for a key. "msaa = 8 ;
        // note" leaves the key msaa with the value 8.
        line = line.substr(0, line.find_first_of("#;"));
        const size_t eq = line.find('=');
        // Blank lines, pure comments and headings such as "[audio]" all leave here, so sections
        // have no effect on which setting a key names.
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        // An empty value is still applied: "volume =" sets 0 instead of keeping the default.
        if (!key.empty()) apply(s, key, trim(line.substr(eq + 1)));
    }
}

// Takes "key=value" pieces such as "msaa=1;volume=50". Unlike the file, nothing is trimmed, so
// "msaa = 1" asks for a key with a trailing blank and is reported as unknown. Pieces without '='
// are dropped silently; only the first '=' splits, so a value may contain more.
void applyOverrides(Settings& s, std::string_view overrides) {
    while (!overrides.empty()) {
        const size_t end = overrides.find(';');
        const std::string_view piece = overrides.substr(0, end);
        overrides = end == std::string_view::npos ? std::string_view{} : overrides.substr(end + 1);
        const size_t eq = piece.find('=');
        if (eq != std::string_view::npos) apply(s, piece.substr(0, eq), piece.substr(eq + 1));
    }
}

void clamp(Settings& s) {
    // Only the four listed sample counts survive; 3, 0 or a negative number becomes 4.
    if (s.msaa != 1 && s.msaa != 2 && s.msaa != 4 && s.msaa != 8) s.msaa = 4;
    // Zero is raised to 1. Negative values turn into huge ones in the unsigned comparison, so -1
    // ends at 16 like any number that is too large. Values between 1 and 16 stay as they are, 5
    // included.
    if (s.anisotropy == 0) {
        s.anisotropy = 1;
    } else if (uint32_t(s.anisotropy) > 16) {
        s.anisotropy = 16;
    }
    // NaN compares false with both bounds and would slip through them, so it is tested by name and
    // becomes 0, as negative values do. Infinity is caught by the upper bound and becomes 8.
    if (std::isnan(s.resolution_scale) || s.resolution_scale < 0.0f) s.resolution_scale = 0.0f;
    if (s.resolution_scale > 8.0f) s.resolution_scale = 8.0f;
    if (s.volume < 0) s.volume = 0;
    if (s.volume > 100) s.volume = 100;
}

// Builds the whole file from the settings alone. Comments a user added or unknown keys in the old
// file are therefore lost at the next save.
std::string serialize(const Settings& s) {
    const auto onOff = [](bool b) { return b ? "on" : "off"; };
    char scale[32];
    // %g drops trailing zeros, so 3.0 is written as 3 and 4.5 as 4.5.
    std::snprintf(scale, sizeof scale, "%g", double(s.resolution_scale));
    char cheats[24];
    // Hex without a prefix, the form toHex() reads back. Sixteen digits and the terminator fit in
    // the 24 bytes.
    std::snprintf(cheats, sizeof cheats, "%" PRIx64, s.cheats);
    std::string o;
    o.reserve(1536);
    const auto line = [&o](std::string_view a, std::string_view b = {}) {
        o += a;
        o += b;
        o += '\n';
    };
    line("# Gridfall PC settings");
    line("");
    line("[game]");
    line("# your Gridfall (USA) disc image");
    line("disc = ", s.disc);
    line("# the game folder it was chosen for (another folder asks again)");
    line("disc_for = ", s.disc_for);
    line("# skip the logo movies and the football intro at boot");
    line("skip_logos = ", onOff(s.skip_logos));
    line("# F1 > Cheats (bit = the game's cheat id)");
    line("cheats = ", cheats);
    line("# look for a new release at startup (F1 > Update)");
    line("update_check = ", onOff(s.update_check));
    line("");
    line("[display]");
    line("# Hor+ 3D at the window's aspect ratio");
    line("widescreen = ", onOff(s.widescreen));
    line("# in-match HUD/2D: centered | stretched");
    line("hud = ", s.hud == 1 ? "stretched" : "centered");
    line("# menus fill the 16:9 screen");
    line("stretch_menus = ", onOff(s.stretch_menus));
    line("# Alt+Enter / F11 toggles");
    line("fullscreen = ", onOff(s.fullscreen));
    line("vsync = ", onOff(s.vsync));
    line("# 1 2 4 8");
    line("msaa = ", std::to_string(uint32_t(s.msaa)));
    line("# 1..16");
    line("anisotropy = ", std::to_string(uint32_t(s.anisotropy)));
    line("# 0 = window size; N = N x 480 lines (3 = 1440p, 4.5 = 2160p)");
    line("resolution_scale = ", scale);
    line("# auto | d3d11 | d3d12 | vulkan");
    line("backend = ", s.backend);
    line("show_fps = ", onOff(s.show_fps));
    line("# Dolphin-format packs in Textures/GKQE4T");
    line("texture_packs = ", onOff(s.texture_packs));
    line("# write the game's textures (pack making)");
    line("dump_textures = ", onOff(s.dump_textures));
    line("# 0 = fit to the display");
    line("window_width = ", std::to_string(s.window_width));
    line("window_height = ", std::to_string(s.window_height));
    line("");
    line("[controls]");
    line("# menu button prompts: auto (the device used last) | xbox | playstation | nintendo | gamecube | keyboard");
    line("button_glyphs = ", glyphName(s.button_glyphs));
    line("");
    line("[audio]");
    line("# percent");
    line("volume = ", std::to_string(s.volume));
    line("mute = ", onOff(s.mute));
    return o;
}

bool save() {
    // The lock order is recordMutex(), then saveMutex(); code that holds both must take them in
    // the same order or it can deadlock with this. Both stay held until the write is finished, so
    // the settings read and the file written belong together.
    std::lock_guard record(recordMutex());
    std::lock_guard lock(saveMutex());
    if (settingsPath.empty()) return false;
    const std::string text = serialize(get());
    // Only a view of text, which has to stay alive and unchanged until the write returns.
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (!corvane::file::write_file_atomic(writeTarget(settingsPath), bytes)) {
        diag::log(diag::kWarn, "settings: cannot write %s", settingsPath.c_str());
        return false;
    }
    return true;
}

// The order sets the priority: defaults, then the file, then GRIDFALL_SET, then the clamps over
// whatever came out. It calls save(), which locks saveMutex() itself, so the caller must not be
// holding that mutex.
void load(const std::string& file) {
    settingsPath = file;
    unknownReports = 0;
    Settings& s = get();
    // Resetting in place means a second load inherits nothing from the first, while references
    // obtained from get() remain valid.
    s = Settings{};
    std::string text;
    if (readFile(file, text) == Read::Ok) {
        parseText(s, text);
    } else {
        save();
    }
    const char* overrides = std::getenv("GRIDFALL_SET");
    if (overrides != nullptr) applyOverrides(s, overrides);
    clamp(s);
    // Rewriting the file fills in missing keys and stores the clamped values: "msaa = 3" becomes
    // "msaa = 4" on disk. With GRIDFALL_SET present, even if empty, this step is left out, so
    // values meant for one run are not stored by it.
    if (overrides == nullptr) save();
}

}  // namespace settings
