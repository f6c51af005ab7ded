// SSE4.1, AVX2 and AVX-512 decoding kernels, compiled per function for their instruction sets
// and chosen at run time. Formats without a vector kernel keep the plain one; the AVX-512
// set widens only the custom-mips check, whose box filter and differences are compute-bound.
#include <immintrin.h>

#include "corvane/texture/decode_kernels.h"

#define GF_SSE41 __attribute__((target("sse4.1")))
#define GF_AVX2 __attribute__((target("avx2")))
#define GF_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
// The 128-bit kernels, inlined into both the SSE4.1 and the AVX2 functions.
#define GF_INLINE inline __attribute__((always_inline))

namespace corvane::gfx::detail {
namespace {

// ---- SSE4.1 ----

GF_SSE41 inline __m128i ld(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
GF_SSE41 inline __m128i ld64(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
GF_SSE41 inline void st(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
GF_SSE41 inline __m128i bytes(char a0, char a1, char a2, char a3, char a4, char a5, char a6, char a7,
                              char a8, char a9, char a10, char a11, char a12, char a13, char a14, char a15) {
  return _mm_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}
// Each of four bytes starting at k, four times.
GF_SSE41 inline __m128i splat4(char k) {
  return bytes(k, k, k, k, char(k + 1), char(k + 1), char(k + 1), char(k + 1), char(k + 2), char(k + 2),
               char(k + 2), char(k + 2), char(k + 3), char(k + 3), char(k + 3), char(k + 3));
}
// (intensity, alpha) byte pairs starting at pair k -> four RGBA texels (I, I, I, A).
GF_SSE41 inline __m128i ia_pairs(char k) {
  const char b = char(2 * k);
  return bytes(b, b, b, char(b + 1), char(b + 2), char(b + 2), char(b + 2), char(b + 3), char(b + 4),
               char(b + 4), char(b + 4), char(b + 5), char(b + 6), char(b + 6), char(b + 6), char(b + 7));
}
GF_SSE41 inline __m128i bswap16(__m128i v) {
  return _mm_shuffle_epi8(v, bytes(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
}
// Nibbles in 16-bit lanes widened to 8 bits (n * 17).
GF_SSE41 inline __m128i x4(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 4), v); }

// Eight big-endian RGB565 texels -> RGBA8: lo holds texels 0-3, hi texels 4-7. Each channel's
// field masked in place times K, high half of the product: (f << p) * K >> 16 is
// e5(f) = f * 33 >> 2 for K = 33 << (14 - p) and e6(f) = f * 65 >> 4 for K = 65 << (12 - p);
// blue is taken from the unswapped lanes, whose high byte holds it.
GF_SSE41 inline void rgb565x8(__m128i be, __m128i& lo, __m128i& hi) {
  const __m128i v = bswap16(be);
  const __m128i r = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi16(short(0xF800))), _mm_set1_epi16(33 << 3));
  const __m128i g = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi16(0x07E0)), _mm_set1_epi16(65 << 7));
  const __m128i b = _mm_mulhi_epu16(_mm_and_si128(be, _mm_set1_epi16(0x1F00)), _mm_set1_epi16(33 << 6));
  const __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));
  const __m128i ba = _mm_or_si128(b, _mm_set1_epi16(short(0xFF00)));
  lo = _mm_unpacklo_epi16(rg, ba);
  hi = _mm_unpackhi_epi16(rg, ba);
}

// Sixteen (A, R) pairs and (G, B) pairs of eight texels -> RGBA8, texels 0-3 and 4-7.
GF_SSE41 inline void rgba8x8(__m128i ar, __m128i gb, __m128i& lo, __m128i& hi) {
  const __m128i rot = bytes(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
  lo = _mm_shuffle_epi8(_mm_unpacklo_epi16(ar, gb), rot);
  hi = _mm_shuffle_epi8(_mm_unpackhi_epi16(ar, gb), rot);
}

GF_SSE41 void i4_sse(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  const __m128i m15 = _mm_set1_epi8(15);
  const __m128i m0 = splat4(0), m1 = splat4(4), m2 = splat4(8), m3 = splat4(12);
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 32) {
    for (int half = 0; half < 2; ++half) {  // rows 0-3, then 4-7
      const __m128i v = ld(s + half * 16);
      const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), m15), lo = _mm_and_si128(v, m15);
      const __m128i n01 = x4(_mm_unpacklo_epi8(hi, lo)), n23 = x4(_mm_unpackhi_epi8(hi, lo));
      uint8_t* o = d + half * 4 * stride;
      st(o, _mm_shuffle_epi8(n01, m0));
      st(o + 16, _mm_shuffle_epi8(n01, m1));
      st(o + stride, _mm_shuffle_epi8(n01, m2));
      st(o + stride + 16, _mm_shuffle_epi8(n01, m3));
      st(o + 2 * stride, _mm_shuffle_epi8(n23, m0));
      st(o + 2 * stride + 16, _mm_shuffle_epi8(n23, m1));
      st(o + 3 * stride, _mm_shuffle_epi8(n23, m2));
      st(o + 3 * stride + 16, _mm_shuffle_epi8(n23, m3));
    }
  }
}

GF_SSE41 void i8_sse(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  const __m128i m0 = splat4(0), m1 = splat4(4), m2 = splat4(8), m3 = splat4(12);
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 32) {
    const __m128i a = ld(s), b = ld(s + 16);
    st(d, _mm_shuffle_epi8(a, m0));
    st(d + 16, _mm_shuffle_epi8(a, m1));
    st(d + stride, _mm_shuffle_epi8(a, m2));
    st(d + stride + 16, _mm_shuffle_epi8(a, m3));
    st(d + 2 * stride, _mm_shuffle_epi8(b, m0));
    st(d + 2 * stride + 16, _mm_shuffle_epi8(b, m1));
    st(d + 3 * stride, _mm_shuffle_epi8(b, m2));
    st(d + 3 * stride + 16, _mm_shuffle_epi8(b, m3));
  }
}

GF_SSE41 void ia4_sse(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  const __m128i m15 = _mm_set1_epi8(15), p0 = ia_pairs(0), p1 = ia_pairs(4);
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 32)
    for (int half = 0; half < 2; ++half) {
      const __m128i v = ld(s + half * 16);
      const __m128i i = x4(_mm_and_si128(v, m15)), a = x4(_mm_and_si128(_mm_srli_epi16(v, 4), m15));
      const __m128i ia0 = _mm_unpacklo_epi8(i, a), ia1 = _mm_unpackhi_epi8(i, a);
      uint8_t* o = d + half * 2 * stride;
      st(o, _mm_shuffle_epi8(ia0, p0));
      st(o + 16, _mm_shuffle_epi8(ia0, p1));
      st(o + stride, _mm_shuffle_epi8(ia1, p0));
      st(o + stride + 16, _mm_shuffle_epi8(ia1, p1));
    }
}

