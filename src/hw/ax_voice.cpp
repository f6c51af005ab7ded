// AX voice rendering: parameter-block updates, ADPCM/PCM decoding from ARAM, resampling,
// envelope and the mix into the buses.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hw/ax.h"
#include "hw/hw.h"
#include "runtime/memory.h"

namespace hw {
namespace {

// Row r holds the filter for a cutoff of (r + 1) / 64, so row 63 passes the full band and row 31
// half of it.
constexpr uint32_t kRows = 64;
constexpr uint32_t kPhases = 128;
constexpr uint32_t kTaps = 32;
// Masking wraps an address into ARAM only while kAramSize is a power of two.
constexpr uint32_t kAramMask = kAramSize - 1;

struct AxVoiceState {
    int16_t ring[32];
    uint32_t index;  // next slot is index & 31
    // Decode position as written back to words 61-62 after the last frame. If the block holds
    // another one at the next call, the voice was moved or restarted and the ring no longer fits.
    uint32_t savedAddress;
    bool valid;
};

// Keyed by the guest address of the parameter block. Entries are never erased, so a block used
// again finds its old ring, and the test in axProcessVoice decides whether that ring still counts.
std::unordered_map<uint32_t, AxVoiceState> voices;

// Taps scaled by 2^23; the 32 taps of each row and phase add up to exactly 8388608.
alignas(64) int32_t resampleTable[kRows][kPhases][kTaps];
// The taps split as hi x 4096 + lo (lo in 0-4095, |hi| <= 4096) for 16-bit multiply-adds.
alignas(64) int16_t tapHi[kRows][kPhases][kTaps];
alignas(64) int16_t tapLo[kRows][kPhases][kTaps];
bool tableBuilt = false;

// Exact sum over 32 taps of window[k] x tap[k]. Every 16 x 16-bit product is below 2^27 and
// each 32-bit lane gathers 8 of them, so no partial sum overflows.
inline int64_t sincSum(const int16_t* window, const int16_t* hi, const int16_t* lo) {
#if defined(__SSE2__)
    __m128i accHi = _mm_setzero_si128();
    __m128i accLo = _mm_setzero_si128();
    for (uint32_t k = 0; k < kTaps; k += 8) {
        // The window may start at any sample, so it needs the unaligned load. The taps may use the
        // aligned one because each phase takes 64 bytes in a table aligned to 64.
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + k));
        accHi = _mm_add_epi32(accHi, _mm_madd_epi16(x, _mm_load_si128(reinterpret_cast<const __m128i*>(hi + k))));
        accLo = _mm_add_epi32(accLo, _mm_madd_epi16(x, _mm_load_si128(reinterpret_cast<const __m128i*>(lo + k))));
    }
    // Pairwise lane sums stay below 2^31; the last step is in 64 bits.
    accHi = _mm_add_epi32(accHi, _mm_shuffle_epi32(accHi, _MM_SHUFFLE(1, 0, 3, 2)));
    accLo = _mm_add_epi32(accLo, _mm_shuffle_epi32(accLo, _MM_SHUFFLE(1, 0, 3, 2)));
    // Lanes 0 and 1 now hold the two half sums; the shuffle by 1 brings lane 1 down to be read.
    int64_t sumHi = int64_t(_mm_cvtsi128_si32(accHi)) + _mm_cvtsi128_si32(_mm_shuffle_epi32(accHi, 1));
    int64_t sumLo = int64_t(_mm_cvtsi128_si32(accLo)) + _mm_cvtsi128_si32(_mm_shuffle_epi32(accLo, 1));
    return sumHi * 4096 + sumLo;
#else
    int64_t sum = 0;
    for (uint32_t k = 0; k < kTaps; ++k) sum += int64_t(window[k]) * (int64_t(hi[k]) * 4096 + lo[k]);
    return sum;
#endif
}

