/*
 * Hashes a pipeline record with seeded XXH3, redoing only the 64-byte stripes that the caller
 * marks as changed. Within a block XXH3 merely adds each stripe's contribution to eight wrapping
 * 64-bit accumulators, so a state can keep every contribution and each block's sum, and swap an
 * old contribution for a new one by subtracting and adding. The scrambles between blocks are not
 * additive, so every update replays them from the kept sums and then merges the accumulators into
 * the result. A state starts as a copy of the default record's state. The scalar and AVX2 paths
 * keep the same state contents and must return the same hash.
 */
#include "corvane/pipeline/config_hash.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>
#include <iterator>

namespace corvane::gx {

namespace {

// The long-input layout of XXH3 for a record of this size and the default 192-byte secret:
// full blocks of 16 stripes, each followed by a scramble; a partial block; then the record's
// last 64 bytes as one more stripe.
constexpr size_t kSize = sizeof(PipelineConfig);
constexpr size_t kStripeLen = 64;
constexpr size_t kSecretSize = 192;
constexpr size_t kStripesPerBlock = (kSecretSize - kStripeLen) / 8;
constexpr size_t kBlockLen = kStripeLen * kStripesPerBlock;
// Uses kSize - 1 so that a record ending exactly on a block boundary would leave its final block
// unscrambled, as XXH3 does. Here 2771 / 1024 gives 2 full blocks.
constexpr size_t kBlocks = (kSize - 1) / kBlockLen;
// The remaining 2771 - 2048 = 723 bytes hold 11 whole stripes, so the block sums cover bytes 0 to
// 2751.
constexpr size_t kTailStripes = ((kSize - 1) - kBlockLen * kBlocks) / kStripeLen;
// Byte 2708, which is not a multiple of 64: the final stripe overlaps the last tail stripe and
// also takes in the 20 bytes that no block covers.
constexpr size_t kLastStripe = kSize - kStripeLen;
// Long input, every stripe a bit of the mask, the mask's block shifts inside 64 bits.
static_assert(kSize > 240 && (kSize + kStripeLen - 1) / kStripeLen <= 64);
// Keeps the shift by the stripe count in kBlockStripeBits below 64, where it is defined. The count
// is 2 * 16 + 11 = 43.
static_assert(kBlocks * kStripesPerBlock + kTailStripes < 64);
static_assert(kStripesPerBlock == 16);

// Mask of the stripes touched by bytes begin to end - 1; the range must not be empty, since end -
// 1 picks the top bit. For 2708 to 2772 the stripes are 2708 / 64 = 42 and 2771 / 64 = 43, so
// exactly bits 42 and 43 are set.
constexpr uint64_t stripe_bits(size_t begin, size_t end) {
  return (~uint64_t{0} << (begin / kStripeLen)) & (~uint64_t{0} >> (63 - (end - 1) / kStripeLen));
}
// The stripes the last 64 bytes overlap.
constexpr uint64_t kLastBits = stripe_bits(kLastStripe, kSize);

constexpr uint64_t kPrime32_1 = 0x9E3779B1u;
constexpr uint64_t kPrime32_2 = 0x85EBCA77u;
constexpr uint64_t kPrime32_3 = 0xC2B2AE3Du;
constexpr uint64_t kPrime64_1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime64_2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime64_3 = 0x165667B19E3779F9ull;
constexpr uint64_t kPrime64_4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kPrime64_5 = 0x27D4EB2F165667C5ull;
alignas(32) constexpr uint64_t kInitAcc[8] = {kPrime32_3, kPrime64_1, kPrime64_2, kPrime64_3,
                                              kPrime64_4, kPrime32_2, kPrime64_5, kPrime32_1};

// XXH3's default secret.
constexpr uint8_t kDefaultSecret[kSecretSize] = {
    0xb8, 0xfe, 0x6c, 0x39, 0x23, 0xa4, 0x4b, 0xbe, 0x7c, 0x01, 0x81, 0x2c, 0xf7, 0x21, 0xad, 0x1c,
    0xde, 0xd4, 0x6d, 0xe9, 0x83, 0x90, 0x97, 0xdb, 0x72, 0x40, 0xa4, 0xa4, 0xb7, 0xb3, 0x67, 0x1f,
    0xcb, 0x79, 0xe6, 0x4e, 0xcc, 0xc0, 0xe5, 0x78, 0x82, 0x5a, 0xd0, 0x7d, 0xcc, 0xff, 0x72, 0x21,
    0xb8, 0x08, 0x46, 0x74, 0xf7, 0x43, 0x24, 0x8e, 0xe0, 0x35, 0x90, 0xe6, 0x81, 0x3a, 0x26, 0x4c,
    0x3c, 0x28, 0x52, 0xbb, 0x91, 0xc3, 0x00, 0xcb, 0x88, 0xd0, 0x65, 0x8b, 0x1b, 0x53, 0x2e, 0xa3,
    0x71, 0x64, 0x48, 0x97, 0xa2, 0x0d, 0xf9, 0x4e, 0x38, 0x19, 0xef, 0x46, 0xa9, 0xde, 0xac, 0xd8,
    0xa8, 0xfa, 0x76, 0x3f, 0xe3, 0x9c, 0x34, 0x3f, 0xf9, 0xdc, 0xbb, 0xc7, 0xc7, 0x0b, 0x4f, 0x1d,
    0x8a, 0x51, 0xe0, 0x4b, 0xcd, 0xb4, 0x59, 0x31, 0xc8, 0x9f, 0x7e, 0xc9, 0xd9, 0x78, 0x73, 0x64,
    0xea, 0xc5, 0xac, 0x83, 0x34, 0xd3, 0xeb, 0xc3, 0xc5, 0x81, 0xa0, 0xff, 0xfa, 0x13, 0x63, 0xeb,
    0x17, 0x0d, 0xdd, 0x51, 0xb7, 0xf0, 0xda, 0x49, 0xd3, 0x16, 0x55, 0x26, 0x29, 0xd4, 0x68, 0x9e,
    0x2b, 0x16, 0xbe, 0x58, 0x7d, 0x47, 0xa1, 0xfc, 0x8f, 0xf8, 0xb8, 0xd1, 0x7a, 0xd0, 0x31, 0xce,
    0x45, 0xcb, 0x3a, 0x8f, 0x95, 0x16, 0x04, 0x28, 0xaf, 0xd7, 0xfb, 0xca, 0xbb, 0x4b, 0x40, 0x7e,
};

// Goes through memcpy because some offsets, such as 11 and 121 in the secret, are not multiples of
// 8.
uint64_t read64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

void write64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

struct Table {
  alignas(64) uint8_t secret[kSecretSize];  // the seed's secret
};

constexpr size_t block_stripes(size_t b) { return b < kBlocks ? kStripesPerBlock : kTailStripes; }

// What XXH3 adds to the accumulators for one stripe (its share).
void add_share(uint64_t (&acc)[8], const uint8_t* p, const uint8_t* secret) {
  for (size_t i = 0; i < 8; ++i) {
    const uint64_t v = read64(p + 8 * i);
    const uint64_t k = v ^ read64(secret + 8 * i);
    // The raw word goes to the neighbouring lane, while the product of the keyed word's 32-bit
    // halves stays in its own. Both are plain wrapping additions, which is what lets a share be
    // subtracted again later.
    acc[i ^ 1] += v;
    acc[i] += (k & 0xFFFFFFFFu) * (k >> 32);
  }
}

// Derives the seeded secret from the default one: in each 16 bytes the first word gains the seed
// and the second loses it, both wrapping.
Table build_table() {
  Table t{};
  for (size_t i = 0; i < kSecretSize; i += 16) {
    write64(t.secret + i, read64(kDefaultSecret + i) + kGxConfigSeed);
    write64(t.secret + i + 8, read64(kDefaultSecret + i + 8) - kGxConfigSeed);
  }
  return t;
}

// Built once, on first use, then shared read-only by both paths.
const Table& table() {
  static const Table t = build_table();
  return t;
}

// The changed stripes of block `b`.
uint64_t block_bits(uint64_t changed, size_t b) {
  // For the partial block, b = 2, this shifts by 32 and keeps 11 bits, stripes 32 to 42. Bit 43
  // falls outside every block and matters only to the final stripe.
  return (changed >> (b * kStripesPerBlock)) & ((uint64_t{1} << block_stripes(b)) - 1);
}

// Folds the eight accumulators into the hash, starting from the record length. Each pair is keyed
// with secret bytes from offset 11 onwards, multiplied to 128 bits, and its two halves are XORed;
// the closing shifts and multiply spread the bits.
uint64_t merge(const uint64_t (&acc)[8], const uint8_t* secret) {
  uint64_t result = static_cast<uint64_t>(kSize) * kPrime64_1;
  for (size_t i = 0; i < 4; ++i) {
    const unsigned __int128 p =
        static_cast<unsigned __int128>(acc[2 * i] ^ read64(secret + 11 + 16 * i)) *
        (acc[2 * i + 1] ^ read64(secret + 11 + 16 * i + 8));
    result += static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
  }
  result ^= result >> 37;
  result *= 0x165667919E3779F9ull;
  return result ^ (result >> 32);
}

// Enables AVX2 for single functions, so the rest of the file can run on a CPU without it.
// Functions marked this way may be reached only after a CPU check.
#define GF_AVX2 __attribute__((target("avx2")))

#define GF_AVX2_INLINE GF_AVX2 inline __attribute__((always_inline))

GF_AVX2_INLINE __m256i load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// Adds one stripe to separate product and word sums. The words in v are not yet swapped between
// lanes; the caller must do that before adding them to p, to match add_share.
GF_AVX2_INLINE void stripe_avx2(__m256i (&p)[2], __m256i (&v)[2], const uint8_t* d,
                                const uint8_t* s) {
#pragma GCC unroll 2
  for (size_t i = 0; i < 2; ++i) {
    __m256i x = load256(d + 32 * i);
    asm("" : "+x"(x));  // one load of the words, kept in a register
    const __m256i k = _mm256_xor_si256(x, load256(s + 32 * i));
    // The shuffle brings each lane's high 32 bits down, so the multiply yields low half times high
    // half.
    p[i] = _mm256_add_epi64(p[i],
                            _mm256_mul_epu32(k, _mm256_shuffle_epi32(k, _MM_SHUFFLE(0, 3, 0, 1))));
    v[i] = _mm256_add_epi64(v[i], x);
  }
}

// XXH3's scramble of the accumulators at the end of a block.
GF_AVX2_INLINE void scramble_avx2(__m256i (&acc)[2], const Table& t) {
  const __m256i prime = _mm256_set1_epi64x(static_cast<long long>(kPrime32_1));
  const uint8_t* key = t.secret + kSecretSize - kStripeLen;
  for (size_t i = 0; i < 2; ++i) {
    __m256i a = _mm256_xor_si256(acc[i], _mm256_srli_epi64(acc[i], 47));
    a = _mm256_xor_si256(a, load256(key + 32 * i));
    // AVX2 has no 64-bit low multiply, so the product with the 32-bit prime is assembled from two:
    // the low half's product plus the high half's shifted up by 32.
    acc[i] = _mm256_add_epi64(
        _mm256_mul_epu32(a, prime),
        _mm256_slli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), prime), 32));
  }
}

