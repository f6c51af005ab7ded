// Boot: picks and checks the disc, makes sure a fitting game module is loaded (building it
// through the application when needed), loads the disc's executable and writes the
// low-memory boot information.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// What the application hands to boot, and what boot reports back.
struct LaunchHooks {
    std::string disc;                              // remembered from an earlier start
    std::function<std::string()> pickDisc;         // "" when the player cancels
    bool allowDefaultName = false;                 // try "Gridfall (USA).iso"
    std::function<void(const std::string&)> onError;
    std::string moduleOverride;                    // "" : gamemodule::defaultPath()
    std::string dataDir;                           // "" : no build possible
    std::function<bool(const std::string& exePath, const std::string& modulePath)> buildModule;
    std::string chosenDisc;                        // written by boot
    std::function<void(const std::string&)> onDiscChosen;
    bool checkOnly = false;                        // no executable load, no low memory
    bool discRejected = false;                     // written by boot: no usable disc
    bool wrongGame = false;                        // written by boot: another game's disc
    bool moduleReady = false;                      // written by boot
};

namespace boot {

inline constexpr const char* kGameId = "GKQE4T";
inline constexpr const char* kDefaultDiscName = "Gridfall (USA).iso";
inline constexpr const char* kModuleFileName = "gridfall_game.so";
inline constexpr const char* kBuildScript = "tools/make_module.sh";
// Largest executable image boot reads from the disc.
inline constexpr uint32_t kMaxExecutableSize = 0x01800000;
// Largest file table boot copies into guest memory.
inline constexpr uint32_t kMaxFileTableSize = 0x01800000;

// The executable's entry point, set by loadDol.
extern uint32_t entryPoint;

// Brings up the hardware registers and the GX FIFO registers on fresh guest memory (boot's
// machine step). The application installs it before run(); without one boot sets up no
// registers.
using HardwareInit = void (*)();
void setHardwareInit(HardwareInit init);

// Runs the whole boot; true when the disc and module are ready and, unless checkOnly, the
// executable is loaded and low memory is set up. `hooks` may be null.
bool run(int argc, char** argv, LaunchHooks* hooks);

// The files the source stamp hashes, relative to the executable's directory, in order.
const std::vector<std::string>& stampFiles();

std::string exeDir();
std::filesystem::path exeDirPath();
bool fileExists(const std::string& path);
std::string readStampFile(const std::string& path);
void reportError(LaunchHooks* hooks, const std::string& message);
// fnv1a64Hex over (name, zero byte, content) of every stamp file; "" when one is missing.
std::string sourceStamp();
bool tryLoadModule(const std::string& path, const std::string& exeDigest, std::string& message);

// The DOL header: 7 code then 11 data sections.
struct DolHeader {
    uint32_t offset[18];
    uint32_t address[18];
    uint32_t size[18];
    uint32_t entry;
};
DolHeader parseDolHeader(const uint8_t* bytes);
// End of the executable image: the largest offset + size over the present sections.
uint64_t dolImageEnd(const DolHeader& header);
// True when every present section lies wholly inside main memory below `arenaHigh`, or
// wholly inside the locked cache.
bool dolSectionsFit(const DolHeader& header, uint32_t arenaHigh);

bool loadDol();
bool setupLowMemory();

}  // namespace boot