// Mixer pair (block order) -> bus.
constexpr uint32_t kPairBus[kAxBuses] = {0, 1, 3, 4, 6, 7, 8, 2, 5};
// Last-contribution word 41 + j -> bus.
constexpr uint32_t kLastBus[kAxBuses] = {0, 3, 6, 1, 4, 7, 2, 5, 8};

// The high word comes first: words 0x0001, 0x8000 give 0x00018000, which as a step is 1.5 input
// samples per output.
inline uint32_t pair(const uint16_t* pb, uint32_t w) { return uint32_t(pb[w]) << 16 | pb[w + 1]; }
inline void setPair(uint16_t* pb, uint32_t w, uint32_t v) {
    pb[w] = uint16_t(v >> 16);
    pb[w + 1] = uint16_t(v);
}
inline int32_t saturate16(int64_t v) { return int32_t(std::clamp<int64_t>(v, -32768, 32767)); }

// The values of a voice that decoding advances.
struct Working {
    // The unit depends on the format: nibbles for ADPCM, samples for PCM16 and bytes for PCM8.
    uint32_t current, end, loop;
    uint16_t predScale;
    int16_t history1, history2;
    uint16_t format;
    // Once set, decodeSample returns 0 and moves nothing, so the voice plays out its millisecond
    // in silence.
    bool ended;
};

// Runs at the start of a frame, and again when an update starts a stopped voice in mid-frame. The
// loop flag, word 8 and the coefficients are not copied; decodeSample reads them from the block,
// so updates to them act at once.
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

constexpr uint16_t kAdpcm = 0x00;
constexpr uint16_t kPcm16 = 0x0A;
constexpr uint16_t kPcm8 = 0x19;
constexpr uint16_t kSilent = 0xFFFF;  // any other format

template <uint16_t Format>
inline int16_t decodeSample(Working& w, const uint16_t* pb, const uint8_t* aram) {
    if (w.ended) return 0;
    // Stays 0 for kSilent, yet the position below still advances, so a voice of unknown format
    // reaches its end or loops as usual.
    int32_t sample = 0;
    constexpr bool adpcm = Format == kAdpcm;
    if constexpr (Format == kPcm8) {
        // Scales to the 16-bit range: -128 becomes -32768.
        sample = int32_t(int8_t(aram[w.current & kAramMask])) * 256;
    } else if constexpr (Format == kPcm16) {
        // The position counts samples, so the byte address is twice that. The second byte is
        // masked by itself so that it wraps too.
        uint32_t a = (2 * w.current) & kAramMask;
        sample = int16_t(uint16_t(aram[a] << 8 | aram[(a + 1) & kAramMask]));
    } else if constexpr (adpcm) {
        // Sixteen nibbles make an ADPCM frame, and its first byte is the header. At position 0x20,
        // byte 0x10 gives the predictor and scale, and the position jumps to 0x22, the first
        // sample in byte 0x11.
        if ((w.current & 15) == 0) {
            w.predScale = aram[(w.current >> 1) & kAramMask];
            w.current |= 2;
        }
        uint8_t byte = aram[(w.current >> 1) & kAramMask];
        int32_t nibble = (w.current & 1) ? (byte & 15) : (byte >> 4);
        if (nibble >= 8) nibble -= 16;
        // Bits 4-6 pick the coefficient pair: p = 3 reads words 69 and 70.
        uint32_t p = (w.predScale >> 4) & 7;
        int32_t c1 = int16_t(pb[63 + 2 * p]);
        int32_t c2 = int16_t(pb[64 + 2 * p]);
        uint32_t scale = w.predScale & 15;
        // Summed unsigned because the total may pass 32 bits, and signed overflow would be
        // undefined. The 1024 is half of the 2048 shifted out, for rounding: nibble 3 at scale 2
        // with empty history gives (12 x 2048 + 1024) >> 11 = 12.
        uint32_t v = uint32_t(nibble * (1 << scale)) * 2048u + uint32_t(c1 * w.history1) +
                     uint32_t(c2 * w.history2) + 1024u;
        sample = saturate16(int32_t(v) >> 11);
    }
    // Left to the branches below, because a loop that restores its saved history must not push the
    // new sample into it.
    auto shift = [&] {
        if constexpr (adpcm) {
            w.history2 = w.history1;
            w.history1 = int16_t(sample);
        }
    };
    // The end is inclusive: its sample has been decoded and is returned before the position jumps
    // or stops.
    if (w.current == w.end) {
        if (pb[55] != 0) {
            w.current = w.loop;
            if constexpr (adpcm) {
                if (pb[8] != 0) {
                    // Playing on with the running history, but with the header of the frame that
                    // holds the loop point: loop 0x35 lies in byte 0x1A, whose frame starts at
                    // byte 0x18.
                    w.predScale = aram[((w.loop >> 1) & ~7u) & kAramMask];
                    shift();
                } else {
                    w.predScale = pb[90];
                    w.history1 = int16_t(pb[91]);
                    w.history2 = int16_t(pb[92]);
                }
            }
        } else {
            // The position stays on the end address, and axProcessVoice writes that back.
            w.ended = true;
            shift();
        }
    } else {
        ++w.current;
        shift();
    }
    return int16_t(sample);
}

