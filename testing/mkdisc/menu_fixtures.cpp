/*
 * Builds WIFF byte streams in memory, every number big-endian. The two chunk builders lay widgets
 * out by hand as nine-word records, wiffFile() then joins the chunks and fills in the size word
 * last. A widget names its text by byte offset into the string chunk, so the same string list has
 * to go to stringRef() and womsChunk(). Scale words carry raw float bits, made with floatWord().
 */
#include "testing/mkdisc/menu_fixtures.h"

#include <bit>

namespace synth {
namespace {

void put(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (24 - 8 * k)));
}

// High bit of a widget's kind word: set, the low bits are a byte offset into the strings; clear,
// the word is a plain kind number such as 3 or 15.
constexpr uint32_t kText = 0x80000000;

}  // namespace

uint32_t floatWord(float f) { return std::bit_cast<uint32_t>(f); }

float wordFloat(uint32_t w) { return std::bit_cast<float>(w); }

// Relies on four-character tags, since the size word is written straight after the tag.
std::vector<uint8_t> wiffFile(const std::vector<MenuChunk>& chunks) {
    std::vector<uint8_t> out = {'W', 'I', 'F', 'F', 0, 0, 0, 0};
    for (const MenuChunk& c : chunks) {
        out.insert(out.end(), c.tag.begin(), c.tag.end());
        put(out, uint32_t(c.data.size()));
        out.insert(out.end(), c.data.begin(), c.data.end());
        // The size word above keeps the unpadded length. "HEAD" with 5 bytes ends at 8 + 8 + 5 =
        // 21, so one zero moves the next tag to 22, while its size word still says 5.
        if (out.size() % 2) out.push_back(0);
    }
    // Counts what follows the tag and the size word, pad bytes included, so it can only be known
    // once the chunks are in.
    const uint32_t rest = uint32_t(out.size() - 8);
    for (int k = 0; k < 4; ++k) out[4 + k] = uint8_t(rest >> (24 - 8 * k));
    return out;
}

MenuChunk womsChunk(uint32_t word0, const std::vector<std::string>& strings) {
    MenuChunk c{"WOMS", {}};
    put(c.data, word0);
    put(c.data, 0);
    // The range runs one past size() to take in the terminating zero, which stringRef() counts as
    // well.
    for (const std::string& s : strings) c.data.insert(c.data.end(), s.c_str(), s.c_str() + s.size() + 1);
    return c;
}

MenuChunk womChunk(uint32_t screenId, const std::vector<MenuWidget>& widgets) {
    MenuChunk c{"WOM ", {}};
    put(c.data, screenId);
    for (const MenuWidget& w : widgets) {
        for (uint32_t v : {w.kind, w.x, w.y, w.style, w.width, w.param, w.idFlags, w.scaleX, w.scaleY}) put(c.data, v);
    }
    return c;
}

// Offsets start at the first string, not at the chunk's 8-byte header. In the pause list "options"
// follows "paused" and "resume", 7 bytes each, giving 0x8000000E.
uint32_t stringRef(const std::vector<std::string>& strings, size_t i) {
    uint32_t at = 0;
    for (size_t k = 0; k < i; ++k) at += uint32_t(strings[k].size() + 1);
    return kText + at;
}

namespace {

const std::vector<std::string>& pauseStrings() {
    static const std::vector<std::string> s = {"paused", "resume", "options", "controls", "audio", "quit"};
    return s;
}

const std::vector<std::string>& optionsStrings() {
    static const std::vector<std::string> s = {"options", "game", "controls", "audio", "credits", "back"};
    return s;
}

MenuChunk otherScreen(uint32_t id) {
    const std::vector<std::string> strings = {"other"};
    // The root widget holds the screen id as a plain integer in its scaleX word.
    return womChunk(id, {{0, 0, 0, 0, 640, 448, 0, id, 0},
                         {stringRef(strings, 0), 320, 200, 31, 0, 0, 0x0002, floatWord(1), floatWord(1)}});
}

}  // namespace

