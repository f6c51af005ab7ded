// AX voice rendering: parameter-block updates, ADPCM/PCM decoding from ARAM, resampling,
// envelope and the mix into the buses.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "hw/ax.h"
#include "hw/hw.h"
#include "runtime/memory.h"

namespace hw {
namespace {

constexpr uint32_t kRows = 64;
constexpr uint32_t kPhases = 128;
constexpr uint32_t kTaps = 32;
constexpr uint32_t kAramMask = kAramSize - 1;

struct AxVoiceState {
    int16_t ring[32];
    uint32_t index;  // next slot is index & 31
    uint32_t savedAddress;
    bool valid;
};

std::unordered_map<uint32_t, AxVoiceState> voices;

alignas(64) int32_t resampleTable[kRows][kPhases][kTaps];
bool tableBuilt = false;

// Mixer pair (block order) -> bus.
constexpr uint32_t kPairBus[kAxBuses] = {0, 1, 3, 4, 6, 7, 8, 2, 5};
// Last-contribution word 41 + j -> bus.
constexpr uint32_t kLastBus[kAxBuses] = {0, 3, 6, 1, 4, 7, 2, 5, 8};

inline uint32_t pair(const uint16_t* pb, uint32_t w) { return uint32_t(pb[w]) << 16 | pb[w + 1]; }
inline void setPair(uint16_t* pb, uint32_t w, uint32_t v) {
    pb[w] = uint16_t(v >> 16);
    pb[w + 1] = uint16_t(v);
}
inline int32_t saturate16(int64_t v) { return int32_t(std::clamp<int64_t>(v, -32768, 32767)); }

// The values of a voice that decoding advances.
struct Working {
    uint32_t current, end, loop;
    uint16_t predScale;
    int16_t history1, history2;
    uint16_t format;
    bool ended;
};

void loadWorking(Working& w, const uint16_t* pb) {
    w.current = pair(pb, 61);
    w.end = pair(pb, 59);
    w.loop = pair(pb, 57);
    w.predScale = pb[80];
    w.history1 = int16_t(pb[81]);
    w.history2 = int16_t(pb[82]);
    w.format = pb[56];
    w.ended = false;
}

int16_t decodeSample(Working& w, const uint16_t* pb, const uint8_t* aram) {
    if (w.ended) return 0;
    int32_t sample = 0;
    bool adpcm = w.format == 0x00;
    if (w.format == 0x19) {
        sample = int32_t(int8_t(aram[w.current & kAramMask])) * 256;
    } else if (w.format == 0x0A) {
        uint32_t a = (2 * w.current) & kAramMask;
        sample = int16_t(uint16_t(aram[a] << 8 | aram[(a + 1) & kAramMask]));
    } else if (adpcm) {
        if ((w.current & 15) == 0) {
            w.predScale = aram[(w.current >> 1) & kAramMask];
            w.current |= 2;
        }
        uint8_t byte = aram[(w.current >> 1) & kAramMask];
        int32_t nibble = (w.current & 1) ? (byte & 15) : (byte >> 4);
        if (nibble >= 8) nibble -= 16;
        uint32_t p = (w.predScale >> 4) & 7;
        int32_t c1 = int16_t(pb[63 + 2 * p]);
        int32_t c2 = int16_t(pb[64 + 2 * p]);
        uint32_t scale = w.predScale & 15;
        uint32_t v = uint32_t(nibble * (1 << scale)) * 2048u + uint32_t(c1 * w.history1) +
                     uint32_t(c2 * w.history2) + 1024u;
        sample = saturate16(int32_t(v) >> 11);
    }
    auto shift = [&] {
        if (adpcm) {
            w.history2 = w.history1;
            w.history1 = int16_t(sample);
        }
    };
    if (w.current == w.end) {
        if (pb[55] != 0) {
            w.current = w.loop;
            if (adpcm) {
                if (pb[8] != 0) {
                    w.predScale = aram[((w.loop >> 1) & ~7u) & kAramMask];
                    shift();
                } else {
                    w.predScale = pb[90];
                    w.history1 = int16_t(pb[91]);
                    w.history2 = int16_t(pb[92]);
                }
            }
        } else {
            w.ended = true;
            shift();
        }
    } else {
        ++w.current;
        shift();
    }
    return int16_t(sample);
}

}  // namespace

void axBuildResampleTable() {
    if (tableBuilt) return;
    constexpr double pi = 3.14159265358979323846;
    for (uint32_t r = 0; r < kRows; ++r) {
        double a = double(r + 1) / 64.0;
        for (uint32_t p = 0; p < kPhases; ++p) {
            double h[kTaps];
            double sum = 0;
            for (uint32_t k = 0; k < kTaps; ++k) {
                double d = double(k) - (15.0 + double(p) / 128.0);
                double w = 0.42 + 0.5 * std::cos(2 * pi * d / 32) + 0.08 * std::cos(4 * pi * d / 32);
                double y = a * d;
                double sinc = std::fabs(y) < 1e-12 ? 1.0 : std::sin(pi * y) / (pi * y);
                h[k] = a * sinc * w;
                sum += h[k];
            }
            int64_t total = 0;
            for (uint32_t k = 0; k < kTaps; ++k) {
                resampleTable[r][p][k] = int32_t(std::lround(h[k] / sum * 8388608.0));
                total += resampleTable[r][p][k];
            }
            resampleTable[r][p][16] += int32_t(8388608 - total);
        }
    }
    tableBuilt = true;
}

int32_t axResampleTap(uint32_t row, uint32_t phase, uint32_t tap) {
    axBuildResampleTable();
    return resampleTable[row % kRows][phase % kPhases][tap % kTaps];
}

void axReadPb(uint32_t block, uint16_t pb[kAxPbWords]) {
    if (block >= guest::kMmioBase) {
        for (uint32_t i = 0; i < kAxPbWords; ++i) pb[i] = uint16_t(guest::slowRead(block + 2 * i, 2));
        return;
    }
    for (uint32_t i = 0; i < kAxPbWords; ++i) pb[i] = axRead16(axOffset(block, 2 * i));
}

void axWritePb(uint32_t block, const uint16_t pb[kAxPbWords]) {
    if (block >= guest::kMmioBase) {
        for (uint32_t i = 0; i < kAxPbWords; ++i) guest::slowWrite(block + 2 * i, pb[i], 2);
        return;
    }
    for (uint32_t i = 0; i < kAxPbWords; ++i) axWrite16(axOffset(block, 2 * i), pb[i]);
}

void axApplyPbUpdates(uint16_t pb[kAxPbWords], uint32_t address, uint32_t count) {
    for (uint32_t j = 0; j < count; ++j) {
        uint32_t entry = guest::read32(address + 4 * j);
        uint32_t index = entry >> 16;
        if (index < kAxPbWords) pb[index] = uint16_t(entry);
    }
}

void axProcessVoice(uint32_t block) {
    uint16_t pb[kAxPbWords];
    axReadPb(block, pb);
    const bool runningAtStart = pb[7] != 0;
    uint32_t counts[5];
    bool anyUpdates = false;
    for (uint32_t m = 0; m < 5; ++m) {
        counts[m] = pb[34 + m];
        anyUpdates |= counts[m] != 0;
    }
    if (!runningAtStart && !anyUpdates) return;
    const uint32_t updates = pair(pb, 39);

    auto [it, inserted] = voices.try_emplace(block);
    AxVoiceState& state = it->second;
    if (inserted || !runningAtStart || pair(pb, 61) != state.savedAddress) {
        std::memset(state.ring, 0, sizeof(state.ring));
        state.index = 0;
        state.savedAddress = 0;
        state.valid = true;
    }

    const uint8_t* aram = hw::aram();
    if (aram == nullptr) return;  // no ARAM before hw::init
    Working w;
    loadWorking(w, pb);
    uint32_t n = pb[85];
    const uint32_t kind = pb[4];
    bool started = false;

    // The ring as a doubled linear buffer so that the 32-sample window is contiguous.
    int32_t hist[64];
    uint32_t index = state.index;
    for (uint32_t k = 0; k < 32; ++k) hist[k] = hist[k + 32] = state.ring[k];

    int32_t last[kAxBuses] = {};
    bool touched[kAxBuses] = {};
    AxMixer& mix = axMixer();

    uint32_t updateOffset = 0;
    for (uint32_t m = 0; m < 5; ++m) {
        axApplyPbUpdates(pb, updates + 4 * updateOffset, counts[m]);
        updateOffset += counts[m];
        if (pb[7] == 0) {
            if (started) break;
            continue;
        }
        if (!started) {
            started = true;
            ++mix.listVoices;
            if (!runningAtStart) loadWorking(w, pb);
        }
        uint32_t step = kind == 2 ? 0x10000 : pair(pb, 83);
        uint64_t cutoff = pb[5] == 0 ? 0x8000 : pb[5] == 1 ? 0xCCCC : 0x10000;
        if (step > 0x10000) cutoff = cutoff * 0x10000 / step;
        uint32_t row = cutoff < 1024 ? 0 : uint32_t(cutoff >> 10) - 1;
        const int32_t(*table)[kTaps] = resampleTable[std::min(row, kRows - 1)];

        for (uint32_t t = 0; t < 32; ++t) {
            const uint32_t i = 32 * m + t;
            n += step;
            while (n > 0xFFFF) {
                int32_t s = decodeSample(w, pb, aram);
                hist[index & 31] = hist[(index & 31) + 32] = s;
                ++index;
                n -= 0x10000;
            }
            const int32_t* window = hist + (index & 31);  // oldest first
            int32_t g;
            if (kind == 2) {
                g = window[31];
            } else if (kind == 1) {
                int32_t a = window[30];
                int32_t b = window[31];
                g = int32_t(a + int64_t(n) * (b - a) / 65536);
            } else {
                const int32_t* taps = table[n >> 9];
                int64_t sum = 0;
                for (uint32_t k = 0; k < kTaps; ++k) sum += int64_t(window[k]) * taps[k];
                g = saturate16(sum >> 23);
            }
            int32_t envelope = pb[50];
            int32_t s = int32_t((int64_t(g) * envelope) >> 15);
            pb[50] = uint16_t(std::clamp<int32_t>(envelope + int16_t(pb[51]), 0, 0x7FFF));
            for (uint32_t p = 0; p < kAxBuses; ++p) {
                uint16_t& volume = pb[9 + 2 * p];
                int16_t delta = int16_t(pb[10 + 2 * p]);
                if (volume == 0 && delta == 0) continue;
                int32_t c = int32_t((int64_t(s) * volume) >> 15);
                uint32_t bus = kPairBus[p];
                mix.buses[bus][i] = int32_t(uint32_t(mix.buses[bus][i]) + uint32_t(c));
                last[bus] = c;
                touched[bus] = true;
                volume = uint16_t(std::clamp<int32_t>(volume + delta, 0, 0xFFFF));
            }
        }
    }

    if (started) {
        if (w.ended) pb[7] = 0;
        setPair(pb, 61, w.current);
        pb[80] = w.predScale;
        pb[81] = uint16_t(w.history1);
        pb[82] = uint16_t(w.history2);
        state.savedAddress = w.current;
        pb[85] = uint16_t(n);
        for (uint32_t k = 0; k < 4; ++k) pb[86 + k] = uint16_t(hist[((index + 28 + k) & 31)]);
        for (uint32_t j = 0; j < kAxBuses; ++j) {
            uint32_t bus = kLastBus[j];
            pb[41 + j] = uint16_t(touched[bus] ? saturate16(last[bus]) : 0);
        }
    }
    state.index = index;
    for (uint32_t k = 0; k < 32; ++k) state.ring[k] = int16_t(hist[k]);

    // Words 0-3 (links) and 34-40 (update schedule) stay as the game has them now.
    uint16_t current[kAxPbWords];
    axReadPb(block, current);
    for (uint32_t k = 0; k <= 3; ++k) pb[k] = current[k];
    for (uint32_t k = 34; k <= 40; ++k) pb[k] = current[k];
    axWritePb(block, pb);
}

}  // namespace hw
