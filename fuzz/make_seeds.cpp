// make_seeds OUTDIR: writes the binary seeds of every fuzz target to OUTDIR/<parser>/gen-*,
// made by the synthetic disc, the container writers of the reader tests and the project's
// own writers (cards, DDS, the layer stream). Same bytes on every run.
#include <archive.h>
#include <archive_entry.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "corvane/card/card_raw.h"
#include "corvane/core/log.h"
#include "corvane/gx/stream.h"
#include "corvane/input/gamepad.h"
#include "corvane/input/pad.h"
#include "corvane/texture/dds.h"
#include "corvane/core/config.h"
#include "corvane/pipeline/pipeline_cache.h"
#include "corvane/pipeline/pipelines.h"
#include "testing/mkdisc/synth_disc.h"
#include "game/recompmenu.h"
#include "testing/mkdisc/menu_fixtures.h"
#include "tests/corvane/pipeline/config_gen.h"
#include "tests/runtime/disc_reader_writer.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Emit = std::function<void(const std::string& name, const Bytes& bytes)>;

// Byte i of a fixed pattern, for texels and payloads.
uint8_t pattern(size_t i) { return uint8_t(i * 13 + (i >> 8) * 7 + 1); }

// Each call starts at pattern(0), so a shorter buffer is a prefix of a longer one. Byte 0 is 1 and
// byte 1 is 14; byte 256 is 8, not 1, so neighbouring 256-byte runs differ.
Bytes patterned(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = pattern(i);
    return b;
}

// Takes its own copy, so the caller's buffer keeps its length. An image already at or under `size`
// comes back unchanged and is never padded.
Bytes head(Bytes image, size_t size) {
    if (image.size() > size) image.resize(size);
    return image;
}

void discSeeds(const Emit& emit) {
    // The head of the image: header, executable and file table, none of the pattern files.
    const size_t kHead = synth::kPattern32kOffset;
    // The only disc seed kept whole; the cut copy and the variants stop where the pattern files
    // begin.
    emit("good", synth::buildImage());
    emit("good-head", head(synth::buildImage(), kHead));
    for (const std::string& v : synth::variantNames()) emit(v, head(synth::buildImage(v), kHead));
}

// Built on the first call and shared by the CISO, GCZ, WIA and RVZ seeds, so these containers wrap
// the same disc bytes and differ only in their encoding.
const disc_test::Image& smallImage() {
    static const disc_test::Image image = disc_test::makeMasteredImage(0x60000);
    return image;
}

void cisoSeeds(const Emit& emit) {
    emit("block-8k", disc_test::writeCiso(smallImage().bytes, 0x2000));
    emit("block-32k", disc_test::writeCiso(smallImage().bytes, 0x8000));
}

void gczSeeds(const Emit& emit) {
    emit("block-16k", disc_test::writeGcz(smallImage().bytes, 0x4000));
    emit("block-32k", disc_test::writeGcz(smallImage().bytes, 0x8000));
}

// Options not set here keep the WiaOptions defaults. `chunk` is in bytes: 0x200000 is 2 MiB,
// 0x8000 is 32 KiB.
Bytes wia(bool rvz, uint32_t method, uint32_t chunk) {
    disc_test::WiaOptions o;
    o.rvz = rvz;
    o.method = method;
    o.chunk = chunk;
    return disc_test::serializeWia(disc_test::encodeWia(smallImage(), o));
}

// One chunk size throughout, so these seeds differ only in the compression method.
void wiaSeeds(const Emit& emit) {
    emit("none", wia(false, disc_test::kNone, 0x200000));
    emit("purge", wia(false, disc_test::kPurge, 0x200000));
    emit("bzip2", wia(false, disc_test::kBzip2, 0x200000));
    emit("lzma", wia(false, disc_test::kLzma, 0x200000));
}

void rvzSeeds(const Emit& emit) {
    emit("zstd-32k", wia(true, disc_test::kZstd, 0x8000));
    emit("none-32k", wia(true, disc_test::kNone, 0x8000));
    emit("lzma2-64k", wia(true, disc_test::kLzma2, 0x10000));
}

void dolSeeds(const Emit& emit) {
    emit("synthetic", synth::buildDol());
    Bytes cut = synth::buildDol();
    // 0x100 bytes is the length of a DOL header, so the section table stays and the section data
    // goes.
    cut.resize(0x100);
    emit("header-only", cut);
}

