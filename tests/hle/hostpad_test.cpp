// The PAD handlers on guest memory, the motor table, and scripted input's parse and overlay.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hle/hostpad.h"
#include "runtime/host_functions.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPads = 0x80100000;
constexpr uint32_t kLocked = 0xE0000100;  // the locked cache: reached through slowWrite
// Set in SetUp, read by logText and removed in TearDown, so it is empty until the environment has
// started.
fs::path g_log;

// Runs once around all tests in the process. GRIDFALL_INPUT is unset before any handler runs, so
// the PADRead tests see only what storePads gave them.
class PadEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        unsetenv("GRIDFALL_INPUT");
        g_log = fs::temp_directory_path() / ("gridfall-hostpad-" + std::to_string(getpid()) + ".log");
        diag::setLogFile(g_log.c_str());
        guest::allocateMemory();
    }
    void TearDown() override {
        diag::setLogFile(nullptr);
        fs::remove(g_log);
    }
};
// googletest owns and deletes the environment. The variable exists so that registration happens
// during static initialization, before the tests run.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PadEnvironment);

// Reads the whole log from its start each time. A test that wants only its own messages keeps the
// text from before and cuts that length off the new text.
std::string logText() {
    std::ifstream in(g_log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Passes the arguments in r3 and r4 and returns r3, where the handlers leave their result. A
// handler that sets no result therefore gives its first argument back. An unknown name fails the
// expectation but does not call through null.
uint32_t call(const char* name, uint32_t r3, uint32_t r4 = 0) {
    HostFunction f = lookupHostFunction(name);
    EXPECT_NE(f, nullptr) << name;
    guest::Ctx ctx{};
    ctx.r[3] = r3;
    ctx.r[4] = r4;
    if (f) f(ctx);
    return ctx.r[3];
}

// Reads byte by byte through guest::read8, so it works for kLocked as well as for main memory.
std::vector<uint8_t> guestBytes(uint32_t address, uint32_t n) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(guest::read8(address + i));
    return out;
}

// A default PadStatus is an absent controller. Storing four of them undoes what a test stored,
// since the pad table outlives the test.
void storeAbsent() {
    hostpad::PadStatus pads[4];
    hostpad::storePads(pads);
}

}  // namespace

// Must stay ahead of any test that calls storePads, because it checks the table's initial state.
TEST(HostPad, ReadBeforeAnyStoreShowsFourAbsentControllers) {
    // The 0xAA fill shows up any of the 48 bytes that the handler fails to write, including the
    // unused last byte of each 12-byte record.
    for (uint32_t i = 0; i < 48; ++i) guest::write8(kPads + i, 0xAA);
    EXPECT_EQ(call("PADRead", kPads), 0u);
    for (uint32_t n = 0; n < 4; ++n) {
        const std::vector<uint8_t> b = guestBytes(kPads + 12 * n, 12);
        EXPECT_EQ(b, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0})) << "port " << n;
    }
    // GRIDFALL_INPUT is unset: nothing about scripted input was logged.
    EXPECT_EQ(logText().find("scripted input"), std::string::npos);
}