// IA8 stores (alpha, intensity): swap each pair into (intensity, alpha) order first.
GF_SSE41 inline __m128i ia8_row(__m128i v, char k) {
  const char b = char(2 * k);
  return _mm_shuffle_epi8(v, bytes(char(b + 1), char(b + 1), char(b + 1), b, char(b + 3), char(b + 3),
                                   char(b + 3), char(b + 2), char(b + 5), char(b + 5), char(b + 5),
                                   char(b + 4), char(b + 7), char(b + 7), char(b + 7), char(b + 6)));
}

GF_SSE41 void ia8_sse(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 16) {
    const __m128i a = ld(s), b = ld(s + 16);
    st(d, ia8_row(a, 0));
    st(d + stride, ia8_row(a, 4));
    st(d + 2 * stride, ia8_row(b, 0));
    st(d + 3 * stride, ia8_row(b, 4));
  }
}

// Whole 4 x 4 tiles of a 16-bit format, two rows per conversion of eight texels.
template <void (*Texels)(__m128i, __m128i&, __m128i&)>
GF_SSE41 GF_INLINE void tiles16(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 16) {
    __m128i lo, hi;
    Texels(ld(s), lo, hi);
    st(d, lo);
    st(d + stride, hi);
    Texels(ld(s + 16), lo, hi);
    st(d + 2 * stride, lo);
    st(d + 3 * stride, hi);
  }
}

GF_SSE41 void rgb565_sse(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  tiles16<rgb565x8>(s, d, stride, tiles);
}

// RGB5A3 by nibble tables. Every channel of the opaque mode is an OR of one table entry per
// nibble it spans (shifts distribute over the OR of disjoint bit fields), so each is two
// byte shuffles; the other mode's colour nibbles widen by a multiply by 17 (one pair of
// nibbles per 16-bit lane), and the alpha table answers 255 for the opaque mode's high nibbles.
constexpr uint8_t e5_part(uint32_t x) { return uint8_t((x << 3) | (x >> 2)); }
struct NibbleTables {
  uint8_t alpha[16], r_hi[16], r_lo[16], g_hi[16], g_lo[16], b_hi[16], b_lo[16];
};
constexpr NibbleTables make_rgb5a3_tables() {
  NibbleTables t{};
  for (uint32_t k = 0; k < 16; ++k) {
    t.alpha[k] = k < 8 ? uint8_t((k << 5) | (k << 2) | (k >> 1)) : 255;  // e3
    t.r_hi[k] = e5_part((k & 7) << 2);  // red bits 14-12 of the value
    t.r_lo[k] = e5_part(k >> 2);        // red bits 11-10
    t.g_hi[k] = e5_part((k & 3) << 3);  // green bits 9-8
    t.g_lo[k] = e5_part(k >> 1);        // green bits 7-5
    t.b_hi[k] = e5_part((k & 1) << 4);  // blue bit 4
    t.b_lo[k] = e5_part(k);             // blue bits 3-0
  }
  return t;
}
constexpr NibbleTables kRgb5a3Tables = make_rgb5a3_tables();

GF_SSE41 GF_INLINE __m128i table16(const uint8_t (&t)[16]) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
}

// A tile at a time: the high and the low bytes of its 16 texels in one register each, the
// channels as byte planes, interleaved into rows.
GF_SSE41 GF_INLINE void rgb5a3_tiles(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  const __m128i split = bytes(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15), m15 = _mm_set1_epi8(15);
  const NibbleTables& k = kRgb5a3Tables;
  const __m128i alpha = table16(k.alpha);
  const __m128i r_hi = table16(k.r_hi), r_lo = table16(k.r_lo), g_hi = table16(k.g_hi);
  const __m128i g_lo = table16(k.g_lo), b_hi = table16(k.b_hi), b_lo = table16(k.b_lo);
  __m128i k17 = _mm_set1_epi16(17);
  __asm__("" : "+x"(k17));  // keeps the multiply: shifting and adding would cost more here
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 16) {
    const __m128i top = _mm_shuffle_epi8(ld(s), split), bottom = _mm_shuffle_epi8(ld(s + 16), split);
    const __m128i H = _mm_unpacklo_epi64(top, bottom), L = _mm_unpackhi_epi64(top, bottom);
    const __m128i hl = _mm_and_si128(H, m15), hh = _mm_and_si128(_mm_srli_epi16(H, 4), m15);
    const __m128i ll = _mm_and_si128(L, m15), lh = _mm_and_si128(_mm_srli_epi16(L, 4), m15);
    const __m128i opaque = _mm_cmpgt_epi8(_mm_setzero_si128(), H);
    const __m128i R = _mm_blendv_epi8(_mm_mullo_epi16(hl, k17),
                                      _mm_or_si128(_mm_shuffle_epi8(r_hi, hh), _mm_shuffle_epi8(r_lo, hl)), opaque);
    const __m128i G = _mm_blendv_epi8(_mm_mullo_epi16(lh, k17),
                                      _mm_or_si128(_mm_shuffle_epi8(g_hi, hl), _mm_shuffle_epi8(g_lo, lh)), opaque);
    const __m128i B = _mm_blendv_epi8(_mm_mullo_epi16(ll, k17),
                                      _mm_or_si128(_mm_shuffle_epi8(b_hi, lh), _mm_shuffle_epi8(b_lo, ll)), opaque);
    const __m128i A = _mm_shuffle_epi8(alpha, hh);
    const __m128i rg01 = _mm_unpacklo_epi8(R, G), ba01 = _mm_unpacklo_epi8(B, A);
    const __m128i rg23 = _mm_unpackhi_epi8(R, G), ba23 = _mm_unpackhi_epi8(B, A);
    st(d, _mm_unpacklo_epi16(rg01, ba01));
    st(d + stride, _mm_unpackhi_epi16(rg01, ba01));
    st(d + 2 * stride, _mm_unpacklo_epi16(rg23, ba23));
    st(d + 3 * stride, _mm_unpackhi_epi16(rg23, ba23));
  }
}

GF_SSE41 void rgb5a3_sse(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  rgb5a3_tiles(s, d, stride, tiles);
}

GF_SSE41 void rgba8_sse(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 64, d += 16)
    for (int half = 0; half < 2; ++half) {
      __m128i lo, hi;
      rgba8x8(ld(s + half * 16), ld(s + 32 + half * 16), lo, hi);
      st(d + half * 2 * stride, lo);
      st(d + (half * 2 + 1) * stride, hi);
    }
}

GF_SSE41 void c8_sse(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 16)
    for (int r = 0; r < 4; ++r) st(d + r * stride, _mm_cvtepu8_epi16(ld64(s + r * 8)));
}

