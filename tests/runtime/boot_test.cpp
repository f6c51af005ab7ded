// Boot on synthetic discs. Every boot runs in a child process: the disc record, the module and
// guest memory exist once per process.
#include "runtime/boot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "runtime/digest.h"
#include "runtime/disc.h"
#include "runtime/guest_alloc.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "tests/runtime/disc_dvd_support.h"
#include "tests/runtime/in_child.h"

namespace {

using testsupport::LogCapture;
using testsupport::TempDir;

// Falls back to the working directory when the variable is not set.
std::string buildDir() {
    const char* b = std::getenv("GRIDFALL_BUILD_DIR");
    return b ? b : ".";
}
// This module's digest equals synth::dolDigest(), so it fits the standard synthetic disc.
std::string testModule() { return buildDir() + "/testing/gridfall_game.so"; }
std::string otherModule() { return buildDir() + "/testing/loader_fixtures/good.so"; }  // another digest
// A module whose digest is GRIDFALL_TEST_DOL_DIGEST.
std::string envDigestModule() { return boot::exeDir() + "/env_digest.so"; }

// The executable digest boot computes for a disc image.
std::string exeDigestOf(const std::vector<uint8_t>& disc) {
    // The word at 0x420 of the disc holds the offset of the executable.
    const uint32_t dol = synth::get32(disc, 0x420);
    const boot::DolHeader h = boot::parseDolHeader(disc.data() + dol);
    const uint64_t end = boot::dolImageEnd(h);
    // The sum is 64 bits wide and cannot wrap. A header that reaches past the image gives "",
    // since there are no bytes to hash.
    if (dol + end > disc.size()) return "";
    return fnv1a64Hex(disc.data() + dol, end);
}


// Runs boot as if started from a command line. The arguments are taken by value because argv needs
// writable strings, and the pointers are collected after the program name has been inserted, since
// that insertion moves the strings. argc leaves out the closing null.
bool boot(std::vector<std::string> args, LaunchHooks* hooks) {
    args.insert(args.begin(), "gridfall");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return boot::run(int(args.size()), argv.data(), hooks);
}

void copyFile(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// The module tool chain next to the test executable, for as long as it lives.
class ToolChain {
public:
    // Puts every stamp file in place next to the test executable, with its own name as content, so
    // that sourceStamp() has a whole tool chain to hash. The content is predictable, which
    // BootStamp relies on.
    ToolChain() {
        for (const std::string& name : boot::stampFiles()) {
            std::filesystem::path p = boot::exeDirPath() / name;
            std::filesystem::create_directories(p.parent_path());
            testsupport::writeBytes(p.string(), std::vector<uint8_t>(name.begin(), name.end()));
        }
    }
    // The files must go again: MissingToolChainTrustsTheDataFolderModule expects an empty stamp.
    // Folders made by the constructor stay.
    ~ToolChain() {
        for (const std::string& name : boot::stampFiles()) std::filesystem::remove(boot::exeDirPath() / name);
    }
};

// Gives each test a fresh folder with the standard disc in it. Boots run in child processes, so
// environment changes, loaded modules and entries in errors_ made there do not reach the next
// case.
class Boot : public ::testing::Test {
protected:
    void SetUp() override {
        // A value set in the developer's shell would otherwise take part in the choice;
        // GRIDFALL_DISC even wins over --disc, as DiscChoice shows.
        unsetenv("GRIDFALL_DISC");
        unsetenv("GRIDFALL_MODULE");
        disc_ = dir_.file("synth.iso");
        ASSERT_TRUE(testsupport::writeBytes(disc_, synth::buildImage()));
    }
    // Writes the bytes under a name in the test's folder and returns the full path, for boot or
    // for comparing with the log.
    std::string image(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string p = dir_.file(name);
        EXPECT_TRUE(testsupport::writeBytes(p, bytes));
        return p;
    }
    // A launch record with a remembered disc, the fitting module and an onError that collects
    // texts in errors_. The callback holds the fixture's address, so the record must not outlive
    // the test. No picker is set.
    LaunchHooks hooksFor(const std::string& disc) {
        LaunchHooks h;
        h.disc = disc;
        h.moduleOverride = testModule();
        h.onError = [this](const std::string& text) { errors_.push_back(text); };
        return h;
    }
    TempDir dir_;
    std::string disc_;
    std::vector<std::string> errors_;
};

// --disc, --disc=, GRIDFALL_DISC and the remembered disc: which one boot accepts.
TEST_F(Boot, DiscChoice) {
    // The three discs have equal content, so the chosen path alone tells them apart.
    const std::string a = image("a.iso", synth::buildImage()), b = image("b.iso", synth::buildImage()),
                      c = image("c.iso", synth::buildImage());
    struct Case {
        std::vector<std::string> args;
        const char* env;
        std::string remembered;
        std::string chosen;
    };
    // The last --disc wins in either spelling, and the environment wins over both. A path that
    // does not exist is passed over for the remembered disc, and a trailing "--disc" without a
    // path does not cancel the earlier one.
    const Case cases[] = {
        {{"--disc", a, "--disc", b}, nullptr, "", b},
        {{"--disc", a, "--disc=" + b}, nullptr, "", b},
        {{"--disc", a, "--disc", b}, c.c_str(), "", c},
        {{"--disc"}, nullptr, a, a},                      // "--disc" without a path is ignored
        {{"--disc", dir_.file("missing.iso")}, nullptr, b, b},
        {{"--disc", a, "--disc"}, nullptr, b, a},
    };
    for (const Case& k : cases) {
        inChild([&] {
            if (k.env) setenv("GRIDFALL_DISC", k.env, 1);
            LaunchHooks h = hooksFor(k.remembered);
            h.checkOnly = true;
            bool asked = false;
            // Returns no path and merely records that it was asked, which must not happen while
            // another candidate exists.
            h.pickDisc = [&] {
                asked = true;
                return std::string();
            };
            std::string told;
            h.onDiscChosen = [&](const std::string& p) { told = p; };
            LogCapture log;
            EXPECT_TRUE(boot(k.args, &h));
            EXPECT_EQ(h.chosenDisc, k.chosen);
            EXPECT_EQ(told, k.chosen);
            EXPECT_FALSE(asked);
            EXPECT_FALSE(h.discRejected);
            EXPECT_TRUE(log.contains("disc: " + k.chosen)) << log.text();
        });
    }
}

TEST_F(Boot, OnlyDashVRaisesTheLogLevel) {
    for (auto [arg, debug] : {std::pair{"-v", true}, std::pair{"-vv", false}, std::pair{"--v", false}}) {
        // Structured bindings cannot be captured directly by a C++17 lambda, so both are copied
        // into captures of the same name.
        inChild([&, arg = std::string(arg), debug = debug] {
            LaunchHooks h = hooksFor(disc_);
            h.checkOnly = true;
            EXPECT_TRUE(boot({arg}, &h));
            EXPECT_EQ(diag::logEnabled(diag::kDebug), debug) << arg;
        });
    }
}

// The failures before the machine exists: their log lines, onError texts and flags.
TEST_F(Boot, DiscFailures) {
    // An empty file does exist, so it is accepted as a candidate and fails later, when it is
    // opened as a disc.
    const std::string empty = image("empty.iso", {});
    const std::string wrong = image("wrong.iso", synth::buildImage("wrong-id"));
    const std::string request = "\n\nPlease provide your own Gridfall (USA) GameCube disc image (.iso or .rvz).";
    struct Case {
        std::string remembered;
        std::string picked;  // the picker's answer
        std::string logLine;
        std::string error;
    };
    // The log line and the onError text differ on purpose: the log adds the hint about --disc, the
    // other text adds the request for a disc image. A disc with the wrong game ID gets neither
    // addition.
    const Case cases[] = {
        {"", "", "No Gridfall disc image was selected. (use --disc <path>)",
         "No Gridfall disc image was selected." + request},
        {"", empty, "Cannot open the disc image '" + empty + "'. (use --disc <path>)",
         "Cannot open the disc image '" + empty + "'." + request},
        {wrong, "", "'" + wrong + "' is not Gridfall (USA) (game ID GKQE01, expected GKQE4T).",
         "'" + wrong + "' is not Gridfall (USA) (game ID GKQE01, expected GKQE4T)."},
    };
    for (const Case& k : cases) {
        inChild([&] {
            // boot also looks for a disc under its default name in the working directory, so the
            // test moves to a folder that has none.
            ASSERT_EQ(chdir(dir_.path().c_str()), 0);
            LaunchHooks h = hooksFor(k.remembered);
            h.pickDisc = [&] { return k.picked; };
            LogCapture log;
            EXPECT_FALSE(boot({}, &h));
            EXPECT_TRUE(h.discRejected);
            EXPECT_TRUE(h.chosenDisc.empty());
            EXPECT_TRUE(log.contains(k.logLine)) << log.text();
            // Exactly one text is expected per failure, so a second report of the same problem
            // would fail here.
            ASSERT_EQ(errors_.size(), 1u);
            EXPECT_EQ(errors_[0], k.error);
        });
    }
    // Without a record nobody is asked, and nothing is found.
    inChild([&] {
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        LogCapture log;
        EXPECT_FALSE(boot({}, nullptr));
        EXPECT_TRUE(log.contains("No Gridfall disc image was selected. (use --disc <path>)")) << log.text();
    });
    // A record without a picker fails the same way.
    inChild([&] {
        // hooksFor leaves pickDisc empty, so this covers a record that cannot ask.
        LaunchHooks h = hooksFor("");
        EXPECT_FALSE(boot({}, &h));
        EXPECT_TRUE(h.discRejected);
    });
}

// A folder is no disc image: every candidate that is one is passed over, and a folder given
// with --disc is named in the log.
TEST_F(Boot, FoldersAreNoDiscs) {
    const std::string folder = dir_.file("discs");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    struct Case {
        std::vector<std::string> args;
        std::string remembered;
        std::string chosen;  // "": none, the picker is asked
    };
    // In turn: the folder is passed over for the remembered disc, there is nothing else to take,
    // and the remembered path is itself a folder.
    const Case cases[] = {
        {{"--disc", folder}, disc_, disc_},
        {{"--disc", folder}, "", ""},
        {{}, folder, ""},
    };
    for (const Case& k : cases) {
        inChild([&] {
            LaunchHooks h = hooksFor(k.remembered);
            h.checkOnly = true;
            bool asked = false;
            h.pickDisc = [&] {
                asked = true;
                return std::string();
            };
            LogCapture log;
            EXPECT_EQ(boot(k.args, &h), !k.chosen.empty());
            EXPECT_EQ(h.chosenDisc, k.chosen);
            EXPECT_EQ(asked, k.chosen.empty());
            // The folder is named in the log when it came from --disc, which here means that args
            // is not empty. A remembered folder is skipped without that line.
            EXPECT_EQ(log.contains("'" + folder + "' is a folder, not a disc image"), !k.args.empty()) << log.text();
            EXPECT_FALSE(log.contains("Cannot open")) << log.text();
        });
    }
    // A folder under the default name is passed over as well.
    inChild([&] {
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        // The name is relative, so the folder is created in the test's own directory after the
        // chdir above.
        ASSERT_TRUE(std::filesystem::create_directory(boot::kDefaultDiscName));
        EXPECT_FALSE(boot::fileExists(boot::kDefaultDiscName));
        LogCapture log;
        EXPECT_FALSE(boot({}, nullptr));
        EXPECT_TRUE(log.contains("No Gridfall disc image was selected.")) << log.text();
    });
}

// The picker is asked only when no candidate exists; its answer is booted.
TEST_F(Boot, PickerAnswerIsBooted) {
    inChild([&] {
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        LaunchHooks h = hooksFor("");
        h.checkOnly = true;
        h.pickDisc = [&] { return disc_; };
        EXPECT_TRUE(boot({}, &h));
        EXPECT_EQ(h.chosenDisc, disc_);
    });
    // The default name in the working directory, with no record at all.
    inChild([&] {
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        copyFile(disc_, dir_.file("Gridfall (USA).iso"));
        // Without a launch record there is no moduleOverride, so the module is given through the
        // environment.
        setenv("GRIDFALL_MODULE", testModule().c_str(), 1);
        LogCapture log;
        EXPECT_TRUE(boot({}, nullptr));
        EXPECT_TRUE(log.contains("disc: Gridfall (USA).iso")) << log.text();
    });
}

// The whole boot of the standard disc: executable sections, entry point, low memory, the
// file table copy and the reserved region.
TEST_F(Boot, LoadsTheExecutableAndLowMemory) {
    inChild([&] {
        LaunchHooks h = hooksFor(disc_);
        LogCapture log;
        ASSERT_TRUE(boot({}, &h));
        EXPECT_TRUE(h.moduleReady);
        EXPECT_EQ(boot::entryPoint, synth::kEntryPoint);
        for (const synth::DolSection& s : synth::dolSections()) {
            for (uint32_t i = 0; i < s.size; ++i) {
                // Each section was filled from its own seed, so a section loaded from the wrong
                // place shows up. The break limits the output to the first wrong byte of a
                // section.
                if (guest::read8(s.address + i) != synth::patternByte(s.seed, i)) {
                    ADD_FAILURE() << std::hex << "section at " << s.address << " byte " << i;
                    break;
                }
            }
        }
        const std::vector<uint8_t> disc = synth::buildImage();
        // The first 32 bytes of the disc are copied to the start of guest memory.
        for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(guest::read8(0x80000000 + i), disc[i]) << i;
        const uint32_t fstSize = synth::get32(disc, 0x428);
        // The table size is rounded up to a multiple of 32, for example 0x1234 + 31 = 0x1253,
        // which becomes 0x1240.
        const uint32_t f = (fstSize + 31) & ~31u;
        // Memory ends at 0x81800000, 24 MiB above its start. The file table takes the last f
        // bytes, and the 0x40000 bytes below it are the reserved region, so arena high is
        // 0x817C0000 - f.
        const struct {
            uint32_t address, value;
        } words[] = {
            {0x80000020, 0x0D15EA5E}, {0x80000024, 1},          {0x80000028, 0x01800000},
            {0x8000002C, 3},          {0x80000030, 0},          {0x80000034, 0x817C0000 - f},
            {0x80000038, 0x81800000 - f}, {0x8000003C, f},      {0x800000CC, 0},
            {0x800000F0, 0x01800000}, {0x800000F8, 0x09A7EC80}, {0x800000FC, 0x1CF7C580},
        };
        for (auto w : words) EXPECT_EQ(guest::read32(w.address), w.value) << std::hex << w.address;
        EXPECT_EQ(guest::read16(0x800030E6), 0);
        // Compares the true table size and not the rounded one, since the padding is no part of
        // the table on the disc.
        for (uint32_t i = 0; i < fstSize; ++i) {
            if (guest::read8(0x81800000 - f + i) != disc[synth::kFstOffset + i]) {
                ADD_FAILURE() << "file table byte " << i;
                break;
            }
        }
        // The first block starts at arena high. One byte uses up a whole 32-byte block, so the
        // next request starts 32 bytes further on.
        EXPECT_EQ(reserveGuestMemory(1), 0x817C0000 - f);
        EXPECT_EQ(reserveGuestMemory(64), 0x817C0000 - f + 32);
        EXPECT_TRUE(log.contains("entry 80003100, ")) << log.text();
        EXPECT_TRUE(errors_.empty());
    });
}

// The hardware hook runs once, on fresh guest memory, after the disc is accepted and before
// the executable is read; a refused disc never reaches it.
std::atomic<int> hardwareInits{0};
// True when guest memory existed at the time of the hook, its word at 0x80000020 was still zero
// and no entry point was set.
std::atomic<bool> memoryAtInit{false};
// Counts its calls and looks at the state boot has reached. The results are globals, which start
// from zero in each child because the parent never runs the hook.
void recordHardwareInit() {
    ++hardwareInits;
    memoryAtInit = guest::mainMemory != nullptr && guest::read32(0x80000020) == 0 && boot::entryPoint == 0;
}

TEST_F(Boot, HardwareHookRunsOnFreshMemoryBeforeTheExecutable) {
    inChild([&] {
        boot::setHardwareInit(recordHardwareInit);
        LaunchHooks h = hooksFor(disc_);
        ASSERT_TRUE(boot({}, &h));
        EXPECT_EQ(hardwareInits.load(), 1);
        EXPECT_TRUE(memoryAtInit.load());
    });
    const std::string wrong = image("wrong.iso", synth::buildImage("wrong-id"));
    inChild([&] {
        boot::setHardwareInit(recordHardwareInit);
        LaunchHooks h = hooksFor(wrong);
        EXPECT_FALSE(boot({}, &h));
        // The count shows that the disc ID is checked before the hook is called.
        EXPECT_EQ(hardwareInits.load(), 0);
    });
    // Without a hook boot brings up no registers and still boots.
    inChild([&] {
        LaunchHooks h = hooksFor(disc_);
        EXPECT_TRUE(boot({}, &h));
        EXPECT_EQ(hardwareInits.load(), 0);
    });
}

TEST_F(Boot, FileTableOf0x1234Bytes) {
    std::vector<uint8_t> bytes = synth::buildImage();
    // Changes just the size word of the file table. 0x1234 is no multiple of 32, so the rounding
    // to 0x1240 shows in the addresses below.
    synth::put32(bytes, 0x428, 0x1234);
    const std::string path = image("fst1234.iso", bytes);
    inChild([&] {
        LaunchHooks h = hooksFor(path);
        ASSERT_TRUE(boot({}, &h));
        // 0x81800000 - 0x1240 = 0x817FEDC0 for the table, and 0x40000 less, 0x817BEDC0, for arena
        // high.
        EXPECT_EQ(guest::read32(0x80000038), 0x817FEDC0u);
        EXPECT_EQ(guest::read32(0x80000034), 0x817BEDC0u);
        EXPECT_EQ(guest::read32(0x8000003C), 0x1240u);
        // Takes all but the last 32 bytes of the region. The next request gets that last block at
        // 0x817BEDC0 + 0x3FFE0 = 0x817FEDA0, directly below the table.
        EXPECT_EQ(reserveGuestMemory(0x40000 - 32), 0x817BEDC0u);
        EXPECT_EQ(reserveGuestMemory(32), 0x817FEDA0u);
        EXPECT_EQ(reserveGuestMemory(1), 0u);
        // Asked again to show that an exhausted region keeps answering 0.
        EXPECT_EQ(reserveGuestMemory(1), 0u);
    });
}

// The reserved region after boot, shared by several threads: distinct 32-byte blocks from
// arena high up to the file table, then 0.
TEST_F(Boot, ReservedRegionFromSeveralThreads) {
    std::vector<uint8_t> bytes = synth::buildImage();
    synth::put32(bytes, 0x428, 0x1234);
    const std::string path = image("fst1234.iso", bytes);
    inChild([&] {
        LaunchHooks h = hooksFor(path);
        ASSERT_TRUE(boot({}, &h));
        constexpr int kThreads = 8;
        std::vector<std::vector<uint32_t>> got(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is captured by value because the loop changes it. Each thread
            // appends to its own list, so the lists need no lock.
            threads.emplace_back([&, t] {
                for (;;) {
                    // Odd threads ask for 1 byte and even ones for 32. Both use up one block, so
                    // the expected total does not depend on how the threads interleave.
                    uint32_t a = reserveGuestMemory(t % 2 ? 1 : 32);
                    if (a == 0) break;
                    got[size_t(t)].push_back(a);
                }
            });
        }
        for (auto& th : threads) th.join();
        std::vector<uint32_t> all;
        for (auto& v : got) all.insert(all.end(), v.begin(), v.end());
        std::sort(all.begin(), all.end());
        // 0x40000 / 32 = 8192 blocks. With this count and the evenly spaced sorted addresses
        // below, no block was handed out twice and none was left out.
        ASSERT_EQ(all.size(), 0x40000u / 32);
        for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], 0x817BEDC0u + 32 * i) << i;
    });
}

