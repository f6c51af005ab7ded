// Frame shots: the guest frames GRIDFALL_SHOT lists are copied out of the EFB, read back and
// saved as build/shots/frame_N.png and frame_N_alpha.png; GRIDFALL_PEEKZ logs the depth at
// EFB points of those frames. Main thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

namespace shots {

inline constexpr size_t kMaxFrames = 100000;

// GRIDFALL_SHOT's list: "N", "FIRST-LAST" and "FIRST-LAST/STEP" items split at commas; each
// skipped item logs one warning.
std::set<uint64_t> parseList(std::string_view value);

struct Peek {
    uint16_t x;
    uint16_t y;
    bool operator==(const Peek&) const = default;
};
// GRIDFALL_PEEKZ's "X,Y" points split at semicolons.
std::vector<Peek> parsePeeks(std::string_view value);

// The 640 x 480 GX RGBA8 copy (4 x 4 tiles of 64 bytes) into rows of RGB and of the alpha
// value three times.
void detile(const uint8_t* tiles, uint8_t* rgb, uint8_t* alpha);

void configure();
void onFrame(uint64_t frameNumber);
void collect();
// The pixel buffer as frame n's two files.
void save(uint64_t frameNumber);

}  // namespace shots