GF_SSE41 void c4_sse(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  const __m128i m15 = _mm_set1_epi8(15);
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 16)
    for (int half = 0; half < 2; ++half) {
      const __m128i v = ld(s + half * 16);
      const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), m15), lo = _mm_and_si128(v, m15);
      const __m128i n0 = _mm_unpacklo_epi8(hi, lo), n1 = _mm_unpackhi_epi8(hi, lo);
      uint8_t* o = d + half * 4 * stride;
      st(o, _mm_cvtepu8_epi16(n0));
      st(o + stride, _mm_cvtepu8_epi16(_mm_srli_si128(n0, 8)));
      st(o + 2 * stride, _mm_cvtepu8_epi16(n1));
      st(o + 3 * stride, _mm_cvtepu8_epi16(_mm_srli_si128(n1, 8)));
    }
}

GF_SSE41 void c14x2_sse(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  const __m128i mask = _mm_set1_epi16(0x3FFF);
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 8)
    for (int half = 0; half < 2; ++half) {
      const __m128i v = _mm_and_si128(bswap16(ld(s + half * 16)), mask);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + half * 2 * stride), v);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + (half * 2 + 1) * stride), _mm_srli_si128(v, 8));
    }
}

GF_SSE41 void r8_to_rgba_sse(const uint8_t* s, uint8_t* d, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = ld(s + i);
    st(d + i * 4, _mm_shuffle_epi8(v, splat4(0)));
    st(d + i * 4 + 16, _mm_shuffle_epi8(v, splat4(4)));
    st(d + i * 4 + 32, _mm_shuffle_epi8(v, splat4(8)));
    st(d + i * 4 + 48, _mm_shuffle_epi8(v, splat4(12)));
  }
  plain_kernels().r8_to_rgba(s + i, d + i * 4, n - i);
}

// (r, g) pairs -> (r, r, r, g).
GF_SSE41 void rg8_to_rgba_sse(const uint8_t* s, uint8_t* d, size_t n) {
  const __m128i p0 = ia_pairs(0), p1 = ia_pairs(4);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = ld(s + i * 2);
    st(d + i * 4, _mm_shuffle_epi8(v, p0));
    st(d + i * 4 + 16, _mm_shuffle_epi8(v, p1));
  }
  plain_kernels().rg8_to_rgba(s + i * 2, d + i * 4, n - i);
}

GF_SSE41 void box_row_sse(const uint8_t* r0, const uint8_t* r1, uint8_t* d, size_t n) {
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  size_t x = 0;
  for (; x + 4 <= n; x += 4, r0 += 32, r1 += 32, d += 16) {
    __m128i out[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i a = ld(r0 + h * 16), b = ld(r1 + h * 16);  // four texels of each row
      const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
      const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
      out[h] = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
    }
    st(d, _mm_packus_epi16(out[0], out[1]));
  }
  plain_kernels().box_row(r0, r1, d, n - x);
}

GF_SSE41 uint64_t sq_diff_sse(const uint8_t* a, const uint8_t* b, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = _mm_setzero_si128();  // two u64 lanes
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i va = ld(a + i), vb = ld(b + i);
    const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
    const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
    const __m128i sq = _mm_add_epi32(_mm_madd_epi16(dlo, dlo), _mm_madd_epi16(dhi, dhi));  // < 2^19 each
    acc = _mm_add_epi64(acc, _mm_add_epi64(_mm_unpacklo_epi32(sq, zero), _mm_unpackhi_epi32(sq, zero)));
  }
  return uint64_t(_mm_extract_epi64(acc, 0)) + uint64_t(_mm_extract_epi64(acc, 1)) +
         plain_kernels().sq_diff(a + i, b + i, n - i);
}

// ---- AVX2 ----

GF_AVX2 inline __m256i ld2(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
GF_AVX2 inline void st2(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
GF_AVX2 inline __m256i both(__m128i lo, __m128i hi) { return _mm256_set_m128i(hi, lo); }
// Two 16-byte halves loaded into one register and stored from one: cheaper than permutes
// across the 128-bit lanes, which some processors run as several micro-ops.
GF_AVX2 inline __m256i ld_halves(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(ld(lo)), ld(hi), 1);
}
GF_AVX2 inline void st_halves(uint8_t* lo, uint8_t* hi, __m256i v) {
  st(lo, _mm256_castsi256_si128(v));
  st(hi, _mm256_extracti128_si256(v, 1));
}

GF_AVX2 void i8_avx2(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  const __m256i ma = both(splat4(0), splat4(4)), mb = both(splat4(8), splat4(12));
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 32) {
    const __m256i r01 = _mm256_broadcastsi128_si256(ld(s));
    const __m256i r23 = _mm256_broadcastsi128_si256(ld(s + 16));
    st2(d, _mm256_shuffle_epi8(r01, ma));
    st2(d + stride, _mm256_shuffle_epi8(r01, mb));
    st2(d + 2 * stride, _mm256_shuffle_epi8(r23, ma));
    st2(d + 3 * stride, _mm256_shuffle_epi8(r23, mb));
  }
}

// A whole 8 x 4 tile in one register: the (I, A) pairs of rows 0 and 2 in one, of rows 1 and
// 3 in the other, spread to (I, I, I, A) texels and put back in row order.
GF_AVX2 void ia4_avx2(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  const __m256i m15 = _mm256_set1_epi8(15);
  const __m256i p0 = both(ia_pairs(0), ia_pairs(0)), p1 = both(ia_pairs(4), ia_pairs(4));
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 32) {
    const __m256i v = ld2(s);
    const __m256i i = _mm256_and_si256(v, m15), a = _mm256_and_si256(_mm256_srli_epi16(v, 4), m15);
    const __m256i I = _mm256_or_si256(_mm256_slli_epi16(i, 4), i), A = _mm256_or_si256(_mm256_slli_epi16(a, 4), a);
    const __m256i rows02 = _mm256_unpacklo_epi8(I, A), rows13 = _mm256_unpackhi_epi8(I, A);
    const __m256i l02 = _mm256_shuffle_epi8(rows02, p0), h02 = _mm256_shuffle_epi8(rows02, p1);
    const __m256i l13 = _mm256_shuffle_epi8(rows13, p0), h13 = _mm256_shuffle_epi8(rows13, p1);
    st_halves(d, d + 2 * stride, l02);
    st_halves(d + 16, d + 2 * stride + 16, h02);
    st_halves(d + stride, d + 3 * stride, l13);
    st_halves(d + stride + 16, d + 3 * stride + 16, h13);
  }
}

// Two 4-wide tiles side by side: rows r of both land in one 32-byte store.
template <typename Body>
GF_AVX2 inline void paired_tiles(const uint8_t*& s, uint8_t*& d, size_t tiles, size_t tile_bytes,
                                 Body body) {
  for (size_t t = 0; t + 2 <= tiles; t += 2, s += 2 * tile_bytes, d += 32) body(s, s + tile_bytes, d);
}

