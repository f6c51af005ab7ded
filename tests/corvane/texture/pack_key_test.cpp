// Replacement keys: the pack file-name grammar, the text forms of keys and dump names, the
// runtime key of texture objects (hashes checked against XXH64 over the bytes themselves) and
// the order in which a runtime key meets the registrations.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "corvane/gx/api.h"
#include "corvane/gx/state.h"
#include "corvane/texture/dump.h"
#include "corvane/texture/pack_key.h"
#include "corvane/texture/replacement.h"
#include "pack_images.h"

namespace tex = corvane::texture;
using tex::ReplacementKey;

namespace {

using pack_test::texture_object;

// Checks how replacement keys are read from file names, written as text, computed from texture
// objects and matched against registrations. The name and text tests are tables over pure
// functions. The runtime tests build textures and palettes over local byte vectors and compare the
// key's hashes with XXH64 over the exact bytes that should count. There is no fixture, so a test
// that fills a global palette slot or the registry has to empty it again before it ends.
constexpr uint64_t kAnyTex = tex::kAnyTexture;
// A different value from kAnyTex: TextForms shows the two ending in ff and fe in dump names, so a
// mix-up of the wildcards would be seen.
constexpr uint64_t kAnyTlut = tex::kAnyTlut;

// The hash tokens are hexadecimal, while sizes and format are decimal and must fit 32 bits:
// 4294967295 is accepted and 4294967296 refused, not wrapped to 0. Case is ignored in the
// extension and the hash digits but not in "tex1" or the "x". A lone "m" after the size is
// skipped, and a final "arb" is dropped when there is no palette token, so "$_8_arb" means any
// texture in format 8.
TEST(PackNames, Grammar) {
  struct Case {
    const char* name;
    std::optional<ReplacementKey> key;
  };
  const Case cases[] = {
      {"tex1_128x64_0123456789abcdef_5.dds", ReplacementKey{0x0123456789abcdef, 0, 128, 64, 5, false}},
      {"tex1_32x32_m_00ff_$_9.PNG", ReplacementKey{0xff, kAnyTlut, 32, 32, 9, true}},
      {"tex1_32x32_$_8_arb.dds", ReplacementKey{kAnyTex, 0, 32, 32, 8, false}},
      {"tex1_32x32_$_$_8.dds", ReplacementKey{kAnyTex, kAnyTlut, 32, 32, 8, true}},
      {"tex1_16x8_ab_cd_10.Dds", ReplacementKey{0xab, 0xcd, 16, 8, 10, true}},
      {"tex1_16x8_m_ab_4.png", ReplacementKey{0xab, 0, 16, 8, 4, false}},
      {"tex1_16x8_m_ab_4_arb.png", ReplacementKey{0xab, 0, 16, 8, 4, false}},
      {"tex1_0016x08_AB_004.dds", ReplacementKey{0xab, 0, 16, 8, 4, false}},
      {"tex1_1x1_0_4294967295.dds", ReplacementKey{0, 0, 1, 1, 4294967295u, false}},
      // Twenty digits: the last sixteen count.
      {"tex1_4x4_12340123456789abcdef_1.dds", ReplacementKey{0x0123456789abcdef, 0, 4, 4, 1, false}},
      {"tex1_32x32_00ff_1234_9_arb.dds", std::nullopt},    // palette with "arb"
      {"tex1_32x32_m_00ff_1234_9_arb.dds", std::nullopt},  // seven tokens
      {"TEX1_32x32_00ff_5.dds", std::nullopt},
      {"tex1_32X32_00ff_5.dds", std::nullopt},
      {"tex1_32x32_00ff_5.dds.bak", std::nullopt},
      {"tex1_32x32_00ff_5.ddsx", std::nullopt},
      {"tex1_32x32_00ff_-5.dds", std::nullopt},
      {"tex1_32x32_00ff_+5.dds", std::nullopt},
      {"tex1_32x32_00ff_4294967296.dds", std::nullopt},
      {"tex1_4294967296x1_00ff_5.dds", std::nullopt},
      {"tex1_32x32__00ff_5.dds", std::nullopt},   // empty token from "__"
      {"tex1_32x32_00ff_5_.dds", std::nullopt},   // empty last token
      {"tex1_32x32_00ff__5.dds", std::nullopt},
      {"tex1_x32_00ff_5.dds", std::nullopt},
      {"tex1_32x_00ff_5.dds", std::nullopt},
      {"tex1_32x32_0g_5.dds", std::nullopt},
      {"tex1_32x32_00ff.dds", std::nullopt},      // three tokens
      {"tex1_32x32_m_00ff.dds", std::nullopt},    // m with nothing after the hash
      {"tex2_32x32_00ff_5.dds", std::nullopt},
      {"tex1_.dds", std::nullopt},
      {"tex1.dds", std::nullopt},
      {".dds", std::nullopt},
      {"tex1_32x32_00ff_5", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tex::parse_file_name(c.name), c.key);
  }
}

// hasTlut, not the hash value, decides whether the palette part is written, so a palette hash of 0
// still appears. Wildcards become "$" in the log text but plain hexadecimal in dump names, which
// still parse back to the same key.
TEST(PackNames, TextForms) {
  struct Case {
    ReplacementKey key;
    const char* text;
    const char* dump;
  };
  const Case cases[] = {
      {{0xab, 0, 64, 32, 4, false}, "64x32 tex=00000000000000ab fmt=4",
       "tex1_64x32_00000000000000ab_4.dds"},
      {{0x1, 0x0, 8, 8, 9, true}, "8x8 tex=0000000000000001 tlut=0000000000000000 fmt=9",
       "tex1_8x8_0000000000000001_0000000000000000_9.dds"},
      {{kAnyTex, kAnyTlut, 8, 8, 9, true}, "8x8 tex=$ tlut=$ fmt=9",
       "tex1_8x8_ffffffffffffffff_fffffffffffffffe_9.dds"},
      {{0xDEADBEEFCAFEF00D, 0x1234, 1024, 512, 10, true},
       "1024x512 tex=deadbeefcafef00d tlut=0000000000001234 fmt=10",
       "tex1_1024x512_deadbeefcafef00d_0000000000001234_10.dds"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tex::format_key(c.key), c.text);
    EXPECT_EQ(tex::dump_file_name(c.key), c.dump);
    // Every dump name parses back to its key.
    EXPECT_EQ(tex::parse_file_name(tex::dump_file_name(c.key)), c.key) << c.dump;
  }
}

// An entry takes two bytes, so 32 bytes make 16 entries. The object points into data, which must
// outlive it; a temporary vector would leave it dangling.
corvane::gx::TlutObj palette(const std::vector<uint8_t>& data) {
  corvane::gx::TlutObj p{};
  p.entries = uint16_t(data.size() / 2);
  p.data = data.data();
  return p;
}

// Bytes 3, 10, 17 and so on. Neighbours differ, so hashing from a wrong offset or over a wrong
// length gives another result.
std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
  return v;
}

