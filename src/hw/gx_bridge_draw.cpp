// The bridge's draws: vertex array uploads and the full-width 2D projection.
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "app/render_aspect.h"
#include "app/settings.h"
#include "hw/gx_bridge_impl.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace gxbridge::detail {
namespace {

// Indexed by bits 3 to 5 of the opcode. draw() drops anything shorter than its entry, and as no
// entry is below 1, an empty draw goes no further either.
constexpr uint32_t kMinimumVertices[8] = {4, 4, 3, 3, 3, 2, 2, 1};
// Attribute slots from here on can be fetched from an array. Array k belongs to slot 9 + k, so
// position, slot 9, reads array 0; the slots below hold the matrix indices that lead each vertex.
constexpr uint32_t kFirstArrayAttribute = 9;

// Vertex data is big-endian and may start at any byte, so the word is copied out before it is
// swapped rather than read through a float pointer.
float beFloat(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return std::bit_cast<float>(__builtin_bswap32(v));
}

// Reads one index, a single byte or a big-endian pair, by bytes so that alignment does not matter.
template <uint32_t Width>
inline uint32_t indexAt(const uint8_t* p) {
    if constexpr (Width == 1) {
        return p[0];
    } else {
        return uint32_t(p[0]) << 8 | p[1];
    }
}

// Largest index of one attribute over the draw's vertices.
template <uint32_t Width>
uint32_t largestIndex(const uint8_t* v, uint32_t count, uint32_t vertexSize, uint32_t indices, uint32_t highest) {
    // The search starts from `highest`, so a scan begun elsewhere can be carried on; with a count
    // of 0 that value comes straight back.
    uint32_t hi = highest;
    if (indices == 1) {
        // Two vertices a step, on two running maxima.
        uint32_t hi2 = hi;
        uint32_t i = 0;
        for (; i + 2 <= count; i += 2, v += 2 * vertexSize) {
            hi = std::max(hi, indexAt<Width>(v));
            hi2 = std::max(hi2, indexAt<Width>(v + vertexSize));
        }
        // The loop has moved v past every full pair, so with an odd count it now points at the one
        // vertex left over.
        if (i < count) hi = std::max(hi, indexAt<Width>(v));
        return std::max(hi, hi2);
    }
    for (uint32_t i = 0; i < count; ++i, v += vertexSize) {
        // An attribute can carry several indices in a row, and all of them pick elements from the
        // same array, so they share one maximum.
        for (uint32_t j = 0; j < indices; ++j) hi = std::max(hi, indexAt<Width>(v + j * Width));
    }
    return hi;
}

// Running maxima of one vertex's bytes in one vector: per byte (8-bit indices) and per
// big-endian 16-bit lane at even and at odd offsets (16-bit indices), biased so that signed
// maxima order the lanes as unsigned. `Lanes` says which of the three are kept.
template <uint32_t Lanes>
void laneMaxima(const uint8_t* v, uint32_t n, uint32_t vertexSize, __m128i& max8, __m128i& maxEven,
                __m128i& maxOdd) {
    const __m128i bias = _mm_set1_epi16(short(0x8000));
    // Swaps the bytes of each lane, then flips its top bit, because SSE2 has only a signed 16-bit
    // maximum. Index 0x8001 becomes 0x0001 and 0x7FFF becomes 0xFFFF, which is -1, so the larger
    // index still wins.
    auto lanes = [&](__m128i x) { return _mm_xor_si128(_mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)), bias); };
    __m128i m8 = max8, me = maxEven, mo = maxOdd;
    for (uint32_t i = 0; i < n; ++i, v += vertexSize) {
        const __m128i even = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
        if constexpr ((Lanes & 1) != 0) m8 = _mm_max_epu8(m8, even);
        if constexpr ((Lanes & 2) != 0) me = _mm_max_epi16(me, lanes(even));
        if constexpr ((Lanes & 4) != 0) {
            // Lane s here holds bytes 2s + 1 and 2s + 2 of the vertex. This load touches byte 16,
            // which is why a vertex needs 17 readable bytes from its start.
            const __m128i odd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 1));
            mo = _mm_max_epi16(mo, lanes(odd));
        }
    }
    max8 = m8;
    maxEven = me;
    maxOdd = mo;
}