// A formatted 4-Mbit card, with `files` files written and committed.
Bytes card(const fs::path& dir, int files) {
    using namespace corvane::card;
    // The file count is part of the name, so the empty and the filled cards are separate files in
    // the one scratch folder.
    const fs::path image = dir / ("card" + std::to_string(files) + ".raw");
    CardRawFile c;
    c.initialize("GKQE", "4T");
    c.open(image);
    // An empty result stands for failure here and below: main refuses to write an empty seed and
    // exits with 1.
    if (c.format(0, 4, 0) != kResultReady) return {};
    for (int i = 0; i < files; ++i) {
        CardFileHandle h;
        const std::string name = "SAVE" + std::to_string(i + 1);
        // File i is i + 1 card blocks of 8 KiB: SAVE1 has 8192 bytes and SAVE2 has 16384, so the
        // second one spans more than one block.
        const Bytes data = patterned(8192u * (i + 1));
        if (c.create_file(name.c_str(), uint32_t(data.size()), h) != kResultReady) return {};
        c.write(h, data.data(), int32_t(data.size()));
        c.close_file(h);
    }
    // The image is read back from disk through a separate handle, so the commit has to come before
    // the size query and the read.
    c.commit();
    Bytes bytes(size_t(fs::file_size(image)));
    FILE* f = std::fopen(image.c_str(), "rb");
    // A short read clears the buffer, so a partial card is not emitted as a seed.
    if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    if (f) std::fclose(f);
    if (files > 0) {
        // The first file as GCI, beside the card.
        const size_t n = c.export_gci("SAVE1", nullptr, 0);
        // Export runs twice: the call above with a null buffer gives the length, this one fills
        // the buffer and must report the same length.
        Bytes gci(n);
        if (n == 0 || c.export_gci("SAVE1", gci.data(), gci.size()) != n) return {};
        // The path does not depend on `files`, so a later card with files replaces the GCI of an
        // earlier one.
        synth::writeFile((dir / "save1.gci").string(), gci);
    }
    c.close();
    return bytes;
}

