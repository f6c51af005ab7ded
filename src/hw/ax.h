// The AX audio microcode stand-in: DSP mail protocol, command lists and voice rendering.
// Everything runs on the guest thread inside the mail write that announces a list.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/memory.h"

namespace hw {

inline constexpr uint32_t kAxSamples = 160;
inline constexpr uint32_t kAxBuses = 9;
inline constexpr uint32_t kAxPbWords = 94;
inline constexpr uint32_t kAxMaxCommands = 4096;
inline constexpr uint32_t kAxMaxVoices = 256;

// Bus order: main L, R, S, aux A L, R, S, aux B L, R, S.
struct AxMixer {
    int32_t buses[kAxBuses][kAxSamples];
    int32_t output[3][kAxSamples];  // left, right, surround
    uint32_t pbList;
    uint32_t listCount;   // lists run; the first is number 1
    uint32_t listVoices;  // voices rendered in the current list
    uint32_t voiceSum;    // voices over the current 400 lists
};

AxMixer& axMixer();

void runAxList(uint32_t listAddress);
void axSetupBuses(uint32_t address);
void axReadBuses(uint32_t address, int32_t out[3][kAxSamples]);
void axProcessList();
void axMixAux(uint32_t firstBus, uint32_t upload, uint32_t download);
void axUploadMain(uint32_t address);
void axOutput(uint32_t address);

void axBuildResampleTable();
int32_t axResampleTap(uint32_t row, uint32_t phase, uint32_t tap);
void axProcessVoice(uint32_t block);
void axReadPb(uint32_t block, uint16_t pb[kAxPbWords]);
void axWritePb(uint32_t block, const uint16_t pb[kAxPbWords]);
void axApplyPbUpdates(uint16_t pb[kAxPbWords], uint32_t address, uint32_t count);

// List addresses are physical: every one lands in the cached main-memory mirror.
inline uint32_t axAddress(uint32_t address) { return (address & 0x01FFFFFF) | 0x80000000; }

// Big-endian access to main memory for the mixer; what lies past the end of main memory
// reads as 0 and is not written.
inline uint32_t axRead32(uint32_t address) {
    uint32_t off = address & guest::kMainMemoryMask;
    if (off > guest::kMainMemorySize - 4) return 0;
    uint32_t v;
    std::memcpy(&v, guest::mainMemory + off, 4);
    return __builtin_bswap32(v);
}
inline uint16_t axRead16(uint32_t address) {
    uint32_t off = address & guest::kMainMemoryMask;
    if (off > guest::kMainMemorySize - 2) return 0;
    return uint16_t(guest::mainMemory[off] << 8 | guest::mainMemory[off + 1]);
}
inline void axWrite32(uint32_t address, uint32_t value) {
    uint32_t off = address & guest::kMainMemoryMask;
    if (off > guest::kMainMemorySize - 4) return;
    value = __builtin_bswap32(value);
    std::memcpy(guest::mainMemory + off, &value, 4);
}
inline void axWrite16(uint32_t address, uint16_t value) {
    uint32_t off = address & guest::kMainMemoryMask;
    if (off > guest::kMainMemorySize - 2) return;
    guest::mainMemory[off] = uint8_t(value >> 8);
    guest::mainMemory[off + 1] = uint8_t(value);
}
// The byte offset `delta` after a converted address, kept from wrapping into low memory:
// an offset past the end of main memory stays past it (and so reads 0, writes nothing).
inline uint32_t axOffset(uint32_t address, uint32_t delta) {
    uint64_t off = uint64_t(address & guest::kMainMemoryMask) + delta;
    return off >= guest::kMainMemorySize ? 0x81FFFFFF : uint32_t(0x80000000 | off);
}

}  // namespace hw
