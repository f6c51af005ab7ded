// Helpers shared by the compressed containers: SHA-1, the junk generator, the group cache.
#include <algorithm>
#include <cstring>

#include "runtime/disc_container.h"

namespace disc {

namespace {

inline uint32_t rol(uint32_t v, int n) { return v << n | v >> (32 - n); }

void sha1Block(uint32_t h[5], const uint8_t* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = be32(p + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

void sha1(const void* data, size_t len, uint8_t out[20]) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const auto* p = static_cast<const uint8_t*>(data);
    size_t full = len / 64;
    for (size_t i = 0; i < full; ++i) sha1Block(h, p + 64 * i);
    uint8_t tail[128] = {};
    size_t rest = len % 64;
    if (rest) std::memcpy(tail, p + 64 * full, rest);
    tail[rest] = 0x80;
    // The 0x80 marker and the 8-byte bit count must fit after the rest: 55 bytes fill one block
    // exactly (55 + 1 + 8 = 64), 56 need a second.
    size_t tailLen = rest < 56 ? 64 : 128;
    uint64_t bits = uint64_t(len) * 8;
    // Bit count in big-endian order at the very end of the last block.
    for (int i = 0; i < 8; ++i) tail[tailLen - 1 - i] = uint8_t(bits >> (8 * i));
    sha1Block(h, tail);
    if (tailLen == 128) sha1Block(h, tail + 64);
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = uint8_t(h[i] >> 24);
        out[4 * i + 1] = uint8_t(h[i] >> 16);
        out[4 * i + 2] = uint8_t(h[i] >> 8);
        out[4 * i + 3] = uint8_t(h[i]);
    }
}

namespace {

constexpr uint32_t kWords = 521;
constexpr uint32_t kBufferBytes = kWords * 4;

// Steps the buffer in place; each word is mixed with the one 32 places back, wrapping round (489 =
// 521 - 32). The first loop must run first, while the end of the buffer still holds the previous
// round's words.
void refresh(uint32_t* b) {
    for (uint32_t i = 0; i < 32; ++i) b[i] ^= b[i + 489];
    for (uint32_t i = 32; i < kWords; ++i) b[i] ^= b[i - 32];
}

inline uint8_t junkByte(const uint32_t* b, uint32_t pos) {
    uint32_t w = b[pos >> 2];
    switch (pos & 3) {
        case 0: return uint8_t(w >> 24);
        // The second byte comes from bits 18 to 25. generate() repeats these shifts for whole
        // words, and the two must stay alike, or the output would depend on where a call starts.
        case 1: return uint8_t(w >> 18);
        case 2: return uint8_t(w >> 8);
        default: return uint8_t(w);
    }
}

}  // namespace

void JunkGenerator::seed(const uint32_t s[17]) {
    for (uint32_t i = 0; i < 17; ++i) words[i] = s[i];
    for (uint32_t i = 17; i < kWords; ++i)
        words[i] = (words[i - 17] << 23) ^ (words[i - 16] >> 9) ^ words[i - 1];
    // The stream starts after four rounds; pos 0 then means the buffer is ready and no refresh is
    // due.
    for (int i = 0; i < 4; ++i) refresh(words);
    pos = 0;
}

// Moves on without producing bytes. A used-up buffer is refreshed when a further byte is needed,
// as in generate(), so skipping 2084 bytes after seeding leaves pos at the end and the next call
// refreshes once.
void JunkGenerator::skip(size_t count) {
    while (count > 0) {
        if (pos == kBufferBytes) {
            refresh(words);
            pos = 0;
        }
        size_t n = std::min<size_t>(count, kBufferBytes - pos);
        pos += uint32_t(n);
        count -= n;
    }
}

void JunkGenerator::generate(uint8_t* out, size_t count) {
    while (count > 0) {
        if (pos == kBufferBytes) {
            refresh(words);
            pos = 0;
        }
        size_t n = std::min<size_t>(count, kBufferBytes - pos);
        uint32_t p = pos;
        // Head bytes up to a word boundary, whole words, then the tail.
        size_t i = 0;
        for (; i < n && (p & 3); ++i, ++p) out[i] = junkByte(words, p);
        for (; i + 4 <= n; i += 4, p += 4) {
            uint32_t w = words[p >> 2];
            out[i] = uint8_t(w >> 24);
            out[i + 1] = uint8_t(w >> 18);
            out[i + 2] = uint8_t(w >> 8);
            out[i + 3] = uint8_t(w);
        }
        for (; i < n; ++i, ++p) out[i] = junkByte(words, p);
        pos = p;
        out += n;
        count -= n;
    }
}

void GroupCache::init(size_t groupBytes) {
    // Groups of 2 MiB give 16, cut to 8 slots; 8 MiB give 4; 64 MiB give 0, raised to 1, so take()
    // has a slot to return.
    size_t count = std::clamp<size_t>((size_t(32) << 20) / std::max<size_t>(groupBytes, 1), 1, 8);
    slots.assign(count, Slot{});
    clock = 0;
}

GroupCache::Slot* GroupCache::find(uint64_t key) {
    for (auto& slot : slots) {
        if (slot.key == key) {
            slot.used = ++clock;
            return &slot;
        }
    }
    return nullptr;
}

// Slots not yet used have stamp 0 and are taken before any decoded group is dropped. The returned
// slot keeps its old bytes, so the caller must size and fill it.
GroupCache::Slot* GroupCache::take() {
    Slot* oldest = &slots[0];
    for (auto& slot : slots)
        if (slot.used < oldest->used) oldest = &slot;
    oldest->key = kNone;
    oldest->used = ++clock;
    return oldest;
}

}  // namespace disc
