/*
 * Converts menu files between raw bytes and a list of chunks, and edits widget records and strings
 * inside those chunks. read() splits a file, the screen and widget helpers work on the chunk data
 * in place, and write() joins the chunks again with fresh lengths and padding. Words are
 * big-endian throughout, and the word and widget accessors leave bounds to their callers.
 */
#include "game/wiff.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace wiff {
namespace {

constexpr size_t kWidgetSize = 36;

void fail(std::string* reason, const char* text) {
    if (reason) *reason = text;
}

void append32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (24 - 8 * k)));
}

}  // namespace

uint32_t get32(const std::vector<uint8_t>& data, size_t at) {
    return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
}

void put32(std::vector<uint8_t>& data, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) data[at + size_t(k)] = uint8_t(value >> (24 - 8 * k));
}

float asFloat(uint32_t word) { return std::bit_cast<float>(word); }

uint32_t floatWord(float value) { return std::bit_cast<uint32_t>(value); }

Chunk makeChunk(const char* tag, std::vector<uint8_t> data) {
    Chunk c{{}, std::move(data)};
    std::memcpy(c.tag, tag, 4);
    c.tag[4] = 0;
    return c;
}

// Five bytes take in the NUL, so `tag` must be exactly four characters, as in "WOM " with its
// space.
bool isTag(const Chunk& chunk, const char* tag) { return std::memcmp(chunk.tag, tag, 5) == 0; }

bool read(const std::vector<uint8_t>& bytes, std::vector<Chunk>& chunks, std::string* reason) {
    chunks.clear();
    if (bytes.size() < 8) {
        fail(reason, "shorter than 8 bytes");
        return false;
    }
    if (std::memcmp(bytes.data(), "WIFF", 4) != 0) {
        fail(reason, "no \"WIFF\" magic");
        return false;
    }
    // A file of 8 to 15 bytes has no room for a chunk after the 8-byte header and counts as valid
    // but empty.
    if (bytes.size() < 16) return true;
    uint64_t at = 8;
    while (bytes.size() - at >= 8) {
        const uint64_t length = get32(bytes, size_t(at) + 4);
        // The sum is 64-bit, so a length near 0xFFFFFFFF cannot wrap past this check.
        if (at + 8 + length > bytes.size()) {
            if (reason) {
                char text[96];
                std::snprintf(text, sizeof text, "chunk '%.4s' at 0x%" PRIX64 " runs past the end",
                              reinterpret_cast<const char*>(bytes.data() + at), at);
                *reason = text;
            }
            chunks.clear();
            return false;
        }
        Chunk c{{}, std::vector<uint8_t>(bytes.begin() + long(at) + 8, bytes.begin() + long(at + 8 + length))};
        std::memcpy(c.tag, bytes.data() + at, 4);
        c.tag[4] = 0;
        chunks.push_back(std::move(c));
        // Rounds up to an even offset: a chunk at 8 with 5 data bytes ends at 21, and the next
        // starts at 22.
        at = (at + 8 + length + 1) & ~uint64_t(1);
        // An unpadded odd last chunk puts `at` one past the end, where the unsigned subtraction in
        // the loop condition would wrap.
        if (at >= bytes.size()) break;
    }
    return true;
}

std::vector<uint8_t> write(const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> out = {'W', 'I', 'F', 'F', 0, 0, 0, 0};
    for (const Chunk& c : chunks) {
        out.insert(out.end(), c.tag, c.tag + 4);
        append32(out, uint32_t(c.data.size()));
        out.insert(out.end(), c.data.begin(), c.data.end());
        if (out.size() % 2) out.push_back(0);
    }
    // The size word leaves out the magic and itself, and is known once all chunks are written.
    put32(out, 4, uint32_t(out.size() - 8));
    return out;
}

long findScreen(const std::vector<Chunk>& chunks, uint32_t id) {
    for (size_t i = 0; i + 1 < chunks.size(); ++i) {
        const Chunk& wom = chunks[i + 1];
        if (isTag(chunks[i], "WOMS") && isTag(wom, "WOM ") && wom.data.size() >= 4 && get32(wom.data, 0) == id) {
            return long(i);
        }
    }
    return -1;
}

uint32_t widgetCount(const std::vector<uint8_t>& data) {
    // The first 4 bytes are the screen id; a trailing partial record is not counted, so 86 bytes
    // give 82 / 36 = 2.
    return data.size() < 4 ? 0 : uint32_t((data.size() - 4) / kWidgetSize);
}

Widget readWidget(const std::vector<uint8_t>& data, uint32_t n) {
    const size_t at = 4 + kWidgetSize * n;
    return {get32(data, at),      get32(data, at + 4),  get32(data, at + 8),  get32(data, at + 12), get32(data, at + 16),
            get32(data, at + 20), get32(data, at + 24), get32(data, at + 28), get32(data, at + 32)};
}

void writeWidget(const Widget& w, std::vector<uint8_t>& data, uint32_t n) {
    const size_t at = 4 + kWidgetSize * n;
    const uint32_t words[9] = {w.kind, w.x, w.y, w.style, w.width, w.param, w.idFlags, w.scaleX, w.scaleY};
    for (size_t k = 0; k < 9; ++k) put32(data, at + 4 * k, words[k]);
}

// `n` may run from 0 to widgetCount(); records from `n` on move up by one, and the chunk must
// already hold its 4-byte id.
void insertWidget(Chunk& chunk, uint32_t n, const Widget& widget) {
    chunk.data.insert(chunk.data.begin() + long(4 + kWidgetSize * n), kWidgetSize, 0);
    writeWidget(widget, chunk.data, n);
}

void appendWidget(Chunk& chunk, const Widget& widget) { insertWidget(chunk, widgetCount(chunk.data), widget); }

uint32_t addString(Chunk& woms, const std::string& text) {
    // References count from byte 8 of the chunk, with the top bit set: text added to a 20-byte
    // chunk gets 0x8000000C. The chunk must hold at least 8 bytes beforehand.
    const uint32_t ref = 0x80000000u + uint32_t(woms.data.size() - 8);
    woms.data.insert(woms.data.end(), text.c_str(), text.c_str() + text.size() + 1);
    return ref;
}

}  // namespace wiff
