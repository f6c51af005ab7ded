// Where the overlay places patched members: past the archive's data and past every disc file
// after it, each member in its own MiB-aligned room (a member over a MiB takes more), and not
// at all when the room does not fit a 32-bit offset. The overlay builds once per process, so
// OVERLAY_PLACEMENT picks the case this build runs.
#include <algorithm>
#include <cctype>
#include <string>

#include "game/overlay.h"
#include "tests/game/overlay_support.h"

namespace {

constexpr uint32_t kSmall = 0x40;

struct Scenario {
    uint32_t sizes[2];                          // of the patched InGameShell.wmp and Options.wmp
    void (*files)(std::vector<DiscFile>& list);  // changes to the disc's file list
    uint32_t placements[2];                     // 0: not placed
    const char* line;                           // a warning the build logs, or nullptr
};

#if OVERLAY_PLACEMENT == 1
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
}

// Nothing after the archive's data: the zip size rounded up to a MiB, then one MiB on.
const Scenario scenario = {{kSmall, kSmall},
                           [](std::vector<DiscFile>& list) {
                               std::erase_if(list, [](const DiscFile& f) { return f.path == "shell_after.bin"; });
                               for (DiscFile& f : list) {
                                   if (lower(f.path) == "shell.zip") f.size = 0x00123456;
                               }
                           },
                           {0x00200000, 0x00300000},
                           nullptr};
#elif OVERLAY_PLACEMENT == 2
// Past the file after the zip; a member of 1.5 MiB leaves two MiBs to the next.
const Scenario scenario = {{0x180000, kSmall}, nullptr, {0x00100000, 0x00300000}, nullptr};
#else
// A disc file that ends at the 32-bit limit leaves room for the first member only.
const Scenario scenario = {{kSmall, kSmall},
                           [](std::vector<DiscFile>& list) { list.push_back({"far/end.bin", 0xFFFF0000, 0xFFFF}); },
                           {0xFFF00000, 0},
                           "disc overlay: no room for shell/options.wmp"};
#endif

std::vector<uint8_t> patched(int member) { return std::vector<uint8_t>(scenario.sizes[member], uint8_t(0xA1 + member)); }

const bool registered = [] {
    overlayRegister("shell", "InGameShell.wmp", [](const std::vector<uint8_t>&) { return patched(0); });
    overlayRegister("shell", "Options.wmp", [](const std::vector<uint8_t>&) { return patched(1); });
    return true;
}();

TEST(OverlayPlacement, MembersLandInTheirOwnRoomPastTheArchive) {
    testsupport::LogCapture log;
    overlaytest::openImage(synth::buildImage("menus"));
    if (scenario.files != nullptr) scenario.files(theDisc.files);

    std::vector<uint8_t> want = synth::shellIndex();
    for (int m = 0; m < 2; ++m) {
        if (scenario.placements[m] == 0) continue;
        synth::put32(want, 24 + 12 * m, scenario.sizes[m]);
        synth::put32(want, 28 + 12 * m, scenario.placements[m]);
    }
    EXPECT_EQ(overlaytest::serve(synth::kShellIndexOffset, uint32_t(want.size())), want);

    for (int m = 0; m < 2; ++m) {
        if (scenario.placements[m] == 0) continue;
        SCOPED_TRACE(m);
        const uint64_t start = uint64_t(synth::kShellZipOffset) + scenario.placements[m];
        std::vector<uint8_t> buffer(16, 0);
        EXPECT_TRUE(overlayRead(start, buffer.data(), 16));
        EXPECT_EQ(buffer, std::vector<uint8_t>(16, uint8_t(0xA1 + m)));
        // The member's last byte, and nothing past it.
        const uint64_t last = start + scenario.sizes[m] - 1;
        std::vector<uint8_t> tail(2, 0);
        EXPECT_TRUE(overlayRead(last, tail.data(), 2));
        EXPECT_EQ(tail, (std::vector<uint8_t>{uint8_t(0xA1 + m), 0}));
        std::vector<uint8_t> before(1, 0);
        EXPECT_FALSE(overlayRead(start - 1, before.data(), 1));
    }
    if (scenario.line != nullptr) {
        EXPECT_TRUE(log.contains(scenario.line)) << log.text();
    } else {
        EXPECT_FALSE(log.contains("no room")) << log.text();
    }
}

}  // namespace
