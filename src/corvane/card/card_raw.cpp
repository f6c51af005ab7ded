/*
 * Keeps the metadata of one raw card image in memory and maps file operations onto its block
 * chains. open() reads the system area, and load(), called on demand by the file operations,
 * checks it and picks the live directory and allocation table. A metadata change edits a copy of
 * the live pair, which commit_to_memory() stores over the older pair and marks dirty. commit(),
 * write() or close() then brings it to disk through an io::Patch. When such a disk write fails,
 * reopen() drops the state in memory so that the next load starts again from the file.
 */
#include "corvane/card/card_raw.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include "corvane/card/card_io.h"
#include "corvane/card/card_log.h"
#include "corvane/core/file.h"

namespace corvane::card {

namespace fs = std::filesystem;
using detail::kLog;

namespace {

// Block 0 holds the header, blocks 1 and 2 the directory copies, and blocks 3 and 4 the allocation
// table copies.
constexpr uint32_t kDirOffset[2] = {1 * kBlockSize, 2 * kBlockSize};
constexpr uint32_t kBatOffset[2] = {3 * kBlockSize, 4 * kBlockSize};

// Enters the serial of a freshly formatted card, one row per slot.
constexpr char kIdentifier[2][13] = {"CORVANECARDA", "CORVANECARDB"};

void null_file_line() { std::fputs("Attempted to access null file\n", stderr); }

// A code is stored either empty or at its full length, so an unset one reaches the lookup
// functions as null. The pointer belongs to the string and goes stale when that code is changed.
const char* code_or_null(const std::string& code, size_t length) {
    return code.size() == length ? code.c_str() : nullptr;
}

}  // namespace

CardRawFile::~CardRawFile() { close(); }

// A null or wrongly sized code keeps the earlier value here, whereas null passed to
// set_game_code() or set_maker_code() clears it.
void CardRawFile::initialize(const char* game, const char* maker) {
    std::memset(&header_, 0xFF, sizeof(header_));
    if (game != nullptr && std::strlen(game) == 4) game_ = game;
    if (maker != nullptr && std::strlen(maker) == 2) maker_ = maker;
}

// Works on locals and assigns the members only after every check has passed, so a refused card
// leaves the earlier state in place and loaded_ false. Once loaded, further calls return at once
// and do not look at the disk again.
int32_t CardRawFile::load() {
    if (loaded_) return kResultReady;
    // disk_ is filled only by a complete read in open(), so any other size means there is no card
    // to parse.
    if (!file_.valid() || disk_.size() != kSystemBlocks * kBlockSize) return kResultNoCard;
    Header header;
    std::memcpy(&header, disk_.data(), kBlockSize);
    swap_header(header);
    // A card whose header or size is wrong is refused before anything is read from it.
    if (!valid_card_size(header.size_mbit)) return kResultBroken;
    // Each megabit is 16 blocks: a size_mbit of 4 needs 64 blocks.
    uint64_t need = uint64_t(header.size_mbit) * 16 * kBlockSize;
    uint64_t have = file_.size();
    // A longer file is accepted. A file short by exactly kLegacyShortfall passes only while
    // legacy_repair() is running.
    if (have < need && !(repairing_ && have == need - kLegacyShortfall)) return kResultBroken;
    Directory dir[2];
    Bat bat[2];
    for (int i = 0; i < 2; ++i) {
        std::memcpy(&dir[i], disk_.data() + kDirOffset[i], kBlockSize);
        std::memcpy(&bat[i], disk_.data() + kBatOffset[i], kBlockSize);
        swap_directory(dir[i]);
        swap_bat(bat[i]);
    }
    bool dir_ok[2] = {verify(dir[0]), verify(dir[1])};
    bool bat_ok[2] = {verify(bat[0]), verify(bat[1])};
    if (!verify(header) || !(dir_ok[0] || dir_ok[1]) || !(bat_ok[0] || bat_ok[1])) return kResultBroken;
    // One good copy of each structure is enough. It replaces the bad one, so both copies are valid
    // from here on and the next metadata write puts two good ones on disk.
    if (dir_ok[0] != dir_ok[1]) dir[dir_ok[0] ? 1 : 0] = dir[dir_ok[0] ? 0 : 1];
    if (bat_ok[0] != bat_ok[1]) bat[bat_ok[0] ? 1 : 0] = bat[bat_ok[0] ? 0 : 1];
    header_ = header;
    dir_[0] = dir[0];
    dir_[1] = dir[1];
    bat_[0] = bat[0];
    bat_[1] = bat[1];
    block_count_ = uint32_t(header.size_mbit) * 16;
    // The higher update counter marks the newer copy, and copy 1 wins a tie. Directory and
    // allocation table are chosen independently of each other.
    live_dir_ = dir_[1].update_counter >= dir_[0].update_counter ? 1 : 0;
    live_bat_ = bat_[1].update_counter >= bat_[0].update_counter ? 1 : 0;
    loaded_ = true;
    return kResultReady;
}

// Depends on the live table and block_count_, so it has meaning only after load() or format() has
// set them.
bool CardRawFile::chain_ok(const DirEntry& entry) const {
    return chain_valid(live_bat_block(), entry.first_block, entry.block_count, block_count_);
}

// Overwrites the older copy and makes it live, leaving the previous state untouched in the other
// one. If copy 1 is live with counter 7, copy 0 receives the new contents with counter 8 and
// becomes live. Callers may pass live_bat_block() itself when only the directory changed, because
// the target is the other copy. Nothing reaches the disk here.
void CardRawFile::commit_to_memory(const Directory& dir, const Bat& bat) {
    int old_dir = live_dir_;
    live_dir_ ^= 1;
    dir_[live_dir_] = dir;
    dir_[live_dir_].update_counter = uint16_t(dir_[old_dir].update_counter + 1);
    update_checksums(dir_[live_dir_]);
    int old_bat = live_bat_;
    live_bat_ ^= 1;
    bat_[live_bat_] = bat;
    bat_[live_bat_].update_counter = uint16_t(bat_[old_bat].update_counter + 1);
    update_checksums(bat_[live_bat_]);
    dirty_ = true;
}

// Converts copies to on-card byte order, since the swap functions work in place and the members
// must stay in memory order. The header's checksums are not recomputed, so whoever changes header_
// has to update them first, as format() does.
bool CardRawFile::write_metadata(io::Patch& patch) {
    Header h = header_;
    swap_header(h);
    if (!patch.write(0, &h, sizeof(h))) return false;
    for (int i = 0; i < 2; ++i) {
        Directory d = dir_[i];
        // Checksums are computed before the swap because load() verifies them after swapping back.
        update_checksums(d);
        swap_directory(d);
        if (!patch.write(kDirOffset[i], &d, sizeof(d))) return false;
        Bat b = bat_[i];
        update_checksums(b);
        swap_bat(b);
        if (!patch.write(kBatOffset[i], &b, sizeof(b))) return false;
    }
    return true;
}

// Returns to the state on disk: open() clears loaded_ and dirty_, so unsaved metadata changes are
// lost. The local copy avoids passing open() a reference to the member it assigns.
bool CardRawFile::reopen() {
    fs::path p = path_;
    return open(p);
}

// The blocks have to be freed first, because clearing the entry wipes the start and length of its
// chain.
void CardRawFile::release(Directory&, Bat& bat, DirEntry& entry) {
    if (entry.first_block != kChainEnd) free_blocks(bat, entry.first_block, entry.block_count);
    clear_entry(entry);
}

// Expects a loaded card. Every failure returns before commit_to_memory(), so the live copies are
// then unchanged.
int32_t CardRawFile::delete_index(int32_t index) {
    Directory dir = live_dir();
    Bat bat = live_bat_block();
    DirEntry* e = entry_at(dir, index);
    if (e == nullptr || entry_free(*e)) return kResultNoFile;
    // An entry without blocks can still be deleted, but a damaged chain is refused, as freeing
    // along it could release blocks of other files.
    if (e->first_block != kChainEnd && !chain_ok(*e)) return kResultBroken;
    release(dir, bat, *e);
    commit_to_memory(dir, bat);
    return kResultReady;
}

int32_t CardRawFile::fast_open(int32_t fileNo, CardFileHandle& handle) {
    if (int32_t r = load(); r != kResultReady) return r;
    handle = {-1, 0};
    const DirEntry* e = entry_at(live_dir(), fileNo);
    if (e == nullptr || entry_free(*e)) return kResultNoFile;
    handle = {fileNo, 0};
    return kResultReady;
}

int32_t CardRawFile::open_file(const char* name, CardFileHandle& handle) {
    if (int32_t r = load(); r != kResultReady) return r;
    handle = {-1, 0};
    const DirEntry* e = find_entry(live_dir(), code_or_null(game_, 4), code_or_null(maker_, 2), name);
    if (e == nullptr) return kResultNoFile;
    handle = {entry_index(live_dir(), e), 0};
    return kResultReady;
}

// Reserves the entry and its blocks in memory only; the contents are not cleared, and the file
// reaches the disk with the next write() or commit(). The handle's fileNo is -1 on failure after
// loading, and its offset is left as it was.
int32_t CardRawFile::create_file(const char* name, uint32_t size, CardFileHandle& handle) {
    if (int32_t r = load(); r != kResultReady) return r;
    handle.fileNo = -1;
    if (size == 0 || size % kBlockSize != 0 || name == nullptr) return kResultFatal;
    // The bounded scan reads at most kNameLength + 1 characters. A name of exactly kNameLength is
    // allowed and fills the whole field.
    if (strnlen(name, kNameLength + 1) > kNameLength) return kResultNameTooLong;
    const char* game = code_or_null(game_, 4);
    const char* maker = code_or_null(maker_, 2);
    if (find_entry(live_dir(), game, maker, name) != nullptr) return kResultExist;
    uint32_t blocks = size / kBlockSize;
    if (live_bat_block().free_blocks < blocks) return kResultInsSpace;
    if (!has_free_entry(live_dir())) return kResultNoEntry;
    // Both structures are edited as copies, so the failure exit below simply discards a half-made
    // file.
    Directory dir = live_dir();
    Bat bat = live_bat_block();
    DirEntry* e = create_entry(dir, game, maker, name);
    uint16_t first = e != nullptr ? allocate_blocks(bat, blocks, block_count_) : kChainEnd;
    if (e == nullptr || first == kChainEnd) return kResultFatal;
    e->mod_time = uint32_t(card_time_now());
    e->first_block = first;
    e->block_count = uint16_t(blocks);
    handle.fileNo = entry_index(dir, e);
    commit_to_memory(dir, bat);
    return kResultReady;
}

// Handles hold no resources, so closing only rewinds. fileNo stays valid for further use, and
// pending changes are not written here.
int32_t CardRawFile::close_file(CardFileHandle& handle) {
    handle.offset = 0;
    return kResultReady;
}

int32_t CardRawFile::fast_delete(int32_t fileNo) {
    if (int32_t r = load(); r != kResultReady) return r;
    return delete_index(fileNo);
}

int32_t CardRawFile::delete_file(const char* name) {
    if (int32_t r = load(); r != kResultReady) return r;
    const DirEntry* e = find_entry(live_dir(), code_or_null(game_, 4), code_or_null(maker_, 2), name);
    if (e == nullptr) return kResultNoFile;
    return delete_index(entry_index(live_dir(), e));
}

int32_t CardRawFile::delete_open_file(CardFileHandle& handle) {
    if (handle.fileNo == -1) {
        null_file_line();
        return kResultNoFile;
    }
    return fast_delete(handle.fileNo);
}

int32_t CardRawFile::rename_file(const char* old_name, const char* new_name) {
    if (int32_t r = load(); r != kResultReady) return r;
    if (old_name == nullptr || new_name == nullptr) return kResultFatal;
    if (strnlen(new_name, kNameLength + 1) > kNameLength) return kResultNameTooLong;
    const char* game = code_or_null(game_, 4);
    const char* maker = code_or_null(maker_, 2);
    Directory dir = live_dir();
    DirEntry* e = find_entry(dir, game, maker, old_name);
    if (e == nullptr) return kResultNoFile;
    // Renaming a file to its current name also ends here, since the lookup finds the file itself.
    if (find_entry(dir, game, maker, new_name) != nullptr) return kResultExist;
    copy_card_name(e->file_name, new_name);
    commit_to_memory(dir, live_bat_block());
    return kResultReady;
}

// Writes into a temporary copy of the whole image and commits it once, so a failure partway leaves
// the card file as it was. The offset moves only on success. The span must lie inside the blocks
// already allocated, because files do not grow. A zero length still commits, which flushes pending
// metadata.
int32_t CardRawFile::write(CardFileHandle& handle, const void* data, int32_t length) {
    if (int32_t r = load(); r != kResultReady) return r;
    if (handle.fileNo == -1) {
        null_file_line();
        return kResultNoFile;
    }
    const DirEntry* e = entry_at(live_dir(), handle.fileNo);
    if (e == nullptr || entry_free(*e)) return kResultNoFile;
    uint64_t data_size = uint64_t(e->block_count) * kBlockSize;
    if (!span_inside(handle, length, data_size)) return kResultLimit;
    if (length > 0 && data == nullptr) return kResultFatal;
    if (!chain_ok(*e)) return kResultBroken;
    io::Patch patch(path_);
    if (!patch.ok()) {
        reopen();
        return kResultIoError;
    }
    const Bat& bat = live_bat_block();
    uint16_t block = e->first_block;
    // Walks to the block holding the offset. For offset kBlockSize + 100 and length kBlockSize,
    // one block is skipped, the first piece is kBlockSize - 100 bytes and the last 100 go to the
    // start of the following block.
    for (uint32_t i = 0; i < uint32_t(handle.offset) / kBlockSize; ++i) block = next_block(bat, block);
    uint32_t within = uint32_t(handle.offset) % kBlockSize;
    auto* src = static_cast<const uint8_t*>(data);
    uint32_t remaining = uint32_t(length);
    while (remaining > 0) {
        // Keeps the data out of the system blocks and inside the image.
        if (block < kFirstDataBlock || block >= block_count_) {
            reopen();
            return kResultBroken;
        }
        uint32_t piece = std::min(remaining, kBlockSize - within);
        if (!patch.write(uint64_t(block) * kBlockSize + within, src, piece)) {
            reopen();
            return kResultIoError;
        }
        src += piece;
        remaining -= piece;
        within = 0;
        block = next_block(bat, block);
    }
    // Pending metadata joins the same commit, so a new file's entry, its block chain and its data
    // appear on disk together.
    if ((dirty_ && !write_metadata(patch)) || !patch.commit()) {
        reopen();
        return kResultIoError;
    }
    dirty_ = false;
    handle.offset += length;
    return kResultReady;
}

// Follows the chain like write(), with the same bounds. The offset advances only after the whole
// length was read; on failure the buffer may already be partly filled.
int32_t CardRawFile::read(CardFileHandle& handle, void* buffer, int32_t length) {
    if (int32_t r = load(); r != kResultReady) return r;
    if (handle.fileNo == -1) {
        null_file_line();
        return kResultNoFile;
    }
    const DirEntry* e = entry_at(live_dir(), handle.fileNo);
    if (e == nullptr || entry_free(*e)) return kResultNoFile;
    uint64_t data_size = uint64_t(e->block_count) * kBlockSize;
    if (!span_inside(handle, length, data_size)) return kResultLimit;
    // Tested before the buffer, so a null buffer is fine for a zero length.
    if (length == 0) return kResultReady;
    if (buffer == nullptr) return kResultFatal;
    if (!chain_ok(*e)) return kResultBroken;
    const Bat& bat = live_bat_block();
    uint16_t block = e->first_block;
    for (uint32_t i = 0; i < uint32_t(handle.offset) / kBlockSize; ++i) block = next_block(bat, block);
    uint32_t within = uint32_t(handle.offset) % kBlockSize;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t remaining = uint32_t(length);
    while (remaining > 0) {
        if (block == kChainEnd) return kResultNoFile;
        uint32_t piece = std::min(remaining, kBlockSize - within);
        if (!file_.read(out, piece, int64_t(block) * kBlockSize + within)) return kResultFatal;
        out += piece;
        remaining -= piece;
        within = 0;
        block = next_block(bat, block);
    }
    handle.offset += length;
    return kResultReady;
}

// Whence 0 counts from the start, 1 from the current position and 2 backwards from the end, so
// offset 16 with whence 2 lands 16 bytes before the end. Other values leave the position alone.
// The result is not limited to the file; read() and write() check the span.
void CardRawFile::seek(CardFileHandle& handle, int32_t offset, int32_t whence) {
    if (handle.fileNo == -1) {
        null_file_line();
        return;
    }
    if (load() != kResultReady) return;
    const DirEntry* e = entry_at(live_dir(), handle.fileNo);
    if (e == nullptr || entry_free(*e)) return;
    int64_t next = handle.offset;
    if (whence == 0) next = offset;
    else if (whence == 1) next = int64_t(handle.offset) + offset;
    else if (whence == 2) next = int64_t(e->block_count) * kBlockSize - offset;
    // A position that does not fit the handle's 32-bit offset is stored as -1.
    if (next < INT32_MIN || next > INT32_MAX) next = -1;
    handle.offset = int32_t(next);
}

int32_t CardRawFile::get_status(int32_t fileNo, CardStat& stat) {
    if (int32_t r = load(); r != kResultReady) return r;
    const DirEntry* e = entry_at(live_dir(), fileNo);
    if (e == nullptr || entry_free(*e)) return kResultNoFile;
    fill_status(*e, stat);
    return kResultReady;
}

int32_t CardRawFile::get_status_of(const CardFileHandle& handle, CardStat& stat) {
    if (handle.fileNo == -1) {
        null_file_line();
        return kResultNoFile;
    }
    return get_status(handle.fileNo, stat);
}

// Edits the entry in memory only; commit() or a later write() saves it.
int32_t CardRawFile::set_status(int32_t fileNo, const CardStat& stat) {
    if (int32_t r = load(); r != kResultReady) return r;
    Directory dir = live_dir();
    DirEntry* e = entry_at(dir, fileNo);
    if (e == nullptr || entry_free(*e)) return kResultNoFile;
    apply_status(*e, stat);
    commit_to_memory(dir, live_bat_block());
    return kResultReady;
}

int32_t CardRawFile::set_status_of(const CardFileHandle& handle, const CardStat& stat) {
    if (handle.fileNo == -1) {
        null_file_line();
        return kResultNoFile;
    }
    return set_status(handle.fileNo, stat);
}

// Null clears the code, and a code of the wrong length is ignored.
void CardRawFile::set_game_code(const char* code) {
    if (code == nullptr) game_.clear();
    else if (std::strlen(code) == 4) game_ = code;
}

const char* CardRawFile::game_code() const { return code_or_null(game_, 4); }

void CardRawFile::set_maker_code(const char* code) {
    if (code == nullptr) maker_.clear();
    else if (std::strlen(code) == 2) maker_ = code;
}

const char* CardRawFile::maker_code() const { return code_or_null(maker_, 2); }

// XORs the first 32 header bytes as four big-endian 64-bit words. The swap back to on-card order
// makes the result independent of the host's byte order. The card is not loaded here, so the value
// reflects whatever header_ holds at the time.
void CardRawFile::serial(uint64_t& out) {
    Header h = header_;
    swap_header(h);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&h);
    out = 0;
    for (int w = 0; w < 4; ++w) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | bytes[w * 8 + i];
        out ^= v;
    }
}