std::vector<MenuChunk> inGameShellChunks() {
    const auto& s = pauseStrings();
    const uint32_t one = floatWord(1);
    std::vector<MenuWidget> w = {
        {0, 0, 0, 0, 640, 448, 0, 0, 0},                                   // root
        {8, 200, 91, 24, 0, 0, 0, floatWord(30), floatWord(32)},         // frame: 91 + 256 = 347
        {stringRef(s, 0), 320, 99, 31, 0, 0, 0x0642, one, one},          // title
        {15, 210, 350, 0, 0, 0, 0, one, one},                            // below the frame
        {15, 210, 120, 0, 0, 0, 0, floatWord(2.5f), floatWord(3)},       // tall
        {15, 400, 100, 0, 0, 0, 0, one, one},
        {9, 330, 260, 0, 0, 0, 0, one, one},                             // low on the frame
        {9, 250, 150, 0, 0, 0, 0, one, one},
        {9, 330, 191, 0, 0, 0, 0, one, one},                             // exactly frame.y + 100
        {14, 220, 120, 0, 0, 0, 0, one, one},
        {14, 420, 120, 0, 0, 0, 0, one, one},
        {14, 300, 340, 0, 0, 0, 0, one, one},
    };
    // Items sit 30 apart, y = 182 to 302, with ids 1 to 5 in the upper half of idFlags.
    for (uint32_t k = 1; k <= 5; ++k) {
        w.push_back({stringRef(s, k), 320, 182 + 30 * (k - 1), 31, 0, 0, (k << 16) | 0x0022, one, one});
    }
    w.push_back({3, 300, 330, 30, 0, 0, 0, one, one});  // a button under the items
    w.push_back({11, 230, 112, 0, 0, 0, 112u << 16, floatWord(4), one});
    w.push_back({12, 250, 112, 0, 0, 0, 113u << 16, floatWord(226), one});
    w.push_back({13, 480, 112, 0, 0, 0, 114u << 16, floatWord(10), one});
    w.push_back({13, 490, 112, 0, 0, 0, 115u << 16, floatWord(2), one});
    return {
        {"HEAD", {1, 2, 3, 4, 5}},
        womsChunk(0, s),
        womChunk(0, w),
        womsChunk(0, {"other"}),
        otherScreen(0x01000000),
        {"WTEX", {9, 9, 9, 9}},
    };
}

std::vector<MenuChunk> optionsChunks() {
    const auto& s = optionsStrings();
    const uint32_t one = floatWord(1);
    std::vector<MenuWidget> w = {
        {0, 0, 0, 0, 640, 448, 0, 0x40000000, 0},
        {stringRef(s, 0), 485, 92, 31, 0, 0, 0x0622, one, one},
        {3, 300, 60, 14, 0, 0, 0, one, one},  // a control, not a menu button
    };
    for (uint32_t i = 0; i < 5; ++i) {
        // Four rows at 120, 165, 210 and 255, then "back" set apart at 330 with a param outside
        // the others' run.
        const uint32_t y = i < 4 ? 120 + 45 * i : 330;
        const uint32_t param = i < 4 ? 0x01000001 + i : 256;
        w.push_back({3, 400, y, 15, 0, param, 0, one, one});
        w.push_back({stringRef(s, 1 + i), 420, y + 3, 31, 0, 0, ((i + 1) << 16) | 0x0022, one, one});
    }
    // The wanted screen comes second here but first in the pause file, so a reader has to go by
    // id. Its strings take 41 bytes, which makes that chunk 49 long and padded.
    return {
        womsChunk(0, {"other"}),
        otherScreen(0x30000000),
        womsChunk(0, s),
        womChunk(0x40000000, w),
        {"TAIL", {7, 7, 7}},
    };
}

std::vector<uint8_t> inGameShellFile() { return wiffFile(inGameShellChunks()); }
std::vector<uint8_t> optionsFile() { return wiffFile(optionsChunks()); }

}  // namespace synth
