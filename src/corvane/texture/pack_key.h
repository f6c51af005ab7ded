#pragma once
// Replacement keys: what a pack file names in its file name and what a texture yields at run
// time from its texel data and palette.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::gx {
struct TexObj;
struct TlutObj;
}  // namespace corvane::gx

namespace corvane::texture {

inline constexpr uint64_t kAnyTexture = 0xFFFFFFFFFFFFFFFFull;  // "$" for the texture hash
inline constexpr uint64_t kAnyTlut = 0xFFFFFFFFFFFFFFFEull;     // "$" for the palette hash

struct ReplacementKey {
  uint64_t texHash = 0;
  uint64_t tlutHash = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;  // GXTexFmt
  bool hasTlut = false;

  friend bool operator==(const ReplacementKey&, const ReplacementKey&) = default;
};

size_t hash_value(const ReplacementKey& key) noexcept;

struct ReplacementKeyHash {
  size_t operator()(const ReplacementKey& key) const noexcept { return hash_value(key); }
};

// An image address (never 0) or a key.
using ReplacementTarget = std::variant<uint64_t, ReplacementKey>;

struct ReplacementTargetHash {
  size_t operator()(const ReplacementTarget& target) const noexcept;
};

// tex1_WxH[_m]_TEXHASH[_TLUTHASH]_FORMAT[_arb].dds|.png; nothing when the name does not parse.
std::optional<ReplacementKey> parse_file_name(std::string_view name);

// "WxH tex=… [tlut=… ]fmt=…", hashes in 16 hex digits, wildcards as "$".
std::string format_key(const ReplacementKey& key);

// Width, height and format of a texture object: its explicit fields, else its image word.
struct TexGeometry {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;
};
TexGeometry texture_geometry(const gx::TexObj& object);

// Bytes of level 0 of the texture's data.
uint32_t texture_data_size(const gx::TexObj& object);

// The runtime key with tlutHash 0.
ReplacementKey make_runtime_key(const gx::TexObj& object);

// The smallest and largest palette index a C4 (8), C8 (9) or C14X2 (10) level uses; nothing
// for no index (an empty span, or one odd C14X2 byte).
struct IndexRange {
  uint32_t min = 0;
  uint32_t max = 0;
  friend bool operator==(const IndexRange&, const IndexRange&) = default;
};
std::optional<IndexRange> palette_index_range(uint32_t format, std::span<const uint8_t> level);

// The hash of the palette range the texture's indices use; nothing when there is none.
// A null palette means the GX state's palette slot named by the object.
std::optional<uint64_t> tlut_hash(const gx::TexObj& object, const gx::TlutObj* palette);

// make_runtime_key with the palette hash filled in where there is one.
ReplacementKey make_runtime_key(const gx::TexObj& object, const gx::TlutObj* palette);

// The palette in the GX state's slot `name`; false when the name is 20 or above or the slot
// holds no data.
bool palette_from_slot(uint32_t name, gx::TlutObj& out);

}  // namespace corvane::texture
