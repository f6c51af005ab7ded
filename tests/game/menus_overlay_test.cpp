// The menus disc through the DVD read path with the game's own registrations: the index
// points both menu files at their patched copies, which the reads then return.
#include "game/recompmenu.h"
#include "tests/game/overlay_support.h"
#include "testing/mkdisc/menu_fixtures.h"

namespace {

TEST(MenusOverlay, TheIndexAndThePlacedMenuFilesAreThePatchersOutput) {
    overlaytest::openImage(synth::buildImage("menus"));
    const std::vector<uint8_t> shell = recompmenu::patchInGameShell(synth::inGameShellFile());
    const std::vector<uint8_t> options = recompmenu::patchOptions(synth::optionsFile());
    const std::vector<uint8_t>& index = synth::shellIndex();
    std::vector<uint8_t> want = index;
    synth::put32(want, 24, uint32_t(shell.size()));
    synth::put32(want, 28, 0x100000);
    synth::put32(want, 36, uint32_t(options.size()));
    synth::put32(want, 40, 0x200000);
    EXPECT_EQ(overlaytest::serve(synth::kShellIndexOffset, uint32_t(index.size())), want);
    bool ok = false;
    EXPECT_EQ(overlaytest::serve(synth::kShellZipOffset + 0x100000, uint32_t(shell.size()), &ok), shell);
    EXPECT_TRUE(ok);
    EXPECT_EQ(overlaytest::serve(synth::kShellZipOffset + 0x200000, uint32_t(options.size())), options);
    EXPECT_TRUE(recompmenu::pauseHooksActive.load());
}

}  // namespace