// Executables and tables boot refuses, each before anything is written to guest memory.
TEST_F(Boot, RefusesExecutablesThatDoNotFit) {
    // Fills one section slot of the executable's header: file offsets start at 0, addresses at
    // 0x48 and sizes at 0x90, one word for each slot. Slot 9 therefore uses the words at 0x24,
    // 0x6C and 0xB4.
    auto withSection = [](uint32_t slot, uint32_t offset, uint32_t address, uint32_t size) {
        std::vector<uint8_t> bytes = synth::buildImage();
        synth::put32(bytes, synth::kDolOffset + slot * 4, offset);
        synth::put32(bytes, synth::kDolOffset + 0x48 + slot * 4, address);
        synth::put32(bytes, synth::kDolOffset + 0x90 + slot * 4, size);
        return bytes;
    };
    // The rounded file table size of the standard disc, needed to place sections exactly at arena
    // high.
    const uint32_t f = (synth::get32(synth::buildImage(), 0x428) + 31) & ~31u;
    const std::string cannotRead = "cannot read the executable from the disc";
    const std::string cannotLoad = "failed to load the executable from the disc";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;  // "" : boots
    };
    std::vector<uint8_t> hugeFst = synth::buildImage();
    hugeFst.resize(0x01900000);
    // One byte more than 24 MiB, the whole of main memory. The image was grown to 25 MiB so that
    // the file itself is larger than the table.
    synth::put32(hugeFst, 0x428, 0x01800001);
    std::vector<uint8_t> bigFst = synth::buildImage();
    bigFst.resize(0x01900000);
    // With this table arena high would be 0x817C0000 - 0x017C0000 = 0x80000000, the very start of
    // memory, so the table would leave no room for low memory.
    synth::put32(bigFst, 0x428, 0x017C0000);
    // The accepted cases end exactly at a limit and their refused partners run 0x80 bytes over it.
    // In the locked cache, 0xE0003F00 + 0x100 ends at 0xE0004000, while a start at 0xE0003F80
    // passes that end.
    const Case cases[] = {
        {"dol-huge", synth::buildImage("dol-huge"), cannotRead},
        {"dol-past-memory", synth::buildImage("dol-past-memory"), cannotLoad},
        {"dol-mmio", synth::buildImage("dol-mmio"), cannotLoad},
        {"section-over-arena-high", withSection(9, 0x1800, 0x817C0000 - f - 0x80, 0x100), cannotLoad},
        {"section-at-arena-high", withSection(9, 0x1800, 0x817C0000 - f - 0x100, 0x100), ""},
        {"section-past-the-locked-cache", withSection(9, 0x1800, 0xE0003F80, 0x100), cannotLoad},
        {"section-in-the-locked-cache", withSection(9, 0x1800, 0xE0003F00, 0x100), ""},
        {"section-through-a-mirror", withSection(9, 0x1800, 0x01FFFF00, 0x100), cannotLoad},
        {"section-past-the-image", withSection(9, synth::kImageSize, 0x80100000, 0x100), cannotRead},
        {"table-over-24mb", hugeFst, "Cannot open"},
        {"table-over-low-memory", bigFst, cannotLoad},
    };
    for (const Case& k : cases) {
        const std::string path = image(std::string(k.name) + ".iso", k.bytes);
        inChild([&] {
            const std::string digest = exeDigestOf(k.bytes);
            // The module reports this digest as its own, so a changed header does not cause a
            // module mismatch and the fit of the sections decides the result.
            setenv("GRIDFALL_TEST_DOL_DIGEST", digest.c_str(), 1);
            LaunchHooks h = hooksFor(path);
            h.moduleOverride = envDigestModule();
            LogCapture log;
            const bool ok = boot({}, &h);
            EXPECT_EQ(ok, k.error.empty()) << k.name;
            if (!k.error.empty()) {
                EXPECT_TRUE(log.contains(k.error)) << k.name << "\n" << log.text();
                // Some cases are refused before guest memory exists, and then there is nothing to
                // read.
                if (guest::mainMemory) {
                    // The entry address and the first low memory word set by boot are both still
                    // zero, so neither the sections nor low memory had been written.
                    EXPECT_EQ(guest::read32(0x80003100), 0u) << k.name;
                    EXPECT_EQ(guest::read32(0x80000020), 0u) << k.name;
                }
                EXPECT_EQ(boot::entryPoint, 0u);
            }
        });
    }
}