// The decode and interpolation state of one voice during a frame.
struct Resampler {
    Working w;
    // Fraction of an input sample in 1/65536, kept between frames in word 85.
    uint32_t n;
    uint32_t step;
    // Counts decoded samples without end; index & 31 is both the oldest sample and the next slot
    // to overwrite.
    uint32_t index;
    alignas(16) int16_t hist[64];  // the ring twice over, so a 32-sample window is contiguous
    const int16_t (*hiRow)[kTaps];
    const int16_t (*loRow)[kTaps];
};

// One output sample from a window of 32 input samples (oldest first) and the fraction n.
template <uint32_t Kind>
inline int32_t interpolateOne(const Resampler& r, const int16_t* window, uint32_t n) {
    if constexpr (Kind == 2) {
        return window[31];
    } else if constexpr (Kind == 1) {
        int32_t a = window[30];
        int32_t b = window[31];
        // The product needs 64 bits, since both factors can reach 65535. With a = 100, b = 200 and
        // n = 0x8000 the result is 150.
        return int32_t(a + int64_t(n) * (b - a) / 65536);
    } else {
        // The top 7 bits of the fraction pick one of 128 phases (0x8000 gives 64). The shift takes
        // off the 2^23 tap scale, and the clamp catches overshoot from negative taps.
        return saturate16(sincSum(window, r.hiRow[n >> 9], r.loRow[n >> 9]) >> 23);
    }
}

// Input samples one millisecond may decode at most on the batched path (a step of 32x).
constexpr uint32_t kMaxBatch = 1024;

// 32 interpolated samples (one millisecond) of the voice. The input samples the millisecond
// consumes are decoded first, in order, after the ring's 32; each output then reads its
// window from that line.
template <uint32_t Kind, uint16_t Format>
void interpolate(Resampler& r, const uint16_t* pb, const uint8_t* aram, int32_t* out) {
    // Position after all 32 outputs, in 16.16. With n = 0x8000 and a step of 0x18000 it is
    // 0x308000: 48 samples to decode and a fraction of 0x8000 left over.
    const uint64_t total = uint64_t(r.n) + 32ull * r.step;
    if (total > 0xFFFFFFFFull || (total >> 16) > kMaxBatch) {
        // Huge steps: sample by sample, with the fraction wrapping in 32 bits.
        for (uint32_t t = 0; t < 32; ++t) {
            r.n += r.step;
            while (r.n > 0xFFFF) {
                int16_t s = decodeSample<Format>(r.w, pb, aram);
                // Both copies must be written, or a window that runs past slot 31 would read stale
                // samples.
                r.hist[r.index & 31] = r.hist[(r.index & 31) + 32] = s;
                ++r.index;
                r.n -= 0x10000;
            }
            out[t] = interpolateOne<Kind>(r, r.hist + (r.index & 31), r.n);
        }
        return;
    }
    const uint32_t decodes = uint32_t(total >> 16);
    alignas(16) int16_t line[32 + kMaxBatch];
    std::memcpy(line, r.hist + (r.index & 31), 32 * sizeof(int16_t));
    for (uint32_t j = 0; j < decodes; ++j) line[32 + j] = decodeSample<Format>(r.w, pb, aram);
    for (uint32_t t = 0; t < 32; ++t) {
        // The step is taken before the output, as in the loop above. The whole part is the number
        // of new samples used so far, so the window starts there and ends on the newest of them;
        // the last output ends on the last decoded sample.
        const uint64_t at = uint64_t(r.n) + uint64_t(t + 1) * r.step;
        out[t] = interpolateOne<Kind>(r, line + (at >> 16), uint32_t(at & 0xFFFF));
    }
    r.n = uint32_t(total & 0xFFFF);
    r.index += decodes;
    // Puts the newest 32 samples back in ring order, the oldest at index & 31, where the next
    // millisecond expects it.
    for (uint32_t k = 0; k < 32; ++k) {
        uint32_t slot = (r.index + k) & 31;
        r.hist[slot] = r.hist[slot + 32] = line[decodes + k];
    }
}