// Kept shares: a stripe's share is what XXH3 adds to the accumulators for it (products and
// lane-swapped words together); a block's sum is its stripes' shares added.
constexpr size_t kBlockStripes = kBlocks * kStripesPerBlock + kTailStripes;
// The state's arrays are sized elsewhere; these checks tie them to the record, at 43 stripes and 3
// blocks. A change in the record's size that alters either count stops the build here.
static_assert(kBlockStripes == std::size(ConfigHashState{}.stripe));
static_assert(kBlocks + 1 == std::size(ConfigHashState{}.block));

// The secret advances 8 bytes per stripe and restarts with each block. Stripe 42 is the eleventh
// of block 2, so it uses offset 8 * 10 = 80.
const uint8_t* stripe_secret(const Table& t, size_t j) {
  return t.secret + 8 * (j % kStripesPerBlock);
}
// Offset 192 - 64 - 7 = 121, so the final stripe is keyed differently from any block stripe, even
// where their bytes overlap.
const uint8_t* last_secret(const Table& t) { return t.secret + kSecretSize - kStripeLen - 7; }

// Overwrites out rather than adding to it, using aligned stores, so out must be 32-byte aligned.
GF_AVX2_INLINE void share_avx2(uint64_t* out, const uint8_t* d, const uint8_t* s) {
  __m256i p[2] = {}, v[2] = {};
  stripe_avx2(p, v, d, s);
  for (size_t i = 0; i < 2; ++i)
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                       _mm256_add_epi64(p[i], _mm256_shuffle_epi32(v[i], _MM_SHUFFLE(1, 0, 3, 2))));
}

