/*
 * Builds the same kind of key from two sides, so that a pack file and a live texture can be
 * matched by comparing fields. parse_file_name splits a file name into tokens, while
 * make_runtime_key reads a texture object's geometry and hashes its level 0 bytes with XXH64. For
 * indexed formats tlut_hash adds a second hash: it scans the texels for the range of indices in
 * use, then hashes just that part of the palette. The runtime path starts from texture_geometry,
 * so size, format and hashed length agree.
 */
#include "corvane/texture/pack_key.h"

#include <algorithm>

#include <fmt/format.h>
#include <xxhash.h>

#include "corvane/gx/api.h"
#include "corvane/gx/state.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/gx_format.h"

namespace corvane::texture {
namespace {

std::optional<uint32_t> parse_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow before the test: "4294967295"
    // passes and "4294967296" is rejected.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return uint32_t(v);
}

// Any number of digits; only the last sixteen count.
std::optional<uint64_t> parse_hex(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    uint64_t d;
    if (c >= '0' && c <= '9') d = uint64_t(c - '0');
    else if (c >= 'a' && c <= 'f') d = uint64_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = uint64_t(c - 'A' + 10);
    else return std::nullopt;
    v = v << 4 | d;
  }
  return v;
}

// The wildcard is passed in because texture and palette hashes reserve different values for "$".
std::optional<uint64_t> parse_hash(std::string_view s, uint64_t wildcard) {
  if (s == "$") return wildcard;
  return parse_hex(s);
}

bool equals_folded(std::string_view a, std::string_view b) {
  // The size test must come first, since std::equal takes its length from the first range alone.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::string hash_text(uint64_t hash, uint64_t wildcard) {
  return hash == wildcard ? std::string("$") : fmt::format("{:016x}", hash);
}

}  // namespace

size_t hash_value(const ReplacementKey& key) noexcept {
  // The fields are copied into a struct without padding (two 8-byte and four 4-byte members, 32
  // bytes). Hashing the key directly would take in the unspecified bytes after hasTlut, and equal
  // keys could then hash differently.
  struct Packed {
    uint64_t tex, tlut;
    uint32_t width, height, format, has_tlut;
  } packed{key.texHash, key.tlutHash, key.width, key.height, key.format, key.hasTlut ? 1u : 0u};
  return static_cast<size_t>(XXH3_64bits(&packed, sizeof packed));
}

size_t ReplacementTargetHash::operator()(const ReplacementTarget& target) const noexcept {
  if (const uint64_t* address = std::get_if<uint64_t>(&target))
    return static_cast<size_t>(XXH3_64bits_withSeed(address, sizeof *address, 0));
  return hash_value(std::get<ReplacementKey>(target)) ^ 1;
}