// Largest index of each indexed attribute of a draw whose vertices hold at most 16 bytes, for
// the first vertices whose 17 bytes from their start lie inside `bytes`. Returns the vertices
// covered; the maxima start from them.
uint32_t vectorIndexMaxima(const FormatInfo& info, const uint8_t* v, uint32_t count, uint32_t bytes,
                           uint32_t* highest) {
    const uint32_t vertexSize = info.vertexSize;
    // The last vertex taken must start at least 17 bytes before the end. With 10 vertices of 6
    // bytes, (60 - 17) / 6 + 1 gives 8: vertex 7 starts at 42 and reads up to 59, while vertex 8
    // would read up to 65. The caller scans the other two one by one.
    const uint32_t n = bytes < 17 ? 0 : std::min(count, (bytes - 17) / vertexSize + 1);
    // `highest` stays unwritten here, so the caller may read it only when the result is not 0.
    if (n == 0) return 0;
    const __m128i bias = _mm_set1_epi16(short(0x8000));
    // The 16-bit maxima start at the bias because that is index 0 in biased form; a plain zero
    // would stand for index 0x8000.
    __m128i max8 = _mm_setzero_si128(), maxEven = bias, maxOdd = bias;
    // Picks the instance that keeps just the maxima this format needs: bit 1 for 8-bit indices, 2
    // for 16-bit ones at even offsets, 4 for those at odd offsets.
    switch (info.indexLanes) {
        case 1: laneMaxima<1>(v, n, vertexSize, max8, maxEven, maxOdd); break;
        case 2: laneMaxima<2>(v, n, vertexSize, max8, maxEven, maxOdd); break;
        case 3: laneMaxima<3>(v, n, vertexSize, max8, maxEven, maxOdd); break;
        case 4: laneMaxima<4>(v, n, vertexSize, max8, maxEven, maxOdd); break;
        case 5: laneMaxima<5>(v, n, vertexSize, max8, maxEven, maxOdd); break;
        case 6: laneMaxima<6>(v, n, vertexSize, max8, maxEven, maxOdd); break;
        default: laneMaxima<7>(v, n, vertexSize, max8, maxEven, maxOdd); break;
    }
    alignas(16) uint8_t hi8[16];
    alignas(16) uint16_t hi16[2][8];
    _mm_store_si128(reinterpret_cast<__m128i*>(hi8), max8);
    _mm_store_si128(reinterpret_cast<__m128i*>(hi16[0]), maxEven);
    _mm_store_si128(reinterpret_cast<__m128i*>(hi16[1]), maxOdd);
    for (uint32_t k = 0; k < info.indexedCount; ++k) {
        // The vectors also hold maxima of bytes that are no index, or that belong to the next
        // vertex. Only the positions listed in info.indexed are read out, so those do no harm.
        const FormatInfo::Indexed& x = info.indexed[k];
        uint32_t hi = 0;
        for (uint32_t j = 0; j < x.indexCount; ++j) {
            if (x.mode == 2) {
                hi = std::max<uint32_t>(hi, hi8[x.offset + j]);
            } else {
                // The parity of the byte offset picks the vector and half of it the lane. With
                // offset 3 and j = 1, at is 5: the odd vector's lane 2, built from bytes 5 and 6.
                // The XOR takes the bias off again.
                const uint32_t at = x.offset + 2 * j;
                hi = std::max<uint32_t>(hi, hi16[at & 1][at >> 1] ^ 0x8000u);
            }
        }
        highest[k] = hi;
    }
    return n;
}

// Bytes of an element of at most 16 bytes: one 16-byte load from its start, the bytes past
// the element masked off (arena blocks and guest memory both hold 16 bytes past any element).
struct DiffSmall {
    __m128i mask;
    explicit DiffSmall(uint32_t size) {
        alignas(16) static constexpr uint8_t ramp[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        // Slides a 16-byte window over the ramp so that exactly `size` leading bytes are set: size
        // 12 loads from ramp + 4, giving 12 bytes of 0xFF and 4 of zero. The size must not exceed
        // 16.
        mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ramp + 16 - size));
    }
    // A byte of the result is nonzero exactly where the two elements differ, so results can be
    // ORed together and tested once at the end.
    __m128i operator()(const uint8_t* a, const uint8_t* b) const {
        return _mm_and_si128(mask, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
    }
};

