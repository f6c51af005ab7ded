/*
 * Calls the memory card handlers as guest code would, with arguments in registers, and checks the
 * result in r3, the records in guest memory and the .gci files on the host. A global environment
 * prepares a private folder, guest memory and the cards once before the first test. Completion
 * callbacks are queued by the handlers and run only when a test drains them, so each test can
 * check how many were posted. The tests share the card folder, the card state and the guest
 * addresses, so their order matters: the first initialises the card and expects it empty, and the
 * last resets the layer.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "corvane/card/card.h"
#include "hle/card.h"
#include "runtime/cpu.h"
#include "runtime/ctx.h"
#include "runtime/func_table.h"
#include "runtime/host_functions.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCallback = 0x80001000;
constexpr uint32_t kStack = 0x80F00000;
constexpr uint32_t kName = 0x80100000;
constexpr uint32_t kInfo = 0x80100100;
constexpr uint32_t kStat = 0x80100200;
constexpr uint32_t kOut = 0x80100400;
constexpr uint32_t kData = 0x80200000;
constexpr uint32_t kBack = 0x80300000;

std::vector<std::pair<uint32_t, uint32_t>> g_calls;

// A card callback receives the channel in r3 and the result in r4, so a successful operation on
// channel 0 is recorded as {0, 0}.
void completion(guest::Ctx& ctx) { g_calls.emplace_back(ctx.r[3], ctx.r[4]); }

// Makes kCallback a callable guest address. The count given to setFunctionTable must match the
// number of entries here.
const gamemodule::FunctionEntry kTable[] = {{kCallback, 0, completion}};

fs::path g_dir;
fs::path g_log;

class CardEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart; the folder is
        // emptied first in case an earlier process had the same id.
        g_dir = fs::temp_directory_path() / ("gridfall-card-hle-" + std::to_string(getpid()));
        fs::remove_all(g_dir);
        fs::create_directories(g_dir);
        // startCards is given no path, and the tests look for the card folder under g_dir, so the
        // working directory has to change before the cards start.
        fs::current_path(g_dir);
        g_log = g_dir / "host.log";
        diag::setLogFile(g_log.c_str());
        guest::allocateMemory();
        guest::setFunctionTable(kTable, 1, 0);
        // The first four characters are the game code and the last two the maker code, which file
        // names carry in the order "4T-GKQE-".
        cardhle::startCards("GKQE4T");
    }
    void TearDown() override {
        diag::setLogFile(nullptr);
        // The process must leave the folder before it is removed, or its working directory would
        // no longer exist.
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(g_dir);
    }
};

// Runs during static initialisation, so the environment is known before the tests start.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new CardEnvironment);

guest::Ctx context() {
    guest::Ctx ctx{};
    // r1 is the stack pointer in the PowerPC calling convention; the other registers start at
    // zero.
    ctx.r[1] = kStack;
    return ctx;
}

// Calls the registered handler with r3.. set; returns r3 as a signed result.
int32_t call(const char* name, std::initializer_list<uint32_t> args) {
    HostFunction f = lookupHostFunction(name);
    EXPECT_NE(f, nullptr) << name;
    // The value is one that no test expects, so a missing handler also fails the caller's own
    // check instead of crashing on a null call.
    if (f == nullptr) return 0x7FFFFFFF;
    guest::Ctx ctx = context();
    uint32_t reg = 3;
    // Five arguments, the most used here, fill r3 to r7. The convention passes whole numbers in r3
    // to r10, so a longer list than eight would not reach a handler this way.
    for (uint32_t a : args) ctx.r[reg++] = a;
    f(ctx);
    return int32_t(ctx.r[3]);
}

// Runs the queued callbacks and returns just those that ran now, since the list is cleared first.
// A second drain that comes back empty shows that the callback was posted once.
std::vector<std::pair<uint32_t, uint32_t>> drain() {
    g_calls.clear();
    guest::Ctx ctx = context();
    sched::drainCallbacks(ctx);
    return g_calls;
}

void putString(uint32_t address, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) guest::write8(address + uint32_t(i), uint8_t(text[i]));
    guest::write8(address + uint32_t(text.size()), 0);
}

// Reads the whole log again at each call, so the text also holds the lines of earlier tests.
// Search for something that only the step under test can have logged.
std::string logText() {
    std::ifstream in(g_log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The region folder follows from the game code given at start-up, here the one ending in E.
fs::path cardFolder() { return g_dir / "USA" / "Card A"; }

using Calls = std::vector<std::pair<uint32_t, uint32_t>>;

}  // namespace

TEST(CardHle, SaveRoundTripThroughTheHandlers) {
    EXPECT_EQ(lookupHostFunction("CARDInit") != nullptr, true);
    call("CARDInit", {});
    EXPECT_TRUE(fs::is_directory(cardFolder()));
    EXPECT_NE(logText().find("memory card A: " + cardFolder().string()), std::string::npos);
    EXPECT_EQ(call("CARDCheck", {0}), 0);

    putString(kName, "SAVE1");
    // The expected fields are all zero, so the record is first filled with 0xAA; otherwise a field
    // that was never written would pass as well.
    for (uint32_t i = 0; i < 20; ++i) guest::write8(kInfo + i, 0xAA);
    ASSERT_EQ(call("CARDCreateAsync", {0, kName, 16384, kInfo, kCallback}), 0);
    fs::path file = cardFolder() / "4T-GKQE-SAVE1.gci";
    ASSERT_TRUE(fs::exists(file));
    // The file is a 64-byte header followed by the 16384 bytes of data.
    EXPECT_EQ(fs::file_size(file), 16448u);
    EXPECT_EQ(guest::read32(kInfo), 0u);       // chan
    EXPECT_EQ(guest::read32(kInfo + 4), 0u);   // fileNo
    EXPECT_EQ(guest::read32(kInfo + 8), 0u);   // offset
    EXPECT_EQ(guest::read32(kInfo + 12), 0u);  // iBlock
    EXPECT_EQ(guest::read16(kInfo + 16), 0u);  // length
    EXPECT_EQ(guest::read8(kInfo + 18), 0xAA);  // pad untouched
    EXPECT_EQ(drain(), (Calls{{0, 0}}));
    EXPECT_EQ(drain(), Calls{});

    // Neighbouring bytes differ and each run of 256 holds every value once: the first are 7, 38
    // and 69. A copy shifted by a few bytes would not compare equal.
    for (uint32_t i = 0; i < 16384; ++i) guest::write8(kData + i, uint8_t(i * 31 + 7));
    ASSERT_EQ(call("CARDWriteAsync", {kInfo, kData, 16384, 0, kCallback}), 0);
    EXPECT_EQ(drain(), (Calls{{0, 0}}));
    ASSERT_EQ(call("CARDReadAsync", {kInfo, kBack, 16384, 0, kCallback}), 0);
    EXPECT_EQ(drain(), (Calls{{0, 0}}));
    EXPECT_EQ(std::memcmp(guest::hostPointer(kData), guest::hostPointer(kBack), 16384), 0);
    ASSERT_EQ(call("CARDClose", {kInfo}), 0);

    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(disk.size(), 16448u);
    // Checked on the host file itself, as a read through the handlers could agree with the write
    // and still put the data in the wrong place.
    EXPECT_EQ(std::memcmp(disk.data() + 64, guest::hostPointer(kData), 16384), 0);
    EXPECT_EQ(std::memcmp(disk.data(), "GKQE4T", 6), 0);

    // A second create: -7, logged, the info untouched, nothing posted.
    for (uint32_t i = 0; i < 20; ++i) guest::write8(kInfo + i, 0xAA);
    EXPECT_EQ(call("CARDCreateAsync", {0, kName, 16384, kInfo, kCallback}), -7);
    EXPECT_NE(logText().find("memory card: create 'SAVE1' (16384 bytes) -> -7"), std::string::npos);
    EXPECT_EQ(guest::read32(kInfo), 0xAAAAAAAAu);
    EXPECT_EQ(drain(), Calls{});

    // Open gives chan, fileNo and offset; status of a file without icon.
    ASSERT_EQ(call("CARDOpen", {0, kName, kInfo}), 0);
    EXPECT_EQ(guest::read32(kInfo + 4), 0u);
    EXPECT_EQ(guest::read32(kInfo + 12), 0u);
    ASSERT_EQ(call("CARDGetStatus", {0, 0, kStat}), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(guest::hostPointer(kStat))), "SAVE1");
    EXPECT_EQ(guest::read32(kStat + 32), 16384u);
    EXPECT_EQ(guest::read32(kStat + 48), 0xFFFFFFFFu);
    for (uint32_t off = 60; off <= 100; off += 4) EXPECT_EQ(guest::read32(kStat + off), 0xFFFFFFFFu) << off;
    // The unsigned sum wraps round, so the expected word is 63.
    EXPECT_EQ(guest::read32(kStat + 104), 0xFFFFFFFFu + 64);

    // Status written back: the banner and icon fields reach the file's header.
    guest::write8(kStat + 46, 1);
    guest::write32(kStat + 48, 0);
    guest::write16(kStat + 52, 0x0021);
    ASSERT_EQ(call("CARDSetStatusAsync", {0, 0, kStat, kCallback}), 0);
    EXPECT_EQ(drain(), (Calls{{0, 0}}));
    ASSERT_EQ(call("CARDGetStatus", {0, 0, kStat}), 0);
    // The test never writes this word: it is worked out from the banner and icon fields, so it
    // changes from 63 only if those were stored.
    EXPECT_EQ(guest::read32(kStat + 104), 7680u);

    // Free space and sizes.
    EXPECT_EQ(call("CARDFreeBlocks", {0, kOut, kOut + 4}), 0);
    // SAVE1 takes two of the 2043 blocks, which leaves 2041 * 8192 = 16719872 bytes. It also takes
    // one of 127 directory entries. Both numbers need a card with no other file on it.
    EXPECT_EQ(guest::read32(kOut), (2043u - 2) * 8192);
    EXPECT_EQ(guest::read32(kOut + 4), 126u);
    // Null output addresses are accepted: the call succeeds without storing anything.
    EXPECT_EQ(call("CARDFreeBlocks", {0, 0, 0}), 0);
    EXPECT_EQ(call("CARDGetSectorSize", {0, kOut}), 0);
    EXPECT_EQ(guest::read32(kOut), 8192u);
    EXPECT_EQ(call("CARDProbeEx", {0, kOut, kOut + 4}), 0);
    // The size is in megabits: 128 of them are 16 MiB, or 2048 sectors of 8192 bytes.
    EXPECT_EQ(guest::read32(kOut), 128u);
    EXPECT_EQ(guest::read32(kOut + 4), 8192u);
    EXPECT_EQ(call("CARDMount", {0, 0, 0}), 0);
    EXPECT_EQ(call("CARDUnmount", {0}), 0);

    // Rename, then delete.
    putString(kName + 64, "SAVE2");
    ASSERT_EQ(call("CARDRenameAsync", {0, kName, kName + 64, kCallback}), 0);
    EXPECT_EQ(drain(), (Calls{{0, 0}}));
    EXPECT_TRUE(fs::exists(cardFolder() / "4T-GKQE-SAVE2.gci"));
    ASSERT_EQ(call("CARDFastDeleteAsync", {0, 0, kCallback}), 0);
    EXPECT_EQ(drain(), (Calls{{0, 0}}));
    // Deleting moves the file into the "_deleted" folder, so the save can still be found on the
    // host.
    EXPECT_TRUE(fs::exists(cardFolder() / "_deleted" / "4T-GKQE-SAVE2.gci"));
}

TEST(CardHle, OtherChannelsHaveNoCard) {
    EXPECT_EQ(call("CARDCheckAsync", {1, kCallback}), -3);
    EXPECT_EQ(call("CARDCheck", {5}), -3);
    EXPECT_EQ(call("CARDCreateAsync", {1, kName, 8192, kInfo, kCallback}), -3);
    // A marker value, to show that a refused call leaves its output alone.
    guest::write32(kOut, 0x12345678);
    EXPECT_EQ(call("CARDGetSectorSize", {1, kOut}), -3);
    EXPECT_EQ(guest::read32(kOut), 0x12345678u);
    EXPECT_EQ(drain(), Calls{});
    // An open-file record of channel 2.
    guest::write32(kInfo, 2);
    EXPECT_EQ(call("CARDReadAsync", {kInfo, kBack, 16, 0, kCallback}), -128);
    EXPECT_EQ(drain(), Calls{});
}

TEST(CardHle, GuestBuffersAndNamesAreBounded) {
    putString(kName, "BOUND");
    // A callback address of 0 means that nothing is posted, which the empty drain further down
    // relies on.
    ASSERT_EQ(call("CARDCreateAsync", {0, kName, 8192, kInfo, 0}), 0);
    const uint32_t chan0Info = kInfo;
    // These are the last 16 bytes of main memory, inside the range of the first bad case. They
    // show that a refused read does not copy the part that would have fitted.
    for (uint32_t i = 0; i < 16; ++i) guest::write8(0x81FFFFF0 + i, 0x77);

    struct Case {
        const char* what;
        uint32_t buffer;
        uint32_t length;
    };
    // The first two ranges start in valid memory and end outside it: 0x81FFF000 + 0x2000 is
    // 0x82001000, past the end at 0x82000000. Checking the start address alone would let them
    // through.
    const Case bad[] = {
        {"past the end of main memory", 0x81FFF000, 0x2000},
        {"past the end of the locked cache", 0xE0003000, 0x2000},
        {"register window", 0xCC000000, 16},
        {"unmapped", 0xD0000000, 16},
        {"negative length", kBack, 0xFFFFFFFF},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(call("CARDReadAsync", {chan0Info, c.buffer, c.length, 0, kCallback}), -128);
        EXPECT_EQ(call("CARDWriteAsync", {chan0Info, c.buffer, c.length, 0, kCallback}), -128);
        EXPECT_EQ(call("CARDWrite", {chan0Info, c.buffer, c.length, 0}), -128);
    }
    EXPECT_EQ(drain(), Calls{});
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(guest::read8(0x81FFFFF0 + i), 0x77);
    // The locked cache is guest memory too.
    EXPECT_EQ(call("CARDReadAsync", {chan0Info, 0xE0000000, 0x2000, 0, 0}), 0);
    EXPECT_EQ(call("CARDReadAsync", {chan0Info, 0x80400000, 8192, 0, 0}), 0);
    // Records outside guest memory.
    EXPECT_EQ(call("CARDGetStatus", {0, 0, 0xCC000000}), -128);
    // Only 8 bytes of memory are left at this address, too few for the 20-byte record.
    EXPECT_EQ(call("CARDOpen", {0, kName, 0x81FFFFF8}), -128);
    EXPECT_EQ(call("CARDClose", {0xCC001000}), -128);

    // Names: a null name never reaches the file system; a long name is read as 33 bytes.
    size_t files_before = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(cardFolder())) ++files_before;
    EXPECT_EQ(call("CARDCreateAsync", {0, 0, 8192, kInfo, kCallback}), -128);
    EXPECT_EQ(call("CARDOpen", {0, 0, kInfo}), -128);
    EXPECT_EQ(call("CARDRenameAsync", {0, 0, kName, kCallback}), -128);
    putString(kName + 256, std::string(40, 'L'));
    // A name may have 32 characters. Reading 33 is enough to see that this one is too long, and
    // the log line shows that no more were taken.
    EXPECT_EQ(call("CARDCreateAsync", {0, kName + 256, 8192, kInfo, kCallback}), -12);
    EXPECT_NE(logText().find("memory card: create '" + std::string(33, 'L') + "' (8192 bytes) -> -12"),
              std::string::npos);
    putString(kName + 256, std::string(32, 'M'));
    // Exactly 32 characters is still allowed. This is the one create between the two counts that
    // succeeds, hence the + 1 below.
    EXPECT_EQ(call("CARDCreateAsync", {0, kName + 256, 8192, kInfo, 0}), 0);
    // A name that runs from main memory into the register window.
    for (uint32_t i = 0; i < 8; ++i) guest::write8(0xCBFFFFF8 + i, 'N');
    // The eight letters end right at 0xCC000000 with no terminator, so reading on would enter the
    // register window.
    EXPECT_EQ(call("CARDOpen", {0, 0xCBFFFFF8, kInfo}), -128);
    size_t files_after = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(cardFolder())) ++files_after;
    EXPECT_EQ(files_after, files_before + 1);
    EXPECT_EQ(drain(), Calls{});
}

// Last: it starts the layer's cards afresh. The game code given at start-up picks the region
// of the paths the layer's set-up calls build ("GKQP": Europe).
TEST(CardHle, StartCardsGivesTheLayerItsGameCode) {
    // Drops the state the earlier tests built up, so that the game code below is taken from a
    // fresh start.
    corvane::card::detail::reset_state();
    fs::create_directories(g_dir / "base");
    cardhle::startCards("GKQP4T");
    corvane::card::CARDSetBasePath((g_dir / "base").c_str(), 0);
    // This call names the E code on purpose: the EUR folder can then only come from the code given
    // to startCards.
    corvane::card::CARDInit("GKQE", "4T");
    EXPECT_TRUE(fs::is_directory(g_dir / "base" / "EUR" / "Card A"));
    EXPECT_FALSE(fs::exists(g_dir / "base" / "USA"));
    corvane::card::detail::reset_state();
}
