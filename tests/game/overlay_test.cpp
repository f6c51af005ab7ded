// The disc overlay over the menus disc, with patch functions of the test's own: every read
// through the DVD worker's read path equals a reference view the test builds.
#include <algorithm>
#include <cstring>

#include "game/overlay.h"
#include "tests/game/overlay_support.h"

namespace {

using overlaytest::serve;

// The result is longer than the input and reversed, so the new size and the new bytes can both be
// told from the disc's own. Twelve input bytes, for instance, give 52.
std::vector<uint8_t> patchShell(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(in.rbegin(), in.rend());
    out.insert(out.end(), 40, 0xA5);
    return out;
}
// Every byte changes value and one more follows, so a read that still gave the disc's bytes, or
// stopped at the old size, would not match.
std::vector<uint8_t> patchOptions(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out = in;
    for (uint8_t& b : out) b ^= 0x5A;
    out.push_back(0x77);
    return out;
}
// An empty result means the member stays as it is on the disc: it gets no placement, its index
// entry is unchanged and no placement line is logged.
std::vector<uint8_t> leaveData(const std::vector<uint8_t>&) { return {}; }

// Registered as the game registers, before any read; names in any case.
const bool registered = [] {
    // The last two calls name a member that the archive lacks and an archive that the disc lacks.
    // Each must only produce a "not found" line and leave the other members alone.
    overlayRegister("SHELL", "InGameShell.wmp", patchShell);
    overlayRegister("shell", "data.bin", leaveData);
    overlayRegister("Shell", "OPTIONS.WMP", patchOptions);
    overlayRegister("shell", "missing.wmp", patchShell);
    overlayRegister("nowhere", "x.wmp", patchShell);
    return true;
}();

// The comparison is exact, case included, unlike the overlay's own lookup. An unknown path does
// not fail the test here: the caller gets a reference to a static empty record.
const synth::File& menusFile(const char* path) {
    for (const synth::File& f : synth::menusFiles()) {
        if (std::strcmp(f.path, path) == 0) return f;
    }
    static synth::File none{};
    return none;
}

// The start counts from the beginning of the disc, whereas the index stores offsets from the start
// of the zip. Subtract kShellZipOffset when going from one to the other.
struct Placed {
    uint64_t start;  // disc offset
    std::vector<uint8_t> bytes;
};

// The suite shares one opened disc and one reference. image_ is the disc as written to file, and
// view_ is the disc as a reader should see it, with patched index fields and the new members in
// place.
class OverlayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The capture starts before the disc is opened and lives as long as the suite, because the
        // overlay's log lines come once, at whichever test reads first.
        log_ = new testsupport::LogCapture();
        image_ = synth::buildImage("menus");
        overlaytest::openImage(image_);
        // The reference: the file after the zip ends where the first placement begins.
        const synth::File& after = menusFile("shell_after.bin");
        // The rounding is done on the distance from the zip, not on the disc offset. A distance of
        // 0x123456 becomes 0x200000, while an exact multiple of a MiB stays as it is.
        const uint64_t first = overlaytest::roundUpMiB(after.offset + after.size - synth::kShellZipOffset);
        const auto& members = synth::shellMembers();
        // Members 1 and 2 are the patched ones; member 0 is the plain data. The second start, one
        // MiB on, holds only while the first patched member fits in a MiB.
        placed_ = {{synth::kShellZipOffset + first, patchShell(members[1].bytes)},
                   {synth::kShellZipOffset + first + 0x100000, patchOptions(members[2].bytes)}};
        view_ = image_;
        // The extra 0x1000 zero bytes give reads that run past the last member something to be
        // compared with.
        view_.resize(std::max<size_t>(view_.size(), placed_[1].start + placed_[1].bytes.size() + 0x1000), 0);
        for (int m = 0; m < 2; ++m) {
            // The index has an 8-byte header and 12-byte entries holding name offset, size and
            // data offset. The size word of entry m + 1 is therefore at 12 + 12 * (m + 1): byte 24
            // for m = 0 and byte 36 for m = 1.
            const uint32_t entry = synth::kShellIndexOffset + 12 + 12 * (m + 1);
            synth::put32(view_, entry, uint32_t(placed_[m].bytes.size()));
            synth::put32(view_, entry + 4, uint32_t(placed_[m].start - synth::kShellZipOffset));
            std::copy(placed_[m].bytes.begin(), placed_[m].bytes.end(), view_.begin() + long(placed_[m].start));
        }
    }
    static void TearDownTestSuite() {
        delete log_;
        log_ = nullptr;
    }

    // Checks one range twice: through the DVD read path against view_, then by asking the overlay
    // directly. The range must lie within view_. The direct call answers true when the read starts
    // inside a placed member, and false for index reads, although their bytes are patched.
    static void expectView(uint64_t offset, uint32_t length, bool expectInside) {
        SCOPED_TRACE(testing::Message() << "read at 0x" << std::hex << offset << " length 0x" << length);
        std::vector<uint8_t> want(view_.begin() + long(offset), view_.begin() + long(offset + length));
        bool ok = false;
        std::vector<uint8_t> got = serve(offset, length, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(got, want);
        std::vector<uint8_t> probe(length, 0);
        EXPECT_EQ(overlayRead(offset, probe.data(), length), expectInside);
    }

    static testsupport::LogCapture* log_;
    static std::vector<uint8_t> image_, view_;
    static std::vector<Placed> placed_;
};

testsupport::LogCapture* OverlayTest::log_ = nullptr;
std::vector<uint8_t> OverlayTest::image_, OverlayTest::view_;
std::vector<Placed> OverlayTest::placed_;

