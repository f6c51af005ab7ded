/*
 * Host functions that carry out the game's memory card calls. Each handler with arguments takes
 * them from guest registers r3 upwards, checks the guest addresses it will touch, calls the card
 * library and leaves the result in r3. Handlers given a channel pass through slotCheck, which also
 * starts the library on first use; close, read and write take the channel from the guest file info
 * that open or create filled in. The Async handlers finish their work before returning, and post()
 * then queues the game's callback if the result is 0.
 */
#include "hle/card.h"

#include <cstring>

#include "corvane/card/card.h"
#include "corvane/core/file.h"
#include "runtime/host_functions.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace cardhle {

namespace card = corvane::card;

namespace {

constexpr int32_t kNoCard = card::kResultNoCard;
constexpr int32_t kFatal = card::kResultFatal;
constexpr const char* kGameCode = "GKQE";
constexpr const char* kMakerCode = "4T";
constexpr uint32_t kFileInfoSize = 20;
constexpr uint32_t kStatSize = 108;
// 32 characters and a terminator; buffers get one byte more, so even 33 characters without a NUL
// end in one.
constexpr uint32_t kNameBytes = 33;

uint8_t g_initialized = 0;

// Runs once, from the game's CARDInit or from the first slot check, whichever comes first; later
// calls return at once.
void initCards() {
    if (g_initialized) return;
    g_initialized = 1;
    char path[1024];
    uint64_t length = card::get_card_path(kGameCode, card::kPathGciFolder, 0, path, sizeof(path));
    // A length of 0 or one larger than the buffer leaves no usable path. The folder step is then
    // skipped, but the library is still initialised.
    if (length != 0 && length <= sizeof(path)) {
        corvane::file::create_directories(path);
        diag::log(diag::kInfo, "memory card A: %s", path);
    }
    card::CARDInit(kGameCode, kMakerCode);
}

// Channel 0 is slot A. Other channels fail before the library is asked about a card.
bool slotOk(int32_t chan) { return chan == 0 && card::card_present(0); }

void setResult(guest::Ctx& ctx, const char* name, int32_t result) {
    if (diag::logEnabled(diag::kDebug)) diag::log(diag::kDebug, "%s -> %d", name, result);
    // Negative codes travel as their 32-bit pattern: -3 becomes 0xFFFFFFFD in r3.
    ctx.r[3] = uint32_t(result);
}

// A guest range the host may touch: wholly inside main memory or the locked cache.
bool guestRange(uint32_t address, uint32_t length) { return guest::isValidRange(address, length); }

// An out-parameter address: 0 means none; anything else must be a valid range.
bool outOk(uint32_t address, uint32_t length) { return address == 0 || guestRange(address, length); }

// Reads a guest name of at most 33 bytes into `buffer`. A null address gives no name; a name
// that runs outside guest memory is bad.
enum class Name { None, Ok, Bad };
// Stops at the first NUL. The buffer is zeroed first, so it is a terminated string for each
// outcome, and after Bad it holds the characters read so far.
Name readName(uint32_t address, char (&buffer)[kNameBytes + 1]) {
    std::memset(buffer, 0, sizeof(buffer));
    if (address == 0) return Name::None;
    for (uint32_t i = 0; i < kNameBytes; ++i) {
        // Checking byte by byte accepts a short name that ends just before the edge of guest
        // memory, where a check of all 33 bytes would refuse it.
        if (!guestRange(address + i, 1)) return Name::Bad;
        char c = char(guest::read8(address + i));
        buffer[i] = c;
        if (c == '\0') break;
    }
    return Name::Ok;
}

// Rebuilds the host struct field by field, since the guest's words are big-endian. The caller must
// have checked kFileInfoSize bytes at `address`.
card::CardFileInfo readFileInfo(uint32_t address) {
    card::CardFileInfo info;
    info.chan = int32_t(guest::read32(address));
    info.fileNo = int32_t(guest::read32(address + 4));
    info.offset = int32_t(guest::read32(address + 8));
    info.iBlock = int32_t(guest::read32(address + 12));
    info.length = guest::read16(address + 16);
    return info;
}

// The mirror of readFileInfo: the two must agree on offsets. Bytes 18 and 19 of the 20 are left as
// the guest had them.
void writeFileInfo(uint32_t address, const card::CardFileInfo& info) {
    guest::write32(address, uint32_t(info.chan));
    guest::write32(address + 4, uint32_t(info.fileNo));
    guest::write32(address + 8, uint32_t(info.offset));
    guest::write32(address + 12, uint32_t(info.iBlock));
    guest::write16(address + 16, info.length);
}

// Copies without a range check; the callers check the whole struct beforehand.
void readBytes(uint32_t address, void* out, uint32_t length) {
    auto* b = static_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < length; ++i) b[i] = guest::read8(address + i);
}

