// A card slot backed by one raw card image: header, two directory and two allocation-table
// copies, then the data blocks. Every change reaches disk through the atomic writer.
#pragma once

#include <string>
#include <vector>

#include "corvane/card/icard.h"

namespace corvane::card {

namespace io {
// A forward declaration is enough, as the patch is only taken by reference here.
class Patch;
}

// Header, two directories and two allocation tables, one block each; file data starts after them.
inline constexpr uint32_t kSystemBlocks = 5;
// How many bytes short an image may be and still be completed by legacy_repair().
inline constexpr uint32_t kLegacyShortfall = 0x8000;

// Operations return kResult codes and load the card on first use. Metadata changes collect in
// memory until commit(), write() or close(). Handles are plain indexes with an offset, so one kept
// after its file was deleted may later refer to a different file in the same entry.
class CardRawFile final : public ICard {
public:
    CardRawFile() = default;
    ~CardRawFile() override;
    CardRawFile(const CardRawFile&) = delete;
    CardRawFile& operator=(const CardRawFile&) = delete;

    void initialize(const char* game, const char* maker) override;
    int32_t fast_open(int32_t fileNo, CardFileHandle& handle) override;
    int32_t open_file(const char* name, CardFileHandle& handle) override;
    int32_t create_file(const char* name, uint32_t size, CardFileHandle& handle) override;
    int32_t close_file(CardFileHandle& handle) override;
    int32_t fast_delete(int32_t fileNo) override;
    int32_t delete_file(const char* name) override;
    int32_t delete_open_file(CardFileHandle& handle) override;
    int32_t rename_file(const char* old_name, const char* new_name) override;
    int32_t write(CardFileHandle& handle, const void* data, int32_t length) override;
    int32_t read(CardFileHandle& handle, void* buffer, int32_t length) override;
    void seek(CardFileHandle& handle, int32_t offset, int32_t whence) override;
    int32_t get_status(int32_t fileNo, CardStat& stat) override;
    int32_t get_status_of(const CardFileHandle& handle, CardStat& stat) override;
    int32_t set_status(int32_t fileNo, const CardStat& stat) override;
    int32_t set_status_of(const CardFileHandle& handle, const CardStat& stat) override;
    void set_game_code(const char* code) override;
    const char* game_code() const override;
    void set_maker_code(const char* code) override;
    const char* maker_code() const override;
    void serial(uint64_t& out) override;
    void header_checksums(uint16_t& checksum, uint16_t& inverse) override;
    int32_t free_space(int32_t& bytes, int32_t& files) override;
    uint16_t encoding(uint16_t& out) override;
    int32_t format(int32_t slot, uint16_t size_mbit, uint16_t encoding) override;
    int32_t commit() override;
    bool open(const std::filesystem::path& path) override;
    void close() override;
    std::filesystem::path path() const override;
    int32_t check() override;
    ProbeResult probe(const std::filesystem::path& path) override;

    // Card utilities.
    CardFileHandle first_file();
    CardFileHandle next_file(const CardFileHandle& handle);
    const DirEntry* entry_of(const CardFileHandle& handle);
    // The file as GCI bytes (its entry, then its blocks); returns the GCI size, writing the
    // bytes only when the buffer is large enough; 0 on any error.
    size_t export_gci(const char* name, uint8_t* buffer, size_t size);
    // Returns false without changes when the file exists and replace is false, though the game and
    // maker codes are already switched by then.
    bool import_gci(const uint8_t* bytes, size_t length, bool replace);

    // Live copies, for inspection.
    int live_directory() const { return live_dir_; }
    int live_bat() const { return live_bat_; }
    // The mask maps any number onto copy 0 or 1.
    const Directory& directory(int copy) const { return dir_[copy & 1]; }
    const Bat& bat(int copy) const { return bat_[copy & 1]; }
    const Header& header() const { return header_; }

private:
    // Parses disk_ into the members below; a no-op once loaded_ is set.
    int32_t load();
    void commit_to_memory(const Directory& dir, const Bat& bat);
    // Adds the header and all four copies to the patch; the caller commits it.
    bool write_metadata(io::Patch& patch);
    bool reopen();
    void release(Directory& dir, Bat& bat, DirEntry& entry);
    // Deletes by directory index in memory; the card must be loaded.
    int32_t delete_index(int32_t index);
    bool chain_ok(const DirEntry& entry) const;
    void legacy_repair();
    const Directory& live_dir() const { return dir_[live_dir_]; }
    const Bat& live_bat_block() const { return bat_[live_bat_]; }

    // Header, directories and tables are held in memory byte order, with copies swapped on the way
    // to disk.
    Header header_{};
    Directory dir_[2]{};
    Bat bat_[2]{};
    // Index of the newer copy, 0 or 1. Each change flips both indexes together, but after a load
    // they may differ.
    int live_dir_ = 0;
    int live_bat_ = 0;
    // Total blocks including the system blocks, 16 per megabit.
    uint32_t block_count_ = 0;
    std::filesystem::path path_;
    CardFile file_;
    std::string game_;
    std::string maker_;
    // Set when memory holds metadata that the disk does not have yet.
    bool dirty_ = false;
    bool loaded_ = false;
    // True only while legacy_repair() checks a short image.
    bool repairing_ = false;
    // The system area as read at open, in on-card byte order.
    std::vector<uint8_t> disk_;
};

}  // namespace corvane::card