// The process id in the name keeps simultaneous runs apart. The path is fixed on the first call,
// while the folder is created on each call if it is absent. main removes it after the last seed.
fs::path scratch() {
    static const fs::path dir = fs::temp_directory_path() / ("gridfall-seeds-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

// A file that cannot be opened and one that reads short both give an empty buffer, which main
// reports as a failed seed.
Bytes readAll(const fs::path& p) {
    Bytes b;
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
        b.resize(size_t(fs::file_size(p)));
        if (std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
        std::fclose(f);
    }
    return b;
}

void cardRawSeeds(const Emit& emit) {
    emit("empty", card(scratch(), 0));
    emit("two-files", card(scratch(), 2));
}

void gciSeeds(const Emit& emit) {
    // Called for its side effect, the save1.gci it leaves in the folder; the card image it returns
    // is not used.
    card(scratch(), 1);
    emit("save1", readAll(scratch() / "save1.gci"));
}

// The 128-byte DDS header with a FourCC (or DX10) pixel format.
Bytes ddsHeader(const char* fourcc, uint32_t width, uint32_t height, uint32_t mips, uint32_t dxgi = 0) {
    // Offsets below count from the start of the file, magic included: 4 bytes of magic and a
    // 124-byte header make the 128. `fourcc` must point to at least four characters.
    Bytes b(128, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
    };
    std::memcpy(b.data(), "DDS ", 4);
    put(4, 124);
    // The mip flags here and in the caps at 108 are set only for more than one level, so they
    // agree with the count stored at 28.
    put(8, 0x1007 | (mips > 1 ? 0x20000u : 0u));
    put(12, height);
    put(16, width);
    put(28, mips);
    put(76, 32);
    put(80, 0x4);
    std::memcpy(b.data() + 84, fourcc, 4);
    put(108, 0x1000 | (mips > 1 ? 0x400008u : 0u));
    // A nonzero `dxgi` appends the 20-byte DX10 extension, which brings the header to 148 bytes.
    // The caller must pair it with the "DX10" FourCC; nothing here checks that.
    if (dxgi != 0) {
        Bytes ext(20, 0);
        for (int k = 0; k < 4; ++k) ext[k] = uint8_t(dxgi >> (8 * k));
        ext[4] = 3;   // 2D
        ext[12] = 1;  // one array layer
        b.insert(b.end(), ext.begin(), ext.end());
    }
    return b;
}

void ddsSeeds(const Emit& emit) {
    emit("rgba8", corvane::gfx::make_dds_rgba8(8, 4, patterned(8 * 4 * 4)));
    struct Compressed {
        const char* name;
        const char* fourcc;
        uint32_t dxgi;
        uint32_t block;
    };
    for (const Compressed& c : {Compressed{"bc1", "DXT1", 0, 8}, Compressed{"bc3", "DXT5", 0, 16},
                                Compressed{"bc5", "ATI2", 0, 16}, Compressed{"bc7", "DX10", 98, 16},
                                Compressed{"astc4x4", "DX10", 134, 16}}) {
        // 16 x 16 with its 5 levels: 16 + 4 + 1 + 1 + 1 blocks.
        Bytes file = ddsHeader(c.fourcc, 16, 16, 5, c.dxgi);
        // `block` is the size in bytes of one 4 x 4 block. BC1 gets 23 * 8 = 184 bytes, so its
        // file is 312 bytes long; BC7 gets 368 after a 148-byte header, 516 in all.
        const Bytes texels = patterned(23 * c.block);
        file.insert(file.end(), texels.begin(), texels.end());
        emit(c.name, file);
    }
}

// Encodes patterned pixels with libpng's simplified API, and returns an empty buffer if either
// pass fails.
Bytes png(uint32_t format, uint32_t width, uint32_t height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    // The size macro reads width, height and format from `image`, so they must be set first. It
    // counts bytes, not samples: the 3 x 3 16-bit gray-alpha image takes 3 * 3 * 2 * 2 = 36.
    const Bytes pixels = patterned(PNG_IMAGE_SIZE(image));
    png_alloc_size_t size = 0;
    // With no output buffer, this pass only stores the needed size. The row stride of 0 means
    // tightly packed rows, which is how `pixels` is laid out.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
    // The second pass stores the number of bytes it wrote in `size`, and the buffer is cut to
    // that.
    out.resize(size);
    return out;
}

void pngSeeds(const Emit& emit) {
    emit("rgba", png(PNG_FORMAT_RGBA, 7, 5));
    emit("rgb", png(PNG_FORMAT_RGB, 4, 9));
    emit("gray", png(PNG_FORMAT_GRAY, 16, 2));
    emit("gray-alpha-16", png(PNG_FORMAT_LINEAR_Y_ALPHA, 3, 3));
}

// fuzz_pack_image: a flag byte (bit 0: PNG), then files as a little-endian u32 length and bytes.
Bytes packImage(bool isPng, const std::vector<Bytes>& files) {
    // The order of `files` is the mip order: the target serves the first as level 0 and file n as
    // the name ending in _mip n. It takes at most 16 files.
    Bytes b = {uint8_t(isPng ? 1 : 0)};
    for (const Bytes& f : files) {
        for (int k = 0; k < 4; ++k) b.push_back(uint8_t(f.size() >> (8 * k)));
        b.insert(b.end(), f.begin(), f.end());
    }
    return b;
}

void packImageSeeds(const Emit& emit) {
    using corvane::gfx::make_dds_rgba8;
    // Pixel bytes are width * height * 4: 256, 64 and 16. The chain stops at 2 x 2, so a request
    // for a fourth file fails and ends it.
    emit("dds-mip-files", packImage(false, {make_dds_rgba8(8, 8, patterned(256)),
                                            make_dds_rgba8(4, 4, patterned(64)),
                                            make_dds_rgba8(2, 2, patterned(16))}));
    // One file that carries all 5 levels itself, so there are no separate mip files to find.
    Bytes bc1 = ddsHeader("DXT1", 16, 16, 5);
    const Bytes texels = patterned(23 * 8);
    bc1.insert(bc1.end(), texels.begin(), texels.end());
    emit("dds-own-mips", packImage(false, {bc1}));
    // The third file is 1 x 1, where halving 4 x 4 would give 2 x 2.
    emit("png-mip-files", packImage(true, {png(PNG_FORMAT_RGBA, 8, 8), png(PNG_FORMAT_RGBA, 4, 4),
                                           png(PNG_FORMAT_RGBA, 1, 1)}));
}

// fuzz_texdecode's header (format, width, height, mips, palette format and entries, palette
// bytes, decoder), then the palette and the texels.
Bytes texdecode(uint8_t format, uint16_t width, uint16_t height, uint8_t mips, uint16_t entries, uint16_t tlutBytes,
                size_t texelBytes, uint8_t isa) {
    // These 12 bytes must stay in the order the target reads them. The 16-bit values go high byte
    // first, so width 16 is 0 then 16. The palette format is fixed at 2, the last of the three the
    // target can choose.
    Bytes b = {uint8_t(format),        uint8_t(width >> 8),    uint8_t(width),     uint8_t(height >> 8),
               uint8_t(height),        mips,                   2,                  uint8_t(entries >> 8),
               uint8_t(entries),       uint8_t(tlutBytes >> 8), uint8_t(tlutBytes), isa};
    // A single pattern runs through both parts, so with a 32-byte palette the first texel byte is
    // pattern(32) = 161.
    const Bytes data = patterned(tlutBytes + texelBytes);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

void texdecodeSeeds(const Emit& emit) {
    // `index` is the format's place in fuzz_texdecode's table.
    struct Case {
        // Also the start of the seed name, followed by the decoder number, as in "CMPR-2".
        const char* name;
        uint8_t index;
        size_t bytes;  // of a 16 x 16 level 0
        bool indexed;
    };
    // The indices follow the order of kFormats in the target. Reordering that table without
    // changing these would leave seeds whose names and texel sizes belong to another format.
    const Case cases[] = {{"I4", 0, 128, false},     {"I8", 1, 256, false},    {"IA4", 2, 256, false},
                          {"IA8", 3, 512, false},    {"RGB565", 4, 512, false}, {"RGB5A3", 5, 512, false},
                          {"RGBA8", 6, 1024, false}, {"CMPR", 7, 128, false},   {"C4", 8, 128, true},
                          {"C8", 9, 256, true},      {"C14X2", 10, 512, true},  {"R8_PC", 11, 256, false},
                          {"RG8_PC", 12, 512, false}, {"RGBA8_PC", 13, 1024, false}, {"BC1_PC", 14, 128, false}};
    for (const Case& c : cases) {
        // 16 entries of 2 bytes make a 32-byte palette. The patterned C8 and C14X2 texels also
        // hold indices above 15, so lookups past the palette's end are covered too.
        const uint16_t entries = c.indexed ? 16 : 0;
        // 15 formats with 3 decoder choices give 45 seeds. The target takes this byte modulo 4, so
        // its fourth choice has no seed of its own.
        for (uint8_t isa = 0; isa < 3; ++isa) {
            emit(std::string(c.name) + "-" + std::to_string(isa),
                 texdecode(c.index, 16, 16, 1, entries, uint16_t(entries * 2), c.bytes, isa));
        }
    }
    // An RGBA8 tile is 4 x 4 texels in 64 bytes, and a smaller level still takes a whole tile. The
    // 16 x 16, 8 x 8 and 4 x 4 levels take 1024, 256 and 64, and the last two take 64 each.
    emit("RGBA8-mips", texdecode(6, 16, 16, 5, 0, 0, 1024 + 256 + 64 + 64 + 64, 0));
}

// fuzz_fifo's records: a verbatim range (padded with NOPs to a multiple of 8 bytes), an
// array base, an extension command.
void rawRecord(Bytes& out, Bytes range) {
    // Rounds up to the next multiple of 8: 13 bytes become 16. An empty range stays empty and
    // writes no record.
    range.resize((range.size() + 7) / 8 * 8, corvane::gx::GX_NOP);
    for (size_t at = 0; at < range.size(); at += 1024) {
        const size_t n = std::min<size_t>(1024, range.size() - at);
        // The length byte is the count of 8-byte units less one. The 1024-byte limit keeps it at
        // 127 or below, so its top bit stays clear and it cannot be taken for an array or
        // extension record, which both set that bit.
        out.push_back(uint8_t(n / 8 - 1));
        out.insert(out.end(), range.begin() + at, range.begin() + at + n);
    }
}

void arrayRecord(Bytes& out, uint32_t array, uint16_t offset, uint16_t size) {
    // The low six bits hold the array's distance from GX_VA_POS, so `array` must not be below it,
    // and the distance must stay under 64 or it would spill into the tag bits. Offset and size
    // follow high byte first.
    out.push_back(uint8_t(0xC0 | (array - corvane::gx::GX_VA_POS)));
    out.insert(out.end(), {uint8_t(offset >> 8), uint8_t(offset), uint8_t(size >> 8), uint8_t(size)});
}

void extRecord(Bytes& out, uint16_t sub, const Bytes& payload) {
    // The payload length shares this byte with the tag, so it must stay under 64: a longer one
    // would set bit 0x40 and look like an array record. The longest here, the two peeks, is 20 + 1
    // + 2 * 13 = 47 bytes.
    out.push_back(uint8_t(0x80 | payload.size()));
    out.insert(out.end(), {uint8_t(sub >> 8), uint8_t(sub)});
    out.insert(out.end(), payload.begin(), payload.end());
}

// Zip packages as the updater unpacks them, written by libarchive: a plain package, one with
// a top folder and links, and one with an entry that climbs out.
struct ZipEntry {
    const char* name;
    int type;  // AE_IFREG, AE_IFDIR, AE_IFLNK
    const char* content;  // the link target for links
};

// Builds the archive in memory: libarchive hands its output to the `write` callback, which appends
// it to `out`.
Bytes zip(std::initializer_list<ZipEntry> entries) {
    Bytes out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // Turns off padding of the last block, so the buffer ends where the zip data ends.
    archive_write_set_bytes_in_last_block(a, 1);
    auto write = [](archive*, void* user, const void* buffer, size_t size) -> la_ssize_t {
        auto* bytes = static_cast<Bytes*>(user);
        bytes->insert(bytes->end(), static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
        // Returning the full size tells libarchive that the whole block was taken; a smaller value
        // would count as a partial write.
        return la_ssize_t(size);
    };
    archive_write_open(a, &out, nullptr, write, nullptr);
    for (const ZipEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name);
        archive_entry_set_filetype(entry, unsigned(e.type));
        archive_entry_set_perm(entry, e.type == AE_IFREG ? 0644 : 0755);
        // A fixed time keeps the archive the same on every run; the current time would change its
        // bytes.
        archive_entry_set_mtime(entry, 1700000000, 0);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content);
        // Only regular files have data. Directories and links are stored with size 0, and a link's
        // target goes in through the symlink field above. The length comes from strlen, so content
        // cannot contain a NUL.
        const size_t size = e.type == AE_IFREG ? std::strlen(e.content) : 0;
        archive_entry_set_size(entry, la_int64_t(size));
        archive_write_header(a, entry);
        if (size > 0) archive_write_data(a, e.content, size);
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory through the callback, so `out` is complete only
    // after this call.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

void unpackSeeds(const Emit& emit) {
    emit("plain", zip({{"Gridfall", AE_IFREG, "#!/bin/sh\n"}, {"tools/run.sh", AE_IFREG, "echo run\n"}}));
    emit("top-folder", zip({{"Gridfall-1.5/", AE_IFDIR, ""},
                            {"Gridfall-1.5/Gridfall", AE_IFREG, "program"},
                            {"Gridfall-1.5/data/a.txt", AE_IFREG, "a"},
                            {"Gridfall-1.5/data/link", AE_IFLNK, "a.txt"}}));
    // "../x" would land beside the target folder, where fuzz_unpack traps on anything not named
    // "new". The link named "l" has an absolute target.
    emit("climbs-out", zip({{"Gridfall", AE_IFREG, "p"}, {"../x", AE_IFREG, "x"}, {"l", AE_IFLNK, "/etc"}}));
}

void fifoSeeds(const Emit& emit) {
    using namespace corvane::gx;
    Bytes direct;
    {
        // Commands are collected here first and wrapped by rawRecord at the end, so padding and
        // splitting apply to the finished stream, not to single commands.
        Bytes s;
        StreamWriter w(s);
        w.load_cp(0x50, 1u << 9);  // position direct
        w.load_cp(0x60, 0);
        w.load_cp(0x70, 1u | (4u << 1));  // xyz, f32
        w.load_cp(0x80, 0);
        w.load_cp(0x90, 0);
        w.load_bp(0xC0, 0x123456);
        const float viewport[6] = {320, -240, 16777215, 660, 580, 16777215};
        w.load_xf(0x101A, std::span<const float>(viewport));
        // The vertex data must match the declared count and format: 3 vertices of three floats, 36
        // bytes. Fewer would make a parser take the following commands as vertex data.
        w.draw(GX_TRIANGLES, 0, 3);
        for (int i = 0; i < 3; ++i) {
            w.f32(float(i));
            w.f32(float(-i));
            w.f32(0.5f);
        }
        w.draw(GX_QUADS, 0, 4);
        // 4 vertices of three floats each.
        for (int i = 0; i < 12; ++i) w.f32(float(i) * 0.25f);
        w.load_bp(BP_REG_DRAW_DONE, 0);
        rawRecord(direct, s);
    }
    emit("direct-draws", direct);

    Bytes indexed;
    // The array bases go before the commands that use them. The two ranges do not overlap:
    // positions take 0 to 0x5FF, matrices 0x800 to 0xBFF.
    arrayRecord(indexed, GX_VA_POS, 0, 0x600);
    arrayRecord(indexed, GX_POS_MTX_ARRAY, 0x800, 0x400);
    {
        Bytes s;
        StreamWriter w(s);
        w.load_cp(0x50, 3u << 9);  // position index16
        w.load_cp(0x70, 1u | (4u << 1));
        // 12 bytes is one xyz position in f32, so indices 0 to 3 read the first 48 bytes of the
        // position array.
        w.load_cp(0xB0, 12);  // position stride
        w.draw(GX_TRIANGLESTRIP, 0, 4);
        for (uint16_t i = 0; i < 4; ++i) w.u16(i);
        w.u8(GX_LOAD_INDX_A);
        w.u16(1);
        // The upper four bits hold the word count less one, so 11 loads 12 words, one 3 x 4
        // matrix, to address 0. The 1 written before it is the index into the matrix array.
        w.u16((11u << 12) | 0);
        rawRecord(indexed, s);
    }
    emit("indexed-draws", indexed);

    Bytes ext;
    {
        auto payload = [](std::initializer_list<uint32_t> words) {
            Bytes b;
            StreamWriter w(b);
            for (uint32_t v : words) w.u32(v);
            return b;
        };
        // Begin and end, and push and pop, come in matched pairs here; the closing commands have
        // no payload.
        extRecord(ext, GX_CORVANE_SET_SCISSOR, payload({0, 0, 640, 480}));
        extRecord(ext, GX_CORVANE_COPY_SOURCE, payload({0, 0, 320, 240}));
        extRecord(ext, GX_CORVANE_BEGIN_OFFSCREEN, payload({128, 128}));
        extRecord(ext, GX_CORVANE_END_OFFSCREEN, {});
        Bytes label;
        StreamWriter lw(label);
        // The label is its length as 16 bits and then its characters, with no terminator.
        lw.u16(5);
        lw.bytes("frame", 5);
        extRecord(ext, GX_CORVANE_PUSH_DEBUG_GROUP, label);
        extRecord(ext, GX_CORVANE_POP_DEBUG_GROUP, {});
        extRecord(ext, GX_CORVANE_RELEASE_TEXTURE, payload({7}));
    }
    emit("extension", ext);

    // Readback captures: two peeks, one copy (no copy at its address), and a count over the
    // item limit with the payload cut short.
    Bytes captures;
    {
        // Shared 20-byte start of the readback payloads: two 64-bit values and the item count. The
        // items are appended by the caller, so the count can disagree with what follows.
        auto header = [](uint32_t count) {
            Bytes b;
            StreamWriter w(b);
            w.u64(0x100000001);
            w.u64(1);
            w.u32(count);
            return b;
        };
        Bytes peeks = header(2);
        StreamWriter pw(peeks);
        pw.u8(2);
        // Each peek is 13 bytes. The first has key 1, kind 0 and coordinates 0, 0; the second has
        // key 2, kind 1 and coordinates 10, 479.
        for (uint32_t i = 0; i < 2; ++i) {
            pw.u64(i + 1);
            pw.u8(uint8_t(i));
            pw.u16(uint16_t(10 * i));
            pw.u16(uint16_t(479 * i));
        }
        extRecord(captures, GX_CORVANE_READBACK_PEEK, peeks);
        Bytes copies = header(1);
        StreamWriter cw(copies);
        cw.u64(9);
        cw.u64(0x8000);
        extRecord(captures, GX_CORVANE_READBACK_COPY, copies);
        // Claims 5000 items, but a single byte follows the count.
        Bytes over = header(5000);
        over.push_back(1);
        extRecord(captures, GX_CORVANE_READBACK_PEEK, over);
    }
    emit("readback-captures", captures);
}

// ---- Binding files: keyboard_bindings.dat, .controller files, controller_ports.dat ----------

void le32(Bytes& b, uint32_t v) {
    // Low byte first: 0xFFFFFFFE is written as FE FF FF FF.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A 32-byte header, zero after its first 8 bytes, then four ports of 1 + 12 * 8 + 10 * 8 = 177
// bytes, 740 in all.
Bytes keyboardFile(uint32_t version, bool enabled) {
    Bytes b;
    le32(b, 0x444E424B);
    le32(b, version);
    b.resize(32, 0);
    for (uint32_t p = 0; p < 4; ++p) {
        b.push_back(enabled ? 1 : 0);
        for (size_t i = 0; i < 12; ++i) {
            // Only the first button of each port is bound, to key 4, 5, 6 or 7, so no two ports
            // share a button key. The mask follows as 16 bits, low byte first, and two zero bytes
            // fill the entry to 8.
            le32(b, i == 0 ? 4 + p : 0xFFFFFFFFu);
            b.push_back(uint8_t(corvane::pad::kCanonicalMasks[i]));
            b.push_back(uint8_t(corvane::pad::kCanonicalMasks[i] >> 8));
            b.insert(b.end(), {0, 0});
        }
        for (uint32_t i = 0; i < 10; ++i) {
            le32(b, i == 0 ? 7 : 0xFFFFFFFEu);  // a key and a mouse button
            b.insert(b.end(), {uint8_t(i), 0, 0, 0});
        }
    }
    return b;
}

void keyboardBindingsSeeds(const Emit& emit) {
    emit("enabled", keyboardFile(3, true));
    emit("disabled", keyboardFile(3, false));
    Bytes truncated = keyboardFile(3, true);
    // Three whole ports end at 32 + 3 * 177 = 563. The 37 bytes left hold the fourth port's enable
    // byte, four button entries and the key of the fifth, so the cut falls inside an entry.
    truncated.resize(600);
    emit("truncated", truncated);
}

Bytes controllerFile(uint8_t port_byte, uint32_t version, uint8_t adapter) {
    Bytes b = {port_byte};
    le32(b, 0x4C525443);
    le32(b, version);
    b.push_back(adapter);
    // The port byte comes before a 32-byte header, which is why the padding ends at 33 and not 32.
    b.resize(33, 0);
    corvane::gamepad::Mapping m;
    m.buttons = corvane::pad::default_buttons(2);
    m.axes = corvane::pad::default_axes();
    uint8_t record[corvane::gamepad::kMappingSize];
    corvane::gamepad::write_mapping(m, record);
    // An adapter file repeats the same mapping record four times. Other files hold one, followed
    // by two 16-bit values of 32767, low byte first, and a final 1.
    for (int n = 0; n < (adapter ? 4 : 1); ++n) b.insert(b.end(), record, record + sizeof record);
    if (!adapter) b.insert(b.end(), {0xFF, 0x7F, 0xFF, 0x7F, 1});
    return b;
}

void controllerFileSeeds(const Emit& emit) {
    emit("xbox-v4", controllerFile(0x21, 4, 0));
    emit("standard-v3", controllerFile(0x11, 3, 0));
    emit("adapter-port2", controllerFile(0xB3, 4, 1));
}

Bytes portsFile(uint32_t version) {
    Bytes b;
    le32(b, 0x54525043);
    le32(b, version);
    const std::string guid = "030000005e0400008e02000010010000";
    // Four ports, of which only the one with kind 2 has a GUID and a serial. The others still
    // write both length fields, as zero, so a reader can step through the ports in the same way.
    for (uint8_t kind : {1, 0, 2, 0}) {
        b.push_back(kind);
        const std::string g = kind == 2 ? guid : "";
        const std::string serial = kind == 2 ? "AB:CD-EF" : "";
        le32(b, uint32_t(g.size()));
        b.insert(b.end(), g.begin(), g.end());
        le32(b, uint32_t(serial.size()));
        b.insert(b.end(), serial.begin(), serial.end());
    }
    // Only version 3 ends with these four bytes. With them the file is 88 bytes long, without them
    // 84.
    if (version == 3) b.insert(b.end(), {0, 0x80, 0, 0x80});
    return b;
}

void controllerPortsSeeds(const Emit& emit) {
    emit("v3", portsFile(3));
    emit("v2", portsFile(2));
}

// The menus disc's archive index, whole, with a huge count and cut inside an entry.
void zihSeeds(const Emit& emit) {
    const Bytes& index = synth::shellIndex();
    emit("shell", index);
    Bytes huge = index;
    // Overwrites the leading count in a copy; the entries behind it are unchanged, so the index
    // claims far more than it holds.
    synth::put32(huge, 0, 0xFFFFFFFF);
    emit("huge-count", huge);
    emit("cut", head(index, 8 + 12 + 7));
}

// The test menu files, their patched forms and a file cut inside a chunk.
void wiffSeeds(const Emit& emit) {
    emit("ingameshell", synth::inGameShellFile());
    emit("options", synth::optionsFile());
    // The patcher may return an empty buffer; main then counts this seed as failed, so a fixture
    // that can no longer be patched is noticed.
    emit("options-patched", recompmenu::patchOptions(synth::optionsFile()));
    emit("cut", head(synth::optionsFile(), 40));
}

// `name` is the folder under OUTDIR. `seeds` passes each finished seed to the Emit callback, which
// does the writing.
struct Parser {
    const char* name;
    void (*seeds)(const Emit&);
};

void pipelineRowSeeds(const Emit& emit) {
    // Stored keys: a fresh one and seeded random ones inside the generator's ranges.
    const auto bytes = [](const corvane::gx::PipelineConfig& c) {
        // Copies the object as it lies in memory. fuzz_pipeline_row copies such bytes straight
        // back into a PipelineConfig, so seeds must be made again when its layout changes.
        const auto* p = reinterpret_cast<const uint8_t*>(&c);
        return Bytes(p, p + sizeof c);
    };
    emit("fresh", bytes(corvane::gx::PipelineConfig{}));
    // The fixed generator seed gives the same eight keys on every run.
    pipetest::ConfigGen gen(25);
    for (int i = 0; i < 8; ++i) emit("random-" + std::to_string(i), bytes(gen.next().config));
}

void pipelineCacheSeeds(const Emit& emit) {
    // A cache the writer made (first byte even) and the same file as a seed (odd).
    const fs::path dir = scratch() / "pipeline_cache";
    fs::create_directories(dir);
    // The configuration keeps only a raw pointer to this string, so `folder` must outlive the
    // pipeline calls; both paths are set back to null before it goes out of scope.
    const std::string folder = dir.string();
    corvane::mutable_config().cache_path = folder.c_str();
    corvane::mutable_config().resources_path = folder.c_str();
    corvane::gfx::detail::set_no_compile_thread(true);
    corvane::gfx::initialize_pipelines();
    pipetest::ConfigGen gen(31);
    // Records have to fall between initialize and shutdown, while the cache is in use.
    for (uint32_t i = 0; i < 3; ++i) corvane::gfx::pipeline_cache::record_gx(gen.next().config, i, true);
    corvane::gfx::pipeline_cache::record_clear({5, true, false, true, 0}, 1, true);
    // The database is read as a plain file below, so the pipeline system is shut down first.
    corvane::gfx::shutdown_pipelines();
    corvane::mutable_config().cache_path = corvane::mutable_config().resources_path = nullptr;
    const Bytes db = readAll(dir / "pipeline_cache.db");
    // The target strips this byte and writes the rest as pipeline_cache.db for 0 or
    // initial_pipeline_cache.db for 1.
    for (uint8_t selector : {0, 1}) {
        Bytes b{selector};
        b.insert(b.end(), db.begin(), db.end());
        emit(selector ? "seed" : "cache", b);
    }
}

const Parser kParsers[] = {
    {"disc", discSeeds},         {"ciso", cisoSeeds}, {"gcz", gczSeeds}, {"wia", wiaSeeds},
    {"rvz", rvzSeeds},           {"dol", dolSeeds},   {"card_raw", cardRawSeeds},
    {"gci", gciSeeds},           {"dds", ddsSeeds},   {"png", pngSeeds},
    {"pack_image", packImageSeeds},
    {"texdecode", texdecodeSeeds}, {"fifo", fifoSeeds},
    {"unpack", unpackSeeds},
    {"keyboard_bindings", keyboardBindingsSeeds}, {"controller_file", controllerFileSeeds},
    {"controller_ports", controllerPortsSeeds}, {"zih", zihSeeds}, {"wiff", wiffSeeds},
    {"pipeline_row", pipelineRowSeeds}, {"pipeline_cache", pipelineCacheSeeds},
};

}  // namespace

// Runs each parser's seed function with a callback that writes to that parser's folder. One failed
// seed does not stop the rest. Exit codes: 0 when all seeds were written, 1 when at least one was
// not, 2 for wrong arguments.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
        return 2;
    }
    corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Error);
    bool ok = true;
    for (const Parser& p : kParsers) {
        const fs::path dir = fs::path(argv[1]) / p.name;
        std::error_code ec;
        // The error is not checked here: without the folder, the writes below fail and are
        // reported one by one.
        fs::create_directories(dir, ec);
        // Captures `dir` and `ok` by reference, which works because the callback is used only
        // while this call runs.
        p.seeds([&](const std::string& name, const Bytes& bytes) {
            const std::string path = (dir / ("gen-" + name)).string();
            // Empty bytes are how the makers above report failure, so they count as an error and
            // no empty file is written.
            if (bytes.empty() || !synth::writeFile(path, bytes)) {
                std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
                ok = false;
            }
        });
    }
    std::error_code ec;
    // Runs after the last seed, since the card, GCI and pipeline cache makers all keep files
    // there. A failed removal does not change the exit code.
    fs::remove_all(scratch(), ec);
    return ok ? 0 : 1;
}