constexpr uint64_t kBlockStripeBits = (uint64_t{1} << kBlockStripes) - 1;

// Without AVX2: the scalar steps, then the kept sums through the scrambles and the merge.
uint64_t update_portable(ConfigHashState& state, const PipelineConfig& config,
                         uint64_t changed) {
  const Table& t = table();
  const uint8_t* in = reinterpret_cast<const uint8_t*>(&config);
  // Visits the set bits from lowest to highest, clearing each in turn. The mask drops bit 43,
  // which has no kept block stripe.
  for (uint64_t bits = changed & kBlockStripeBits; bits != 0; bits &= bits - 1) {
    const size_t j = static_cast<size_t>(__builtin_ctzll(bits));
    uint64_t share[8] = {};
    add_share(share, in + kStripeLen * j, stripe_secret(t, j));
    uint64_t(&sum)[8] = state.block[j / kStripesPerBlock];
    // Must run before the copy below, because it needs the old share to take it out of the sum.
    // Wrapping arithmetic keeps the result exact even when the difference is negative.
    for (size_t i = 0; i < 8; ++i) sum[i] += share[i] - state.stripe[j][i];
    std::memcpy(state.stripe[j], share, sizeof share);
  }
  // Stripe 42 counts twice, in block 2 and here, so a change to it refreshes both shares.
  if (changed & kLastBits) {
    uint64_t share[8] = {};
    add_share(share, in + kLastStripe, last_secret(t));
    std::memcpy(state.last, share, sizeof share);
  }
  // Works on a local copy, so the state keeps unscrambled sums that the next update can adjust
  // again.
  uint64_t acc[8];
  std::memcpy(acc, kInitAcc, sizeof acc);
  for (size_t b = 0; b <= kBlocks; ++b) {
    for (size_t i = 0; i < 8; ++i) acc[i] += state.block[b][i];
    // The partial block is not followed by a scramble; the final stripe's share is added straight
    // after it.
    if (b == kBlocks) break;
    const uint8_t* key = t.secret + kSecretSize - kStripeLen;
    for (size_t i = 0; i < 8; ++i)
      acc[i] = (acc[i] ^ (acc[i] >> 47) ^ read64(key + 8 * i)) * kPrime32_1;
  }
  for (size_t i = 0; i < 8; ++i) acc[i] += state.last[i];
  return merge(acc, t.secret);
}

