/*
 * Tests the card that is kept as a folder with one GCI file per save: a 64-byte header followed by
 * the data blocks. Opening the folder scans it into a list of entries, and later calls find saves
 * through that list by name or file number. Many tests therefore open the folder a second time, to
 * compare what is on disk with what the object remembers. Data writes go to the file at once,
 * while status changes wait in memory for a commit. Failed scans and occupied paths put the object
 * in an error state that lasts until the next open.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "corvane/card/card_gci.h"
#include "card_test_util.h"

using namespace corvane::card;
using cardtest::make_gci;
using cardtest::read_bytes;
using cardtest::write_bytes;
namespace fs = std::filesystem;

namespace {

// Gives each test a scratch folder keyed by its name and a card set to game GKQE, maker 4T. The
// card is not opened here, so a test must call open before it can use files.
struct GciFolder : ::testing::Test {
    fs::path dir;
    CardGciFolder card;

    void SetUp() override {
        dir = cardtest::scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
        card.initialize("GKQE", "4T");
    }
    // Runs before the card member is destroyed, so the object outlives its folder.
    void TearDown() override { fs::remove_all(dir); }
};

}  // namespace

TEST(GciNames, CanonicalNames) {
    // The name on disk is maker code, game code, then file name. Codes of the wrong length, names
    // over 32 characters and embedded zero bytes give an empty string instead of a shortened name.
    EXPECT_EQ(gci_file_name("GKQE", "4T", "SAVE1"), "4T-GKQE-SAVE1.gci");
    EXPECT_EQ(gci_file_name("GKQE", "4T", "A/B"), "4T-GKQE-A_B.gci");
    // Nine characters are replaced one for one, the control character among them. The escape ends
    // before the z, which is not a hexadecimal digit.
    EXPECT_EQ(gci_file_name("GKQE", "4T", "a<>:\"\\|?*\x01z"), "4T-GKQE-a_________z.gci");
    EXPECT_EQ(gci_file_name("GKQ", "4T", "x"), "");
    EXPECT_EQ(gci_file_name("GKQE", "4", "x"), "");
    EXPECT_EQ(gci_file_name("GKQE", "4T", std::string(33, 'x')), "");
    // The explicit length keeps the zero byte inside a four-character code; a plain literal would
    // end after "GK" and test the length check again.
    EXPECT_EQ(gci_file_name(std::string_view("GK\0E", 4), "4T", "x"), "");
    EXPECT_TRUE(is_canonical_gci_name("4T-GKQE-SAVE1.gci"));
    EXPECT_TRUE(is_canonical_gci_name("4T-GKQE-A_B.gci"));
    EXPECT_FALSE(is_canonical_gci_name("save1.gci"));
    EXPECT_FALSE(is_canonical_gci_name("4T-GKQE-A/B.gci"));
    EXPECT_FALSE(is_canonical_gci_name("4T-GKQE-SAVE1.GCI"));
    char buffer[64];
    // The result is the size needed with the terminator: 17 characters and one zero byte.
    EXPECT_EQ(copy_gci_file_name("GKQE", "4T", "SAVE1", buffer, sizeof(buffer)), 18u);
    EXPECT_STREQ(buffer, "4T-GKQE-SAVE1.gci");
    // A buffer that is too small gets an empty string, and the result is still the needed size, so
    // a caller can compare it with the buffer size and try again.
    EXPECT_EQ(copy_gci_file_name("GKQE", "4T", "SAVE1", buffer, 5), 18u);
    EXPECT_STREQ(buffer, "");
}

TEST_F(GciFolder, FreshObjectAnswersNoCard) {
    CardFileHandle h;
    EXPECT_EQ(card.check(), kResultNoCard);
    EXPECT_EQ(card.create_file("SAVE1", 8192, h), kResultNoCard);
    EXPECT_EQ(card.fast_open(0, h), kResultNoCard);
    EXPECT_EQ(card.commit(), kResultNoCard);
    EXPECT_EQ(card.probe(dir / "missing").result, kResultNoCard);
    // probe looks at the path it is given and needs no open card.
    ProbeResult p = card.probe(dir);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.memSize, 128);
    EXPECT_EQ(p.sectorSize, 8192);
    EXPECT_FALSE(card.open(dir / "missing"));
    EXPECT_EQ(card.check(), kResultNoCard);
}

// Links are not cards: a linked card folder probes as no card, and a linked GCI file (or a
// folder with a GCI name) is left out of the scan.
TEST_F(GciFolder, LinksAreNotCardsOrSaves) {
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    EXPECT_EQ(card.probe(dir / "real").result, 0);
    ProbeResult p = card.probe(dir / "linked");
    EXPECT_EQ(p.result, kResultNoCard);
    EXPECT_EQ(p.memSize, 0);
    EXPECT_EQ(p.sectorSize, 0);

    // The link's target is a well-formed save, so being a link is the one reason to leave it out.
    write_bytes(dir / "outside.gci", make_gci("GKQE", "4T", "LINK", 1));
    fs::create_symlink(dir / "outside.gci", dir / "real" / "4T-GKQE-LINK.gci");
    fs::create_directories(dir / "real" / "4T-GKQE-DIR.gci");
    write_bytes(dir / "real" / "4T-GKQE-SAVE1.gci", make_gci("GKQE", "4T", "SAVE1", 1));
    ASSERT_TRUE(card.open(dir / "real"));
    ASSERT_EQ(card.files().size(), 1u);
    CardFileHandle h;
    EXPECT_EQ(card.open_file("SAVE1", h), 0);
    // The link occupies the canonical path of LINK: reported, not followed.
    EXPECT_EQ(card.open_file("LINK", h), kResultIoError);
}

TEST_F(GciFolder, EmptyFolderIsReadyWithFullCapacity) {
    ASSERT_TRUE(card.open(dir));
    EXPECT_EQ(card.check(), 0);
    int32_t bytes = 0, files = 0;
    card.free_space(bytes, files);
    // 128 Mbit at 16 blocks each make 2048 blocks; without the 5 system blocks, 2043 * 8192 =
    // 16736256 bytes.
    EXPECT_EQ(bytes, 16736256);
    EXPECT_EQ(files, 127);
}

TEST_F(GciFolder, ScanListsCanonicalFilesAndSkipsOthers) {
    write_bytes(dir / "4T-GKQE-SAVE1.gci", make_gci("GKQE", "4T", "SAVE1", 1));
    // The content is good but the name is not canonical, so this file is skipped. A file counts
    // when its name is the one built from the identity in its header.
    write_bytes(dir / "save1.gci", make_gci("GKQE", "4T", "SAVE1", 1));
    write_bytes(dir / "4T-GKQE-OTHER.gci", make_gci("GKQE", "4T", "SAVE2", 1));  // identity differs
    write_bytes(dir / "4T-GKQE-SAVE1.gci.tmp-123", {1, 2, 3});                   // stray temporary
    fs::create_directories(dir / "_deleted");
    ASSERT_TRUE(card.open(dir));
    ASSERT_EQ(card.files().size(), 1u);
    CardFileHandle h;
    EXPECT_EQ(card.open_file("SAVE1", h), 0);
    // Skipped files use up no file numbers.
    EXPECT_EQ(h.fileNo, 0);
    EXPECT_EQ(h.offset, 0);
}

TEST_F(GciFolder, SizeThatDisagreesWithTheHeaderBreaksTheScan) {
    // The header says one block but the data has another length. Unlike a file with a foreign
    // name, a canonical file with a wrong size is not skipped: it makes the whole open fail.
    write_bytes(dir / "4T-GKQE-SAVE1.gci", make_gci("GKQE", "4T", "SAVE1", 1, 0, 2));
    EXPECT_FALSE(card.open(dir));
    EXPECT_EQ(card.check(), kResultIoError);
    CardFileHandle h;
    // The error of the scan stays with the card, so later calls answer it too and a new save
    // cannot be added to a folder that was not understood.
    EXPECT_EQ(card.open_file("SAVE1", h), kResultIoError);
    EXPECT_EQ(card.create_file("NEW", 8192, h), kResultIoError);
    // Zero blocks and a file shorter than its entry.
    write_bytes(dir / "4T-GKQE-SAVE1.gci", make_gci("GKQE", "4T", "SAVE1", 0));
    EXPECT_FALSE(card.open(dir));
    EXPECT_EQ(card.check(), kResultIoError);
    // Two bytes cannot even hold the 64-byte header.
    write_bytes(dir / "4T-GKQE-SAVE1.gci", {'G', 'K'});
    EXPECT_FALSE(card.open(dir));
    EXPECT_EQ(card.check(), kResultIoError);
}

TEST_F(GciFolder, HundredTwentyEighthFileBreaksTheCard) {
    // The directory has 127 entries. One file too many fails the open instead of being dropped
    // from the list without notice.
    for (int i = 0; i < 128; ++i) {
        std::string name = "F" + std::to_string(i);
        write_bytes(dir / gci_file_name("GKQE", "4T", name), make_gci("GKQE", "4T", name.c_str(), 1));
    }
    EXPECT_FALSE(card.open(dir));
    EXPECT_EQ(card.check(), kResultBroken);
    fs::remove(dir / gci_file_name("GKQE", "4T", "F0"));
    ASSERT_TRUE(card.open(dir));
    CardFileHandle h;
    // With F0 gone its name is free again and most of the 2043 blocks are unused, so the refusal
    // comes from the full directory alone.
    EXPECT_EQ(card.create_file("F0", 8192, h), kResultNoEntry);
}

TEST_F(GciFolder, CreateWriteReadAndLimits) {
    ASSERT_TRUE(card.open(dir));
    CardFileHandle h;
    ASSERT_EQ(card.create_file("SAVE1", 16384, h), 0);
    EXPECT_EQ(h.fileNo, 0);
    fs::path file = dir / "4T-GKQE-SAVE1.gci";
    // 64 bytes of header and two blocks: 64 + 16384 = 16448.
    EXPECT_EQ(fs::file_size(file), 16448u);
    int32_t bytes = 0, files = 0;
    card.free_space(bytes, files);
    EXPECT_EQ(bytes, 16736256 - 16384);
    EXPECT_EQ(files, 126);
    CardFileHandle again;
    // The name decides; asking for another size does not make it a different file.
    EXPECT_EQ(card.create_file("SAVE1", 8192, again), kResultExist);

    // The header on disk is the entry in on-card order.
    auto disk = read_bytes(file);
    EXPECT_EQ(std::memcmp(disk.data(), "GKQE4T", 6), 0);
    EXPECT_EQ(std::memcmp(disk.data() + 8, "SAVE1", 6), 0);
    EXPECT_EQ(disk[52], 4);        // permissions
    EXPECT_EQ(disk[57], 2);        // block count
    EXPECT_EQ(disk[55], 5);        // first block
    EXPECT_EQ(disk[44], 0xFF);     // no icon

    std::vector<uint8_t> data(16384);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    ASSERT_EQ(card.write(h, data.data(), int32_t(data.size())), 0);
    std::vector<uint8_t> back(16384);
    ASSERT_EQ(card.read(h, back.data(), int32_t(back.size())), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(h.offset, 0);  // neither moves the handle

    h.offset = 16384 - 4;
    // 16380 + 8 passes the end at 16384. The request is refused as a whole, not cut to the 4 bytes
    // that would fit.
    EXPECT_EQ(card.write(h, data.data(), 8), kResultLimit);
    h.offset = -1;
    EXPECT_EQ(card.read(h, back.data(), 1), kResultLimit);
    // Origin 2 counts from the end of the file. Standing at the end is allowed, but reading even
    // one byte there is not.
    card.seek(h, 0, 2);
    EXPECT_EQ(h.offset, 16384);
    EXPECT_EQ(card.read(h, back.data(), 1), kResultLimit);
    EXPECT_EQ(card.read(h, back.data(), -1), kResultLimit);

    EXPECT_EQ(card.close_file(h), 0);
    EXPECT_EQ(card.close_file(h), kResultNoFile);
    h.offset = 0;
    EXPECT_EQ(card.write(h, data.data(), 8), kResultNoCard);  // not open

    EXPECT_EQ(card.create_file(std::string(33, 'x').c_str(), 8192, again), kResultNameTooLong);
    EXPECT_EQ(card.create_file("S", 8193, again), kResultFatal);
    EXPECT_EQ(card.create_file("S", 0, again), kResultFatal);
    EXPECT_EQ(card.create_file("", 8192, again), kResultFatal);
    // The existing save holds two blocks, so 2041 are free and 2043 do not fit.
    EXPECT_EQ(card.create_file("BIG", 2043 * 8192, again), kResultInsSpace);
}

TEST_F(GciFolder, OneBlockFileWriteAtItsEndIsRefused) {
    ASSERT_TRUE(card.open(dir));
    CardFileHandle h;
    ASSERT_EQ(card.create_file("ONE", 8192, h), 0);
    uint8_t b = 1;
    // The offset is one past the last byte. A write here would make the file longer than its
    // header says, which the next scan would treat as an error.
    h.offset = 8192;
    EXPECT_EQ(card.write(h, &b, 1), kResultLimit);
}

TEST_F(GciFolder, DeleteMovesToDeletedAndNumberIsReused) {
    ASSERT_TRUE(card.open(dir));
    CardFileHandle h;
    ASSERT_EQ(card.create_file("SAVE1", 8192, h), 0);
    ASSERT_EQ(card.create_file("SAVE2", 8192, h), 0);
    // Deleting by number moves the save into a subfolder, so its bytes stay on disk while the name
    // and the number become free.
    EXPECT_EQ(card.fast_delete(0), 0);
    EXPECT_FALSE(fs::exists(dir / "4T-GKQE-SAVE1.gci"));
    EXPECT_TRUE(fs::exists(dir / "_deleted" / "4T-GKQE-SAVE1.gci"));
    EXPECT_EQ(card.open_file("SAVE1", h), kResultNoFile);
    EXPECT_EQ(card.fast_delete(0), kResultNoFile);
    ASSERT_EQ(card.create_file("SAVE3", 8192, h), 0);
    // SAVE3 takes the lowest free number. A file number kept from before a delete can therefore
    // point at another save.
    EXPECT_EQ(h.fileNo, 0);
    EXPECT_EQ(card.delete_file("SAVE2"), 0);
    EXPECT_EQ(card.delete_file("SAVE2"), kResultNoFile);
    // A rescan ignores the _deleted folder.
    ASSERT_TRUE(card.open(dir));
    EXPECT_EQ(card.files().size(), 1u);
}

TEST_F(GciFolder, SlashNameAndOccupiedPath) {
    ASSERT_TRUE(card.open(dir));
    CardFileHandle h;
    ASSERT_EQ(card.create_file("A/B", 8192, h), 0);
    EXPECT_TRUE(fs::exists(dir / "4T-GKQE-A_B.gci"));
    // Opening again proves that the real name comes from the header; the underscore in the path
    // cannot be turned back into a slash.
    ASSERT_TRUE(card.open(dir));
    EXPECT_EQ(card.open_file("A/B", h), 0);
    // A file at the canonical path that did not scan (another identity) is reported.
    write_bytes(dir / "4T-GKQE-X.gci", make_gci("GKQE", "4T", "Y", 1));
    ASSERT_TRUE(card.open(dir));
    EXPECT_EQ(card.open_file("X", h), kResultIoError);
    // The failed open_file has put the card itself in the error state, so it must be opened again
    // before the next check.
    EXPECT_EQ(card.check(), kResultIoError);
    ASSERT_TRUE(card.open(dir));
    // create_file answers that the file exists and does not overwrite the unknown one.
    EXPECT_EQ(card.create_file("X", 8192, h), kResultExist);
}

TEST_F(GciFolder, StatusChangesReachOnlyTheHeaderAtCommit) {
    ASSERT_TRUE(card.open(dir));
    CardFileHandle h;
    ASSERT_EQ(card.create_file("SAVE1", 8192, h), 0);
    std::vector<uint8_t> data(8192, 0xAB);
    ASSERT_EQ(card.write(h, data.data(), 8192), 0);
    fs::path file = dir / "4T-GKQE-SAVE1.gci";
    auto before = read_bytes(file);
    CardStat s{};
    ASSERT_EQ(card.get_status(0, s), 0);
    s.icon_addr = 0;
    s.banner_format = 1;
    s.icon_format = 0x0021;
    s.comment_addr = 0x1E00;
    // The new status is held in memory until the commit, as the unchanged file shows.
    ASSERT_EQ(card.set_status(0, s), 0);
    EXPECT_EQ(read_bytes(file), before);  // nothing yet
    ASSERT_EQ(card.commit(), 0);
    auto after = read_bytes(file);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(std::memcmp(after.data(), before.data(), 64), 0);
    // The commit rewrites the 64 header bytes and leaves the data block as it was.
    EXPECT_EQ(std::memcmp(after.data() + 64, before.data() + 64, 8192), 0);
    EXPECT_EQ(after[7], 1);  // banner format
    ASSERT_TRUE(card.open(dir));
    CardStat t{};
    ASSERT_EQ(card.get_status(0, t), 0);
    // Banner format 1 and icon formats 0x0021 at address 0 put the icon palette at 7168; this
    // shows that the three picture fields came back from disk.
    EXPECT_EQ(t.offset_icon_tlut, 7168u);
    EXPECT_EQ(t.comment_addr, 0x1E00u);
    EXPECT_EQ(card.get_status(5, t), kResultNoFile);
}

TEST_F(GciFolder, RenameKeepsDataAndPendingStatus) {
    ASSERT_TRUE(card.open(dir));
    CardFileHandle h;
    ASSERT_EQ(card.create_file("OLD", 8192, h), 0);
    std::vector<uint8_t> data(8192, 0x5C);
    ASSERT_EQ(card.write(h, data.data(), 8192), 0);
    ASSERT_EQ(card.create_file("OTHER", 8192, h), 0);
    CardStat s{};
    card.get_status(0, s);
    s.icon_speed = 3;
    // This status is still uncommitted when the renames begin, and the three refused ones must not
    // lose it.
    card.set_status(0, s);
    EXPECT_EQ(card.rename_file("OLD", "OTHER"), kResultExist);
    EXPECT_EQ(card.rename_file("NONE", "X"), kResultNoFile);
    EXPECT_EQ(card.rename_file("OLD", std::string(33, 'n').c_str()), kResultNameTooLong);
    ASSERT_EQ(card.rename_file("OLD", "NEW"), 0);
    EXPECT_FALSE(fs::exists(dir / "4T-GKQE-OLD.gci"));
    auto bytes = read_bytes(dir / "4T-GKQE-NEW.gci");
    // The renamed file keeps header and data together: 64 + 8192 bytes, with the first data byte
    // at 64.
    ASSERT_EQ(bytes.size(), 8256u);
    EXPECT_EQ(bytes[64], 0x5C);
    ASSERT_TRUE(card.open(dir));
    ASSERT_EQ(card.open_file("NEW", h), 0);
    CardStat t{};
    card.get_status(h.fileNo, t);
    // No commit was called, yet the pending speed is found after opening again.
    EXPECT_EQ(t.icon_speed, 3);
}

TEST_F(GciFolder, OtherGamesAreLoadedButNotSeen) {
    write_bytes(dir / "01-GOTH-SAVE1.gci", make_gci("GOTH", "01", "SAVE1", 3));
    ASSERT_TRUE(card.open(dir));
    EXPECT_EQ(card.files().size(), 1u);
    CardFileHandle h;
    // The name matches but the game and maker do not, so this card does not see the save. It still
    // takes up blocks and an entry.
    EXPECT_EQ(card.open_file("SAVE1", h), kResultNoFile);
    int32_t bytes = 0, files = 0;
    card.free_space(bytes, files);
    EXPECT_EQ(bytes, (2043 - 3) * 8192);
    EXPECT_EQ(files, 126);
}

TEST_F(GciFolder, FormatCreatesTheFolderAndKeepsFiles) {
    fs::path sub = dir / "USA" / "Card A";
    // The open fails, but the card remembers the path, and format then creates the missing folders
    // there.
    EXPECT_FALSE(card.open(sub));
    EXPECT_EQ(card.format(0, 128, 0), 0);
    EXPECT_TRUE(fs::is_directory(sub));
    EXPECT_EQ(card.check(), 0);
    CardFileHandle h;
    ASSERT_EQ(card.create_file("SAVE1", 8192, h), 0);
    // Formatting a folder that already exists keeps the saves in it.
    EXPECT_EQ(card.format(0, 128, 0), 0);
    EXPECT_TRUE(fs::exists(sub / "4T-GKQE-SAVE1.gci"));
    card.close();
    EXPECT_EQ(card.check(), kResultNoCard);
    EXPECT_EQ(card.format(0, 128, 0), kResultIoError);  // no folder path any more
}
