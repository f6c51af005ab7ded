/*
 * Saves chosen frames as image files without waiting for the GPU. configure() reads the list of
 * frame numbers and creates the readback handles, and without it onFrame() does nothing. For a
 * listed frame, onFrame() queues a copy of the EFB and notes the number as pending; collect()
 * polls later and hands each finished frame to save(), which detiles the pixels and writes a
 * colour and an alpha image. Depth peeks take the same path through a handle of their own, but end
 * in the log. All of it shares unguarded file-level state.
 */
#include "app/shots.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "app/png_writer.h"
#include "corvane/gx/api.h"
#include "corvane/gx/tex_buffer_size.h"
#include "hle/hostpad.h"
#include "runtime/log.h"

namespace shots {
namespace {

namespace rb = corvane::gx::readback;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kRgba8 = 6;  // GX_TF_RGBA8

// shotSet holds the frames asked for and stays as configure() filled it. pendingSet holds those
// copied but not yet read back: onFrame() adds to it and collect() removes.
std::set<uint64_t> shotSet;
std::set<uint64_t> pendingSet;
// A handle keeps only its newest result, so each copy key has its own: results of listed
// frames that finish between two collects are not lost.
rb::ReadbackHandle shotHandles[8] = {};
rb::ReadbackHandle peekHandle = 0;
uint32_t peeksPending = 0;
std::vector<uint8_t> pixels;  // the copy in GX RGBA8 tiles
// Frame n's EFB copy goes to key n mod 8; the address only names the copy.
uint8_t copyKeys[8];

// Decimal digits at the front of `s`, strictly: false for none or a value past 2^64-1 (then
// `overflow` is set).
bool readNumber(std::string_view& s, uint64_t& value, bool& overflow) {
    size_t i = 0;
    uint64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        const uint64_t d = uint64_t(s[i] - '0');
        // Tests for overflow before multiplying. With v at 1844674407370955161 a next digit of 5
        // still fits, giving exactly 2^64-1, while a 6 lowers the bound to ...160 and is refused.
        if (v > (kMax - d) / 10) {
            overflow = true;
            return false;
        }
        v = v * 10 + d;
        ++i;
    }
    // On failure neither value nor s has been touched, so callers can rely on the defaults they
    // set beforehand.
    if (i == 0) return false;
    value = v;
    s.remove_prefix(i);
    return true;
}

void skipped(std::string_view item) {
    diag::log(diag::kWarn, "GRIDFALL_SHOT: skipped item '%.*s'", int(item.size()), item.data());
}

}  // namespace

// Items are read from the left and text after the last number understood is ignored. "3,10-20/5"
// gives 3, 10, 15 and 20; the set removes duplicates and orders the result.
std::set<uint64_t> parseList(std::string_view value) {
    std::set<uint64_t> frames;
    bool full = false;
    const auto add = [&](uint64_t n) {
        // Once the limit is reached, a number already in the set still passes, because it takes no
        // new room. The first new one logs a single warning and ends the parsing through full.
        if (frames.size() >= kMaxFrames && !frames.count(n)) {
            if (!full) diag::log(diag::kWarn, "GRIDFALL_SHOT: more than %zu frames listed; the rest is ignored", kMaxFrames);
            full = true;
            return false;
        }
        frames.insert(n);
        return true;
    };
    while (!value.empty() && !full) {
        const size_t comma = value.find(',');
        const std::string_view item = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        if (item.empty()) continue;
        std::string_view rest = item;
        uint64_t first = 0, last = 0, step = 1;
        bool overflow = false;
        if (!readNumber(rest, first, overflow)) {
            skipped(item);
            continue;
        }
        bool range = false;
        if (!rest.empty() && rest[0] == '-') {
            rest.remove_prefix(1);
            // Without a number after the dash, as in "5-", range stays false and the item counts
            // as frame 5 alone.
            range = readNumber(rest, last, overflow);
            if (range && !rest.empty() && rest[0] == '/') {
                rest.remove_prefix(1);
                // A step of 0 would never advance, so it becomes 1. A slash without digits leaves
                // the default of 1 in place.
                if (readNumber(rest, step, overflow) && step == 0) step = 1;
            }
        }
        if (overflow) {
            skipped(item);
            continue;
        }
        if (!range) {
            add(first);
            continue;
        }
        for (uint64_t n = first; n <= last; n += step) {
            // Stops while the distance to last is smaller than a step, before n += step could wrap
            // around near 2^64. For 10-20/5 it ends at 20, where the distance is 0. A range whose
            // end lies below its start adds nothing.
            if (!add(n) || last - n < step) break;
        }
    }
    return frames;
}

std::vector<Peek> parsePeeks(std::string_view value) {
    std::vector<Peek> peeks;
    while (!value.empty()) {
        const size_t semi = value.find(';');
        std::string_view rest = value.substr(0, semi);
        value = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
        uint64_t x = 0, y = 0;
        bool overflow = false;
        // A point without a readable X, a comma and a readable Y is passed over without a log
        // line, unlike the items of parseList().
        if (!readNumber(rest, x, overflow) || rest.empty() || rest[0] != ',') continue;
        rest.remove_prefix(1);
        if (!readNumber(rest, y, overflow)) continue;
        // A point past the EFB stays past it, for the readback module to refuse.
        peeks.push_back({uint16_t(std::min<uint64_t>(x, 0xFFFF)), uint16_t(std::min<uint64_t>(y, 0xFFFF))});
    }
    return peeks;
}

