// The generator's text and the populated key against digests taken before their speed-ups:
// the same bytes for many seeded random keys and decoded states; the key's hash taken from
// the changed stripes against the library's hash of all bytes.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "corvane/gx/state.h"
#include "corvane/pipeline/config.h"
#include "corvane/pipeline/config_hash.h"
#include "corvane/pipeline/config_key.h"
#include "corvane/pipeline/pipelines.h"
#include "corvane/pipeline/services.h"
#include "corvane/pipeline/wgsl.h"
#include "tests/corvane/pipeline/config_gen.h"

namespace {

using namespace corvane::gx;

// Folds each text's XXH3-64 into a running one, so that order matters too.
struct Digest {
  // Doubles as the seed of the next add(), so the end value depends on each text and on the order
  // of the calls. A recorded digest can only be met by the same calls in the same order.
  uint64_t value = 0;
  void add(const void* p, size_t n) { value = XXH3_64bits_withSeed(p, n, value); }
};

// One digest covers all 1000 texts, so a mismatch says that some text differs but not which one.
// The generator's seed is fixed, and any extra or missing next() call shifts the configs after it
// and so changes the result.
TEST(EquivalenceTest, GeneratedTextIsUnchanged) {
  Digest d;
  pipetest::ConfigGen gen(2024);
  for (int i = 0; i < 1000; ++i) {
    const pipetest::Generated g = gen.next();
    const std::string text =
        corvane::gfx::gx::build_shader_source(g.config.shaderConfig, g.output_kind, g.normal_target);
    d.add(text.data(), text.size());
  }
  // Since the immediate block moved to group 1 binding 1 (the only line that changed).
  EXPECT_EQ(d.value, 0x927bf0f1d598ff93ull) << std::hex << d.value;
}

// Random decoded states: counts past their limits, stale stages, every vertex type.
void randomize(std::mt19937& rng, DecodedState& s) {
  // Both bounds are included. Each call advances rng, so adding, removing or reordering a pick in
  // this function changes every later value and with it the digest that PopulatedKeysAreUnchanged
  // expects. The standard fixes the output of mt19937 but leaves the distribution's mapping to the
  // library.
  const auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  // The counts go one beyond what the arrays hold: 17 for 16 stages, 9 for 8 texgens, 5 for 4
  // indirect stages.
  s.num_tev_stages = pick(0, 17);
  s.num_tex_gens = pick(0, 9);
  s.num_ind_stages = pick(0, 5);
  s.fog.type = pick(0, 15);
  s.fog.range_enable = pick(0, 1);
  // In GX the matrix indices (entries 0 to 8) are either absent or sent directly, hence two
  // values. The other attributes can also be 8-bit or 16-bit indices, hence four.
  for (uint32_t a = 0; a <= 20; ++a) s.vtx_desc[a] = a < 9 ? pick(0, 1) : pick(0, 3);
  for (auto& format : s.vtx_fmt)
    for (uint32_t a = 0; a <= 20; ++a)
      format[a] = {a == 10 ? pick(0, 2) : pick(0, 1), pick(0, 5), static_cast<uint8_t>(pick(0, 31))};
  for (uint32_t a = 0; a <= 20; ++a) {
    s.arrays[a].stride = static_cast<uint8_t>(pick(0, 255));
    s.arrays[a].little_endian = pick(0, 1);
  }
  // Braced initialisers are evaluated left to right, so the four draws land in a fixed order.
  // Arguments of an ordinary function call would give no such promise.
  for (auto& t : s.swap_tables) t = {pick(0, 3), pick(0, 3), pick(0, 3), pick(0, 3)};
  for (TevStageState& t : s.tev_stages) {
    // Lets one loop fill the 32-bit fields. The list's order is the order of the draws, so moving
    // an entry changes the states made from a seed. The one-byte flags cannot be reached through a
    // uint32_t pointer and follow on their own.
    uint32_t* words[] = {&t.color_a, &t.color_b, &t.color_c, &t.color_d, &t.alpha_a, &t.alpha_b,
                         &t.alpha_c, &t.alpha_d, &t.color_op, &t.color_bias, &t.color_scale,
                         &t.color_dest, &t.alpha_op, &t.alpha_bias, &t.alpha_scale, &t.alpha_dest,
                         &t.konst_color_sel, &t.konst_alpha_sel, &t.tex_coord, &t.tex_map,
                         &t.channel, &t.ras_swap, &t.tex_swap, &t.ind_stage, &t.ind_format,
                         &t.ind_bias, &t.ind_alpha_sel, &t.ind_matrix, &t.ind_s_wrap, &t.ind_t_wrap};
    // Up to 20 lies above the range of many of these fields. A colour operand, for one, ends at
    // 15, so unusable selectors get into the states too.
    for (uint32_t* w : words) *w = pick(0, 20);
    t.color_clamp = static_cast<uint8_t>(pick(0, 1));
    t.alpha_clamp = static_cast<uint8_t>(pick(0, 1));
    t.ind_use_lod = static_cast<uint8_t>(pick(0, 1));
    t.ind_add_prev = static_cast<uint8_t>(pick(0, 1));
  }
  for (IndirectStage& i : s.ind_stages) i = {pick(0, 7), pick(0, 7), pick(0, 9), pick(0, 9)};
  for (ChannelControl& c : s.channel_controls) {
    c.material_source = pick(0, 1);
    c.ambient_source = pick(0, 1);
    c.diffuse_function = pick(0, 3);
    c.attenuation = pick(0, 2);
    c.lighting = static_cast<uint8_t>(pick(0, 1));
  }
  for (TexGen& g : s.tex_gens) {
    g.type = pick(0, 10);
    g.source = pick(0, 21);
    g.matrix = pick(0, 63);
    g.post_matrix = 64 + pick(0, 63);
    g.normalize = static_cast<uint8_t>(pick(0, 1));
    g.emboss_source = static_cast<uint8_t>(pick(0, 7));
  }
  s.alpha_op0 = pick(0, 7), s.alpha_op1 = pick(0, 7), s.alpha_logic = pick(0, 3);
  s.alpha_ref0 = pick(0, 255), s.alpha_ref1 = pick(0, 255);
  s.cull_mode = pick(0, 3);
  // Gives whole numbers from -8 to 8, which a float holds exactly, so no rounding gets into the
  // key's bytes.
  for (float& b : s.depth_bias) b = static_cast<float>(pick(0, 16)) - 8.0f;
  s.depth_bias_clamp = pick(0, 0xFFFFFFFFu);
  s.pixel_format = pick(0, 2);
  s.alpha_update = static_cast<uint8_t>(pick(0, 1));
  // Half the states get -1, the rest 0 to 255. The second draw happens only when the first gave 0,
  // so the number of draws differs from state to state.
  s.dst_alpha = pick(0, 1) ? -1 : static_cast<int32_t>(pick(0, 255));
  s.blend_src = pick(0, 7), s.blend_dst = pick(0, 7), s.blend_mode = pick(0, 3);
  s.logic_op = pick(0, 15), s.depth_func = pick(0, 7);
  s.depth_test = static_cast<uint8_t>(pick(0, 1));
  s.depth_write = static_cast<uint8_t>(pick(0, 1));
  s.color_update = static_cast<uint8_t>(pick(0, 1));
}

TEST(EquivalenceTest, PopulatedKeysAreUnchanged) {
  // randomize() writes only the fields it names. Without the reset, the rest of the global
  // g_decoded could still hold what an earlier test left there.
  reset_decoded_state();
  std::mt19937 rng(25);
  Digest d;
  PipelineConfig config;
  static constexpr uint32_t kPrimitives[] = {0x80, 0x90, 0x98, 0xA0, 0xA8, 0xB0, 0xB8};
  for (int i = 0; i < 2000; ++i) {
    randomize(rng, g_decoded);
    // The filler changes with each call: 0 at i = 0, 255 at i = 255, 0 again at i = 256. The
    // digest reads the whole record, padding included, so a byte that populate left alone would
    // carry the filler into it.
    std::memset(static_cast<void*>(&config), i & 0xFF, sizeof config);
    // 7 and 8 share no factor, so the two indices run through all 56 pairs before they repeat, and
    // 2000 states visit each pair at least 35 times.
    populate_pipeline_config(config, kPrimitives[i % 7], static_cast<uint32_t>(i) % 8);
    d.add(&config, sizeof config);
  }
  EXPECT_EQ(d.value, 0x3ad99147876f66f3ull) << std::hex << d.value;
}

// Both ways of hashing against the library, for records whose unchanged stripes hold the
// fresh record's bytes and the rest random ones.
TEST(EquivalenceTest, StripeHashMatchesTheLibrary) {
  const detail::ConfigHashVariants variants = detail::config_hash_variants();
  std::vector<std::pair<const char*, detail::ConfigHashFn>> fns = {{"sse2", variants.portable}};
  // The AVX2 function is listed only when its pointer is set, so the loop below never calls a null
  // one.
  if (variants.avx2 != nullptr) fns.emplace_back("avx2", variants.avx2);
  // Rounds up, so that a shorter last stripe has a bit of its own: 130 bytes would make 3 stripes.
  // The shift by kStripes in the mask list needs the result to stay below 64.
  constexpr size_t kStripes = (sizeof(PipelineConfig) + 63) / 64;
  std::vector<uint64_t> masks = {0, kAllStripes, uint64_t{3} << 42, uint64_t{1} << 43,
                                 (uint64_t{1} << kStripes) - 1};
  for (size_t k = 0; k < kStripes; ++k) masks.push_back(uint64_t{1} << k);  // block edges too
  std::mt19937_64 rng(7);
  // ANDing two draws sets each bit with a chance of one in four. Bits at or above kStripes can be
  // set as well. No byte belongs to them, so the expected hash does not depend on them.
  for (int i = 0; i < 300; ++i) masks.push_back(rng() & rng());
  for (const uint64_t changed : masks) {
    // Made anew for each mask, because a stripe whose bit is clear has to hold the fresh record's
    // bytes for the partial hash to be right.
    PipelineConfig config{};
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&config);
    for (size_t b = 0; b < sizeof config; ++b)
      if ((changed >> (b / 64)) & 1) bytes[b] = static_cast<uint8_t>(rng());
    const uint64_t expected = XXH3_64bits_withSeed(&config, sizeof config, kGxConfigSeed);
    for (const auto& [name, fn] : fns) {
      EXPECT_EQ(fn(config, changed), expected) << name << " mask " << std::hex << changed;
      // The same record with every stripe named. A mask may name more stripes than really differ,
      // but not fewer.
      EXPECT_EQ(fn(config, kAllStripes), expected) << name << " mask " << std::hex << changed;
    }
  }
}

