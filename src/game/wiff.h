// The game's WIFF menu files: a "WIFF" magic, a size word and chunks (tag, big-endian
// length, data, a pad byte after odd data). A screen is a "WOMS" chunk of strings followed by
// a "WOM " chunk of 36-byte widget records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wiff {

struct Chunk {
    char tag[5];  // four characters and a NUL
    std::vector<uint8_t> data;
};

// The nine words of a widget record, in file order.
struct Widget {
    uint32_t kind, x, y, style, width, param, idFlags, scaleX, scaleY;
};

// The chunks of a file; false (with a reason naming what and where) when it is not one.
bool read(const std::vector<uint8_t>& bytes, std::vector<Chunk>& chunks, std::string* reason = nullptr);
std::vector<uint8_t> write(const std::vector<Chunk>& chunks);

Chunk makeChunk(const char* tag, std::vector<uint8_t> data = {});
bool isTag(const Chunk& chunk, const char* tag);

// Index of the "WOMS" chunk of the screen whose "WOM " starts with `id`; -1 when none.
long findScreen(const std::vector<Chunk>& chunks, uint32_t id);

uint32_t widgetCount(const std::vector<uint8_t>& data);
Widget readWidget(const std::vector<uint8_t>& data, uint32_t n);
void writeWidget(const Widget& widget, std::vector<uint8_t>& data, uint32_t n);
void insertWidget(Chunk& chunk, uint32_t n, const Widget& widget);
void appendWidget(Chunk& chunk, const Widget& widget);
// Appends the text to a "WOMS" chunk; its string reference.
uint32_t addString(Chunk& woms, const std::string& text);

uint32_t get32(const std::vector<uint8_t>& data, size_t at);
void put32(std::vector<uint8_t>& data, size_t at, uint32_t value);
float asFloat(uint32_t word);
uint32_t floatWord(float value);

}  // namespace wiff