TEST(HostPad, RecordsAreBigEndianWithTheMaskOfPresentPorts) {
    hostpad::PadStatus pads[4];
    // Negative stick values become two's complement bytes: -5 is 0xFB and -7 is 0xF9. The 0x77
    // must not reach the guest, whose twelfth byte is written as 0.
    pads[2] = {0x1100, -5, 6, -7, 8, 9, 10, 11, 12, 0, 0x77};  // A and START; a pad byte that is not 0
    hostpad::storePads(pads);
    // Port n has the mask bit 0x80000000 >> n, so port 2 alone gives 0x20000000. Its record starts
    // at 12 x 2 = 24.
    EXPECT_EQ(call("PADRead", kPads), 0x20000000u);
    EXPECT_EQ(guestBytes(kPads + 24, 12),
              (std::vector<uint8_t>{0x11, 0x00, 0xFB, 6, 0xF9, 8, 9, 10, 11, 12, 0, 0}));
    // Byte 10 of a record is the error: offset 10 belongs to port 0 and 46 = 36 + 10 to port 3,
    // both absent.
    EXPECT_EQ(guest::read8(kPads + 10), 0xFF);
    EXPECT_EQ(guest::read8(kPads + 46), 0xFF);

    // Outside main memory every byte goes through the slow path.
    EXPECT_EQ(call("PADRead", kLocked), 0x20000000u);
    EXPECT_EQ(guestBytes(kLocked + 24, 12),
              (std::vector<uint8_t>{0x11, 0x00, 0xFB, 6, 0xF9, 8, 9, 10, 11, 12, 0, 0}));
    EXPECT_EQ(guest::read8(kLocked + 10), 0xFF);
    storeAbsent();
}

// The motor table keeps a command and a pending change for each port, and takeMotor consumes the
// change. The steps below build on one another, so their order matters.
TEST(HostPad, MotorTableHandsOutOnlyTheLatestChange) {
    uint32_t command = 99;
    call("PADControlMotor", 1, 1);
    // Repeating a command that is still pending adds no second change: the first take returns 1
    // and the next finds nothing.
    call("PADControlMotor", 1, 1);
    EXPECT_TRUE(hostpad::takeMotor(1, command));
    EXPECT_EQ(command, 1u);
    EXPECT_FALSE(hostpad::takeMotor(1, command));

    call("PADControlMotor", 0, 1);
    // The 0 replaces the untaken 1, so one take yields 0 and the 1 is never handed out.
    call("PADControlMotor", 0, 0);
    command = 99;
    EXPECT_TRUE(hostpad::takeMotor(0, command));
    EXPECT_EQ(command, 0u);

    call("PADControlMotor", 7, 1);  // no such channel
    // Also shows that the changes made so far have all been taken, which the checks after
    // PADControlAllMotors rely on.
    for (int32_t p = 0; p < 4; ++p) EXPECT_FALSE(hostpad::takeMotor(p, command)) << p;

    // Four big-endian words, port by port.
    const uint32_t words = 0x80100100;
    // The words are 1, 1, 1, 2. Port 0 goes from 0 to 1 and port 1 stays at 1, so only ports 0, 2
    // and 3 have something to take.
    for (uint32_t n = 0; n < 4; ++n) guest::write32(words + 4 * n, n == 3 ? 2u : 1u);
    call("PADControlAllMotors", words);
    EXPECT_FALSE(hostpad::takeMotor(1, command)) << "port 1 already held 1";
    EXPECT_TRUE(hostpad::takeMotor(2, command));
    EXPECT_EQ(command, 1u);
    EXPECT_TRUE(hostpad::takeMotor(3, command));
    EXPECT_EQ(command, 2u);
    EXPECT_TRUE(hostpad::takeMotor(0, command));
    EXPECT_EQ(command, 1u);
}

TEST(HostPad, OtherHandlersAnswerAsTheSdk) {
    EXPECT_EQ(call("PADInit", 0), 1u);
    EXPECT_EQ(call("PADReset", 0xF0000000), 1u);
    EXPECT_EQ(call("PADRecalibrate", 0xF0000000), 1u);
    EXPECT_EQ(call("PADSetSpec", 5), 5u);  // unchanged
    EXPECT_EQ(call("PADSetSamplingCallback", 0x80001234), 0u);
}

// ---- Scripted input ------------------------------------------------------------------------

namespace {

struct Probe {
    uint32_t frame;
    bool pressed;  // the step's buttons (or stick) show
};

// One script with the frames at which it is probed. Either buttons or stickY is 0, and the zero
// one is left out of the comparison.
struct ScriptCase {
    const char* text;
    uint16_t buttons;  // what an active step presses
    int8_t stickY;
    std::vector<Probe> probes;
    // Before probing: screen loads {name, frame} and the match start (0: none).
    std::vector<std::pair<const char*, uint32_t>> screens;
    uint32_t matchAt;
};

}  // namespace