void writeBytes(uint32_t address, const void* in, uint32_t length) {
    const auto* b = static_cast<const uint8_t*>(in);
    for (uint32_t i = 0; i < length; ++i) guest::write8(address + i, b[i]);
}

// Takes the fields up to byte 59. The banner, icon and data offsets from byte 60 on stay zero in
// the host struct, unlike writeStat, which fills them in for the guest.
card::CardStat readStat(uint32_t address) {
    card::CardStat s{};
    readBytes(address, s.file_name, 32);
    s.length = guest::read32(address + 32);
    s.time = guest::read32(address + 36);
    readBytes(address + 40, s.game_name, 4);
    readBytes(address + 44, s.company, 2);
    s.banner_format = guest::read8(address + 46);
    s.icon_addr = guest::read32(address + 48);
    s.icon_format = guest::read16(address + 52);
    s.icon_speed = guest::read16(address + 54);
    s.comment_addr = guest::read32(address + 56);
    return s;
}

void writeStat(uint32_t address, const card::CardStat& s) {
    writeBytes(address, s.file_name, 32);
    guest::write32(address + 32, s.length);
    guest::write32(address + 36, s.time);
    writeBytes(address + 40, s.game_name, 4);
    writeBytes(address + 44, s.company, 2);
    guest::write8(address + 46, s.banner_format);
    guest::write32(address + 48, s.icon_addr);
    guest::write16(address + 52, s.icon_format);
    guest::write16(address + 54, s.icon_speed);
    guest::write32(address + 56, s.comment_addr);
    guest::write32(address + 60, s.offset_banner);
    guest::write32(address + 64, s.offset_banner_tlut);
    // Eight icon offsets fill bytes 68 to 99, which puts the icon palette offset at 100 and the
    // data offset at 104, the last word of the 108.
    for (uint32_t i = 0; i < 8; ++i) guest::write32(address + 68 + 4 * i, s.offset_icon[i]);
    guest::write32(address + 100, s.offset_icon_tlut);
    guest::write32(address + 104, s.offset_data);
}

// Queues the game's completion callback(chan, 0) for the guest CPU.
void post(int32_t result, uint32_t callback, int32_t chan) {
    // A failed call queues nothing, so the game learns of the failure from r3 alone.
    if (result != 0 || callback == 0) return;
    // The values are captured by copy because the callback runs after the handler's locals are
    // gone.
    sched::post([callback, chan](guest::Ctx& ctx) { guest::call(ctx, callback, {uint32_t(chan), 0}); });
}

// The slot check of the handlers that take a channel: -3 unless slot A has its card.
bool slotCheck(guest::Ctx& ctx, const char* name, int32_t chan) {
    // Starting the library here lets a card call work even when it comes before the game's
    // CARDInit. On failure r3 is already set, so callers just return.
    initCards();
    if (slotOk(chan)) return true;
    setResult(ctx, name, kNoCard);
    return false;
}

void HLE_CARDInit(guest::Ctx&) { initCards(); }

void HLE_CARDGetResultCode(guest::Ctx& ctx) {
    int32_t chan = int32_t(ctx.r[3]);
    if (!slotCheck(ctx, "HLE_CARDGetResultCode", chan)) return;
    setResult(ctx, "HLE_CARDGetResultCode", card::CARDGetResultCode(chan));
}

