// The overlay with nothing registered, and a damaged ".zih" index (compiled with its own
// copy of the overlay, so each process has the registry it needs).
#include "game/overlay.h"
#include "tests/game/overlay_support.h"

namespace {

#ifdef OVERLAY_HOSTILE
std::vector<uint8_t> patchAll(const std::vector<uint8_t>& in) { return std::vector<uint8_t>(in.size() + 1, 1); }
const bool registered = (overlayRegister("shell", "InGameShell.wmp", patchAll), true);

TEST(OverlayHostileIndex, HugeCountWildNameAndWrappingMemberAreNotFound) {
    testsupport::LogCapture log;
    std::vector<uint8_t> image = synth::buildImage("menus");
    const uint32_t x = synth::kShellIndexOffset;
    synth::put32(image, x, 0xFFFFFFFF);            // count (little-endian, all ones)
    synth::put32(image, x + 8, 0xFFFFFFFC);        // entry 0: a name offset far out
    synth::put32(image, x + 28, 0xFFFFFF00);       // entry 1 (InGameShell.wmp): offset + size wraps
    overlaytest::openImage(image);
    std::vector<uint8_t> index(image.begin() + x, image.begin() + x + long(synth::shellIndex().size()));
    EXPECT_EQ(overlayIndexEntries(index).size(), (index.size() - 8) / 12);  // every whole entry
    EXPECT_EQ(overlayFindEntry(overlayIndexEntries(index), "ingameshell.wmp", 0x10000), -1);
    bool ok = false;
    std::vector<uint8_t> got = overlaytest::serve(x, uint32_t(index.size()), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, index);
    EXPECT_TRUE(log.contains("disc overlay: ingameshell.wmp not found in shell"));
}
#else
TEST(OverlayUnregistered, ReadsLeaveTheBufferAndAreNotAnswered) {
    std::vector<uint8_t> buffer(64, 0xEE);
    EXPECT_FALSE(overlayRead(synth::kShellIndexOffset, buffer.data(), 64));
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xEE));
    overlaytest::openImage(synth::buildImage("menus"));
    EXPECT_EQ(overlaytest::serve(synth::kShellIndexOffset, uint32_t(synth::shellIndex().size())), synth::shellIndex());
}
#endif

TEST(OverlayIndexScan, EntriesStopAtTheCountAndTheIndexEnd) {
    std::vector<uint8_t> index = synth::shellIndex();
    EXPECT_EQ(overlayIndexEntries(index).size(), 3u);
    index[0] = 2;
    EXPECT_EQ(overlayIndexEntries(index).size(), 2u);
    index[0] = 0xFF;
    index.resize(8 + 12 * 2 + 11);  // entry 2 cut short; names past the end read as empty
    auto entries = overlayIndexEntries(index);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "");
    EXPECT_EQ(overlayIndexEntries(std::vector<uint8_t>(3, 0xFF)).size(), 0u);
    const auto full = overlayIndexEntries(synth::shellIndex());
    EXPECT_EQ(full[1].name, "ingameshell.wmp");
    EXPECT_EQ(overlayFindEntry(full, "options.wmp", uint32_t(synth::shellZip().size())), 2);
    EXPECT_EQ(overlayFindEntry(full, "options.wmp", uint32_t(synth::shellZip().size()) - 1), -1);
}

}  // namespace