// checkOnly stops after the module check: no section, no low memory.
TEST_F(Boot, CheckOnlyLeavesGuestMemoryAlone) {
    inChild([&] {
        LaunchHooks h = hooksFor(disc_);
        h.checkOnly = true;
        ASSERT_TRUE(boot({}, &h));
        // The module has been found and checked by now, although nothing was loaded into guest
        // memory.
        EXPECT_TRUE(h.moduleReady);
        EXPECT_EQ(boot::entryPoint, 0u);
        EXPECT_EQ(guest::read32(0x80003100), 0u);
        EXPECT_EQ(guest::read32(0x80000020), 0u);
    });
}

// Module candidates: a primary module from another executable is unloaded; a current
// data-folder module takes its place; without one the mismatch is reported; without any
// module the missing-module text.
TEST_F(Boot, ModuleCandidates) {
    // Must exist before the stamp is read; without the tool chain the stamp would be empty.
    ToolChain tools;
    const std::string stamp = boot::sourceStamp();
    // 16 hex digits of a 64-bit hash, so this also rules out the empty stamp.
    ASSERT_EQ(stamp.size(), 16u);
    const std::string digest = synth::dolDigest();

    inChild([&] {
        TempDir data;
        copyFile(testModule(), data.file("gridfall_game.so"));
        // The module counts as current because the stamp next to it equals sourceStamp().
        testsupport::writeBytes(data.file("gridfall_game.so.stamp"), std::vector<uint8_t>(stamp.begin(), stamp.end()));
        LaunchHooks h = hooksFor(disc_);
        h.moduleOverride = otherModule();
        h.dataDir = data.path();
        h.checkOnly = true;
        LogCapture log;
        ASSERT_TRUE(boot({}, &h));
        EXPECT_TRUE(h.moduleReady);
        EXPECT_EQ(gamemodule::dolDigest(), digest);
        EXPECT_TRUE(log.contains("game module " + data.file("gridfall_game.so"))) << log.text();
        // The digest is recorded in build.done even though nothing was built in this run.
        EXPECT_EQ(testsupport::readText(data.file("module_build/build.done")), digest + "\n");
    });
    inChild([&] {
        std::string error;
        // Loaded just to learn its digest for the expected text, then unloaded so that boot starts
        // without a module.
        ASSERT_TRUE(gamemodule::load(otherModule(), error)) << error;
        const std::string otherDigest = gamemodule::dolDigest();
        gamemodule::unload();
        LaunchHooks h = hooksFor(disc_);
        h.moduleOverride = otherModule();
        LogCapture log;
        EXPECT_FALSE(boot({}, &h));
        EXPECT_FALSE(h.moduleReady);
        // An empty digest shows that the refused module is no longer loaded.
        EXPECT_EQ(gamemodule::dolDigest(), "");
        const std::string text = "The game module " + otherModule() + " was built from a different executable (" +
                                 otherDigest + ", this disc has " + digest + ").";
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0], text);
        EXPECT_TRUE(log.contains(text));
    });
    inChild([&] {
        LaunchHooks h = hooksFor(disc_);
        h.moduleOverride = dir_.file("nothing.so");
        EXPECT_FALSE(boot({}, &h));
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0], "The game module (" + dir_.file("nothing.so") +
                                  ") is missing. Build it from your disc with tools/make_module.sh.");
    });
}