void HLE_CARDProbeEx(guest::Ctx& ctx) {
    const char* name = "HLE_CARDProbeEx";
    int32_t chan = int32_t(ctx.r[3]);
    uint32_t memOut = ctx.r[4];
    uint32_t sectorOut = ctx.r[5];
    if (!slotCheck(ctx, name, chan)) return;
    // Both addresses are checked before the library is called, so a bad one fails without any
    // output being written.
    if (!outOk(memOut, 4) || !outOk(sectorOut, 4)) return setResult(ctx, name, kFatal);
    int32_t memSize = 0;
    int32_t sectorSize = 0;
    int32_t result = card::CARDProbeEx(chan, &memSize, &sectorSize);
    if (diag::logEnabled(diag::kDebug))
        diag::log(diag::kDebug, "CARDProbeEx(%d): memSize %d sectorSize %d", chan, memSize, sectorSize);
    // The outputs are written whatever the result. They start at 0, so a call that leaves them
    // untouched hands the guest zeros instead of stray host memory.
    if (memOut != 0) guest::write32(memOut, uint32_t(memSize));
    if (sectorOut != 0) guest::write32(sectorOut, uint32_t(sectorSize));
    setResult(ctx, name, result);
}

void HLE_CARDMount(guest::Ctx& ctx) {
    int32_t chan = int32_t(ctx.r[3]);
    if (!slotCheck(ctx, "HLE_CARDMount", chan)) return;
    // The channel is the one argument taken from the guest; the other two go to the library as
    // null.
    setResult(ctx, "HLE_CARDMount", card::CARDMount(chan, nullptr, nullptr));
}

void HLE_CARDUnmount(guest::Ctx& ctx) {
    int32_t chan = int32_t(ctx.r[3]);
    if (!slotCheck(ctx, "HLE_CARDUnmount", chan)) return;
    card::CARDUnmount(chan);
    // Reports 0 whenever the slot check has passed.
    setResult(ctx, "HLE_CARDUnmount", 0);
}

void HLE_CARDCheck(guest::Ctx& ctx) {
    int32_t chan = int32_t(ctx.r[3]);
    if (!slotCheck(ctx, "HLE_CARDCheck", chan)) return;
    setResult(ctx, "HLE_CARDCheck", card::CARDCheck(chan));
}

void HLE_CARDCheckAsync(guest::Ctx& ctx) {
    int32_t chan = int32_t(ctx.r[3]);
    uint32_t callback = ctx.r[4];
    if (!slotCheck(ctx, "HLE_CARDCheckAsync", chan)) return;
    // The check completes here on the calling thread. The same result decides whether the callback
    // is queued and is what the game finds in r3.
    int32_t result = card::CARDCheck(chan);
    post(result, callback, chan);
    setResult(ctx, "HLE_CARDCheckAsync", result);
}

void HLE_CARDFormatAsync(guest::Ctx& ctx) {
    int32_t chan = int32_t(ctx.r[3]);
    uint32_t callback = ctx.r[4];
    if (!slotCheck(ctx, "HLE_CARDFormatAsync", chan)) return;
    // Formatting is finished by the time the handler returns; the queued callback merely announces
    // it.
    int32_t result = card::format_card(chan);
    post(result, callback, chan);
    setResult(ctx, "HLE_CARDFormatAsync", result);
}

void HLE_CARDFreeBlocks(guest::Ctx& ctx) {
    const char* name = "HLE_CARDFreeBlocks";
    int32_t chan = int32_t(ctx.r[3]);
    uint32_t bytesOut = ctx.r[4];
    uint32_t filesOut = ctx.r[5];
    if (!slotCheck(ctx, name, chan)) return;
    if (!outOk(bytesOut, 4) || !outOk(filesOut, 4)) return setResult(ctx, name, kFatal);
    int32_t bytes = 0;
    int32_t files = 0;
    int32_t result = card::CARDFreeBlocks(chan, &bytes, &files);
    // As in HLE_CARDProbeEx, a 0 address means the game does not want that value, and the other
    // one is still written.
    if (bytesOut != 0) guest::write32(bytesOut, uint32_t(bytes));
    if (filesOut != 0) guest::write32(filesOut, uint32_t(files));
    setResult(ctx, name, result);
}

