// The bridge's CP, XF and BP handlers and EFB copies.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "app/render_aspect.h"
#include "app/settings.h"
#include "hw/gx_bridge.h"
#include "hw/gx_bridge_impl.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace gxbridge::detail {
namespace {

// Handles the guest's CP, XF and BP loads: each handler shadows the values that draws and binds
// read later, then appends the command to the output stream, unchanged, altered or not at all.
// Several registers only take effect through a later one, so order counts: the copy source and
// destination (0x49 to 0x4B) must be in place before the 0x52 trigger runs efbCopy, and 0x64
// before 0x65 starts loadTlut. The widescreen settings change what is forwarded, while the shadows
// keep the unscaled values.
constexpr float kStretchY = 1.05f;          // 0x3F866666
constexpr float kFourThirds = 1.3333334f;   // 0x3FAAAAAB
constexpr uint32_t kProjection = 0x1020;
constexpr uint32_t kProjectionType = 0x1026;
constexpr uint32_t kMatrixIndexA = 0x1018;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void put32(uint8_t* p, uint32_t v) {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// A big-endian word of guest RAM; 0 where it would reach past the first 24 MiB.
uint32_t ramWord(uint32_t address) {
    uint32_t a = address & 0x1FFFFFF;
    // The mask leaves at most 0x1FFFFFF, so the sum cannot wrap. The last word accepted starts at
    // 0x17FFFFC.
    if (a + 4 > kRamSize) return 0;
    uint32_t v;
    std::memcpy(&v, guest::mainMemory + a, 4);
    return __builtin_bswap32(v);
}

bool noCopy() {
    static const bool set = std::getenv("GRIDFALL_GX_NOCOPY") != nullptr;
    return set;
}

}  // namespace

// Array bases stop here and are not forwarded, because uploads work from the shadowed base.
// Strides are both shadowed and forwarded.
void Bridge::loadCp(uint8_t reg, uint32_t value, const uint8_t* command) {
    if (reg >= 0xA0 && reg <= 0xAF) {
        arrays[reg & 0xF].base = value & 0x3FFFFFF;
        return;
    }
    if (reg >= 0xB0 && reg <= 0xBF) arrays[reg & 0xF].stride = value & 0xFF;
    // The parser has applied the load already; the draws' format records follow it.
    if (reg == 0x50 || reg == 0x60 || (reg >= 0x70 && reg <= 0x9F)) {
        for (FormatInfo& f : formats) f.valid = false;
    }
    emitBytes(command, 6);
}

void Bridge::loadXf(const uint8_t* command, uint32_t length) {
    if (!debug->xfAnd.empty()) [[unlikely]]
        command = applyXfAnd(command, length);
    const uint32_t header = be32(command + 1);
    const uint32_t first = header & 0xFFFF;
    const uint32_t n = (header >> 16) + 1;
    if (first + n <= 0x100 && length == 5 + 4 * n) {  // matrix memory only: shadowed and forwarded
        for (uint32_t i = 0; i < n; ++i) xfMemory[first + i] = be32(command + 5 + 4 * i);
        emitBytes(command, length);
        return;
    }
    // Word i ends at byte 9 + 4 * i, so the second test keeps a count larger than the command from
    // reading past its end.
    for (uint32_t i = 0; i < n && 9 + 4 * i <= length; ++i) {
        const uint32_t a = first + i;
        const uint32_t word = be32(command + 5 + 4 * i);
        if (a <= 0xFF) {
            xfMemory[a] = word;
        } else if (a >= kProjection && a <= kProjectionType) {
            projection[a - kProjection] = word;
        } else if (a == kMatrixIndexA) {
            matrixIndexA = word;
        }
    }
    if (first > kProjectionType || first + n <= kProjection) {
        emitBytes(command, length);
        return;
    }
    // The type is the last word of a full projection load, so it has to be picked up before the
    // factors are chosen. For first 0x1020 and n 7 it lies at byte 29 of 33. A load that stops
    // short of it uses the type from an earlier load.
    if (first + n > kProjectionType && 9 + 4 * (kProjectionType - first) <= length) {
        projectionType = be32(command + 5 + 4 * (kProjectionType - first));
    }
    const settings::Settings& s = settings::get();
    if (!s.widescreen) {
        emitBytes(command, length);
        return;
    }
    float x = 1.0f;
    float y = 1.0f;
    // The 2D stretch comes first and touches y alone. Otherwise x shrinks by the aspect ratio: at
    // 16:9, 1.3333 / 1.7778 gives 0.75. Projections of type 1 stay as they are when hud is 1.
    if (stretch2D) {
        y = kStretchY;
    } else if (!(projectionType == 1 && s.hud == 1)) {
        x = kFourThirds / renderAspect.load();
    }
    // 261 bytes is the header plus 64 words, the size of the patch buffer; a longer load is
    // forwarded unscaled.
    if (length > 261 || (x == 1.0f && y == 1.0f)) {
        emitBytes(command, length);
        return;
    }
    uint8_t patched[261];
    std::memcpy(patched, command, length);
    for (uint32_t i = 0; i < n && 9 + 4 * i <= length; ++i) {
        const uint32_t a = first + i;
        if (a < kProjection || a > kProjection + 3) continue;
        uint8_t* p = patched + 5 + 4 * i;
        // 0x1020 and 0x1021 take the x factor, 0x1022 and 0x1023 the y factor; other words in the
        // load pass through.
        const float factor = a <= kProjection + 1 ? x : y;
        put32(p, std::bit_cast<uint32_t>(std::bit_cast<float>(be32(p)) * factor));
    }
    emitBytes(patched, length);
}

void Bridge::loadIndexedXf(const uint8_t* command) {
    // Opcodes 0x20, 0x28, 0x30 and 0x38 select arrays 12 to 15. For 20 00 02 B0 00 with stride 48:
    // array 12, index 2, 12 words to XF address 0, bytes 96 to 144 of the array.
    const uint32_t k = 12 + (command[0] - 0x20) / 8;
    const uint32_t index = uint32_t(command[1]) << 8 | command[2];
    const uint32_t n = (command[3] >> 4) + 1;
    const uint32_t address = uint32_t(command[3] & 0x0F) << 8 | command[4];
    const VertexArrayState& array = arrays[k];
    const uint32_t offset = array.stride * index;
    const uint32_t needed = offset + 4 * n;
    const UsedRange used{offset, needed, nullptr, 0, 0, 0, 0, 0};
    const uint32_t held = uploadArray(k, needed, &used);
    if (debug->hazard) [[unlikely]]
        noteHazard(k, array.base, needed);
    // The shadow is filled from guest RAM even if the command is dropped below; words past the end
    // of RAM read as 0.
    if (address < 0x100) {
        for (uint32_t i = 0; i < n && address + i < 256; ++i) {
            xfMemory[address + i] = ramWord(array.base + offset + 4 * i);
        }
    }
    if (held < needed) {
        // The layer would stop on a load that reaches past its copy of the array.
        diag::log(diag::kError, "GX: indexed XF load from array %u needs %u bytes at %08X, %u in RAM; dropped", k,
                  needed, array.base, held);
        return;
    }
    emitBytes(command, 5);
}

void Bridge::writeBp(uint32_t word, const uint8_t* command) {
    const uint32_t reg = word >> 24;
    const uint32_t v = word & 0xFFFFFF;
    if (reg != 0xFE) bpRegs[reg] = v;
    // 0x80 to 0x9B belong to texture maps 0 to 3, 0xA0 to 0xBB to maps 4 to 7. They leave before
    // the replace and log switches, which therefore do not see them.
    if ((reg >= 0x80 && reg <= 0x9B) || (reg >= 0xA0 && reg <= 0xBB)) {
        recordTexture(reg, word);
        emitBytes(command, 5);
        return;
    }
    if (!debug->bpReplace.empty() && !replacingBp && replaceBp(word)) [[unlikely]]
        return;
    if (debug->logBp) [[unlikely]]
        logBpWrite(reg, v);
    auto forwardValue = [this](uint32_t r, uint32_t value) {
        output.push_back(corvane::gx::GX_LOAD_BP_REG);
        emitU32(r << 24 | (value & 0xFFFFFF));
    };
    switch (reg) {
        case 0x00: genMode = v; break;
        case 0x40: zMode = v; break;
        case 0x41: blendMode = v; break;
        case 0x42: constantAlpha = v; break;
        case 0x43: peControl = v; break;
        case 0xF3: alphaCompare = v; break;
        case 0xC0: tevColour0 = v; break;
        case 0xC1: tevAlpha0 = v; break;
        case 0x49: efbSourceCorner = word; break;
        case 0x4A: efbSourceSize = word; break;
        case 0x4B: copyDestination = v << 5; break;
        case 0x4F:
        case 0x50: {
            const settings::Settings& s = settings::get();
            // 0x4F loses its low 8 bits and 0x50 becomes 0, so 0x4F with FF2040 goes out as
            // FF2000. bpRegs still holds the guest's value.
            if (s.widescreen && s.hud == 0) {
                forwardValue(reg, reg == 0x4F ? (v & 0xFFFF00) : 0);
                return;
            }
            break;
        }
        case 0x52:
            // Bit 14 marks a display copy: it ends the frame and is not forwarded. Any other copy
            // is described by efbCopy first, so that its parameters precede the trigger in the
            // stream.
            if (v & (1u << 14)) {
                frameEnd();
                return;
            }
            if (noCopy()) return;
            efbCopy(v);
            break;
        case 0x59:
            // Negates both 10-bit halves modulo 1024: 0x2ACAB (171 and 171) becomes 0xD5755 (853
            // and 853), and 0 stays 0.
            forwardValue(reg, ((0 - (v >> 10)) & 0x3FF) << 10 | ((0 - v) & 0x3FF));
            return;
        case 0x64:
            tlutSource = word;
            return;
        case 0x65:
            loadTlut(v);
            return;
        default: break;
    }
    emitBytes(command, 5);
}

void Bridge::efbCopy(uint32_t v) {
    const uint32_t x = efbSourceCorner & 0x3FF;
    const uint32_t y = (efbSourceCorner >> 10) & 0x3FF;
    const uint32_t w = (efbSourceSize & 0x3FF) + 1;
    const uint32_t h = ((efbSourceSize >> 10) & 0x3FF) + 1;
    // The format's low three bits are bits 4 to 6 of the trigger and its top bit is bit 3. It is
    // passed on as is for 0 to 3 with the intensity bit or 4 to 6 without it; otherwise 0x20 is
    // added, so f = 1 without intensity becomes 0x21.
    const uint32_t f = ((v >> 4) & 7) | (((v >> 3) & 1) << 3);
    const bool intensity = (v >> 15) & 1;
    const uint32_t format = (intensity && f < 4) || (!intensity && f >= 4 && f <= 6) ? f : (f | 0x20);
    const uint32_t half = (v >> 9) & 1;
    emitSubcommand(corvane::gx::GX_CORVANE_COPY_SOURCE);
    emitU32(x);
    emitU32(y);
    emitU32(w);
    emitU32(h);
    emitSubcommand(corvane::gx::GX_CORVANE_COPY_DEST);
    emitU32(w >> half);
    emitU32(h >> half);
    emitU32(format);
    emitU8(uint8_t(half));
    emitSubcommand(corvane::gx::GX_CORVANE_COPY_ADDRESS);
    emitHostAddress(copyDestination);
    const uint32_t size = (w >> half) * (h >> half) * ((format == 6 || (format & 0x20)) ? 4 : 2);
    // Remembers what RAM holds at the time of the copy. bindTexture hashes the same span again,
    // and a difference means that the guest has since written there. A second copy to the address
    // replaces the record.
    efbCopies[copyDestination & 0x1FFFFFF] = {size, hashRam(copyDestination, size)};
    if (debug->copyLog && debugState.copyLogLines < 50) [[unlikely]] {
        ++debugState.copyLogLines;
        diag::log(diag::kInfo, "GX copy -> %08X %ux%u fmt %X (%u bytes)", copyDestination, w >> half, h >> half,
                  format, size);
    }
}

}  // namespace gxbridge::detail
