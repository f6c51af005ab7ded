// The layer's memory-card API: two slots (A = channel 0, B = channel 1), each with one card
// storage object, and the console's card calls over them. Everything completes on the
// calling thread; the asynchronous variants call their callback before returning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "corvane/card/card_fs.h"
#include "corvane/card/icard.h"

namespace corvane::card {

// The kind and the path code number the same two storage forms differently: raw is 0 as a kind but
// 2 as a path code, while the GCI folder is 1 in both. All four are plain uint32_t, so the
// compiler accepts one in place of the other, and a mix-up stays hidden as long as the folder form
// is used.
inline constexpr uint32_t kKindRaw = 0;
inline constexpr uint32_t kKindGciFolder = 1;
inline constexpr uint32_t kPathGciFolder = 1;
inline constexpr uint32_t kPathRaw = 2;
inline constexpr uint32_t kSectorSize = 8192;

// A plain value with no destructor, so letting one go out of scope closes nothing. The zero
// defaults are also usable values (channel 0 is slot A), so a fresh object can't be told from one
// that names file 0 there.
struct CardFileInfo {
    int32_t chan = 0;
    int32_t fileNo = 0;
    int32_t offset = 0;
    int32_t iBlock = 0;
    // Sixteen bits hold at most 65535, one short of eight 8192-byte sectors (65536), so a byte
    // count doesn't fit here in general.
    uint16_t length = 0;
};

using CARDCallback = void (*)(int32_t chan, int32_t result);
using RawListCallback = void (*)(const char* name, void* user);

// Paths.
const char* region_name(const char* game_code);
std::filesystem::path build_card_path(const std::filesystem::path& base, const char* game_code, uint32_t path_code,
                                      int32_t slot);
uint32_t slot_kind(int32_t slot);
uint64_t copy_path(const std::filesystem::path& path, char* buffer, size_t size);
uint64_t get_card_path(const char* game_code, uint32_t path_code, int32_t slot, char* buffer, size_t size);
// Gives an empty string when the region is null or empty, when no user folder can be worked out,
// or when the card isn't there. Slot 0 means card A and any other value means card B, so a caller
// must range-check the slot itself.
std::string find_dolphin_card(int32_t slot, const char* region, bool gci_folder);

// Set-up before CARDInit.
void set_card_kind(uint32_t kind);
// The game code (the first four characters of the disc's game ID) that picks the region of
// the paths CARDSetBasePath and CARDDetectDolphin build.
void set_layer_game_code(const char* game_id);
// Set per channel, unlike set_layer_game_code, which takes no channel and serves the path
// building.
void set_game_identity(int32_t chan, const char* game_code, const char* maker_code);
void CARDSetBasePath(const char* path, int32_t slot);
void CARDDetectDolphin(int32_t slot);

void CARDInit(const char* game_code, const char* maker_code);

int32_t CARDGetResultCode(int32_t chan);
int32_t CARDCheck(int32_t chan);
// As the callback runs inside the call, whatever it reads must be set up beforehand, and the
// caller must not hold a non-recursive lock that the callback also takes.
int32_t CARDCheckAsync(int32_t chan, CARDCallback callback);
int32_t CARDCheckEx(int32_t chan, int32_t* xfer_bytes);
int32_t CARDCheckExAsync(int32_t chan, int32_t* xfer_bytes, CARDCallback callback);
int32_t CARDMount(int32_t chan, void* work_area, CARDCallback detach);
// detach comes before attach and both have the same type, so swapped arguments compile without
// complaint.
int32_t CARDMountAsync(int32_t chan, void* work_area, CARDCallback detach, CARDCallback attach);
int32_t CARDUnmount(int32_t chan);
bool card_present(int32_t chan);
int32_t CARDProbeEx(int32_t chan, int32_t* mem_size, int32_t* sector_size);
// The blocking partner of CARDFormatAsync: the same parameters without the callback. The create,
// delete, fast delete, rename and read pairs are likewise split between a lower-case name and a
// CARD name.
int32_t format_card(int32_t chan);
int32_t CARDFormatAsync(int32_t chan, CARDCallback callback);
int32_t CARDFreeBlocks(int32_t chan, int32_t* bytes_free, int32_t* files_free);
int32_t CARDGetSectorSize(int32_t chan, uint32_t* size);
int32_t CARDGetSerialNo(int32_t chan, uint64_t* serial);
int32_t CARDGetEncoding(int32_t chan, uint16_t* encoding);
int32_t CARDOpen(int32_t chan, const char* name, CardFileInfo* info);
int32_t fast_open_file(int32_t chan, int32_t fileNo, CardFileInfo* info);
int32_t CARDClose(CardFileInfo* info);
int32_t create_file(int32_t chan, const char* name, uint32_t size, CardFileInfo* info);
int32_t CARDCreateAsync(int32_t chan, const char* name, uint32_t size, CardFileInfo* info, CARDCallback callback);
int32_t delete_file(int32_t chan, const char* name);
int32_t CARDDeleteAsync(int32_t chan, const char* name, CARDCallback callback);
int32_t fast_delete_file(int32_t chan, int32_t fileNo);
int32_t CARDFastDeleteAsync(int32_t chan, int32_t fileNo, CARDCallback callback);
int32_t rename_file(int32_t chan, const char* old_name, const char* new_name);
int32_t CARDRenameAsync(int32_t chan, const char* old_name, const char* new_name, CARDCallback callback);
// length comes before offset, here and in the write calls. Both are int32_t, so the compiler can't
// catch a swapped pair.
int32_t read_file(CardFileInfo* info, void* buffer, int32_t length, int32_t offset);
int32_t CARDReadAsync(CardFileInfo* info, void* buffer, int32_t length, int32_t offset, CARDCallback callback);
int32_t CARDWrite(CardFileInfo* info, const void* buffer, int32_t length, int32_t offset);
int32_t CARDWriteAsync(CardFileInfo* info, const void* buffer, int32_t length, int32_t offset, CARDCallback callback);
int32_t CARDGetStatus(int32_t chan, int32_t fileNo, CardStat* stat);
int32_t CARDSetStatus(int32_t chan, int32_t fileNo, const CardStat* stat);
int32_t CARDSetStatusAsync(int32_t chan, int32_t fileNo, const CardStat* stat, CARDCallback callback);

// Stubs.
int32_t CARDGetAttributes(int32_t chan, int32_t fileNo, uint8_t* attributes);
int32_t CARDGetMemSize(int32_t chan, uint16_t* size);
int32_t __CARDGetStatusEx(int32_t chan, int32_t fileNo, void* entry);
int32_t CARDGetXferredBytes(int32_t chan);
int32_t CARDSetAttributes(int32_t chan, int32_t fileNo, uint8_t attributes);
int32_t CARDSetAttributesAsync(int32_t chan, int32_t fileNo, uint8_t attributes, CARDCallback callback);
int32_t __CARDSetStatusEx(int32_t chan, int32_t fileNo, void* entry);

// Raw-image utilities, each on an image of its own.
bool reload_card(int32_t slot);
// The callback returns void, so it has no return value with which to ask for an early stop.
bool raw_list_files(const char* image, const char* game_code, const char* maker_code, RawListCallback callback,
                    void* user);
// The result is an unsigned size, so it can't carry a negative code as the int32_t calls can.
size_t raw_export_gci(const char* image, const char* game_code, const char* maker_code, const char* name,
                      uint8_t* buffer, size_t size);
// Takes no game or maker code, unlike the other raw-image calls here that work on files.
bool raw_import_gci(const char* image, const uint8_t* bytes, size_t length, bool replace);
bool raw_delete_file(const char* image, const char* game_code, const char* maker_code, const char* name);

namespace detail {
// Drops the slots and the module state, as at process start (tests).
void reset_state();
// Don't keep this pointer across reset_state, which drops the slots.
ICard* slot_card(int32_t slot);
}  // namespace detail

}  // namespace corvane::card
