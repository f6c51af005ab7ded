/*
 * Tests the card that is kept as one raw image: a header block, two directory copies, two
 * allocation tables, then the data blocks from block 5 on. Tests build an image by formatting,
 * change it through the card object or directly on disk, and open it again to see which copies are
 * used. An external checker gives a second opinion on the resulting bytes. The later tests feed in
 * damaged or shortened images and require that broken ones are reported and left unchanged, and
 * that a short image is extended only when no file uses the lost part.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "corvane/card/card.h"
#include "corvane/card/card_raw.h"
#include "card_test_util.h"

using namespace corvane::card;
using cardtest::check_image;
using cardtest::read_bytes;
using cardtest::write_bytes;
namespace fs = std::filesystem;

namespace {

// 64 blocks of 8192 bytes.
constexpr uint64_t k4Mbit = 524288;

// The five blocks of the system area in host byte order. On disk they follow each other in this
// order, 8192 bytes each.
struct System {
    Header header;
    Directory dir[2];
    Bat bat[2];
};

// Rewrites the system area of an image on disk, with fresh checksums unless told otherwise.
void mutate(const fs::path& image, const std::function<void(System&)>& change, bool fix_checksums = true) {
    auto bytes = read_bytes(image);
    System s;
    std::memcpy(&s.header, bytes.data(), 8192);
    // Disk order is big-endian; the swap lets the change work on plain field values.
    swap_header(s.header);
    for (int i = 0; i < 2; ++i) {
        std::memcpy(&s.dir[i], bytes.data() + 8192 * (1 + i), 8192);
        std::memcpy(&s.bat[i], bytes.data() + 8192 * (3 + i), 8192);
        swap_directory(s.dir[i]);
        swap_bat(s.bat[i]);
    }
    change(s);
    // With fresh checksums the damage looks consistent and has to be found by checking the values.
    // Without them, the old checksums no longer match and the copy itself counts as damaged.
    if (fix_checksums) {
        update_checksums(s.header);
        for (int i = 0; i < 2; ++i) {
            update_checksums(s.dir[i]);
            update_checksums(s.bat[i]);
        }
    }
    // Swapping back comes after the checksums, which are updated while the fields are in host
    // order.
    swap_header(s.header);
    std::memcpy(bytes.data(), &s.header, 8192);
    for (int i = 0; i < 2; ++i) {
        swap_directory(s.dir[i]);
        swap_bat(s.bat[i]);
        std::memcpy(bytes.data() + 8192 * (1 + i), &s.dir[i], 8192);
        std::memcpy(bytes.data() + 8192 * (3 + i), &s.bat[i], 8192);
    }
    write_bytes(image, bytes);
}

// Holds the path of an image that does not exist yet. The helpers create it, so a test that calls
// neither starts without a card.
struct RawImage : ::testing::Test {
    fs::path dir;
    fs::path image;

    void SetUp() override {
        dir = cardtest::scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
        image = dir / "MemoryCardA.USA.raw";
    }
    void TearDown() override { fs::remove_all(dir); }

    void format(CardRawFile& card, uint16_t mbit = 4) {
        card.initialize("GKQE", "4T");
        // This open is expected to fail, but it is needed: it tells the card the path at which
        // format creates the image. The helper must therefore run while no image is there.
        EXPECT_FALSE(card.open(image));
        // An ASSERT in a helper ends the helper and not the test that called it.
        ASSERT_EQ(card.format(0, mbit, 0), 0);
    }

    // A formatted image with one file "SAVE1" of `blocks` blocks holding `fill`.
    void image_with_file(uint16_t blocks, uint8_t fill = 0x33, uint16_t mbit = 4) {
        CardRawFile card;
        format(card, mbit);
        CardFileHandle h;
        // On a fresh card this is entry 0, and its chain starts at block 5. The tests that damage
        // an image rely on both.
        ASSERT_EQ(card.create_file("SAVE1", blocks * 8192u, h), 0);
        std::vector<uint8_t> data(blocks * 8192u, fill);
        ASSERT_EQ(card.write(h, data.data(), int32_t(data.size())), 0);
        ASSERT_EQ(card.commit(), 0);
    }
};

}  // namespace

TEST_F(RawImage, FormatAtFourMbitPassesTheChecker) {
    CardRawFile card;
    format(card);
    EXPECT_EQ(fs::file_size(image), k4Mbit);
    auto c = check_image(image);
    EXPECT_EQ(c.status, 0) << c.output;
    // Both copies start with counter 0, and on a tie copy 1 is the live one.
    EXPECT_EQ(c.output, "ok size=4 dir=0,0 bat=0,0 live_dir=1 live_bat=1 files=0 free=59\n");
    EXPECT_EQ(card.check(), 0);
    int32_t bytes = 0, files = 0;
    card.free_space(bytes, files);
    EXPECT_EQ(bytes, 59 * 8192);
    EXPECT_EQ(files, 127);
    uint16_t c1 = 0, c2 = 0;
    card.header_checksums(c1, c2);
    EXPECT_EQ(c1, card.header().checksum);
    EXPECT_EQ(card.header().sram_bias, 0xFFFFFF40u);
    ProbeResult p = card.probe(image);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.memSize, 4);
    EXPECT_EQ(card.probe(dir / "none.raw").result, kResultNoCard);
    // The data blocks are erased.
    auto bytes_on_disk = read_bytes(image);
    // Block 5 is the first one after the system area.
    EXPECT_EQ(bytes_on_disk[5 * 8192], 0xFF);
    EXPECT_EQ(bytes_on_disk.back(), 0xFF);
}

TEST_F(RawImage, CreateAndCommitFlipTheLiveCopyAndReopenPicksIt) {
    CardRawFile card;
    format(card);
    CardFileHandle h;
    ASSERT_EQ(card.create_file("SAVE1", 8192, h), 0);
    EXPECT_EQ(h.fileNo, 0);
    // After formatting, copy 1 was live. The changed directory goes to the other copy with a
    // higher counter, so copy 0 takes over and the previous state stays in copy 1.
    EXPECT_EQ(card.live_directory(), 0);
    EXPECT_EQ(card.directory(0).update_counter, 1);
    ASSERT_EQ(card.commit(), 0);
    auto c = check_image(image);
    EXPECT_EQ(c.status, 0) << c.output;
    // Counters 1 and 0 in both pairs: the commit adds no second step for the same change.
    EXPECT_EQ(c.output, "ok size=4 dir=1,0 bat=1,0 live_dir=0 live_bat=0 files=1 free=58\n");

    CardRawFile again;
    again.initialize("GKQE", "4T");
    ASSERT_TRUE(again.open(image));
    EXPECT_EQ(again.check(), 0);
    EXPECT_EQ(again.live_directory(), 0);
    EXPECT_EQ(again.open_file("SAVE1", h), 0);
    EXPECT_EQ(again.create_file("SAVE1", 8192, h), kResultExist);
}

TEST_F(RawImage, EqualCountersMakeCopyOneLiveAndOneDamagedCopyIsRepaired) {
    image_with_file(1);
    // Copying the whole structure makes the counters equal too, which forces the tie.
    mutate(image, [](System& s) { s.dir[1] = s.dir[0]; s.bat[1] = s.bat[0]; });
    CardRawFile card;
    card.initialize("GKQE", "4T");
    ASSERT_TRUE(card.open(image));
    EXPECT_EQ(card.check(), 0);
    EXPECT_EQ(card.live_directory(), 1);
    // Damage directory copy 1 (checksums not fixed): copy 0 is used for both.
    mutate(image, [](System& s) { s.dir[1].entries[0].file_name[0] = 'Z'; }, false);
    ASSERT_TRUE(card.open(image));
    EXPECT_EQ(card.check(), 0);
    CardFileHandle h;
    // Copy 1 now spells the name with a Z, so finding SAVE1 shows that copy 0 was used although
    // copy 1 would win the tie.
    EXPECT_EQ(card.open_file("SAVE1", h), 0);
}

TEST_F(RawImage, DeletingAThreeBlockFileFreesThreeBlocks) {
    image_with_file(3);
    CardRawFile card;
    card.initialize("GKQE", "4T");
    ASSERT_TRUE(card.open(image));
    int32_t before = 0, files = 0;
    card.free_space(before, files);
    ASSERT_EQ(card.delete_file("SAVE1"), 0);
    ASSERT_EQ(card.commit(), 0);
    int32_t after = 0;
    card.free_space(after, files);
    // 56 free blocks before and 59 after: the whole chain is released, not just its first block.
    EXPECT_EQ(after - before, 3 * 8192);
    EXPECT_EQ(files, 127);
    auto c = check_image(image);
    EXPECT_EQ(c.status, 0) << c.output;
    EXPECT_NE(c.output.find("files=0 free=59"), std::string::npos) << c.output;
}

TEST_F(RawImage, ReadWriteAcrossBlocksAndLimits) {
    CardRawFile card;
    format(card);
    CardFileHandle h;
    // A takes block 5, so B starts at block 6. A mistake that used the file's offset without its
    // first block would hit A.
    ASSERT_EQ(card.create_file("A", 8192, h), 0);
    ASSERT_EQ(card.create_file("B", 3 * 8192, h), 0);
    std::vector<uint8_t> data(3 * 8192);
    // Mixing in the higher byte makes each 256-byte page of the data different, so blocks read in
    // the wrong order cannot compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i ^ (i >> 8));
    h.offset = 0;
    ASSERT_EQ(card.write(h, data.data(), int32_t(data.size())), 0);
    EXPECT_EQ(check_image(image).status, 0);

    CardRawFile again;
    again.initialize("GKQE", "4T");
    // No commit was called, and this second object still finds B with its data in the image.
    ASSERT_TRUE(again.open(image));
    CardFileHandle r;
    ASSERT_EQ(again.open_file("B", r), 0);
    std::vector<uint8_t> back(5000);
    // The read crosses a block border: 192 bytes come from the file's first block and 4808 from
    // its second.
    r.offset = 8000;
    ASSERT_EQ(again.read(r, back.data(), 5000), 0);
    EXPECT_EQ(std::memcmp(back.data(), data.data() + 8000, 5000), 0);
    // Here a read moves the handle, 8000 + 5000 = 13000. The folder card leaves the offset alone,
    // so code that works with both must set it before each transfer.
    EXPECT_EQ(r.offset, 13000);

    auto before = read_bytes(image);
    r.offset = 3 * 8192 - 10;
    // Ten bytes are left and eleven are asked for. The limit is checked before anything is
    // written, so the image stays the same.
    EXPECT_EQ(again.write(r, data.data(), 11), kResultLimit);
    EXPECT_EQ(read_bytes(image), before);
    r.offset = -1;
    EXPECT_EQ(again.read(r, back.data(), 1), kResultLimit);
    r.offset = 3 * 8192;
    EXPECT_EQ(again.read(r, back.data(), 1), kResultLimit);
    r.offset = 100;
    EXPECT_EQ(again.read(r, back.data(), 3 * 8192), kResultLimit);
    again.seek(r, 0, 2);
    EXPECT_EQ(r.offset, 3 * 8192);
    EXPECT_EQ(again.read(r, back.data(), 1), kResultLimit);
    CardFileHandle none;
    // A handle that was never opened belongs to no file.
    EXPECT_EQ(again.read(none, back.data(), 1), kResultNoFile);
    EXPECT_EQ(again.create_file("C", 8193, none), kResultFatal);
    EXPECT_EQ(again.create_file(std::string(33, 'c').c_str(), 8192, none), kResultNameTooLong);
    // 60 blocks are more than even an empty 4 Mbit card has; its 64 blocks include 5 for the
    // system.
    EXPECT_EQ(again.create_file("C", 60 * 8192, none), kResultInsSpace);
}

TEST_F(RawImage, HundredTwentyEighthFileGivesNoEntry) {
    CardRawFile card;
    // 16 Mbit give 256 blocks, 251 of them for files, so the 127 entries run out long before the
    // space does.
    format(card, 16);
    CardFileHandle h;
    for (int i = 0; i < 127; ++i) ASSERT_EQ(card.create_file(("F" + std::to_string(i)).c_str(), 8192, h), 0) << i;
    EXPECT_EQ(card.create_file("LAST", 8192, h), kResultNoEntry);
    ASSERT_EQ(card.commit(), 0);
    auto c = check_image(image);
    EXPECT_EQ(c.status, 0) << c.output;
    EXPECT_NE(c.output.find("files=127"), std::string::npos) << c.output;
}

TEST_F(RawImage, RenameAndStatusReachDiskAtCommit) {
    image_with_file(2);
    CardRawFile card;
    card.initialize("GKQE", "4T");
    ASSERT_TRUE(card.open(image));
    ASSERT_EQ(card.rename_file("SAVE1", "SAVE2"), 0);
    CardStat s{};
    ASSERT_EQ(card.get_status(0, s), 0);
    s.icon_addr = 0;
    s.banner_format = 1;
    s.icon_format = 0x0021;
    ASSERT_EQ(card.set_status(0, s), 0);
    // No explicit commit comes before this, so closing must bring the new name and status to disk.
    card.close();  // commits
    CardRawFile again;
    again.initialize("GKQE", "4T");
    ASSERT_TRUE(again.open(image));
    CardFileHandle h;
    ASSERT_EQ(again.open_file("SAVE2", h), 0);
    CardStat t{};
    ASSERT_EQ(again.get_status_of(h, t), 0);
    // The banner and the icons from address 0 end at 7680, as in the folder card's layout.
    EXPECT_EQ(t.offset_data, 7680u);
    EXPECT_EQ(t.length, 16384u);
    EXPECT_EQ(check_image(image).status, 0);
}

TEST_F(RawImage, GciImportAndExportRoundTrip) {
    auto gci = cardtest::make_gci("GKQE", "4T", "SAVE1", 2);
    for (size_t i = 64; i < gci.size(); ++i) gci[i] = uint8_t(i * 13);
    gci[7] = 1;  // banner format
    std::string path = image.string();
    // The image does not exist yet; the import creates it with 128 Mbit, which is 128 * 16 blocks.
    ASSERT_TRUE(raw_import_gci(path.c_str(), gci.data(), gci.size(), false));
    EXPECT_EQ(fs::file_size(image), 128u * 16 * 8192);
    EXPECT_EQ(check_image(image).status, 0);
    // The same name again: refused without replace, replaced with it.
    EXPECT_FALSE(raw_import_gci(path.c_str(), gci.data(), gci.size(), false));
    // One changed data byte makes the replacement visible in the later export.
    gci[100] ^= 0xFF;
    ASSERT_TRUE(raw_import_gci(path.c_str(), gci.data(), gci.size(), true));

    // Without a buffer the call returns the size needed, so a caller can ask first and allocate
    // then.
    EXPECT_EQ(raw_export_gci(path.c_str(), "GKQE", "4T", "SAVE1", nullptr, 0), gci.size());
    std::vector<uint8_t> out(gci.size());
    ASSERT_EQ(raw_export_gci(path.c_str(), "GKQE", "4T", "SAVE1", out.data(), out.size()), gci.size());
    // Everything but the first block travels unchanged.
    EXPECT_EQ(std::memcmp(out.data(), gci.data(), 54), 0);
    // Bytes 54 and 55 are left out: they hold the first block, which the card assigns itself on
    // import.
    EXPECT_EQ(std::memcmp(out.data() + 56, gci.data() + 56, gci.size() - 56), 0);

    std::vector<std::string> names;
    // The lambda captures nothing, so it can be passed as a plain function pointer; the list
    // travels through the user pointer.
    ASSERT_TRUE(raw_list_files(path.c_str(), "GKQE", "4T",
                               [](const char* name, void* user) {
                                   static_cast<std::vector<std::string>*>(user)->push_back(name);
                               },
                               &names));
    EXPECT_EQ(names, std::vector<std::string>{"SAVE1"});
    EXPECT_TRUE(raw_delete_file(path.c_str(), "GKQE", "4T", "SAVE1"));
    EXPECT_EQ(raw_export_gci(path.c_str(), "GKQE", "4T", "SAVE1", nullptr, 0), 0u);

    // Bad GCI bytes.
    auto wrong = cardtest::make_gci("GKQE", "4T", "SAVE1", 1, 0, 2);
    EXPECT_FALSE(raw_import_gci(path.c_str(), wrong.data(), wrong.size(), true));
    // 63 bytes are less than a header, and 64 are a header without the two blocks it announces.
    EXPECT_FALSE(raw_import_gci(path.c_str(), gci.data(), 63, true));
    EXPECT_FALSE(raw_import_gci(path.c_str(), gci.data(), 64, true));
    auto nameless = cardtest::make_gci("GKQE", "4T", "", 1);
    EXPECT_FALSE(raw_import_gci(path.c_str(), nameless.data(), nameless.size(), true));
    // The refused imports, those with replace included, must leave a consistent image behind.
    EXPECT_EQ(check_image(image).status, 0);
}

// Damaged cards with consistent checksums: -6 and the image untouched by any operation.
TEST_F(RawImage, HostileImagesAreBrokenAndLeftAlone) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        bool reads_file;  // the file's own operations also answer -6
    };
    // The first four cases break one file's chain while the sizes stay right, so the name can
    // still be opened. The other four make the card size wrong or let it disagree with the image
    // length, so nothing on the card can be used.
    const Case cases[] = {
        {"allocation-table cycle",
         [](const fs::path& p) {
             mutate(p, [](System& s) {
                 // Slot 1 stands for block 6, since the table starts at block 5. Both copies are
                 // changed, so it does not matter which one is live.
                 for (auto& b : s.bat) b.map[6 - 5] = 5;  // 5 -> 6 -> 5
             });
         },
         true},
        {"first block below 5", [](const fs::path& p) { mutate(p, [](System& s) { for (auto& d : s.dir) d.entries[0].first_block = 2; }); },
         true},
        {"chain shorter than the block count",
         [](const fs::path& p) { mutate(p, [](System& s) { for (auto& d : s.dir) d.entries[0].block_count = 5; }); }, true},
        {"chain leaves the card",
         [](const fs::path& p) { mutate(p, [](System& s) { for (auto& b : s.bat) b.map[6 - 5] = 4000; }); }, true},
        {"invalid card size", [](const fs::path& p) { mutate(p, [](System& s) { s.header.size_mbit = 5; }); }, false},
        {"huge card size", [](const fs::path& p) { mutate(p, [](System& s) { s.header.size_mbit = 0xFFFF; }); }, false},
        {"image shorter than its size", [](const fs::path& p) { fs::resize_file(p, k4Mbit - 8192); }, false},
        {"header claims more than the image",
         [](const fs::path& p) { mutate(p, [](System& s) { s.header.size_mbit = 8; }); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The helper below expects that there is no image, so the one from the previous case must
        // go first.
        fs::remove(image);
        image_with_file(3);
        c.damage(image);
        auto before = read_bytes(image);
        CardRawFile card;
        card.initialize("GKQE", "4T");
        card.open(image);
        // The answer that counts comes from check; the result of open is not looked at, since it
        // need not be the same for each case.
        EXPECT_EQ(card.check(), kResultBroken);
        CardFileHandle h;
        std::vector<uint8_t> buffer(3 * 8192);
        if (c.reads_file) {
            // Opening needs just the directory entry. The chain is checked when the data is
            // touched, and there each operation refuses.
            ASSERT_EQ(card.open_file("SAVE1", h), 0);
            EXPECT_EQ(card.read(h, buffer.data(), int32_t(buffer.size())), kResultBroken);
            h.offset = 0;
            EXPECT_EQ(card.write(h, buffer.data(), 8192), kResultBroken);
            EXPECT_EQ(card.delete_file("SAVE1"), kResultBroken);
            // Large enough for the header and three blocks, so a result of 0 cannot come from a
            // short buffer.
            uint8_t gci[64 + 3 * 8192];
            EXPECT_EQ(card.export_gci("SAVE1", gci, sizeof(gci)), 0u);
        } else {
            EXPECT_EQ(card.open_file("SAVE1", h), kResultBroken);
            EXPECT_EQ(card.create_file("NEW", 8192, h), kResultBroken);
            EXPECT_EQ(card.delete_file("SAVE1"), kResultBroken);
        }
        // Commit and close normally write the system area. On a broken card they must not, or the
        // evidence in the image would be overwritten.
        card.commit();
        card.close();
        EXPECT_EQ(read_bytes(image), before);
        std::string path = image.string();
        EXPECT_EQ(raw_export_gci(path.c_str(), "GKQE", "4T", "SAVE1", buffer.data(), buffer.size()), 0u);
        EXPECT_FALSE(raw_delete_file(path.c_str(), "GKQE", "4T", "SAVE1"));
    }
}

TEST_F(RawImage, TinyOrMissingImagesDoNotOpen) {
    CardRawFile card;
    card.initialize("GKQE", "4T");
    EXPECT_FALSE(card.open(image));
    EXPECT_EQ(card.check(), kResultNoCard);
    write_bytes(image, std::vector<uint8_t>(100, 0));
    EXPECT_FALSE(card.open(image));
    EXPECT_EQ(card.check(), kResultNoCard);
    write_bytes(image, std::vector<uint8_t>(5 * 8192, 0));
    // Five blocks are just the system area. The file opens because it is long enough to read, but
    // its content is no card, so a true result from open does not mean that the card is usable.
    EXPECT_TRUE(card.open(image));
    EXPECT_EQ(card.check(), kResultBroken);
}

TEST_F(RawImage, LegacyShortImageIsExtended) {
    {
        CardRawFile card;
        format(card);
    }
    // 0x78000 is 60 blocks, 4 fewer than the 64 that the header states. The inner scope above has
    // already destroyed the formatting card.
    fs::resize_file(image, 0x78000);
    CardRawFile card;
    card.initialize("GKQE", "4T");
    ASSERT_TRUE(card.open(image));
    EXPECT_EQ(fs::file_size(image), 0x80000u);
    auto bytes = read_bytes(image);
    // The added 32768 bytes look like erased blocks, the same as after formatting.
    for (size_t i = 0x78000; i < 0x80000; ++i) ASSERT_EQ(bytes[i], 0xFF) << i;
    EXPECT_EQ(card.check(), 0);
    EXPECT_EQ(check_image(image).status, 0);
}

TEST_F(RawImage, LegacyImageWithAllocatedTailIsNotRepaired) {
    // 59 blocks fill the card up to block 63, so the cut removes real file data from blocks 60 to
    // 63. Padding it with 0xFF would pass off lost data as good, so the length must stay as it is
    // and the card counts as broken.
    image_with_file(59);
    fs::resize_file(image, 0x78000);
    CardRawFile card;
    card.initialize("GKQE", "4T");
    card.open(image);
    EXPECT_EQ(fs::file_size(image), 0x78000u);
    EXPECT_EQ(card.check(), kResultBroken);
}