struct DiffLarge {  // 16-byte steps, the last one overlapping
    uint32_t size;
    explicit DiffLarge(uint32_t n) : size(n) {}
    __m128i operator()(const uint8_t* a, const uint8_t* b) const {
        __m128i x = _mm_setzero_si128();
        for (uint32_t at = 0;; at += 16) {
            // Pulls the last step back to end at the element's end. For size 20 the steps start at
            // 0 and 4, comparing bytes 4 to 15 twice but none past the end. The size must be at
            // least 16, or the subtraction wraps; the caller sends only larger ones here.
            if (at + 16 > size) at = size - 16;
            x = _mm_or_si128(x, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at))));
            if (at + 16 == size) break;
        }
        return x;
    }
};

// Whether every element the draw's indices pick is the same in the copy and in RAM. Every
// element must lie wholly inside both.
template <uint32_t Width, typename Diff>
bool pickedElementsEqual(const UsedRange& u, const uint8_t* copy, const uint8_t* ram, uint32_t stride,
                         uint32_t size) {
    const Diff diff(size);
    const uint8_t* v = u.vertices + u.offset;
    // Differences pile up over the whole draw with no early exit, keeping the loop free of a
    // branch on each element.
    __m128i differs = _mm_setzero_si128();
    if (u.indexCount == 1) {
        for (uint32_t i = 0; i < u.count; ++i, v += u.vertexSize) {
            const size_t from = size_t(indexAt<Width>(v)) * stride;
            differs = _mm_or_si128(differs, diff(copy + from, ram + from));
        }
    } else {
        for (uint32_t i = 0; i < u.count; ++i, v += u.vertexSize) {
            for (uint32_t j = 0; j < u.indexCount; ++j) {
                const size_t from = size_t(indexAt<Width>(v + j * Width)) * stride;
                differs = _mm_or_si128(differs, diff(copy + from, ram + from));
            }
        }
    }
    // Equal means all 16 accumulated bytes are zero, which sets all 16 mask bits.
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differs, _mm_setzero_si128())) == 0xFFFF;
}

template <uint32_t Width>
bool pickedElementsEqual(const UsedRange& u, const uint8_t* copy, const uint8_t* ram, uint32_t stride) {
    // With stride 0 every index lands on offset 0, and 4 bytes are compared, the same element size
    // draw() uses for the bytes needed.
    const uint32_t size = stride != 0 ? stride : 4;
    return size <= 16 ? pickedElementsEqual<Width, DiffSmall>(u, copy, ram, stride, size)
                      : pickedElementsEqual<Width, DiffLarge>(u, copy, ram, stride, size);
}

// The same where the array is cut short at the end of RAM: each element clamped to `length`.
template <uint32_t Width>
bool clampedElementsEqual(const UsedRange& u, const uint8_t* copy, const uint8_t* ram, uint32_t length,
                          uint32_t stride) {
    const uint32_t element = stride != 0 ? stride : 4;
    const uint8_t* v = u.vertices + u.offset;
    for (uint32_t i = 0; i < u.count; ++i, v += u.vertexSize) {
        for (uint32_t j = 0; j < u.indexCount; ++j) {
            const uint32_t from = indexAt<Width>(v + j * Width) * stride;
            // An element that starts at or past the cut has no bytes in RAM to compare. With
            // length 100 and stride 12, index 8 starts at 96 and has 4 bytes compared, while index
            // 9 starts at 108 and is skipped.
            if (from >= length) continue;
            const uint32_t n = std::min(element, length - from);
            if (std::memcmp(copy + from, ram + from, n) != 0) return false;
        }
    }
    return true;
}

