// Card writes go through the atomic writer with its syncs; a failed flush, sync or rename
// reports -5 and leaves the save on disk and in memory as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "corvane/card/card_gci.h"
#include "corvane/card/card_raw.h"
#include "corvane/core/file.h"
#include "card_test_util.h"

using namespace corvane::card;
using corvane::file::FileOp;
namespace fs = std::filesystem;

namespace {

int g_ops[4];
int g_fail = -1;  // the step that fails, -1 none

int hook(FileOp op, int) {
    ++g_ops[int(op)];
    return int(op) == g_fail ? EIO : 0;
}

struct Hooked : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = cardtest::scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::memset(g_ops, 0, sizeof g_ops);
        g_fail = -1;
        corvane::file::set_file_op_hook(hook);
    }
    void TearDown() override {
        corvane::file::set_file_op_hook(nullptr);
        fs::remove_all(dir);
    }
    static void count_from_zero() { std::memset(g_ops, 0, sizeof g_ops); }
};

const char* step_name(int step) {
    static const char* names[] = {"flush", "file sync", "rename", "folder sync"};
    return names[step];
}

}  // namespace

TEST_F(Hooked, GciSaveSyncsAndAFailedStepKeepsTheOldSave) {
    CardGciFolder card;
    card.initialize("GKQE", "4T");
    ASSERT_TRUE(card.open(dir));
    CardFileHandle h;
    ASSERT_EQ(card.create_file("SAVE1", 16384, h), 0);
    const std::vector<uint8_t> old_data(16384, 0x11), new_data(16384, 0x22);
    count_from_zero();
    ASSERT_EQ(card.write(h, old_data.data(), 16384), 0);
    EXPECT_GE(g_ops[int(FileOp::SyncFile)], 1);
    EXPECT_GE(g_ops[int(FileOp::Rename)], 1);
    EXPECT_GE(g_ops[int(FileOp::SyncDir)], 1);
    const fs::path file = dir / "4T-GKQE-SAVE1.gci";
    const std::vector<uint8_t> before = cardtest::read_bytes(file);

    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step_name(step));
        g_fail = step;
        EXPECT_EQ(card.write(h, new_data.data(), 16384), kResultIoError);
        g_fail = -1;
        std::vector<uint8_t> back(16384);
        ASSERT_EQ(card.read(h, back.data(), 16384), 0);
        if (step == int(FileOp::SyncDir)) {
            // The rename has happened: the file is the new one, whole.
            EXPECT_EQ(back, new_data);
        } else {
            EXPECT_EQ(cardtest::read_bytes(file), before);
            EXPECT_EQ(back, old_data);
        }
        ASSERT_EQ(card.write(h, old_data.data(), 16384), 0);
    }

    // A status change whose commit fails is taken back from the file's header.
    CardStat s{};
    ASSERT_EQ(card.get_status(0, s), 0);
    const uint16_t speed = s.icon_speed;
    s.icon_speed = uint16_t(speed + 7);
    ASSERT_EQ(card.set_status(0, s), 0);
    g_fail = int(FileOp::SyncFile);
    EXPECT_EQ(card.commit(), kResultIoError);
    g_fail = -1;
    EXPECT_EQ(card.check(), 0);
    ASSERT_EQ(card.get_status(0, s), 0);
    EXPECT_EQ(s.icon_speed, speed);
    EXPECT_EQ(card.commit(), 0);  // nothing left pending

    // A create whose file cannot be written leaves no file and no record.
    g_fail = int(FileOp::Rename);
    CardFileHandle other;
    EXPECT_EQ(card.create_file("SAVE2", 8192, other), kResultIoError);
    g_fail = -1;
    EXPECT_FALSE(fs::exists(dir / "4T-GKQE-SAVE2.gci"));
    EXPECT_EQ(card.open_file("SAVE2", other), kResultNoFile);
    EXPECT_TRUE(card.open(dir));
    EXPECT_EQ(card.files().size(), 1u);
}

TEST_F(Hooked, RawSaveSyncsAndAFailedStepKeepsTheOldImage) {
    const fs::path image = dir / "MemoryCardA.USA.raw";
    CardRawFile card;
    card.initialize("GKQE", "4T");
    card.open(image);
    ASSERT_EQ(card.format(0, 4, 0), 0);
    CardFileHandle h;
    ASSERT_EQ(card.create_file("SAVE1", 16384, h), 0);
    const std::vector<uint8_t> old_data(16384, 0x33), new_data(16384, 0x44);
    count_from_zero();
    ASSERT_EQ(card.write(h, old_data.data(), 16384), 0);
    EXPECT_GE(g_ops[int(FileOp::SyncFile)], 1);
    EXPECT_GE(g_ops[int(FileOp::SyncDir)], 1);
    const std::vector<uint8_t> before = cardtest::read_bytes(image);

    for (int step = 0; step < 3; ++step) {  // the steps before the image is replaced
        SCOPED_TRACE(step_name(step));
        g_fail = step;
        h.offset = 0;
        EXPECT_EQ(card.write(h, new_data.data(), 16384), kResultIoError);
        g_fail = -1;
        EXPECT_EQ(cardtest::read_bytes(image), before);
        EXPECT_EQ(card.check(), 0);
        std::vector<uint8_t> back(16384);
        h.offset = 0;
        ASSERT_EQ(card.read(h, back.data(), 16384), 0);
        EXPECT_EQ(back, old_data);
    }

    // Directory changes whose commit fails: the card is read again from the image.
    CardFileHandle t;
    ASSERT_EQ(card.create_file("TEMP", 3 * 8192, t), 0);
    g_fail = int(FileOp::Rename);
    EXPECT_EQ(card.commit(), kResultIoError);
    g_fail = -1;
    EXPECT_EQ(cardtest::read_bytes(image), before);
    EXPECT_EQ(card.open_file("TEMP", t), kResultNoFile);
    int32_t bytes = 0, files = 0;
    ASSERT_EQ(card.free_space(bytes, files), 0);
    EXPECT_EQ(bytes, (59 - 2) * 8192);
    EXPECT_EQ(files, 126);
    auto checked = cardtest::check_image(image);
    EXPECT_EQ(checked.status, 0) << checked.output;
}
