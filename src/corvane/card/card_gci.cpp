/*
 * Presents a folder of GCI files as a memory card: file data is read and written directly on disk,
 * while directory entries are kept in memory in files_. open() scans the folder into that table,
 * and a file number is an index into it, so deleting marks a record rather than erasing it. A
 * handle pairs such a number with a position, and live() turns the number back into a record.
 * set_status() changes an entry in memory until commit() writes it out. state_ gates the file
 * operations and must be ready, which open() or format() brings about.
 */
#include "corvane/card/card_gci.h"

#include <cstring>
#include <system_error>

#include "corvane/card/card_io.h"
#include "corvane/card/card_log.h"
#include "corvane/core/file.h"

namespace corvane::card {

namespace fs = std::filesystem;
using detail::kLog;

namespace {

// Besides a plain missing path, this covers names the host refuses as too long or malformed, since
// no file can exist under them.
bool not_found(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
           ec == std::errc::filename_too_long || ec == std::errc::invalid_argument;
}

// The entry in on-card byte order.
DirEntry on_card(const DirEntry& entry) {
    // Swaps a copy, so the caller's record stays in host byte order.
    DirEntry e = entry;
    swap_entry(e);
    return e;
}

// 0 exists, -4 not there, -5 the status cannot be read.
int32_t inspect(const fs::path& path) {
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling symbolic link still counts as
    // occupying the path.
    fs::file_status st = fs::symlink_status(path, ec);
    if (ec) return not_found(ec) ? kResultNoFile : kResultIoError;
    return st.type() == fs::file_type::not_found ? kResultNoFile : kResultReady;
}

// Stops counting at 33, so a result above kNameLength means "too long" without scanning an
// unbounded string.
size_t name_length(const char* name) { return strnlen(name, kNameLength + 1); }

}  // namespace

std::string gci_file_name(std::string_view game, std::string_view maker, std::string_view name) {
    // An empty name passes here and gives "01-GABC-.gci", so callers that need a real name test
    // for that themselves.
    if (game.size() != 4 || maker.size() != 2 || name.size() > kNameLength) return {};
    for (std::string_view part : {game, maker, name}) {
        // A NUL would cut the name short wherever it is used as a C string, and the strchr() below
        // would also match it.
        if (part.find('\0') != std::string_view::npos) return {};
    }
    std::string out;
    out.reserve(4 + 2 + name.size() + 6);
    out.append(maker).append("-").append(game).append("-").append(name);
    for (char& c : out) {
        // The cast keeps bytes of 0x80 and above from comparing as negative, so UTF-8 or other
        // high bytes pass unchanged. The mapping loses information: "a:b" and "a?b" both become
        // "a_b", so different card names can claim one host file.
        if (uint8_t(c) < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr) c = '_';
    }
    out.append(".gci");
    return out;
}

// Returns the size needed including the NUL even when the buffer is null or too small, so a caller
// can ask for the size first and copy on a second call. A buffer that is too small holds an empty
// string afterwards.
size_t copy_gci_file_name(const char* game, const char* maker, const char* name, char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    if (game == nullptr || maker == nullptr || name == nullptr) return 0;
    std::string n = gci_file_name(game, maker, std::string_view(name, strnlen(name, kNameLength + 1)));
    if (n.empty()) return 0;
    if (buffer != nullptr && size >= n.size() + 1) std::memcpy(buffer, n.c_str(), n.size() + 1);
    return n.size() + 1;
}

bool is_canonical_gci_name(std::string_view n) {
    // The fixed parts take 12 characters (2 + 1 + 4 + 1 + 4), so 13 to 44 admits card names of 1
    // to 32 characters.
    if (n.size() < 13 || n.size() > 44) return false;
    if (n[2] != '-' || n[7] != '-' || n.substr(n.size() - 4) != ".gci") return false;
    // Rebuilds the name from its parts and compares. "01-GABC-save.gci" has 16 characters and
    // splits into "01", "GABC" and the 4 characters from index 8, "save". A name still holding a
    // character that would be replaced by '_' comes out different and is refused.
    return gci_file_name(n.substr(3, 4), n.substr(0, 2), n.substr(8, n.size() - 12)) == n;
}

// Gives null unless the card is ready and the number names a record that is not removed. The
// pointer goes into files_, so it must not be kept across create_file(), which may grow the
// vector.
CardGciFolder::FileRecord* CardGciFolder::live(int32_t fileNo) {
    if (state_ != kResultReady || fileNo < 0 || size_t(fileNo) >= files_.size()) return nullptr;
    FileRecord& r = files_[size_t(fileNo)];
    return r.removed ? nullptr : &r;
}

// Searches under the current game and maker codes, so files of other games are not found by name
// although their numbers still work. Returns -1 for a null or overlong name as well as for no
// match.
int32_t CardGciFolder::find_file(const char* name) const {
    if (name == nullptr || name_length(name) > kNameLength) return -1;
    for (size_t i = 0; i < files_.size(); ++i) {
        const FileRecord& r = files_[i];
        if (r.removed) continue;
        if (std::memcmp(r.entry.game_code, game_, 4) != 0 || std::memcmp(r.entry.maker_code, maker_, 2) != 0) continue;
        if (entry_name_equals(r.entry, name)) return int32_t(i);
    }
    return -1;
}

void CardGciFolder::initialize(const char* game, const char* maker) {
    set_game_code(game);
    set_maker_code(maker);
}

int32_t CardGciFolder::fast_open(int32_t fileNo, CardFileHandle& handle) {
    if (state_ != kResultReady) return state_;
    FileRecord* r = live(fileNo);
    if (r == nullptr) return kResultNoFile;
    // A flag, not a count: after two opens, one close ends access for both handles.
    r->open = 1;
    handle = {fileNo, 0};
    return kResultReady;
}

int32_t CardGciFolder::open_file(const char* name, CardFileHandle& handle) {
    if (state_ != kResultReady) return state_;
    int32_t index = find_file(name);
    if (index >= 0) return fast_open(index, handle);
    // A null name reaches this point because find_file() answers -1 for it.
    if (name == nullptr || name[0] == '\0') return kResultFatal;
    std::string canonical = gci_file_name(game_, maker_, std::string_view(name, name_length(name)));
    if (canonical.empty()) return kResultFatal;
    // No record matches, yet the host name may be taken, for instance by a file the scan ignored
    // or by a card name that maps to the same host name. In that case state_ leaves ready, and
    // file operations fail until open() or format() succeeds.
    if (inspect(folder_ / canonical) != kResultNoFile) {
        kLog.error("GCI path '{}' is occupied by a file that does not match its CARD identity", canonical);
        state_ = kResultIoError;
        return kResultIoError;
    }
    return kResultNoFile;
}

int32_t CardGciFolder::create_file(const char* name, uint32_t size, CardFileHandle& handle) {
    if (state_ != kResultReady) return state_;
    if (name == nullptr) return kResultFatal;
    if (name_length(name) > kNameLength) return kResultNameTooLong;
    // Sizes are whole blocks: 16384 is accepted as 2 blocks, 10000 is refused.
    if (size == 0 || size % kBlockSize != 0) return kResultFatal;
    if (find_file(name) >= 0) return kResultExist;
    int32_t free_bytes = 0;
    int32_t free_files = 0;
    free_space(free_bytes, free_files);
    if (free_files <= 0) return kResultNoEntry;
    if (free_bytes < 0 || uint32_t(free_bytes) < size) return kResultInsSpace;
    std::string canonical = gci_file_name(game_, maker_, name);
    if (canonical.empty() || name[0] == '\0') return kResultFatal;
    fs::path path = folder_ / canonical;
    int32_t inspected = inspect(path);
    // find_file() compared card names; this catches a host file that already holds the path, which
    // the write below would otherwise replace.
    if (inspected == kResultReady) return kResultExist;
    if (inspected != kResultNoFile) return kResultIoError;

    DirEntry e;
    std::memset(&e, 0, sizeof(e));
    copy_card_name(e.file_name, name);
    std::memcpy(e.game_code, game_, 4);
    std::memcpy(e.maker_code, maker_, 2);
    e.mod_time = uint32_t(card_time_now());
    e.block_count = uint16_t(size / kBlockSize);
    // Every file created here gets the same first block, because its data simply follows the
    // header in its own file and no block chain is kept.
    e.first_block = kFirstDataBlock;
    e.permissions = 4;
    e.image_offset = kNoAddress;
    e.comment_addr = kNoAddress;
    e.icon_speed = 1;

    // The data area starts zeroed. For a size of 16384 the file is 64 + 16384 = 16448 bytes,
    // matching the size check in open().
    std::vector<uint8_t> bytes(kGciHeaderSize + size, 0);
    DirEntry be = on_card(e);
    std::memcpy(bytes.data(), &be, sizeof(be));
    // The disk comes first: if this write fails, the table has not changed.
    if (!io::write_whole(path, bytes)) return kResultIoError;

    FileRecord record{e, kGciHeaderSize + uint64_t(size), canonical, 1, 0, 0};
    // The first removed slot is reused before the table grows. Other files keep their numbers, but
    // the number of a deleted file can come to mean a new one.
    size_t index = files_.size();
    for (size_t i = 0; i < files_.size(); ++i) {
        if (files_[i].removed) {
            index = i;
            break;
        }
    }
    if (index == files_.size()) {
        files_.push_back(std::move(record));
    } else {
        files_[index] = std::move(record);
    }
    handle = {int32_t(index), 0};
    return kResultReady;
}

int32_t CardGciFolder::close_file(CardFileHandle& handle) {
    FileRecord* r = live(handle.fileNo);
    if (r == nullptr || !r->open) return kResultNoFile;
    // Only ends access through handles; status changes still waiting stay dirty until commit().
    r->open = 0;
    return kResultReady;
}

int32_t CardGciFolder::fast_delete(int32_t fileNo) {
    if (state_ != kResultReady) return state_;
    FileRecord* r = live(fileNo);
    if (r == nullptr) return kResultNoFile;
    // Deletion moves the file into a subfolder, which open() does not descend into.
    fs::path deleted = folder_ / "_deleted";
    if (!io::create_directories(deleted)) return kResultIoError;
    std::error_code ec;
    fs::rename(file_path(*r), deleted / r->file_name, ec);
    if (ec) return kResultIoError;
    r->open = 0;
    // The record stays as a placeholder so that later files keep their numbers. Clearing dirty
    // drops status changes not yet committed.
    r->removed = 1;
    r->dirty = 0;
    return kResultReady;
}

int32_t CardGciFolder::delete_file(const char* name) {
    if (state_ != kResultReady) return state_;
    int32_t index = find_file(name);
    if (index < 0) return kResultNoFile;
    return fast_delete(index);
}

int32_t CardGciFolder::delete_open_file(CardFileHandle& handle) { return fast_delete(handle.fileNo); }

int32_t CardGciFolder::rename_file(const char* old_name, const char* new_name) {
    if (state_ != kResultReady) return state_;
    if (old_name == nullptr || new_name == nullptr) return kResultFatal;
    if (name_length(new_name) > kNameLength) return kResultNameTooLong;
    int32_t index = find_file(old_name);
    if (index < 0) return kResultNoFile;
    if (find_file(new_name) >= 0) return kResultExist;
    std::string canonical = gci_file_name(game_, maker_, new_name);
    if (canonical.empty() || new_name[0] == '\0') return kResultFatal;
    FileRecord& r = files_[size_t(index)];
    fs::path old_path = file_path(r);
    fs::path new_path = folder_ / canonical;
    // Names that differ only in replaced characters share a host path. Renaming "a:b" to "a?b"
    // keeps "a_b", so the file is rewritten in place and the occupancy check is skipped.
    bool moved = old_path != new_path;
    if (moved) {
        int32_t inspected = inspect(new_path);
        if (inspected == kResultReady) return kResultExist;
        if (inspected != kResultNoFile) return kResultIoError;
    }
    auto bytes = io::read_whole(old_path);
    // A size other than the recorded one means the file changed on disk since it was scanned or
    // created, so the rename stops before writing anything.
    if (!bytes || bytes->size() != r.file_size) return kResultIoError;
    DirEntry renamed = r.entry;
    copy_card_name(renamed.file_name, new_name);
    DirEntry be = on_card(renamed);
    std::memcpy(bytes->data(), &be, sizeof(be));
    // The new file is complete before the old one is removed, so a failure here leaves the old
    // file in place.
    if (!io::write_whole(new_path, *bytes)) return kResultIoError;
    if (moved) {
        std::error_code ec;
        if (!fs::remove(old_path, ec) || ec) {
            std::error_code ec2;
            // The old file could not be removed, so the new copy is taken back. If that fails too,
            // the table can no longer be relied on to match the disk, and the card leaves the
            // ready state.
            if (!fs::remove(new_path, ec2) || ec2) state_ = kResultIoError;
            return kResultIoError;
        }
    }
    r.entry = renamed;
    r.file_name = canonical;
    // The header just written came from the in-memory entry, so it already carried any pending
    // status changes.
    r.dirty = 0;
    return kResultReady;
}

int32_t CardGciFolder::write(CardFileHandle& handle, const void* data, int32_t length) {
    FileRecord* r = live(handle.fileNo);
    if (r == nullptr || !r->open) return kResultNoCard;
    // Cannot wrap below zero, because open() and create_file() only record sizes of at least the
    // header.
    uint64_t data_size = r->file_size - kGciHeaderSize;
    if (!span_inside(handle, length, data_size)) return kResultLimit;
    if (length > 0 && data == nullptr) return kResultFatal;
    CardFile file = CardFile::open(file_path(*r), false);
    if (!file.valid()) return kResultNoFile;
    // Handle positions count from the start of the data, so position 0 lies at byte 64 of the
    // file.
    return file.write(data, size_t(length), int64_t(kGciHeaderSize) + handle.offset) ? kResultReady : kResultIoError;
}

int32_t CardGciFolder::read(CardFileHandle& handle, void* buffer, int32_t length) {
    FileRecord* r = live(handle.fileNo);
    if (r == nullptr || !r->open) return kResultNoCard;
    uint64_t data_size = r->file_size - kGciHeaderSize;
    if (!span_inside(handle, length, data_size)) return kResultLimit;
    if (length > 0 && buffer == nullptr) return kResultFatal;
    CardFile file = CardFile::open(file_path(*r), false);
    if (!file.valid()) return kResultNoFile;
    return file.read(buffer, size_t(length), int64_t(kGciHeaderSize) + handle.offset) ? kResultReady : kResultIoError;
}

void CardGciFolder::seek(CardFileHandle& handle, int32_t offset, int32_t whence) {
    FileRecord* r = live(handle.fileNo);
    if (r == nullptr || !r->open) return;
    int64_t data_size = int64_t(r->file_size - kGciHeaderSize);
    int64_t next = handle.offset;
    if (whence == 0) next = offset;
    else if (whence == 1) next = int64_t(handle.offset) + offset;
    else if (whence == 2) next = data_size - offset;
    else return;
    // Out-of-range positions are refused later by read and write.
    if (next < INT32_MIN || next > INT32_MAX) next = -1;
    handle.offset = int32_t(next);
}

int32_t CardGciFolder::get_status(int32_t fileNo, CardStat& stat) {
    FileRecord* r = live(fileNo);
    if (r == nullptr) return kResultNoFile;
    fill_status(r->entry, stat);
    return kResultReady;
}

int32_t CardGciFolder::get_status_of(const CardFileHandle& handle, CardStat& stat) { return get_status(handle.fileNo, stat); }

int32_t CardGciFolder::set_status(int32_t fileNo, const CardStat& stat) {
    FileRecord* r = live(fileNo);
    if (r == nullptr) return kResultNoFile;
    apply_status(r->entry, stat);
    // The file on disk keeps its old header until commit(), and close() before that discards the
    // change.
    r->dirty = 1;
    return kResultReady;
}

int32_t CardGciFolder::set_status_of(const CardFileHandle& handle, const CardStat& stat) {
    return set_status(handle.fileNo, stat);
}

void CardGciFolder::set_game_code(const char* code) {
    // The copy includes the NUL. A null code or one of the wrong length leaves the previous code
    // in force.
    if (code != nullptr && std::strlen(code) == 4) std::memcpy(game_, code, 5);
}

const char* CardGciFolder::game_code() const { return std::strlen(game_) == 4 ? game_ : nullptr; }

void CardGciFolder::set_maker_code(const char* code) {
    if (code != nullptr && std::strlen(code) == 2) std::memcpy(maker_, code, 3);
}

const char* CardGciFolder::maker_code() const { return std::strlen(maker_) == 2 ? maker_ : nullptr; }

// A folder has no card header block, so the serial number and the header checksums are reported as
// zero.
void CardGciFolder::serial(uint64_t& out) { out = 0; }

void CardGciFolder::header_checksums(uint16_t& checksum, uint16_t& inverse) {
    checksum = 0;
    inverse = 0;
}

int32_t CardGciFolder::free_space(int32_t& bytes, int32_t& files) {
    int64_t free_bytes = int64_t(kGciCapacityBlocks) * kBlockSize;
    int32_t live_files = 0;
    for (const FileRecord& r : files_) {
        if (r.removed) continue;
        free_bytes -= int64_t(r.entry.block_count) * kBlockSize;
        ++live_files;
    }
    // open() limits the number of files but not their total blocks, so the balance can fall below
    // zero; bytes then reads 0. An empty folder gives 2043 * 8192 = 16736256.
    bytes = free_bytes < 1 ? 0 : int32_t(free_bytes);
    files = kGciCapacityFiles - live_files;
    return int32_t(free_bytes);
}

uint16_t CardGciFolder::encoding(uint16_t& out) {
    out = encoding_;
    return encoding_;
}

// Makes the folder exist and the card ready; slot and size are ignored. Existing files and records
// are kept, and the encoding lives in memory only.
int32_t CardGciFolder::format(int32_t, uint16_t, uint16_t encoding) {
    encoding_ = encoding;
    if (folder_.empty()) return kResultIoError;
    if (!io::create_directories(folder_)) return kResultIoError;
    state_ = kResultReady;
    return kResultReady;
}

// Writes just the 64-byte header of each dirty record. It stops at the first failure, so later
// records stay dirty for another call.
int32_t CardGciFolder::commit() {
    if (state_ != kResultReady) return state_;
    for (FileRecord& r : files_) {
        if (r.removed || !r.dirty) continue;
        CardFile file = CardFile::open(file_path(r), false);
        DirEntry be = on_card(r.entry);
        if (file.valid() && file.write(&be, sizeof(be), 0)) {
            r.dirty = 0;
            continue;
        }
        // After a failed write the entry on disk is loaded back, which drops the pending change
        // but keeps table and file in agreement and the card ready. Only if that read fails as
        // well does the card go into the error state.
        DirEntry disk;
        if (file.valid() && file.read(&disk, sizeof(disk), 0)) {
            swap_entry(disk);
            r.entry = disk;
            r.dirty = 0;
        } else {
            state_ = kResultIoError;
        }
        return kResultIoError;
    }
    return kResultReady;
}

bool CardGciFolder::open(const fs::path& path) {
    files_.clear();
    // The state tells a caller why opening failed: no card while the path is not known to be a
    // directory, an I/O error once it is, and broken for too many files.
    state_ = kResultNoCard;
    folder_ = path;
    std::string folder_text = corvane::file::to_utf8(path);
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec) {
        if (!not_found(ec)) kLog.warn("Failed to inspect GCI folder '{}': {}", folder_text, ec.message());
        return false;
    }
    if (!fs::is_directory(st)) return false;
    state_ = kResultIoError;
    fs::directory_iterator it(path, ec);
    if (ec) {
        kLog.warn("Failed to enumerate GCI folder '{}': {}", folder_text, ec.message());
        return false;
    }
    // Collected aside and moved into files_ only on success, so a failed scan leaves the table
    // empty. Records follow the directory's iteration order, so file numbers may differ between
    // two opens.
    std::vector<FileRecord> table;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path entry_path = it->path();
        std::string full = corvane::file::to_utf8(entry_path);
        if (entry_path.extension() != ".gci") continue;
        std::string file_name = corvane::file::to_utf8(entry_path.filename());
        if (!is_canonical_gci_name(file_name)) {
            kLog.debug("Ignoring GCI file with a noncanonical filename: '{}'", full);
            continue;
        }
        std::error_code sec;
        fs::file_status est = fs::symlink_status(entry_path, sec);
        if (sec) {
            kLog.warn("Failed to inspect GCI folder entry '{}': {}", full, sec.message());
            return false;
        }
        if (est.type() != fs::file_type::regular) continue;
        DirEntry e;
        if (!io::open_readable(entry_path)) {
            kLog.warn("Failed to open GCI file '{}'", full);
            return false;
        }
        if (!io::read_range(entry_path, &e, sizeof(e), 0)) {
            kLog.warn("Failed to read GCI file '{}'", full);
            return false;
        }
        swap_entry(e);
        // The name field has no NUL when all 32 characters are used, hence the bounded length.
        std::string identity = gci_file_name(std::string_view(e.game_code, 4), std::string_view(e.maker_code, 2),
                                             std::string_view(e.file_name, strnlen(e.file_name, kNameLength)));
        // A copied or hand-renamed file is skipped here, so records always have a host name that
        // agrees with their entry.
        if (identity != file_name) {
            kLog.debug("Ignoring GCI file whose filename does not match its CARD identity: '{}'", full);
            continue;
        }
        // Reached by the 128th accepted file; ignored files do not count.
        if (table.size() >= size_t(kGciCapacityFiles)) {
            state_ = kResultBroken;
            return false;
        }
        uint64_t size = io::file_size(entry_path);
        // The size must match exactly: 3 blocks need 64 + 24576 = 24640 bytes. One mismatch fails
        // the whole open rather than hiding the file.
        if (size < kGciHeaderSize || e.block_count == 0 ||
            size != kGciHeaderSize + uint64_t(e.block_count) * kBlockSize) {
            kLog.warn("Invalid GCI file size: '{}'", full);
            return false;
        }
        table.push_back(FileRecord{e, size, file_name, 0, 0, 0});
    }
    // A failed increment turns the iterator into the end iterator, so the loop ends as if
    // complete; without this test a partial table would be accepted.
    if (ec) {
        kLog.warn("Failed to continue enumerating GCI folder '{}': {}", folder_text, ec.message());
        return false;
    }
    files_ = std::move(table);
    state_ = kResultReady;
    return true;
}

void CardGciFolder::close() {
    // Uncommitted status changes are lost here. The game and maker codes and the encoding stay set
    // for the next open().
    files_.clear();
    folder_.clear();
    state_ = kResultNoCard;
}

// Always empty, even with a folder open; folder() gives the real location.
fs::path CardGciFolder::path() const { return {}; }

int32_t CardGciFolder::check() { return state_; }

// Looks only at the path itself and leaves this object's state alone, so it can be called before
// open().
ProbeResult CardGciFolder::probe(const fs::path& path) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(path, ec);
    if (!ec && st.type() == fs::file_type::directory) return {kResultReady, 128, int32_t(kBlockSize)};
    return {kResultNoCard, 0, 0};
}

}  // namespace corvane::card