using InterpolateFn = void (*)(Resampler&, const uint16_t*, const uint8_t*, int32_t*);

template <uint32_t Kind>
InterpolateFn interpolateFor(uint16_t format) {
    // Choosing the format here, once per millisecond, keeps the test out of the sample loop.
    switch (format) {
        case kAdpcm: return interpolate<Kind, kAdpcm>;
        case kPcm16: return interpolate<Kind, kPcm16>;
        case kPcm8: return interpolate<Kind, kPcm8>;
        default: return interpolate<Kind, kSilent>;
    }
}

InterpolateFn interpolateFor(uint32_t kind, uint16_t format) {
    if (kind == 2) return interpolateFor<2>(format);
    if (kind == 1) return interpolateFor<1>(format);
    // Any kind other than 1 or 2 gets the sinc filter.
    return interpolateFor<0>(format);
}

}  // namespace

// Must run before the first sinc voice: axProcessVoice does not call it, and with empty tables
// each sinc sum is 0.
void axBuildResampleTable() {
    if (tableBuilt) return;
    constexpr double pi = 3.14159265358979323846;
    for (uint32_t r = 0; r < kRows; ++r) {
        double a = double(r + 1) / 64.0;
        for (uint32_t p = 0; p < kPhases; ++p) {
            double h[kTaps];
            double sum = 0;
            for (uint32_t k = 0; k < kTaps; ++k) {
                // Distance of the tap from the wanted point, which lies between taps 15 and 16:
                // phase 0 is on tap 15, phase 64 halfway.
                double d = double(k) - (15.0 + double(p) / 128.0);
                // Blackman window, 1 at the centre and falling to 0 at a distance of 16.
                double w = 0.42 + 0.5 * std::cos(2 * pi * d / 32) + 0.08 * std::cos(4 * pi * d / 32);
                double y = a * d;
                // The centre tap would be 0 / 0; the limit of the sinc there is 1.
                double sinc = std::fabs(y) < 1e-12 ? 1.0 : std::sin(pi * y) / (pi * y);
                h[k] = a * sinc * w;
                sum += h[k];
            }
            int64_t total = 0;
            for (uint32_t k = 0; k < kTaps; ++k) {
                resampleTable[r][p][k] = int32_t(std::lround(h[k] / sum * 8388608.0));
                total += resampleTable[r][p][k];
            }
            // Rounding can leave the sum a little off 2^23. Tap 16 takes the difference, so a
            // constant input comes out unchanged.
            resampleTable[r][p][16] += int32_t(8388608 - total);
            for (uint32_t k = 0; k < kTaps; ++k) {
                // The arithmetic shift rounds down, which keeps the low part positive: tap -1
                // splits into hi -1 and lo 4095, and -4096 + 4095 is -1 again.
                tapHi[r][p][k] = int16_t(resampleTable[r][p][k] >> 12);
                tapLo[r][p][k] = int16_t(resampleTable[r][p][k] & 4095);
            }
        }
    }
    tableBuilt = true;
}

