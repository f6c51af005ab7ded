// Dolphin's user folder on Linux: DOLPHIN_EMU_USERPATH, else ~/.dolphin-emu when it exists,
// else $XDG_DATA_HOME/dolphin-emu (XDG_DATA_HOME defaults to ~/.local/share).
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "corvane/card/card.h"
#include "corvane/card/card_log.h"

namespace corvane::card {

namespace fs = std::filesystem;
using detail::kLog;

namespace {

// Turns an unset variable into an empty string, so callers treat unset and empty alike; building a
// std::string straight from a null pointer would be undefined.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

std::string dolphin_user_folder() {
    std::string user = env("DOLPHIN_EMU_USERPATH");
    // An explicit folder wins without an existence check, so a wrong one shows up later as a
    // missing card.
    if (!user.empty()) return user;
    std::string home = env("HOME");
    if (!home.empty()) {
        std::error_code ec;
        std::string dot = home + "/.dolphin-emu";
        // With the error_code overload a failed lookup doesn't throw; it counts as absent and the
        // search moves on to the XDG folder.
        if (fs::exists(dot, ec)) return dot;
    }
    std::string data = env("XDG_DATA_HOME");
    if (data.empty() && !home.empty()) data = home + "/.local/share";
    if (data.empty()) return {};
    return data + "/dolphin-emu";
}

}  // namespace

std::string find_dolphin_card(int32_t slot, const char* region, bool gci_folder) {
    if (region == nullptr || region[0] == '\0') return {};
    std::string user = dolphin_user_folder();
    if (user.empty()) {
        kLog.error("Unable to find Dolphin Emulator user directory!");
        return {};
    }
    char letter = slot == 0 ? 'A' : 'B';
    // For slot 0 and region "USA" this gives GC/USA/Card A as a folder, or GC/MemoryCardA.USA.raw
    // as an image, under the user folder.
    std::string path = gci_folder ? fmt::format("{}/GC/{}/Card {}", user, region, letter)
                                  : fmt::format("{}/GC/MemoryCard{}.{}.raw", user, letter, region);
    std::error_code ec;
    // Looks at the path itself without following it, so a symbolic link counts as present whatever
    // it points to.
    fs::file_status st = fs::symlink_status(path, ec);
    if (!ec && fs::exists(st)) return path;
    kLog.error("Unable to find Dolphin Card file! Search Path: {}", path);
    return {};
}

}  // namespace corvane::card
