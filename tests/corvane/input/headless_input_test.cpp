// The controller road end to end: gridfall_headless plays the frame loop's input part, the
// test module's "pad" scenario reads the ports at every retrace, --pad-log shows its reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/mkdisc/synth_disc.h"
#include "tests/integration/headless_run.h"

namespace {

// Holds only the fields the tests look at. The C stick, the triggers and the last analog value are
// parsed into locals and dropped.
struct PortRead {
  unsigned frame = 0;
  unsigned buttons = 0;
  int stickX = 0, stickY = 0, analogA = 0, err = 0;
};

// Port `port`'s record of every read, in order.
std::vector<PortRead> reads(const headlessrun::Result& run, int port) {
  std::vector<PortRead> out;
  for (const std::string& line : run.lines()) {
    PortRead r;
    int p = 0, cx, cy;
    unsigned tl, tr, ab;
    // All 12 conversions must succeed, which filters out the driver's other output lines. Buttons
    // are printed in hexadecimal, the rest in decimal.
    if (std::sscanf(line.c_str(), "pad %u %d %x %d %d %d %d %u %u %d %u %d", &r.frame, &p, &r.buttons, &r.stickX,
                    &r.stickY, &cx, &cy, &tl, &tr, &r.analogA, &ab, &r.err) == 12 &&
        p == port)
      out.push_back(r);
  }
  return out;
}

// The runs of equal values of `f` over the reads, e.g. {0, 1, 0} for one press.
template <typename F>
std::vector<int> runs(const std::vector<PortRead>& rs, F f) {
  // Collapsing repeats lets a test state the order of values without fixing the read at which each
  // change lands.
  std::vector<int> out;
  for (const PortRead& r : rs)
    if (out.empty() || out.back() != f(r)) out.push_back(f(r));
  return out;
}

class HeadlessInput : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_ = dir_.file("synth.iso");
    // A failed ASSERT in SetUp keeps the test body from running without a disc image.
    ASSERT_TRUE(testsupport::writeBytes(disc_, synth::buildImage()));
  }
  headlessrun::Result run(std::vector<std::string> extra, std::vector<std::string> env = {}) {
    // The common arguments come first and the test's own are appended. --pad-log is what makes the
    // driver print the lines that reads() parses.
    std::vector<std::string> args = {"--disc", disc_, "--module", headlessrun::testModule(), "--pad-log"};
    args.insert(args.end(), extra.begin(), extra.end());
    env.push_back("GRIDFALL_TEST_SCENARIO=pad");
    // SDL's dummy drivers let the run work without a display or a sound device.
    env.push_back("SDL_VIDEODRIVER=dummy");
    env.push_back("SDL_AUDIODRIVER=dummy");
    return headlessrun::headless(args, env);
  }
  testsupport::TempDir dir_;
  std::string disc_;
};

}  // namespace

TEST_F(HeadlessInput, VirtualPadPressesAndReleasesReachTheGuest) {
  // The first number of a plan item is not a read index: the run has 180 reads, yet the items at
  // 600 and 1500 both take effect.
  const headlessrun::Result r =
      run({"--vpad", "xbox360", "--input-plan", "600:0:south=1,600:0:lefty=-20000,1500:0:south=0,1500:0:lefty=0"});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<PortRead> port0 = reads(r, 0);
  ASSERT_EQ(port0.size(), 180u);
  // The mask isolates A. Starting and ending with 0 shows that the press was seen neither too
  // early nor left stuck.
  EXPECT_EQ(runs(port0, [](const PortRead& p) { return int(p.buttons & 0x0100); }), (std::vector<int>{0, 0x100, 0}));
  // The vertical axis is inverted and scaled down to the guest's range: -20000 arrives as 78, in
  // line with 20000 / 256 = 78.1.
  EXPECT_EQ(runs(port0, [](const PortRead& p) { return p.stickY; }), (std::vector<int>{0, 78, 0}));
  EXPECT_EQ(runs(port0, [](const PortRead& p) { return p.err; }), std::vector<int>{0});
  // No pad was added for port 1, so each of its reads reports -1.
  EXPECT_EQ(runs(reads(r, 1), [](const PortRead& p) { return p.err; }), std::vector<int>{-1});
  EXPECT_NE(r.output.find("[corvane:corvane::gamepad] Added controller 'Test Xbox 360 pad'"), std::string::npos);
  EXPECT_NE(r.output.find("padmask 1 80000000"), std::string::npos);
}