void HLE_CARDGetSerialNo(guest::Ctx& ctx) {
    const char* name = "HLE_CARDGetSerialNo";
    int32_t chan = int32_t(ctx.r[3]);
    uint32_t out = ctx.r[4];
    if (!slotCheck(ctx, name, chan)) return;
    if (!outOk(out, 8)) return setResult(ctx, name, kFatal);
    uint64_t serial = 0;
    int32_t result = card::CARDGetSerialNo(chan, &serial);
    if (out != 0) {
        // High word first, as a big-endian guest reads a 64-bit value: 0x1122334455667788 is
        // stored as 0x11223344 at `out` and 0x55667788 at out + 4.
        guest::write32(out, uint32_t(serial >> 32));
        guest::write32(out + 4, uint32_t(serial));
    }
    setResult(ctx, name, result);
}

void HLE_CARDOpen(guest::Ctx& ctx) {
    const char* name = "HLE_CARDOpen";
    int32_t chan = int32_t(ctx.r[3]);
    uint32_t nameAddr = ctx.r[4];
    uint32_t infoAddr = ctx.r[5];
    if (!slotCheck(ctx, name, chan)) return;
    char fileName[kNameBytes + 1];
    Name n = readName(nameAddr, fileName);
    // Name and file info are both required here, so the info address goes through guestRange and
    // not outOk, which would let 0 pass as "none".
    if (n != Name::Ok || !guestRange(infoAddr, kFileInfoSize)) return setResult(ctx, name, kFatal);
    card::CardFileInfo info{};
    int32_t result = card::CARDOpen(chan, fileName, &info);
    // On failure the guest's file info keeps its old contents.
    if (result == 0) writeFileInfo(infoAddr, info);
    if (diag::logEnabled(diag::kDebug)) diag::log(diag::kDebug, "CARDOpen '%s' -> %d", fileName, result);
    setResult(ctx, name, result);
}

void HLE_CARDClose(guest::Ctx& ctx) {
    uint32_t infoAddr = ctx.r[3];
    // There is no channel argument and hence no slot check; the range check must come before
    // readFileInfo, which reads without one.
    if (!guestRange(infoAddr, kFileInfoSize)) return setResult(ctx, "HLE_CARDClose", kFatal);
    card::CardFileInfo info = readFileInfo(infoAddr);
    setResult(ctx, "HLE_CARDClose", card::CARDClose(&info));
}

void HLE_CARDCreateAsync(guest::Ctx& ctx) {
    const char* name = "HLE_CARDCreateAsync";
    int32_t chan = int32_t(ctx.r[3]);
    uint32_t nameAddr = ctx.r[4];
    uint32_t size = ctx.r[5];
    uint32_t infoAddr = ctx.r[6];
    uint32_t callback = ctx.r[7];
    if (!slotCheck(ctx, name, chan)) return;
    char fileName[kNameBytes + 1];
    Name n = readName(nameAddr, fileName);
    // Stays in force when the name or the info address is bad, so those cases share the log line
    // and exit below, and post() drops the callback.
    int32_t result = kFatal;
    if (n == Name::Ok && guestRange(infoAddr, kFileInfoSize)) {
        card::CardFileInfo info{};
        result = card::create_file(chan, fileName, size, &info);
        if (result == 0) writeFileInfo(infoAddr, info);
    }
    // Printing the name is fine even when it could not be read, because readName leaves a
    // terminated string.
    diag::log(diag::kInfo, "memory card: create '%s' (%u bytes) -> %d", fileName, size, result);
    post(result, callback, chan);
    setResult(ctx, name, result);
}

// Read and write buffers are used in place; they must lie wholly in guest memory.
void* guestBuffer(uint32_t address, int32_t length) {
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    if (length < 0 || !guestRange(address, uint32_t(length))) return nullptr;
    return guest::hostPointer(address);
}

void HLE_CARDReadAsync(guest::Ctx& ctx) {
    const char* name = "HLE_CARDReadAsync";
    uint32_t infoAddr = ctx.r[3];
    uint32_t buffer = ctx.r[4];
    int32_t length = int32_t(ctx.r[5]);
    int32_t offset = int32_t(ctx.r[6]);
    uint32_t callback = ctx.r[7];
    void* host = guestBuffer(buffer, length);
    // Both ranges are settled before anything is read, so a bad request touches neither the file
    // nor guest memory.
    if (!guestRange(infoAddr, kFileInfoSize) || host == nullptr) return setResult(ctx, name, kFatal);
    card::CardFileInfo info = readFileInfo(infoAddr);
    // File bytes land directly in guest memory with no word swapping; the data are the game's own
    // and keep their order.
    int32_t result = card::read_file(&info, host, length, offset);
    // The callback's channel comes from the file info, as the game passes none in a register.
    post(result, callback, info.chan);
    setResult(ctx, name, result);
}