void CardRawFile::header_checksums(uint16_t& checksum, uint16_t& inverse) {
    checksum = header_.checksum;
    inverse = header_.checksum_inv;
}

// Counts come from the live copies, so files created or deleted but not yet committed are already
// included.
int32_t CardRawFile::free_space(int32_t& bytes, int32_t& files) {
    if (int32_t r = load(); r != kResultReady) return r;
    bytes = int32_t(uint32_t(live_bat_block().free_blocks) * kBlockSize);
    files = free_entry_count(live_dir());
    return kResultReady;
}

uint16_t CardRawFile::encoding(uint16_t& out) {
    out = header_.encoding;
    return out;
}

// Builds a new card at path_ without calling load(), so an image that load() refuses can be
// formatted too. Any unsaved changes are dropped. The file on disk is replaced only by the final
// commit.
int32_t CardRawFile::format(int32_t slot, uint16_t size_mbit, uint16_t encoding) {
    if (!valid_card_size(size_mbit)) return kResultFatal;
    if (path_.empty()) return kResultIoError;
    std::memset(&header_, 0xFF, sizeof(header_));
    uint64_t t = card_time_now();
    header_.format_time = t;
    const char* id = kIdentifier[slot == 1 ? 1 : 0];
    for (int i = 0; i < 12; ++i) {
        // Each serial byte is an identifier character plus the low byte of x: 'C' (0x43) with a
        // low byte of 0x10 gives 0x53. The first round uses the full format time, later ones a
        // value from 0 to 0x7FFF.
        uint64_t x = (t * 1103515245ull + 12345ull) >> 16;
        header_.serial[i] = uint8_t(uint8_t(id[i]) + x);
        t = ((x * 1103515245ull + 12345ull) >> 16) & 0x7FFF;
    }
    header_.sram_bias = 0xFFFFFF40;
    header_.sram_language = 0;
    header_.unknown = 0;
    header_.device_id = 0;
    header_.size_mbit = size_mbit;
    header_.encoding = encoding;
    block_count_ = uint32_t(size_mbit) * 16;
    // Must follow the last header field, because write_metadata() writes these checksums as they
    // are.
    update_checksums(header_);
    for (int i = 0; i < 2; ++i) {
        init_directory(dir_[i]);
        init_bat(bat_[i], block_count_);
    }
    // Copy 1 is also the one load() picks when the counters are equal.
    live_dir_ = 1;
    live_bat_ = 1;
    dirty_ = false;
    bool ok = false;
    {
        io::Patch patch(path_, true);
        ok = patch.ok() && write_metadata(patch);
        std::vector<uint8_t> fill(kBlockSize, 0xFF);
        // Writing every data block gives the file its full length, which load() checks. For 4
        // megabits these are blocks 5 to 63.
        for (uint32_t b = kSystemBlocks; ok && b < block_count_; ++b) {
            ok = patch.write(uint64_t(b) * kBlockSize, fill.data(), fill.size());
        }
        ok = ok && patch.commit();
    }
    if (!ok) {
        // The members already describe the new card, so they have to be dropped in favour of what
        // is on disk.
        reopen();
        return kResultIoError;
    }
    file_ = CardFile::open(path_, false);
    loaded_ = true;
    return file_.valid() ? kResultReady : kResultIoError;
}