// What populate says is unchanged holds the fresh record's bytes, and the hash it leads to
// is the pipeline cache's hash of the key.
TEST(EquivalenceTest, PopulatedStripesAndHash) {
  reset_decoded_state();
  std::mt19937 rng(26);
  const PipelineConfig fresh{};
  const uint8_t* fresh_bytes = reinterpret_cast<const uint8_t*>(&fresh);
  PipelineConfig config;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&config);
  static constexpr uint32_t kPrimitives[] = {0x80, 0x90, 0x98, 0xA0, 0xA8, 0xB0, 0xB8};
  for (int i = 0; i < 2000; ++i) {
    randomize(rng, g_decoded);
    // Runs the filler down from 255. A stripe that populate reports as unchanged but never wrote
    // would still hold the filler and show up in the byte check below.
    std::memset(static_cast<void*>(&config), 0xFF - (i & 0xFF), sizeof config);
    const uint64_t changed =
        populate_pipeline_config(config, kPrimitives[i % 7], static_cast<uint32_t>(i) % 8);
    for (size_t b = 0; b < sizeof config; ++b) {
      // Byte b belongs to stripe b / 64, so byte 130 is judged by bit 2. This is the condition the
      // partial hash relies on. It is checked before the hash, so a wrong mask is reported by its
      // byte and not just as a hash mismatch.
      if (!((changed >> (b / 64)) & 1)) {
        ASSERT_EQ(bytes[b], fresh_bytes[b]) << "state " << i << " byte " << b;
      }
    }
    const uint64_t expected =
        corvane::gfx::pipeline_config_hash(corvane::gfx::ShaderType::GX, &config, sizeof config);
    ASSERT_EQ(gx_config_hash(config, changed), expected) << "state " << i;
  }
}

}  // namespace