GF_AVX2 void ia8_avx2(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  const __m128i r0 = bytes(1, 1, 1, 0, 3, 3, 3, 2, 5, 5, 5, 4, 7, 7, 7, 6);
  const __m128i r1 = bytes(9, 9, 9, 8, 11, 11, 11, 10, 13, 13, 13, 12, 15, 15, 15, 14);
  const __m256i m0 = both(r0, r0), m1 = both(r1, r1);
  paired_tiles(s, d, tiles, 32, [&](const uint8_t* a, const uint8_t* b, uint8_t* o) GF_AVX2 {
    const __m256i top = ld_halves(a, b), bottom = ld_halves(a + 16, b + 16);
    st2(o, _mm256_shuffle_epi8(top, m0));
    st2(o + stride, _mm256_shuffle_epi8(top, m1));
    st2(o + 2 * stride, _mm256_shuffle_epi8(bottom, m0));
    st2(o + 3 * stride, _mm256_shuffle_epi8(bottom, m1));
  });
  if (tiles & 1) ia8_sse(s, d, stride, 1);
}

GF_AVX2 void rgba8_avx2(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  const __m128i r = bytes(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
  const __m256i rot = both(r, r);
  paired_tiles(s, d, tiles, 64, [&](const uint8_t* a, const uint8_t* b, uint8_t* o) GF_AVX2 {
    const __m256i ar01 = ld_halves(a, b), gb01 = ld_halves(a + 32, b + 32);
    const __m256i ar23 = ld_halves(a + 16, b + 16), gb23 = ld_halves(a + 48, b + 48);
    st2(o, _mm256_shuffle_epi8(_mm256_unpacklo_epi16(ar01, gb01), rot));
    st2(o + stride, _mm256_shuffle_epi8(_mm256_unpackhi_epi16(ar01, gb01), rot));
    st2(o + 2 * stride, _mm256_shuffle_epi8(_mm256_unpacklo_epi16(ar23, gb23), rot));
    st2(o + 3 * stride, _mm256_shuffle_epi8(_mm256_unpackhi_epi16(ar23, gb23), rot));
  });
  if (tiles & 1) rgba8_sse(s, d, stride, 1);
}

// ---- CMPR and BC1: per-block palettes and one shuffle per texel row (SSE4.1 and AVX2) ----

// Entry v is the shuffle that puts the palette colours named by the four 2-bit indices of row
// byte v into the row's four texels: CMPR reads the indices from the top bits down, BC1 from
// the bottom bits up.
struct RowShuffles {
  alignas(16) uint8_t cmpr[256][16];
  alignas(16) uint8_t bc1[256][16];
};
constexpr RowShuffles make_row_shuffles() {
  RowShuffles t{};
  for (uint32_t v = 0; v < 256; ++v)
    for (uint32_t x = 0; x < 4; ++x)
      for (uint32_t j = 0; j < 4; ++j) {
        t.cmpr[v][4 * x + j] = uint8_t(4 * ((v >> (6 - 2 * x)) & 3) + j);
        t.bc1[v][4 * x + j] = uint8_t(4 * ((v >> (2 * x)) & 3) + j);
      }
  return t;
}
constexpr RowShuffles kRowShuffles = make_row_shuffles();

GF_SSE41 GF_INLINE __m128i row_shuffle(const uint8_t (&entry)[16]) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(entry));
}

// The palettes of four blocks, two at `p01` and two at `p23` (colours 0-3 as RGBA8, 16 bytes
// each).
// Per block, 16-bit lanes R G B A of colour 0 then colour 1: each channel's field masked in
// place (blue from its byte copied into the high half) times K, high half of the product,
// gives e5 and e6. With t = c0 + c1 in both halves, (t + 2 (t + c)) >> 3 is colour 2 in the
// low half and colour 3 in the high one; t / 2 is the three-colour average, its multiplier 0
// where that block's colour 3 is transparent (CMPR: alpha, BC1: the whole texel).
template <bool Bc1>
GF_SSE41 GF_INLINE void block_palettes(const uint8_t* p01, const uint8_t* p23, __m128i pal[4]) {
  const __m128i x0 = ld(p01), x1 = ld(p23);
  const __m128i pick = Bc1 ? bytes(0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1)
                           : bytes(1, 0, 3, 2, 9, 8, 11, 10, -1, -1, -1, -1, -1, -1, -1, -1);
  // Dword b: block b's colour 0 | colour 1 << 16; all ones where colour 0 > colour 1.
  const __m128i e = _mm_unpacklo_epi64(_mm_shuffle_epi8(x0, pick), _mm_shuffle_epi8(x1, pick));
  const __m128i four = _mm_cmpgt_epi32(_mm_and_si128(e, _mm_set1_epi32(0xFFFF)), _mm_srli_epi32(e, 16));
  const __m128i mask = _mm_setr_epi16(short(0xF800), 0x07E0, 0x1F00, 0, short(0xF800), 0x07E0, 0x1F00, 0);
  const __m128i k = _mm_setr_epi16(33 << 3, 65 << 7, 33 << 6, 0, 33 << 3, 65 << 7, 33 << 6, 0);
  const __m128i alpha = _mm_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255);
  const __m128i half = Bc1 ? _mm_setr_epi16(short(0x8000), short(0x8000), short(0x8000), short(0x8000), 0, 0, 0, 0)
                           : _mm_setr_epi16(short(0x8000), short(0x8000), short(0x8000), short(0x8000),
                                            short(0x8000), short(0x8000), short(0x8000), 0);
#pragma GCC unroll 4
  for (int b = 0; b < 4; ++b) {
    const char at = char(8 * (b & 1));
    // Lanes R, G: the end point's value; lane B: its low byte in the high half.
    const __m128i spread =
        Bc1 ? bytes(at, char(at + 1), at, char(at + 1), -1, at, -1, -1, char(at + 2), char(at + 3), char(at + 2),
                    char(at + 3), -1, char(at + 2), -1, -1)
            : bytes(char(at + 1), at, char(at + 1), at, -1, char(at + 1), -1, -1, char(at + 3), char(at + 2),
                    char(at + 3), char(at + 2), -1, char(at + 3), -1, -1);
    const __m128i c = _mm_or_si128(
        _mm_mulhi_epu16(_mm_and_si128(_mm_shuffle_epi8(b < 2 ? x0 : x1, spread), mask), k), alpha);
    const __m128i t = _mm_add_epi16(c, _mm_shuffle_epi32(c, 0x4E));
    const __m128i mix = _mm_srli_epi16(_mm_add_epi16(t, _mm_slli_epi16(_mm_add_epi16(t, c), 1)), 3);
    const __m128i mid = _mm_blendv_epi8(_mm_mulhi_epu16(t, half), mix, _mm_shuffle_epi8(four, _mm_set1_epi8(char(4 * b))));
    pal[b] = _mm_packus_epi16(c, mid);
  }
}

