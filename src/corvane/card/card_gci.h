// A card slot backed by a folder of GCI files: one file per card file, each its 64-byte
// directory entry followed by its data blocks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corvane/card/icard.h"

namespace corvane::card {

// Also the offset of the first data byte in each file, added to handle positions by read() and
// write().
inline constexpr uint32_t kGciHeaderSize = 64;
// Used by free_space() to work out what is left; nothing is reserved on disk for it.
inline constexpr uint32_t kGciCapacityBlocks = 2043;
// Same count as kDirEntryCount, the entries of a card directory.
inline constexpr int kGciCapacityFiles = 127;

// "{maker}-{game}-{name}.gci" with unsafe characters as '_'; empty for bad codes or names.
std::string gci_file_name(std::string_view game, std::string_view maker, std::string_view name);
// Length + 1, copied with its NUL when the buffer is large enough; 0 for no name.
size_t copy_gci_file_name(const char* game, const char* maker, const char* name, char* buffer, size_t size);
// True when the name is exactly what gci_file_name() would build from its own parts, with a card
// name of 1 to 32 characters.
bool is_canonical_gci_name(std::string_view file_name);

// Starts with no card. open() or format() makes it ready, and creating or finding files by name
// also needs both codes set through initialize() or the setters.
class CardGciFolder final : public ICard {
public:
    struct FileRecord {
        // Kept in host byte order; swapped on the way to and from disk.
        DirEntry entry;
        // Whole file including the 64-byte header, so always at least kGciHeaderSize.
        uint64_t file_size;
        // Host name inside the folder. It is stored because the card name cannot be recovered from
        // it once characters were replaced.
        std::string file_name;
        // Must be set for read(), write() and seek() to act on the file.
        uint8_t open;
        // The slot is vacant: lookups and space counts skip it, and create_file() may reuse it.
        uint8_t removed;
        // The entry has changes that commit() has yet to write.
        uint8_t dirty;
    };

    CardGciFolder() = default;
    CardGciFolder(CardGciFolder&&) = default;
    CardGciFolder& operator=(CardGciFolder&&) = default;
    ~CardGciFolder() override = default;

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

    // Includes removed records, so check that flag when walking the list.
    const std::vector<FileRecord>& files() const { return files_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    // Common gate for calls that take a file number; null covers a card that is not ready, a bad
    // number and a removed file.
    FileRecord* live(int32_t fileNo);
    int32_t find_file(const char* name) const;
    std::filesystem::path file_path(const FileRecord& record) const { return folder_ / record.file_name; }

    // Indexed by file number, so elements must not be erased or reordered while the card is open.
    std::vector<FileRecord> files_;
    std::filesystem::path folder_;
    // Returned by check() and by operations that refuse to run when it is not ready.
    int32_t state_ = kResultNoCard;
    uint16_t encoding_ = 0;
    // Sized for 4 characters and a NUL; empty until a valid code is set, and game_code() then
    // returns null.
    char game_[5] = {};
    char maker_[3] = {};
};

}  // namespace corvane::card