// A whole prefix compares at about 16 bytes a cycle, a picked element at about one every three
// cycles: below this many prefix bytes per picked element the prefix goes first, and only when
// it differs do the elements decide.
constexpr uint32_t kPrefixBytesPerElement = 32;

// Whether the elements a draw reads from an array's copy still equal guest RAM. `needed` is
// the end of the largest element, `length` the bytes of it inside RAM.
bool drawElementsUnchanged(const UsedRange& u, const uint8_t* copy, const uint8_t* ram, uint32_t stride,
                           uint32_t needed, uint32_t length) {
    // Some element reaches past the end of RAM, so the unclamped comparison, which checks no
    // bounds, must not run.
    if (needed > length) {
        return u.mode == 2 ? clampedElementsEqual<1>(u, copy, ram, length, stride)
                           : clampedElementsEqual<2>(u, copy, ram, length, stride);
    }
    // For 100 vertices with one index each, a prefix of up to 3200 bytes is tried whole. Equality
    // settles the matter, but a difference does not, as it may lie in elements this draw never
    // picks. The product is formed in 64 bits so that it cannot wrap.
    if (length <= uint64_t(kPrefixBytesPerElement) * u.count * u.indexCount &&
        std::memcmp(copy, ram, length) == 0) {
        return true;
    }
    return u.mode == 2 ? pickedElementsEqual<1>(u, copy, ram, stride) : pickedElementsEqual<2>(u, copy, ram, stride);
}

}  // namespace

// Makes sure the layer has a copy of array k that is right for the coming draw and returns the
// size of that copy. `used` narrows the check: null compares the whole prefix, null vertices
// compare the byte range from..to, and otherwise only the elements picked by the indices are
// compared.
uint32_t Bridge::uploadArray(uint32_t k, uint32_t bytesNeeded, const UsedRange* used) {
    VertexArrayState& array = arrays[k];
    const uint32_t b = array.base;
    // Keeps the low 25 bits, so 0x80001000 becomes offset 0x1000. An offset at or past kRamSize
    // leaves nothing remaining, and the length then falls to 0.
    const uint32_t a = b & 0x1FFFFFF;
    const uint32_t remaining = a < kRamSize ? kRamSize - a : 0;
    const uint32_t length = std::min(bytesNeeded, remaining);
    const uint8_t* ram = guest::mainMemory + a;

    // The old copy can serve only if it came from the same base and is long enough; the length
    // test also keeps the comparisons below inside the copy.
    if (array.hostCopy != nullptr && b == array.lastBase && length <= array.lastLength) {
        bool unchanged;
        if (used == nullptr) {
            unchanged = std::memcmp(array.hostCopy, ram, length) == 0;
        } else if (used->vertices == nullptr) {
            const uint32_t from = std::min(used->from, length);
            const uint32_t to = std::min(used->to, length);
            unchanged = std::memcmp(array.hostCopy + from, ram + from, to - from) == 0;
        } else {
            unchanged = drawElementsUnchanged(*used, array.hostCopy, ram, array.stride, bytesNeeded, length);
        }
        // Bytes outside the part checked may have changed in RAM, which is fine for this draw. A
        // later draw that reads them makes its own check and uploads then.
        if (unchanged) return array.lastLength;
    }

    if (length > 0x1000000) {
        diag::log(diag::kError, "GX: vertex array %d needs %u bytes (base %08X stride %u)", int(k), length, b,
                  array.stride);
    }
    // Rounds up to 256 bytes, so 300 becomes 512. For an unchanged base the size never drops below
    // the last one, so a short draw does not shrink the copy and force a longer one after it to
    // upload again. Neither step may read past RAM, hence the final clamp.
    uint32_t size = (length + 255) & 0x3FFFF00;
    if (b == array.lastBase) size = std::max(size, array.lastLength);
    size = std::min(size, remaining);
    bytesUploaded += size;
    uploads += 1;
    // Changed data goes into a new arena block instead of over the old one, because commands
    // already emitted carry the old block's address.
    array.hostCopy = arena.copy(ram, size);
    if (debug->dump) [[unlikely]] {
        char line[64];
        // The hash covers the bytes the draw needs, not the rounded size written beside it.
        std::snprintf(line, sizeof line, "%d %08X %u %016llX\n", int(k), b, size,
                      (unsigned long long)XXH3_64bits(array.hostCopy, length));
        debugState.arraysText += line;
    }
    array.lastBase = b;
    array.lastLength = size;
    StreamPiece piece;
    // Points the layer at the new block. draw() uploads before it pushes its opcode, so the new
    // base takes effect ahead of the vertices that index into it.
    piece.subcommand(uint16_t(corvane::gx::GX_CORVANE_LOAD_ARRAYBASE + k));
    piece.u64(reinterpret_cast<uintptr_t>(array.hostCopy));
    piece.u32(size);
    piece.u8(0);
    emit(piece);
    return size;
}

