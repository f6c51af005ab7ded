// A child process writes saves in a loop and is killed with SIGKILL at random moments; every
// time the card on disk must hold the complete old or the complete new save.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "corvane/card/card_gci.h"
#include "corvane/card/card_raw.h"
#include "card_test_util.h"

using namespace corvane::card;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 40;
constexpr uint32_t kSaveBytes = 2 * 8192;

// Every byte of a save written in round k is (k & 0xFF); the first four hold k.
std::vector<uint8_t> save_data(uint32_t k) {
    std::vector<uint8_t> data(kSaveBytes, uint8_t(k));
    std::memcpy(data.data(), &k, 4);
    return data;
}

// True when `data` is one complete save; its round goes to `round`.
bool complete(const uint8_t* data, uint32_t& round) {
    std::memcpy(&round, data, 4);
    for (uint32_t i = 4; i < kSaveBytes; ++i) {
        if (data[i] != uint8_t(round)) return false;
    }
    return true;
}

size_t temporaries(const fs::path& dir) {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().find(".tmp-") != std::string::npos) ++n;
    }
    return n;
}

template <typename Loop>
pid_t spawn(Loop loop) {
    pid_t pid = fork();
    if (pid == 0) {
        loop();
        _exit(0);
    }
    return pid;
}

void kill_after(pid_t pid, std::mt19937& rng) {
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(500, 40000)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Kills a child running `writer(last)` (saves of rounds last + 1, last + 2, ...) kRounds
// times at random moments. After each kill `reopen(card)` opens the card on disk, and SAVE1
// must hold one complete save, never older than the last one seen.
template <typename Card, typename Writer, typename Reopen>
void old_or_new_after_sigkill(const fs::path& dir, uint32_t seed, Writer writer, Reopen reopen) {
    std::mt19937 rng(seed);
    uint32_t last = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        size_t before = temporaries(dir);
        pid_t pid = spawn([&] { writer(last); });
        ASSERT_GT(pid, 0);
        kill_after(pid, rng);

        EXPECT_LE(temporaries(dir), before + 1);
        Card card;
        card.initialize("GKQE", "4T");
        reopen(card);
        if (::testing::Test::HasFatalFailure()) return;
        CardFileHandle h;
        ASSERT_EQ(card.open_file("SAVE1", h), 0);
        std::vector<uint8_t> data(kSaveBytes);
        ASSERT_EQ(card.read(h, data.data(), int32_t(kSaveBytes)), 0);
        uint32_t k = 0;
        ASSERT_TRUE(complete(data.data(), k)) << "torn save";
        EXPECT_GE(k, last);
        last = k;
    }
    EXPECT_GT(last, 0u);
}

}  // namespace

TEST(CardCrash, GciSaveIsOldOrNewAfterSigkill) {
    fs::path dir = cardtest::scratch("crash-gci");
    {
        CardGciFolder card;
        card.initialize("GKQE", "4T");
        ASSERT_TRUE(card.open(dir));
        CardFileHandle h;
        ASSERT_EQ(card.create_file("SAVE1", kSaveBytes, h), 0);
        ASSERT_EQ(card.write(h, save_data(0).data(), int32_t(kSaveBytes)), 0);
    }
    old_or_new_after_sigkill<CardGciFolder>(
        dir, 12345,
        [&](uint32_t last) {
            CardGciFolder card;
            card.initialize("GKQE", "4T");
            if (!card.open(dir)) _exit(2);
            CardFileHandle h;
            if (card.open_file("SAVE1", h) != 0) _exit(3);
            for (uint32_t k = last + 1;; ++k) {
                if (card.write(h, save_data(k).data(), int32_t(kSaveBytes)) != 0) _exit(4);
                // The status changes too, so the header is rewritten in between.
                CardStat s{};
                card.get_status(0, s);
                s.icon_speed = uint16_t(k);
                card.set_status(0, s);
                card.commit();
            }
        },
        [&](CardGciFolder& card) {
            ASSERT_TRUE(card.open(dir));
            ASSERT_EQ(card.files().size(), 1u);
        });
    fs::remove_all(dir);
}

TEST(CardCrash, RawImageIsOldOrNewAfterSigkill) {
    fs::path dir = cardtest::scratch("crash-raw");
    fs::path image = dir / "MemoryCardA.USA.raw";
    {
        CardRawFile card;
        card.initialize("GKQE", "4T");
        card.open(image);
        ASSERT_EQ(card.format(0, 4, 0), 0);
        CardFileHandle h;
        ASSERT_EQ(card.create_file("SAVE1", kSaveBytes, h), 0);
        ASSERT_EQ(card.write(h, save_data(0).data(), int32_t(kSaveBytes)), 0);
    }
    old_or_new_after_sigkill<CardRawFile>(
        dir, 777,
        [&](uint32_t last) {
            CardRawFile card;
            card.initialize("GKQE", "4T");
            if (!card.open(image) || card.check() != 0) _exit(2);
            for (uint32_t k = last + 1;; ++k) {
                CardFileHandle h;
                if (card.open_file("SAVE1", h) != 0) _exit(3);
                if (card.write(h, save_data(k).data(), int32_t(kSaveBytes)) != 0) _exit(4);
                // Directory and allocation changes between the data writes.
                CardFileHandle t;
                if (card.create_file("TEMP", 3 * 8192, t) == 0) card.commit();
                card.delete_file("TEMP");
                card.commit();
            }
        },
        [&](CardRawFile& card) {
            auto checked = cardtest::check_image(image);
            ASSERT_EQ(checked.status, 0) << checked.output;
            ASSERT_TRUE(card.open(image));
            ASSERT_EQ(card.check(), 0);
        });
    fs::remove_all(dir);
}
