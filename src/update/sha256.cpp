// SHA-256 (FIPS 180-4), with the x86 SHA instructions when the processor has them.
#include <cstring>

#include "update/update.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace update {

namespace {

// One constant per round, in round order. compressSha loads them four at a time, so they must stay
// contiguous.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie between 1 and 31, since a shift by 32 is undefined; the calls here use constants from
// 2 to 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compressPortable(uint32_t* state, const uint8_t* data, size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[64];
        for (int t = 0; t < 16; ++t) {
            // The bytes 01 02 03 04 become 0x01020304 whatever the byte order of the processor.
            w[t] = uint32_t(data[4 * t]) << 24 | uint32_t(data[4 * t + 1]) << 16 | uint32_t(data[4 * t + 2]) << 8 |
                   uint32_t(data[4 * t + 3]);
        }
        // Each new word needs those 2, 7, 15 and 16 places before it, so the table must be filled
        // upwards.
        for (int t = 16; t < 64; ++t) {
            uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            // The sums are meant to wrap modulo 2^32, which unsigned arithmetic guarantees.
            uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The values move down one place from the end, so each is copied before it is
            // overwritten.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The rounds' result is added to the state from before the block; this chains the blocks
        // together.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if defined(__x86_64__)
// The state travels as ABEF and CDGH, the layout the round instruction works on.
__attribute__((target("sha,sse4.1,ssse3"))) void compressSha(uint32_t* state, const uint8_t* data, size_t blocks) {
    // Reverses the four bytes within each 32-bit lane, the same big-endian reading as in
    // compressPortable.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // Lanes from low to high: a b c d becomes b a d c, and e f g h becomes h g f e. The align then
    // joins f e b a into state0, and the blend joins h g d c into state1.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i save0 = state0;
        const __m128i save1 = state1;
        // A ring of four vectors holds the latest 16 schedule words, so the full table of 64 is
        // not needed.
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            __m128i msg = _mm_add_epi32(w[i & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i)));
            // One instruction does two rounds with the low two words of msg; the shuffle below
            // brings down the upper two. The halves swap roles between the calls and are back in
            // place after both.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(msg, 0x0E));
            // The data supplies 16 words and the other 48 come from 12 steps. At i = 0 words 16 to
            // 19 replace words 0 to 3 and are used at i = 4.
            if (i < 12) {
                __m128i next = _mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
                w[i & 3] = _mm_sha256msg2_epu32(next, w[(i + 3) & 3]);
            }
        }
        state0 = _mm_add_epi32(state0, save0);
        state1 = _mm_add_epi32(state1, save1);
    }

    // Undoes the shuffles made on entry, so the state in memory is again a to h and both versions
    // of compress can continue from it.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

// compressSha needs all three extensions, and without one of them the processor would stop on an
// illegal instruction. A CPUID leaf that is not supported counts as a missing extension.
bool hasShaInstructions() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & bit_SHA) != 0;
}
#endif

using Compress = void (*)(uint32_t*, const uint8_t*, size_t);

Compress chooseCompress() {
#if defined(__x86_64__)
    if (hasShaInstructions()) return compressSha;
#endif
    return compressPortable;
}

// Chosen once during static initialisation and constant from then on, so threads read it without a
// lock. Hashing can start only after that point.
const Compress compress = chooseCompress();

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::update(const void* data, size_t size) {
    auto* p = static_cast<const uint8_t*>(data);
    total_ += size;
    // With 60 bytes held and 100 arriving, 4 complete the block, 64 are compressed straight from
    // the caller's memory and 32 are kept for the next call.
    if (blockSize_ > 0) {
        size_t take = std::min(size, sizeof block_ - blockSize_);
        std::memcpy(block_ + blockSize_, p, take);
        blockSize_ += take;
        p += take;
        size -= take;
        if (blockSize_ < sizeof block_) return;
        compress(state_, block_, 1);
        blockSize_ = 0;
    }
    if (size >= 64) {
        compress(state_, p, size / 64);
        p += size / 64 * 64;
        size %= 64;
    }
    std::memcpy(block_, p, size);
    blockSize_ = size;
}

std::string Sha256::finishHex() {
    // Taken before the padding, because update adds the padding to total_ as well.
    uint64_t bits = total_ * 8;
    uint8_t pad[72] = {0x80};
    // The message, padding and 8 length bytes must end on a block boundary. With 55 bytes held one
    // byte of padding is enough; with 56 the length no longer fits and 64 are needed, which with
    // the length fills all 72 bytes of pad.
    size_t padSize = (blockSize_ < 56 ? 56 : 120) - blockSize_;
    for (int i = 0; i < 8; ++i) pad[padSize + i] = uint8_t(bits >> (56 - 8 * i));
    // This leaves the state final, so an object serves for one message and finishHex is called
    // once.
    update(pad, padSize + 8);
    static const char digits[] = "0123456789abcdef";
    std::string hex(64, '0');
    for (int i = 0; i < 8; ++i) {
        for (int n = 0; n < 8; ++n) hex[size_t(8 * i + n)] = digits[(state_[i] >> (28 - 4 * n)) & 15];
    }
    return hex;
}

std::string sha256Hex(std::span<const uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.finishHex();
}

}  // namespace update