// The shared body of both write handlers. `chan` is set once the file info has been read; on an
// earlier failure it keeps the caller's 0, which does not matter because post() ignores failed
// results.
int32_t cardWrite(uint32_t infoAddr, uint32_t buffer, int32_t length, int32_t offset, int32_t& chan) {
    const void* host = guestBuffer(buffer, length);
    if (!guestRange(infoAddr, kFileInfoSize) || host == nullptr) return kFatal;
    card::CardFileInfo info = readFileInfo(infoAddr);
    chan = info.chan;
    return card::CARDWrite(&info, host, length, offset);
}

void HLE_CARDWrite(guest::Ctx& ctx) {
    int32_t chan = 0;
    // Takes no callback: the game reads the outcome from r3 as soon as the call returns.
    int32_t result = cardWrite(ctx.r[3], ctx.r[4], int32_t(ctx.r[5]), int32_t(ctx.r[6]), chan);
    setResult(ctx, "HLE_CARDWrite", result);
}

void HLE_CARDWriteAsync(guest::Ctx& ctx) {
    uint32_t callback = ctx.r[7];
    int32_t chan = 0;
    int32_t result = cardWrite(ctx.r[3], ctx.r[4], int32_t(ctx.r[5]), int32_t(ctx.r[6]), chan);
    post(result, callback, chan);
    setResult(ctx, "HLE_CARDWriteAsync", result);
}

void HLE_CARDFastDeleteAsync(guest::Ctx& ctx) {
    int32_t chan = int32_t(ctx.r[3]);
    int32_t fileNo = int32_t(ctx.r[4]);
    uint32_t callback = ctx.r[5];
    if (!slotCheck(ctx, "HLE_CARDFastDeleteAsync", chan)) return;
    // Works by file number, so no name or file info has to be read from the guest.
    int32_t result = card::fast_delete_file(chan, fileNo);
    post(result, callback, chan);
    setResult(ctx, "HLE_CARDFastDeleteAsync", result);
}

void HLE_CARDGetStatus(guest::Ctx& ctx) {
    const char* name = "HLE_CARDGetStatus";
    int32_t chan = int32_t(ctx.r[3]);
    int32_t fileNo = int32_t(ctx.r[4]);
    uint32_t statAddr = ctx.r[5];
    if (!slotCheck(ctx, name, chan)) return;
    // The whole 108 bytes must be valid, since writeStat reaches up to the last word.
    if (!guestRange(statAddr, kStatSize)) return setResult(ctx, name, kFatal);
    card::CardStat stat{};
    int32_t result = card::CARDGetStatus(chan, fileNo, &stat);
    if (result == 0) writeStat(statAddr, stat);
    setResult(ctx, name, result);
}

// `checked` tells the callers who owns r3: when it is false, slotCheck has already stored the
// result and they must leave it alone; when true, they store the returned value themselves.
int32_t setStatus(guest::Ctx& ctx, const char* name, int32_t chan, bool& checked) {
    checked = slotCheck(ctx, name, chan);
    if (!checked) return kNoCard;
    uint32_t statAddr = ctx.r[5];
    if (!guestRange(statAddr, kStatSize)) return kFatal;
    card::CardStat stat = readStat(statAddr);
    return card::CARDSetStatus(chan, int32_t(ctx.r[4]), &stat);
}

void HLE_CARDSetStatus(guest::Ctx& ctx) {
    bool checked = false;
    int32_t result = setStatus(ctx, "HLE_CARDSetStatus", int32_t(ctx.r[3]), checked);
    if (checked) setResult(ctx, "HLE_CARDSetStatus", result);
}