TEST(RuntimeKey, TextureHashAndGeometry) {
  // RGB565 8x8: one 4x4 tile row of 32-byte tiles, 128 bytes.
  const std::vector<uint8_t> data = counting(128);
  corvane::gx::TexObj o = texture_object(data, 8, 8, 4);
  EXPECT_EQ(tex::texture_data_size(o), 128u);
  ReplacementKey k = tex::make_runtime_key(o);
  EXPECT_EQ(k, (ReplacementKey{XXH64(data.data(), 128, 0), 0, 8, 8, 4, false}));

  // Geometry from the image word when the fields are unset: 8x8 (7 | 7 << 10), format 4.
  o.width = o.height = 0;
  o.format = 0xFFFFFFFF;
  // The low ten bits hold width minus 1, the next ten height minus 1, and the format starts at bit
  // 20. The shifts bind tighter than the ors, so no parentheses are needed.
  o.image0 = 7 | 7 << 10 | 4 << 20;
  EXPECT_EQ(tex::make_runtime_key(o), k);

  // The layer's own formats by their linear sizes.
  struct Size {
    uint32_t format, w, h, bytes;
  };
  // 5x3 is 15 texels: 15, 30 and 60 bytes are one, two and four bytes a texel. The last two sizes
  // do not follow from whole bytes a texel; 8x8 in 32 bytes is half a byte each.
  for (const Size& s : {Size{65, 5, 3, 15}, Size{67, 5, 3, 30}, Size{70, 5, 3, 60},
                        Size{78, 5, 3, 16}, Size{14, 8, 8, 32}}) {
    EXPECT_EQ(tex::texture_data_size(texture_object(data, s.w, s.h, s.format)), s.bytes) << s.format;
  }
  // No data below 0x10000 or of size 0: hash 0.
  corvane::gx::TexObj low = texture_object(data, 8, 8, 4);
  // The highest address that is still refused. It must be turned away before the hash reads it,
  // since nothing is mapped there for the test.
  low.image = reinterpret_cast<const void*>(uintptr_t{0xFFFF});
  EXPECT_EQ(tex::make_runtime_key(low).texHash, 0u);
  corvane::gx::TexObj unset{};
  // Read as geometry, all ones would give 1024x1024. The size of 0 below shows that this word
  // counts as unset.
  unset.image0 = 0xFFFFFFFF;
  unset.format = 70;
  unset.image = data.data();
  EXPECT_EQ(tex::texture_data_size(unset), 0u);
  EXPECT_EQ(tex::make_runtime_key(unset).texHash, 0u);
}

