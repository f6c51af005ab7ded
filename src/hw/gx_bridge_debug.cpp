// The bridge's debugging switches: command drops and rewrites, draw switches, hazard checks,
// logs and the dumps under build/.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "hw/gx_bridge.h"
#include "hw/gx_bridge_impl.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace gxbridge::detail {
namespace {

// Items of `text` separated by commas: `item` parses one and returns the characters it read,
// 0 when it does not parse (the item is then skipped). Stops at the first parsed item that no
// comma follows.
template <typename F>
void forEachItem(const char* text, F item) {
    // With "10:ff,?,20:f" the first item parses, the second returns 0 and is skipped up to its
    // comma, and the third parses and ends the loop.
    for (const char* p = text;;) {
        const int n = item(p);
        const char* next = n > 0 ? p + n : std::strchr(p, ',');
        if (next == nullptr || *next != ',') return;
        p = next + 1;
    }
}

bool contains(const std::string& text, const char* pattern) { return text.find(pattern) != std::string::npos; }

float beFloatAt(uint32_t address) {
    const uint32_t a = address & 0x1FFFFFF;
    // An address outside main memory reads as 0, so a log with a bad array pointer prints zeros
    // instead of crashing.
    if (a + 4 > kRamSize) return 0.0f;
    uint32_t v;
    std::memcpy(&v, guest::mainMemory + a, 4);
    // Guest floats are big-endian; the swap gives the order of a little-endian host.
    return std::bit_cast<float>(__builtin_bswap32(v));
}

void writeFile(const char* path, const void* data, size_t size) {
    FILE* f = std::fopen(path, "wb");
    // Dumps are best effort: if the directory is missing, the file is skipped without a message.
    if (f == nullptr) return;
    if (size != 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

// Mode 2 is a one-byte index; any other mode is read as two bytes, high byte first.
uint32_t indexAt(const uint8_t* p, uint32_t mode) { return mode == 2 ? p[0] : uint32_t(p[0]) << 8 | p[1]; }

}  // namespace

// Builds the switches from whatever lookup it is given, so the parsing does not depend on the real
// environment. A name for which the lookup returns null leaves its switch at the default.
DebugSwitches readDebugSwitches(const char* (*env)(const char*)) {
    DebugSwitches d;
    if (const char* v = env("GRIDFALL_GX_DROP")) {
        d.drop = true;
        d.dropText = v;
    }
    if (const char* v = env("GRIDFALL_GX_XFAND")) {
        forEachItem(v, [&](const char* item) {
            unsigned a, m;
            int n = 0;
            // The count stored by %n is not part of sscanf's result, so 2 means that both numbers
            // were read. The null-sized result of 0 makes forEachItem skip the item.
            if (std::sscanf(item, "%x:%x%n", &a, &m, &n) != 2) return 0;
            d.xfAnd.push_back({a, m});
            return n;
        });
    }
    if (const char* v = env("GRIDFALL_GX_BPREPL")) {
        forEachItem(v, [&](const char* item) {
            unsigned r, from, to;
            int n = 0;
            if (std::sscanf(item, "%x:%x:%x%n", &r, &from, &to, &n) != 3) return 0;
            d.bpReplace.push_back({r, from, to});
            return n;
        });
    }
    if (const char* v = env("GRIDFALL_GX_LOGBP")) {
        d.logBp = true;
        d.logBpText = v;
    }
    d.copyLog = env("GRIDFALL_GX_COPYLOG") != nullptr;
    d.dropLog = env("GRIDFALL_GX_DROPLOG") != nullptr;
    if (const char* v = env("GRIDFALL_GX_SKIPBLEND")) {
        d.skipBlend = true;
        d.skipBlendValue = uint32_t(std::strtoul(v, nullptr, 16));
    }
    if (const char* v = env("GRIDFALL_GX_SKIPFMT")) {
        d.skipFormat = true;
        // Commas on both ends let a search for ",1," match whole items only; without them 1 would
        // also be found in 14.
        d.skipFormatText = std::string(",") + v + ",";
    }
    d.blendLog = env("GRIDFALL_BLEND_LOG") != nullptr;
    d.normalStats = env("GRIDFALL_GX_NRMSTATS") != nullptr;
    d.hazard = env("GRIDFALL_GX_HAZARD") != nullptr;
    if (const char* v = env("GRIDFALL_GX_POSLOG")) d.posLog = uint32_t(std::strtoul(v, nullptr, 10));
    if (const char* v = env("GRIDFALL_GX_POSLOG_N")) d.posLogCount = uint32_t(std::strtoul(v, nullptr, 10));
    d.forceDirty = env("GRIDFALL_GX_FORCEDIRTY") != nullptr;
    if (const char* v = env("GRIDFALL_GX_DRAWSTACK")) {
        d.drawStack = true;
        d.drawStackText = std::string(",") + v + ",";
    }
    if (const char* v = env("GRIDFALL_GX_PAINT")) {
        d.paint = true;
        d.paintText = std::string(",") + v + ",";
    }
    if (const char* v = env("GRIDFALL_GX_DRAWBP")) {
        // The form is an optional s, a decimal number, then a colon and hex pairs split by
        // semicolons. "s3:c0=12;41=5" stops at draws with 3 stages and sets C0 to 12 and 41 to 5
        // for them.
        d.drawBp = true;
        const char* p = v;
        if (*p == 's') {
            d.drawBpByStages = true;
            ++p;
        }
        d.drawBpAt = uint32_t(std::strtoul(p, nullptr, 10));
        if (const char* colon = std::strchr(p, ':')) {
            for (const char* q = colon + 1;;) {
                unsigned r, value;
                // A pair that does not parse is left out, and the scan goes on after the next
                // semicolon.
                if (std::sscanf(q, "%x=%x", &r, &value) == 2) d.drawBpPairs.push_back({r & 0xFF, value});
                const char* semi = std::strchr(q, ';');
                if (semi == nullptr) break;
                q = semi + 1;
            }
        }
    }
    d.fsDebug = env("GRIDFALL_GX_FSDEBUG") != nullptr;
    if (const char* v = env("GRIDFALL_GX_DUMP")) {
        d.dump = true;
        // Numbers left out stay 0 and become 1 below for count and step: "100" dumps frame 100
        // alone, "100,3,10" dumps frames 100, 110 and 120.
        int first = 0, count = 0, step = 0;
        std::sscanf(v, "%d,%d,%d", &first, &count, &step);
        d.dumpFirst = uint32_t(std::max(first, 0));
        d.dumpCount = count < 2 ? 1 : uint32_t(count);
        d.dumpStep = step < 2 ? 1 : uint32_t(step);
    }
    if (const char* v = env("GRIDFALL_GX_RING")) {
        const long n = std::strtol(v, nullptr, 10);
        // Zero, a negative number or text that is no number turns the ring off.
        d.ring = n >= 1 ? uint32_t(n) : 0;
    }
    // Sums up the switches that act on single draws, so one test can stand for all of them. A new
    // switch of that kind has to be added here as well.
    d.anyDraw = d.dropLog || d.skipBlend || d.skipFormat || d.blendLog || d.normalStats || d.hazard ||
                d.posLog != 0 || d.forceDirty || d.drawStack || d.paint || d.drawBp;
    return d;
}

const DebugSwitches& debugSwitches() {
    // Read once, on the first call. The lambda is needed because getenv returns a plain char
    // pointer, which does not fit the function type expected here.
    static const DebugSwitches switches = readDebugSwitches([](const char* name) -> const char* {
        return std::getenv(name);
    });
    return switches;
}

// Builds a short lower-case name for the command and looks for it in the drop text. An XF load is
// named by its start address alone: address bytes 10 1A give xf101a, and words further into the
// same load are not matched.
bool Bridge::isDropped(const uint8_t* bytes, uint32_t length) const {
    char pattern[8];
    switch (bytes[0]) {
        case 0x08:
            if (length < 2) return false;
            std::snprintf(pattern, sizeof pattern, "cp%02x", bytes[1]);
            break;
        case 0x10:
            if (length < 5) return false;
            std::snprintf(pattern, sizeof pattern, "xf%04x", uint32_t(bytes[3]) << 8 | bytes[4]);
            break;
        case 0x61:
            if (length < 2) return false;
            std::snprintf(pattern, sizeof pattern, "bp%02x", bytes[1]);
            break;
        // Draws and the remaining opcodes cannot be dropped this way.
        default: return false;
    }
    return contains(debug->dropText, pattern);
}

// Masks the listed XF words in a private copy, so the caller's bytes stay as they were. The result
// points into debugState.xfCopy and holds only until the next call; the command must have its 5
// header bytes.
const uint8_t* Bridge::applyXfAnd(const uint8_t* command, uint32_t length) {
    std::vector<uint8_t>& copy = debugState.xfCopy;
    copy.assign(command, command + length);
    const uint32_t first = uint32_t(command[3]) << 8 | command[4];
    // The command stores the word count less one.
    const uint32_t n = (uint32_t(command[1]) << 8 | command[2]) + 1;
    for (const DebugSwitches::XfAnd& item : debug->xfAnd) {
        if (item.address < first || item.address >= first + n) continue;
        // Data starts after the 5 header bytes: a load from 0x1018 has word 0x101A at byte 13.
        const uint32_t at = 5 + 4 * (item.address - first);
        // Skips a word that the command announces but is too short to hold.
        if (at + 4 > length) continue;
        uint32_t v;
        std::memcpy(&v, copy.data() + at, 4);
        // Swapped to host order for the mask and back again, since the copy must stay big-endian.
        v = __builtin_bswap32(__builtin_bswap32(v) & item.mask);
        std::memcpy(copy.data() + at, &v, 4);
    }
    return copy.data();
}

// The first matching replacement is handled in place of the write; a replacement write is not
// matched again, so no chain of replacements can repeat.
bool Bridge::replaceBp(uint32_t word) {
    const uint32_t reg = word >> 24;
    const uint32_t v = word & 0xFFFFFF;
    for (const DebugSwitches::BpReplace& item : debug->bpReplace) {
        if (item.reg != reg || item.from != v) continue;
        const uint32_t replacement = reg << 24 | (item.to & 0xFFFFFF);
        // writeBp takes the command bytes along with the word, so both must carry the replaced
        // value.
        const uint8_t command[5] = {0x61, uint8_t(replacement >> 24), uint8_t(replacement >> 16),
                                    uint8_t(replacement >> 8), uint8_t(replacement)};
        replacingBp = true;
        writeBp(replacement, command);
        replacingBp = false;
        // True tells the caller that the write has been dealt with; later entries for the same
        // register and value are not looked at.
        return true;
    }
    return false;
}

void Bridge::logBpWrite(uint32_t reg, uint32_t value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", reg);
    // The register is searched for in lower-case hex, and after 200 lines logging ends for the
    // rest of the run.
    if (!contains(debug->logBpText, text) || debugState.logBpLines >= 200) return;
    ++debugState.logBpLines;
    diag::log(diag::kInfo, "GX BP %02X = %06X", reg, value);
}

// Finds guest memory that changes while a frame still uses it. The first use of a range stores its
// hash, later uses compare against it, and debugFrameEnd compares once more after the last use.
void Bridge::noteHazard(uint32_t kind, uint32_t address, uint32_t size) {
    address &= 0x1FFFFFF;
    if (address >= kRamSize || size == 0 || kind >= kHazardKinds) return;
    size = std::min(size, kRamSize - address);
    const uint64_t h = XXH3_64bits(guest::mainMemory + address, size);
    // Address above, size in the low 24 bits; debugFrameEnd takes the two apart again to hash the
    // same range.
    const uint64_t key = uint64_t(address) << 24 | (size & 0xFFFFFF);
    auto found = debugState.hazards.find(key);
    if (found == debugState.hazards.end()) {
        // The entry keeps the kind of its first use, and a change found at the frame end is
        // counted under that kind. A change between uses counts under the kind of the later use.
        debugState.hazards.emplace(key, DebugState::HazardEntry{h, kind});
    } else if (found->second.hash != h) {
        ++debugState.hazardsBetween[kind];
        // The new hash becomes the reference, so one change is counted once and not at each use
        // after it.
        found->second.hash = h;
    }
}

bool Bridge::skipDraw() {
    // Only the low 16 bits of the blend register take part in the match.
    if (debug->skipBlend && (blendMode & 0xFFFF) == debug->skipBlendValue) return true;
    if (debug->skipFormat) {
        char text[16];
        // The texture format of map 0, bits 20-23, in decimal between commas to match the stored
        // list.
        std::snprintf(text, sizeof text, ",%u,", (texMaps[0].image0 >> 20) & 0xF);
        if (contains(debug->skipFormatText, text)) return true;
    }
    return false;
}

void Bridge::logNormals(uint32_t count, uint32_t largestIndex) {
    const VertexArrayState& a = arrays[1];
    // Three floats need 12 bytes, so a smaller stride cannot hold the normals this log reads.
    if (a.stride <= 11 || debugState.normalLines >= 40) return;
    ++debugState.normalLines;
    // Looks at the start of the array, at most 64 entries, rather than at the indices the draw
    // really uses.
    const uint32_t n = std::min(largestIndex + 1, 64u);
    float lowest = 1e9f, highest = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = a.base + i * a.stride;
        const float x = beFloatAt(at), y = beFloatAt(at + 4), z = beFloatAt(at + 8);
        const float length = std::sqrt(x * x + y * y + z * z);
        lowest = std::min(lowest, length);
        highest = std::max(highest, length);
    }
    diag::log(diag::kInfo, "GX normals: draw of %u verts, array %08X stride %u, |n| %.3f..%.3f", count, a.base,
              a.stride, double(lowest), double(highest));
}

void Bridge::logPositions(const uint8_t* command, uint32_t count, const FormatInfo& info) {
    // Takes draws with at least posLog stages, and prints no more than 60 lines in a run.
    if (stageCount() < debug->posLog || debugState.posLines >= 60) return;
    if (debug->posLogCount != 0 && count != debug->posLogCount) return;
    const FormatInfo::Indexed* position = nullptr;
    // Only positions fetched by index from array 0 can be followed; a draw without them is not
    // logged.
    for (uint32_t n = 0; n < info.indexedCount; ++n) {
        if (info.indexed[n].array == 0) position = &info.indexed[n];
    }
    if (position == nullptr) return;
    ++debugState.posLines;
    // The matrix row is masked into XF memory element by element.
    const uint32_t r = (matrixIndexA * 4) & 0xFF;
    // Three rows of four values: the rotation and scale in the first three columns, the
    // translation in the fourth.
    float m[12];
    for (uint32_t k = 0; k < 12; ++k) m[k] = std::bit_cast<float>(xfMemory[(r + k) & 0xFF]);
    float p[6];
    for (uint32_t k = 0; k < 6; ++k) p[k] = std::bit_cast<float>(projection[k]);
    const VertexArrayState& a = arrays[0];
    float depthLo = 9, depthHi = -9, xLo = 9, xHi = -9, yLo = 9, yHi = -9;
    std::string first;
    // The first vertex follows the opcode and the two-byte vertex count.
    const uint8_t* v = command + 3 + position->offset;
    for (uint32_t i = 0; i < count; ++i, v += info.vertexSize) {
        const uint32_t index = indexAt(v, position->mode);
        const uint32_t at = a.base + index * a.stride;
        const float px = beFloatAt(at), py = beFloatAt(at + 4), pz = beFloatAt(at + 8);
        const float x1 = m[0] * px + m[1] * py + m[2] * pz + m[3];
        const float y1 = m[4] * px + m[5] * py + m[6] * pz + m[7];
        const float z1 = m[8] * px + m[9] * py + m[10] * pz + m[11];
        float depth, x, y;
        // Type 1 is orthographic and needs no divide. Otherwise w is -z, so the depth 1 + z / w
        // turns into the subtraction below: z1 = -2 with p[4] = 0 and p[5] = -1 gives 1 - 0.5 =
        // 0.5.
        if (projectionType == 1) {
            depth = p[4] * z1 + 1 + p[5];
            x = p[0] * x1 + p[1];
            y = p[2] * y1 + p[3];
        } else {
            depth = 1 - (p[4] * z1 + p[5]) / z1;
            x = (p[0] * x1 + p[1] * z1) / -z1;
            y = (p[2] * y1 + p[3] * z1) / -z1;
        }
        depthLo = std::min(depthLo, depth);
        depthHi = std::max(depthHi, depth);
        xLo = std::min(xLo, x);
        xHi = std::max(xHi, x);
        yLo = std::min(yLo, y);
        yHi = std::max(yHi, y);
        // The first three vertices are printed as they stand in the array, before the matrix.
        if (i < 3) {
            char text[96];
            std::snprintf(text, sizeof text, " [%u]=(%.2f %.2f %.2f)", index, double(px), double(py), double(pz));
            first += text;
        }
    }
    diag::log(diag::kInfo,
              "pos stages=%u n=%u base %08X stride %u mtx %u tx %.1f depth %.5f..%.5f ndc x %.2f..%.2f y "
              "%.2f..%.2f:%s",
              stageCount(), count, a.base, a.stride, matrixIndexA & 0x3F, double(m[3]), double(depthLo),
              double(depthHi), double(xLo), double(xHi), double(yLo), double(yHi), first.c_str());
}

void Bridge::drawSwitchesBeforeIndex(uint32_t count) {
    if (debug->forceDirty) {
        output.push_back(corvane::gx::GX_LOAD_BP_REG);
        // Sends the blend register with bit 2 flipped and then with its true value, so the reader
        // of the stream sees two changes while the final state stays the same.
        emitU32((blendMode ^ 0x000004) | 0x41000000);
        output.push_back(corvane::gx::GX_LOAD_BP_REG);
        emitU32(blendMode | 0x41000000);
    }
    if (debug->drawStack && debugState.stackLines < 60) {
        char text[16];
        std::snprintf(text, sizeof text, ",%u,", count);
        if (contains(debug->drawStackText, text)) {
            ++debugState.stackLines;
            diag::log(diag::kInfo, "GX draw of %u verts: %s", count, sched::backtrace().c_str());
        }
    }
}

// Painting and draw breakpoints; true when the draw was emitted here.
bool Bridge::emitDebugDraw(const uint8_t* command, uint32_t bytes, uint32_t count) {
    // The draw must already be counted in drawIndex when this runs; less one, it gives an index
    // from 0 that starts again each frame.
    const uint32_t index = drawIndex - 1;
    auto bp = [this](uint32_t word) {
        output.push_back(corvane::gx::GX_LOAD_BP_REG);
        emitU32(word);
    };
    auto forward = [&] {
        // Sends the draw itself. Primitive type 1 goes out as type 0 with the vertex format in the
        // low three bits kept: 0x8B becomes 0x83.
        const uint32_t p = (command[0] >> 3) & 7;
        output.push_back(p == 1 ? uint8_t(0x80 | (command[0] & 7)) : command[0]);
        emitBytes(command + 1, bytes - 1);
    };
    if (debug->paint) {
        char a[16], n[16], s[16];
        // A draw can be named in three ways: 12 by its index, n4 by its vertex count, s2 by its
        // stage count.
        std::snprintf(a, sizeof a, ",%u,", index);
        std::snprintf(n, sizeof n, ",n%u,", count);
        std::snprintf(s, sizeof s, ",s%u,", stageCount());
        const std::string& t = debug->paintText;
        if (contains(t, a) || contains(t, n) || contains(t, s)) {
            // Clears bits 10-13 of the mode register for this draw; the remaining bits pass
            // through.
            bp(genMode & ~0x3C00u);
            bp(0xC008FFFC);
            bp(0xC108FFE0);
            bp(0x4100011D);
            forward();
            // The registers changed above go back to the guest's values, because later draws rely
            // on them and the guest does not know they were touched.
            bp(genMode);
            bp(0xC0000000 | tevColour0);
            bp(0xC1000000 | tevAlpha0);
            bp(0x41000000 | blendMode);
            return true;
        }
    }
    // By index this hits at most one draw in a frame, by stages every draw with that stage count.
    if (debug->drawBp && (debug->drawBpByStages ? stageCount() : index) == debug->drawBpAt) {
        for (const DebugSwitches::BpPair& pair : debug->drawBpPairs) bp(pair.reg << 24 | (pair.value & 0xFFFFFF));
        forward();
        for (const DebugSwitches::BpPair& pair : debug->drawBpPairs) {
            const uint32_t r = pair.reg;
            // The override went only into the stream, so the bridge's own record still has the
            // guest's value. Four registers have fields of their own; the rest come from bpRegs.
            const uint32_t shadow = r == 0x00   ? genMode
                                    : r == 0x41 ? blendMode
                                    : r == 0xC0 ? tevColour0
                                    : r == 0xC1 ? tevAlpha0
                                                : bpRegs[r & 0xFF];
            bp(r << 24 | (shadow & 0xFFFFFF));
        }
        return true;
    }
    return false;
}

void Bridge::dumpTexture(uint32_t address, uint32_t w, uint32_t h, uint32_t format, uint32_t size) {
    const uint32_t a = address & 0x1FFFFFF;
    if (a >= kRamSize) return;
    char path[64];
    std::snprintf(path, sizeof path, "build/tex_%08X_%ux%u_f%u.bin", address, w, h, format);
    // Cut at the end of main memory, so the file can be shorter than the texture. A later dump
    // with the same address, size and format overwrites it.
    writeFile(path, guest::mainMemory + a, std::min(size, kRamSize - a));
}

void Bridge::dumpPalette(uint32_t address, uint32_t entries, uint32_t format, const std::vector<uint8_t>& bytes) {
    char path[64];
    std::snprintf(path, sizeof path, "build/tlut_%08X_%u_f%u.bin", address, entries, format);
    writeFile(path, bytes.data(), bytes.size());
}

// Reports and clears what the frame gathered, then writes the dumps. It has to see output before
// frameEnd swaps it away.
void Bridge::debugFrameEnd(uint32_t frame) {
    DebugState& d = debugState;
    if (!d.hazards.empty()) {
        for (const auto& [key, entry] : d.hazards) {
            const uint32_t address = uint32_t(key >> 24);
            const uint32_t size = uint32_t(key & 0xFFFFFF);
            // Catches a change made after the last use, which noteHazard had no later call to
            // notice.
            if (XXH3_64bits(guest::mainMemory + address, size) != entry.hash) ++d.hazardsAfter[entry.kind];
        }
        d.hazards.clear();
        std::string text;
        for (uint32_t k = 0; k < kHazardKinds; ++k) {
            // Kinds without changes are left out, and a frame with none logs nothing. One change
            // between uses of kind 2 prints as 2:1/0.
            if (d.hazardsBetween[k] == 0 && d.hazardsAfter[k] == 0) continue;
            text += " " + std::to_string(k) + ":" + std::to_string(d.hazardsBetween[k]) + "/" +
                    std::to_string(d.hazardsAfter[k]);
        }
        if (!text.empty()) {
            diag::log(diag::kInfo, "GX hazards frame %u (kind:changed between uses/after last use):%s", frame,
                      text.c_str());
        }
        std::fill(std::begin(d.hazardsBetween), std::end(d.hazardsBetween), 0);
        std::fill(std::begin(d.hazardsAfter), std::end(d.hazardsAfter), 0);
    }
    if (!d.blendLog.empty()) {
        std::string text;
        char item[48];
        for (const auto& [key, count] : d.blendLog) {
            // The key holds the cm0 value in its upper half and the ac value in its low 24 bits.
            std::snprintf(item, sizeof item, " cm0=%04X ac=%06X x%u", uint32_t(key >> 32), uint32_t(key & 0xFFFFFF),
                          count);
            text += item;
        }
        diag::log(diag::kInfo, "blend frame %u pe=%06X cm1=%06X:%s", frame, peControl, constantAlpha, text.c_str());
        d.blendLog.clear();
    }
    const DebugSwitches& s = *debug;
    // The first comparison must come first, since the unsigned subtraction would wrap for earlier
    // frames. With 100, 3, 10 frame 130 fails the last test, because 3 is not below 3.
    if (s.dump && frame >= s.dumpFirst && (frame - s.dumpFirst) % s.dumpStep == 0 &&
        (frame - s.dumpFirst) / s.dumpStep < s.dumpCount) {
        char path[64];
        std::snprintf(path, sizeof path, "build/gxframe_%u.bin", frame);
        FILE* f = std::fopen(path, "wb");
        if (f != nullptr) {
            if (!output.empty()) std::fwrite(output.data(), 1, output.size(), f);
            std::fclose(f);
            diag::log(diag::kInfo, "wrote %s (%zu bytes)", path, output.size());
        }
        std::snprintf(path, sizeof path, "build/gxarrays_%u.txt", frame);
        writeFile(path, d.arraysText.data(), d.arraysText.size());
        std::snprintf(path, sizeof path, "build/gxmem_%u.bin", frame);
        // All of main memory is saved too, because the stream refers to it by address.
        writeFile(path, guest::mainMemory, kRamSize);
    }
    // Cleared whether or not it was written, so each dump lists the arrays of its own frame only.
    d.arraysText.clear();
    bool ringWritten = false;
    if (s.ring >= 1) {
        // Copies the whole stream every frame and keeps only the newest s.ring of them, so memory
        // use grows with the ring's length.
        d.ring.push_back({frame, output});
        while (d.ring.size() > s.ring) d.ring.pop_front();
        struct stat st;
        // The trigger file is looked for only on every tenth frame, which spares the others a file
        // system call.
        if (frame % 10 == 0 && ::stat("build/gxdump.trigger", &st) == 0) {
            // Removed before the files are written, so one trigger gives one dump. The ring itself
            // is kept and goes on filling.
            std::remove("build/gxdump.trigger");
            ::mkdir("build/ring", 0755);
            for (const DebugState::RingFrame& r : d.ring) {
                char path[64];
                std::snprintf(path, sizeof path, "build/ring/gxframe_%u.bin", r.frame);
                writeFile(path, r.stream.data(), r.stream.size());
            }
            diag::log(diag::kInfo, "wrote GX ring: frames %u..%u", d.ring.front().frame, d.ring.back().frame);
            ringWritten = true;
        }
    }
    // Decides for the coming frame: textures are dumped in the first frame of a dump series, or in
    // the one after the ring was written.
    d.dumpTextures = (s.dump && frame + 1 == s.dumpFirst) || ringWritten;
}

}  // namespace gxbridge::detail
