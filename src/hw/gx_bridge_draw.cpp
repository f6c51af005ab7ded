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

constexpr uint32_t kMinimumVertices[8] = {4, 4, 3, 3, 3, 2, 2, 1};
constexpr uint32_t kFirstArrayAttribute = 9;

float beFloat(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return std::bit_cast<float>(__builtin_bswap32(v));
}

template <uint32_t Width>
inline uint32_t indexAt(const uint8_t* p) {
    if constexpr (Width == 1) {
        return p[0];
    } else {
        return uint32_t(p[0]) << 8 | p[1];
    }
}

// Smallest and largest index of one attribute over the draw's vertices.
template <uint32_t Width>
void scanIndices(const uint8_t* v, uint32_t count, uint32_t vertexSize, uint32_t indices, uint32_t& lowest,
                 uint32_t& highest) {
    uint32_t lo = lowest, hi = highest;
    if (indices == 1) {
        // Two vertices a step, on two pairs of running bounds.
        uint32_t lo2 = lo, hi2 = hi;
        uint32_t i = 0;
        for (; i + 2 <= count; i += 2, v += 2 * vertexSize) {
            const uint32_t a = indexAt<Width>(v), b = indexAt<Width>(v + vertexSize);
            lo = std::min(lo, a);
            hi = std::max(hi, a);
            lo2 = std::min(lo2, b);
            hi2 = std::max(hi2, b);
        }
        if (i < count) {
            const uint32_t a = indexAt<Width>(v);
            lo = std::min(lo, a);
            hi = std::max(hi, a);
        }
        lo = std::min(lo, lo2);
        hi = std::max(hi, hi2);
    } else {
        for (uint32_t i = 0; i < count; ++i, v += vertexSize) {
            for (uint32_t j = 0; j < indices; ++j) {
                const uint32_t index = indexAt<Width>(v + j * Width);
                lo = std::min(lo, index);
                hi = std::max(hi, index);
            }
        }
    }
    lowest = lo;
    highest = hi;
}

// Smallest and largest index of each indexed attribute of a draw whose vertices hold at most
// 16 bytes, for the first vertices whose 17 bytes from their start lie inside `bytes`: each
// vertex's bytes in one vector, minimum and maximum kept per byte (8-bit indices) and per
// big-endian 16-bit lane at even and at odd offsets (16-bit indices). Returns the vertices
// covered; the bounds start from them.
uint32_t vectorIndexBounds(const FormatInfo& info, const uint8_t* v, uint32_t count, uint32_t bytes,
                           uint32_t* lowest, uint32_t* highest) {
    const uint32_t vertexSize = info.vertexSize;
    const uint32_t n = bytes < 17 ? 0 : std::min(count, (bytes - 17) / vertexSize + 1);
    if (n == 0) return 0;
    const __m128i bias = _mm_set1_epi16(short(0x8000));
    __m128i min8 = _mm_set1_epi8(char(0xFF)), max8 = _mm_setzero_si128();
    __m128i minEven = _mm_set1_epi16(0x7FFF), maxEven = bias, minOdd = minEven, maxOdd = bias;
    // Big-endian 16-bit lanes, biased so that signed comparisons order them as unsigned.
    auto lanes = [&](__m128i x) { return _mm_xor_si128(_mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)), bias); };
    for (uint32_t i = 0; i < n; ++i, v += vertexSize) {
        const __m128i even = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
        const __m128i odd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 1));
        min8 = _mm_min_epu8(min8, even);
        max8 = _mm_max_epu8(max8, even);
        const __m128i e = lanes(even), o = lanes(odd);
        minEven = _mm_min_epi16(minEven, e);
        maxEven = _mm_max_epi16(maxEven, e);
        minOdd = _mm_min_epi16(minOdd, o);
        maxOdd = _mm_max_epi16(maxOdd, o);
    }
    alignas(16) uint8_t lo8[16], hi8[16];
    alignas(16) uint16_t lo16[2][8], hi16[2][8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lo8), min8);
    _mm_store_si128(reinterpret_cast<__m128i*>(hi8), max8);
    _mm_store_si128(reinterpret_cast<__m128i*>(lo16[0]), minEven);
    _mm_store_si128(reinterpret_cast<__m128i*>(hi16[0]), maxEven);
    _mm_store_si128(reinterpret_cast<__m128i*>(lo16[1]), minOdd);
    _mm_store_si128(reinterpret_cast<__m128i*>(hi16[1]), maxOdd);
    for (uint32_t k = 0; k < info.indexedCount; ++k) {
        const FormatInfo::Indexed& x = info.indexed[k];
        uint32_t lo = 0xFFFFFFFF, hi = 0;
        for (uint32_t j = 0; j < x.indexCount; ++j) {
            if (x.mode == 2) {
                const uint32_t at = x.offset + j;
                lo = std::min<uint32_t>(lo, lo8[at]);
                hi = std::max<uint32_t>(hi, hi8[at]);
            } else {
                const uint32_t at = x.offset + 2 * j;
                lo = std::min<uint32_t>(lo, lo16[at & 1][at >> 1] ^ 0x8000u);
                hi = std::max<uint32_t>(hi, hi16[at & 1][at >> 1] ^ 0x8000u);
            }
        }
        lowest[k] = lo;
        highest[k] = hi;
    }
    return n;
}