GF_SSE41 GF_INLINE uint32_t index_bytes(const uint8_t* block) {
  uint32_t w;
  std::memcpy(&w, block + 4, 4);
  return w;
}

// Four blocks whose rows lie side by side (two at `p01`, two at `p23`): each 4-texel row one
// shuffle of its block's palette by the row's index byte, the four rows 64 bytes each.
template <bool Bc1>
GF_SSE41 GF_INLINE void block_rows(const uint8_t* p01, const uint8_t* p23, uint8_t* o, size_t stride) {
  __m128i pal[4];
  block_palettes<Bc1>(p01, p23, pal);
  uint32_t w[4];
#pragma GCC unroll 4
  for (int b = 0; b < 4; ++b) w[b] = index_bytes((b < 2 ? p01 : p23) + 8 * (b & 1));
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r, o += stride)
#pragma GCC unroll 4
    for (int b = 0; b < 4; ++b) {
      const uint32_t v = (w[b] >> (8 * r)) & 255;
      st(o + 16 * b, _mm_shuffle_epi8(pal[b], row_shuffle(Bc1 ? kRowShuffles.bc1[v] : kRowShuffles.cmpr[v])));
    }
}

// CMPR: the sub-blocks of a tile are top left, top right, bottom left, bottom right. The top
// rows of a row of tiles first, two tiles at a time, then their bottom rows: in a level 1024
// texels wide the rows are 4 KiB apart, and eight rows at once would share one set of the
// data cache.
GF_SSE41 GF_INLINE void cmpr_tiles(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  const size_t pairs = tiles / 2;
  for (int half = 0; half < 2; ++half)
    for (size_t p = 0; p < pairs; ++p)
      block_rows<false>(s + 64 * p + 16 * half, s + 64 * p + 32 + 16 * half, d + 64 * p + 4 * half * stride, stride);
  if (tiles & 1) {
    s += 64 * pairs;
    d += 64 * pairs;
    __m128i pal[4];
    block_palettes<false>(s, s + 16, pal);
#pragma GCC unroll 4
    for (int b = 0; b < 4; ++b) {
      uint8_t* o = d + (b >> 1) * 4 * stride + (b & 1) * 16;
      uint32_t w = index_bytes(s + 8 * b);
#pragma GCC unroll 4
      for (int r = 0; r < 4; ++r, w >>= 8) st(o + r * stride, _mm_shuffle_epi8(pal[b], row_shuffle(kRowShuffles.cmpr[w & 255])));
    }
  }
}

// BC1: four blocks of a row at a time; the rest of a row by the plain kernel.
GF_SSE41 GF_INLINE void bc1_blocks(const uint8_t* s, uint8_t* d, size_t stride, size_t blocks) {
  size_t t = 0;
  for (; t + 4 <= blocks; t += 4, s += 32, d += 64) block_rows<true>(s, s + 16, d, stride);
  plain_kernels().bc1(s, d, stride, blocks - t);
}

GF_SSE41 void cmpr_sse(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) { cmpr_tiles(s, d, stride, tiles); }
GF_SSE41 void bc1_sse(const uint8_t* s, uint8_t* d, size_t stride, size_t blocks) { bc1_blocks(s, d, stride, blocks); }
// The same kernels in the AVX encoding.
GF_AVX2 void cmpr_avx2(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) { cmpr_tiles(s, d, stride, tiles); }
GF_AVX2 void bc1_avx2(const uint8_t* s, uint8_t* d, size_t stride, size_t blocks) { bc1_blocks(s, d, stride, blocks); }

// C8, two tiles side by side: each row of both tiles' indices widened into one 32-byte row.
GF_AVX2 void c8_avx2(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  paired_tiles(s, d, tiles, 32, [&](const uint8_t* a, const uint8_t* b, uint8_t* o) GF_AVX2 {
    const __m256i A = ld2(a), B = ld2(b);
    const __m256i r02 = _mm256_unpacklo_epi64(A, B), r13 = _mm256_unpackhi_epi64(A, B);
    st2(o, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(r02)));
    st2(o + stride, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(r13)));
    st2(o + 2 * stride, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(r02, 1)));
    st2(o + 3 * stride, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(r13, 1)));
  });
  if (tiles & 1) c8_sse(s, d, stride, 1);
}

// The 128-bit kernels of the 16-bit formats in the AVX encoding.
GF_AVX2 void rgb565_avx2(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  tiles16<rgb565x8>(s, d, stride, tiles);
}
GF_AVX2 void rgb5a3_avx2(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  rgb5a3_tiles(s, d, stride, tiles);
}

GF_AVX2 void r8_to_rgba_avx2(const uint8_t* s, uint8_t* d, size_t n) {
  const __m256i m01 = both(splat4(0), splat4(4)), m23 = both(splat4(8), splat4(12));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i v = _mm256_broadcastsi128_si256(ld(s + i));
    st2(d + i * 4, _mm256_shuffle_epi8(v, m01));
    st2(d + i * 4 + 32, _mm256_shuffle_epi8(v, m23));
  }
  plain_kernels().r8_to_rgba(s + i, d + i * 4, n - i);
}

GF_AVX2 void box_row_avx2(const uint8_t* r0, const uint8_t* r1, uint8_t* d, size_t n) {
  // Channel pairs of neighbouring texels side by side, summed by one multiply-add.
  const __m128i p = bytes(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i pairs = both(p, p), ones = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
  size_t x = 0;
  for (; x + 8 <= n; x += 8, r0 += 64, r1 += 64, d += 32) {
    __m256i out[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i a = _mm256_maddubs_epi16(_mm256_shuffle_epi8(ld2(r0 + h * 32), pairs), ones);
      const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(ld2(r1 + h * 32), pairs), ones);
      out[h] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), two), 2);
    }
    // Lanes hold outputs [0 1 | 4 5] and [2 3 | 6 7]: put the 64-bit pairs in order.
    st2(d, _mm256_permute4x64_epi64(_mm256_packus_epi16(out[0], out[1]), 0xD8));
  }
  box_row_sse(r0, r1, d, n - x);
}

GF_AVX2 uint64_t sq_diff_avx2(const uint8_t* a, const uint8_t* b, size_t n) {
  const __m256i zero = _mm256_setzero_si256(), low = _mm256_set1_epi16(0xFF);
  __m256i acc = _mm256_setzero_si256();  // four u64 lanes
  size_t i = 0;
  while (i + 32 <= n) {
    // Each round adds at most 4 x 65025 per 32-bit lane and iteration: 4096 iterations fit.
    __m256i acc32 = _mm256_setzero_si256();
    for (size_t k = 0; k < 4096 && i + 32 <= n; ++k, i += 32) {
      const __m256i va = ld2(a + i), vb = ld2(b + i);
      // |a - b| per byte, its even and odd bytes as 16-bit lanes, squared and paired.
      const __m256i d = _mm256_or_si256(_mm256_subs_epu8(va, vb), _mm256_subs_epu8(vb, va));
      const __m256i even = _mm256_and_si256(d, low), odd = _mm256_srli_epi16(d, 8);
      acc32 = _mm256_add_epi32(acc32, _mm256_add_epi32(_mm256_madd_epi16(even, even), _mm256_madd_epi16(odd, odd)));
    }
    acc = _mm256_add_epi64(acc, _mm256_add_epi64(_mm256_unpacklo_epi32(acc32, zero),
                                                 _mm256_unpackhi_epi32(acc32, zero)));
  }
  alignas(32) uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3] + sq_diff_sse(a + i, b + i, n - i);
}