// Rewrites the header and both copies of each structure, not just the live ones. On failure the
// unsaved changes are lost, so repeating the call returns kResultReady without saving them.
int32_t CardRawFile::commit() {
    if (!dirty_) return kResultReady;
    bool ok = false;
    {
        io::Patch patch(path_);
        ok = patch.ok() && write_metadata(patch) && patch.commit();
    }
    if (!ok) {
        reopen();
        return kResultIoError;
    }
    dirty_ = false;
    return kResultReady;
}

// Drops unsaved changes of the card held so far; call close() or commit() first to keep them. True
// means only that the system area could be read: damaged metadata shows up later, in load() or
// check().
bool CardRawFile::open(const fs::path& path) {
    loaded_ = false;
    dirty_ = false;
    // Kept even when the open fails, so format() can create a card at this path.
    path_ = path;
    disk_.clear();
    file_ = CardFile::open(path, false);
    std::vector<uint8_t> system(kSystemBlocks * kBlockSize);
    if (!file_.valid() || !file_.read(system.data(), system.size(), 0)) return false;
    disk_ = std::move(system);
    legacy_repair();
    return true;
}

// Completes an image that is exactly kLegacyShortfall bytes short, provided its metadata checks
// out and the absent blocks are unused. Clearing loaded_ on each failure makes the next load()
// apply the normal size rule and refuse the card.
void CardRawFile::legacy_repair() {
    // The size field is read straight from the on-card bytes, high byte first: 0x00 0x04 is 4.
    // Nothing has been parsed yet at this point.
    uint16_t mbit = uint16_t(disk_[34] << 8 | disk_[35]);
    if (!valid_card_size(mbit)) return;
    uint64_t full = uint64_t(mbit) * 16 * kBlockSize;
    uint64_t have = file_.size();
    if (have != full - kLegacyShortfall) return;
    std::string text = corvane::file::to_utf8(path_);
    // Lets load() accept the short file just for this check.
    repairing_ = true;
    int32_t loaded = load();
    int32_t checked = loaded == kResultReady ? check() : loaded;
    repairing_ = false;
    if (checked != kResultReady) {
        kLog.warn("Not repairing legacy raw card image with invalid metadata: {}", text);
        loaded_ = false;
        return;
    }
    // The four blocks at the end are the ones the file lacks, for example 60 to 63 of 64. A
    // nonzero table entry means a file owns the block, and filling it would pass off invented
    // bytes as that file's data.
    for (uint32_t b = block_count_ - 4; b < block_count_; ++b) {
        if (live_bat_block().map[b - kFirstDataBlock] != 0) {
            kLog.warn("Not repairing legacy raw card image because missing block {} is allocated: {}", b, text);
            loaded_ = false;
            return;
        }
    }
    std::vector<uint8_t> fill(kLegacyShortfall, 0xFF);
    if (file_.write(fill.data(), fill.size(), int64_t(have))) {
        kLog.info("Repaired legacy raw card image: {}", text);
    } else {
        kLog.error("Failed to repair legacy raw card image: {}", text);
        loaded_ = false;
    }
}

