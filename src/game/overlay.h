// The disc overlay: patched copies of members of the game's disc archives (a ".zip" of
// member bytes and its ".zih" index), placed in disc space past the archive and laid over
// every read that touches them or the rewritten index. Installed as the DVD read hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using OverlayPatchFunction = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;

// Registers a patch of `member` of `archive` (names compared lower-cased). An empty result
// of the patch function leaves the member as it is. Called from static initialisers.
void overlayRegister(const std::string& archive, const std::string& member, OverlayPatchFunction patch);

// Lays every overlay byte inside [offset, offset + length) over `buffer`; true when the range
// starts inside a placed member (the buffer is then the result). Builds the patches on the
// first call.
bool overlayRead(uint64_t offset, uint8_t* buffer, uint32_t length);

// One entry of a ".zih" index as the scan sees it.
struct OverlayIndexEntry {
    std::string name;   // lower-cased; empty when the name offset lies outside the index
    uint32_t size;
    uint32_t offset;    // from the start of the ".zip"
    size_t sizeField;   // index offset of the size word (the data offset word follows)
};

// The entries of an index: at most the little-endian count at 0, and only those wholly
// inside the index.
std::vector<OverlayIndexEntry> overlayIndexEntries(const std::vector<uint8_t>& index);

// The first entry named `member` (lower-cased) whose data lie inside a zip of `zipSize`
// bytes, at or after entry `from`; -1 when there is none.
long overlayFindEntry(const std::vector<OverlayIndexEntry>& entries, const std::string& member, uint32_t zipSize,
                      size_t from = 0);

struct OverlayPlacement {
    std::string member;  // lower-cased
    uint32_t size;
    uint32_t placement;
};

// Points every entry named like a placed member at its patched bytes.
void overlayRewriteIndex(std::vector<uint8_t>& index, const std::vector<OverlayPlacement>& placed);