TEST(RuntimeKey, PaletteRange) {
  // C4 8x8 (32 bytes) whose nibbles use indices 3..7: palette bytes 6..15.
  std::vector<uint8_t> c4(32, 0x45);
  // Supplies both ends of the range, 3 and 7; the fill 0x45 uses just 4 and 5.
  c4[3] = 0x37;
  c4[9] = 0x63;
  const std::vector<uint8_t> pal = counting(32);
  const corvane::gx::TexObj o4 = texture_object(c4, 8, 8, 8);
  const corvane::gx::TlutObj p = palette(pal);
  // Only the entries from the lowest to the highest used index are hashed: index 3 starts at byte
  // 6, and 3 to 7 are five entries, 10 bytes.
  EXPECT_EQ(tex::tlut_hash(o4, &p), XXH64(pal.data() + 6, 10, 0));
  const ReplacementKey k4 = tex::make_runtime_key(o4, &p);
  EXPECT_TRUE(k4.hasTlut);
  EXPECT_EQ(k4.tlutHash, XXH64(pal.data() + 6, 10, 0));

  // A 14-byte palette does not reach index 7: no palette hash, but the key has one.
  const std::vector<uint8_t> short_pal(pal.begin(), pal.begin() + 14);
  // Seven entries, indices 0 to 6; index 7 would need bytes 14 and 15.
  const corvane::gx::TlutObj sp = palette(short_pal);
  EXPECT_EQ(tex::tlut_hash(o4, &sp), std::nullopt);
  const ReplacementKey ks = tex::make_runtime_key(o4, &sp);
  EXPECT_TRUE(ks.hasTlut);
  EXPECT_EQ(ks.tlutHash, 0u);
  // A 16-byte palette just does.
  const std::vector<uint8_t> exact(pal.begin(), pal.begin() + 16);
  const corvane::gx::TlutObj ep = palette(exact);
  // The same hash as with the 32-byte palette, because entries outside the used range do not
  // count.
  EXPECT_EQ(tex::tlut_hash(o4, &ep), XXH64(pal.data() + 6, 10, 0));

  // C8 8x4 (32 bytes): indices 2..9.
  std::vector<uint8_t> c8(32, 5);
  // The highest index sits in the first byte and the lowest in the last, so a scan that skips
  // either end fails. Indices 2 to 9 are eight entries, 16 bytes from byte 4.
  c8[0] = 9;
  c8[31] = 2;
  const std::vector<uint8_t> pal8 = counting(64);
  const corvane::gx::TlutObj p8 = palette(pal8);
  EXPECT_EQ(tex::tlut_hash(texture_object(c8, 8, 4, 9), &p8), XXH64(pal8.data() + 4, 16, 0));

  // C14X2 4x4 (32 bytes) of big-endian values masked to 14 bits: 0xC001 is index 1.
  std::vector<uint8_t> c14(32, 0);
  // Each value is 0xC004, index 4 once the top two bits are masked off. With index 1 set below,
  // the range is four entries, 8 bytes from byte 2.
  for (size_t i = 0; i < 32; i += 2) {
    c14[i] = 0xC0;
    c14[i + 1] = 0x04;
  }
  c14[6] = 0xC0;
  c14[7] = 0x01;
  const std::vector<uint8_t> pal14 = counting(64);
  const corvane::gx::TlutObj p14 = palette(pal14);
  const corvane::gx::TexObj o14 = texture_object(c14, 4, 4, 10);
  EXPECT_EQ(tex::tlut_hash(o14, &p14), XXH64(pal14.data() + 2, 8, 0));

  // A trailing odd byte is ignored (it would be index 0x3FFF).
  std::vector<uint8_t> odd = c14;
  odd.push_back(0xFF);
  EXPECT_EQ(tex::palette_index_range(10, odd), (tex::IndexRange{1, 4}));
  EXPECT_EQ(tex::palette_index_range(8, std::vector<uint8_t>{0x73, 0x45}), (tex::IndexRange{3, 7}));
  // One byte holds no whole 16-bit index, so there is no range at all.
  EXPECT_EQ(tex::palette_index_range(10, std::vector<uint8_t>{0xFF}), std::nullopt);
}

