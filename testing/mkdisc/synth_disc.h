// The synthetic GameCube disc used by the tests: a fixed layout with a DOL, a file table
// with nested and empty directories, and files filled with known byte patterns. Variants
// damage one thing each, for the readers' refusal paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace synth {

inline constexpr char kGameId[] = "GKQE4T";
inline constexpr uint32_t kGameCubeMagic = 0xC2339F3D;
inline constexpr uint32_t kHeaderSize = 0x440;
inline constexpr uint32_t kBi2Offset = 0x440;
inline constexpr uint32_t kBi2Size = 0x2000;
inline constexpr uint32_t kApploaderOffset = 0x2440;
inline constexpr uint32_t kApploaderEntry = 0x81200000;
inline constexpr uint32_t kApploaderCodeSize = 0x100;
inline constexpr uint32_t kDolOffset = 0x8000;
inline constexpr uint32_t kFstOffset = 0xA000;
inline constexpr uint32_t kEntryPoint = 0x80003100;
inline constexpr uint32_t kImageSize = 0x128000;

// Where the pattern files lie (for code that cannot call files(), such as the test module).
inline constexpr uint32_t kPattern32kOffset = 0x18000;  // data/pattern32k.bin, seed 1
inline constexpr uint32_t kPattern32kSeed = 1;
inline constexpr uint32_t kPattern1mOffset = 0x20000;   // data/sub/pattern1m.bin, seed 2
inline constexpr uint32_t kPattern1mSeed = 2;

// Byte `index` of the pattern with `seed`: a hash, so a shifted read never matches.
inline uint8_t patternByte(uint32_t seed, uint64_t index) {
    uint32_t x = uint32_t(index) * 0x9E3779B1u + (seed + 1) * 0x85EBCA77u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    x *= 0x297A2D39u;
    x ^= x >> 15;
    return uint8_t(x >> 24);
}

struct DolSection {
    uint32_t slot;     // 0-6 text, 7-17 data
    uint32_t fileOffset;  // from the DOL's start
    uint32_t address;
    uint32_t size;
    uint32_t seed;     // content = patternByte(seed, i)
};

// The DOL's sections, in header order.
const std::vector<DolSection>& dolSections();
// Size of the DOL image: header plus sections.
uint32_t dolSize();

struct File {
    const char* path;  // "dir/sub/name"
    uint32_t offset;   // disc offset
    uint32_t size;
    uint32_t seed;     // content = patternByte(seed, i); text files use `text`
    const char* text;  // non-null: the file holds these bytes
};

// Every file of the standard image, in file-table order.
const std::vector<File>& files();
// Expected byte `index` of a file.
uint8_t fileByte(const File& file, uint64_t index);

// The "menus" variant: the standard files plus the archive "shell" (its index "shell.zih"
// and its data "SHELL.ZIP", three members stored plain) and a file right after the data.
inline constexpr uint32_t kShellIndexOffset = 0x128000;
inline constexpr uint32_t kShellZipOffset = 0x130000;
inline constexpr uint32_t kMenusImageSize = 0x440000;
struct ZipMember {
    const char* name;
    uint32_t offset;  // from the start of the ".zip"
    std::vector<uint8_t> bytes;
};
// data.bin (a pattern), InGameShell.wmp and Options.wmp (menu_fixtures.h), in zip order.
const std::vector<ZipMember>& shellMembers();
const std::vector<uint8_t>& shellZip();
const std::vector<uint8_t>& shellIndex();
// Every file of the "menus" image, in file-table order.
const std::vector<File>& menusFiles();

// Names of the bad-input variants ("truncated-header", "name-outside", ...).
const std::vector<std::string>& variantNames();

// Builds the image: "" or "good" for the standard image, "menus", else a variant name. Returns an
// empty vector for an unknown name.
std::vector<uint8_t> buildImage(const std::string& variant = "");

// The standard DOL bytes and their fnv1a64Hex.
std::vector<uint8_t> buildDol();
std::string dolDigest();

// Big-endian helpers for tests that patch an image.
void put32(std::vector<uint8_t>& image, uint64_t offset, uint32_t value);
uint32_t get32(const std::vector<uint8_t>& image, uint64_t offset);

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace synth
