// The storage behind one card slot: a folder of GCI files or a raw card image.
#pragma once

#include <cstdint>
#include <filesystem>

#include "corvane/card/card_fs.h"

namespace corvane::card {

// The console's CARD result codes.
inline constexpr int32_t kResultReady = 0;
// Failures are negative and success is zero, so one sign test separates them. The numbers have
// gaps (there is no -10 here), so they do not suit a table index.
inline constexpr int32_t kResultNoCard = -3;
inline constexpr int32_t kResultNoFile = -4;
inline constexpr int32_t kResultIoError = -5;
inline constexpr int32_t kResultBroken = -6;
inline constexpr int32_t kResultExist = -7;
inline constexpr int32_t kResultNoEntry = -8;
inline constexpr int32_t kResultInsSpace = -9;
inline constexpr int32_t kResultLimit = -11;
inline constexpr int32_t kResultNameTooLong = -12;
inline constexpr int32_t kResultFatal = -128;

// Holds no link to its storage, so it means something only together with the ICard it is passed
// to. A fresh handle has fileNo -1, which names no file, and offset 0.
struct CardFileHandle {
    int32_t fileNo = -1;
    int32_t offset = 0;
};
// Stops the build when a new member or padding changes the size of the two four-byte fields.
static_assert(sizeof(CardFileHandle) == 8);

// True when `length` bytes from the handle's offset lie inside `data_size` bytes of file data.
inline bool span_inside(const CardFileHandle& handle, int32_t length, uint64_t data_size) {
    // The signs are tested first, because a negative value cast to uint64_t would become huge. The
    // length is compared with what remains instead of being added to the offset, so no sum can
    // wrap. With 100 bytes of data and offset 90, length 10 passes and 11 fails; offset 100 passes
    // only with length 0.
    return handle.offset >= 0 && length >= 0 && uint64_t(handle.offset) <= data_size &&
           uint64_t(length) <= data_size - uint64_t(handle.offset);
}

// The fields have no default values, so an implementation has to fill all three, even when it
// reports a failure.
struct ProbeResult {
    int32_t result;
    int32_t memSize;
    int32_t sectorSize;
};

class ICard {
public:
    // Lets a concrete card be destroyed through an ICard pointer.
    virtual ~ICard() = default;
    virtual void initialize(const char* game, const char* maker) = 0;
    virtual int32_t fast_open(int32_t fileNo, CardFileHandle& handle) = 0;
    virtual int32_t open_file(const char* name, CardFileHandle& handle) = 0;
    virtual int32_t create_file(const char* name, uint32_t size, CardFileHandle& handle) = 0;
    virtual int32_t close_file(CardFileHandle& handle) = 0;
    virtual int32_t fast_delete(int32_t fileNo) = 0;
    virtual int32_t delete_file(const char* name) = 0;
    virtual int32_t delete_open_file(CardFileHandle& handle) = 0;
    virtual int32_t rename_file(const char* old_name, const char* new_name) = 0;
    virtual int32_t write(CardFileHandle& handle, const void* data, int32_t length) = 0;
    virtual int32_t read(CardFileHandle& handle, void* buffer, int32_t length) = 0;
    // Returns nothing, so a caller does not learn here of an offset outside the file; span_inside
    // is the test that rejects one.
    virtual void seek(CardFileHandle& handle, int32_t offset, int32_t whence) = 0;
    virtual int32_t get_status(int32_t fileNo, CardStat& stat) = 0;
    virtual int32_t get_status_of(const CardFileHandle& handle, CardStat& stat) = 0;
    virtual int32_t set_status(int32_t fileNo, const CardStat& stat) = 0;
    virtual int32_t set_status_of(const CardFileHandle& handle, const CardStat& stat) = 0;
    virtual void set_game_code(const char* code) = 0;
    virtual const char* game_code() const = 0;
    virtual void set_maker_code(const char* code) = 0;
    virtual const char* maker_code() const = 0;
    virtual void serial(uint64_t& out) = 0;
    virtual void header_checksums(uint16_t& checksum, uint16_t& inverse) = 0;
    virtual int32_t free_space(int32_t& bytes, int32_t& files) = 0;
    virtual uint16_t encoding(uint16_t& out) = 0;
    virtual int32_t format(int32_t slot, uint16_t size_mbit, uint16_t encoding) = 0;
    virtual int32_t commit() = 0;
    virtual bool open(const std::filesystem::path& path) = 0;
    virtual void close() = 0;
    virtual std::filesystem::path path() const = 0;
    virtual int32_t check() = 0;
    virtual ProbeResult probe(const std::filesystem::path& path) = 0;
};

}  // namespace corvane::card