// Returns the cached record of a vertex format, rebuilding it when `valid` is cleared. The
// reference points into `formats`, so a rebuild changes the record under anyone still holding it.
const FormatInfo& Bridge::formatInfo(uint32_t format) {
    FormatInfo& info = formats[format & 7];
    if (info.valid) return info;
    gxfifo::vertexLayout(format, info.layout);
    info.vertexSize = gxfifo::vertexLayoutSize(info.layout);
    info.indexedCount = 0;
    info.indexLanes = 0;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < gxfifo::kVertexAttributes; ++i) {
        const gxfifo::VertexAttribute& attr = info.layout.attributes[i];
        // Mode 2 is an 8-bit index and mode 3 a 16-bit one; attributes that are absent or stored
        // directly in the vertex need no array.
        if (i >= kFirstArrayAttribute && (attr.mode == 2 || attr.mode == 3) && attr.indexCount > 0) {
            info.indexed[info.indexedCount++] = {i - kFirstArrayAttribute, offset, attr.mode, attr.indexCount};
            if (attr.mode == 2) {
                info.indexLanes |= 1;
            } else {
                // Consecutive 16-bit indices keep the parity of the attribute's offset.
                info.indexLanes |= (offset & 1) != 0 ? 4 : 2;
            }
        }
        // Every attribute moves the offset on, indexed or not. One matrix index byte in front puts
        // a 16-bit position index at offset 1, so it is tracked in the odd lanes.
        offset += attr.size;
    }
    info.valid = true;
    return info;
}