GF_AVX2 uint64_t update_avx2(ConfigHashState& state, const PipelineConfig& config,
                             uint64_t changed) {
  const Table& t = table();
  const uint8_t* in = reinterpret_cast<const uint8_t*>(&config);
  const auto at = [](uint64_t* p) { return reinterpret_cast<__m256i*>(p); };
  for (size_t b = 0; b <= kBlocks; ++b) {
    uint64_t bits = block_bits(changed, b);
    // An unchanged block keeps its stored sum and its bytes are never read.
    if (bits == 0) continue;
    // The sum stays in registers while the block's stripes are replaced and is written back once
    // afterwards. These aligned accesses need the state's arrays to be 32-byte aligned.
    __m256i sum[2] = {_mm256_load_si256(at(state.block[b])),
                      _mm256_load_si256(at(state.block[b] + 4))};
    for (; bits != 0; bits &= bits - 1) {
      const size_t j = b * kStripesPerBlock + static_cast<size_t>(__builtin_ctzll(bits));
      __m256i p[2] = {}, v[2] = {};
      stripe_avx2(p, v, in + kStripeLen * j, stripe_secret(t, j));
      for (size_t i = 0; i < 2; ++i) {
        const __m256i share =
            _mm256_add_epi64(p[i], _mm256_shuffle_epi32(v[i], _MM_SHUFFLE(1, 0, 3, 2)));
        const __m256i kept = _mm256_load_si256(at(state.stripe[j] + 4 * i));
        // Takes out the stored share before the next line overwrites it.
        sum[i] = _mm256_add_epi64(_mm256_sub_epi64(sum[i], kept), share);
        _mm256_store_si256(at(state.stripe[j] + 4 * i), share);
      }
    }
    for (size_t i = 0; i < 2; ++i) _mm256_store_si256(at(state.block[b] + 4 * i), sum[i]);
  }
  if (changed & kLastBits) share_avx2(state.last, in + kLastStripe, last_secret(t));
  __m256i acc[2] = {load256(kInitAcc), load256(kInitAcc + 4)};
  for (size_t b = 0; b <= kBlocks; ++b) {
    for (size_t i = 0; i < 2; ++i)
      acc[i] = _mm256_add_epi64(acc[i], load256(state.block[b] + 4 * i));
    if (b < kBlocks) scramble_avx2(acc, t);
  }
  alignas(32) uint64_t out[8];
  for (size_t i = 0; i < 2; ++i)
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                       _mm256_add_epi64(acc[i], load256(state.last + 4 * i)));
  return merge(out, t.secret);
}

}  // namespace