void detile(const uint8_t* tiles, uint8_t* rgb, uint8_t* alpha) {
    for (uint32_t ty = 0; ty < 120; ++ty) {
        for (uint32_t tx = 0; tx < 160; ++tx) {
            const uint8_t* tile = tiles + (size_t(ty) * 160 + tx) * 64;
            for (uint32_t i = 0; i < 16; ++i) {
                // Tiles run left to right and then down, and so do the 16 pixels inside each. For
                // ty 1, tx 2, i 5 the tile starts at byte 10368, the pixel is row 5, column 9, and
                // its output offset is (5 * 640 + 9) * 3 = 9627.
                const size_t at = ((size_t(ty) * 4 + i / 4) * png::kWidth + tx * 4 + i % 4) * 3;
                // The first 32 bytes of a tile hold alpha and red pairs, the last 32 green and
                // blue pairs. Pixel 5 has alpha at 10, red at 11, green at 42 and blue at 43.
                rgb[at] = tile[2 * i + 1];
                rgb[at + 1] = tile[32 + 2 * i];
                rgb[at + 2] = tile[33 + 2 * i];
                alpha[at] = alpha[at + 1] = alpha[at + 2] = tile[2 * i];
            }
        }
    }
}

void configure() {
    const char* value = std::getenv("GRIDFALL_SHOT");
    if (value == nullptr) return;
    shotSet = parseList(value);
    for (rb::ReadbackHandle& h : shotHandles) h = corvane::gx::readback_create();
    pixels.assign(corvane::gx::get_tex_buffer_size(png::kWidth, png::kHeight, kRgba8, false, 0), 0);
}

void onFrame(uint64_t n) {
    // A zero first handle means configure() found no list, so ordinary runs leave here at once.
    if (shotHandles[0] == 0 || !shotSet.count(n)) return;
    corvane::gx::set_copy_source(0, 0, png::kWidth, png::kHeight);
    corvane::gx::set_copy_dest(png::kWidth, png::kHeight, kRgba8, false);
    // Key and handle use the same index. Eight consecutive frames each have their own pair, while
    // frames 3 and 11 share one.
    uint8_t* key = &copyKeys[n % 8];
    corvane::gx::copy_efb_to_texture(key, false);
    // The frame number doubles as the request's id, and collect() asks for the result by that
    // number.
    const rb::CopyItem copy{n, uint64_t(reinterpret_cast<uintptr_t>(key))};
    if (corvane::gx::readback_copy(shotHandles[n % 8], &copy, 1)) {
        pendingSet.insert(n);
    } else {
        diag::log(diag::kWarn, "frame shot %llu: readback unavailable (MSAA must be off: GRIDFALL_SET=msaa=1)",
                  (unsigned long long)n);
    }
    const char* points = std::getenv("GRIDFALL_PEEKZ");
    if (points == nullptr) return;
    const std::vector<Peek> parsed = parsePeeks(points);
    std::vector<rb::PeekItem> items;
    // The id is the point's position in the list, so collect() can ask for 0, 1, 2 and so on and
    // log the depths in the order they were given.
    for (const Peek& p : parsed) items.push_back({items.size(), rb::kPeekDepth, p.x, p.y});
    if (peekHandle == 0) peekHandle = corvane::gx::readback_create();
    if (!items.empty()) corvane::gx::readback_peek_efb(peekHandle, items.data(), uint32_t(items.size()));
    peeksPending = uint32_t(items.size());
}

void collect() {
    if (peekHandle != 0 && peeksPending > 0) {
        std::vector<uint32_t> values(peeksPending, 0);
        std::vector<rb::ReadRequest> reads;
        for (uint32_t i = 0; i < peeksPending; ++i) reads.push_back({i, &values[i], 4, false});
        // If the read fails, peeksPending keeps its count and the next collect() tries again.
        // After success, points that were not found are logged as a dash.
        if (corvane::gx::readback_read(peekHandle, reads.data(), peeksPending)) {
            std::string text;
            for (uint32_t i = 0; i < peeksPending; ++i) {
                char value[32] = " -";
                // Divides by 2^24-1, so the integer range from 0 to 16777215 is logged as 0 to 1.
                if (reads[i].found) std::snprintf(value, sizeof value, " %f", double(values[i]) / 16777215.0);
                text += value;
            }
            diag::log(diag::kInfo, "peek z:%s", text.c_str());
            peeksPending = 0;
        }
    }
    for (auto it = pendingSet.begin(); it != pendingSet.end();) {
        // All frames are read into the one pixels buffer, so save() has to run before the next
        // iteration overwrites it. A frame that is not ready stays in the set for a later call.
        rb::ReadRequest read{*it, pixels.data(), uint32_t(pixels.size()), false};
        if (corvane::gx::readback_read(shotHandles[*it % 8], &read, 1) && read.found) {
            save(*it);
            it = pendingSet.erase(it);
        } else {
            ++it;
        }
    }
}

void save(uint64_t n) {
    // detile() reads a full 640 x 480 x 4 bytes without checking; a smaller buffer, such as the
    // empty one before configure(), is turned away here.
    if (pixels.size() < size_t(png::kWidth) * png::kHeight * 4) return;
    std::vector<uint8_t> rgb(png::kRgbBytes), alpha(png::kRgbBytes);
    detile(pixels.data(), rgb.data(), alpha.data());
    std::error_code ec;
    std::filesystem::create_directories("build/shots", ec);
    const std::string base = "build/shots/frame_" + std::to_string(n);
    png::writeRgb(base + ".png", rgb.data());
    png::writeRgb(base + "_alpha.png", alpha.data());
    diag::log(diag::kInfo, "saved %s.png (input frame %u)", base.c_str(), hostpad::inputFrame());
}

}  // namespace shots
