// GX bridge: turns the game's GX commands into the layer's command stream, one frame at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace gxbridge {

// Count of GX frame ends, published at every frame end.
extern std::atomic<uint32_t> frameCounter;

// Makes the bridge the GX FIFO's sink. Called once, before the game thread starts.
void install();

// Render side. waitFrame waits at most `milliseconds` for a finished frame; on success it swaps
// `frame` with the frame's stream and returns true. releaseFrame lets the guest go on once the
// frame has been replayed; stop frees the guest for good (at exit).
bool waitFrame(std::vector<uint8_t>& frame, int milliseconds);
void releaseFrame();
void stop();

// XXH3-64 of guest RAM from `address` (masked to main memory), clamped to the first 24 MiB;
// 0 when the address lies beyond that.
uint64_t hashRam(uint32_t address, uint32_t size);

}  // namespace gxbridge