// Saves pending metadata before letting go of the file. The result of that commit is not reported,
// so a caller who needs it calls commit() first. path_ is kept.
void CardRawFile::close() {
    loaded_ = false;
    if (file_.valid()) {
        commit();
        file_.reset();
    }
}

fs::path CardRawFile::path() const { return path_; }

// Goes further than load() by following the chain of each used entry in the live directory. One
// valid copy of each structure is enough.
int32_t CardRawFile::check() {
    if (!file_.valid()) return kResultNoCard;
    if (int32_t r = load(); r != kResultReady) return r;
    bool ok = verify(header_) && (verify(dir_[0]) || verify(dir_[1])) && (verify(bat_[0]) || verify(bat_[1]));
    if (!ok) return kResultBroken;
    for (const DirEntry& e : live_dir().entries) {
        if (!entry_free(e) && !chain_ok(e)) return kResultBroken;
    }
    return kResultReady;
}

// Looks only at the file's size, not its contents, and leaves the open card alone. Any file whose
// size can be read is reported as ready.
ProbeResult CardRawFile::probe(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec) || ec) return {kResultNoCard, 0, 0};
    uint64_t size = fs::file_size(path, ec);
    if (ec) return {kResultNoCard, 0, 0};
    // One megabit is 2^17 bytes, so 524288 bytes give 4. The mask keeps the value positive as
    // int32_t.
    return {kResultReady, int32_t((size >> 17) & 0x0FFFFFFF), int32_t(kBlockSize)};
}

