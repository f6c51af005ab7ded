/*
 * Keeps the open controllers in a table keyed by joystick id and decides which of them serves each
 * of four ports. The port itself is held by SDL as the player index, so lookups by port ask SDL
 * instead of the table. Adding or removing a controller runs the port assignment again, which
 * loads the saved preferences on first need. Preferences and default rumble strengths share one
 * binary file, and changing either loads it first and then rewrites it whole. Everything hangs on
 * a single global state.
 */
#include "corvane/input/gamepad.h"

#include <cstring>

#include <absl/container/node_hash_map.h>

#include "corvane/core/config.h"
#include "corvane/core/file.h"
#include "corvane/core/log.h"

namespace corvane::gamepad {

namespace {

constexpr LogModule Log{"corvane::gamepad"};
constexpr uint32_t kPortsMagic = 0x54525043;  // "CPRT"
constexpr uint32_t kMaxString = 256;

struct State {
  bool initialized = false;
  absl::node_hash_map<uint32_t, Controller> table;  // by joystick id; stable addresses
  std::array<PortPreference, 4> prefs;
  uint16_t rumble[2] = {0x8000, 0x8000};
  // Set on the first attempt to load, whether it succeeds or not, so the file is read once until
  // reset_port_preferences clears the flag.
  bool prefs_loaded = false;
  Wheel wheel{0.0f, 0.0f};
};
State g_state;

// An empty path means no config directory is set; loading and saving then skip the file, and
// preferences last only in memory.
std::filesystem::path ports_path() {
  const char* dir = config().config_path;
  if (dir == nullptr || *dir == '\0') return {};
  return file::from_utf8(dir, std::strlen(dir)) / "controller_ports.dat";
}

// Writing byte by byte, lowest first, keeps the format the same on any host byte order.
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A little-endian reader that fails once it runs out.
struct Reader {
  std::span<const uint8_t> bytes;
  size_t at = 0;
  // Failure sticks: after one short read the rest fail too and the integer readers return 0, so a
  // caller can read several fields and test ok once.
  bool ok = true;
  bool take(void* dst, size_t n) {
    // Comparing against the bytes left, not computing at + n, avoids overflow with a huge n.
    if (!ok || bytes.size() - at < n) return ok = false;
    std::memcpy(dst, bytes.data() + at, n);
    at += n;
    return true;
  }
  uint32_t u32() {
    uint8_t b[4] = {};
    take(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  uint16_t u16() {
    uint8_t b[2] = {};
    take(b, 2);
    return uint16_t(b[0] | b[1] << 8);
  }
  uint8_t u8() {
    uint8_t b = 0;
    take(&b, 1);
    return b;
  }
};

}  // namespace

// ---- Mapping records ---------------------------------------------------------------------

void write_mapping(const Mapping& m, uint8_t out[kMappingSize]) {
  std::vector<uint8_t> v;
  v.reserve(kMappingSize);
  v.push_back(m.analogTriggerButtons);
  v.push_back(m.useDeadZones);
  put16(v, m.leftDeadZone);
  put16(v, m.rightDeadZone);
  put16(v, m.leftTriggerThreshold);
  put16(v, m.rightTriggerThreshold);
  for (const ButtonBinding& b : m.buttons) {
    put32(v, uint32_t(b.code));
    put16(v, b.mask);
    put16(v, b.reserved);
  }
  for (const AxisBinding& a : m.axes) {
    put32(v, uint32_t(a.axis));
    put32(v, uint32_t(a.direction));
    put32(v, uint32_t(a.button));
    put16(v, a.id);
    put16(v, a.reserved);
  }
  // Copies kMappingSize bytes whatever was appended, so a new field has to change that constant
  // and read_mapping as well.
  std::memcpy(out, v.data(), kMappingSize);
}

// Fields must be read in the order write_mapping stores them. Negative codes and axes survive the
// trip through uint32_t.
Mapping read_mapping(const uint8_t in[kMappingSize]) {
  Reader r{{in, kMappingSize}};
  Mapping m;
  m.analogTriggerButtons = r.u8();
  m.useDeadZones = r.u8();
  m.leftDeadZone = r.u16();
  m.rightDeadZone = r.u16();
  m.leftTriggerThreshold = r.u16();
  m.rightTriggerThreshold = r.u16();
  for (ButtonBinding& b : m.buttons) {
    b.code = int32_t(r.u32());
    b.mask = r.u16();
    b.reserved = r.u16();
  }
  for (AxisBinding& a : m.axes) {
    a.axis = int32_t(r.u32());
    a.direction = int32_t(r.u32());
    a.button = int32_t(r.u32());
    a.id = r.u16();
    a.reserved = r.u16();
  }
  return m;
}

// ---- Table --------------------------------------------------------------------------------

void initialize() {
  // Joystick, haptic, gamepad and sensor subsystems (0xB200).
  constexpr uint32_t kFlags = SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR;
  static_assert(kFlags == 0xB200);
  // Nintendo pads keep positional buttons (south is A's place, whatever its label).
  SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
  if (SDL_InitSubSystem(kFlags) != 0) Log.fatal("Failed to initialize SDL subsystems: {}", SDL_GetError());
  g_state.initialized = true;
}

// Zero strengths stop the motors. The controllers stay open and remain in the table.
void shutdown() {
  for (auto& [id, c] : g_state.table)
    if (c.canRumble) sdl::RumbleGamepad(c.gamepad, 0, 0, 0);
}

uint32_t add_controller(uint32_t instance_id) {
  sdl::Gamepad* pad = sdl::OpenGamepad(instance_id);
  if (pad == nullptr) return kOpenFailed;
  Controller c;
  c.gamepad = pad;
  c.vendor = sdl::GetGamepadVendor(pad);
  c.product = sdl::GetGamepadProduct(pad);
  // This device is turned away before it reaches the table, so its handle has to be closed here.
  if (c.vendor == 0x05AC && c.product == 0x0003) {
    sdl::CloseGamepad(pad);
    return kOpenFailed;
  }
  c.instance = sdl::GetGamepadID(pad);
  c.type = sdl::GetGamepadType(pad);
  c.isAdapter = c.vendor == 0x057E && c.product == 0x0337;
  // SDL2's GameCube adapter has no misc3/misc4 buttons: its triggers give digital L and R.
  c.mapping.analogTriggerButtons =
      (c.type == sdl::GAMEPAD_TYPE_NINTENDO_SWITCH_PRO && c.product == 0x2073) ? 0 : 1;
  c.canRumble = sdl::GamepadHasRumble(pad);
  c.hasRgbLed = sdl::GamepadHasRGBLED(pad);
  const char* name = sdl::GetGamepadName(pad);
  Log.info("Added controller '{}' (instance {}, vid {:04x}, pid {:04x}, type {})", name ? name : "unknown",
           c.instance, c.vendor, c.product, c.type);
  // An id already in the table has its whole record replaced, mapping included, and its old handle
  // closed if it differs from the new one. Pointers to the record stay valid.
  auto it = g_state.table.find(c.instance);
  if (it != g_state.table.end()) {
    if (it->second.gamepad != pad) sdl::CloseGamepad(it->second.gamepad);
    it->second = c;
  } else {
    g_state.table.emplace(c.instance, c);
  }
  // Runs after the table is updated so that the new controller can claim its preferred port.
  assign_ports();
  return c.instance;
}

void remove_controller(uint32_t instance_id) {
  auto it = g_state.table.find(instance_id);
  if (it == g_state.table.end()) return;
  // The name has to be read before the handle is closed. Erasing the entry then ends the life of
  // any Controller pointer for this id.
  const char* name = sdl::GetGamepadName(it->second.gamepad);
  Log.info("Removed controller '{}' (instance {})", name ? name : "unknown", instance_id);
  sdl::CloseGamepad(it->second.gamepad);
  g_state.table.erase(it);
  assign_ports();
}

Controller* controller_for_port(int32_t port) {
  for (auto& [id, c] : g_state.table)
    if (sdl::GetGamepadPlayerIndex(c.gamepad) == port) return &c;
  return nullptr;
}

Controller* find_controller(uint32_t instance_id) {
  auto it = g_state.table.find(instance_id);
  return it == g_state.table.end() ? nullptr : &it->second;
}

uint32_t instance_for_port(int32_t port) {
  const Controller* c = controller_for_port(port);
  return c ? c->instance : 0;
}

int32_t port_of(uint32_t instance_id) {
  const Controller* c = find_controller(instance_id);
  return c ? sdl::GetGamepadPlayerIndex(c->gamepad) : -1;
}

std::string controller_name(uint32_t instance_id) {
  const Controller* c = find_controller(instance_id);
  const char* name = c ? sdl::GetGamepadName(c->gamepad) : nullptr;
  return name ? name : "";
}

void rumble(uint32_t instance_id, uint16_t low, uint16_t high, uint16_t duration_ms) {
  if (const Controller* c = find_controller(instance_id)) sdl::RumbleGamepad(c->gamepad, low, high, duration_ms);
}

// The pointers stay good until their controller is removed; the order is that of the hash map and
// carries no meaning.
std::vector<Controller*> controllers() {
  std::vector<Controller*> out;
  for (auto& [id, c] : g_state.table) out.push_back(&c);
  return out;
}

// ---- Port assignment ----------------------------------------------------------------------

std::string normalize_serial(const std::string& serial) {
  std::string out;
  for (char ch : serial) {
    if (ch == ':' || ch == '-') continue;
    out.push_back(ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch);
  }
  return out;
}

ControllerIdentity identity(sdl::Gamepad* pad) {
  const char* serial = sdl::GetGamepadSerial(pad);
  return {sdl::GetGamepadGUIDString(pad), normalize_serial(serial ? serial : "")};
}

// Returns 2 for the same GUID when the serial agrees or none was saved, and 1 when the GUID
// differs but serial, vendor and product all agree. The weaker match covers a pad that moves
// between USB and Bluetooth, which changes its SDL GUID. A saved serial that the pad does not
// report gives 0.
int match_preference(const PortPreference& pref, const ControllerIdentity& id) {
  if (pref.guid.empty()) return 0;
  const std::string serial = normalize_serial(pref.serial);
  if (pref.guid == id.guid) return serial.empty() || serial == id.serial ? 2 : 0;
  if (serial.empty() || id.serial.empty() || serial != id.serial) return 0;
  uint16_t v1 = 0, p1 = 0, v2 = 0, p2 = 0;
  sdl::GetJoystickGUIDInfo(pref.guid, &v1, &p1);
  sdl::GetJoystickGUIDInfo(id.guid, &v2, &p2);
  return v1 != 0 && p1 != 0 && v1 == v2 && p1 == p2 ? 1 : 0;
}

// Kind 0 leaves a port to SDL's own numbering, kind 1 keeps it empty and kind 2 reserves it for a
// saved controller. With no preference at all, nothing is touched.
void assign_ports() {
  load_port_preferences();
  auto& prefs = g_state.prefs;
  bool any = false;
  for (const PortPreference& p : prefs) any = any || p.kind != 0;
  if (!any) return;
  // Ports with a preference are vacated before any are filled, so a controller that no longer
  // belongs there does not linger. This step alone is what empties kind 1 ports.
  for (auto& [id, c] : g_state.table) {
    const int index = sdl::GetGamepadPlayerIndex(c.gamepad);
    if (index >= 0 && index <= 3 && prefs[index].kind != 0) sdl::SetGamepadPlayerIndex(c.gamepad, -1);
  }
  std::vector<uint32_t> placed;
  for (int port = 0; port < 4; ++port) {
    if (prefs[port].kind != 2) continue;
    Controller* exact = nullptr;
    Controller* similar = nullptr;
    for (auto& [id, c] : g_state.table) {
      // Ports are filled in ascending order and a controller is placed once, so two identical pads
      // saved without serials spread over two ports.
      if (std::find(placed.begin(), placed.end(), id) != placed.end()) continue;
      const int m = match_preference(prefs[port], identity(c.gamepad));
      if (m == 2) {
        exact = &c;
        break;
      }
      // A similar pad is only remembered, because an exact match may still follow in the table.
      if (m == 1 && similar == nullptr) similar = &c;
    }
    Controller* chosen = exact ? exact : similar;
    if (chosen == nullptr) continue;
    sdl::SetGamepadPlayerIndex(chosen->gamepad, port);
    placed.push_back(chosen->instance);
  }
}

// Accepts versions 2 and 3; version 2 has no rumble strengths, so the caller's values are kept.
// Everything is parsed into local copies first, so a short or invalid file leaves both outputs
// unchanged.
bool parse_port_preferences(std::span<const uint8_t> bytes, std::array<PortPreference, 4>& prefs, uint16_t rumble[2]) {
  Reader r{bytes};
  if (r.u32() != kPortsMagic || !r.ok) return false;
  const uint32_t version = r.u32();
  if (!r.ok || (version != 2 && version != 3)) return false;
  std::array<PortPreference, 4> scratch;
  for (PortPreference& p : scratch) {
    p.kind = r.u8();
    if (!r.ok || p.kind > 2) return false;
    for (std::string* s : {&p.guid, &p.serial}) {
      const uint32_t length = r.u32();
      // The length is checked before the resize, so a corrupt value cannot cause a huge
      // allocation.
      if (!r.ok || length > kMaxString) return false;
      s->resize(length);
      if (!r.take(s->data(), length)) return false;
    }
  }
  uint16_t strengths[2] = {rumble[0], rumble[1]};
  if (version == 3) {
    strengths[0] = r.u16();
    strengths[1] = r.u16();
    if (!r.ok) return false;
  }
  prefs = std::move(scratch);
  rumble[0] = strengths[0];
  rumble[1] = strengths[1];
  return true;
}

void load_port_preferences() {
  if (g_state.prefs_loaded) return;
  // Set before the read, so a missing or invalid file is not retried on each call and later calls
  // do not overwrite preferences changed in memory.
  g_state.prefs_loaded = true;
  const std::filesystem::path path = ports_path();
  if (path.empty()) return;
  file::Stream* stream = file::open(path, "rb");
  if (stream == nullptr) return;
  // The largest valid file: header, four records of two full strings, the rumble strengths.
  constexpr size_t kMaxFile = 8 + 4 * (1 + 2 * (4 + kMaxString)) + 4;
  // The limit works out to 8 + 4 * 521 + 4 = 2096 bytes. Longer files are read only that far, and
  // the buffer is cut to the count read.
  std::vector<uint8_t> bytes(kMaxFile);
  bytes.resize(file::read(stream, bytes.data(), bytes.size()));
  file::close(stream);
  if (!parse_port_preferences(bytes, g_state.prefs, g_state.rumble))
    Log.warn("Ignoring invalid controller port preference file '{}'", file::to_utf8(path));
}

void save_port_preferences() {
  const std::filesystem::path path = ports_path();
  if (path.empty()) return;
  std::vector<uint8_t> out;
  put32(out, kPortsMagic);
  put32(out, 3);
  for (const PortPreference& p : g_state.prefs) {
    out.push_back(p.kind);
    for (const std::string* s : {&p.guid, &p.serial}) {
      // Cuts strings at the limit the parser enforces; a longer one would make the whole file
      // invalid on the next load.
      const uint32_t length = uint32_t(std::min<size_t>(s->size(), kMaxString));
      put32(out, length);
      out.insert(out.end(), s->begin(), s->begin() + length);
    }
  }
  put16(out, g_state.rumble[0]);
  put16(out, g_state.rumble[1]);
  file::AtomicFileWriter writer = file::AtomicFileWriter::open(path, 0);
  if (!writer.is_open()) {
    Log.warn("Failed to open controller port preference file '{}': {}", file::to_utf8(path), file::get_error());
    return;
  }
  // A failed write skips commit, so incomplete data is not committed.
  if (!file::write_exact(writer.stream, out.data(), out.size()) || !writer.commit())
    Log.warn("Failed to write controller port preference file '{}': {}", file::to_utf8(path), file::get_error());
}

// A null controller reserves the port as empty (kind 1) and does not clear its preference.
// Controllers keep their current ports until assign_ports next runs.
void set_port_preference(int32_t port, const Controller* controller) {
  if (port < 0 || port > 3) return;
  // The save below writes all four ports and the rumble strengths, so without this load it would
  // replace the stored ones with defaults.
  load_port_preferences();
  PortPreference& p = g_state.prefs[port];
  if (controller != nullptr) {
    const ControllerIdentity id = identity(controller->gamepad);
    p = {2, id.guid, id.serial};
  } else {
    p = {1, "", ""};
  }
  save_port_preferences();
}

// Masking wraps the port into 0-3, so 4 reads port 0. It does not load the file itself.
const PortPreference& port_preference(int32_t port) { return g_state.prefs[port & 3]; }

std::array<uint16_t, 2> default_rumble() {
  load_port_preferences();
  return {g_state.rumble[0], g_state.rumble[1]};
}

void set_default_rumble(uint16_t low, uint16_t high) {
  load_port_preferences();
  g_state.rumble[0] = low;
  g_state.rumble[1] = high;
  save_port_preferences();
}

// Resets memory only. The file is left as it is, and the next load reads it again.
void reset_port_preferences() {
  g_state.prefs = {};
  g_state.rumble[0] = g_state.rumble[1] = 0x8000;
  g_state.prefs_loaded = false;
}

void set_mouse_wheel(float x, float y) { g_state.wheel = {x, y}; }
Wheel mouse_wheel() { return g_state.wheel; }
bool is_initialized() { return g_state.initialized; }
uint32_t open_count() { return static_cast<uint32_t>(g_state.table.size()); }

}  // namespace corvane::gamepad