// State of a default-constructed record, computed once with the scalar steps and then copied as a
// starting point. The record is read as raw bytes, so it must have no implicit padding, whose
// contents would be unspecified.
const ConfigHashState& fresh_config_hash_state() {
  static const ConfigHashState fresh = [] {
    const Table& t = table();
    const PipelineConfig record{};
    const uint8_t* in = reinterpret_cast<const uint8_t*>(&record);
    ConfigHashState s{};
    for (size_t j = 0; j < kBlockStripes; ++j) {
      add_share(s.stripe[j], in + kStripeLen * j, stripe_secret(t, j));
      for (size_t i = 0; i < 8; ++i) s.block[j / kStripesPerBlock][i] += s.stripe[j][i];
    }
    add_share(s.last, in + kLastStripe, last_secret(t));
    return s;
  }();
  return fresh;
}

// Brings the state up to date with config and returns its hash. The mask must include every stripe
// that differs from the record the state last described; a missed one leaves a stale share and a
// wrong hash, while an extra one only costs time. With a mask of 0 the record is not read and the
// state's current hash is returned.
uint64_t update_config_hash(ConfigHashState& state, const PipelineConfig& config,
                            uint64_t changed) {
  // The CPU is tested on the first call only; later calls reuse the chosen function.
  static const detail::ConfigHashUpdateFn fn =
      __builtin_cpu_supports("avx2") ? update_avx2 : update_portable;
  return fn(state, config, changed);
}

// One-off hash: here the mask is relative to a default record, which is what
// populate_pipeline_config returns. The shared fresh state is copied, so it stays unmodified.
uint64_t gx_config_hash(const PipelineConfig& config, uint64_t changed) {
  ConfigHashState state = fresh_config_hash_state();
  return update_config_hash(state, config, changed);
}

namespace detail {
namespace {
uint64_t hash_portable(const PipelineConfig& config, uint64_t changed) {
  ConfigHashState state = fresh_config_hash_state();
  return update_portable(state, config, changed);
}
uint64_t hash_avx2(const PipelineConfig& config, uint64_t changed) {
  ConfigHashState state = fresh_config_hash_state();
  return update_avx2(state, config, changed);
}
}  // namespace

// Exposes both paths separately, so each can be called whichever one update_config_hash picks. The
// AVX2 entries are null on a CPU without it, so check them before calling.
ConfigHashVariants config_hash_variants() {
  const bool avx2 = __builtin_cpu_supports("avx2");
  return {hash_portable, avx2 ? hash_avx2 : nullptr, update_portable,
          avx2 ? update_avx2 : nullptr};
}
}  // namespace detail

}  // namespace corvane::gx