// A step without "*" lasts 6 frames, so "120:A" shows from 120 to 125; "*N" sets the length
// instead. After the start frame, "/N" repeats the step, "-m" stops the repeats at the match start
// and "~Name" stops them once that screen has loaded. A start may also count from the match ("m+")
// or from a screen load ("Title+").
TEST(ScriptedInput, TimingForms) {
    using hostpad::kA;
    using hostpad::kB;
    using hostpad::kStart;
    // With a match at 100, "m+300:STICKUP*120" covers 400 to 519; without a match it never shows.
    // "0-m/40:A*5" shows at 80 to 84 but not at 120, which is past the match. Title loads at 10
    // and 70, so "Title+30" starts at 40 and "Title#2+30" at 100. In "Title+30#2" the number
    // stands after the offset and does not select the second load: the step still starts at 40.
    const ScriptCase cases[] = {
        {"120:A", kA, 0, {{119, false}, {120, true}, {125, true}, {126, false}}, {}, 0},
        {"30:START*2,60:A+B*10", kStart, 0, {{29, false}, {30, true}, {31, true}, {32, false}}, {}, 0},
        {"30:START*2,60:A+B*10", kA | kB, 0, {{59, false}, {60, true}, {69, true}, {70, false}}, {}, 0},
        // Repeats until the players' match begins (at 100 here), then never.
        {"0-m/40:A*5", kA, 0, {{0, true}, {4, true}, {5, false}, {40, true}, {84, true}, {85, false}, {120, false}},
         {}, 100},
        {"0-m/40:A*5", kA, 0, {{80, true}, {120, true}, {124, true}, {125, false}}, {}, 0},
        {"m+300:STICKUP*120", 0, 100, {{399, false}, {400, true}, {519, true}, {520, false}}, {}, 100},
        {"m+300:STICKUP*120", 0, 100, {{400, false}, {600, false}}, {}, 0},
        // Every 20 frames from the match start until "Pause" was loaded.
        {"m+0~Pause/20:A", kA, 0, {{100, true}, {105, true}, {106, false}, {120, true}, {140, true}}, {}, 100},
        {"m+0~Pause/20:A", kA, 0, {{100, false}, {120, false}}, {{"Pause", 50}}, 100},
        {"Title+30:START", kStart, 0, {{39, false}, {40, true}, {45, true}, {46, false}}, {{"Title", 10}, {"Title", 70}}, 0},
        {"Title#2+30:START", kStart, 0, {{40, false}, {100, true}, {105, true}}, {{"Title", 10}, {"Title", 70}}, 0},
        {"Title+30#2:START", kStart, 0, {{40, true}, {100, false}}, {{"Title", 10}, {"Title", 70}}, 0},
        {"Title#2+30:START", kStart, 0, {{40, false}, {100, false}}, {{"Title", 10}}, 0},
        {"120:A+Q", kA, 0, {{120, true}}, {}, 0},
        // A step longer than the frames left before the counter wraps still ends.
        {"4294967290:A*20", kA, 0, {{4294967295u, true}, {5, false}}, {}, 0},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh state for each case, since screens and matchFrame would otherwise carry over
        // into the next script.
        hostpad::ScriptState state;
        state.steps = hostpad::parseScript(c.text);
        for (const auto& [name, frame] : c.screens) state.screens[name].push_back(frame);
        for (const Probe& p : c.probes) {
            // Probes run in frame order; the match is seen at the first read from its frame.
            const bool match = c.matchAt != 0 && p.frame >= c.matchAt;
            // A matchFrame of 0 means that no match has been seen. The extra call at matchAt fixes
            // the start there; otherwise the probe at 399 would become the start and "m+300" would
            // count from it.
            if (match && state.matchFrame == 0) {
                hostpad::PadStatus first;
                hostpad::applyScript(state, c.matchAt, true, true, first);
            }
            hostpad::PadStatus pad;  // no controller
            hostpad::applyScript(state, p.frame, match, match, pad);
            // Holds on frames without an active step too: a script makes its port present all the
            // time.
            EXPECT_EQ(pad.err, 0) << "frame " << p.frame;
            // All of the step's buttons must show, not just one of them. The tests against 0
            // matter because (pad.buttons & 0) == 0 would count as shown on every frame.
            const bool shown = (c.buttons != 0 && (pad.buttons & c.buttons) == c.buttons) ||
                               (c.stickY != 0 && pad.stickY == c.stickY);
            EXPECT_EQ(shown, p.pressed) << "frame " << p.frame;
            if (p.pressed && (c.buttons & kA)) {
                EXPECT_EQ(pad.analogA, 255) << "frame " << p.frame;
            }
        }
    }
}