// Takes one draw command: opcode, big-endian 16-bit vertex count, then the vertices. It checks the
// size, finds the highest index of each indexed attribute to know how much of its array is needed,
// uploads what changed, and only then emits the draw.
void Bridge::draw(const uint8_t* command, uint32_t length) {
    if (length < 3) return;
    // Opcode 0x98 gives primitive 3 and format 0; the low three bits choose the vertex format.
    const uint32_t count = uint32_t(command[1]) << 8 | command[2];
    const uint32_t p = (command[0] >> 3) & 7;
    const uint32_t format = command[0] & 7;
    if (command[0] > 0xBF) return;  // no primitive: the parser never passes these on
    if (count < kMinimumVertices[p]) {
        if (debug->dropLog && count > 0 && debugState.dropLogLines < 50) [[unlikely]] {
            ++debugState.dropLogLines;
            diag::log(diag::kInfo, "GX dropped draw: prim %u with %u vertices", p, count);
        }
        return;
    }

    const FormatInfo* info = &formatInfo(format);
    // The parser sized this command by its own registers: a record that disagrees is stale
    // (its registers changed behind the bridge's back) and is rebuilt.
    if (count > 0 && length != 3 + uint64_t(info->vertexSize) * count) {
        formats[format].valid = false;
        info = &formatInfo(format);
    }
    const uint32_t vertexSize = info->vertexSize;
    // Even the fresh layout wants more bytes than the command holds, so reading the vertices would
    // run past its end. A command that is too long passes, and its surplus is not emitted.
    if (3 + uint64_t(vertexSize) * count > length) {
        diag::log(diag::kError, "GX: draw %02X of %u vertices holds %u bytes, needs %llu; dropped", command[0],
                  count, length, (unsigned long long)(3 + uint64_t(vertexSize) * count));
        return;
    }

    if ((debug->skipBlend || debug->skipFormat) && skipDraw()) [[unlikely]]
        return;
    bindTexture();
    if (debug->blendLog) [[unlikely]]
        ++debugState.blendLog[uint64_t(blendMode & 0xFFFF) << 32 | (alphaCompare & 0xFFFFFF)];

    const uint8_t* vertices = command + 3;
    if (info->indexedCount > 0 && count > 0) {
        uint32_t highs[12];
        uint32_t scanned = 0;
        // The vector scan sees only the first 16 bytes of a vertex, so larger vertices go entirely
        // through largestIndex below.
        if (vertexSize <= 16) {
            scanned = vectorIndexMaxima(*info, vertices, count, length - 3, highs);
        }
        for (uint32_t n = 0; n < info->indexedCount; ++n) {
            const FormatInfo::Indexed& x = info->indexed[n];
            // Carries on behind the vertices already scanned, starting from their maximum. If the
            // vector scan covered them all, the count left is 0 and largestIndex just returns that
            // start value.
            const uint8_t* rest = vertices + size_t(scanned) * vertexSize + x.offset;
            const uint32_t start = scanned ? highs[n] : 0;
            const uint32_t highest = x.mode == 2 ? largestIndex<1>(rest, count - scanned, vertexSize, x.indexCount, start)
                                                 : largestIndex<2>(rest, count - scanned, vertexSize, x.indexCount, start);
            const uint32_t stride = arrays[x.array].stride;
            const uint32_t element = stride != 0 ? stride : 4;
            // End of the highest element: index 99 with stride 12 needs 99 * 12 + 12 = 1200 bytes.
            // With stride 0 it is 4 bytes whatever the index.
            const uint32_t needed = highest * stride + element;
            const UsedRange used{0, needed, vertices, count, vertexSize, x.offset, x.mode, x.indexCount};
            uploadArray(x.array, needed, &used);
            if (debug->normalStats && x.array == 1) [[unlikely]]
                logNormals(count, highest);
            if (debug->hazard) [[unlikely]]
                noteHazard(x.array, arrays[x.array].base, needed);
        }
    }
    if (debug->posLog != 0) [[unlikely]]
        logPositions(command, count, *info);

    const settings::Settings& s = settings::get();
    bool fullWidth = false;
    // Only orthographic draws, projection type 1, are tested, since only there is the transformed
    // x a screen position without a divide by w.
    if (s.widescreen && !stretch2D && s.hud == 0 && projectionType == 1) {
        fullWidth = isFullWidth2D(command, count, info->layout, format);
    }
    // Later 2D draws depend on this: isFullWidth2D is stricter until a perspective draw has been
    // seen.
    if (projectionType == 0) frameHas3D = true;
    if (debug->forceDirty || debug->drawStack) [[unlikely]]
        drawSwitchesBeforeIndex(count);
    ++drawIndex;

    // The layer draws no second quads form: 0x88 goes out as 0x80.
    const uint8_t opcode = p == 1 ? uint8_t(0x80 | format) : command[0];
    const uint32_t bytes = 3 + vertexSize * count;
    // When emitDebugDraw returns true it has dealt with the draw, and the normal output is
    // skipped.
    if ((debug->paint || debug->drawBp) && emitDebugDraw(command, bytes, count)) [[unlikely]]
        return;
    // Sends the unscaled projection for this one draw, so that it reaches both screen edges.
    if (fullWidth) emitProjection(1.0f);
    output.push_back(opcode);
    emitBytes(command + 1, bytes - 1);
    // Puts the narrowed projection back for the draws that follow. At 16:9 the factor is 1.3333 /
    // 1.7778 = 0.75.
    if (fullWidth) emitProjection(1.3333334f / renderAspect.load());
}

