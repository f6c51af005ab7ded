/*
 * Takes the program from its command line to a guest machine ready to start. run() drives the
 * order: it finds and opens a disc image, checks its game ID, allocates guest memory, hashes the
 * executable, then loads or builds a module whose digest matches that hash. Only then are the
 * executable and the boot information copied into guest memory. The steps share `theDisc`, which
 * must be open before anything reads from it, and report back through LaunchHooks and
 * `entryPoint`.
 */
#include "runtime/boot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "runtime/digest.h"
#include "runtime/disc.h"
#include "runtime/guest_alloc.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace boot {

uint32_t entryPoint = 0;

namespace {

HardwareInit hardwareInit = nullptr;

constexpr uint32_t kLowMemoryEnd = 0x80003100;  // boot information lives below
constexpr const char* kDiscRequest = "\n\nPlease provide your own Gridfall (USA) GameCube disc image (.iso or .rvz).";

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Rounds up to a multiple of 32, so 0x1234 becomes 0x1240. The sum is made in 64 bits so that
// adding 31 can't wrap.
uint32_t roundedFstSize() { return uint32_t((uint64_t(theDisc.fstSize) + 31) & ~uint64_t(31)); }

bool writeAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A short write just loops for the rest; a result of 0 counts as failure, or the loop
        // might never end.
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Writes `path` + ".tmp", syncs it, renames it over `path` and syncs the folder.
bool writeFileAtomic(const std::string& path, const void* data, size_t size) {
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The data must reach the disk before the rename, or a crash could leave `path` naming a file
    // with missing content.
    bool ok = writeAll(fd, data, size) && ::fsync(fd) == 0;
    // close() stands first so that the descriptor is released even when the write has failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself last through a crash. A false from here on comes
    // after `path` already holds the new content.
    std::string dir = std::filesystem::path(path).parent_path().string();
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    ok = ::fsync(dfd) == 0;
    ::close(dfd);
    return ok;
}

void makeBuildFolder(const std::string& dataDir) {
    std::error_code ec;
    // The error is dropped on purpose of the signature: a folder that could not be made shows up
    // when a file is next written into it.
    std::filesystem::create_directories(dataDir + "/module_build", ec);
}

bool isFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void noDisc(LaunchHooks* hooks, const std::string& text) {
    diag::log(diag::kError, "%s (use --disc <path>)", text.c_str());
    if (hooks) {
        if (hooks->onError) hooks->onError(text + kDiscRequest);
        hooks->discRejected = true;
    }
}

// The file table and the reserved region above low memory, and every section below them.
bool layoutFits(const DolHeader& header) {
    // Must come before the rounding, which narrows its result to 32 bits.
    if (theDisc.fstSize > kMaxFileTableSize) return false;
    // The same arena top as setupLowMemory computes, in signed 64 bits so a large table gives a
    // plain low value. The largest table allowed, 0x01800000, gives 0x7FFC0000, which the next
    // test refuses.
    const int64_t arenaHigh = int64_t(0x817C0000) - int64_t(roundedFstSize());
    if (arenaHigh < int64_t(kLowMemoryEnd)) return false;
    return dolSectionsFit(header, uint32_t(arenaHigh));
}

}  // namespace

void setHardwareInit(HardwareInit init) { hardwareInit = init; }

const std::vector<std::string>& stampFiles() {
    // sourceStamp hashes these in list order, so adding, removing or moving an entry changes the
    // stamp and makes stamped modules count as stale.
    static const std::vector<std::string> files = {
        "tools/recomp/analyze.py", "tools/recomp/recomp.py", "tools/recomp/dol.py", "tools/recomp/ppc.py",
        "tools/gcdisc.py",         "config/hooks.txt",       "config/sdk_symbols.txt", "config/symbols.txt",
        "src/runtime/ctx.h",       "src/runtime/func_table.h", "src/runtime/module_abi.h",
        "src/runtime/module_rt.cpp", kBuildScript,
    };
    return files;
}

std::string exeDir() {
    char buf[4096];
    // readlink adds no terminator, so the string below is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, size_t(n));
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? "." : path.substr(0, cut);
}

std::filesystem::path exeDirPath() { return std::filesystem::path(exeDir()); }

bool fileExists(const std::string& path) {
    // A folder opens for reading too, but it is no file.
    if (path.empty() || isFolder(path)) return false;
    // Opening the file, rather than asking for its status, makes one that can't be read count as
    // absent.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Gives "" for a missing file as well as an empty one; run() relies on this to see a module
// without a stamp file as stale.
std::string readStampFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::string content;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
    std::fclose(f);
    return content;
}

