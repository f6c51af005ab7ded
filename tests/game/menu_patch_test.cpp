// The WIFF container and the two menu patchers on the test's menu files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "game/overlay.h"
#include "game/recompmenu.h"
#include "game/wiff.h"
#include "tests/runtime/disc_dvd_support.h"
#include "testing/mkdisc/menu_fixtures.h"

namespace {

using wiff::Widget;

// A refused file records a failure with the reader's reason but does not stop the test, since
// ASSERT cannot be used in a function that returns a value. The caller goes on with whatever is in
// chunks, so a size check before indexing keeps a bad file from becoming an out-of-range access.
std::vector<wiff::Chunk> readOk(const std::vector<uint8_t>& bytes) {
    std::vector<wiff::Chunk> chunks;
    std::string reason;
    EXPECT_TRUE(wiff::read(bytes, chunks, &reason)) << reason;
    return chunks;
}

// Widgets are 36-byte records after a 4-byte screen id, so a WOM of 76 bytes holds (76 - 4) / 36 =
// 2 of them.
std::vector<Widget> widgetsOf(const wiff::Chunk& wom) {
    std::vector<Widget> out;
    for (uint32_t n = 0; n < wiff::widgetCount(wom.data); ++n) out.push_back(wiff::readWidget(wom.data, n));
    return out;
}

// A reference is 0x80000000 plus an offset into the text behind the chunk's 8-byte header:
// 0x80000005 reads from byte 8 + 5 = 13 up to the next zero byte. The caller must pass such a
// reference, because a smaller value would wrap in the subtraction.
std::string stringAt(const wiff::Chunk& woms, uint32_t ref) {
    return std::string(reinterpret_cast<const char*>(woms.data.data()) + 8 + (ref - 0x80000000u));
}

TEST(Wiff, RoundTripIsByteIdenticalButTheSizeWord) {
    for (const std::vector<uint8_t>& file : {synth::inGameShellFile(), synth::optionsFile()}) {
        EXPECT_EQ(wiff::write(readOk(file)), file);
        std::vector<uint8_t> wrongSize = file;
        wiff::put32(wrongSize, 4, 0x12345678);  // not checked on reading, rewritten on writing
        EXPECT_EQ(wiff::write(readOk(wrongSize)), file);
    }
}

TEST(Wiff, OddChunkIsPaddedAndShortFilesHaveNoChunks) {
    std::vector<wiff::Chunk> chunks = {wiff::makeChunk("ODD!", {1, 2, 3}), wiff::makeChunk("NEXT", {4})};
    const std::vector<uint8_t> bytes = wiff::write(chunks);
    // The file header takes 8 bytes, ODD! takes 8 + 3 + 1 pad = 12 and NEXT takes 8 + 1 + 1 pad =
    // 10, so the last chunk is padded too.
    ASSERT_EQ(bytes.size(), 8u + 12 + 10);
    EXPECT_EQ(bytes[8 + 11], 0);  // the pad byte
    EXPECT_EQ(wiff::get32(bytes, 4), bytes.size() - 8);
    auto back = readOk(bytes);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_STREQ(back[1].tag, "NEXT");
    EXPECT_EQ(back[1].data, std::vector<uint8_t>{4});
    // Behind the file header these sizes leave 0, 4 and 7 bytes, each too few for a chunk header.
    // Such a tail is ignored rather than refused.
    for (size_t size : {8u, 12u, 15u}) {
        std::vector<uint8_t> small = {'W', 'I', 'F', 'F', 0, 0, 0, 4, 'A', 'B', 'C', 'D', 0, 0, 0};
        small.resize(size);
        EXPECT_TRUE(readOk(small).empty()) << size;
    }
    // Three bytes cannot hold the screen id; the count has to be 0 and not the result of an
    // unsigned 3 - 4.
    EXPECT_EQ(wiff::widgetCount({1, 2, 3}), 0u);
}

// Hostile files: each refused by the reader or not recognised by the patchers.
struct Hostile {
    const char* name;
    std::vector<uint8_t> bytes;
    // False when wiff::read itself must refuse the bytes; true when the container is sound and the
    // refusal is left to the patchers.
    bool readable;
};

std::vector<uint8_t> withChunkLength(uint32_t length) {
    std::vector<uint8_t> f = synth::optionsFile();
    // The first chunk's tag is at offset 8, so its length word is at 12. Its data keeps the real
    // size, which leaves the length as the one thing wrong.
    wiff::put32(f, 12, length);
    return f;
}

// Copies the screen's WOM widget by widget, keeping the first count buttons (kind 3, style 15) and
// giving the fifth one fifthParam. With count 4 the fifth is dropped, so fifthParam has no effect;
// with count 5 only that param can differ.
std::vector<uint8_t> optionsWithButtons(int count, uint32_t fifthParam) {
    auto chunks = synth::optionsChunks();
    auto& wom = chunks[3];
    std::vector<uint8_t> data(wom.data.begin(), wom.data.begin() + 4);
    int seen = 0;
    for (uint32_t n = 0; n < wiff::widgetCount(wom.data); ++n) {
        Widget w = wiff::readWidget(wom.data, n);
        // The && chain raises seen for buttons only, and the next line relies on the count
        // including the current one.
        if (w.kind == 3 && w.style == 15 && ++seen > count) continue;
        if (w.kind == 3 && w.style == 15 && seen == 5) w.param = fifthParam;
        data.resize(data.size() + 36);
        // The resize has just added one empty 36-byte slot, so the last index is the one to fill.
        wiff::writeWidget(w, data, wiff::widgetCount(data) - 1 + 0);
    }
    wom.data = data;
    return synth::wiffFile(chunks);
}

std::vector<Hostile> hostileFiles() {
    std::vector<uint8_t> good = synth::optionsFile();
    // The first chunk ends at 8 + 8 + 14 = 30, so 40 bytes keep the second chunk's header and just
    // 2 bytes of its data.
    std::vector<uint8_t> cut(good.begin(), good.begin() + 40);
    std::vector<uint8_t> magic = good;
    magic[0] = 'X';
    auto womSize = [](size_t size) {
        auto chunks = synth::optionsChunks();
        chunks[3].data.resize(size);
        return synth::wiffFile(chunks);
    };
    auto shortWoms = [] {
        auto chunks = synth::optionsChunks();
        chunks[2].data.resize(6);
        return synth::wiffFile(chunks);
    };
    // The huge lengths aim at 32-bit wrap: data starts at 16, and 16 + 0xFFFFFFF8 wraps to 8, the
    // start of the same chunk. A reader adding in 32 bits would find that end inside the file.
    return {
        {"shorter than 8 bytes", {'W', 'I', 'F', 'F', 0}, false},
        {"wrong magic", magic, false},
        {"truncated inside a chunk", cut, false},
        {"chunk length past the end", withChunkLength(0x10000), false},
        {"length 0xFFFFFFFF", withChunkLength(0xFFFFFFFF), false},
        {"length 0xFFFFFFF8", withChunkLength(0xFFFFFFF8), false},
        {"WOM of 0 bytes", womSize(0), true},
        {"WOM of 2 bytes", womSize(2), true},
        {"WOMS shorter than its header", shortWoms(), true},
        {"four buttons", optionsWithButtons(4, 256), true},
        {"fifth button param 255", optionsWithButtons(5, 255), true},
        {"already patched", recompmenu::patchOptions(synth::optionsFile()), true},
    };
}

TEST(Wiff, HostileFilesAreRefusedOrLeftUnchanged) {
    testsupport::LogCapture log;
    for (const Hostile& h : hostileFiles()) {
        SCOPED_TRACE(h.name);
        std::vector<wiff::Chunk> chunks;
        std::string reason;
        EXPECT_EQ(wiff::read(h.bytes, chunks, &reason), h.readable);
        if (!h.readable) {
            EXPECT_FALSE(reason.empty());
        }
        EXPECT_TRUE(recompmenu::optionsPatch(h.bytes).empty());
        EXPECT_TRUE(recompmenu::inGameShellPatch(h.bytes).empty());
    }
    // One capture covers the whole loop, so these show that each warning was logged at least once,
    // not once per file.
    EXPECT_TRUE(log.contains("recomp menu: Options.wmp layout not recognised; menu entry not added"));
    EXPECT_TRUE(log.contains("recomp menu: InGameShell.wmp layout not recognised; pause entry not added"));
    std::vector<wiff::Chunk> chunks;
    std::string reason;
    EXPECT_FALSE(wiff::read(withChunkLength(0xFFFFFFF8), chunks, &reason));
    EXPECT_EQ(reason, "chunk 'WOMS' at 0x8 runs past the end");
}

TEST(MenuPatch, OptionsGetsTheEntryAndSixPages) {
    const auto before = readOk(synth::optionsFile());
    const std::vector<uint8_t> patched = recompmenu::patchOptions(synth::optionsFile());
    ASSERT_FALSE(patched.empty());
    const auto chunks = readOk(patched);
    // findScreen gives the index of the screen's WOMS chunk, or a negative number when there is
    // none; the WOM with the widgets is the next chunk.
    const long a = wiff::findScreen(chunks, 0x40000000);
    ASSERT_GE(a, 0);
    const auto list = widgetsOf(chunks[size_t(a) + 1]);
    const auto old = widgetsOf(before[size_t(a) + 1]);
    ASSERT_EQ(list.size(), old.size() + 2);
    std::vector<uint32_t> buttonYs, labelYs;
    for (const Widget& w : list) {
        if (w.kind == 3 && w.style == 15) buttonYs.push_back(w.y);
    }
    // Buttons are 42 apart. The new one takes 286, and the button with param 256 ends up one step
    // lower, at 328.
    EXPECT_EQ(buttonYs, (std::vector<uint32_t>{118, 160, 202, 244, 286, 328}));
    // The new label went in at the fifth label's index (12), then the new button at the fifth
    // button's (11).
    const Widget& button = list[11];
    EXPECT_EQ(button.param, 0x01000105u);
    EXPECT_EQ(button.y, 286u);
    EXPECT_EQ(list[12].param, 256u);
    EXPECT_EQ(list[12].y, 328u);
    const Widget& label = list[13];
    EXPECT_EQ(stringAt(chunks[size_t(a)], label.kind), "recomp options");
    EXPECT_EQ(label.y, 289u);
    // Each label sits 3 below its button: 286 + 3 = 289 for the new pair and 328 + 3 = 331 for the
    // one after it.
    EXPECT_EQ(list[14].y, 331u);
    for (uint32_t i = 0; i < 6; ++i) {
        // Pages follow the patched screen as WOMS and WOM pairs, so page 3, id 0x30105, is at a +
        // 2 + 6 = a + 8. The last page's WOM is then a + 13.
        EXPECT_EQ(wiff::findScreen(chunks, (i << 16) + 261), a + 2 + 2 * long(i)) << i;
    }
    const auto last = widgetsOf(chunks[size_t(a) + 13]);
    bool reset = false;
    for (const Widget& w : last) reset = reset || (w.kind == 50 && w.param == 0x0500049F && w.y == 285);
    EXPECT_TRUE(reset);
    EXPECT_EQ(chunks.size(), before.size() + 12);
    EXPECT_TRUE(recompmenu::patchOptions(patched).empty());  // its own output
}

TEST(MenuPatch, OptionPagesFollowTheTable) {
    const auto chunks = recompmenu::buildOptionPages();
    ASSERT_EQ(chunks.size(), 12u);
    // display: root, title, 4 toggle rows of 4 widgets, navigation pair.
    const auto display = widgetsOf(chunks[1]);
    // Row k of this page starts at widget 2 + 4 * k, which puts the last toggle row at 14 to 17
    // and the navigation pair at 18 and 19.
    ASSERT_EQ(display.size(), 2u + 16 + 2);
    EXPECT_EQ(display[0].scaleX, 261u);
    EXPECT_EQ(stringAt(chunks[0], display[1].kind), "display");
    EXPECT_EQ(display[2].kind, 35u);
    EXPECT_EQ(display[2].param, 0x4340u);
    EXPECT_EQ(display[2].idFlags, 64u << 16);
    EXPECT_EQ(display[2].y, 135u);
    EXPECT_EQ(stringAt(chunks[0], display[4].kind), "on");
    EXPECT_EQ(display[4].x, 438u);
    EXPECT_EQ(display[18].param, 0x02000000u + 1184);
    EXPECT_EQ(stringAt(chunks[0], display[19].kind), "more options");
    // graphics: the list row's value text names its table.
    const auto graphics = widgetsOf(chunks[3]);
    EXPECT_EQ(graphics[2].kind, 50u);
    // Row and value text carry the same table number: 576 + 4 is 0x244, and the row's param is
    // 0x2000 above it.
    EXPECT_EQ(graphics[2].param, 0x2240u + 4);
    EXPECT_EQ(graphics[4].param, 576u + 4);
    EXPECT_EQ(stringAt(chunks[2], graphics.back().kind), "more options");
    const auto advanced = widgetsOf(chunks[11]);
    EXPECT_EQ(stringAt(chunks[10], advanced.back().kind), "prev options");
    // The low part is 1184 plus the page index, 0 on display and 5 here, while the high byte
    // differs between the "more" and "prev" links.
    EXPECT_EQ(advanced[advanced.size() - 2].param, 0x03000000u + 1184 + 5);
}

TEST(MenuPatch, InGameShellGetsTheItemTheGapAndThePausePage) {
    const auto before = readOk(synth::inGameShellFile());
    // The flag is shared by the whole process and set by a successful patch, so no test that
    // patches this file successfully may run before this one in the same process.
    EXPECT_FALSE(recompmenu::pauseHooksActive.load());
    const std::vector<uint8_t> patched = recompmenu::patchInGameShell(synth::inGameShellFile());
    ASSERT_FALSE(patched.empty());
    EXPECT_TRUE(recompmenu::pauseHooksActive.load());
    const auto chunks = readOk(patched);
    const long a = wiff::findScreen(chunks, 0);
    const auto list = widgetsOf(chunks[size_t(a) + 1]);
    const auto old = widgetsOf(before[size_t(a) + 1]);
    ASSERT_EQ(list.size(), old.size() + 1);
    // Item 5 was at index 16; the new item takes its place.
    EXPECT_EQ(list[16].idFlags, 0x00060022u);
    // Items are 30 apart. The new item has id 6 but stands above item 5, which moves from 302 to
    // 332, so ids do not follow the order on screen.
    EXPECT_EQ(list[16].y, 302u);
    EXPECT_EQ(stringAt(chunks[size_t(a)], list[16].kind), "recomp options");
    EXPECT_EQ(list[17].idFlags, 0x00050022u);
    EXPECT_EQ(list[17].y, 332u);
    EXPECT_EQ(list[3].y, 380u);                             // kind 15 below the frame
    EXPECT_EQ(synth::wordFloat(list[4].scaleY), 13.0f);     // tall kind 15
    EXPECT_EQ(list[6].y, 290u);                             // kind 9 low on the frame
    EXPECT_EQ(list[8].y, 191u);                             // exactly frame.y + 100: unmoved
    // Growing by 30 adds 30 / 8 = 3.75 to the frame's scale, here 32 + 3.75. A tall kind 15 grows
    // by a third instead: 3 + 30 / 3 = 13.
    EXPECT_EQ(synth::wordFloat(list[1].scaleY), 35.75f);    // the frame
    EXPECT_EQ(list[11].y, 370u);                            // kind 14 at 340 moves too
    EXPECT_EQ(list[18].y, 360u);                            // the button at 330
    EXPECT_EQ(list[15].y, 272u);                            // item 4
    ASSERT_EQ(wiff::findScreen(chunks, 0x04000000), a + 2);
    const auto page = widgetsOf(chunks[size_t(a) + 3]);
    // The root, ten graphics, the title, eight rows, the back button with its label, and four
    // closing widgets: 1 + 10 + 1 + 8 + 2 + 4 = 26.
    ASSERT_EQ(page.size(), 26u);
    EXPECT_EQ(page[0].scaleX, 0x04000000u);
    EXPECT_EQ(wiff::get32(chunks[size_t(a) + 2].data, 0), 4u);
    // Graphics: E = 30 * 8 - 256 + 101 = 85; then y - 91 + 60 and the x rule.
    EXPECT_EQ(page[1].y, 60u);
    EXPECT_EQ(page[1].x, 160u);
    EXPECT_EQ(synth::wordFloat(page[1].scaleY), 32.0f + 85 * 0.125f);
    EXPECT_EQ(synth::wordFloat(page[1].scaleX), 40.0f);
    // The page is built from the positions before the 30 shift: this graphic is at 380 in the
    // patched list but starts from 350 here, giving 404.
    EXPECT_EQ(page[2].y, 350u + 85 - 91 + 60);
    EXPECT_EQ(page[3].x, 170u);
    EXPECT_FLOAT_EQ(synth::wordFloat(page[3].scaleX), 2.5f + 26.666666f);
    EXPECT_FLOAT_EQ(synth::wordFloat(page[3].scaleY), 3.0f + 85.0f / 3);
    EXPECT_EQ(page[4].x, 440u);
    EXPECT_EQ(stringAt(chunks[size_t(a) + 2], page[11].kind), "recomp options");
    EXPECT_EQ(page[11].y, 99u);
    for (uint32_t i = 0; i < 8; ++i) {
        const Widget& row = page[12 + i];
        EXPECT_EQ(row.y, 139 + 30 * i);
        EXPECT_EQ(row.param, 256 + i);
        EXPECT_EQ(row.idFlags, ((16 + i) << 16) | 0x22);
        EXPECT_EQ(stringAt(chunks[size_t(a) + 2], row.kind), "x");
    }
    EXPECT_EQ(page[20].kind, 3u);
    EXPECT_EQ(page[20].y, 30u * 8 + 146);
    EXPECT_EQ(page[21].x, 307u);
    EXPECT_EQ(page[21].y, 30u * 8 + 152);
    EXPECT_EQ(stringAt(chunks[size_t(a) + 2], page[21].kind), "back");
    for (int b = 0; b < 4; ++b) EXPECT_EQ(page[22 + size_t(b)].y, 112u);
    EXPECT_FLOAT_EQ(synth::wordFloat(page[23].scaleX), 226.0f * 306 / 226);
    EXPECT_EQ(page[24].x, 440u);
    EXPECT_TRUE(recompmenu::patchInGameShell(patched).empty());
}

}  // namespace

