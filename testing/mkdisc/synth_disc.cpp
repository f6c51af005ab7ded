/*
 * Assembles a GameCube disc image in memory from fixed tables. buildImage() sizes a zeroed buffer,
 * writes the header, apploader, DOL, file table and file contents at their fixed offsets, and
 * applies a variant's damage last, over a finished image. The entry tables refer to files by
 * index, so an entry table and its file list must be changed together. The shell archive's
 * members, data and index are built once on first use and kept in statics, because the file list
 * points into their bytes.
 */
#include "testing/mkdisc/synth_disc.h"

#include <cstdio>
#include <cstring>

#include "runtime/digest.h"
#include "testing/mkdisc/menu_fixtures.h"

namespace synth {
namespace {

// One file-table record before encoding. Indices count from the root at 0, and a directory's
// contents are the records after it up to, not including, `end`.
struct Entry {
    const char* name;
    bool directory;
    uint32_t parent;  // directories only
    uint32_t end;     // directories: first index after the contents
    int file;         // files: index into files()
};

// File-table order: a file, a directory with a nested directory and an empty one, a
// second top-level directory, and a last file back at the root.
const std::vector<Entry>& standardEntries() {
    // "data" is record 2 and ends at 9, "sub" is record 4 and ends at 7. "emptydir" is record 7
    // with end 8, the very next index, which is how an empty directory looks. Inserting a record
    // shifts the parent and end values of the directories around it.
    static const std::vector<Entry> table = {
        {"", true, 0, 12, -1},
        {"readme.txt", false, 0, 0, 0},
        {"data", true, 0, 9, -1},
        {"pattern32k.bin", false, 0, 0, 1},
        {"sub", true, 2, 7, -1},
        {"pattern1m.bin", false, 0, 0, 2},
        {"empty.bin", false, 0, 0, 3},
        {"emptydir", true, 2, 8, -1},
        {"after.bin", false, 0, 0, 4},
        {"other", true, 0, 11, -1},
        {"tiny.txt", false, 0, 0, 5},
        {"last.bin", false, 0, 0, 6},
    };
    return table;
}

// The menus image: the archive's two files and the one after it, back at the root.
const std::vector<Entry>& menusEntries() {
    static const std::vector<Entry> table = [] {
        std::vector<Entry> t = standardEntries();
        // The root's end doubles as the record count: 12 standard records plus the three below.
        // Appending at the tail leaves the other directories' ranges as they were.
        t[0].end = 15;
        t.push_back({"shell.zih", false, 0, 0, 7});
        t.push_back({"SHELL.ZIP", false, 0, 0, 8});
        t.push_back({"shell_after.bin", false, 0, 0, 9});
        return t;
    }();
    return table;
}

// The image must already reach offset + size; nothing grows here.
void putBytes(std::vector<uint8_t>& image, uint64_t offset, const void* data, size_t size) {
    std::memcpy(image.data() + offset, data, size);
}

struct Fst {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> nameOffsets;
};

// Encodes the records as 12 bytes each, followed by the zero-terminated names. A file's offset and
// size come from `fileList` through the entry's index, so the list must hold every index the table
// uses.
Fst buildFst(const std::vector<Entry>& table, const std::vector<File>& fileList) {
    Fst fst;
    std::vector<uint8_t> names;
    for (const Entry& e : table) {
        fst.nameOffsets.push_back(uint32_t(names.size()));
        // The root has no stored name, so the first file also gets name offset 0; "readme.txt"
        // takes 11 bytes and "data" starts at 11.
        if (&e != &table[0]) {
            names.insert(names.end(), e.name, e.name + std::strlen(e.name) + 1);
        }
    }
    fst.bytes.assign(table.size() * 12, 0);
    for (size_t i = 0; i < table.size(); ++i) {
        const Entry& e = table[i];
        uint8_t* p = fst.bytes.data() + i * 12;
        uint32_t nameOff = i == 0 ? 0 : fst.nameOffsets[i];
        uint32_t w1 = 0, w2 = 0;
        if (e.directory) {
            w1 = e.parent;
            w2 = e.end;
        } else {
            const File& f = fileList[size_t(e.file)];
            w1 = f.offset;
            w2 = f.size;
        }
        // The first word is a type byte and a 24-bit name offset. The two words after it mean
        // parent and end for a directory, disc offset and size for a file.
        p[0] = e.directory ? 1 : 0;
        p[1] = uint8_t(nameOff >> 16);
        p[2] = uint8_t(nameOff >> 8);
        p[3] = uint8_t(nameOff);
        for (int k = 0; k < 4; ++k) {
            p[4 + k] = uint8_t(w1 >> (24 - 8 * k));
            p[8 + k] = uint8_t(w2 >> (24 - 8 * k));
        }
    }
    fst.bytes.insert(fst.bytes.end(), names.begin(), names.end());
    return fst;
}

// Rewrites one section's entry in the DOL header inside a finished image. The header has three
// tables of 18 words, for file offsets, addresses and sizes, hence the step of 18 * 4 = 0x48.
// Section contents are not touched.
void setDolSection(std::vector<uint8_t>& image, uint32_t slot, uint32_t fileOffset, uint32_t address,
                   uint32_t size) {
    put32(image, kDolOffset + slot * 4, fileOffset);
    put32(image, kDolOffset + 0x48 + slot * 4, address);
    put32(image, kDolOffset + 0x90 + slot * 4, size);
}

}  // namespace

const std::vector<DolSection>& dolSections() {
    // Sections lie back to back in the DOL: 0x100 + 0x1000 = 0x1100, and so on up to 0x1800 +
    // 0x100 = 0x1900. The first one starts right behind the 0x100-byte header.
    static const std::vector<DolSection> sections = {
        {0, 0x100, 0x80003100, 0x1000, 100},
        {1, 0x1100, 0x80004100, 0x400, 101},
        {7, 0x1500, 0x80005000, 0x300, 102},
        {8, 0x1800, 0x80006000, 0x100, 103},
    };
    return sections;
}

// Equals the end of the last section in dolSections(). buildDol() sizes its buffer with it, so a
// section added past this point would be written out of bounds.
uint32_t dolSize() { return 0x1900; }

const std::vector<File>& files() {
    // Disc offsets are kept by hand and must not overlap. The 1 MB pattern ends at 0x20000 +
    // 0x100000 = 0x120000, where the empty file and "after.bin" both start; sharing is fine as the
    // former has no bytes. Text sizes leave out the terminating zero.
    static const std::vector<File> list = {
        {"readme.txt", 0x10000, 44, 0, "Gridfall synthetic test disc, do not ship.\n\n"},
        {"data/pattern32k.bin", kPattern32kOffset, 0x8000, kPattern32kSeed, nullptr},
        {"data/sub/pattern1m.bin", kPattern1mOffset, 0x100000, kPattern1mSeed, nullptr},
        {"data/sub/empty.bin", 0x120000, 0, 3, nullptr},
        {"data/after.bin", 0x120000, 0x40, 4, nullptr},
        {"other/tiny.txt", 0x120040, 7, 0, "tiny!!!"},
        {"last.bin", 0x120060, 0x123, 6, nullptr},
    };
    return list;
}

// Gives each member its place in the archive; shellZip() and shellIndex() both take offsets from
// here, so the two agree.
const std::vector<ZipMember>& shellMembers() {
    static const std::vector<ZipMember> members = [] {
        std::vector<uint8_t> data(0x300);
        for (size_t i = 0; i < data.size(); ++i) data[i] = patternByte(7, i);
        std::vector<ZipMember> m = {{"data.bin", 0, data},
                                    {"InGameShell.wmp", 0, inGameShellFile()},
                                    {"Options.wmp", 0, optionsFile()}};
        uint32_t at = 0;
        for (ZipMember& z : m) {
            z.offset = at;
            // Rounds up to a multiple of 4. The pause file is 1002 bytes, so after data.bin at 0
            // and the pause file at 768 the options file lands at 768 + 1004 = 1772.
            at += (uint32_t(z.bytes.size()) + 3) & ~3u;
        }
        return m;
    }();
    return members;
}

const std::vector<uint8_t>& shellZip() {
    static const std::vector<uint8_t> zip = [] {
        std::vector<uint8_t> z;
        for (const ZipMember& m : shellMembers()) {
            // Fills the gap up to the member's aligned offset with zeros. Offsets rise and never
            // fall below the bytes already written, so this can't cut anything off.
            z.resize(m.offset, 0);
            z.insert(z.end(), m.bytes.begin(), m.bytes.end());
        }
        z.resize((z.size() + 3) & ~size_t(3), 0);
        return z;
    }();
    return zip;
}

// Layout: 8 header bytes with the member count in the first, one 12-byte record per member (name
// offset, size, data offset), then the names.
const std::vector<uint8_t>& shellIndex() {
    static const std::vector<uint8_t> index = [] {
        const auto& members = shellMembers();
        std::vector<uint8_t> x(8 + 12 * members.size(), 0);
        x[0] = uint8_t(members.size());
        std::vector<uint8_t> names;
        for (size_t i = 0; i < members.size(); ++i) {
            // Name offsets count from the first record, not from the start of the index. With
            // three members the names begin at 36, so "data.bin" is at 36 and "InGameShell.wmp" at
            // 45.
            put32(x, 8 + 12 * i, uint32_t(12 * members.size() + names.size()));
            put32(x, 12 + 12 * i, uint32_t(members[i].bytes.size()));
            put32(x, 16 + 12 * i, members[i].offset);
            names.insert(names.end(), members[i].name, members[i].name + std::strlen(members[i].name) + 1);
        }
        x.insert(x.end(), names.begin(), names.end());
        return x;
    }();
    return index;
}

const std::vector<File>& menusFiles() {
    // The text pointers lead into the static vectors behind shellIndex() and shellZip(), so they
    // stay valid for the rest of the run. Those bytes contain zeros; use `size`, not a string
    // length.
    static const std::vector<File> list = [] {
        std::vector<File> l = files();
        const auto& zip = shellZip();
        const auto& index = shellIndex();
        l.push_back({"shell.zih", kShellIndexOffset, uint32_t(index.size()), 0,
                     reinterpret_cast<const char*>(index.data())});
        l.push_back({"SHELL.ZIP", kShellZipOffset, uint32_t(zip.size()), 0, reinterpret_cast<const char*>(zip.data())});
        // Starts on the byte after the archive, so a replacement archive that grows in place would
        // run into it.
        l.push_back({"shell_after.bin", kShellZipOffset + uint32_t(zip.size()), 0x800, 8, nullptr});
        return l;
    }();
    return list;
}

// `index` must be below file.size when the file has text, as the pointer is read directly.
uint8_t fileByte(const File& file, uint64_t index) {
    return file.text ? uint8_t(file.text[index]) : patternByte(file.seed, index);
}

// A name here needs a matching branch at the end of buildImage(); without one the variant would
// come out as an undamaged standard image.
const std::vector<std::string>& variantNames() {
    static const std::vector<std::string> names = {
        "truncated-header", "name-outside",    "name-unterminated", "entry-count", "huge-fst",
        "dol-past-memory",  "dol-mmio",        "dol-huge",          "wrong-id",
    };
    return names;
}

std::vector<uint8_t> buildDol() {
    std::vector<uint8_t> dol(dolSize(), 0);
    for (const DolSection& s : dolSections()) {
        for (int k = 0; k < 4; ++k) {
            dol[s.slot * 4 + k] = uint8_t(s.fileOffset >> (24 - 8 * k));
            dol[0x48 + s.slot * 4 + k] = uint8_t(s.address >> (24 - 8 * k));
            dol[0x90 + s.slot * 4 + k] = uint8_t(s.size >> (24 - 8 * k));
        }
        for (uint32_t i = 0; i < s.size; ++i) dol[s.fileOffset + i] = patternByte(s.seed, i);
    }
    // The zero-filled region starts above the last section, which ends at 0x80006100, so it covers
    // no loaded bytes.
    const uint32_t bss = 0x80007000, bssSize = 0x1000;
    for (int k = 0; k < 4; ++k) {
        dol[0xD8 + k] = uint8_t(bss >> (24 - 8 * k));
        dol[0xDC + k] = uint8_t(bssSize >> (24 - 8 * k));
        dol[0xE0 + k] = uint8_t(kEntryPoint >> (24 - 8 * k));
    }
    return dol;
}

// Digest of the DOL before any variant touches it.
std::string dolDigest() {
    std::vector<uint8_t> dol = buildDol();
    return fnv1a64Hex(dol.data(), dol.size());
}

std::vector<uint8_t> buildImage(const std::string& variant) {
    bool known = variant.empty() || variant == "good" || variant == "menus";
    // "good" and "menus" are accepted but stay out of variantNames(), which lists just the damaged
    // images.
    for (const std::string& name : variantNames()) known = known || name == variant;
    if (!known) return {};

    const bool menus = variant == "menus";
    // The file list and the entry table below are chosen by the same flag, since the entries index
    // into this list.
    const std::vector<File>& fileList = menus ? menusFiles() : files();
    std::vector<uint8_t> image(menus ? kMenusImageSize : kImageSize, 0);
    Fst fst = buildFst(menus ? menusEntries() : standardEntries(), fileList);
    const uint32_t fstSize = uint32_t(fst.bytes.size());

    // Disc header.
    putBytes(image, 0, kGameId, 6);
    put32(image, 0x1C, kGameCubeMagic);
    const char title[] = "GRIDFALL SYNTHETIC TEST DISC";
    putBytes(image, 0x20, title, sizeof title);
    put32(image, 0x420, kDolOffset);
    put32(image, 0x424, kFstOffset);
    put32(image, 0x428, fstSize);
    put32(image, 0x42C, fstSize);

    // bi2: region 1 (North America).
    put32(image, kBi2Offset + 0x18, 1);

    // Apploader stub: date, entry point, code size, no trailer; the code is all blr.
    const char date[] = "2026/01/01";
    putBytes(image, kApploaderOffset, date, sizeof date);
    put32(image, kApploaderOffset + 0x10, kApploaderEntry);
    put32(image, kApploaderOffset + 0x14, kApploaderCodeSize);
    put32(image, kApploaderOffset + 0x18, 0);
    // Steps by whole instructions, 0x100 / 4 = 64 of them, after the 0x20-byte apploader header.
    for (uint32_t i = 0; i < kApploaderCodeSize; i += 4) put32(image, kApploaderOffset + 0x20 + i, 0x4E800020);

    std::vector<uint8_t> dol = buildDol();
    putBytes(image, kDolOffset, dol.data(), dol.size());
    putBytes(image, kFstOffset, fst.bytes.data(), fst.bytes.size());

    for (const File& f : fileList) {
        for (uint32_t i = 0; i < f.size; ++i) image[f.offset + i] = fileByte(f, i);
    }

    if (variant == "truncated-header") {
        // Cuts inside the 0x440-byte disc header, ahead of the DOL and file-table offsets at
        // 0x420.
        image.resize(0x200);
    } else if (variant == "name-outside") {
        // data/pattern32k.bin: a name offset far past the name table.
        const uint32_t entry = kFstOffset + 3 * 12;
        // Leaves the type byte at `entry` alone, so the record is still a file, now with name
        // offset 0xFFFFF0.
        image[entry + 1] = 0xFF;
        image[entry + 2] = 0xFF;
        image[entry + 3] = 0xF0;
    } else if (variant == "name-unterminated") {
        // The table ends one byte early: the last name loses its terminating zero.
        put32(image, 0x428, fstSize - 1);
        put32(image, 0x42C, fstSize - 1);
    } else if (variant == "entry-count") {
        // Word 2 of the root record is the record count. At 12 bytes each, 0x100000 records need
        // 12 MB, far more than the table size in the header.
        put32(image, kFstOffset + 8, 0x00100000);
    } else if (variant == "huge-fst") {
        // In 32-bit arithmetic 0xA000 + 0xFFFFFF00 wraps to 0x9F00, so an end check done that way
        // would seem to pass.
        put32(image, 0x428, 0xFFFFFF00);
        put32(image, 0x42C, 0xFFFFFF00);
    } else if (variant == "dol-past-memory") {
        // Data section 1 runs 0x80 bytes past the end of main memory.
        setDolSection(image, 8, 0x1800, 0x81FFFF80, 0x100);
    } else if (variant == "dol-mmio") {
        // An address in the hardware register range instead of main memory; file offset and size
        // keep their normal values.
        setDolSection(image, 8, 0x1800, 0xCC000000, 0x100);
    } else if (variant == "dol-huge") {
        // A section whose file offset puts the image end past 24 MB.
        setDolSection(image, 9, 0x01800000, 0x80008000, 0x100);
    } else if (variant == "wrong-id") {
        // Changes the last two of the six id characters, so the first four still match.
        putBytes(image, 4, "01", 2);
    }
    return image;
}

// Needs offset + 4 bytes to be present in `image`; a truncated image has to be checked by the
// caller.
void put32(std::vector<uint8_t>& image, uint64_t offset, uint32_t value) {
    for (int k = 0; k < 4; ++k) image[offset + k] = uint8_t(value >> (24 - 8 * k));
}

uint32_t get32(const std::vector<uint8_t>& image, uint64_t offset) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = v << 8 | image[offset + k];
    return v;
}

// Writes to a neighbouring ".tmp" file and renames it at the end, so a failed write leaves an
// existing file at `path` as it was.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose() comes first in the expression so that the file is closed even after a short write.
    // Its result counts because buffered bytes may only reach the disk here.
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(tmp.c_str());
    return ok;
}

}  // namespace synth