CardFileHandle CardRawFile::first_file() {
    if (load() != kResultReady) return {-1, 0};
    return {next_entry(live_dir(), 0, code_or_null(game_, 4), code_or_null(maker_, 2)), 0};
}

// Resumes one entry after the handle and uses the codes set at the time of this call, so changing
// them during a walk changes what it finds. A negative fileNo gives -1 again.
CardFileHandle CardRawFile::next_file(const CardFileHandle& handle) {
    if (load() != kResultReady || handle.fileNo < 0) return {-1, 0};
    return {next_entry(live_dir(), handle.fileNo + 1, code_or_null(game_, 4), code_or_null(maker_, 2)), 0};
}

// The pointer leads into the live directory copy. Fetch it again after any change, since
// commit_to_memory() makes the other copy live.
const DirEntry* CardRawFile::entry_of(const CardFileHandle& handle) {
    if (load() != kResultReady) return nullptr;
    const DirEntry* e = entry_at(live_dir(), handle.fileNo);
    return e != nullptr && !entry_free(*e) ? e : nullptr;
}

size_t CardRawFile::export_gci(const char* name, uint8_t* buffer, size_t size) {
    CardFileHandle handle;
    if (open_file(name, handle) != kResultReady) return 0;
    const DirEntry* e = entry_of(handle);
    if (e == nullptr || !chain_ok(*e)) return 0;
    size_t need = kGciEntrySize + size_t(e->block_count) * kBlockSize;
    // Lets a caller ask for the size with a null buffer first and then call again with enough
    // room.
    if (buffer == nullptr || size < need) return need;
    // The entry is swapped as a copy, because the live one has to stay in memory order.
    DirEntry be = *e;
    swap_entry(be);
    std::memcpy(buffer, &be, sizeof(be));
    if (read(handle, buffer + kGciEntrySize, int32_t(need - kGciEntrySize)) != kResultReady) return 0;
    return need;
}

