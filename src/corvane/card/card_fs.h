// On-card structures of a memory card: header, directory, block allocation table, checksums,
// card time, and the block operations both card backends share.
// Blocks live in host byte order in memory; the swap routines convert a whole block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane::card {

inline constexpr uint32_t kBlockSize = 8192;
inline constexpr int kDirEntryCount = 127;
inline constexpr int kBatMapCount = 4091;
inline constexpr uint16_t kFirstDataBlock = 5;
inline constexpr uint16_t kChainEnd = 0xFFFF;
inline constexpr uint32_t kNoAddress = 0xFFFFFFFF;
inline constexpr size_t kNameLength = 32;
inline constexpr size_t kGciEntrySize = 64;

struct DirEntry {
    char game_code[4];
    char maker_code[2];
    uint8_t unused0;
    uint8_t banner_format;
    char file_name[32];
    uint32_t mod_time;
    uint32_t image_offset;  // icon address
    uint16_t icon_format;
    uint16_t icon_speed;
    uint8_t permissions;
    uint8_t copy_count;
    uint16_t first_block;
    uint16_t block_count;
    uint16_t unused1;
    uint32_t comment_addr;
};
static_assert(sizeof(DirEntry) == 64);
static_assert(offsetof(DirEntry, file_name) == 8);
static_assert(offsetof(DirEntry, mod_time) == 40);
static_assert(offsetof(DirEntry, permissions) == 52);
static_assert(offsetof(DirEntry, first_block) == 54);
static_assert(offsetof(DirEntry, comment_addr) == 60);

struct __attribute__((packed)) Header {
    uint8_t serial[12];
    uint64_t format_time;
    uint32_t sram_bias;
    uint32_t sram_language;
    uint32_t unknown;
    uint16_t device_id;
    uint16_t size_mbit;
    uint16_t encoding;
    uint8_t unused0[468];
    uint16_t update_counter;
    uint16_t checksum;
    uint16_t checksum_inv;
    uint8_t unused1[7680];
};
static_assert(sizeof(Header) == kBlockSize);
static_assert(offsetof(Header, size_mbit) == 34);
static_assert(offsetof(Header, update_counter) == 506);
static_assert(offsetof(Header, checksum) == 508);

struct Directory {
    DirEntry entries[kDirEntryCount];
    uint8_t unused[58];
    uint16_t update_counter;
    uint16_t checksum;
    uint16_t checksum_inv;
};
static_assert(sizeof(Directory) == kBlockSize);
static_assert(offsetof(Directory, update_counter) == 8186);

struct Bat {
    uint16_t checksum;
    uint16_t checksum_inv;
    uint16_t update_counter;
    uint16_t free_blocks;
    uint16_t last_allocated;
    uint16_t map[kBatMapCount];
};
static_assert(sizeof(Bat) == kBlockSize);

struct Checksums {
    uint16_t checksum;
    uint16_t inverse;
};

// Sums `count` big-endian u16 words; a result of 0xFFFF is stored as 0.
Checksums compute_checksums(const uint8_t* bytes, size_t count);
uint64_t card_time_now();
bool valid_card_size(uint16_t mbit);

// Byte order of whole blocks (the swap is its own inverse).
void swap_entry(DirEntry& entry);
void swap_header(Header& header);
void swap_directory(Directory& dir);
void swap_bat(Bat& bat);

void update_checksums(Header& header);
bool verify(const Header& header);
void update_checksums(Directory& dir);
bool verify(const Directory& dir);
void update_checksums(Bat& bat);
bool verify(const Bat& bat);

// Directory.
void init_directory(Directory& dir);
bool entry_free(const DirEntry& entry);
bool has_free_entry(const Directory& dir);
int free_entry_count(const Directory& dir);
void clear_entry(DirEntry& entry);  // all 0xFF
// Code filters apply only to a 4-character game code and a 2-character maker code.
DirEntry* find_entry(Directory& dir, const char* game, const char* maker, const char* name);
const DirEntry* find_entry(const Directory& dir, const char* game, const char* maker, const char* name);
int next_entry(const Directory& dir, int start, const char* game, const char* maker);
DirEntry* entry_at(Directory& dir, int index);
const DirEntry* entry_at(const Directory& dir, int index);
int entry_index(const Directory& dir, const DirEntry* entry);
DirEntry* create_entry(Directory& dir, const char* game, const char* maker, const char* name);
// Copies a name into a 32-byte field: at most 32 characters, NUL-padded.
void copy_card_name(char (&field)[32], const char* name);
// Name comparison as the card does it: over at most 32 characters.
bool entry_name_equals(const DirEntry& entry, const char* name);
std::string entry_name(const DirEntry& entry);  // up to the first NUL within 32 bytes

// BAT.
void init_bat(Bat& bat, uint32_t block_count);
uint16_t next_block(const Bat& bat, uint16_t block);
uint16_t find_free_block(const Bat& bat, uint32_t limit, uint32_t start);
uint16_t allocate_blocks(Bat& bat, uint32_t count, uint32_t block_count);
bool free_blocks(Bat& bat, uint16_t first, uint32_t count);
// True when the chain from `first` has exactly `count` blocks, each in 5..card_blocks-1,
// ending in 0xFFFF, without a cycle.
bool chain_valid(const Bat& bat, uint16_t first, uint32_t count, uint32_t card_blocks);

// The status record (CardStat) filled from a directory entry.
struct CardStat {
    char file_name[32];
    uint32_t length;
    uint32_t time;
    char game_name[4];
    char company[2];
    uint8_t banner_format;
    uint8_t pad;
    uint32_t icon_addr;
    uint16_t icon_format;
    uint16_t icon_speed;
    uint32_t comment_addr;
    uint32_t offset_banner;
    uint32_t offset_banner_tlut;
    uint32_t offset_icon[8];
    uint32_t offset_icon_tlut;
    uint32_t offset_data;
};
static_assert(sizeof(CardStat) == 108);
static_assert(offsetof(CardStat, icon_addr) == 48);
static_assert(offsetof(CardStat, offset_banner) == 60);
static_assert(offsetof(CardStat, offset_icon) == 68);
static_assert(offsetof(CardStat, offset_data) == 104);

void fill_status(const DirEntry& entry, CardStat& stat);
void apply_status(DirEntry& entry, const CardStat& stat);

// A card file on disk: the path and whether it opened.
class CardFile {
public:
    CardFile() = default;
    // create: "w+b" semantics (create or truncate); else the file must exist and open for update.
    static CardFile open(const std::filesystem::path& path, bool create);
    bool valid() const { return !path_.empty() && exists_; }
    const std::filesystem::path& path() const { return path_; }
    bool read(void* buffer, size_t size, int64_t offset) const;
    // Writes through the atomic writer that starts from the current contents.
    bool write(const void* data, size_t size, int64_t offset) const;
    uint64_t size() const;
    bool remove();
    void reset() { *this = CardFile(); }

private:
    std::filesystem::path path_;
    bool exists_ = false;
};

}  // namespace corvane::card