std::optional<ReplacementKey> parse_file_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (name.empty() || dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = name.substr(dot);
  if (!equals_folded(ext, ".dds") && !equals_folded(ext, ".png")) return std::nullopt;
  if (dot < 5 || name.substr(0, 5) != "tex1_") return std::nullopt;

  std::string_view tokens[6];
  size_t count = 0;
  const std::string_view stem = name.substr(0, dot);
  // Empty tokens are kept, so a doubled underscore shifts no later token into its place; it fails
  // when the empty token is parsed. For "tex1_64x32_m_1f_$_9.dds" the tokens are tex1, 64x32, m,
  // 1f, $ and 9.
  for (size_t start = 0;;) {
    if (count == 6) return std::nullopt;  // a seventh token begins
    const size_t end = stem.find('_', start);
    tokens[count++] = stem.substr(start, end == std::string_view::npos ? end : end - start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (count < 4 || tokens[0] != "tex1") return std::nullopt;

  // Splits at the first 'x'; a second one ends up in the height and fails as a non-digit.
  const size_t x = tokens[1].find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const std::optional<uint32_t> width = parse_decimal(tokens[1].substr(0, x));
  const std::optional<uint32_t> height = parse_decimal(tokens[1].substr(x + 1));
  if (!width || !height) return std::nullopt;

  // The index of the texture hash, one further when an "m" token is present. The "m" itself does
  // not enter the key, so names differing only in it yield equal keys.
  const size_t g = tokens[2] == "m" ? 3 : 2;
  if (count < g + 2 || count > g + 3) return std::nullopt;
  const std::optional<uint64_t> tex = parse_hash(tokens[g], kAnyTexture);
  if (!tex) return std::nullopt;

  size_t remaining = count - g;
  size_t format_at = count - 1;
  // A trailing "arb" is not part of the key either. In "tex1_64x32_1f_6_arb.png" remaining drops
  // from 3 to 2, so no palette hash is expected, and the format is read from token 3.
  if (tokens[count - 1] == "arb") {
    --format_at;
    --remaining;
  }
  ReplacementKey key{*tex, 0, *width, *height, 0, false};
  // Three tokens left are texture hash, palette hash and format; with two, the palette hash is
  // absent and hasTlut stays false.
  if (remaining == 3) {
    const std::optional<uint64_t> tlut = parse_hash(tokens[g + 1], kAnyTlut);
    if (!tlut) return std::nullopt;
    key.tlutHash = *tlut;
    key.hasTlut = true;
  }
  const std::optional<uint32_t> format = parse_decimal(tokens[format_at]);
  if (!format) return std::nullopt;
  key.format = *format;
  return key;
}

std::string format_key(const ReplacementKey& key) {
  if (key.hasTlut)
    return fmt::format("{}x{} tex={} tlut={} fmt={}", key.width, key.height,
                       hash_text(key.texHash, kAnyTexture), hash_text(key.tlutHash, kAnyTlut),
                       key.format);
  return fmt::format("{}x{} tex={} fmt={}", key.width, key.height,
                     hash_text(key.texHash, kAnyTexture), key.format);
}

// Each field falls back to the packed image word on its own. The word holds width - 1 in bits 0 to
// 9, height - 1 in bits 10 to 19 and the format in bits 20 to 23: 0x607C3F gives 64 x 32, format
// 6. An all-ones word counts as unset and leaves missing dimensions at 0.
TexGeometry texture_geometry(const gx::TexObj& object) {
  const uint32_t word = object.image0;
  const bool unset = word == 0xFFFFFFFF;
  TexGeometry g;
  g.width = object.width != 0 ? object.width : unset ? 0 : (word & 0x3FF) + 1;
  g.height = object.height != 0 ? object.height : unset ? 0 : ((word >> 10) & 0x3FF) + 1;
  g.format = object.format != 0xFFFFFFFF ? object.format : (word >> 20) & 0xF;
  return g;
}

uint32_t texture_data_size(const gx::TexObj& object) {
  const TexGeometry g = texture_geometry(object);
  // Widened so that the products below are formed in 64 bits; a result beyond 32 bits is clamped
  // at the end instead of wrapping to a small size.
  const uint64_t w = g.width, h = g.height;
  uint64_t size;
  switch (g.format) {
    case gfx::GX_TF_R8_PC: size = w * h; break;
    case gfx::GX_TF_RG8_PC: size = 2 * w * h; break;
    case gfx::GX_TF_RGBA8_PC: size = 4 * w * h; break;
    // Blocks of 4 x 4 texels at 8 bytes, partial blocks rounded up: 5 x 5 takes 2 * 2 * 8 = 32
    // bytes.
    case gfx::GX_TF_BC1_PC: size = (w + 3) / 4 * ((h + 3) / 4) * 8; break;
    default:
      size = gx::texture_buffer_size(g.format, uint16_t(g.width), uint16_t(g.height), 1);
  }
  return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(size);
}

namespace {

const uint8_t* texture_bytes(const gx::TexObj& object, uint32_t& size) {
  const auto address = reinterpret_cast<uintptr_t>(object.image);
  size = texture_data_size(object);
  // Addresses up to 0xFFFF, null among them, count as no data. The size is written even when null
  // is returned.
  return address > 0xFFFF && size != 0 ? static_cast<const uint8_t*>(object.image) : nullptr;
}

}  // namespace

ReplacementKey make_runtime_key(const gx::TexObj& object) {
  const TexGeometry g = texture_geometry(object);
  ReplacementKey key{0, 0, g.width, g.height, g.format, gfx::is_index_format(g.format)};
  uint32_t size;
  // Without readable data the hash stays 0, while geometry and format are still filled in.
  if (const uint8_t* bytes = texture_bytes(object, size)) key.texHash = XXH64(bytes, size, 0);
  return key;
}

bool palette_from_slot(uint32_t name, gx::TlutObj& out) {
  if (name >= 20) return false;
  const gx::TlutRecord& slot = gx::g_decoded.tluts[name];
  if (slot.pointer == 0 || slot.entries == 0) return false;
  // Reached only once the slot is known to hold a palette, so a false return leaves the caller's
  // object untouched.
  out = {};
  out.entries = slot.entries;
  out.data = reinterpret_cast<const void*>(static_cast<uintptr_t>(slot.pointer));
  out.format = slot.format;
  return true;
}

namespace {

// Smallest and largest byte, and of the nibbles when `nibbles`; in 32-byte lanes the compiler
// turns into vector min/max.
void byte_range(std::span<const uint8_t> level, bool nibbles, uint8_t& lo, uint8_t& hi) {
  constexpr size_t kLanes = 32;
  uint8_t lo_lane[kLanes], hi_lane[kLanes];
  // The starting values lose to any real byte, but an empty level would leave them as the result;
  // the caller rejects that case first.
  std::fill(std::begin(lo_lane), std::end(lo_lane), uint8_t(0xFF));
  std::fill(std::begin(hi_lane), std::end(hi_lane), uint8_t(0));
  const size_t whole = level.size() / kLanes * kLanes;
  for (size_t i = 0; i < whole; i += kLanes)
    for (size_t k = 0; k < kLanes; ++k) {
      const uint8_t b = level[i + k];
      // With nibbles, a byte yields two indices: 0x3A gives 10 and 3. Otherwise both are the byte
      // itself, so one loop serves both formats.
      const uint8_t a = nibbles ? uint8_t(b & 0xF) : b;
      const uint8_t c = nibbles ? uint8_t(b >> 4) : b;
      lo_lane[k] = std::min(lo_lane[k], std::min(a, c));
      hi_lane[k] = std::max(hi_lane[k], std::max(a, c));
    }
  // The tail after the last full group goes into lane 0; for 70 bytes that is the final 6.
  for (size_t i = whole; i < level.size(); ++i) {
    const uint8_t b = level[i];
    const uint8_t a = nibbles ? uint8_t(b & 0xF) : b;
    const uint8_t c = nibbles ? uint8_t(b >> 4) : b;
    lo_lane[0] = std::min(lo_lane[0], std::min(a, c));
    hi_lane[0] = std::max(hi_lane[0], std::max(a, c));
  }
  lo = *std::min_element(std::begin(lo_lane), std::end(lo_lane));
  hi = *std::max_element(std::begin(hi_lane), std::end(hi_lane));
}

}  // namespace

std::optional<IndexRange> palette_index_range(uint32_t format, std::span<const uint8_t> level) {
  if (format == gfx::GX_TF_C4 || format == gfx::GX_TF_C8) {
    if (level.empty()) return std::nullopt;
    uint8_t lo, hi;
    byte_range(level, format == gfx::GX_TF_C4, lo, hi);
    return IndexRange{lo, hi};
  }
  if (format != gfx::GX_TF_C14X2 || level.size() < 2) return std::nullopt;
  uint32_t lo = 0x3FFF, hi = 0;
  for (size_t i = 0; i + 1 < level.size(); i += 2) {
    // Indices are big-endian 16-bit values whose top two bits are not part of the index: bytes C1
    // 02 give 0xC102 & 0x3FFF = 258. An odd last byte is ignored.
    const uint32_t v = (uint32_t(level[i]) << 8 | level[i + 1]) & 0x3FFF;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  return IndexRange{lo, hi};
}

std::optional<uint64_t> tlut_hash(const gx::TexObj& object, const gx::TlutObj* palette) {
  const uint32_t format = texture_geometry(object).format;
  if (!gfx::is_index_format(format)) return std::nullopt;
  uint32_t size;
  const uint8_t* bytes = texture_bytes(object, size);
  if (!bytes) return std::nullopt;
  gx::TlutObj slot;
  if (!palette) {
    if (!palette_from_slot(object.tlut_name, slot)) return std::nullopt;
    palette = &slot;
  }
  if (palette->entries == 0 || !palette->data) return std::nullopt;

  const std::optional<IndexRange> range = palette_index_range(format, {bytes, size});
  if (!range) return std::nullopt;
  const uint32_t lo = range->min, hi = range->max;
  const uint64_t palette_bytes = uint64_t{2} * palette->entries;
  // Entries take two bytes, so the largest index must lie fully inside the palette: 16 entries
  // hold 32 bytes, enough for index 15 but not for 16.
  if (palette_bytes < uint64_t{2} * hi + 2) return std::nullopt;
  const auto* data = static_cast<const uint8_t*>(palette->data);
  // Only the span from lo to hi counts: for indices 3 to 10 it is 16 bytes from offset 6. Changing
  // a colour outside that span leaves the hash as it was.
  return XXH64(data + 2 * lo, size_t{2} * (hi - lo + 1), 0);
}

ReplacementKey make_runtime_key(const gx::TexObj& object, const gx::TlutObj* palette) {
  ReplacementKey key = make_runtime_key(object);
  // When no palette hash can be formed the field is 0 but hasTlut stays true, so the key still
  // differs from that of a texture without a palette.
  if (key.hasTlut) key.tlutHash = tlut_hash(object, palette).value_or(0);
  return key;
}

}  // namespace corvane::texture
