/*
 * Tests the card's on-disk structures as plain data in memory, without an image or a folder.
 * Checksummed blocks are set up, altered and verified again. Directory entries are created and
 * looked up by game code, maker code and name, and block chains are allocated, walked and freed in
 * a table whose first slot stands for block 5. The status tests turn an entry into picture and
 * data offsets and copy a caller's status back into it. The last test changes the time zone of the
 * process to check the card clock.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "corvane/card/card_fs.h"

using namespace corvane::card;

TEST(CardChecksums, SumOfFFFFIsStoredAsZero) {
    // One word 0xFFFF: the sum is 0xFFFF (stored as 0), the inverse sum is 0.
    uint8_t one[2] = {0xFF, 0xFF};
    Checksums c = compute_checksums(one, 1);
    EXPECT_EQ(c.checksum, 0);
    EXPECT_EQ(c.inverse, 0);
    // Words 0x0001, 0x0002: sum 3, inverse 0xFFFE + 0xFFFD = 0xFFFB.
    uint8_t two[4] = {0, 1, 0, 2};
    c = compute_checksums(two, 2);
    EXPECT_EQ(c.checksum, 3);
    EXPECT_EQ(c.inverse, 0xFFFB);
}

TEST(CardBlocks, FreshBlocksVerifyAndDamageIsSeen) {
    Directory dir;
    init_directory(dir);
    EXPECT_TRUE(verify(dir));
    EXPECT_EQ(dir.update_counter, 0);
    EXPECT_EQ(free_entry_count(dir), 127);
    dir.entries[3].file_name[0] = 'x';
    EXPECT_FALSE(verify(dir));

    Bat bat;
    init_bat(bat, 64);
    EXPECT_TRUE(verify(bat));
    // A 64-block card keeps 5 blocks for its system area, so 59 are free. last_allocated starts at
    // 4 so that the first search begins at block 5.
    EXPECT_EQ(bat.free_blocks, 59);
    EXPECT_EQ(bat.last_allocated, 4);
    bat.map[10] = 7;
    EXPECT_FALSE(verify(bat));

    Header h;
    std::memset(&h, 0xFF, sizeof(h));
    h.size_mbit = 4;
    update_checksums(h);
    EXPECT_TRUE(verify(h));
    h.encoding = 1;
    EXPECT_FALSE(verify(h));
}

TEST(CardBlocks, SwapPutsFieldsBigEndianAtTheirOffsets) {
    DirEntry e;
    std::memset(&e, 0, sizeof(e));
    e.first_block = 0x0105;
    e.block_count = 2;
    e.comment_addr = 0x11223344;
    swap_entry(e);
    auto* b = reinterpret_cast<const uint8_t*>(&e);
    EXPECT_EQ(b[54], 0x01);
    EXPECT_EQ(b[55], 0x05);
    // Bytes 56 and 57 hold the count; in big-endian order the 2 lands in the second of them.
    EXPECT_EQ(b[57], 2);
    EXPECT_EQ(b[60], 0x11);
    EXPECT_EQ(b[63], 0x44);
}

TEST(CardDirectory, FindAndCreate) {
    Directory dir;
    init_directory(dir);
    DirEntry* a = create_entry(dir, "GKQE", "4T", "SAVE1");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(entry_index(dir, a), 0);
    // The same file name under another game and maker is another file and gets its own entry.
    DirEntry* b = create_entry(dir, "GOTH", "01", "SAVE1");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(find_entry(dir, "GKQE", "4T", "SAVE1"), a);
    EXPECT_EQ(find_entry(dir, "GOTH", "01", "SAVE1"), b);
    // A three-character game code does not filter.
    EXPECT_EQ(find_entry(dir, "GKQ", nullptr, "SAVE1"), a);
    EXPECT_EQ(find_entry(dir, "GKQE", "4T", "SAVE2"), nullptr);
    std::string long_name(33, 'x');
    DirEntry* c = create_entry(dir, "GKQE", "4T", long_name.c_str());
    ASSERT_NE(c, nullptr);  // stored with its first 32 characters
    // The search does not shorten the name it is given, so 33 characters never match the 32 that
    // were stored.
    EXPECT_EQ(find_entry(dir, "GKQE", "4T", long_name.c_str()), nullptr);
    EXPECT_EQ(find_entry(dir, "GKQE", "4T", long_name.substr(0, 32).c_str()), c);
    // Entry 1 belongs to GOTH, so the search passes it and stops at entry 2.
    EXPECT_EQ(next_entry(dir, 1, "GKQE", "4T"), 2);
    EXPECT_EQ(next_entry(dir, 127, nullptr, nullptr), -1);
    EXPECT_EQ(entry_at(dir, 127), nullptr);
    EXPECT_EQ(entry_at(dir, -1), nullptr);
    // Entries 0 to 2 are taken, and 124 more fill the 127. They share the name "f": create_entry
    // does not look for duplicates, so a caller that wants unique names must search first.
    for (int i = 3; i < 127; ++i) ASSERT_NE(create_entry(dir, "GKQE", "4T", "f"), nullptr);
    EXPECT_FALSE(has_free_entry(dir));
    EXPECT_EQ(create_entry(dir, "GKQE", "4T", "g"), nullptr);
}

TEST(CardBat, AllocationStartsAtFiveAndWraps) {
    Bat bat;
    init_bat(bat, 64);
    // Blocks 5, 6 and 7 form the chain, which leaves 59 - 3 = 56 free blocks and last_allocated at
    // 7.
    EXPECT_EQ(allocate_blocks(bat, 3, 64), 5);
    EXPECT_EQ(next_block(bat, 5), 6);
    EXPECT_EQ(next_block(bat, 7), kChainEnd);
    EXPECT_EQ(bat.last_allocated, 7);
    EXPECT_EQ(bat.free_blocks, 56);
    // Fill to the end of the card, free the first chain: the next allocation wraps to 5.
    EXPECT_EQ(allocate_blocks(bat, 56, 64), 8);
    EXPECT_EQ(bat.free_blocks, 0);
    EXPECT_EQ(allocate_blocks(bat, 1, 64), kChainEnd);
    EXPECT_TRUE(free_blocks(bat, 5, 3));
    // The 56-block chain ended at block 63, the last one, so the search wraps and takes two of the
    // three blocks just freed.
    EXPECT_EQ(allocate_blocks(bat, 2, 64), 5);
    EXPECT_EQ(next_block(bat, 5), 6);
    EXPECT_EQ(next_block(bat, 6), kChainEnd);
}

TEST(CardBat, FourMbitCardHoldsFiftyNineBlocks) {
    Bat bat;
    init_bat(bat, 64);
    EXPECT_NE(allocate_blocks(bat, 59, 64), kChainEnd);
    EXPECT_TRUE(chain_valid(bat, 5, 59, 64));
    Bat full;
    init_bat(full, 64);
    Bat copy = full;
    EXPECT_EQ(allocate_blocks(copy, 60, 64), kChainEnd);
}

TEST(CardBat, FreeWithWrongCountAndBrokenChainsChangeNothing) {
    Bat bat;
    init_bat(bat, 64);
    allocate_blocks(bat, 3, 64);
    Bat before = bat;
    // The chain is 5 -> 6 -> 7 and the count must match its length exactly: 2 stops before the end
    // mark, 4 runs past it. The whole table is compared afterwards, so a half-done release would
    // show.
    EXPECT_FALSE(free_blocks(bat, 5, 2));
    EXPECT_FALSE(free_blocks(bat, 5, 4));
    EXPECT_EQ(std::memcmp(&before, &bat, sizeof(bat)), 0);
    EXPECT_FALSE(chain_valid(bat, 5, 4, 64));
    EXPECT_FALSE(chain_valid(bat, 5, 2, 64));
    // Block 4 lies in the system area, where no file chain may start.
    EXPECT_FALSE(chain_valid(bat, 4, 3, 64));
    // A cycle 5 -> 6 -> 5.
    bat.map[1] = 5;
    EXPECT_FALSE(chain_valid(bat, 5, 3, 64));
    EXPECT_FALSE(free_blocks(bat, 5, 3));
    // A chain that leaves the card.
    Bat out;
    init_bat(out, 64);
    // Slot 0 is block 5 and slot 95 is block 100, so 5 -> 100 has the requested length of two and
    // a proper end mark. What rejects it is the 64-block size of the card.
    out.map[0] = 100;
    out.map[95] = kChainEnd;
    EXPECT_FALSE(chain_valid(out, 5, 2, 64));
    // A block number outside the table reads as the end of a chain, so a walk stops there.
    EXPECT_EQ(next_block(out, 4), kChainEnd);
    EXPECT_EQ(next_block(out, 5000), kChainEnd);
}

namespace {
DirEntry status_entry(uint32_t icon, uint8_t banner, uint16_t formats, uint32_t comment) {
    DirEntry e;
    std::memset(&e, 0, sizeof(e));
    std::memcpy(e.game_code, "GKQE", 4);
    std::memcpy(e.maker_code, "4T", 2);
    std::strcpy(e.file_name, "SAVE1");
    e.block_count = 2;
    e.mod_time = 1234;
    e.image_offset = icon;
    e.banner_format = banner;
    e.icon_format = formats;
    e.comment_addr = comment;
    return e;
}
}  // namespace

TEST(CardStatus, OffsetsOfBannerIconsAndData) {
    CardStat s{};
    // The icon formats take two bits each, lowest first: 0x0021 gives icon 0 format 1, icon 1
    // nothing and icon 2 format 2. Starting at 4096, icon 0 takes 1024 bytes, icon 1 none and icon
    // 2 2048, which reaches 7168. A single 512-byte icon palette follows, so the data starts at
    // 7680.
    fill_status(status_entry(0, 1, 0x0021, 0), s);
    EXPECT_EQ(s.offset_banner, 0u);
    EXPECT_EQ(s.offset_banner_tlut, 3584u);
    EXPECT_EQ(s.offset_icon[0], 4096u);
    EXPECT_EQ(s.offset_icon[1], 5120u);
    EXPECT_EQ(s.offset_icon[2], 5120u);
    for (int i = 3; i < 8; ++i) EXPECT_EQ(s.offset_icon[i], 7168u) << i;
    EXPECT_EQ(s.offset_icon_tlut, 7168u);
    EXPECT_EQ(s.offset_data, 7680u);
    EXPECT_EQ(s.length, 16384u);
    EXPECT_EQ(s.time, 1234u);
    EXPECT_STREQ(s.file_name, "SAVE1");
    EXPECT_EQ(std::memcmp(s.game_name, "GKQE", 4), 0);

    // Banner format 2 (RGB5A3) with icons of format 2 only: no icon palette.
    fill_status(status_entry(0x100, 2, 0x0002, 0), s);
    EXPECT_EQ(s.offset_banner_tlut, 0x100u + 6144);
    // The first icon starts at the same offset as the banner palette, because a format 2 banner
    // has no palette to make room for.
    EXPECT_EQ(s.offset_icon[0], 0x100u + 6144);
    EXPECT_EQ(s.offset_icon[1], 0x100u + 6144 + 2048);
    EXPECT_EQ(s.offset_icon_tlut, kNoAddress);
    EXPECT_EQ(s.offset_data, 0x100u + 6144 + 2048);
}

TEST(CardStatus, NoIconAddress) {
    CardStat s{};
    fill_status(status_entry(kNoAddress, 1, 0x0021, 0x200), s);
    EXPECT_EQ(s.icon_addr, kNoAddress);
    EXPECT_EQ(s.offset_banner, kNoAddress);
    EXPECT_EQ(s.offset_banner_tlut, kNoAddress);
    for (uint32_t o : s.offset_icon) EXPECT_EQ(o, kNoAddress);
    EXPECT_EQ(s.offset_icon_tlut, kNoAddress);
    // Without pictures the data follows the 64-byte comment: 0x200 + 0x40.
    EXPECT_EQ(s.offset_data, 0x240u);
}

TEST(CardStatus, SetStatusTakesOnlyItsFiveFields) {
    DirEntry e = status_entry(0, 0, 0, 0);
    DirEntry before = e;
    CardStat s{};
    // The pattern fills the other fields, so one copied by mistake would show in the comparisons
    // at the end.
    std::memset(&s, 0x5A, sizeof(s));
    s.banner_format = 2;
    s.icon_addr = 0x40;
    s.icon_format = 5;
    s.icon_speed = 3;
    s.comment_addr = 0x80;
    apply_status(e, s);
    EXPECT_EQ(e.banner_format, 2);
    EXPECT_EQ(e.image_offset, 0x40u);
    EXPECT_EQ(e.icon_format, 5);
    EXPECT_EQ(e.icon_speed, 3);
    EXPECT_EQ(e.comment_addr, 0x80u);
    EXPECT_EQ(std::memcmp(e.file_name, before.file_name, 32), 0);
    EXPECT_EQ(e.block_count, before.block_count);
    EXPECT_EQ(e.mod_time, before.mod_time);
}

TEST(CardTime, CountsLocalWallClockSince2000) {
    setenv("TZ", "UTC0", 1);
    // localtime_r is not required to read TZ again, so each change of the variable is followed by
    // tzset.
    tzset();
    uint64_t utc = card_time_now();
    // 946684800 is the Unix time of 2000-01-01 00:00 UTC. The two clocks are read one after the
    // other, hence the second of slack on both sides.
    uint64_t expect = uint64_t(time(nullptr)) - 946684800;
    EXPECT_LE(expect - 1, utc);
    EXPECT_LE(utc, expect + 1);
    // A zone one hour east whose daylight saving (one hour more) is in force all year but
    // around the turn of the year: the wall clock is ahead of UTC by the zone's offset at
    // that moment. Sampled again when daylight saving began or ended during the call.
    setenv("TZ", "XST-1XDT-2,J1/0,J365/25", 1);
    tzset();
    uint64_t local_clock = 0;
    struct tm before {}, after {};
    do {
        time_t t = time(nullptr);
        localtime_r(&t, &before);
        local_clock = card_time_now();
        t = time(nullptr);
        localtime_r(&t, &after);
    } while (before.tm_isdst != after.tm_isdst);
    const double offset = before.tm_isdst > 0 ? 2 * 3600.0 : 3600.0;
    EXPECT_EQ(double(before.tm_gmtoff), offset);
    EXPECT_NEAR(double(int64_t(local_clock) - int64_t(utc)), offset, 2.0);
    // TZ belongs to the whole process; left set, it would put later tests in the made-up zone.
    unsetenv("TZ");
    tzset();
}
