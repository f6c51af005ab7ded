// Menu files for the tests, written here from the layouts the menu patchers expect: a WIFF
// InGameShell.wmp (the pause screen 0) and Options.wmp (the options screen 0x40000000), each
// among other chunks, one of odd length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace synth {

// The nine words of a menu widget.
struct MenuWidget {
    uint32_t kind, x, y, style, width, param, idFlags, scaleX, scaleY;
};

uint32_t floatWord(float f);
float wordFloat(uint32_t w);

struct MenuChunk {
    std::string tag;  // four characters
    std::vector<uint8_t> data;
};

// A WIFF file of these chunks (odd chunks padded, size word set).
std::vector<uint8_t> wiffFile(const std::vector<MenuChunk>& chunks);
// A "WOMS" chunk with the 8-byte header (word0, 0) and these strings; a "WOM " chunk.
MenuChunk womsChunk(uint32_t word0, const std::vector<std::string>& strings);
MenuChunk womChunk(uint32_t screenId, const std::vector<MenuWidget>& widgets);
// String reference of strings[i] in a womsChunk of these strings.
uint32_t stringRef(const std::vector<std::string>& strings, size_t i);

std::vector<MenuChunk> inGameShellChunks();
std::vector<MenuChunk> optionsChunks();
std::vector<uint8_t> inGameShellFile();
std::vector<uint8_t> optionsFile();

}  // namespace synth