// Planes of the intensity formats for the custom-mips check. Two 8-wide tiles side by side
// give 16-byte plane rows: the 64-bit halves of each lane are the tiles' rows.
GF_AVX2 inline void store_rows_8wide(__m256i a, __m256i b, uint8_t* o, size_t stride, int first) {
  // a, b: rows [first, first + 1 | first + 2, first + 3] of the left and the right tile
  const __m256i even = _mm256_unpacklo_epi64(a, b), odd = _mm256_unpackhi_epi64(a, b);
  st(o + first * stride, _mm256_castsi256_si128(even));
  st(o + (first + 1) * stride, _mm256_castsi256_si128(odd));
  st(o + (first + 2) * stride, _mm256_extracti128_si256(even, 1));
  st(o + (first + 3) * stride, _mm256_extracti128_si256(odd, 1));
}

GF_AVX2 void i8_planes_avx2(const uint8_t* s, uint8_t* i, uint8_t* a, size_t stride, size_t tiles) {
  size_t t = 0;
  for (; t + 2 <= tiles; t += 2, s += 64, i += 16) store_rows_8wide(ld2(s), ld2(s + 32), i, stride, 0);
  if (t < tiles) plain_kernels().i8_planes(s, i, a, stride, 1);
}

// Nibbles times 17 (x * 17 = x << 4 | x) in bytes.
GF_AVX2 inline __m256i x17(__m256i v) { return _mm256_or_si256(_mm256_slli_epi16(v, 4), v); }

// I4 tiles are 8 x 8, four bytes a row with the left texel in the high nibble.
GF_AVX2 void i4_planes_avx2(const uint8_t* s, uint8_t* i, uint8_t* a, size_t stride, size_t tiles) {
  const __m256i m15 = _mm256_set1_epi8(15);
  size_t t = 0;
  for (; t + 2 <= tiles; t += 2, s += 64, i += 16) {
    __m256i lo[2], hi[2];
    for (int k = 0; k < 2; ++k) {
      const __m256i v = ld2(s + 32 * k);
      const __m256i h = _mm256_and_si256(_mm256_srli_epi16(v, 4), m15), l = _mm256_and_si256(v, m15);
      lo[k] = x17(_mm256_unpacklo_epi8(h, l));  // rows [0 1 | 4 5]
      hi[k] = x17(_mm256_unpackhi_epi8(h, l));  // rows [2 3 | 6 7]
    }
    // Both tiles' rows side by side: 0 | 4, 1 | 5, 2 | 6, 3 | 7 (low lane | high lane).
    const __m256i e01 = _mm256_unpacklo_epi64(lo[0], lo[1]), o01 = _mm256_unpackhi_epi64(lo[0], lo[1]);
    const __m256i e23 = _mm256_unpacklo_epi64(hi[0], hi[1]), o23 = _mm256_unpackhi_epi64(hi[0], hi[1]);
    st(i, _mm256_castsi256_si128(e01));
    st(i + stride, _mm256_castsi256_si128(o01));
    st(i + 2 * stride, _mm256_castsi256_si128(e23));
    st(i + 3 * stride, _mm256_castsi256_si128(o23));
    st(i + 4 * stride, _mm256_extracti128_si256(e01, 1));
    st(i + 5 * stride, _mm256_extracti128_si256(o01, 1));
    st(i + 6 * stride, _mm256_extracti128_si256(e23, 1));
    st(i + 7 * stride, _mm256_extracti128_si256(o23, 1));
  }
  if (t < tiles) plain_kernels().i4_planes(s, i, a, stride, 1);
}

GF_AVX2 void ia4_planes_avx2(const uint8_t* s, uint8_t* i, uint8_t* a, size_t stride, size_t tiles) {
  const __m256i m15 = _mm256_set1_epi8(15);
  size_t t = 0;
  for (; t + 2 <= tiles; t += 2, s += 64, i += 16, a += 16) {
    const __m256i A = ld2(s), B = ld2(s + 32);
    store_rows_8wide(x17(_mm256_and_si256(A, m15)), x17(_mm256_and_si256(B, m15)), i, stride, 0);
    store_rows_8wide(x17(_mm256_and_si256(_mm256_srli_epi16(A, 4), m15)),
                     x17(_mm256_and_si256(_mm256_srli_epi16(B, 4), m15)), a, stride, 0);
  }
  if (t < tiles) plain_kernels().ia4_planes(s, i, a, stride, 1);
}

// IA8 tiles are 4 x 4 (alpha, intensity) pairs: four tiles side by side give 16-byte rows.
GF_AVX2 void ia8_planes_avx2(const uint8_t* s, uint8_t* i, uint8_t* a, size_t stride, size_t tiles) {
  // Per lane (two rows): the intensities of both rows, then their alphas, four bytes each.
  const __m128i sep = bytes(1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14);
  const __m256i split = both(sep, sep);
  size_t t = 0;
  for (; t + 4 <= tiles; t += 4, s += 128, i += 16, a += 16) {
    // Dwords per lane of tile k: [I r, I r+1, A r, A r+1] for rows r = 0 (low lane) and 2.
    const __m256i t0 = _mm256_shuffle_epi8(ld2(s), split), t1 = _mm256_shuffle_epi8(ld2(s + 32), split);
    const __m256i t2 = _mm256_shuffle_epi8(ld2(s + 64), split), t3 = _mm256_shuffle_epi8(ld2(s + 96), split);
    // [T0 I r, T1 I r, T0 I r+1, T1 I r+1] and the alphas likewise.
    const __m256i i01 = _mm256_unpacklo_epi32(t0, t1), a01 = _mm256_unpackhi_epi32(t0, t1);
    const __m256i i23 = _mm256_unpacklo_epi32(t2, t3), a23 = _mm256_unpackhi_epi32(t2, t3);
    store_rows_8wide(i01, i23, i, stride, 0);
    store_rows_8wide(a01, a23, a, stride, 0);
  }
  if (t < tiles) plain_kernels().ia8_planes(s, i, a, stride, tiles - t);
}

