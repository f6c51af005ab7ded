// keyboard_bindings.dat and the .controller files against damaged input, and their saves.
#include <gtest/gtest.h>

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/core/config.h"
#include "corvane/core/file.h"
#include "corvane/core/log.h"
#include "corvane/input/gamepad.h"
#include "corvane/input/input.h"
#include "corvane/input/pad.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_pad.h"

namespace pad = corvane::pad;
namespace gp = corvane::gamepad;
namespace in = corvane::input;

namespace {

// Messages of level Warning and above, filled by capture(). Tests check its size as well as its
// text, so an unexpected extra warning fails them.
std::vector<std::string> g_log;
// The string is built from the pointer and the length, so the message need not end in a null.
void capture(corvane::LogLevel level, const char*, const char* message, uint32_t length) {
  if (level >= corvane::LogLevel::Warning) g_log.emplace_back(message, length);
}

using Bytes = std::vector<uint8_t>;
// Low byte first: the magic 0x444E424B is stored as the bytes K, B, N, D.
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// Port p binds A to scancode 10 + p and "Left X+" to 20 + p, enabled.
pad::KeyboardBindings file_port(uint32_t p) {
  // Every entry starts unbound at -1 but with its proper id, since the loader rejects wrong ids.
  // For p = 2 the result has A on 12 and "Left X+" on 22.
  pad::KeyboardBindings k;
  for (size_t i = 0; i < 12; ++i) k.buttons[i] = {-1, pad::kCanonicalMasks[i], 0};
  for (uint16_t i = 0; i < 10; ++i) k.axes[i] = {-1, i, 0};
  k.buttons[0].code = int32_t(10 + p);
  k.axes[0].scancode = int32_t(20 + p);
  k.enabled = 1;
  return k;
}

// Lays the file out byte by byte instead of calling the saver, so the loader is checked against a
// fixed format. The size is 32 + 4 * (1 + 22 * 8) = 740 bytes. The magic and version can be
// overridden to make bad headers.
Bytes keyboard_file(const pad::KeyboardBindings (&ports)[4], uint32_t magic = 0x444E424B, uint32_t version = 3) {
  Bytes b;
  put32(b, magic);
  put32(b, version);
  b.resize(32, 0);
  for (const pad::KeyboardBindings& k : ports) {
    b.push_back(k.enabled);
    for (const auto& x : k.buttons) {
      put32(b, uint32_t(x.code));
      put16(b, x.mask);
      put16(b, 0);
    }
    for (const auto& x : k.axes) {
      put32(b, uint32_t(x.scancode));
      put16(b, x.id);
      put16(b, 0);
    }
  }
  return b;
}

// Compares field by field and leaves out the third member of each entry.
bool same(const pad::KeyboardBindings& a, const pad::KeyboardBindings& b) {
  for (size_t i = 0; i < 12; ++i)
    if (a.buttons[i].code != b.buttons[i].code || a.buttons[i].mask != b.buttons[i].mask) return false;
  for (size_t i = 0; i < 10; ++i)
    if (a.axes[i].scancode != b.axes[i].scancode || a.axes[i].id != b.axes[i].id) return false;
  return a.enabled == b.enabled;
}

class Files : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The callback is a global and is set once for the suite; SetUp only empties the list it
    // fills.
    corvane::detail::g_log_callback = capture;
    gp::initialize();
  }
  // HostileKeyboardFiles also calls this between its cases, so it must bring everything back to
  // the start when run repeatedly. Replacing dir_ removes the previous case's files.
  void SetUp() override {
    dir_ = std::make_unique<testsupport::TempDir>();
    // The configuration gets a bare pointer, so it has to be set again each time dir_ is replaced,
    // and TearDown clears it before the folder goes away.
    corvane::mutable_config().config_path = dir_->path().c_str();
    in::Router::reset();
    pad::reset_for_test();
    gp::reset_port_preferences();
    // Defaults that differ from every file port: B on scancode 50 + p.
    for (uint32_t p = 0; p < 4; ++p) {
      // A copy is changed and handed back, which leaves the other default bindings as they were.
      pad::KeyboardBindings d = pad::default_keyboard(p);
      d.buttons[1].code = int32_t(50 + p);
      ASSERT_TRUE(pad::set_default_keyboard_bindings(p, &d));
    }
    // Cleared last, so that messages from the set-up steps are not counted against the test.
    g_log.clear();
  }
  void TearDown() override { corvane::mutable_config().config_path = nullptr; }
  void write(const std::string& name, const Bytes& bytes) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // code under test opens the file.
    std::ofstream(dir_->file(name), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  Bytes read(const std::string& name) {
    // A file that cannot be opened gives an empty result.
    std::ifstream f(dir_->file(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  std::unique_ptr<testsupport::TempDir> dir_;
};

}  // namespace

TEST_F(Files, HostileKeyboardFiles) {
  using Table = std::array<pad::KeyboardBindings, 4>;
  auto table = [] { return Table{file_port(0), file_port(1), file_port(2), file_port(3)}; };
  // Copies the std::array into a plain array, because keyboard_file takes a reference to one.
  auto bytes = [](const Table& t, uint32_t magic = 0x444E424B, uint32_t version = 3) {
    const pad::KeyboardBindings ports[4] = {t[0], t[1], t[2], t[3]};
    return keyboard_file(ports, magic, version);
  };
  const Table good = table();
  Table b_first = table();
  // Both masks are still valid and present, only in the wrong order, so the loader has to check
  // positions and not just membership.
  std::swap(b_first[1].buttons[0].mask, b_first[1].buttons[1].mask);
  Table twice = table();
  // Entry 2 takes entry 3's mask, so one mask appears twice and another is missing.
  twice[1].buttons[2].mask = twice[1].buttons[3].mask;
  Table axes = table();
  std::swap(axes[2].axes[0].id, axes[2].axes[1].id);
  Table wild = table();
  // 600 and -9 are no usable scancodes, but the ids are right. The record loads unchanged and
  // without a warning.
  wild[0].buttons[0].code = 600;
  wild[0].axes[0].scancode = -9;
  Table unbound = table();
  // Port 3's only two bindings are removed while its enabled byte stays 1.
  unbound[3].buttons[0].code = -1;
  unbound[3].axes[0].scancode = -1;
  Bytes truncated = bytes(good);
  // Port records start at 32 + 177 * p, so port 3 begins at 563 and needs 740 bytes. Ports 0 to 2
  // are complete, yet they end as defaults too: a truncated file is rejected as a whole.
  truncated.resize(600);

  // What each port ends as: the built-in default, the file's record, or the file's record with
  // its buttons (or axes) reset to the default.
  enum Port { Default, File, ButtonsReset, AxesReset };
  // `file` is the table the bytes were made from, and `ports` says for each port how much of it
  // should survive. Damage in one port must not affect the others.
  struct Case {
    const char* what;
    Bytes bytes;
    Table file;
    std::array<Port, 4> ports;
    const char* warning;  // null: no message
  };
  const Case cases[] = {
      {"missing", {}, good, {Default, Default, Default, Default}, nullptr},
      {"good", bytes(good), good, {File, File, File, File}, nullptr},
      {"magic", bytes(good, 0x12345678), good, {Default, Default, Default, Default},
       "keyboard_bindings.dat: invalid magic"},
      {"short magic", Bytes{'K', 'B'}, good, {Default, Default, Default, Default}, "keyboard_bindings.dat: invalid magic"},
      {"version 2", bytes(good, 0x444E424B, 2), good, {Default, Default, Default, Default},
       "keyboard_bindings.dat: version mismatch (expected 3, got 2)"},
      {"600 bytes", truncated, good, {Default, Default, Default, Default},
       "keyboard_bindings.dat: truncated bindings for port 3"},
      {"B before A", bytes(b_first), b_first, {File, ButtonsReset, File, File},
       "keyboard_bindings.dat port=1: corrupt button identifiers, resetting to defaults"},
      {"a mask twice", bytes(twice), twice, {File, ButtonsReset, File, File},
       "keyboard_bindings.dat port=1: corrupt button identifiers, resetting to defaults"},
      {"axes", bytes(axes), axes, {File, File, AxesReset, File},
       "keyboard_bindings.dat port=2: corrupt axis identifiers, resetting to defaults"},
      {"out of range", bytes(wild), wild, {File, File, File, File}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder and reset state for each case; otherwise "missing" could find an earlier file.
    SetUp();
    // Empty bytes stand for no file at all, not for a file of length 0.
    if (!c.bytes.empty()) write("keyboard_bindings.dat", c.bytes);
    pad::PADInit();
    for (uint32_t p = 0; p < 4; ++p) {
      const pad::KeyboardBindings& d = pad::default_keyboard(p);
      // Starts from the file's record, and the next two lines put back only the damaged half. With
      // ButtonsReset the axes and the enabled byte still come from the file.
      pad::KeyboardBindings expected = c.ports[p] == Default ? d : c.file[p];
      if (c.ports[p] == ButtonsReset) std::copy(std::begin(d.buttons), std::end(d.buttons), expected.buttons);
      if (c.ports[p] == AxesReset) std::copy(std::begin(d.axes), std::end(d.axes), expected.axes);
      EXPECT_TRUE(same(pad::live_keyboard(p), expected)) << "port " << p;
    }
    // An ASSERT, because the comparison below reads g_log[0].
    ASSERT_EQ(g_log.size(), c.warning ? 1u : 0u) << (g_log.empty() ? "" : g_log[0]);
    if (c.warning) {
      EXPECT_EQ(g_log[0], c.warning);
    }
    pad::PadStatus status[4];
    pad::PADRead(status);  // out-of-range codes are left out of the set
  }

  // Kept out of the table since the result is none of the four outcomes: the bindings are the
  // file's but the enabled byte is changed.
  SetUp();
  write("keyboard_bindings.dat", bytes(unbound));
  pad::PADInit();
  EXPECT_EQ(pad::live_keyboard(3).enabled, 0) << "enabled with nothing bound loads disabled";
  EXPECT_EQ(pad::live_keyboard(2).enabled, 1);
}

TEST_F(Files, OnlyTheFirst740BytesOfAHugeFileAreRead) {
  const pad::KeyboardBindings good[4] = {file_port(0), file_port(1), file_port(2), file_port(3)};
  write("keyboard_bindings.dat", keyboard_file(good));
  const int fd = ::open(dir_->file("keyboard_bindings.dat").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // ftruncate extends the file with zeros and keeps the first 740 bytes, so a valid file is
  // followed by a huge tail.
  ASSERT_EQ(::ftruncate(fd, 50 << 20), 0);  // 50 MB, sparse
  ::close(fd);
  pad::PADInit();
  // Port 3 is the last record, so a match shows that the read reached byte 740.
  EXPECT_TRUE(same(pad::live_keyboard(3), good[3]));
  EXPECT_TRUE(g_log.empty());
}

TEST_F(Files, KeyboardSaveRoundTripsAndAFailedCommitKeepsTheOldFile) {
  pad::PADInit();
  pad::set_keyboard_bindings_enabled(2, true);
  // 0x1000 selects the button by its mask; it sits at index 4 of the table, which is where the
  // reload below looks.
  ASSERT_TRUE(pad::set_keyboard_button_binding(2, {33, 0x1000, 0}));
  ASSERT_TRUE(pad::save_keyboard_bindings());
  const Bytes saved = read("keyboard_bindings.dat");
  ASSERT_EQ(saved.size(), 740u);
  // Drops the bindings in memory, so the values checked next can only come from the saved file.
  pad::reset_for_test();
  pad::PADInit();
  EXPECT_EQ(pad::live_keyboard(2).buttons[4].code, 33);
  EXPECT_EQ(pad::live_keyboard(2).enabled, 1);

  pad::set_keyboard_button_binding(2, {34, 0x1000, 0});
  // The hook returns the error to inject, or 0 to let the operation go ahead. Only the rename
  // fails, after the new contents have been prepared.
  corvane::file::set_file_op_hook([](corvane::file::FileOp op, int) { return op == corvane::file::FileOp::Rename ? EIO : 0; });
  EXPECT_FALSE(pad::save_keyboard_bindings());
  // The hook is global and would break the saves of later tests if left in place.
  corvane::file::set_file_op_hook(nullptr);
  // The file still binds 33 although 34 is set in memory: a failed save leaves the old bytes
  // untouched.
  EXPECT_EQ(read("keyboard_bindings.dat"), saved);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0].rfind("save_keyboard_bindings: failed to write ", 0), 0u) << g_log[0];
}

namespace {

// The header is padded to 32 bytes, followed by one record or, with per_port set, one for each
// port. Records go through gp::write_mapping; only the header and the tail are written by hand.
Bytes controller_file(uint32_t version, uint8_t per_port, const std::vector<gp::Mapping>& records, bool tail = true) {
  Bytes b;
  put32(b, 0x4C525443);
  put32(b, version);
  b.push_back(per_port);
  b.resize(32, 0);
  for (const gp::Mapping& m : records) {
    uint8_t r[gp::kMappingSize];
    gp::write_mapping(m, r);
    b.insert(b.end(), r, r + sizeof r);
  }
  // Only files without per-port records end with the two 16-bit rumble values. Version 4 adds one
  // more byte, which is the only difference between versions 3 and 4 here.
  if (tail && per_port == 0) {
    put16(b, 0x1111);
    put16(b, 0x2222);
    if (version == 4) b.push_back(1);
  }
  return b;
}

// The dead zone marks the record, so a test can tell which one was loaded. The buttons are those
// of type 1, which differ from the Xbox 360 defaults the controller starts with.
gp::Mapping mapping(uint16_t dead_zone) {
  gp::Mapping m;
  m.leftDeadZone = dead_zone;
  m.buttons = pad::default_buttons(1);
  m.axes = pad::default_axes();
  m.axes[0].direction = -1;  // differs from the default axes
  return m;
}

}  // namespace

TEST_F(Files, HostileControllerFiles) {
  gp::Mapping zero_mask = mapping(7);
  zero_mask.buttons[3].mask = 0;
  gp::Mapping bad_axes = mapping(7);
  bad_axes.axes[4].id = 9;
  // Without the tail, cutting 10 bytes is sure to hit the record itself and not just the rumble
  // values.
  Bytes short_record = controller_file(4, 0, {mapping(7)}, false);
  short_record.resize(short_record.size() - 10);
  // Record n holds dead zone 100 + n, so port 2 must end with 102.
  const std::vector<gp::Mapping> four = {mapping(100), mapping(101), mapping(102), mapping(103)};

  // Expected values of 8000 and 0x7FFF are what a new Controller starts with, so they show that
  // nothing was taken from the file.
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t port;
    uint16_t dead_zone;    // what the mapping ends with (8000: untouched)
    bool default_buttons;  // buttons are the type's defaults
    bool default_axes;
    uint16_t rumble_low;
    const char* warning;
  };
  const Case cases[] = {
      {"version 4", controller_file(4, 0, {mapping(7)}), 0, 7, false, false, 0x1111, nullptr},
      {"version 3", controller_file(3, 0, {mapping(7)}), 0, 7, false, false, 0x1111, nullptr},
      {"version 2", controller_file(2, 0, {mapping(7)}), 0, 8000, true, true, 0x7FFF,
       "Invalid controller mapping version! (Expected 3..4, found 2)"},
      {"version 5", controller_file(5, 0, {mapping(7)}), 0, 8000, true, true, 0x7FFF,
       "Invalid controller mapping version! (Expected 3..4, found 5)"},
      {"magic", Bytes{'C', 'T', 'R', 'X', 4, 0, 0, 0}, 0, 8000, true, true, 0x7FFF, "Invalid controller mapping magic!"},
      {"header", Bytes{'C', 'T', 'R', 'L', 4, 0, 0, 0, 0}, 0, 8000, true, true, 0x7FFF,
       "Unable to read controller bindings header! Path: \"test.controller\""},
      {"short record", short_record, 0, 8000, true, true, 0x7FFF,
       "Unable to read controller bindings! Path: \"test.controller\""},
      {"zero mask", controller_file(4, 0, {zero_mask}), 0, 7, true, false, 0x1111,
       "__PADLoadMapping port=0: corrupt button data in file, resetting buttons to defaults"},
      {"axis ids", controller_file(4, 0, {bad_axes}), 0, 7, false, true, 0x1111,
       "__PADLoadMapping port=0: corrupt axis data in file, resetting axes to defaults"},
      {"adapter port 2", controller_file(4, 1, four), 2, 102, false, false, 0x7FFF, nullptr},
      {"adapter port 3 missing", controller_file(4, 1, {mapping(100), mapping(101)}), 3, 8000, true, true, 0x7FFF,
       "Unable to read controller bindings! Path: \"test.controller\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_log.clear();
    // A new controller for each case, given its type's default bindings first. A rejected file
    // must leave these as they are.
    gp::Controller ctl;
    ctl.type = sdl::GAMEPAD_TYPE_XBOX360;
    ctl.mapping.buttons = pad::default_buttons(ctl.type);
    ctl.mapping.axes = pad::default_axes();
    // The bytes are passed in directly; the path only appears in the messages.
    pad::load_mapping_from(ctl, c.port, c.bytes.data(), c.bytes.size(), "test.controller");
    EXPECT_EQ(ctl.mapping.leftDeadZone, c.dead_zone);
    // The zero-mask case ends with default buttons but keeps dead zone 7 and its own axes: only
    // the damaged part is reset.
    const bool buttons_default = ctl.mapping.buttons == pad::default_buttons(sdl::GAMEPAD_TYPE_XBOX360);
    EXPECT_EQ(buttons_default, c.default_buttons);
    const bool axes_default = std::equal(ctl.mapping.axes.begin(), ctl.mapping.axes.end(), pad::default_axes().begin(),
                                         [](auto& a, auto& b) { return a.axis == b.axis && a.direction == b.direction && a.id == b.id; });
    EXPECT_EQ(axes_default, c.default_axes);
    // Per-port files carry no rumble values, so the adapter cases stay at 0x7FFF.
    EXPECT_EQ(ctl.rumbleLow, c.rumble_low);
    ASSERT_EQ(g_log.size(), c.warning ? 1u : 0u) << (g_log.empty() ? "" : g_log[0]);
    if (c.warning) {
      EXPECT_EQ(g_log[0], c.warning);
    }
  }
}

TEST_F(Files, AdapterSaveRewritesOnlyItsOwnPorts) {
  const testsupport::PadKind adapter{"gc", "Test adapter", 0x057E, 0x0337};
  // The order of creation matters: other pads take ports 0 and 2, which puts the two adapter pads
  // on ports 1 and 3.
  testsupport::VirtualPad p0(testsupport::pad_kind("ps4"));
  testsupport::VirtualPad p1(adapter);
  testsupport::VirtualPad p2(testsupport::pad_kind("ps4"));
  testsupport::VirtualPad p3(adapter);
  SDL_PumpEvents();
  SDL_Event ev;
  while (SDL_PollEvent(&ev) == 1) in::detail::pump_event(ev, true);
  // The name is built from the pad's name and ids, so both adapter pads share one file.
  const std::string name = pad::controller_file_name("Test adapter", 0x057E, 0x0337);
  write(name, controller_file(4, 1, {mapping(100), mapping(101), mapping(102), mapping(103)}));
  pad::PADInit();
  for (gp::Controller* c : gp::controllers()) {
    if (!c->isAdapter) continue;
    pad::load_mapping(*c);
    // Each pad loads the record of its own port, 101 on port 1 and 103 on port 3.
    EXPECT_EQ(c->mapping.leftDeadZone, 100 + sdl::GetGamepadPlayerIndex(c->gamepad));
    // Changed in memory only; the file learns of it through the save below.
    c->mapping.leftDeadZone = 999;
  }
  pad::save_controller_bindings();
  const Bytes saved = read(name);
  // The header and four records, with no rumble tail.
  ASSERT_EQ(saved.size(), 32 + 4 * gp::kMappingSize);
  for (uint32_t port = 0; port < 4; ++port) {
    const gp::Mapping m = gp::read_mapping(saved.data() + 32 + port * gp::kMappingSize);
    // No adapter pad is on ports 0 and 2, so their records must be carried over from the old file
    // as 100 and 102.
    EXPECT_EQ(m.leftDeadZone, port == 1 || port == 3 ? 999 : 100 + port) << "record " << port;
  }
  // Byte 4 is the low byte of the version, and byte 8 is the per-port flag, which must survive the
  // rewrite or the file would be read as a single record.
  EXPECT_EQ(saved[4], 4);
  EXPECT_EQ(saved[8], 1);
}