// With a null palette argument the palette comes from the global slot named by tlut_name. The
// texels all use index 1, so the hash covers one entry, bytes 2 and 3.
TEST(RuntimeKey, PaletteFromSlot) {
  std::vector<uint8_t> c8(32, 1);
  const std::vector<uint8_t> pal = counting(8);
  corvane::gx::TexObj o = texture_object(c8, 8, 4, 9);
  o.tlut_name = 3;
  auto& slot = corvane::gx::g_decoded.tluts[3];
  slot = {};
  EXPECT_EQ(tex::tlut_hash(o, nullptr), std::nullopt);  // slot holds no data
  slot.pointer = reinterpret_cast<uintptr_t>(pal.data());
  slot.entries = 4;
  EXPECT_EQ(tex::tlut_hash(o, nullptr), XXH64(pal.data() + 2, 2, 0));
  // Slot 3 still holds a usable palette, but the object's own slot name decides and 20 gives none.
  o.tlut_name = 20;
  EXPECT_EQ(tex::tlut_hash(o, nullptr), std::nullopt);
  slot = {};
}

}  // namespace

namespace {

// match_registration reads the shared registry, so the caller takes its mutex. The key is returned
// by value and stays valid after the lock is released.
std::optional<ReplacementKey> match(const ReplacementKey& key) {
  std::lock_guard lock(tex::detail::registry_mutex());
  return tex::match_registration(key);
}

// Registers from the weakest match to the strongest, so each step must override what is already
// there. Removing the two strongest at the end brings the any-texture match back: the weaker
// registrations were hidden, not replaced.
TEST(Matching, ExactThenAnyPaletteThenAnyTexture) {
  static const uint8_t texels[64] = {};
  const tex::ReplacementData data{texels, sizeof texels, 4, 4, 1, 6, "match"};
  const ReplacementKey runtime{0x11, 0x22, 4, 4, 9, true};
  ReplacementKey any_tlut = runtime;
  any_tlut.tlutHash = kAnyTlut;
  ReplacementKey any_tex = runtime;
  any_tex.texHash = kAnyTex;
  const ReplacementKey both{kAnyTex, kAnyTlut, 4, 4, 9, true};

  const auto h_both = tex::register_replacement(both, data, 0);
  EXPECT_EQ(match(runtime), std::nullopt);  // a double wildcard is never matched
  const auto h_tex = tex::register_replacement(any_tex, data, 0);
  EXPECT_EQ(match(runtime), any_tex);
  const auto h_tlut = tex::register_replacement(any_tlut, data, 0);
  EXPECT_EQ(match(runtime), any_tlut);
  const auto h_exact = tex::register_replacement(runtime, data, 0);
  EXPECT_EQ(match(runtime), runtime);

  // Without a palette only the texture wildcard applies (it keeps hasTlut false).
  const ReplacementKey plain{0x11, 0, 4, 4, 4, false};
  EXPECT_EQ(match(plain), std::nullopt);
  const auto h_plain = tex::register_replacement(ReplacementKey{kAnyTex, 0, 4, 4, 4, false}, data, 0);
  EXPECT_EQ(match(plain), (ReplacementKey{kAnyTex, 0, 4, 4, 4, false}));

  tex::unregister_replacements({h_exact, h_tlut});
  EXPECT_EQ(match(runtime), any_tex);
  tex::unregister_replacements({h_tex, h_both, h_plain});
  EXPECT_EQ(match(runtime), std::nullopt);
  // Also needs dump_textures off, since dumping alone makes this true.
  EXPECT_FALSE(tex::replacements_active());
}

TEST(Matching, RefusedRegistrations) {
  static const uint8_t texels[64] = {};
  const tex::ReplacementData good{texels, sizeof texels, 4, 4, 1, 6, ""};
  EXPECT_EQ(tex::register_replacement(uint64_t{0}, good, 0).id, 0u);
  for (auto bad : {&tex::ReplacementData::size}) {
    tex::ReplacementData d = good;
    d.*bad = 0;
    EXPECT_EQ(tex::register_replacement(uint64_t{0x80001000}, d, 0).id, 0u);
  }
  // Each pass zeroes one field of a fresh copy of good and uses a nonzero address, so the refusal,
  // id 0, can come only from that field.
  for (auto bad : {&tex::ReplacementData::width, &tex::ReplacementData::height,
                   &tex::ReplacementData::mip_count}) {
    tex::ReplacementData d = good;
    d.*bad = 0;
    EXPECT_EQ(tex::register_replacement(uint64_t{0x80001000}, d, 0).id, 0u);
  }
  const tex::VirtualReadCallbacks reader{
      [](void*, const char*, std::vector<uint8_t>&) { return false; }, nullptr};
  // A working reader with a name that does not parse; the next line is the reverse, a valid name
  // without a callback.
  EXPECT_EQ(tex::register_virtual_replacement("pack/readme.txt", reader, 0).id, 0u);
  EXPECT_EQ(tex::register_virtual_replacement("tex1_4x4_ab_6.dds", {}, 0).id, 0u);
  EXPECT_FALSE(tex::replacements_active());
}

}  // namespace