// Tells whether a 2D draw spans the screen from left to right, by transforming each vertex's x as
// the hardware would and keeping the extremes.
bool Bridge::isFullWidth2D(const uint8_t* command, uint32_t count, const gxfifo::VertexLayout& layout,
                           uint32_t format) {
    const uint32_t vatA = gxfifo::vatWord(0, format);
    const gxfifo::VertexAttribute& position = layout.attributes[kFirstArrayAttribute];
    // Handles only positions stored in the vertex as floats, component format 4. A matrix index in
    // each vertex rules the draw out, because one matrix is applied to all vertices below.
    if (position.mode != 1 || ((vatA >> 1) & 7) != 4 || layout.attributes[0].mode != 0) return false;
    // Before any 3D in the frame, a draw counts only if depth test, the always-pass function and
    // depth write are all on, which is what the five bits say.
    if ((zMode & 0x1F) != 0x1F && !frameHas3D) return false;

    // Four words make a matrix row, so index 3 starts at word 12. The mask drops the higher index
    // fields and keeps r + 3 at 255 or below. The first row is enough, as only x matters.
    const uint32_t r = (matrixIndexA * 4) & 0xFF;
    const float m0 = std::bit_cast<float>(xfMemory[r]);
    const float m1 = std::bit_cast<float>(xfMemory[r + 1]);
    const float m2 = std::bit_cast<float>(xfMemory[r + 2]);
    const float m3 = std::bit_cast<float>(xfMemory[r + 3]);
    const float p0 = std::bit_cast<float>(projection[0]);
    const float p1 = std::bit_cast<float>(projection[1]);

    // Position follows all the matrix index attributes, so their sizes add up to its offset within
    // the vertex.
    uint32_t positionOffset = 0;
    for (uint32_t i = 0; i < kFirstArrayAttribute; ++i) positionOffset += layout.attributes[i].size;
    const uint32_t vertexSize = gxfifo::vertexLayoutSize(layout);
    // Bit 0 tells three-component positions from two-component ones; without it the bytes after y
    // belong to another attribute, and z counts as 0.
    const bool hasZ = vatA & 1;
    float lowest = 1e9f, highest = -1e9f;
    const uint8_t* v = command + 3 + positionOffset;
    for (uint32_t i = 0; i < count; ++i, v += vertexSize) {
        const float x = beFloat(v);
        const float y = beFloat(v + 4);
        const float z = hasZ ? beFloat(v + 8) : 0.0f;
        // With an identity matrix, p0 = 0.003125 and p1 = -1, x = 0 maps to -1 and x = 640 to 1.
        const float X = (m0 * x + m1 * y + m2 * z + m3) * p0 + p1;
        lowest = std::min(lowest, X);
        highest = std::max(highest, X);
    }
    if (debug->fsDebug && count > 3 && (zMode & 0x1F) != 0x1F && highest - lowest > 1.5f &&
        (blendMode & 0xFFFF) != 0x04BD && debugState.fsLines < 300) [[unlikely]] {
        ++debugState.fsLines;
        diag::log(diag::kInfo, "2D draw n=%u blend %04X 3d=%d clear=%d mtx %u x %.3f..%.3f p0 %f p1 %f m0 %f m3 %f",
                  count, blendMode & 0xFFFF, int(frameHas3D), 0, matrixIndexA & 0x3F, double(lowest),
                  double(highest), double(p0), double(p1), double(m0), double(m3));
    }
    // Both edges must be reached, with 0.02 of slack. In that 640-wide example this allows 6.4
    // units a side, so a quad from 10 to 630 starts at -0.969 and does not count.
    return highest >= 0.98f && lowest <= -0.98f;
}

// Emits all seven projection registers with the horizontal scale and offset multiplied by
// `factor`, which squeezes x about the screen centre. `projection` itself is not changed, so
// factors never build up from one call to the next.
void Bridge::emitProjection(float factor) {
    output.push_back(corvane::gx::GX_LOAD_XF_REG);
    // The upper half is the number of words less one, 6 for the seven that follow, and 0x1020 is
    // the first register.
    emitU32(0x00061020);
    emitU32(std::bit_cast<uint32_t>(std::bit_cast<float>(projection[0]) * factor));
    emitU32(std::bit_cast<uint32_t>(std::bit_cast<float>(projection[1]) * factor));
    for (uint32_t i = 2; i < 7; ++i) emitU32(projection[i]);
}

}  // namespace gxbridge::detail