// The first-start build: main.dol through ".tmp", the callback's arguments, the stamp and
// build.done; a stale data-folder module is rebuilt with its log line.
TEST_F(Boot, BuildsTheModule) {
    // Gives boot a stamp to compare with; without one the "old" stamp below would not make the
    // module stale.
    ToolChain tools;
    const std::string stamp = boot::sourceStamp();
    const std::string digest = synth::dolDigest();
    for (bool staleModule : {false, true}) {
        inChild([&] {
            TempDir data;
            const std::string dataModule = data.file("gridfall_game.so");
            if (staleModule) {
                copyFile(otherModule(), dataModule);
                testsupport::writeBytes(dataModule + ".stamp", {'o', 'l', 'd'});
            }
            LaunchHooks h = hooksFor(disc_);
            // The primary module does not exist, which sends boot to the data folder and then to
            // the build callback.
            h.moduleOverride = dir_.file("nothing.so");
            h.dataDir = data.path();
            std::vector<std::string> calls;
            // Stands in for the compiler and checks the state at the moment of the call: main.dol
            // is complete under its final name, and the old stamp is gone, so an interrupted build
            // could not pass for a current one.
            h.buildModule = [&](const std::string& dol, const std::string& module) {
                calls.push_back(dol);
                calls.push_back(module);
                EXPECT_FALSE(boot::fileExists(dol + ".tmp"));
                EXPECT_FALSE(boot::fileExists(module + ".stamp"));
                std::string content = testsupport::readText(dol);
                const std::vector<uint8_t> expected = synth::buildDol();
                // The sizes are compared first, so memcmp does not read past the shorter buffer.
                EXPECT_TRUE(content.size() == expected.size() &&
                            std::memcmp(content.data(), expected.data(), expected.size()) == 0);
                copyFile(testModule(), module);
                return true;
            };
            LogCapture log;
            ASSERT_TRUE(boot({}, &h));
            // The boot succeeds, but the flag stays false because the module had to be built
            // first.
            EXPECT_FALSE(h.moduleReady);
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[0], data.file("module_build/main.dol"));
            EXPECT_EQ(calls[1], dataModule);
            // The callback writes no stamp, so this one comes from boot after the build succeeded.
            EXPECT_EQ(testsupport::readText(dataModule + ".stamp"), stamp);
            EXPECT_EQ(testsupport::readText(data.file("module_build/build.done")), digest + "\n");
            EXPECT_EQ(boot::entryPoint, synth::kEntryPoint);
            EXPECT_EQ(log.contains(dataModule + " was compiled by another version: compiling it again"), staleModule);
        });
    }
    // An earlier main.dol is replaced by a rename, not rewritten in place: a second name of
    // the old file keeps the old bytes.
    inChild([&] {
        TempDir data;
        ASSERT_EQ(mkdir(data.file("module_build").c_str(), 0755), 0);
        testsupport::writeBytes(data.file("module_build/main.dol"), {'o', 'l', 'd'});
        // A hard link gives the old file a second name. Writing into main.dol in place would
        // change old.dol too, while a rename leaves it with the old bytes.
        ASSERT_EQ(link(data.file("module_build/main.dol").c_str(), data.file("old.dol").c_str()), 0);
        LaunchHooks h = hooksFor(disc_);
        h.moduleOverride = dir_.file("nothing.so");
        h.dataDir = data.path();
        h.buildModule = [&](const std::string&, const std::string& module) {
            copyFile(testModule(), module);
            return true;
        };
        ASSERT_TRUE(boot({}, &h));
        EXPECT_EQ(testsupport::readText(data.file("old.dol")), "old");
        EXPECT_EQ(testsupport::readText(data.file("module_build/main.dol")).size(), synth::buildDol().size());
    });
    // main.dol that cannot be written: "module_build" is a file.
    inChild([&] {
        TempDir data;
        // A plain file takes the folder's name, so the folder for main.dol cannot be created.
        testsupport::writeBytes(data.file("module_build"), {'x'});
        LaunchHooks h = hooksFor(disc_);
        h.moduleOverride = dir_.file("nothing.so");
        h.dataDir = data.path();
        bool built = false;
        // The assignment also gives the return value: the callback would report success, but it
        // must not be called at all.
        h.buildModule = [&](const std::string&, const std::string&) { return built = true; };
        LogCapture log;
        EXPECT_FALSE(boot({}, &h));
        EXPECT_FALSE(built);
        const std::string text = "cannot write " + data.file("module_build/main.dol");
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0], text);
        EXPECT_TRUE(log.contains(text));
    });
    // A failed build stops the boot with nothing more reported.
    inChild([&] {
        TempDir data;
        LaunchHooks h = hooksFor(disc_);
        h.moduleOverride = dir_.file("nothing.so");
        h.dataDir = data.path();
        h.buildModule = [](const std::string&, const std::string&) { return false; };
        EXPECT_FALSE(boot({}, &h));
        EXPECT_TRUE(errors_.empty());
    });
}