// Equality of two short ranges without a library call (elements are mostly 4 to 16 bytes).
inline bool sameBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, a, 8);
        std::memcpy(&b0, b, 8);
        std::memcpy(&a1, a + n - 8, 8);
        std::memcpy(&b1, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (n >= 4 && n < 8) {
        uint32_t a0, a1, b0, b1;
        std::memcpy(&a0, a, 4);
        std::memcpy(&b0, b, 4);
        std::memcpy(&a1, a + n - 4, 4);
        std::memcpy(&b1, b + n - 4, 4);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    return std::memcmp(a, b, n) == 0;
}

// The elements the draw's indices pick, compared one by one: cost follows the draw's vertex
// count, not the array's size.
template <uint32_t Width>
bool elementsUnchanged(const UsedRange& u, const uint8_t* copy, const uint8_t* ram, uint32_t length,
                       uint32_t stride) {
    const uint32_t element = stride != 0 ? stride : 4;
    const uint8_t* v = u.vertices + u.offset;
    for (uint32_t i = 0; i < u.count; ++i, v += u.vertexSize) {
        for (uint32_t j = 0; j < u.indexCount; ++j) {
            const uint32_t from = indexAt<Width>(v + j * Width) * stride;
            if (from >= length) continue;
            const uint32_t n = std::min(element, length - from);
            if (!sameBytes(copy + from, ram + from, n)) return false;
        }
    }
    return true;
}

}  // namespace

uint32_t Bridge::uploadArray(uint32_t k, uint32_t bytesNeeded, const UsedRange* used) {
    VertexArrayState& array = arrays[k];
    const uint32_t b = array.base;
    const uint32_t a = b & 0x1FFFFFF;
    const uint32_t remaining = a < kRamSize ? kRamSize - a : 0;
    const uint32_t length = std::min(bytesNeeded, remaining);
    const uint8_t* ram = guest::mainMemory + a;

    if (array.hostCopy != nullptr && b == array.lastBase && length <= array.lastLength) {
        bool unchanged;
        if (used == nullptr) {
            unchanged = std::memcmp(array.hostCopy, ram, length) == 0;
        } else {
            const uint32_t from = std::min(used->from, length);
            const uint32_t to = std::min(used->to, length);
            const uint64_t elementBytes =
                uint64_t(used->count) * used->indexCount * (array.stride != 0 ? array.stride : 4);
            // Contiguous spans compare fastest as a whole; scattered indices element by element.
            if (used->vertices == nullptr || to - from <= 16 * elementBytes + 256) {
                unchanged = std::memcmp(array.hostCopy + from, ram + from, to - from) == 0;
            } else {
                unchanged = used->mode == 2
                                ? elementsUnchanged<1>(*used, array.hostCopy, ram, length, array.stride)
                                : elementsUnchanged<2>(*used, array.hostCopy, ram, length, array.stride);
            }
        }
        if (unchanged) return array.lastLength;
    }

    if (length > 0x1000000) {
        diag::log(diag::kError, "GX: vertex array %d needs %u bytes (base %08X stride %u)", int(k), length, b,
                  array.stride);
    }
    uint32_t size = (length + 255) & 0x3FFFF00;
    if (b == array.lastBase) size = std::max(size, array.lastLength);
    size = std::min(size, remaining);
    bytesUploaded += size;
    uploads += 1;
    array.hostCopy = arena.copy(ram, size);
    if (debug->dump) [[unlikely]] {
        char line[64];
        std::snprintf(line, sizeof line, "%d %08X %u %016llX\n", int(k), b, size,
                      (unsigned long long)XXH3_64bits(array.hostCopy, length));
        debugState.arraysText += line;
    }
    array.lastBase = b;
    array.lastLength = size;
    emitSubcommand(uint16_t(corvane::gx::GX_CORVANE_LOAD_ARRAYBASE + k));
    emitU64(reinterpret_cast<uintptr_t>(array.hostCopy));
    emitU32(size);
    emitU8(0);
    return size;
}

