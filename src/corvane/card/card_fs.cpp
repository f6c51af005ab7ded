/*
 * Builds, searches and edits a memory card's header, directory and block map in memory, and wraps
 * the host file that holds the bytes. The structures are worked on in host byte order, while
 * checksums are taken over a copy swapped to card order. A directory entry records a first block
 * and a block count, and the map links each block to the next. Functions that change entries or
 * the map's chains don't refresh checksums, so a caller must run update_checksums after the last
 * edit and swap the structure before storing it.
 */
#include "corvane/card/card_fs.h"

#include <bit>
#include <cstring>
#include <ctime>
#include <vector>

#include "corvane/card/card_io.h"

namespace corvane::card {

namespace {

// These swap unconditionally, so the result is big-endian card order just when the host is
// little-endian.
inline uint16_t bswap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t bswap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t bswap(uint64_t v) { return __builtin_bswap64(v); }

template <typename T>
void swap_field(T& v) {
    // Single-byte fields have no order to change and no bswap overload of their own, so they are
    // skipped at compile time.
    if constexpr (sizeof(T) > 1) v = bswap(v);
}

// Copies of a block in on-card byte order, for checksums.
template <typename Block, typename Swap>
Block on_card(const Block& block, Swap swap) {
    Block copy;
    std::memcpy(&copy, &block, sizeof(Block));
    swap(copy);
    return copy;
}

// A code that is null or of the wrong length switches its filter off instead of matching nothing:
// a game code of "GAF" makes a search accept any game.
bool code_filter(const char* code, size_t length) {
    return code != nullptr && std::strlen(code) == length;
}

}  // namespace

// count is in 16-bit words, not bytes, and each word is read high byte first. Both sums wrap at
// 65536: the words 0x0001 and 0x0002 give sum 0x0003 and inverse 0xFFFB.
Checksums compute_checksums(const uint8_t* bytes, size_t count) {
    uint16_t sum = 0;
    uint16_t inv = 0;
    for (size_t i = 0; i < count; ++i) {
        uint16_t v = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        sum = uint16_t(sum + v);
        inv = uint16_t(inv + uint16_t(~v));
    }
    // 0xFFFF is stored as 0 in either sum. A single word 0xFFFF therefore gives 0 for both.
    if (sum == 0xFFFF) sum = 0;
    if (inv == 0xFFFF) inv = 0;
    return {sum, inv};
}

uint64_t card_time_now() {
    time_t now = time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    utc.tm_isdst = 0;
    // mktime reads the UTC fields as local standard time, so the difference from now is the zone's
    // offset without daylight saving. At UTC+1 that is 3600, and the summer hour is added
    // separately below.
    time_t utc_as_local = mktime(&utc);
    int64_t offset = int64_t(now) - int64_t(utc_as_local);
    struct tm local {};
    localtime_r(&now, &local);
    // 946684800 is the Unix time of 1 January 2000, so the result counts seconds of local time
    // from that date.
    int64_t t = int64_t(now) + offset + (local.tm_isdst > 0 ? 3600 : 0) - 946684800;
    return uint64_t(t);
}

// Sizes are in megabits: 4 is 524288 bytes, or 64 blocks of 8192. Zero and other in-between values
// are refused.
bool valid_card_size(uint16_t mbit) {
    return mbit == 4 || mbit == 8 || mbit == 16 || mbit == 32 || mbit == 64 || mbit == 128;
}

void swap_entry(DirEntry& e) {
    swap_field(e.mod_time);
    swap_field(e.image_offset);
    swap_field(e.icon_format);
    swap_field(e.icon_speed);
    swap_field(e.first_block);
    swap_field(e.block_count);
    swap_field(e.unused1);
    swap_field(e.comment_addr);
}

// Each field goes through a local variable, so no reference to a header field is formed, as
// swap_field would need. Like the other swaps it is its own inverse and serves both directions.
void swap_header(Header& h) {
    uint64_t t = h.format_time;
    h.format_time = bswap(t);
    uint32_t v = h.sram_bias;
    h.sram_bias = bswap(v);
    v = h.sram_language;
    h.sram_language = bswap(v);
    v = h.unknown;
    h.unknown = bswap(v);
    uint16_t s = h.device_id;
    h.device_id = bswap(s);
    s = h.size_mbit;
    h.size_mbit = bswap(s);
    s = h.encoding;
    h.encoding = bswap(s);
    s = h.update_counter;
    h.update_counter = bswap(s);
    s = h.checksum;
    h.checksum = bswap(s);
    s = h.checksum_inv;
    h.checksum_inv = bswap(s);
}

void swap_directory(Directory& d) {
    for (auto& e : d.entries) swap_entry(e);
    swap_field(d.update_counter);
    swap_field(d.checksum);
    swap_field(d.checksum_inv);
}

void swap_bat(Bat& b) {
    swap_field(b.checksum);
    swap_field(b.checksum_inv);
    swap_field(b.update_counter);
    swap_field(b.free_blocks);
    swap_field(b.last_allocated);
    for (auto& m : b.map) swap_field(m);
}

void update_checksums(Header& h) {
    Header c = on_card(h, swap_header);
    // 254 words are the first 508 bytes. verify must cover the same range, or a freshly updated
    // header would fail.
    Checksums s = compute_checksums(reinterpret_cast<const uint8_t*>(&c), 254);
    h.checksum = s.checksum;
    h.checksum_inv = s.inverse;
}

bool verify(const Header& h) {
    Header c = on_card(h, swap_header);
    Checksums s = compute_checksums(reinterpret_cast<const uint8_t*>(&c), 254);
    return h.checksum == s.checksum && h.checksum_inv == s.inverse;
}

void update_checksums(Directory& d) {
    Directory c = on_card(d, swap_directory);
    Checksums s = compute_checksums(reinterpret_cast<const uint8_t*>(&c), 4094);
    d.checksum = s.checksum;
    d.checksum_inv = s.inverse;
}

bool verify(const Directory& d) {
    Directory c = on_card(d, swap_directory);
    Checksums s = compute_checksums(reinterpret_cast<const uint8_t*>(&c), 4094);
    return d.checksum == s.checksum && d.checksum_inv == s.inverse;
}

void update_checksums(Bat& b) {
    Bat c = on_card(b, swap_bat);
    // The sum skips the first 4 bytes and covers the next 8188, unlike the directory's, which
    // starts at byte 0.
    Checksums s = compute_checksums(reinterpret_cast<const uint8_t*>(&c) + 4, 4094);
    b.checksum = s.checksum;
    b.checksum_inv = s.inverse;
}

bool verify(const Bat& b) {
    Bat c = on_card(b, swap_bat);
    Checksums s = compute_checksums(reinterpret_cast<const uint8_t*>(&c) + 4, 4094);
    return b.checksum == s.checksum && b.checksum_inv == s.inverse;
}

void init_directory(Directory& d) {
    // The 0xFF fill is what makes every entry count as free, as entry_free looks for that value in
    // the first game-code byte. Checksums come last because they sum the final contents.
    std::memset(&d, 0xFF, sizeof(d));
    d.update_counter = 0;
    update_checksums(d);
}

// The cast matters where char is signed: the byte would otherwise compare as -1 and never equal
// 0xFF.
bool entry_free(const DirEntry& e) { return uint8_t(e.game_code[0]) == 0xFF; }

bool has_free_entry(const Directory& d) { return free_entry_count(d) > 0; }

int free_entry_count(const Directory& d) {
    int n = 0;
    for (const auto& e : d.entries) n += entry_free(e) ? 1 : 0;
    return n;
}

void clear_entry(DirEntry& e) { std::memset(&e, 0xFF, sizeof(e)); }

// A name of 32 characters or more fills the field with no terminator, so readers must bound their
// scan as entry_name does. Null gives an all-zero field.
void copy_card_name(char (&field)[32], const char* name) {
    std::memset(field, 0, sizeof(field));
    if (name != nullptr) std::memcpy(field, name, strnlen(name, sizeof(field)));
}

bool entry_name_equals(const DirEntry& e, const char* name) {
    return name != nullptr && std::strncmp(e.file_name, name, kNameLength) == 0;
}

std::string entry_name(const DirEntry& e) {
    size_t n = 0;
    while (n < kNameLength && e.file_name[n] != '\0') ++n;
    return std::string(e.file_name, n);
}

const DirEntry* find_entry(const Directory& d, const char* game, const char* maker, const char* name) {
    // Names longer than the field are refused here, because entry_name_equals compares just the
    // first kNameLength characters and would match an entry sharing them.
    if (name == nullptr || strnlen(name, kNameLength + 1) > kNameLength) return nullptr;
    bool by_game = code_filter(game, 4);
    bool by_maker = code_filter(maker, 2);
    for (const auto& e : d.entries) {
        if (entry_free(e)) continue;
        if (by_game && std::memcmp(e.game_code, game, 4) != 0) continue;
        if (by_maker && std::memcmp(e.maker_code, maker, 2) != 0) continue;
        if (entry_name_equals(e, name)) return &e;
    }
    return nullptr;
}

DirEntry* find_entry(Directory& d, const char* game, const char* maker, const char* name) {
    return const_cast<DirEntry*>(find_entry(static_cast<const Directory&>(d), game, maker, name));
}

// Returns the first used entry at or after start, or -1. To list a card, pass the last result plus
// one each time.
int next_entry(const Directory& d, int start, const char* game, const char* maker) {
    if (start < 0) start = 0;
    bool by_game = code_filter(game, 4);
    bool by_maker = code_filter(maker, 2);
    for (int i = start; i < kDirEntryCount; ++i) {
        const DirEntry& e = d.entries[i];
        if (entry_free(e)) continue;
        if (by_game && std::memcmp(e.game_code, game, 4) != 0) continue;
        if (by_maker && std::memcmp(e.maker_code, maker, 2) != 0) continue;
        return i;
    }
    return -1;
}

// An index in range may still name a free entry, so callers need entry_free as well.
const DirEntry* entry_at(const Directory& d, int index) {
    return index >= 0 && index < kDirEntryCount ? &d.entries[index] : nullptr;
}

DirEntry* entry_at(Directory& d, int index) {
    return index >= 0 && index < kDirEntryCount ? &d.entries[index] : nullptr;
}

// The pointer must come from this same directory object; one into a copy gives -1.
int entry_index(const Directory& d, const DirEntry* e) {
    if (e == nullptr || e < d.entries || e >= d.entries + kDirEntryCount) return -1;
    return int(e - d.entries);
}

// Claims the first free entry and returns null when the directory is full. It doesn't look for an
// existing file of that name, and it leaves the block fields zero for the caller to fill.
DirEntry* create_entry(Directory& d, const char* game, const char* maker, const char* name) {
    for (auto& e : d.entries) {
        if (!entry_free(e)) continue;
        std::memset(&e, 0, sizeof(e));
        copy_card_name(e.file_name, name);
        if (code_filter(game, 4)) std::memcpy(e.game_code, game, 4);
        if (code_filter(maker, 2)) std::memcpy(e.maker_code, maker, 2);
        return &e;
    }
    return nullptr;
}

void init_bat(Bat& b, uint32_t block_count) {
    std::memset(&b, 0, sizeof(b));
    // block_count is the whole card, including the reserved blocks ahead of kFirstDataBlock. A
    // smaller count would wrap the unsigned result.
    b.free_blocks = uint16_t(block_count - kFirstDataBlock);
    b.last_allocated = 4;
    update_checksums(b);
}

uint16_t next_block(const Bat& b, uint16_t block) {
    // The map has no slots for the reserved blocks. Answering with the end mark stops a chain walk
    // instead of indexing outside the map.
    if (block < kFirstDataBlock || block > 4086) return kChainEnd;
    return b.map[block - kFirstDataBlock];
}

uint16_t find_free_block(const Bat& b, uint32_t limit, uint32_t start) {
    if (b.free_blocks == 0) return kChainEnd;
    uint32_t end = limit < uint32_t(kBatMapCount) ? limit : uint32_t(kBatMapCount);
    // Searches upwards from start, then wraps round to the blocks below it. With start 60 and end
    // 64 it tries 60 to 63 first, then kFirstDataBlock to 59.
    for (uint32_t n = start < kFirstDataBlock ? kFirstDataBlock : start; n < end; ++n) {
        if (b.map[n - kFirstDataBlock] == 0) return uint16_t(n);
    }
    for (uint32_t n = kFirstDataBlock; n < start && n < end; ++n) {
        if (b.map[n - kFirstDataBlock] == 0) return uint16_t(n);
    }
    return kChainEnd;
}

uint16_t allocate_blocks(Bat& b, uint32_t count, uint32_t block_count) {
    if (count == 0) return kChainEnd;
    uint16_t first = find_free_block(b, block_count, uint32_t(b.last_allocated) + 1);
    if (first == kChainEnd) return kChainEnd;
    uint16_t current = first;
    for (uint32_t i = 0;; ++i) {
        // Marking the block before the next search keeps that search from picking it again, and
        // leaves the last block already terminated. On an empty map with last_allocated 4, a count
        // of 3 links 5 to 6 to 7, and the next allocation starts looking at 8.
        b.map[current - kFirstDataBlock] = kChainEnd;
        if (i + 1 == count) break;
        uint16_t next = find_free_block(b, block_count, uint32_t(current) + 1);
        if (next == kChainEnd) return kChainEnd;
        b.map[current - kFirstDataBlock] = next;
        current = next;
    }
    b.last_allocated = current;
    b.free_blocks = uint16_t(b.free_blocks - count);
    return first;
}

// The chain must end at exactly the count-th block. Shorter and longer chains fail, and so does a
// loop, since it never reaches the end mark.
bool chain_valid(const Bat& b, uint16_t first, uint32_t count, uint32_t card_blocks) {
    if (count == 0) return false;
    uint16_t block = first;
    for (uint32_t i = 0; i < count; ++i) {
        if (block < kFirstDataBlock || block >= card_blocks || block - kFirstDataBlock >= kBatMapCount) return false;
        uint16_t next = b.map[block - kFirstDataBlock];
        if (i + 1 == count) return next == kChainEnd;
        if (next == kChainEnd || next == 0) return false;
        block = next;
    }
    return false;
}

// The first walk checks the whole chain without writing, so a false result leaves the map
// untouched. A count of 0 is refused too.
bool free_blocks(Bat& b, uint16_t first, uint32_t count) {
    // The walk is bounded by the map size, so a cycle ends it.
    uint32_t length = 0;
    uint16_t block = first;
    while (true) {
        if (block < kFirstDataBlock || block - kFirstDataBlock >= kBatMapCount) return false;
        ++length;
        if (length > count || length > uint32_t(kBatMapCount)) return false;
        uint16_t next = b.map[block - kFirstDataBlock];
        if (next == kChainEnd) break;
        if (next == 0) return false;
        block = next;
    }
    if (length != count) return false;
    block = first;
    for (uint32_t i = 0; i < count; ++i) {
        // The link must be read before it is cleared, or the rest of the chain would be lost.
        uint16_t next = b.map[block - kFirstDataBlock];
        b.map[block - kFirstDataBlock] = 0;
        block = next;
    }
    // last_allocated stays where it is, so freed blocks behind it are reused once the search wraps
    // round.
    b.free_blocks = uint16_t(b.free_blocks + count);
    return true;
}

void fill_status(const DirEntry& e, CardStat& s) {
    char name[kNameLength + 1] = {};
    // The extra zero byte terminates a name that fills its whole field.
    std::memcpy(name, e.file_name, kNameLength);
    copy_card_name(s.file_name, name);
    s.length = uint32_t(e.block_count) * kBlockSize;
    s.time = e.mod_time;
    std::memcpy(s.game_name, e.game_code, 4);
    std::memcpy(s.company, e.maker_code, 2);
    s.banner_format = e.banner_format;
    s.icon_addr = e.image_offset;
    s.icon_format = e.icon_format;
    s.icon_speed = e.icon_speed;
    s.comment_addr = e.comment_addr;
    // Without an image there is nothing to lay out, and the data offset is placed 64 bytes past
    // the comment address.
    if (e.image_offset == kNoAddress) {
        s.offset_banner = kNoAddress;
        s.offset_banner_tlut = kNoAddress;
        for (auto& o : s.offset_icon) o = kNoAddress;
        s.offset_icon_tlut = kNoAddress;
        s.offset_data = e.comment_addr + 64;
        return;
    }
    uint32_t a = e.image_offset;
    uint32_t b = e.banner_format & 3;
    s.offset_banner = a;
    s.offset_banner_tlut = b == 2 ? a + 6144 : b == 1 ? a + 3584 : a;
    uint32_t p = s.offset_banner_tlut + (b == 1 ? 512 : 0);
    bool palette = false;
    for (int i = 0; i < 8; ++i) {
        // Icon i uses bits 2i and 2i+1. For 0x0009, icon 0 has format 1 and icon 1 has format 2,
        // so icon 1 starts 1024 bytes after icon 0 and icons 2 to 7 all get the offset 3072 bytes
        // after it.
        uint32_t f = (e.icon_format >> (2 * i)) & 3;
        s.offset_icon[i] = p;
        if (f == 1) {
            p += 1024;
            palette = true;
        } else if (f == 2) {
            p += 2048;
        }
    }
    // Icons of format 1 share one 512-byte palette after the last icon. With image offset 64,
    // banner format 2 and one such icon, the icon is at 6208, the palette at 7232 and the data at
    // 7744.
    if (palette) {
        s.offset_icon_tlut = p;
        s.offset_data = p + 512;
    } else {
        s.offset_icon_tlut = kNoAddress;
        s.offset_data = p;
    }
}

// Copies back just the banner, icon and comment fields. Name, length, time and codes in the status
// are ignored, so this can't rename or resize a file.
void apply_status(DirEntry& e, const CardStat& s) {
    e.banner_format = s.banner_format;
    e.image_offset = s.icon_addr;
    e.icon_format = s.icon_format;
    e.icon_speed = s.icon_speed;
    e.comment_addr = s.comment_addr;
}

// Failure is not thrown: the object comes back with its path but exists_ false. An empty path
// returns before the disk is touched, even with create set.
CardFile CardFile::open(const std::filesystem::path& path, bool create) {
    CardFile f;
    f.path_ = path;
    if (path.empty()) return f;
    f.exists_ = io::open_test(path, create);
    return f;
}

bool CardFile::read(void* buffer, size_t size, int64_t offset) const {
    // Negative offsets must be caught before the cast, which would turn -1 into a huge unsigned
    // position.
    if (offset < 0 || !valid()) return false;
    return io::read_range(path_, buffer, size, uint64_t(offset));
}

bool CardFile::write(const void* data, size_t size, int64_t offset) const {
    if (offset < 0 || !valid()) return false;
    io::Patch patch(path_);
    // The chain stops at the first failure, so commit isn't reached after a failed write.
    return patch.ok() && patch.write(uint64_t(offset), data, size) && patch.commit();
}

uint64_t CardFile::size() const { return io::file_size(path_); }

bool CardFile::remove() {
    std::error_code ec;
    // A file that was already gone also gives false, and the object is reset just after a
    // successful removal.
    if (!std::filesystem::remove(path_, ec) || ec) return false;
    reset();
    return true;
}

}  // namespace corvane::card