// Checks the bytes first, then deletes, creates and fills in the entry in memory, and saves it all
// with the data in one write. The card's game and maker codes are set to those of the entry and
// stay so afterwards.
bool CardRawFile::import_gci(const uint8_t* bytes, size_t length, bool replace) {
    if (bytes == nullptr || length < kGciEntrySize) return false;
    size_t data = length - kGciEntrySize;
    if (data == 0 || data % kBlockSize != 0 || data > size_t(INT32_MAX)) return false;
    DirEntry e;
    std::memcpy(&e, bytes, sizeof(e));
    swap_entry(e);
    if (e.block_count != data / kBlockSize) return false;
    // Codes are handed on as C strings, where a zero byte would cut them short.
    if (std::memchr(e.game_code, 0, 4) != nullptr || std::memchr(e.maker_code, 0, 2) != nullptr) return false;
    if (e.file_name[0] == '\0') return false;
    if (load() != kResultReady) return false;
    game_.assign(e.game_code, 4);
    maker_.assign(e.maker_code, 2);
    // The extra zero byte ends names that fill the whole field.
    char name[kNameLength + 1] = {};
    std::memcpy(name, e.file_name, kNameLength);
    CardFileHandle existing;
    if (open_file(name, existing) == kResultReady) {
        const DirEntry* old = entry_of(existing);
        // The old file's blocks count as available: with 3 free and 5 in the old file, 8 blocks
        // fit and 9 do not. Testing this before the delete keeps the old file when there is no
        // room.
        if (!replace || old == nullptr ||
            uint64_t(live_bat_block().free_blocks) + old->block_count < e.block_count)
            return false;
        if (delete_index(existing.fileNo) != kResultReady) return false;
    }
    CardFileHandle handle;
    if (create_file(name, uint32_t(data), handle) != kResultReady) {
        // Undoes the deletion above, which so far exists only in memory.
        reopen();
        return false;
    }
    Directory dir = live_dir();
    DirEntry* created = entry_at(dir, handle.fileNo);
    // The imported first_block refers to the card the file came from, so the chain just allocated
    // here is put back after the copy.
    uint16_t first = created->first_block;
    *created = e;
    created->first_block = first;
    created->block_count = uint16_t(data / kBlockSize);
    commit_to_memory(dir, live_bat_block());
    // create_file() does not set the offset.
    handle.offset = 0;
    // Saves the pending metadata along with the data, so the commit() after it normally finds
    // nothing left to do.
    if (write(handle, bytes + kGciEntrySize, int32_t(data)) != kResultReady) return false;
    return commit() == kResultReady;
}

}  // namespace corvane::card