int32_t axResampleTap(uint32_t row, uint32_t phase, uint32_t tap) {
    axBuildResampleTable();
    return resampleTable[row % kRows][phase % kPhases][tap % kTaps];
}

// Blocks from kMmioBase up go through the slow guest access, the others through the AX accessors;
// axWritePb must split the same way.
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
        // The high half names the word, the low half its new value: 0x00070001 sets word 7 to 1
        // and so starts the voice. Indexes past the block are ignored.
        uint32_t index = entry >> 16;
        if (index < kAxPbWords) pb[index] = uint16_t(entry);
    }
}

// Renders one voice for a frame of five milliseconds, 32 samples each. Every millisecond applies
// its updates, resamples, runs the envelope and adds to the buses; the advanced state then goes
// back to the block.
void axProcessVoice(uint32_t block) {
    uint16_t pb[kAxPbWords];
    axReadPb(block, pb);
    const bool runningAtStart = pb[7] != 0;
    uint32_t counts[5];
    bool anyUpdates = false;
    for (uint32_t m = 0; m < 5; ++m) {
        // Counts and list address are taken before any update runs, so an update that writes words
        // 34-40 cannot change this frame's schedule.
        counts[m] = pb[34 + m];
        anyUpdates |= counts[m] != 0;
    }
    // A stopped voice can be started only by an update; with none, the block and the saved ring
    // stay untouched.
    if (!runningAtStart && !anyUpdates) return;
    const uint32_t updates = pair(pb, 39);

    auto [it, inserted] = voices.try_emplace(block);
    AxVoiceState& state = it->second;
    // Old samples would leak into a new sound through the filter window, so the ring survives only
    // if the voice was running and continues where it left off.
    if (inserted || !runningAtStart || pair(pb, 61) != state.savedAddress) {
        std::memset(state.ring, 0, sizeof(state.ring));
        state.index = 0;
        state.savedAddress = 0;
        state.valid = true;
    }

    const uint8_t* aram = hw::aram();
    if (aram == nullptr) return;  // no ARAM before hw::init
    Resampler r;
    loadWorking(r.w, pb);
    r.n = pb[85];
    r.index = state.index;
    for (uint32_t k = 0; k < 32; ++k) r.hist[k] = r.hist[k + 32] = state.ring[k];
    const uint32_t kind = pb[4];
    bool started = false;

    int32_t last[kAxBuses] = {};
    bool touched[kAxBuses] = {};
    AxMixer& mix = axMixer();

    uint32_t updateOffset = 0;
    for (uint32_t m = 0; m < 5; ++m) {
        axApplyPbUpdates(pb, updates + 4 * updateOffset, counts[m]);
        // The lists lie back to back: counts 2, 0, 3 start at entries 0, 2 and 2.
        updateOffset += counts[m];
        if (pb[7] == 0) {
            // A stop after sound has started ends the frame; a voice not started yet waits for a
            // later update.
            if (started) break;
            continue;
        }
        if (!started) {
            started = true;
            ++mix.listVoices;
            // The updates just applied may have set new addresses and history, so the copy loaded
            // above is out of date.
            if (!runningAtStart) loadWorking(r.w, pb);
        }
        r.step = kind == 2 ? 0x10000 : pair(pb, 83);
        uint64_t cutoff = pb[5] == 0 ? 0x8000 : pb[5] == 1 ? 0xCCCC : 0x10000;
        // Above one input sample per output the cutoff drops in proportion, to hold back aliasing:
        // 0x10000 at step 0x20000 becomes 0x8000, which is row 31.
        if (r.step > 0x10000) cutoff = cutoff * 0x10000 / r.step;
        // Below 1024 the subtraction would wrap to a huge row, hence the explicit 0.
        uint32_t row = std::min(cutoff < 1024 ? 0 : uint32_t(cutoff >> 10) - 1, kRows - 1);
        r.hiRow = tapHi[row];
        r.loRow = tapLo[row];

        int32_t g[32];
        interpolateFor(kind, r.w.format)(r, pb, aram, g);

        // Envelope, then each mixer pair that takes part (volume or delta not 0).
        int32_t envelope = pb[50];
        const int32_t envelopeDelta = int16_t(pb[51]);
        if (envelopeDelta == 0) {
            // The first sample takes the volume as the block holds it; the rest the clamped one.
            g[0] = int32_t((int64_t(g[0]) * envelope) >> 15);
            envelope = std::min(envelope, 0x7FFF);
            for (uint32_t t = 1; t < 32; ++t) g[t] = int32_t((int64_t(g[t]) * envelope) >> 15);
        } else {
            for (uint32_t t = 0; t < 32; ++t) {
                g[t] = int32_t((int64_t(g[t]) * envelope) >> 15);
                envelope = std::clamp(envelope + envelopeDelta, 0, 0x7FFF);
            }
        }
        pb[50] = uint16_t(envelope);
        for (uint32_t p = 0; p < kAxBuses; ++p) {
            int32_t volume = pb[9 + 2 * p];
            const int32_t delta = int16_t(pb[10 + 2 * p]);
            if (volume == 0 && delta == 0) continue;
            int32_t* bus = mix.buses[kPairBus[p]] + 32 * m;
            int32_t c = 0;
            if (delta == 0) {
                const int64_t v = volume;
                // Added as unsigned so that a loud mix wraps instead of being undefined.
                for (uint32_t t = 0; t < 32; ++t) bus[t] = int32_t(uint32_t(bus[t]) + uint32_t((g[t] * v) >> 15));
                c = int32_t((g[31] * v) >> 15);
            } else {
                for (uint32_t t = 0; t < 32; ++t) {
                    c = int32_t((int64_t(g[t]) * volume) >> 15);
                    bus[t] = int32_t(uint32_t(bus[t]) + uint32_t(c));
                    // Mixer volumes run up to 0xFFFF, nearly a gain of 2, while the envelope stops
                    // at 0x7FFF.
                    volume = std::clamp(volume + delta, 0, 0xFFFF);
                }
            }
            pb[9 + 2 * p] = uint16_t(volume);
            // Keeps the 32nd sample of this millisecond; a later millisecond overwrites it, so the
            // block gets the last one mixed.
            last[kPairBus[p]] = c;
            touched[kPairBus[p]] = true;
        }
    }

    if (started) {
        if (r.w.ended) pb[7] = 0;
        setPair(pb, 61, r.w.current);
        pb[80] = r.w.predScale;
        pb[81] = uint16_t(r.w.history1);
        pb[82] = uint16_t(r.w.history2);
        state.savedAddress = r.w.current;
        pb[85] = uint16_t(r.n);
        // The four newest input samples, oldest first, go to words 86-89.
        for (uint32_t k = 0; k < 4; ++k) pb[86 + k] = uint16_t(r.hist[(r.index + 28 + k) & 31]);
        for (uint32_t j = 0; j < kAxBuses; ++j) {
            uint32_t bus = kLastBus[j];
            pb[41 + j] = uint16_t(touched[bus] ? saturate16(last[bus]) : 0);
        }
    }
    state.index = r.index;
    // The first half of the doubled history is the whole ring in slot order.
    std::memcpy(state.ring, r.hist, sizeof(state.ring));

    // Words 0-3 (links) and 34-40 (update schedule) stay as the game has them now.
    uint16_t current[kAxPbWords];
    // Read afresh after rendering, so the write below does not put back old values of these words.
    axReadPb(block, current);
    for (uint32_t k = 0; k <= 3; ++k) pb[k] = current[k];
    for (uint32_t k = 34; k <= 40; ++k) pb[k] = current[k];
    axWritePb(block, pb);
}

}  // namespace hw