TEST(ScriptedInput, ParseMessagesAndSkippedItems) {
    const std::string before = logText();
    EXPECT_EQ(hostpad::parseScript("120:A+Q").size(), 1u);
    EXPECT_EQ(hostpad::parseScript("120A,,").size(), 0u);
    // Occurrences count from 1, so "#0" drops its item; the rest of the script, "5:B", is still
    // taken.
    EXPECT_EQ(hostpad::parseScript("Title#0+30:A,5:B").size(), 1u);
    EXPECT_TRUE(hostpad::parseScript(nullptr).empty());
    const std::string added = logText().substr(before.size());
    EXPECT_NE(added.find("GRIDFALL_INPUT: unknown button 'Q'"), std::string::npos) << added;
    EXPECT_NE(added.find("scripted input: 1 steps"), std::string::npos) << added;
    EXPECT_NE(added.find("scripted input: 0 steps"), std::string::npos) << added;
    EXPECT_NE(added.find("GRIDFALL_INPUT: bad occurrence in 'Title#0+30:A'"), std::string::npos) << added;
    // "120A" and ",," leave nothing but the step count; the null text logs nothing at all.
    size_t lines = 0;
    for (char ch : added) lines += ch == '\n';
    // Two lines come from "120:A+Q" (unknown button, 1 steps), one from "120A,," (0 steps) and two
    // from the Title script (bad occurrence, 1 steps).
    EXPECT_EQ(lines, 5u) << added;
}

TEST(ScriptedInput, ActiveStepsLeaveTheRestOfThePadAlone) {
    hostpad::ScriptState state;
    state.steps = hostpad::parseScript("0:A*10,5:STICKLEFT+R*10,7:STICKRIGHT*3");
    hostpad::PadStatus pad;
    pad.err = 0;
    pad.buttons = hostpad::kX;
    pad.stickX = 40;
    pad.substickX = -20;
    pad.analogB = 9;
    // All three steps are active at frame 8: they cover 0 to 9, 5 to 14 and 7 to 9. Buttons are
    // added to those already held, while a stick step replaces the value, so the 40 is lost.
    hostpad::applyScript(state, 8, false, false, pad);
    EXPECT_EQ(pad.buttons, hostpad::kX | hostpad::kA | hostpad::kR);
    EXPECT_EQ(pad.stickX, 100) << "the later step wins";
    EXPECT_EQ(pad.substickX, -20);
    EXPECT_EQ(pad.analogA, 255);
    EXPECT_EQ(pad.analogB, 9);
    // The R button also pulls its analog trigger fully, as A does with analogA.
    EXPECT_EQ(pad.triggerR, 255);
    EXPECT_EQ(pad.triggerL, 0);
}

TEST(ScriptedInput, ScreenLoadsAreRecordedSilentlyWithoutAScript) {
    const std::string before = logText();
    hostpad::noteScreen("Title");
    // Looks only at text added by this call, as other tests write to the same log.
    EXPECT_EQ(logText().substr(before.size()).find("screen Title"), std::string::npos);
}