// Level 0 of the intensity formats reduced straight from the tiles (no planes stored).
// Byte pair sums of 8-wide tile rows, [row 0, row 1 | row 2, row 3] of tiles a and b (16-bit,
// each row's four pairs in one 64-bit half) -> the reference rows of both tiles side by side,
// [rows 0 + 1 | rows 2 + 3], rounded and shifted.
GF_AVX2 inline __m256i box_of_pair_sums(__m256i a, __m256i b) {
  const __m256i sum = _mm256_add_epi16(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
}

// Four 8 x 4 tiles of bytes (Nibble 0), low nibbles (1) or high nibbles (2), times `scale`
// -> two reference rows of 16.
template <int Nibble>
GF_AVX2 inline void box_four_8x4(const uint8_t* s, uint8_t* o, size_t stride, __m256i scale) {
  const __m256i m15 = _mm256_set1_epi8(15);
  auto sums = [&](const uint8_t* tile) GF_AVX2 {
    __m256i v = ld2(tile);
    if (Nibble == 2) v = _mm256_srli_epi16(v, 4);
    if (Nibble != 0) v = _mm256_and_si256(v, m15);
    return _mm256_maddubs_epi16(v, scale);
  };
  const __m256i r0 = box_of_pair_sums(sums(s), sums(s + 32)), r1 = box_of_pair_sums(sums(s + 64), sums(s + 96));
  const __m256i p = _mm256_packus_epi16(r0, r1);  // lanes: reference rows 0 and 1
  st(o, _mm256_castsi256_si128(p));
  st(o + stride, _mm256_extracti128_si256(p, 1));
}

GF_AVX2 void i8_box_avx2(const uint8_t* s, uint8_t* i, uint8_t* a, size_t stride, size_t tiles) {
  const __m256i ones = _mm256_set1_epi8(1);
  size_t t = 0;
  for (; t + 4 <= tiles; t += 4, s += 128, i += 16) box_four_8x4<0>(s, i, stride, ones);
  plain_kernels().i8_box(s, i, a, stride, tiles - t);
}

// Nibble pair sums times 17 are the pair sums of the expanded texels.
GF_AVX2 void ia4_box_avx2(const uint8_t* s, uint8_t* i, uint8_t* a, size_t stride, size_t tiles) {
  const __m256i x17 = _mm256_set1_epi8(17);
  size_t t = 0;
  for (; t + 4 <= tiles; t += 4, s += 128, i += 16, a += 16) {
    box_four_8x4<1>(s, i, stride, x17);
    box_four_8x4<2>(s, a, stride, x17);
  }
  plain_kernels().ia4_box(s, i, a, stride, tiles - t);
}

// I4: a texel pair is one byte's two nibbles, rows are four bytes apart. With S the sum of
// four nibbles (at most 60), (17 S + 2) >> 2 = 4 S + ((S + 2) >> 2), both parts within a byte.
// Dwords move by shuffles rather than 64-bit shifts, which have one pipe on some processors.
GF_AVX2 void i4_box_avx2(const uint8_t* s, uint8_t* i, uint8_t* a, size_t stride, size_t tiles) {
  const __m256i m15 = _mm256_set1_epi8(15), m63 = _mm256_set1_epi8(63), two = _mm256_set1_epi8(2);
  size_t t = 0;
  for (; t + 4 <= tiles; t += 4, s += 128, i += 16) {
    // Pair sums per byte; rows r and r + 1 share a 64-bit half: its low dword gets both.
    auto sums = [&](const uint8_t* tile) GF_AVX2 {
      const __m256i v = ld2(tile);
      const __m256i p = _mm256_add_epi8(_mm256_and_si256(_mm256_srli_epi16(v, 4), m15), _mm256_and_si256(v, m15));
      return _mm256_add_epi8(p, _mm256_shuffle_epi32(p, 0xF5));  // dwords 1 and 3 onto 0 and 2
    };
    // Dwords [T y0, T' y0, T y1, T' y1 | T y2, T' y2, T y3, T' y3] of two tiles.
    auto pair = [&](__m256i x, __m256i y) GF_AVX2 {
      const __m256i S = _mm256_blend_epi32(x, _mm256_shuffle_epi32(y, 0xA0), 0xAA);
      return _mm256_add_epi8(_mm256_slli_epi16(S, 2),
                             _mm256_and_si256(_mm256_srli_epi16(_mm256_add_epi8(S, two), 2), m63));
    };
    const __m256i c0 = pair(sums(s), sums(s + 32)), c1 = pair(sums(s + 64), sums(s + 96));
    const __m256i r02 = _mm256_unpacklo_epi64(c0, c1), r13 = _mm256_unpackhi_epi64(c0, c1);
    st(i, _mm256_castsi256_si128(r02));
    st(i + stride, _mm256_castsi256_si128(r13));
    st(i + 2 * stride, _mm256_extracti128_si256(r02, 1));
    st(i + 3 * stride, _mm256_extracti128_si256(r13, 1));
  }
  plain_kernels().i4_box(s, i, a, stride, tiles - t);
}

// IA8: 4 x 4 tiles of (alpha, intensity) pairs. Per lane (rows r, r + 1) the alphas of both
// rows, then their intensities; pair sums, rows r and r + 1 added in each 64-bit half.
GF_AVX2 void ia8_box_avx2(const uint8_t* s, uint8_t* i, uint8_t* a, size_t stride, size_t tiles) {
  const __m128i sep = bytes(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  // Packed bytes per lane: [A T0 T1, I T0 T1, A T2 T3, I T2 T3] (four each) -> alphas, intensities.
  const __m128i gather = bytes(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15);
  const __m256i split = both(sep, sep), order = both(gather, gather), ones = _mm256_set1_epi8(1);
  const __m256i two = _mm256_set1_epi16(2);
  size_t t = 0;
  for (; t + 4 <= tiles; t += 4, s += 128, i += 8, a += 8) {
    // Dwords 0 and 2 of each lane: the tile's alpha pair and intensity pair.
    auto sums = [&](const uint8_t* tile) GF_AVX2 {
      const __m256i p = _mm256_maddubs_epi16(_mm256_shuffle_epi8(ld2(tile), split), ones);
      return _mm256_add_epi16(p, _mm256_shuffle_epi32(p, 0xF5));
    };
    // Two tiles' sums side by side, rounded and shifted.
    auto pair = [&](__m256i x, __m256i y) GF_AVX2 {
      const __m256i S = _mm256_blend_epi32(x, _mm256_shuffle_epi32(y, 0xA0), 0xAA);
      return _mm256_srli_epi16(_mm256_add_epi16(S, two), 2);
    };
    const __m256i c0 = pair(sums(s), sums(s + 32)), c1 = pair(sums(s + 64), sums(s + 96));
    const __m256i p = _mm256_shuffle_epi8(_mm256_packus_epi16(c0, c1), order);
    const __m128i y0 = _mm256_castsi256_si128(p), y1 = _mm256_extracti128_si256(p, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(a), y0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(i), _mm_srli_si128(y0, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(a + stride), y1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(i + stride), _mm_srli_si128(y1, 8));
  }
  plain_kernels().ia8_box(s, i, a, stride, tiles - t);
}

GF_AVX2 void box_row_plane_avx2(const uint8_t* r0, const uint8_t* r1, uint8_t* d, size_t n) {
  const __m256i ones = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
  size_t x = 0;
  for (; x + 32 <= n; x += 32, r0 += 64, r1 += 64, d += 32) {
    __m256i out[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i a = _mm256_maddubs_epi16(ld2(r0 + 32 * h), ones);
      const __m256i b = _mm256_maddubs_epi16(ld2(r1 + 32 * h), ones);
      out[h] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), two), 2);
    }
    st2(d, _mm256_permute4x64_epi64(_mm256_packus_epi16(out[0], out[1]), 0xD8));
  }
  plain_kernels().box_row_plane(r0, r1, d, n - x);
}