// The kept hash against the library while random stripes of one record change call by call.
TEST(EquivalenceTest, KeptHashFollowsChangedStripes) {
  const detail::ConfigHashVariants variants = detail::config_hash_variants();
  std::vector<std::pair<const char*, detail::ConfigHashUpdateFn>> fns = {
      {"portable", variants.update_portable}};
  if (variants.update_avx2 != nullptr) fns.emplace_back("avx2", variants.update_avx2);
  constexpr size_t kStripes = (sizeof(PipelineConfig) + 63) / 64;
  for (const auto& [name, fn] : fns) {
    // Generator, record and state start anew for each variant, so all of them see the same
    // sequence of changes.
    std::mt19937_64 rng(8);
    PipelineConfig config{};
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&config);
    // The state stands for a fresh record, so it must be paired with a value-initialised config.
    // From here on both move together, and each stripe written has to be named in the next call.
    ConfigHashState state = fresh_config_hash_state();
    for (int i = 0; i < 600; ++i) {
      // Mostly one or two stripes (block edges and the last 64 bytes among them), some wide.
      uint64_t changed = uint64_t{1} << (rng() % kStripes);
      // The second stripe may turn out to be the first again, which leaves one bit set.
      if (i % 3 == 0) changed |= uint64_t{1} << (rng() % kStripes);
      // Replaces the choice made above, so calls 0, 50, 100 and so on rewrite about a quarter of
      // the stripes at once.
      if (i % 50 == 0) changed = rng() & rng();
      for (size_t b = 0; b < sizeof config; ++b)
        if ((changed >> (b / 64)) & 1) bytes[b] = static_cast<uint8_t>(rng());
      if (i % 7 == 0) changed |= rng() & rng();  // stripes named but not rewritten
      const uint64_t expected = XXH3_64bits_withSeed(&config, sizeof config, kGxConfigSeed);
      // Stops at the first mismatch, because the state carries over and a wrong one would make the
      // later calls meaningless.
      ASSERT_EQ(fn(state, config, changed), expected) << name << " call " << i;
    }
    // Checks an empty mask as the very first call. It needs a state of its own, since the one
    // above now follows the random record.
    ConfigHashState fresh = fresh_config_hash_state();
    const PipelineConfig fresh_config{};
    EXPECT_EQ(fn(fresh, fresh_config, 0),
              XXH3_64bits_withSeed(&fresh_config, sizeof fresh_config, kGxConfigSeed))
        << name;
  }
}

