// The menus disc with menu files the patchers refuse (InGameShell.wmp without its magic,
// Options.wmp with a fifth button whose param is not 256), through the DVD read path with the
// game's own registrations: the warnings are logged and the game reads the disc's own bytes.
#include <cstring>

#include "game/overlay.h"
#include "game/recompmenu.h"
#include "game/wiff.h"
#include "tests/game/overlay_support.h"
#include "testing/mkdisc/menu_fixtures.h"

namespace {

// File offset of the param word of the fifth button (kind 3, style 15) of screen 0x40000000.
size_t fifthButtonParam(const std::vector<uint8_t>& file) {
    int buttons = 0;
    for (size_t at = 8; at + 8 <= file.size();) {
        const uint32_t length = wiff::get32(file, at + 4);
        const size_t data = at + 8;
        if (std::memcmp(file.data() + at, "WOM ", 4) == 0 && length >= 4 && wiff::get32(file, data) == 0x40000000) {
            for (size_t w = data + 4; w + 36 <= data + length; w += 36) {
                if (wiff::get32(file, w) == 3 && wiff::get32(file, w + 12) == 15 && ++buttons == 5) return w + 20;
            }
        }
        at = (data + length + 1) & ~size_t(1);
    }
    ADD_FAILURE() << "no fifth button";
    return 0;
}

TEST(MenusOverlayRefused, TheGameGetsTheDiscBytesAndTheWarnings) {
    testsupport::LogCapture log;
    const auto& members = synth::shellMembers();
    ASSERT_EQ(members.size(), 3u);
    std::vector<uint8_t> image = synth::buildImage("menus");
    const uint64_t shell = synth::kShellZipOffset + members[1].offset;
    const uint64_t options = synth::kShellZipOffset + members[2].offset;
    image[shell] = 'X';
    const size_t param = fifthButtonParam(members[2].bytes);
    ASSERT_EQ(wiff::get32(members[2].bytes, param), 256u);
    synth::put32(image, options + param, 255);
    overlaytest::openImage(image);

    auto discBytes = [&](uint64_t offset, size_t length) {
        return std::vector<uint8_t>(image.begin() + long(offset), image.begin() + long(offset + length));
    };
    const std::vector<uint8_t>& index = synth::shellIndex();
    EXPECT_EQ(overlaytest::serve(synth::kShellIndexOffset, uint32_t(index.size())), index);
    EXPECT_EQ(overlaytest::serve(shell, uint32_t(members[1].bytes.size())), discBytes(shell, members[1].bytes.size()));
    EXPECT_EQ(overlaytest::serve(options, uint32_t(members[2].bytes.size())),
              discBytes(options, members[2].bytes.size()));
    // Nothing was placed past the archive.
    std::vector<uint8_t> probe(16, 0);
    EXPECT_FALSE(overlayRead(synth::kShellZipOffset + 0x100000, probe.data(), 16));
    EXPECT_EQ(probe, std::vector<uint8_t>(16, 0));

    EXPECT_TRUE(log.contains("recomp menu: InGameShell.wmp layout not recognised; pause entry not added")) << log.text();
    EXPECT_TRUE(log.contains("recomp menu: Options.wmp layout not recognised; menu entry not added")) << log.text();
    EXPECT_FALSE(log.contains("disc overlay: shell/"));
    EXPECT_FALSE(recompmenu::pauseHooksActive.load());
}

}  // namespace