// ---- AVX-512 ----

GF_AVX512 inline __m512i ld5(const uint8_t* p) { return _mm512_loadu_si512(p); }
GF_AVX512 inline void st5(uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }

GF_AVX512 void box_row_avx512(const uint8_t* r0, const uint8_t* r1, uint8_t* d, size_t n) {
  // As box_row_avx2, four 128-bit lanes at a time: sixteen outputs an iteration.
  alignas(64) static constexpr uint8_t kPairs[64] = {
      0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
      0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15};
  const __m512i pairs = ld5(kPairs);
  const __m512i ones = _mm512_set1_epi8(1), two = _mm512_set1_epi16(2);
  // packus leaves outputs [0 1 8 9 | 2 3 10 11 | 4 5 12 13 | 6 7 14 15] in 64-bit pairs.
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  size_t x = 0;
  for (; x + 16 <= n; x += 16, r0 += 128, r1 += 128, d += 64) {
    __m512i out[2];
    for (int h = 0; h < 2; ++h) {
      const __m512i a = _mm512_maddubs_epi16(_mm512_shuffle_epi8(ld5(r0 + h * 64), pairs), ones);
      const __m512i b = _mm512_maddubs_epi16(_mm512_shuffle_epi8(ld5(r1 + h * 64), pairs), ones);
      out[h] = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(a, b), two), 2);
    }
    // The maskz forms: GCC 12's unmasked ones pass an undefined vector it then warns about.
    st5(d, _mm512_maskz_permutexvar_epi64(0xFF, order, _mm512_packus_epi16(out[0], out[1])));
  }
  box_row_avx2(r0, r1, d, n - x);
}

GF_AVX512 uint64_t sq_diff_avx512(const uint8_t* a, const uint8_t* b, size_t n) {
  const __m512i low = _mm512_set1_epi16(0xFF);
  __m512i acc = _mm512_setzero_si512();  // eight u64 lanes
  size_t i = 0;
  while (i + 64 <= n) {
    // As sq_diff_avx2: 4096 iterations fit the 32-bit lanes.
    __m512i acc32 = _mm512_setzero_si512();
    for (size_t k = 0; k < 4096 && i + 64 <= n; ++k, i += 64) {
      const __m512i va = ld5(a + i), vb = ld5(b + i);
      const __m512i d = _mm512_or_si512(_mm512_subs_epu8(va, vb), _mm512_subs_epu8(vb, va));
      const __m512i even = _mm512_and_si512(d, low), odd = _mm512_srli_epi16(d, 8);
      acc32 = _mm512_add_epi32(acc32, _mm512_add_epi32(_mm512_madd_epi16(even, even), _mm512_madd_epi16(odd, odd)));
    }
    // The even and odd 32-bit lanes widened to 64 bits.
    acc = _mm512_add_epi64(acc, _mm512_add_epi64(_mm512_and_si512(acc32, _mm512_set1_epi64(0xFFFFFFFF)),
                                                 _mm512_maskz_srli_epi64(0xFF, acc32, 32)));
  }
  alignas(64) uint64_t lanes[8];
  _mm512_store_si512(lanes, acc);
  uint64_t sum = 0;
  for (uint64_t lane : lanes) sum += lane;
  return sum + sq_diff_avx2(a + i, b + i, n - i);
}

const Kernels kSse41 = [] {
  Kernels k = plain_kernels();
  k.i4 = i4_sse;
  k.i8 = i8_sse;
  k.ia4 = ia4_sse;
  k.ia8 = ia8_sse;
  k.rgb565 = rgb565_sse;
  k.rgb5a3 = rgb5a3_sse;
  k.rgba8 = rgba8_sse;
  k.cmpr = cmpr_sse;
  k.bc1 = bc1_sse;
  k.c4 = c4_sse;
  k.c8 = c8_sse;
  k.c14x2 = c14x2_sse;
  k.r8_to_rgba = r8_to_rgba_sse;
  k.rg8_to_rgba = rg8_to_rgba_sse;
  k.box_row = box_row_sse;
  k.sq_diff = sq_diff_sse;
  k.i4_planes = k.i8_planes = k.ia4_planes = k.ia8_planes = nullptr;  // the check on RGBA8
  k.box_row_plane = nullptr;
  k.i4_box = k.i8_box = k.ia4_box = k.ia8_box = nullptr;
  return k;
}();

const Kernels kAvx2 = [] {
  Kernels k = kSse41;
  k.i8 = i8_avx2;
  k.ia4 = ia4_avx2;
  k.ia8 = ia8_avx2;
  k.rgba8 = rgba8_avx2;
  k.rgb565 = rgb565_avx2;
  k.rgb5a3 = rgb5a3_avx2;
  k.c8 = c8_avx2;
  k.cmpr = cmpr_avx2;
  k.bc1 = bc1_avx2;
  k.r8_to_rgba = r8_to_rgba_avx2;
  k.box_row = box_row_avx2;
  k.sq_diff = sq_diff_avx2;
  k.i4_planes = i4_planes_avx2;
  k.i8_planes = i8_planes_avx2;
  k.ia4_planes = ia4_planes_avx2;
  k.ia8_planes = ia8_planes_avx2;
  k.box_row_plane = box_row_plane_avx2;
  k.i4_box = i4_box_avx2;
  k.i8_box = i8_box_avx2;
  k.ia4_box = ia4_box_avx2;
  k.ia8_box = ia8_box_avx2;
  return k;
}();

const Kernels kAvx512 = [] {
  Kernels k = kAvx2;
  k.box_row = box_row_avx512;
  k.sq_diff = sq_diff_avx512;
  return k;
}();

}  // namespace

const Kernels* sse41_kernels() { return &kSse41; }
const Kernels* avx2_kernels() { return &kAvx2; }
const Kernels* avx512_kernels() { return &kAvx512; }

}  // namespace corvane::gfx::detail
