// keyboard_bindings.dat and the ".controller" files: defaults by gamepad type, load with
// repair, save through the atomic writer.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "corvane/core/config.h"
#include "corvane/core/file.h"
#include "corvane/core/log.h"
#include "corvane/input/pad.h"

namespace corvane::pad {

namespace {

constexpr LogModule Log{"corvane::pad"};
constexpr uint32_t kKeyboardMagic = 0x444E424B;    // "KBND"
constexpr int32_t kKeyboardVersion = 3;
constexpr uint32_t kControllerMagic = 0x4C525443;  // "CTRL"
constexpr size_t kHeader = 32;
constexpr size_t kPortRecord = 1 + 96 + 80;
constexpr size_t kKeyboardFile = kHeader + 4 * kPortRecord;  // 740
constexpr size_t kControllerFileMax = kHeader + 4 * gamepad::kMappingSize;

// SDL gamepad buttons of the default tables.
constexpr int32_t S = 0, E = 1, W = 2, N = 3, Back = 4, Start = 6, LS = 9, RS = 10, Up = 11, Down = 12, Left = 13,
                  Right = 14, Misc3 = 22, Misc4 = 23, None = -1;

using Table = std::array<ButtonBinding, 12>;
// Records in the order south, east, west, north, start, Z, L, R, up, down, left, right.
constexpr Table table(int32_t z, int32_t l, int32_t r, bool xbox_faces, bool gc_faces) {
  const uint16_t east = xbox_faces || gc_faces ? 0x0400 : 0x0200;
  const uint16_t west = xbox_faces || gc_faces ? 0x0200 : 0x0400;
  return {{{S, 0x0100, 0}, {E, east, 0}, {W, west, 0}, {N, 0x0800, 0}, {Start, 0x1000, 0}, {z, 0x0010, 0},
           {l, 0x0040, 0}, {r, 0x0020, 0}, {Up, 0x0008, 0}, {Down, 0x0004, 0}, {Left, 0x0001, 0}, {Right, 0x0002, 0}}};
}
constexpr Table kXbox = table(RS, None, None, true, false);
constexpr Table kGameCube = table(RS, Misc3, Misc4, false, true);
constexpr Table kSwitchGameCube = table(Back, LS, RS, false, true);
constexpr Table kStandard = table(RS, None, None, false, false);

constexpr std::array<gamepad::AxisBinding, 10> kAxes = {{{0, 1, -1, 0, 0},
                                                         {0, -1, -1, 1, 0},
                                                         {1, -1, -1, 2, 0},
                                                         {1, 1, -1, 3, 0},
                                                         {2, 1, -1, 4, 0},
                                                         {2, -1, -1, 5, 0},
                                                         {3, -1, -1, 6, 0},
                                                         {3, 1, -1, 7, 0},
                                                         {4, 1, -1, 8, 0},
                                                         {5, 1, -1, 9, 0}}};

std::filesystem::path config_file(const std::string& name) {
  const char* dir = config().config_path;
  if (dir == nullptr || *dir == '\0') return {};
  return file::from_utf8(dir, std::strlen(dir)) / file::from_utf8(name.data(), name.size());
}

// The file's first `max` bytes; false when it does not open.
bool read_prefix(const std::filesystem::path& path, size_t max, std::vector<uint8_t>& out) {
  file::Stream* stream = file::open(path, "rb");
  if (stream == nullptr) return false;
  out.resize(max);
  out.resize(file::read(stream, out.data(), max));
  file::close(stream);
  return true;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}

int default_type(const gamepad::Controller& c) {
  if (c.type == sdl::GAMEPAD_TYPE_NINTENDO_SWITCH_PRO && c.product == 0x2073) return 12;
  return c.type;
}

bool write_at(file::Stream* s, uint64_t offset, const std::vector<uint8_t>& bytes) {
  return file::write_at(s, offset, bytes.data(), bytes.size());
}

}  // namespace

const Table& default_buttons(int type) {
  switch (type) {
    case sdl::GAMEPAD_TYPE_XBOX360:
    case sdl::GAMEPAD_TYPE_XBOXONE: return kXbox;
    case sdl::GAMEPAD_TYPE_GAMECUBE: return kGameCube;
    case 12: return kSwitchGameCube;
    default: return kStandard;
  }
}

const std::array<gamepad::AxisBinding, 10>& default_axes() { return kAxes; }

std::string controller_file_name(const std::string& name, uint16_t vendor, uint16_t product) {
  std::string safe = name.substr(0, 200);
  for (char& ch : safe)
    if (ch == '/' || ch == '\\' || uint8_t(ch) < 0x20 || ch == 0x7F) ch = '_';
  if (safe == "." || safe == "..") safe = "_";
  return fmt::format("{}_{:04X}_{:04X}.controller", safe, vendor, product);
}

// ---- keyboard_bindings.dat ----------------------------------------------------------------

void load_keyboard_bindings_from(const uint8_t* bytes, size_t size) {
  if (size < 4 || le32(bytes) != kKeyboardMagic) {
    Log.warn("keyboard_bindings.dat: invalid magic");
    return;
  }
  const int32_t version = size < 8 ? 0 : int32_t(le32(bytes + 4));
  if (size < 8 || version != kKeyboardVersion) {
    Log.warn("keyboard_bindings.dat: version mismatch (expected {}, got {})", kKeyboardVersion, version);
    return;
  }
  KeyboardBindings copy[4];
  for (uint32_t p = 0; p < 4; ++p) copy[p] = live_keyboard(p);
  for (uint32_t p = 0; p < 4; ++p) {
    const size_t at = kHeader + p * kPortRecord;
    if (size < at + kPortRecord) {
      Log.warn("keyboard_bindings.dat: truncated bindings for port {}", p);
      return;
    }
    const uint8_t* r = bytes + at;
    KeyboardBindings& k = copy[p];
    k.enabled = r[0] != 0 ? 1 : 0;
    bool masks_ok = true;
    for (size_t i = 0; i < 12; ++i) {
      k.buttons[i] = {int32_t(le32(r + 1 + 8 * i)), le16(r + 5 + 8 * i), 0};
      masks_ok = masks_ok && k.buttons[i].mask == kCanonicalMasks[i];
    }
    bool axes_ok = true;
    for (size_t i = 0; i < 10; ++i) {
      k.axes[i] = {int32_t(le32(r + 97 + 8 * i)), le16(r + 101 + 8 * i), 0};
      axes_ok = axes_ok && k.axes[i].id == i;
    }
    if (!masks_ok) {
      Log.warn("keyboard_bindings.dat port={}: corrupt button identifiers, resetting to defaults", p);
      std::copy(std::begin(default_keyboard(p).buttons), std::end(default_keyboard(p).buttons), k.buttons);
    }
    if (!axes_ok) {
      Log.warn("keyboard_bindings.dat port={}: corrupt axis identifiers, resetting to defaults", p);
      std::copy(std::begin(default_keyboard(p).axes), std::end(default_keyboard(p).axes), k.axes);
    }
    const bool unbound = std::all_of(std::begin(k.buttons), std::end(k.buttons), [](auto& b) { return b.code == -1; }) &&
                         std::all_of(std::begin(k.axes), std::end(k.axes), [](auto& a) { return a.scancode == -1; });
    if (k.enabled == 1 && unbound) k.enabled = 0;
  }
  for (uint32_t p = 0; p < 4; ++p) live_keyboard(p) = copy[p];
}

void load_keyboard_bindings() {
  const std::filesystem::path path = config_file("keyboard_bindings.dat");
  std::vector<uint8_t> bytes;
  if (path.empty() || !read_prefix(path, kKeyboardFile, bytes)) return;
  load_keyboard_bindings_from(bytes.data(), bytes.size());
}

bool save_keyboard_bindings() {
  const std::filesystem::path path = config_file("keyboard_bindings.dat");
  if (path.empty()) return false;
  std::vector<uint8_t> out;
  put32(out, kKeyboardMagic);
  put32(out, uint32_t(kKeyboardVersion));
  out.resize(kHeader, 0);
  for (uint32_t p = 0; p < 4; ++p) {
    const KeyboardBindings& k = live_keyboard(p);
    out.push_back(k.enabled);
    for (const ButtonBinding& b : k.buttons) {
      put32(out, uint32_t(b.code));
      put16(out, b.mask);
      put16(out, 0);
    }
    for (const AxisKeyBinding& a : k.axes) {
      put32(out, uint32_t(a.scancode));
      put16(out, a.id);
      put16(out, 0);
    }
  }
  const std::string name = file::to_utf8(path);
  file::AtomicFileWriter writer = file::AtomicFileWriter::open(path, 0);
  if (!writer.is_open()) {
    Log.warn("save_keyboard_bindings: failed to open {} for writing: {}", name, file::get_error());
    return false;
  }
  if (!file::write_exact(writer.stream, out.data(), out.size()) || !writer.commit()) {
    Log.warn("save_keyboard_bindings: failed to write {}: {}", name, file::get_error());
    return false;
  }
  return true;
}

// ---- .controller files --------------------------------------------------------------------

void load_mapping_from(gamepad::Controller& c, int32_t port, const uint8_t* bytes, size_t size, const char* path) {
  if (size < 4 || le32(bytes) != kControllerMagic) {
    Log.warn("Invalid controller mapping magic!");
    return;
  }
  const uint32_t version = size < 8 ? 0 : le32(bytes + 4);
  if (size >= 8 && (version < 3 || version > 4)) {
    Log.warn("Invalid controller mapping version! (Expected {0}..{1}, found {2})", 3, 4, version);
    return;
  }
  if (size < kHeader) {
    Log.warn("Unable to read controller bindings header! Path: \"{}\"", path);
    return;
  }
  const bool per_port = bytes[8] == 1;
  size_t at = kHeader;
  if (per_port) {
    if (port < 0 || port > 3) return;
    at += size_t(port) * gamepad::kMappingSize;
  }
  const size_t need = gamepad::kMappingSize + (per_port ? 0 : 4 + (version == 4 ? 1 : 0));
  if (size < at || size - at < need) {
    Log.warn("Unable to read controller bindings! Path: \"{}\"", path);
    return;
  }
  c.mapping = gamepad::read_mapping(bytes + at);
  if (!per_port) {
    c.rumbleLow = le16(bytes + at + gamepad::kMappingSize);
    c.rumbleHigh = le16(bytes + at + gamepad::kMappingSize + 2);
    if (version == 4) c.storedFlag = bytes[at + gamepad::kMappingSize + 4] != 0 ? 1 : 0;
  }
  bool axes_ok = true;
  for (uint16_t i = 0; i < 10; ++i) axes_ok = axes_ok && c.mapping.axes[i].id == i;
  if (!axes_ok) {
    Log.warn("__PADLoadMapping port={}: corrupt axis data in file, resetting axes to defaults", port);
    c.mapping.axes = kAxes;
  }
  if (std::any_of(c.mapping.buttons.begin(), c.mapping.buttons.end(), [](auto& b) { return b.mask == 0; })) {
    Log.warn("__PADLoadMapping port={}: corrupt button data in file, resetting buttons to defaults", port);
    c.mapping.buttons = default_buttons(default_type(c));
  }
}

// __PADLoadMapping: once per controller, while it has a port.
void load_mapping(gamepad::Controller& c) {
  if (c.mappingLoaded) return;
  const int32_t port = sdl::GetGamepadPlayerIndex(c.gamepad);
  if (port < 0) return;
  c.mappingLoaded = 1;
  c.mapping.buttons = default_buttons(default_type(c));
  c.mapping.axes = kAxes;
  const char* name = sdl::GetGamepadName(c.gamepad);
  const std::filesystem::path path = config_file(controller_file_name(name ? name : "", c.vendor, c.product));
  std::vector<uint8_t> bytes;
  if (path.empty() || !read_prefix(path, kControllerFileMax, bytes)) return;
  load_mapping_from(c, port, bytes.data(), bytes.size(), file::to_utf8(path).c_str());
}

void save_controller_bindings() {
  for (gamepad::Controller* c : gamepad::controllers()) {
    load_mapping(*c);
    const char* name = sdl::GetGamepadName(c->gamepad);
    const std::filesystem::path path = config_file(controller_file_name(name ? name : "", c->vendor, c->product));
    if (path.empty()) continue;
    const std::string shown = file::to_utf8(path);
    file::AtomicFileWriter writer = file::AtomicFileWriter::open(path, 1);
    if (!writer.is_open()) {
      Log.warn("Unable to open controller bindings! Path: \"{}\": {}", shown, file::get_error());
      continue;
    }
    std::vector<uint8_t> header;
    put32(header, kControllerMagic);
    put32(header, 4);
    header.push_back(c->isAdapter ? 1 : 0);
    header.resize(kHeader, 0);
    uint64_t at = kHeader;
    if (c->isAdapter) {
      const int32_t port = sdl::GetGamepadPlayerIndex(c->gamepad);
      if (port < 0 || port > 3) {
        Log.warn("Unable to write controller bindings for invalid port {}! Path: \"{}\"", port, shown);
        continue;  // the writer is discarded
      }
      at += uint64_t(port) * gamepad::kMappingSize;
    }
    std::vector<uint8_t> record(gamepad::kMappingSize);
    gamepad::write_mapping(c->mapping, record.data());
    if (!c->isAdapter) {
      put16(record, c->rumbleLow);
      put16(record, c->rumbleHigh);
      record.push_back(c->storedFlag);
    }
    if (!write_at(writer.stream, 0, header) || !write_at(writer.stream, at, record) || !writer.commit())
      Log.warn("Unable to write controller bindings! Path: \"{}\": {}", shown, file::get_error());
  }
  save_keyboard_bindings();
}

}  // namespace corvane::pad