namespace {

TEST(MenuPatch, SwitchedOffLeavesBothFilesSilently) {
    testsupport::LogCapture log;
    // The switch is read on each call, as the last check shows by patching again once it is unset.
    // EXPECT does not leave the test on failure, so unsetenv is still reached.
    setenv("GRIDFALL_NO_RECOMP_MENU", "1", 1);
    EXPECT_TRUE(recompmenu::inGameShellPatch(synth::inGameShellFile()).empty());
    EXPECT_TRUE(recompmenu::optionsPatch(synth::optionsFile()).empty());
    unsetenv("GRIDFALL_NO_RECOMP_MENU");
    EXPECT_FALSE(log.contains("recomp menu:"));
    EXPECT_EQ(recompmenu::optionsPatch(synth::optionsFile()), recompmenu::patchOptions(synth::optionsFile()));
}

}  // namespace

namespace {

// Words at the ends of the 32-bit range are moved with wrapping arithmetic, never overflowed.
TEST(MenuPatch, ExtremePositionsWrapInsteadOfOverflowing) {
    auto chunks = synth::inGameShellChunks();
    Widget far = wiff::readWidget(chunks[2].data, 5);  // a kind 15 graphic
    far.y = 0x80000000;
    wiff::writeWidget(far, chunks[2].data, 5);
    const auto patched = recompmenu::patchInGameShell(synth::wiffFile(chunks));
    ASSERT_FALSE(patched.empty());
    const auto out = readOk(patched);
    const auto page = widgetsOf(out[4]);
    // The result is 0x7FFFFFE1. No 85 is added, as it is for graphics low on the frame, which fits
    // a y compared as a negative signed number.
    EXPECT_EQ(page[4].y, 0x80000000u - 91 + 60);
    auto frameless = synth::inGameShellChunks();
    Widget frame = wiff::readWidget(frameless[2].data, 1);
    frame.scaleY = 0x7F800000;  // infinity
    wiff::writeWidget(frame, frameless[2].data, 1);
    // The other sizes are worked out from the frame, so one without a finite scale refuses the
    // whole file.
    EXPECT_TRUE(recompmenu::patchInGameShell(synth::wiffFile(frameless)).empty());
}

}  // namespace