// Copies one part of `from` into `to`: what a few register writes between two draws change.
void change_a_part(std::mt19937& rng, const DecodedState& from, DecodedState& to) {
  const auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  // One index serves all cases, each reducing it to its array's size: 17 picks stage 1, texgen 1
  // or attribute 17.
  const uint32_t i = pick(0, 20);
  switch (pick(0, 13)) {
    case 0: to.tev_stages[i % 16] = from.tev_stages[i % 16]; break;
    case 1: {  // one field of a stage, the bytes between the copied runs among them
      TevStageState& t = to.tev_stages[i % 16];
      const TevStageState& f = from.tev_stages[i % 16];
      switch (pick(0, 6)) {
        case 0: t.color_op = f.color_op; break;
        // Flipping the flag makes sure that it changes. A copy from the other state would often
        // bring the value that is already there.
        case 1: t.color_clamp = static_cast<uint8_t>(t.color_clamp ^ 1); break;
        case 2: t.alpha_clamp = static_cast<uint8_t>(t.alpha_clamp ^ 1); break;
        case 3: t.ind_use_lod = static_cast<uint8_t>(t.ind_use_lod ^ 1); break;
        case 4: t.ind_add_prev = static_cast<uint8_t>(t.ind_add_prev ^ 1); break;
        case 5: t.alpha_dest = f.alpha_dest; break;
        default: t.ind_t_wrap = f.ind_t_wrap; break;
      }
      break;
    }
    case 2: to.tex_gens[i % 8] = from.tex_gens[i % 8]; break;
    case 3: to.ind_stages[i % 4] = from.ind_stages[i % 4]; break;
    case 4:
      to.num_tev_stages = from.num_tev_stages;
      to.num_tex_gens = from.num_tex_gens;
      break;
    case 5: to.num_ind_stages = from.num_ind_stages; break;
    case 6: to.vtx_desc[i] = from.vtx_desc[i]; break;
    case 7: to.vtx_fmt[i % 8][i] = from.vtx_fmt[i % 8][i]; break;
    case 8:
      to.arrays[i].stride = from.arrays[i].stride;
      to.arrays[i].little_endian = from.arrays[i].little_endian;
      break;
    case 9:
      to.swap_tables[i % 4] = from.swap_tables[i % 4];
      to.fog.type = from.fog.type;
      to.fog.range_enable = from.fog.range_enable;
      break;
    case 10: to.channel_controls[i % 4] = from.channel_controls[i % 4]; break;
    case 11:
      to.alpha_op0 = from.alpha_op0, to.alpha_op1 = from.alpha_op1;
      to.alpha_ref0 = from.alpha_ref0, to.alpha_ref1 = from.alpha_ref1;
      to.alpha_logic = from.alpha_logic;
      break;
    case 12:
      to.cull_mode = from.cull_mode, to.pixel_format = from.pixel_format;
      to.blend_src = from.blend_src, to.blend_dst = from.blend_dst;
      to.blend_mode = from.blend_mode, to.dst_alpha = from.dst_alpha;
      to.alpha_update = from.alpha_update, to.depth_write = from.depth_write;
      break;
    default:
      std::memcpy(to.depth_bias, from.depth_bias, sizeof to.depth_bias);
      to.depth_bias_clamp = from.depth_bias_clamp;
      to.logic_op = from.logic_op, to.depth_func = from.depth_func;
      to.depth_test = from.depth_test, to.color_update = from.color_update;
      break;
  }
}