void HLE_CARDSetStatusAsync(guest::Ctx& ctx) {
    int32_t chan = int32_t(ctx.r[3]);
    // The callback sits in r6 because r4 and r5 carry the file number and the status address that
    // setStatus reads.
    uint32_t callback = ctx.r[6];
    bool checked = false;
    int32_t result = setStatus(ctx, "HLE_CARDSetStatusAsync", chan, checked);
    // Without a card there is neither a callback nor a second result.
    if (!checked) return;
    post(result, callback, chan);
    setResult(ctx, "HLE_CARDSetStatusAsync", result);
}

void HLE_CARDRenameAsync(guest::Ctx& ctx) {
    const char* name = "HLE_CARDRenameAsync";
    int32_t chan = int32_t(ctx.r[3]);
    uint32_t callback = ctx.r[6];
    if (!slotCheck(ctx, name, chan)) return;
    char oldName[kNameBytes + 1];
    char newName[kNameBytes + 1];
    // Both names are required: a null address gives Name::None, which fails here just like a name
    // running out of guest memory.
    if (readName(ctx.r[4], oldName) != Name::Ok || readName(ctx.r[5], newName) != Name::Ok)
        return setResult(ctx, name, kFatal);
    int32_t result = card::rename_file(chan, oldName, newName);
    post(result, callback, chan);
    setResult(ctx, name, result);
}

void HLE_CARDGetSectorSize(guest::Ctx& ctx) {
    const char* name = "HLE_CARDGetSectorSize";
    int32_t chan = int32_t(ctx.r[3]);
    uint32_t out = ctx.r[4];
    if (!slotCheck(ctx, name, chan)) return;
    if (!outOk(out, 4)) return setResult(ctx, name, kFatal);
    uint32_t size = 0;
    int32_t result = card::CARDGetSectorSize(chan, &size);
    // Written even when the call fails, with 0 unless the library stored a size.
    if (out != 0) guest::write32(out, size);
    setResult(ctx, name, result);
}

}  // namespace

// Sets the game code of the library's layer from the caller's id; initCards passes kGameCode
// regardless of it.
void startCards(const char* gameId) { card::set_layer_game_code(gameId); }

// The registered names lack the HLE_ prefix that the handlers use in their debug log lines.
REGISTER_HOST_FUNCTION("CARDInit", HLE_CARDInit);
REGISTER_HOST_FUNCTION("CARDGetResultCode", HLE_CARDGetResultCode);
REGISTER_HOST_FUNCTION("CARDProbeEx", HLE_CARDProbeEx);
REGISTER_HOST_FUNCTION("CARDMount", HLE_CARDMount);
REGISTER_HOST_FUNCTION("CARDUnmount", HLE_CARDUnmount);
REGISTER_HOST_FUNCTION("CARDCheck", HLE_CARDCheck);
REGISTER_HOST_FUNCTION("CARDCheckAsync", HLE_CARDCheckAsync);
REGISTER_HOST_FUNCTION("CARDFormatAsync", HLE_CARDFormatAsync);
REGISTER_HOST_FUNCTION("CARDFreeBlocks", HLE_CARDFreeBlocks);
REGISTER_HOST_FUNCTION("CARDGetSerialNo", HLE_CARDGetSerialNo);
REGISTER_HOST_FUNCTION("CARDOpen", HLE_CARDOpen);
REGISTER_HOST_FUNCTION("CARDClose", HLE_CARDClose);
REGISTER_HOST_FUNCTION("CARDCreateAsync", HLE_CARDCreateAsync);
REGISTER_HOST_FUNCTION("CARDReadAsync", HLE_CARDReadAsync);
REGISTER_HOST_FUNCTION("CARDWrite", HLE_CARDWrite);
REGISTER_HOST_FUNCTION("CARDWriteAsync", HLE_CARDWriteAsync);
REGISTER_HOST_FUNCTION("CARDFastDeleteAsync", HLE_CARDFastDeleteAsync);
REGISTER_HOST_FUNCTION("CARDGetStatus", HLE_CARDGetStatus);
REGISTER_HOST_FUNCTION("CARDSetStatus", HLE_CARDSetStatus);
REGISTER_HOST_FUNCTION("CARDSetStatusAsync", HLE_CARDSetStatusAsync);
REGISTER_HOST_FUNCTION("CARDRenameAsync", HLE_CARDRenameAsync);
REGISTER_HOST_FUNCTION("CARDGetSectorSize", HLE_CARDGetSectorSize);

}  // namespace cardhle