// Without the whole tool chain the stamp is empty, and a data-folder module is trusted.
TEST_F(Boot, MissingToolChainTrustsTheDataFolderModule) {
    // Holds just while no ToolChain object is alive, so this test creates none.
    EXPECT_EQ(boot::sourceStamp(), "");
    inChild([&] {
        TempDir data;
        copyFile(testModule(), data.file("gridfall_game.so"));
        // This stamp matches no source state. It is accepted because the empty current stamp
        // leaves nothing to compare it with, and boot leaves it unchanged.
        testsupport::writeBytes(data.file("gridfall_game.so.stamp"), {'o', 'l', 'd'});
        LaunchHooks h = hooksFor(disc_);
        h.moduleOverride = dir_.file("nothing.so");
        h.dataDir = data.path();
        bool built = false;
        h.buildModule = [&](const std::string&, const std::string&) { return built = true; };
        ASSERT_TRUE(boot({}, &h));
        EXPECT_TRUE(h.moduleReady);
        EXPECT_FALSE(built);
        EXPECT_EQ(testsupport::readText(data.file("gridfall_game.so.stamp")), "old");
    });
}

// Rebuilds the hashed bytes by hand: for each file in list order its name, a zero byte and its
// content. A change in that order or form would make existing modules look stale.
TEST(BootStamp, HashesNamesAndContentsInOrder) {
    ToolChain tools;
    std::string buffer;
    for (const std::string& name : boot::stampFiles()) {
        buffer += name;
        // The zero byte marks where the name ends and the content begins, so moving characters
        // from one to the other changes the hash.
        buffer.push_back('\0');
        buffer += name;  // ToolChain writes each file's own name as its content
    }
    EXPECT_EQ(boot::sourceStamp(), fnv1a64Hex(buffer.data(), buffer.size()));
    EXPECT_EQ(boot::stampFiles().back(), "tools/make_module.sh");
    EXPECT_EQ(boot::stampFiles().size(), 13u);
}

}  // namespace
