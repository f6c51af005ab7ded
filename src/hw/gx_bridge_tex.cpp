// The bridge's texture registers, palette loads and texture binds.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "corvane/gx/tex_buffer_size.h"
#include "hw/gx_bridge.h"
#include "hw/gx_bridge_impl.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace gxbridge::detail {
namespace {

// Collects texture registers and palette loads, and turns them into bind commands for the texture
// maps that changed. recordTexture and loadTlut store state and mark maps dirty; bindTexture later
// walks the dirty maps, drops stale EFB copies, sends the palette where the format needs one, then
// the texture itself. Palette bytes are taken from RAM at load time, so later guest writes there
// show only after another load. If GRIDFALL_GX_NOTEX exists at the first bind, nothing is bound
// and the maps stay dirty.
bool noTextures() {
    static const bool set = std::getenv("GRIDFALL_GX_NOTEX") != nullptr;
    return set;
}

}  // namespace

void Bridge::recordTexture(uint32_t reg, uint32_t word) {
    // The low two bits pick the map within its group and bits 2 to 4 the register kind: 0x95 is
    // image3 of map 1, 0xB8 is tlut of map 4.
    TexMapRegs& map = texMaps[(reg & 3) + (reg >= 0xA0 ? 4 : 0)];
    switch ((reg >> 2) & 7) {
        // The mode words do not mark the map; bindTexture reads mode1 once another register or a
        // palette load has.
        case 0: map.mode0 = word; break;
        case 1: map.mode1 = word; break;
        case 2:
            map.image0 = word;
            map.dirty = true;
            break;
        case 5:
            map.image3 = word;
            map.dirty = true;
            break;
        case 6:
            map.tlut = word;
            map.dirty = true;
            break;
        default: break;  // TMEM layout registers
    }
}

void Bridge::loadTlut(uint32_t value) {
    const uint32_t t = value & 0x3FF;
    const uint32_t c = (value >> 10) & 0x7FF;
    const uint32_t address = (tlutSource & 0xFFFFF) << 5;
    // The count is in units of 16 two-byte entries: value 0x4000 gives c = 16, so 256 entries or
    // 512 bytes.
    uint32_t entries = 16 * c;
    // The address can reach 0x1FFFFE0, beyond the 24 MiB, so the load is cut at the end of RAM,
    // down to no entries at all.
    if (address + 32 * c > kRamSize) entries = address >= kRamSize ? 0 : (kRamSize - address) / 2;
    TlutLoad& load = tlutLoads[t];
    load.address = address;
    load.entries = entries;
    const uint8_t* source = guest::mainMemory + address;
    load.bytes.assign(source, source + 2 * entries);
    load.hash = uint32_t(XXH3_64bits(load.bytes.data(), load.bytes.size())) | 1;
    // A load does not tell which maps use the palette, so all eight are bound again.
    for (TexMapRegs& m : texMaps) m.dirty = true;
}

uint32_t Bridge::tlutSlot(uint32_t tmemOffset) {
    // The offset is stored plus one so that 0 can mean a free slot. Slots are handed out in
    // rotation: a 21st distinct offset takes over slot 0, and bindTexture notices by the slot's
    // tmemOffset.
    const uint32_t key = tmemOffset + 1;
    for (uint32_t i = 0; i < 20; ++i) {
        if (tlutKeys[i] == key) return i;
    }
    const uint32_t slot = nextTlutSlot;
    tlutKeys[slot] = key;
    nextTlutSlot = (nextTlutSlot + 1) % 20;
    return slot;
}

uint32_t Bridge::textureHash(uint32_t address, uint32_t size) {
    const uint64_t key = uint64_t(address) << 32 | size;
    auto found = textureHashMemo.find(key);
    // While an entry stays in the memo, guest writes to the texture do not change the hash
    // returned.
    if (found != textureHashMemo.end()) return found->second;
    const uint32_t a = address & 0x1FFFFFF;
    const uint32_t n = a >= kRamSize ? 0 : std::min(size, kRamSize - a);
    const uint32_t hash = uint32_t(XXH3_64bits(guest::mainMemory + a, n)) | 1;
    textureHashMemo.emplace(key, hash);
    return hash;
}