TEST_F(HeadlessInput, KeyboardBindingsFromTheConfigurationFolder) {
  // Port 0 enabled: A on scancode 4, "Left X+" on scancode 7.
  std::vector<uint8_t> file = {'K', 'B', 'N', 'D', 3, 0, 0, 0};
  // The magic and version take 8 bytes, and zeros fill the header up to 32, where port 0's record
  // starts.
  file.resize(32, 0);
  const uint16_t masks[12] = {0x0100, 0x0200, 0x0400, 0x0800, 0x1000, 0x0010, 0x0040, 0x0020, 0x0008, 0x0004, 0x0001, 0x0002};
  // One 8-byte entry, low byte first: a 4-byte code, a 2-byte id and two zero bytes. A code of -1
  // leaves the entry unbound.
  auto put = [&](int32_t code, uint16_t id) {
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(uint32_t(code) >> (8 * i)));
    file.insert(file.end(), {uint8_t(id), uint8_t(id >> 8), 0, 0});
  };
  // A port takes 1 + (12 + 10) * 8 = 177 bytes, so the file is 32 + 4 * 177 = 740 bytes long.
  // Every port writes all its ids, even when nothing is bound.
  for (int p = 0; p < 4; ++p) {
    file.push_back(p == 0 ? 1 : 0);
    for (int i = 0; i < 12; ++i) put(p == 0 && i == 0 ? 4 : -1, masks[i]);
    for (uint16_t i = 0; i < 10; ++i) put(p == 0 && i == 0 ? 7 : -1, i);
  }
  ASSERT_TRUE(testsupport::writeBytes(dir_.file("keyboard_bindings.dat"), file));
  // No virtual pad is passed, so the input and the port's presence come from the keyboard bindings
  // alone.
  const headlessrun::Result r = run({"--config-dir", dir_.path(), "--input-plan",
                                     "600:key:4=1,600:key:7=1,1500:key:4=0,1500:key:7=0"});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<PortRead> port0 = reads(r, 0);
  // The button word is compared unmasked here, so a stray second button would fail the test.
  EXPECT_EQ(runs(port0, [](const PortRead& p) { return int(p.buttons); }), (std::vector<int>{0, 0x100, 0}));
  // A key has no partial travel, so "Left X+" gives the full 127.
  EXPECT_EQ(runs(port0, [](const PortRead& p) { return p.stickX; }), (std::vector<int>{0, 127, 0}));
  EXPECT_EQ(runs(port0, [](const PortRead& p) { return p.err; }), std::vector<int>{0});
}

TEST_F(HeadlessInput, ScriptedStepsHoldForExactlyTheirFrames) {
  // A is held for the 10 frames 60 to 69. START names no length and is held for 6 frames, 100 to
  // 105.
  const headlessrun::Result r = run({}, {"GRIDFALL_INPUT=60:A*10,100:START"});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<PortRead> port0 = reads(r, 0);
  // With no reads at all the loop below would pass without checking anything.
  ASSERT_FALSE(port0.empty());
  // Each read is checked against its own frame number, because here the exact frame of a change
  // matters and not just the order.
  for (const PortRead& p : port0) {
    SCOPED_TRACE(p.frame);
    const bool a = p.frame >= 60 && p.frame < 70;
    const bool start = p.frame >= 100 && p.frame < 106;
    EXPECT_EQ(p.buttons, (a ? 0x0100u : 0u) | (start ? 0x1000u : 0u));
    // Pressing A by script also drives its analog value to 255.
    EXPECT_EQ(p.analogA, a ? 255 : 0);
    EXPECT_EQ(p.err, 0) << "port 0 present without a controller";
  }
  EXPECT_NE(r.output.find("scripted input: 2 steps"), std::string::npos);
}

TEST_F(HeadlessInput, ABadPlanItemEndsTheDriver) {
  // In turn: an unknown control, a time that is not a number, a button value other than 0 or 1, a
  // scancode that is too large, and an item with no fields.
  for (const char* plan : {"100:0:jump=1", "x:0:south=1", "100:0:south=2", "100:key:600=1", "100"}) {
    SCOPED_TRACE(plan);
    // A valid item goes first, so the message must name the failing item and not the whole plan.
    const headlessrun::Result r = run({"--input-plan", std::string("50:0:south=1,") + plan});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find(std::string("input plan: bad item '") + plan + "'"), std::string::npos) << r.output;
  }
}