void reportError(LaunchHooks* hooks, const std::string& message) {
    diag::log(diag::kError, "%s", message.c_str());
    if (hooks && hooks->onError) hooks->onError(message);
}

std::string sourceStamp() {
    const std::string dir = exeDir();
    std::string buffer;
    for (const std::string& name : stampFiles()) {
        // Opened once just to tell a missing file from an empty one, which readStampFile can't do.
        std::FILE* f = std::fopen((dir + "/" + name).c_str(), "rb");
        if (!f) return {};
        std::fclose(f);
        buffer += name;
        // The zero byte keeps name and content apart; without it, name "ab" with content "c" would
        // hash like "a" with "bc".
        buffer.push_back('\0');
        buffer += readStampFile(dir + "/" + name);
    }
    return fnv1a64Hex(buffer.data(), buffer.size());
}

// A missing file leaves `message` untouched, so run() can still report why an earlier candidate
// failed.
bool tryLoadModule(const std::string& path, const std::string& exeDigest, std::string& message) {
    if (!fileExists(path)) return false;
    std::string error;
    if (!gamemodule::load(path, error)) {
        message = error;
        return false;
    }
    const std::string digest = gamemodule::dolDigest();
    if (digest == exeDigest) return true;
    message = "The game module " + path + " was built from a different executable (" + digest + ", this disc has " +
              exeDigest + ").";
    // The mismatched module is already loaded, so it has to go before run() tries the next
    // candidate.
    gamemodule::unload();
    return false;
}

DolHeader parseDolHeader(const uint8_t* bytes) {
    DolHeader h{};
    // Three tables of 18 big-endian words follow one another, 72 (0x48) bytes each, hence the
    // starts 0, 0x48 and 0x90. The caller must supply at least 0xE4 bytes.
    for (int i = 0; i < 18; ++i) {
        h.offset[i] = be32(bytes + 4 * i);
        h.address[i] = be32(bytes + 0x48 + 4 * i);
        h.size[i] = be32(bytes + 0x90 + 4 * i);
    }
    h.entry = be32(bytes + 0xE0);
    return h;
}

uint64_t dolImageEnd(const DolHeader& header) {
    uint64_t end = 0;
    for (int i = 0; i < 18; ++i) {
        // Empty sections are skipped because their offsets carry no data. The 64-bit sum keeps a
        // bad header visible: 0xFFFFFF00 + 0x200 gives 0x100000100 instead of wrapping to 0x100.
        if (header.size[i] != 0) end = std::max(end, uint64_t(header.offset[i]) + header.size[i]);
    }
    return end;
}