void Bridge::bindTexture() {
    if (noTextures()) return;
    for (uint32_t m = 0; m < 8; ++m) {
        TexMapRegs& map = texMaps[m];
        if (!map.dirty) continue;
        map.dirty = false;
        const uint32_t w = (map.image0 & 0x3FF) + 1;
        const uint32_t h = ((map.image0 >> 10) & 0x3FF) + 1;
        const uint32_t format = (map.image0 >> 20) & 0xF;
        const uint32_t address = (map.image3 & 0xFFFFFF) << 5;
        // Masked the same way as the keys of efbCopies, so that the lookup matches whatever the
        // higher address bits are.
        const uint32_t a = address & 0x1FFFFE0;

        auto copy = efbCopies.find(a);
        if (debug->copyLog && copy != efbCopies.end() && debugState.copyLogLines < 50) [[unlikely]] {
            ++debugState.copyLogLines;
            const bool changed = hashRam(a, copy->second.size) != copy->second.hash;
            diag::log(diag::kInfo, "GX bind of copy address %08X (%ux%u fmt %u): RAM %s", address, w, h, format,
                      changed ? "changed" : "unchanged");
        }
        // RAM changed since the copy was made, so the texture must come from RAM again. The drop
        // has to precede the bind in the stream.
        if (copy != efbCopies.end() && hashRam(a, copy->second.size) != copy->second.hash) {
            emitSubcommand(corvane::gx::GX_CORVANE_DROP_COPY);
            emitHostAddress(address);
            efbCopies.erase(copy);
        }

        const uint32_t maxLod = (map.mode1 >> 8) & 0xFF;
        const bool mipmapped = maxLod != 0;
        // The maximum LOD has four fraction bits: 0x40 means 5 levels, while 0x08 counts as
        // mipmapped with one level.
        const uint32_t levels = (maxLod >> 4) + 1;
        const uint32_t size =
            corvane::gx::get_tex_buffer_size(uint16_t(w), uint16_t(h), format, mipmapped, uint8_t(levels));

        uint32_t slot = 0;
        if (format >= 8 && format <= 10) {
            const uint32_t t = map.tlut & 0x3FF;
            const uint32_t paletteFormat = (map.tlut >> 10) & 3;
            slot = tlutSlot(t);
            auto load = tlutLoads.find(t);
            if (load != tlutLoads.end()) {
                const TlutLoad& l = load->second;
                if (debug->hazard) [[unlikely]]
                    noteHazard(17, l.address, 2 * l.entries);
                if (debugState.dumpTextures) [[unlikely]]
                    dumpPalette(l.address, l.entries, paletteFormat, l.bytes);
                TlutSlot& s = tlutSlots[slot];
                emitSubcommand(corvane::gx::GX_CORVANE_BIND_TLUT);
                emitU8(uint8_t(slot));
                // The palette is copied to the arena only when the slot holds something else. The
                // stream carries the pointer, so the copy must stay in place until the frame has
                // been consumed.
                if (s.hostCopy == nullptr || s.tmemOffset != t || s.hash != l.hash) {
                    s.hostCopy = arena.copy(l.bytes.data(), l.bytes.size());
                    s.tmemOffset = t;
                    s.hash = l.hash;
                }
                emitU64(reinterpret_cast<uintptr_t>(s.hostCopy));
                emitU32(paletteFormat);
                output.push_back(uint8_t(l.entries >> 8));
                output.push_back(uint8_t(l.entries));
                emitU32(l.address | 0x80000000);
                emitU32(l.hash);
            }
        }

        if (debug->hazard) [[unlikely]]
            noteHazard(16, address, size);
        if (debugState.dumpTextures && w > 1) [[unlikely]]
            dumpTexture(address, w, h, format, size);
        // Width, height and format occupy separate bits of the seed, so one address bound with
        // another size or format gets its own identity. Changed contents show in textureHash
        // instead.
        const uint64_t seed = uint64_t(w) << 32 | (h << 4) | format;
        const uint8_t le[4] = {uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16), uint8_t(address >> 24)};
        const uint32_t identity = uint32_t(XXH3_64bits_withSeed(le, 4, seed));
        // The fields add up to 37 bytes, within the 64 of a StreamPiece, which does not check its
        // bounds.
        StreamPiece piece;
        piece.subcommand(corvane::gx::GX_CORVANE_BIND_TEXTURE);
        piece.u8(uint8_t(m));
        piece.u64(hostAddress(address));
        piece.u32(w);
        piece.u32(h);
        piece.u32(format);
        piece.u32(slot);
        piece.u8(mipmapped ? 1 : 0);
        piece.u32(identity);
        piece.u32(textureHash(address, size));
        emit(piece);
    }
}

}  // namespace gxbridge::detail
