/*
 * Drives the memory card calls against real folders and image files in a scratch directory, and
 * checks the result codes, what lands on disk and the log lines. The fixture makes that directory
 * the working directory, resets the card state and routes the log through capture into g_lines,
 * which logged then searches. Each test prepares files, the environment or the base path first,
 * then calls CARDInit, which opens an existing card in slot A or makes a new one, and then uses
 * the file calls. The path helpers are tested without the fixture because they touch no card.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvane/card/card.h"
#include "corvane/card/card_gci.h"
#include "corvane/core/config.h"
#include "corvane/core/log.h"
#include "card_test_util.h"

using namespace corvane::card;
namespace fs = std::filesystem;

namespace {

// Global because the log callback gets no context argument through which a fixture could be
// reached.
std::vector<std::string> g_lines;

// The text comes with its length, so the string is built from both rather than up to a terminating
// zero. The result has the form "error corvane::card text", and the expected strings below depend
// on that order and spacing.
void capture(corvane::LogLevel level, const char* module, const char* message, uint32_t length) {
    g_lines.push_back(fmt::format("{} {} {}", corvane::log_level_name(level), module, std::string(message, length)));
}

// Matches any part of a line, and lines pile up over the whole test. To check that something was
// not logged by a later call, clear g_lines first.
bool logged(const std::string& text) {
    for (const auto& l : g_lines) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

struct CardApi : ::testing::Test {
    fs::path dir;
    fs::path old_cwd;

    void SetUp() override {
        // The folder is named after the running test, so two tests of this group do not share
        // files.
        dir = cardtest::scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Kept so that TearDown can leave the scratch folder before deleting it.
        old_cwd = fs::current_path();
        // Without a configured folder the cards are made under the working directory. Without this
        // line they would land wherever the tests were started.
        fs::current_path(dir);
        // The card state outlives a test. After an earlier test's CARDInit, calls such as
        // CARDSetBasePath would end the process.
        detail::reset_state();
        g_lines.clear();
        corvane::detail::g_log_callback = capture;
        corvane::detail::g_log_min_level = 0;
        // These two variables and HOME decide where a Dolphin card is looked for. Clearing them
        // and moving HOME into the scratch folder keeps the tests away from the user's own cards.
        for (const char* v : {"DOLPHIN_EMU_USERPATH", "XDG_DATA_HOME"}) unsetenv(v);
        setenv("HOME", (dir / "home").c_str(), 1);
    }
    void TearDown() override {
        corvane::detail::g_log_callback = nullptr;
        detail::reset_state();
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }
};

}  // namespace

TEST(CardPaths, RegionsAndCardPaths) {
    // The fourth letter of the code picks the region: E, P or J. The code must be exactly four
    // characters long, so the six-character "GKQE4T" gives null.
    EXPECT_STREQ(region_name("GKQE"), "USA");
    EXPECT_STREQ(region_name("GKQP"), "EUR");
    EXPECT_STREQ(region_name("GKQJ"), "JAP");
    EXPECT_EQ(region_name("GKQE4T"), nullptr);
    EXPECT_EQ(region_name(""), nullptr);
    EXPECT_EQ(region_name(nullptr), nullptr);
    EXPECT_EQ(build_card_path("/b", "GKQE", kPathGciFolder, 0), fs::path("/b/USA/Card A"));
    EXPECT_EQ(build_card_path("/b", "GKQP", kPathGciFolder, 1), fs::path("/b/EUR/Card B"));
    EXPECT_EQ(build_card_path("/b", "GKQE", kPathRaw, 0), fs::path("/b/MemoryCardA.USA.raw"));
    // Without a region there is no card path at all, rather than one with a part left out.
    EXPECT_EQ(build_card_path("/b", "GKQ", kPathGciFolder, 0), fs::path());
    EXPECT_EQ(build_card_path("", "GKQE", kPathGciFolder, 0), fs::path());
    char buffer[8];
    // The path has 11 characters, so 12 bytes are needed with the terminating zero and the buffer
    // has 8. The needed size is returned and the buffer is left as an empty string, never a cut
    // path.
    EXPECT_EQ(copy_path("/abcdefghij", buffer, sizeof(buffer)), 12u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(copy_path("", buffer, sizeof(buffer)), 0u);
}

TEST_F(CardApi, InitMakesAnEmptyCardAFolderAndSlotBStaysEmpty) {
    CARDInit("GKQE", "4T");
    EXPECT_TRUE(fs::is_directory(dir / "USA" / "Card A"));
    EXPECT_FALSE(fs::exists(dir / "USA" / "Card B"));
    EXPECT_EQ(CARDCheck(0), 0);
    EXPECT_TRUE(card_present(0));
    EXPECT_FALSE(card_present(1));
    EXPECT_FALSE(card_present(2));
    // Slot 1 exists but holds no card, while 2 is no slot at all, so the two give different
    // errors.
    EXPECT_EQ(CARDCheck(1), kResultNoCard);
    EXPECT_EQ(CARDCheck(2), kResultFatal);
    EXPECT_TRUE(logged("info corvane::card CARD API Initialized BUILT <"));
    uint32_t sector = 0;
    EXPECT_EQ(CARDGetSectorSize(0, &sector), 0);
    EXPECT_EQ(sector, 8192u);
    EXPECT_EQ(CARDMount(0, nullptr, nullptr), 0);
    EXPECT_EQ(CARDMount(2, nullptr, nullptr), kResultFatal);
    // Unmounting answers "no card" even though slot A has one, and the calls below still work on
    // it.
    EXPECT_EQ(CARDUnmount(0), kResultNoCard);
    int32_t bytes = -1, files = -1;
    EXPECT_EQ(CARDFreeBlocks(0, &bytes, &files), 0);
    // The card has 2048 blocks of 8192 bytes, of which 5 are used by the file system, so 2043 *
    // 8192 = 16736256 bytes are free.
    EXPECT_EQ(bytes, 2043 * 8192);
    EXPECT_EQ(files, 127);
    // Both outputs are optional.
    EXPECT_EQ(CARDFreeBlocks(0, nullptr, nullptr), 0);
    int32_t mem = 0, sec = 0;
    EXPECT_EQ(CARDProbeEx(0, &mem, &sec), 0);
    // The size is in megabits: 128 megabits are 16 MiB, or 2048 blocks of 8192 bytes.
    EXPECT_EQ(mem, 128);
    char path[1024];
    EXPECT_GT(get_card_path("GKQE", kPathGciFolder, 0, path, sizeof(path)), 0u);
    EXPECT_EQ(fs::path(path), dir / "USA" / "Card A");
    // The returned size includes the terminating zero, hence the + 1.
    EXPECT_EQ(get_card_path("GKQE", kPathRaw, 0, path, sizeof(path)), (dir / "MemoryCardA.USA.raw").string().size() + 1);
    EXPECT_EQ(get_card_path("GKQE", 3, 0, path, sizeof(path)), 0u);
}

TEST_F(CardApi, ExistingFolderIsLoadedNotFormatted) {
    fs::create_directories(dir / "USA" / "Card A");
    // The file must be there before CARDInit, which reads the folder. It then becomes file number
    // 0.
    cardtest::write_bytes(dir / "USA" / "Card A" / "4T-GKQE-SAVE1.gci", cardtest::make_gci("GKQE", "4T", "SAVE1", 1));
    CARDInit("GKQE", "4T");
    EXPECT_TRUE(logged("Loaded GC Card Image: " + (dir / "USA" / "Card A").string()));
    CardFileInfo info;
    info.iBlock = 77;
    ASSERT_EQ(CARDOpen(0, "SAVE1", &info), 0);
    EXPECT_EQ(info.chan, 0);
    EXPECT_EQ(info.fileNo, 0);
    EXPECT_EQ(info.iBlock, 77);  // untouched
    EXPECT_EQ(CARDOpen(0, "NOPE", &info), kResultNoFile);
    EXPECT_TRUE(logged("error corvane::card Failed to open file: NOPE"));
    EXPECT_EQ(CARDOpen(0, nullptr, &info), kResultFatal);
    CardStat stat{};
    ASSERT_EQ(CARDGetStatus(0, 0, &stat), 0);
    // The sum wraps in 32 bits: 0xFFFFFFFF + 64 gives 63.
    EXPECT_EQ(stat.offset_data, 0xFFFFFFFFu + 64);
}

TEST_F(CardApi, WriteCommitsAndFailedWriteLogs) {
    CARDInit("GKQE", "4T");
    CardFileInfo info;
    ASSERT_EQ(create_file(0, "SAVE1", 8192, &info), 0);
    std::vector<uint8_t> data(8192, 0x42);
    EXPECT_EQ(CARDWrite(&info, data.data(), 8192, 0), 0);
    // Read straight from disk with no commit or close in between, so CARDWrite itself must have
    // saved the data. The file is a 64-byte header plus the 8192 bytes, which puts the first data
    // byte at index 64.
    auto disk = cardtest::read_bytes(dir / "USA" / "Card A" / "4T-GKQE-SAVE1.gci");
    ASSERT_EQ(disk.size(), 8256u);
    EXPECT_EQ(disk[64], 0x42);
    // 8192 bytes from offset 1 would end one byte past the file, so the write is refused. The read
    // below shows that the old data is intact.
    EXPECT_EQ(CARDWrite(&info, data.data(), 8192, 1), kResultLimit);
    EXPECT_TRUE(logged("error corvane::card Failed to write 8192 bytes to card"));
    std::vector<uint8_t> back(8192);
    EXPECT_EQ(read_file(&info, back.data(), 8192, 0), 0);
    EXPECT_EQ(back, data);
    // The channel in the handle selects the card, so a handle with a bad one is refused. It is put
    // back before the close.
    info.chan = 2;
    EXPECT_EQ(read_file(&info, back.data(), 1, 0), kResultFatal);
    info.chan = 0;
    EXPECT_EQ(CARDClose(&info), 0);
    EXPECT_EQ(create_file(0, "SAVE1", 8192, &info), kResultExist);
    EXPECT_TRUE(logged("Failed to create file: SAVE1"));
    EXPECT_EQ(fast_delete_file(0, 0), 0);
    // Deleting moves the save into a _deleted folder beside the others instead of erasing it.
    EXPECT_TRUE(fs::exists(dir / "USA" / "Card A" / "_deleted" / "4T-GKQE-SAVE1.gci"));
}

TEST_F(CardApi, RawKindFormatsSlotAAndAnswersNoCardForMissingImage) {
    // Chosen before CARDInit, which then formats one image file for slot A instead of making a
    // folder.
    set_card_kind(kKindRaw);
    CARDInit("GKQE", "4T");
    fs::path image = dir / "MemoryCardA.USA.raw";
    ASSERT_TRUE(fs::exists(image));
    // 128 megabits at 16 blocks each, 8192 bytes a block: 16777216 bytes.
    EXPECT_EQ(fs::file_size(image), 128u * 16 * 8192);
    EXPECT_EQ(CARDCheck(0), 0);
    EXPECT_EQ(cardtest::check_image(image).status, 0);
    uint32_t sector = 77;
    EXPECT_EQ(CARDGetSectorSize(1, &sector), kResultNoCard);
    // A failed call leaves the output alone, which the marker value 77 shows.
    EXPECT_EQ(sector, 77u);
    CardFileInfo info;
    // Succeeds without a completion callback. The check that follows finds the new file in the
    // image on disk with no separate commit.
    ASSERT_EQ(CARDCreateAsync(0, "SAVE1", 16384, &info, nullptr), 0);
    auto c = cardtest::check_image(image);
    EXPECT_EQ(c.status, 0);
    EXPECT_NE(c.output.find("files=1"), std::string::npos) << c.output;
    // Removed while the card is in use: the next calls must notice that the file is gone rather
    // than answer from memory.
    fs::remove(image);
    EXPECT_EQ(CARDCheck(0), kResultNoCard);
    EXPECT_EQ(CARDOpen(0, "SAVE1", &info), kResultNoCard);
}

TEST_F(CardApi, CardsLiveInTheLayersConfigurationFolderWhenOneIsSet) {
    const std::string config = (dir / "config").string();
    // Only the pointer is stored, so the string must outlive its use. It is set back to null
    // below, before the string goes away.
    corvane::mutable_config().config_path = config.c_str();
    char path[1024];
    EXPECT_GT(get_card_path("GKQE", kPathRaw, 1, path, sizeof path), 0u);
    EXPECT_EQ(std::string(path), (dir / "config" / "MemoryCardB.USA.raw").string());
    CARDInit("GKQE", "4T");
    corvane::mutable_config().config_path = nullptr;
    EXPECT_TRUE(fs::is_directory(dir / "config" / "USA" / "Card A"));
    EXPECT_FALSE(fs::exists(dir / "USA"));
    // The configured path is null again by now, yet the answer is unchanged: the folder was
    // settled when CARDInit ran.
    EXPECT_EQ(get_card_path("GKQE", kPathGciFolder, 0, path, sizeof path),
              (dir / "config" / "USA" / "Card A").string().size() + 1);
}

TEST_F(CardApi, SetBasePathDropsAFileNameAndUsesTheLayerGameCode) {
    fs::create_directories(dir / "cards");
    cardtest::write_bytes(dir / "cards" / "file.txt", {1});
    // The base path takes effect only when the layer knows its game code. The next test leaves
    // this line out and gets the default folder.
    set_layer_game_code("GKQE4T");
    CARDSetBasePath((dir / "cards" / "file.txt").c_str(), 2);
    EXPECT_TRUE(logged("warning corvane::card Path supplied a filename, discarding. New Path: " +
                       (dir / "cards").string()));
    CARDInit("GKQE", "4T");
    EXPECT_TRUE(fs::is_directory(dir / "cards" / "USA" / "Card A"));
}

TEST_F(CardApi, SetBasePathWithoutGameCodeFallsBackToDefaultPaths) {
    CARDSetBasePath((dir / "cards").c_str(), 0);
    CARDInit("GKQE", "4T");
    EXPECT_TRUE(fs::is_directory(dir / "USA" / "Card A"));
}

TEST_F(CardApi, DolphinCardIsFoundInTheUserFolder) {
    fs::path dolphin = dir / "home" / ".dolphin-emu";
    fs::create_directories(dolphin / "GC" / "USA" / "Card A");
    // The last argument chooses the kind: true looks for a card folder, false for a raw image.
    EXPECT_EQ(find_dolphin_card(0, "USA", true), (dolphin / "GC" / "USA" / "Card A").string());
    EXPECT_EQ(find_dolphin_card(1, "USA", true), "");
    EXPECT_TRUE(logged("error corvane::card Unable to find Dolphin Card file! Search Path: " +
                       (dolphin / "GC" / "USA" / "Card B").string()));
    EXPECT_EQ(find_dolphin_card(0, nullptr, true), "");

    // DOLPHIN_EMU_USERPATH wins; the raw kind names the image.
    fs::path user = dir / "portable";
    fs::create_directories(user / "GC");
    cardtest::write_bytes(user / "GC" / "MemoryCardB.EUR.raw", {0});
    setenv("DOLPHIN_EMU_USERPATH", user.c_str(), 1);
    EXPECT_EQ(find_dolphin_card(1, "EUR", false), (user / "GC" / "MemoryCardB.EUR.raw").string());
    // The Card A made above still exists under the home folder, but a set DOLPHIN_EMU_USERPATH is
    // the only place searched.
    EXPECT_EQ(find_dolphin_card(0, "USA", true), "");
    unsetenv("DOLPHIN_EMU_USERPATH");

    // Without ~/.dolphin-emu: $XDG_DATA_HOME/dolphin-emu, then ~/.local/share/dolphin-emu.
    fs::remove_all(dolphin);
    fs::path xdg = dir / "xdg";
    fs::create_directories(xdg / "dolphin-emu" / "GC" / "JAP" / "Card A");
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    EXPECT_EQ(find_dolphin_card(0, "JAP", true), (xdg / "dolphin-emu" / "GC" / "JAP" / "Card A").string());
    // Has to be cleared, or the search would stay with that folder and not reach ~/.local/share.
    unsetenv("XDG_DATA_HOME");
    fs::create_directories(dir / "home" / ".local" / "share" / "dolphin-emu" / "GC" / "USA" / "Card A");
    EXPECT_EQ(find_dolphin_card(0, "USA", true),
              (dir / "home" / ".local" / "share" / "dolphin-emu" / "GC" / "USA" / "Card A").string());
}

TEST_F(CardApi, DetectDolphinPointsSlotAAtTheDolphinFolder) {
    fs::path card = dir / "home" / ".dolphin-emu" / "GC" / "USA" / "Card A";
    fs::create_directories(card);
    cardtest::write_bytes(card / "4T-GKQE-SAVE1.gci", cardtest::make_gci("GKQE", "4T", "SAVE1", 1));
    set_layer_game_code("GKQE4T");
    CARDDetectDolphin(0);
    EXPECT_TRUE(logged("info corvane::card Detected Dolphin Card at: " + card.string()));
    CARDInit("GKQE", "4T");
    CardFileInfo info;
    EXPECT_EQ(CARDOpen(0, "SAVE1", &info), 0);
    // The Dolphin folder is used in place. No card is made in the default location and nothing is
    // copied there.
    EXPECT_FALSE(fs::exists(dir / "USA"));
}

TEST_F(CardApi, DetectDolphinWithoutCardOrRegionLogsAndKeepsDefaults) {
    CARDDetectDolphin(0);  // no layer game code: no region, no Dolphin path
    EXPECT_TRUE(logged("error corvane::card Failed to detect Dolphin Card!"));
    // Without a region the search is not started, so the only error is the general one.
    EXPECT_FALSE(logged("Search Path"));
    g_lines.clear();
    set_layer_game_code("GKQE4T");
    // Now there is a region but 2 is no slot, so the search runs, names the path it tried and
    // fails.
    CARDDetectDolphin(2);
    EXPECT_TRUE(logged("Unable to find Dolphin Card file! Search Path: "));
    EXPECT_TRUE(logged("error corvane::card Failed to detect Dolphin Card!"));
    CARDInit("GKQE", "4T");
    // A failed detection changes nothing, and CARDInit still makes the default card.
    EXPECT_TRUE(fs::is_directory(dir / "USA" / "Card A"));
}

TEST_F(CardApi, SetUpAfterInitIsFatal) {
    CARDInit("GKQE", "4T");
    corvane::detail::g_log_callback = nullptr;  // the fatal line goes to standard error
    // The call runs in a child process that inherits the state after CARDInit, so this process
    // survives and the second check starts from the same state. The parentheses are escaped
    // because the text is a regular expression.
    EXPECT_DEATH(CARDSetBasePath("/tmp", 0), "CARDSetBasePath\\(\\) called after CARDInit\\(\\)!");
    EXPECT_DEATH(CARDDetectDolphin(0), "CARDDetectDolphin\\(\\) called after CARDInit\\(\\)!");
}