TEST_F(OverlayTest, WholeIndexShowsBothPatchedEntriesAndNothingElse) {
    const synth::File& zih = menusFile("shell.zih");
    expectView(zih.offset, zih.size, false);
    std::vector<uint8_t> got = serve(zih.offset, zih.size);
    const std::vector<uint8_t>& original = synth::shellIndex();
    size_t differing = 0;
    // Counted because the loop below would also accept an index that was not patched at all.
    for (size_t i = 0; i < got.size(); ++i) differing += got[i] != original[i];
    EXPECT_GT(differing, 0u);
    // Only the size and offset words of entries 1 and 2 may differ.
    for (size_t i = 0; i < got.size(); ++i) {
        // Bytes 24 to 31 belong to entry 1 and 36 to 43 to entry 2. Bytes 32 to 35 between them
        // are entry 2's name offset, which must survive.
        const bool field = (i >= 24 && i < 32) || (i >= 36 && i < 44);
        if (!field) {
            EXPECT_EQ(got[i], original[i]) << "index byte " << i;
        }
    }
    EXPECT_EQ(synth::get32(got, 24), placed_[0].bytes.size());
    EXPECT_EQ(synth::get32(got, 28), placed_[0].start - synth::kShellZipOffset);
    EXPECT_EQ(synth::get32(got, 36), placed_[1].bytes.size());
    EXPECT_EQ(synth::get32(got, 40), placed_[1].start - synth::kShellZipOffset);
}

// Each range crosses or touches a border where a copy could be off by one. The 8 bytes at index
// offset 20, for example, take in entry 1's untouched name offset and its patched size. The read
// from 3 bytes into the first member runs 0x43 bytes past its end.
TEST_F(OverlayTest, ReadsAcrossEdgesMatchTheReference) {
    const synth::File& zih = menusFile("shell.zih");
    const synth::File& after = menusFile("shell_after.bin");
    struct Case {
        uint64_t offset;
        uint32_t length;
        bool inside;
    } cases[] = {
        {zih.offset - 8, 16, false},                  // into the index's start
        {zih.offset + zih.size - 5, 12, false},       // out of its end
        {zih.offset + 20, 8, false},                  // one patched field
        {zih.offset - 0x800, zih.size + 0x1000, false},
        {placed_[0].start - 1, 64, false},            // disc byte, then the member
        {placed_[0].start, 64, true},
        {placed_[0].start + 3, uint32_t(placed_[0].bytes.size()) + 0x40, true},  // past its end: zeros
        {placed_[1].start - 0x10, 0x20, false},
        {placed_[1].start + placed_[1].bytes.size() - 1, 1, true},
        {placed_[1].start + placed_[1].bytes.size(), 16, false},
        {after.offset, after.size, false},            // the file after the zip, all of it
        {after.offset - 4, 8, false},
        {synth::kShellZipOffset, uint32_t(synth::shellZip().size()), false},  // members in place unchanged
        {0x18000, 0x8000, false},
    };
    for (const Case& c : cases) expectView(c.offset, c.length, c.inside);
}

TEST_F(OverlayTest, ThePlainMemberAndTheFileAfterTheZipKeepTheirBytes) {
    const auto& data = synth::shellMembers()[0];
    EXPECT_EQ(serve(synth::kShellZipOffset + data.offset, uint32_t(data.bytes.size())), data.bytes);
    const synth::File& after = menusFile("shell_after.bin");
    std::vector<uint8_t> got = serve(after.offset, after.size);
    // ASSERT stops at the first wrong byte, so a shifted file gives one failure instead of one per
    // byte.
    for (uint32_t i = 0; i < after.size; ++i) ASSERT_EQ(got[i], synth::fileByte(after, i)) << i;
}

TEST_F(OverlayTest, BuildLogsEachPlacedMemberAndEachMissingOne) {
    // A read is what makes the overlay build, so this test also works when it is run alone.
    serve(0, 16);
    const std::string text = log_->text();
    const auto& members = synth::shellMembers();
    // m counts placed members, so the archive member is m + 1. The log gives names in lower case,
    // whatever case they were registered in.
    for (auto [name, m] : {std::pair{"ingameshell.wmp", 0}, std::pair{"options.wmp", 1}}) {
        const std::string line = std::string("disc overlay: shell/") + name + " " +
                                 std::to_string(members[size_t(m) + 1].bytes.size()) + " -> " +
                                 std::to_string(placed_[size_t(m)].bytes.size()) + " bytes";
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_NE(text.find("disc overlay: missing.wmp not found in shell"), std::string::npos);
    EXPECT_NE(text.find("disc overlay: x.wmp not found in nowhere"), std::string::npos);
    EXPECT_EQ(text.find("disc overlay: shell/data.bin"), std::string::npos);
}

TEST_F(OverlayTest, PathsMatchWithoutCaseAndOneLeadingSlash) {
    // The disc names "SHELL.ZIP"; a copy of the list with "/shell.zih" and a nested
    // "menus/shell.zip" placed later still finds the archive.
    std::vector<DiscFile> saved = theDisc.files;
    for (DiscFile& f : theDisc.files) {
        if (f.path == "shell.zih") f.path = "/shell.zih";
    }
    theDisc.files.push_back({"menus/shell.zip", 0x10000, 44});
    const synth::File& zih = menusFile("shell.zih");
    expectView(zih.offset, zih.size, false);
    // The checks in expectView are EXPECTs, which do not leave the test, so this line is reached
    // even after a mismatch.
    theDisc.files = saved;
}

}  // namespace
