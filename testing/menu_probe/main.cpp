// menu_probe: the game's menu files and disc overlay from the command line.
//   menu_probe wiff FILE                          chunks, screens and widgets of a WIFF file
//   menu_probe roundtrip IN OUT                   OUT = write(read(IN))
//   menu_probe patch shell|options IN OUT         the patch as the disc overlay runs it
//   menu_probe overlay DISC OFFSET LENGTH OUT     one read served through the DVD read hook
// Exit 0 done, 1 failed, 2 refused or usage, 3 unchanged.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/overlay.h"
#include "game/recompmenu.h"
#include "game/wiff.h"
#include "runtime/disc.h"
#include "runtime/dvd.h"

namespace {

// Replaces what `out` held. An empty file counts as success with no bytes.
bool readFile(const char* path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeFile(const char* path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// Sets `status` only on failure, to the exit code the caller should return: 1 for an unreadable
// file, 2 for content wiff::read refuses. The refusal is a result and goes to standard output; the
// read error goes to standard error.
bool readChunks(const char* path, std::vector<uint8_t>& bytes, std::vector<wiff::Chunk>& chunks, int& status) {
    if (!readFile(path, bytes)) {
        std::fprintf(stderr, "menu_probe: cannot read %s\n", path);
        status = 1;
        return false;
    }
    std::string reason;
    if (!wiff::read(bytes, chunks, &reason)) {
        std::printf("refused: %s\n", reason.c_str());
        status = 2;
        return false;
    }
    return true;
}

int listFile(const char* path) {
    std::vector<uint8_t> bytes;
    std::vector<wiff::Chunk> chunks;
    int status = 0;
    if (!readChunks(path, bytes, chunks, status)) return status;
    // The precision stops the print after four characters, so the tag needs no terminator.
    for (const wiff::Chunk& c : chunks) std::printf("chunk %.4s %zu\n", c.tag, c.data.size());
    // Written as i + 1 < size because size() - 1 would wrap round for an empty list.
    for (size_t i = 0; i + 1 < chunks.size(); ++i) {
        const wiff::Chunk& wom = chunks[i + 1];
        // A screen is a WOMS chunk directly followed by a WOM chunk. The tag's trailing space pads
        // it to four characters, and the size test covers the 4-byte id read next.
        if (!wiff::isTag(chunks[i], "WOMS") || !wiff::isTag(wom, "WOM ") || wom.data.size() < 4) continue;
        const uint32_t id = wiff::get32(wom.data, 0);
        const uint32_t count = wiff::widgetCount(wom.data);
        std::printf("screen %08X %u\n", id, count);
        for (uint32_t n = 0; n < count; ++n) {
            const wiff::Widget w = wiff::readWidget(wom.data, n);
            std::printf("widget %08X %u %08X %08X %08X %08X %08X %08X %08X %08X %08X\n", id, n, w.kind, w.x, w.y,
                        w.style, w.width, w.param, w.idFlags, w.scaleX, w.scaleY);
        }
    }
    std::printf("ok %zu chunks\n", chunks.size());
    return 0;
}

// Comparing IN with OUT shows whether reading and writing again preserves the file.
int roundTrip(const char* in, const char* out) {
    std::vector<uint8_t> bytes;
    std::vector<wiff::Chunk> chunks;
    int status = 0;
    if (!readChunks(in, bytes, chunks, status)) return status;
    return writeFile(out, wiff::write(chunks)) ? 0 : 1;
}

int patch(const char* which, const char* in, const char* out) {
    // Both patches share one signature, so the choice is a plain function pointer; an unknown name
    // gives null and returns 2 before a file is touched.
    auto function = std::strcmp(which, "shell") == 0     ? recompmenu::inGameShellPatch
                    : std::strcmp(which, "options") == 0 ? recompmenu::optionsPatch
                                                         : nullptr;
    if (function == nullptr) return 2;
    std::vector<uint8_t> bytes;
    if (!readFile(in, bytes)) return 1;
    const std::vector<uint8_t> patched = function(bytes);
    // An empty result is how a patch says it changed nothing; OUT is then not written.
    if (patched.empty()) {
        std::printf("unchanged\n");
        return 3;
    }
    if (!writeFile(out, patched)) return 1;
    std::printf("patched %zu -> %zu\n", bytes.size(), patched.size());
    return 0;
}

// Base 0 takes decimal, 0x hex and, with a leading 0, octal: "0x10" is 16 and "010" is 8. Empty
// text and trailing characters are refused.
bool parseNumber(const char* text, uint64_t& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 0);
    return *text != 0 && *end == 0;
}

int overlay(const char* disc, const char* offsetText, const char* lengthText, const char* out) {
    uint64_t offset = 0, length = 0;
    // The length is limited before it sizes the buffers and is narrowed to 32 bits. Bad numbers
    // return 2 without opening the disc.
    if (!parseNumber(offsetText, offset) || !parseNumber(lengthText, length) || length > kMaxDvdRead) return 2;
    if (!openDisc(theDisc, disc)) return 1;
    std::vector<uint8_t> buffer(length);
    // Goes through the same global disc that openDisc just filled, and has to come before the
    // overlayRead below, which relies on the overlay this call builds.
    if (!serveDvdRead(theDisc, offset, buffer.data(), uint32_t(length))) {
        std::printf("read failed\n");
        return 1;
    }
    // The overlay is built now: the same first call again says whether it answered the read.
    std::vector<uint8_t> scratch(length, 0);
    // Reads into a scratch buffer, so OUT receives exactly the bytes the hook served.
    const bool byOverlay = overlayRead(offset, scratch.data(), uint32_t(length));
    if (!writeFile(out, buffer)) return 1;
    std::printf("served %s\n", byOverlay ? "overlay" : "disc");
    return 0;
}

}  // namespace

// argc counts the program name, so overlay with its four operands needs 6. A known command with
// the wrong number of operands falls through to the usage text.
int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "wiff" && argc == 3) return listFile(argv[2]);
    if (command == "roundtrip" && argc == 4) return roundTrip(argv[2], argv[3]);
    if (command == "patch" && argc == 5) return patch(argv[2], argv[3], argv[4]);
    if (command == "overlay" && argc == 6) return overlay(argv[2], argv[3], argv[4], argv[5]);
    std::fprintf(stderr,
                 "usage: menu_probe wiff FILE | roundtrip IN OUT | patch shell|options IN OUT |\n"
                 "       overlay DISC OFFSET LENGTH OUT\n");
    return 2;
}