const FormatInfo& Bridge::formatInfo(uint32_t format) {
    FormatInfo& info = formats[format & 7];
    if (info.valid) return info;
    gxfifo::vertexLayout(format, info.layout);
    info.vertexSize = gxfifo::vertexLayoutSize(info.layout);
    info.indexedCount = 0;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < gxfifo::kVertexAttributes; ++i) {
        const gxfifo::VertexAttribute& attr = info.layout.attributes[i];
        if (i >= kFirstArrayAttribute && (attr.mode == 2 || attr.mode == 3) && attr.indexCount > 0) {
            info.indexed[info.indexedCount++] = {i - kFirstArrayAttribute, offset, attr.mode, attr.indexCount};
        }
        offset += attr.size;
    }
    info.valid = true;
    return info;
}

void Bridge::draw(const uint8_t* command, uint32_t length) {
    if (length < 3) return;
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
        uint32_t lows[12], highs[12];
        uint32_t scanned = 0;
        if (vertexSize <= 16) {
            scanned = vectorIndexBounds(*info, vertices, count, length - 3, lows, highs);
        }
        for (uint32_t n = 0; n < info->indexedCount; ++n) {
            const FormatInfo::Indexed& x = info->indexed[n];
            uint32_t lowest = scanned ? lows[n] : 0xFFFFFFFF, highest = scanned ? highs[n] : 0;
            const uint8_t* rest = vertices + size_t(scanned) * vertexSize + x.offset;
            if (x.mode == 2) {
                scanIndices<1>(rest, count - scanned, vertexSize, x.indexCount, lowest, highest);
            } else {
                scanIndices<2>(rest, count - scanned, vertexSize, x.indexCount, lowest, highest);
            }
            const uint32_t stride = arrays[x.array].stride;
            const uint32_t element = stride != 0 ? stride : 4;
            const uint32_t needed = highest * stride + element;
            const UsedRange used{lowest * stride, needed, vertices, count, vertexSize, x.offset, x.mode, x.indexCount};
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
    if (s.widescreen && !stretch2D && s.hud == 0 && projectionType == 1) {
        fullWidth = isFullWidth2D(command, count, info->layout, format);
    }
    if (projectionType == 0) frameHas3D = true;
    if (debug->forceDirty || debug->drawStack) [[unlikely]]
        drawSwitchesBeforeIndex(count);
    ++drawIndex;

    // The layer draws no second quads form: 0x88 goes out as 0x80.
    const uint8_t opcode = p == 1 ? uint8_t(0x80 | format) : command[0];
    const uint32_t bytes = 3 + vertexSize * count;
    if ((debug->paint || debug->drawBp) && emitDebugDraw(command, bytes, count)) [[unlikely]]
        return;
    if (fullWidth) emitProjection(1.0f);
    output.push_back(opcode);
    emitBytes(command + 1, bytes - 1);
    if (fullWidth) emitProjection(1.3333334f / renderAspect.load());
}

bool Bridge::isFullWidth2D(const uint8_t* command, uint32_t count, const gxfifo::VertexLayout& layout,
                           uint32_t format) {
    const uint32_t vatA = gxfifo::vatWord(0, format);
    const gxfifo::VertexAttribute& position = layout.attributes[kFirstArrayAttribute];
    if (position.mode != 1 || ((vatA >> 1) & 7) != 4 || layout.attributes[0].mode != 0) return false;
    if ((zMode & 0x1F) != 0x1F && !frameHas3D) return false;

    const uint32_t r = (matrixIndexA * 4) & 0xFF;
    const float m0 = std::bit_cast<float>(xfMemory[r]);
    const float m1 = std::bit_cast<float>(xfMemory[r + 1]);
    const float m2 = std::bit_cast<float>(xfMemory[r + 2]);
    const float m3 = std::bit_cast<float>(xfMemory[r + 3]);
    const float p0 = std::bit_cast<float>(projection[0]);
    const float p1 = std::bit_cast<float>(projection[1]);

    uint32_t positionOffset = 0;
    for (uint32_t i = 0; i < kFirstArrayAttribute; ++i) positionOffset += layout.attributes[i].size;
    const uint32_t vertexSize = gxfifo::vertexLayoutSize(layout);
    const bool hasZ = vatA & 1;
    float lowest = 1e9f, highest = -1e9f;
    const uint8_t* v = command + 3 + positionOffset;
    for (uint32_t i = 0; i < count; ++i, v += vertexSize) {
        const float x = beFloat(v);
        const float y = beFloat(v + 4);
        const float z = hasZ ? beFloat(v + 8) : 0.0f;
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
    return highest >= 0.98f && lowest <= -0.98f;
}

void Bridge::emitProjection(float factor) {
    output.push_back(corvane::gx::GX_LOAD_XF_REG);
    emitU32(0x00061020);
    emitU32(std::bit_cast<uint32_t>(std::bit_cast<float>(projection[0]) * factor));
    emitU32(std::bit_cast<uint32_t>(std::bit_cast<float>(projection[1]) * factor));
    for (uint32_t i = 2; i < 7; ++i) emitU32(projection[i]);
}

}  // namespace gxbridge::detail