// The draw path's kept key gives, fill after fill, the bytes and the hash a fresh populate
// gives, while parts of the decoded state change between draws.
TEST(EquivalenceTest, KeptKeyMatchesAFreshFill) {
  reset_decoded_state();
  std::mt19937 rng(27);
  static DecodedState other;
  randomize(rng, g_decoded);
  // Lives through all fills, so each update starts from what the one before left in it.
  PipelineKey key;
  PipelineConfig expected;
  static constexpr uint32_t kPrimitives[] = {0x80, 0x90, 0x98, 0xA0, 0xA8, 0xB0, 0xB8};
  uint32_t primitive = 0x90, format = 0;
  for (int i = 0; i < 4000; ++i) {
    // True at i = 199, 399 and so on: 20 of the 4000 fills replace the whole state, the others
    // change a few parts.
    if (i % 200 == 199) {
      randomize(rng, g_decoded);
    } else {
      randomize(rng, other);
      // Takes 0 to 3 parts. With 0, and no new primitive or format, nothing has changed and the
      // kept key must come out as it was.
      for (uint32_t n = rng() % 4; n > 0; --n) change_a_part(rng, other, g_decoded);
    }
    // Primitive and format change about once in eight fills each, so there are runs of draws in
    // which only the decoded state moves.
    if (rng() % 8 == 0) primitive = kPrimitives[rng() % 7];
    if (rng() % 8 == 0) format = static_cast<uint32_t>(rng() % 8);
    std::memset(static_cast<void*>(&expected), i & 0xFF, sizeof expected);
    populate_pipeline_config(expected, primitive, format);
    const uint64_t hash = update_pipeline_key(key, primitive, format);
    // Compares raw bytes, padding included, because the hash is taken over those same bytes.
    ASSERT_EQ(std::memcmp(&key.config, &expected, sizeof expected), 0) << "fill " << i;
    ASSERT_EQ(hash, XXH3_64bits_withSeed(&expected, sizeof expected, kGxConfigSeed))
        << "fill " << i;
  }
}