bool dolSectionsFit(const DolHeader& header, uint32_t arenaHigh) {
    // Turns the guest address into an offset, so 0x817C0000 gives 0x017C0000. An address below
    // 0x80000000 gives 0, which no section with data in main memory can meet.
    const uint64_t mainLimit = arenaHigh >= 0x80000000u ? uint64_t(arenaHigh - 0x80000000u) : 0;
    for (int i = 0; i < 18; ++i) {
        const uint32_t address = header.address[i], size = header.size[i];
        if (size == 0) continue;
        if (address < guest::kMmioBase) {
            if (uint64_t(address & guest::kMainMemoryMask) + size > mainLimit) return false;
        } else if (guest::isLockedCache(address)) {
            if (uint64_t(address & guest::kLockedCacheMask) + size > guest::kLockedCacheSize) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool loadDol() {
    uint8_t raw[256];
    if (!readAt(theDisc, theDisc.dolOffset, raw, sizeof raw)) return false;
    const DolHeader h = parseDolHeader(raw);
    for (int i = 0; i < 18; ++i) {
        if (h.size[i] == 0) continue;
        // Must pass before hostPointer is used as a destination, since the read writes `size`
        // bytes there directly.
        if (!guest::isValidRange(h.address[i], h.size[i])) return false;
        if (!readAt(theDisc, uint64_t(theDisc.dolOffset) + h.offset[i], guest::hostPointer(h.address[i]), h.size[i])) {
            return false;
        }
    }
    // Set only once every section is in place; a failed load leaves the old value, though some
    // sections may already be copied.
    entryPoint = h.entry;
    return true;
}

bool setupLowMemory() {
    uint8_t* ram = guest::mainMemory;
    if (!readAt(theDisc, 0, ram, 32)) return false;
    guest::write32(0x80000020, 0x0D15EA5E);
    guest::write32(0x80000024, 1);
    guest::write32(0x80000028, 0x01800000);
    guest::write32(0x8000002C, 3);

    const uint32_t f = roundedFstSize();
    if (theDisc.fstSize > kMaxFileTableSize) return false;
    // The table ends at 0x81800000 and the arena stops 0x40000 below its start. With a table of
    // 0x1234 bytes, f is 0x1240, `table` is 0x817FEDC0 and `arenaHigh` is 0x817BEDC0.
    const uint32_t table = 0x81800000u - f;
    // The mask turns the guest address into an offset in RAM, 0x817FEDC0 into 0x017FEDC0. It loses
    // nothing, because f is a multiple of 32.
    if (!readAt(theDisc, theDisc.fstOffset, ram + (table & 0x1FFFFE0), theDisc.fstSize)) return false;
    const uint32_t arenaHigh = 0x817C0000u - f;
    setReservedGuestRegion(arenaHigh, table);

    guest::write32(0x80000030, 0);
    guest::write32(0x80000034, arenaHigh);
    guest::write32(0x80000038, table);
    guest::write32(0x8000003C, f);
    guest::write32(0x800000CC, 0);
    guest::write32(0x800000F0, 0x01800000);
    guest::write32(0x800000F8, 0x09A7EC80);
    guest::write32(0x800000FC, 0x1CF7C580);
    guest::write16(0x800030E6, 0);
    return true;
}

bool run(int argc, char** argv, LaunchHooks* hooks) {
    // 1. Process set-up.
    diag::installCrashHandler();

    // 2. Arguments and GRIDFALL_DISC.
    std::string discArg;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--disc") == 0) {
            // Takes the next argument as the path and skips it; a trailing --disc without a value
            // is ignored.
            if (i + 1 < argc) discArg = argv[++i];
        } else if (std::strncmp(a, "--disc=", 7) == 0) {
            discArg = a + 7;
        } else if (std::strcmp(a, "-v") == 0) {
            diag::setLevel(diag::kDebug);
        }
    }
    // Overrides the command line, even when the variable is set but empty: the search then moves
    // on to the other candidates.
    if (const char* env = std::getenv("GRIDFALL_DISC")) discArg = env;

    // 3. Disc candidates.
    if (isFolder(discArg)) {
        diag::log(diag::kError, "'%s' is a folder, not a disc image: looking further", discArg.c_str());
    }
    // In order of preference, as the first existing file wins. An empty or folder path may stay in
    // the list, since fileExists refuses both.
    std::vector<std::string> candidates = {discArg};
    if (hooks) candidates.push_back(hooks->disc);
    if (!hooks || hooks->allowDefaultName) {
        candidates.push_back(kDefaultDiscName);
        candidates.push_back(exeDir() + "/" + kDefaultDiscName);
    }
    std::string discPath;
    for (const std::string& c : candidates) {
        if (fileExists(c)) {
            discPath = c;
            break;
        }
    }

    // 4-6. Picker, open, game ID.
    if (discPath.empty() && hooks) {
        if (!hooks->pickDisc) {
            noDisc(hooks, "No Gridfall disc image was selected.");
            return false;
        }
        discPath = hooks->pickDisc();
    }
    if (discPath.empty()) {
        noDisc(hooks, "No Gridfall disc image was selected.");
        return false;
    }
    if (!openDisc(theDisc, discPath.c_str())) {
        noDisc(hooks, "Cannot open the disc image '" + discPath + "'.");
        return false;
    }
    if (theDisc.gameId != kGameId) {
        reportError(hooks, "'" + discPath + "' is not Gridfall (USA) (game ID " + theDisc.gameId + ", expected " +
                               kGameId + ").");
        if (hooks) hooks->discRejected = hooks->wrongGame = true;
        return false;
    }

    // 7. Accepted.
    if (hooks) {
        // Stored before the callback runs, and only after the game ID has matched, so a refused
        // disc is not reported as chosen.
        hooks->chosenDisc = discPath;
        if (hooks->onDiscChosen) hooks->onDiscChosen(discPath);
    }
    diag::log(diag::kInfo, "disc: %s", discPath.c_str());

    // 8. The machine.
    guest::allocateMemory();
    if (hardwareInit) hardwareInit();

    // 9. The executable image and its digest.
    uint8_t rawHeader[256];
    if (!readAt(theDisc, theDisc.dolOffset, rawHeader, sizeof rawHeader)) {
        reportError(hooks, "cannot read the executable from the disc");
        return false;
    }
    const DolHeader header = parseDolHeader(rawHeader);
    const uint64_t imageEnd = dolImageEnd(header);
    std::vector<uint8_t> image;
    // Checked before the resize, so a damaged header can't ask for a huge buffer; it also keeps
    // the size within the 32-bit read length below.
    if (imageEnd > kMaxExecutableSize) {
        reportError(hooks, "cannot read the executable from the disc");
        return false;
    }
    image.resize(size_t(imageEnd));
    if (!readAt(theDisc, theDisc.dolOffset, image.data(), uint32_t(image.size()))) {
        reportError(hooks, "cannot read the executable from the disc");
        return false;
    }
    const std::string exeDigest = fnv1a64Hex(image.data(), image.size());

    // 10-11. Module candidates and staleness.
    const std::string primary =
        hooks && !hooks->moduleOverride.empty() ? hooks->moduleOverride : gamemodule::defaultPath();
    const std::string dataDir = hooks ? hooks->dataDir : std::string();
    const std::string dataModule = dataDir.empty() ? std::string() : dataDir + "/" + kModuleFileName;
    const std::string stamp = sourceStamp();
    // Without a data folder there is no module to reuse. If a stamp source is missing, the stamp
    // is empty and the module is not called stale; its digest alone then decides.
    const bool stale = dataModule.empty() || (!stamp.empty() && readStampFile(dataModule + ".stamp") != stamp);
    if (stale && !dataModule.empty() && fileExists(dataModule)) {
        diag::log(diag::kInfo, "%s was compiled by another version: compiling it again", dataModule.c_str());
    }

    // 12. Existing modules.
    std::string message;
    bool fits = tryLoadModule(primary, exeDigest, message);
    if (!fits && !stale) fits = tryLoadModule(dataModule, exeDigest, message);
    // Written before the build step, so it tells whether an existing module fitted.
    if (hooks) hooks->moduleReady = fits;

    // 13. Build.
    if (!fits && hooks && hooks->buildModule && !dataDir.empty()) {
        makeBuildFolder(dataDir);
        const std::string dolPath = dataDir + "/module_build/main.dol";
        if (!writeFileAtomic(dolPath, image.data(), image.size())) {
            reportError(hooks, "cannot write " + dolPath);
            return false;
        }
        // Both marks go before the build starts, so an interrupted build can't leave them standing
        // for a module they don't describe.
        std::remove((dataModule + ".stamp").c_str());
        std::remove((dataDir + "/module_build/build.done").c_str());
        if (!hooks->buildModule(dolPath, dataModule)) return false;
        fits = tryLoadModule(dataModule, exeDigest, message);
        // Stamped only after the new module has loaded and its digest has matched, so a bad build
        // is never taken as up to date.
        if (fits && !stamp.empty()) writeFileAtomic(dataModule + ".stamp", stamp.data(), stamp.size());
    }

    // 15. No module.
    if (!fits) {
        // Still empty only if no candidate gave a reason, as when no module file was found;
        // otherwise the latest reason is reported.
        if (message.empty()) {
            message = "The game module (" + primary + ") is missing. Build it from your disc with " +
                      std::string(kBuildScript) + ".";
        }
        reportError(hooks, message);
        return false;
    }

    // 14. A fitting module.
    if (!dataDir.empty() && !fileExists(dataDir + "/module_build/build.done")) {
        makeBuildFolder(dataDir);
        const std::string done = exeDigest + "\n";
        writeFileAtomic(dataDir + "/module_build/build.done", done.data(), done.size());
    }
    // By now the disc is open, guest memory is allocated and the module is loaded; only the
    // guest's contents are left out.
    if (hooks && hooks->checkOnly) return true;
    // The layout is tested before any section is copied. setupLowMemory comes last, so its words
    // stand even if a section covers the same addresses.
    if (!layoutFits(header) || !loadDol() || !setupLowMemory()) {
        reportError(hooks, "failed to load the executable from the disc");
        return false;
    }
    diag::log(diag::kInfo, "entry %08X, %u recompiled functions", entryPoint,
              gamemodule::functionCount());
    return true;
}

}  // namespace boot
