// The SDK's asynchronous DVD calls: requests are queued at once and served in order by one
// worker thread, which reads the disc (or the disc overlay), waits the console's transfer
// time and posts the completion to the guest CPU.
#pragma once

#include <cstdint>

// Command block fields (big-endian u32 at the block's guest address).
namespace dvdblock {
inline constexpr uint32_t kCommand = 0x08;
inline constexpr uint32_t kState = 0x0C;
inline constexpr uint32_t kOffset = 0x10;
inline constexpr uint32_t kLength = 0x14;
inline constexpr uint32_t kAddress = 0x18;
inline constexpr uint32_t kTransferred = 0x20;
inline constexpr uint32_t kCallback = 0x28;
// File information: a command block followed by these.
inline constexpr uint32_t kStartAddress = 0x30;
inline constexpr uint32_t kFileCallback = 0x38;

inline constexpr uint32_t kStateDone = 0;
inline constexpr uint32_t kStateBusy = 1;
inline constexpr uint32_t kStateCanceled = 10;
inline constexpr uint32_t kStateError = 0xFFFFFFFF;
}  // namespace dvdblock

// Largest request served; longer ones, and ones whose destination is not wholly inside
// main memory or the locked cache, complete with the error state and read nothing.
inline constexpr uint32_t kMaxDvdRead = 0x1800000;

struct DvdRequest {
    uint32_t block;        // command block (the file information for file reads)
    uint32_t destination;  // guest address
    uint32_t length;
    uint64_t discOffset;
    uint32_t callback;     // guest function, 0 for none
};

// Writes the block's queued state, starts the worker on first use and queues the request.
// Called on the guest CPU.
void enqueueDvdRead(const DvdRequest& request);

struct Disc;

// A layer over disc reads that the game installs (its disc overlay): lays bytes over
// `buffer` for [offset, offset + length); true when the buffer is then the whole result.
using DvdReadHook = bool (*)(uint64_t offset, uint8_t* buffer, uint32_t length);
void setDvdReadHook(DvdReadHook hook);

// One read as the DVD worker serves it: zeroes the buffer, asks the hook, reads the disc
// when the hook did not answer it and lays the hook's bytes over a good read. True when
// the buffer holds the result; with no hook it is a plain readAt.
bool serveDvdRead(Disc& disc, uint64_t offset, uint8_t* buffer, uint32_t length);

// Simulated transfer time of one request in microseconds.
inline uint32_t dvdTransferMicros(uint32_t length) {
    uint32_t t = length / 16;
    return (t < 19700 ? t : 19700) + 300;
}
