/*
 * Implements the memory card calls for two slots on top of host files, with each slot backed by an
 * ICard object for either a GCI folder or a raw image. The kind, the layer's game code and any
 * custom paths are set first; CARDInit() then creates and opens the cards. Later calls validate
 * the channel, forward to the slot's card and, where they change its contents, commit. The Async
 * forms do the work at once and run the callback before they return. The raw_ functions work on an
 * image of their own and leave the slots alone.
 */
#include "corvane/card/card.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <system_error>

#include "corvane/card/card_gci.h"
#include "corvane/card/card_io.h"
#include "corvane/card/card_log.h"
#include "corvane/card/card_raw.h"
#include "corvane/core/config.h"
#include "corvane/core/file.h"

namespace corvane::card {

namespace fs = std::filesystem;
using detail::kLog;

namespace {

// Everything the two slots share. The cards are null until CARDInit() creates them, while paths
// may be filled earlier by CARDSetBasePath() or CARDDetectDolphin(). There is no lock around it.
struct State {
    uint32_t kind = kKindGciFolder;
    uint8_t initialized = 0;
    fs::path paths[2];
    std::unique_ptr<ICard> cards[2];
    std::string game_code;
};

State& state() {
    static State s;
    return s;
}

uint32_t path_code(uint32_t kind) { return kind == kKindGciFolder ? kPathGciFolder : kPathRaw; }

std::string utf8(const fs::path& p) { return corvane::file::to_utf8(p); }

// These errors all mean that nothing can exist at the path, so CARDInit() treats them as an absent
// card. Others, such as denied access, leave open whether a card is there and must not lead to a
// new one being created.
bool not_found(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
           ec == std::errc::filename_too_long || ec == std::errc::invalid_argument;
}

// The layer's configuration folder, or the process's current folder when none is set.
fs::path base_folder() {
    const char* config = corvane::config().config_path;
    if (config != nullptr && config[0] != '\0') return fs::path(config);
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // If the current folder cannot be determined the base is empty, and build_card_path() turns
    // that into an empty path.
    return ec ? fs::path() : cwd;
}

// -128 for a bad channel, -3 for a missing raw image or a slot without an object.
int32_t presence(int32_t chan) {
    if (chan < 0 || chan > 1) return kResultFatal;
    State& s = state();
    if (!s.cards[chan]) return kResultNoCard;
    // A raw card is looked up on disk at every call, so an image deleted while the program runs is
    // reported as no card. For a GCI folder the object alone is enough.
    if (s.kind != kKindGciFolder) {
        std::error_code ec;
        fs::path p = s.cards[chan]->path();
        if (p.empty() || !fs::exists(p, ec)) return kResultNoCard;
    }
    return kResultReady;
}

// Dereferences without a check. Callers must first have seen presence() return ready, or have
// tested the channel and the pointer themselves.
ICard& card(int32_t chan) { return *state().cards[chan]; }

void store_handle(int32_t chan, const CardFileHandle& h, CardFileInfo* info) {
    if (info == nullptr) return;
    info->chan = chan;
    info->fileNo = h.fileNo;
    info->offset = h.offset;
}

void call(CARDCallback callback, int32_t chan, int32_t result) {
    if (callback != nullptr) callback(chan, result);
}

// Opens an image of its own and checks it.
bool open_checked(CardRawFile& raw, const char* image) {
    // The order matters: the null test protects the path conversion, and check() only runs on an
    // image that opened.
    return image != nullptr && raw.open(fs::path(image)) && raw.check() == kResultReady;
}

// The null tests come first because strlen() needs a real string. Exactly four and two characters
// are accepted, so a full six-character id is refused as a game code.
bool valid_codes(const char* game, const char* maker) {
    return game != nullptr && maker != nullptr && std::strlen(game) == 4 && std::strlen(maker) == 2;
}

}  // namespace

const char* region_name(const char* game_code) {
    if (game_code == nullptr || std::strlen(game_code) != 4) return nullptr;
    // The fourth character of the code selects the region: "GKQE" ends in E and falls to the
    // default, USA. Every letter other than J and P does the same.
    switch (game_code[3]) {
        case 'J': return "JAP";
        case 'P': return "EUR";
        default: return "USA";
    }
}

// With the code "GKQE" and slot 0 this gives base/USA/Card A for a GCI folder and
// base/MemoryCardA.USA.raw for a raw image. Slots other than 0 are all B. The result is empty
// without a base or a region, which callers read as no path.
fs::path build_card_path(const fs::path& base, const char* game_code, uint32_t code, int32_t slot) {
    const char* region = region_name(game_code);
    if (base.empty() || region == nullptr) return {};
    const char* letter = slot == 0 ? "A" : "B";
    if (code == kPathGciFolder) return base / region / (std::string("Card ") + letter);
    return base / fmt::format("MemoryCard{}.{}.raw", letter, region);
}

// Gives the path code of the card in use, or 0 for a bad slot, before CARDInit(), or without a
// path. get_card_path() compares its code with this.
uint32_t slot_kind(int32_t slot) {
    State& s = state();
    if (slot < 0 || slot >= 2 || !s.initialized || s.paths[slot].empty()) return 0;
    return path_code(s.kind);
}

// Returns the size needed with the terminator, whether or not the text fitted, so a call with a
// null buffer measures it. A buffer that is too small holds an empty string, never a cut path. 0
// means there is no path.
uint64_t copy_path(const fs::path& path, char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    if (path.empty()) return 0;
    std::string text = utf8(path);
    if (buffer != nullptr && size >= text.size() + 1) std::memcpy(buffer, text.c_str(), text.size() + 1);
    return text.size() + 1;
}

uint64_t get_card_path(const char* game_code, uint32_t code, int32_t slot, char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    if ((code != kPathGciFolder && code != kPathRaw) || slot < 0 || slot > 1) return 0;
    // For the kind in use, the answer is the slot's real path, which may be a custom or detected
    // one. For the other kind it is the default place where such a card would be.
    if (code == slot_kind(slot)) return copy_path(state().paths[slot], buffer, size);
    return copy_path(build_card_path(base_folder(), game_code, code, slot), buffer, size);
}

// Set this before CARDInit(), which picks the type of the card objects from it. CARDSetBasePath()
// and CARDDetectDolphin() read it too, so it also comes before them.
void set_card_kind(uint32_t kind) { state().kind = kind; }

void set_layer_game_code(const char* game_id) {
    // Keeps at most four characters, so the id "GKQE4T" is stored as "GKQE", the length
    // region_name() insists on. strnlen() reads no further than that, so the id needs no
    // terminator after its fourth character.
    state().game_code = game_id != nullptr ? std::string(game_id, strnlen(game_id, 4)) : std::string();
}

void set_game_identity(int32_t chan, const char* game_code, const char* maker_code) {
    // Before CARDInit() there is no card to tell, and the call does nothing.
    if (chan < 0 || chan >= 2 || !state().cards[chan]) return;
    state().cards[chan]->set_game_code(game_code);
    state().cards[chan]->set_maker_code(maker_code);
}

void CARDSetBasePath(const char* path, int32_t slot) {
    State& s = state();
    // CARDInit() opens the cards from these paths, so a change after it would not reach a card
    // that is already open.
    if (s.initialized) kLog.fatal("CARDSetBasePath() called after CARDInit()!");
    fs::path base = path != nullptr ? fs::path(path) : fs::path();
    std::error_code ec;
    // A last component that is not an existing directory is taken for a file name and removed:
    // "saves/card.raw" becomes "saves". This also applies to a folder that does not exist yet,
    // unless its path ends in a separator.
    if (base.has_filename() && !fs::is_directory(base, ec)) {
        base = base.parent_path();
        kLog.warn("Path supplied a filename, discarding. New Path: {}", utf8(base));
    }
    const char* game = s.game_code.c_str();
    for (int32_t i = 0; i < 2; ++i) {
        // Slot 0 or 1 changes that slot alone, and anything above 1 changes both. Without a valid
        // layer game code the built path is empty, and CARDInit() later fills in its default.
        if (slot == i || slot > 1) s.paths[i] = build_card_path(base, game, path_code(s.kind), i);
    }
}

void CARDDetectDolphin(int32_t slot) {
    State& s = state();
    if (s.initialized) kLog.fatal("CARDDetectDolphin() called after CARDInit()!");
    // Without a region there is no Dolphin path to look at.
    const char* region = region_name(s.game_code.c_str());
    bool gci = s.kind == kKindGciFolder;
    auto detect = [&](int32_t i) { return region != nullptr ? find_dolphin_card(i, region, gci) : std::string(); };
    if (slot == 0 || slot == 1) {
        std::string found = detect(slot);
        // The result is stored even when nothing was found. That clears a path set earlier, so
        // CARDInit() falls back to the default location for the slot.
        s.paths[slot] = found;
        if (found.empty()) kLog.error("Failed to detect Dolphin Card!");
        else kLog.info("Detected Dolphin Card at: {}", found);
        return;
    }
    std::string a = detect(0);
    std::string b = detect(1);
    s.paths[0] = a;
    s.paths[1] = b;
    if (a.empty() && b.empty()) kLog.error("Failed to detect Dolphin Card!");
    else kLog.info("Detected Dolphin Card at: {} and {}", a, b);
}

void CARDInit(const char* game_code, const char* maker_code) {
    State& s = state();
    // Later calls return at once, so the codes and paths of the first call stay in force until
    // reset_state().
    if (s.initialized) return;
    s.initialized = 1;
    kLog.info("CARD API Initialized BUILT <{} {}>", __DATE__, __TIME__);
    for (auto& c : s.cards) {
        if (s.kind == kKindGciFolder) c = std::make_unique<CardGciFolder>();
        else c = std::make_unique<CardRawFile>();
        // Both slots get an object and its codes before any path is opened, so a slot whose file
        // is missing still has a card object.
        c->initialize(game_code, maker_code);
    }
    fs::path base = base_folder();
    bool loaded = false;
    bool a_missing = false;
    for (int32_t i = 0; i < 2; ++i) {
        // Only empty paths get the default, which leaves those from CARDSetBasePath() and
        // CARDDetectDolphin() alone. The region comes from the game_code argument here, not from
        // the layer's stored code.
        if (s.paths[i].empty()) s.paths[i] = build_card_path(base, game_code, path_code(s.kind), i);
        const fs::path& p = s.paths[i];
        std::error_code ec;
        fs::file_status st = fs::status(p, ec);
        // A missing card can show up as an empty path, as an error code or only as the file type,
        // so all three are tested. Only this branch sets a_missing.
        if (p.empty() || (ec && not_found(ec)) || (!ec && st.type() == fs::file_type::not_found)) {
            if (i == 0) a_missing = true;
            continue;
        }
        // The path could not be examined, so the slot stays closed. a_missing is left unset on
        // purpose: nothing may be formatted where a card might exist.
        if (ec) {
            kLog.warn("Failed to inspect GC Card path '{}': {}", utf8(p), ec.message());
            continue;
        }
        if (s.cards[i]->open(p)) {
            kLog.info("Loaded GC Card Image: {}", utf8(p));
            loaded = true;
        } else if (fs::exists(p, ec)) {
            kLog.warn("Failed to load GC Card Image: {}", utf8(p));
        }
    }
    // A new card is made only for slot 0, and only if neither slot loaded and slot 0 was truly
    // absent. If slot 1 loaded, or if slot 0 exists but would not open, nothing is formatted, so
    // existing saves are not overwritten.
    if (!loaded && a_missing && !s.paths[0].empty()) {
        ICard& a = *s.cards[0];
        a.open(s.paths[0]);
        a.format(0, 128, 0);
        a.close();
        // The card is closed after formatting and opened again, so the session starts from what is
        // stored at the path.
        a.open(s.paths[0]);
    }
}

int32_t CARDGetResultCode(int32_t chan) {
    // The pattern of most calls below: presence() has to come first, because card() would
    // dereference a null pointer before CARDInit() or index outside the array for a bad channel.
    if (int32_t r = presence(chan); r != kResultReady) return r;
    return card(chan).check();
}

int32_t CARDCheck(int32_t chan) { return CARDGetResultCode(chan); }

int32_t CARDCheckAsync(int32_t chan, CARDCallback callback) {
    if (int32_t r = presence(chan); r != kResultReady) return r;
    // The callback gets the state from before it runs. The check is repeated for the return value,
    // so changes made by the callback show up there.
    call(callback, chan, card(chan).check());
    return card(chan).check();
}

int32_t CARDCheckEx(int32_t chan, int32_t*) { return CARDCheck(chan); }

int32_t CARDCheckExAsync(int32_t chan, int32_t*, CARDCallback callback) {
    if (chan < 0 || chan > 1) return kResultFatal;
    // Tests only the channel and the object, not whether a raw image still exists as
    // CARDCheckAsync() does; with the image gone, the answer comes from the card's own check().
    if (!state().cards[chan]) return kResultNoCard;
    call(callback, chan, card(chan).check());
    return card(chan).check();
}

// CARDInit() has already opened the cards, so there is nothing to mount. Only the channel number
// is judged: an empty slot is reported ready too, and the callback is not called.
int32_t CARDMount(int32_t chan, void*, CARDCallback) { return chan == 0 || chan == 1 ? kResultReady : kResultFatal; }

int32_t CARDMountAsync(int32_t chan, void*, CARDCallback, CARDCallback attach) {
    if (chan < 0 || chan > 1) return kResultFatal;
    // The card's real state goes to the attach callback, and only if the slot has an object. The
    // return value merely confirms a valid channel.
    if (state().cards[chan] && attach != nullptr) attach(chan, card(chan).check());
    return kResultReady;
}

int32_t CARDUnmount(int32_t chan) { return chan == 0 || chan == 1 ? kResultNoCard : kResultFatal; }

bool card_present(int32_t chan) {
    // A bad channel has no card (the -128 of the other calls would read as true here).
    if (chan < 0 || chan > 1 || !state().cards[chan]) return false;
    // Any probe result other than no card counts as present, so a card that is there but reports
    // another error still gives true.
    return card(chan).probe(state().paths[chan]).result != kResultNoCard;
}

int32_t CARDProbeEx(int32_t chan, int32_t* mem_size, int32_t* sector_size) {
    if (chan < 0 || chan > 1) return kResultFatal;
    if (!state().cards[chan]) return kResultNoCard;
    // Probes the slot's path and writes both sizes whatever the result is, so the caller should
    // look at the result before using them.
    ProbeResult p = card(chan).probe(state().paths[chan]);
    if (mem_size != nullptr) *mem_size = p.memSize;
    if (sector_size != nullptr) *sector_size = p.sectorSize;
    return p.result;
}

int32_t format_card(int32_t chan) {
    if (int32_t r = presence(chan); r != kResultReady) return r;
    // Uses the same 128 and 0 as the formatting in CARDInit(), so a card formatted here and one
    // created there get the same arguments.
    return card(chan).format(chan, 128, 0);
}

int32_t CARDFormatAsync(int32_t chan, CARDCallback callback) {
    if (chan < 0 || chan > 1) return kResultFatal;
    int32_t r = format_card(chan);
    call(callback, chan, r);
    return r;
}

int32_t CARDFreeBlocks(int32_t chan, int32_t* bytes_free, int32_t* files_free) {
    if (int32_t r = presence(chan); r != kResultReady) return r;
    // Locals receive the numbers so that either output pointer may be null. The card's check()
    // decides the result, so the outputs can be filled while the return value still reports an
    // error.
    int32_t bytes = 0;
    int32_t files = 0;
    card(chan).free_space(bytes, files);
    if (bytes_free != nullptr) *bytes_free = bytes;
    if (files_free != nullptr) *files_free = files;
    return card(chan).check();
}

int32_t CARDGetSectorSize(int32_t chan, uint32_t* size) {
    if (int32_t r = presence(chan); r != kResultReady) return r;
    if (size != nullptr) *size = kSectorSize;
    return kResultReady;
}

int32_t CARDGetSerialNo(int32_t chan, uint64_t* serial) {
    if (int32_t r = presence(chan); r != kResultReady) return r;
    uint64_t v = 0;
    card(chan).serial(v);
    if (serial != nullptr) *serial = v;
    return kResultReady;
}

int32_t CARDGetEncoding(int32_t chan, uint16_t* encoding) {
    if (int32_t r = presence(chan); r != kResultReady) return r;
    uint16_t v = 0;
    card(chan).encoding(v);
    if (encoding != nullptr) *encoding = v;
    return kResultReady;
}

int32_t CARDOpen(int32_t chan, const char* name, CardFileInfo* info) {
    if (int32_t r = presence(chan); r != kResultReady) return r;
    if (name == nullptr) return kResultFatal;
    // -1 marks a handle without a file. info is written only after the card has opened one, so a
    // failed open leaves the caller's record as it was.
    CardFileHandle h{-1, 0};
    int32_t r = card(chan).open_file(name, h);
    if (r != kResultReady) {
        kLog.error("Failed to open file: {}", name);
        return r;
    }
    store_handle(chan, h, info);
    return r;
}

int32_t fast_open_file(int32_t chan, int32_t fileNo, CardFileInfo* info) {
    if (int32_t r = presence(chan); r != kResultReady) return r;
    CardFileHandle h{-1, 0};
    int32_t r = card(chan).fast_open(fileNo, h);
    if (r != kResultReady) {
        kLog.error("Failed to open file at idx: {}", fileNo);
        return r;
    }
    store_handle(chan, h, info);
    return r;
}

int32_t CARDClose(CardFileInfo* info) {
    if (info == nullptr) return kResultFatal;
    if (int32_t r = presence(info->chan); r != kResultReady) return r;
    // The handle is rebuilt from info, and closing works on that local copy. The caller's info
    // keeps its numbers and must not be taken for an open file afterwards.
    CardFileHandle h{info->fileNo, info->offset};
    int32_t r = card(info->chan).close_file(h);
    if (r != kResultReady) {
        kLog.error("Failed to close file at idx: {}", info->fileNo);
        return r;
    }
    return kResultReady;
}

int32_t create_file(int32_t chan, const char* name, uint32_t size, CardFileInfo* info) {
    if (int32_t r = presence(chan); r != kResultReady) return r;
    if (name == nullptr) return kResultFatal;
    CardFileHandle h{-1, 0};
    int32_t r = card(chan).create_file(name, size, h);
    if (r != kResultReady) {
        kLog.error("Failed to create file: {}", name);
        return r;
    }
    // info is filled before the commit. If the commit fails, the caller gets the error together
    // with a record that already names the new file.
    store_handle(chan, h, info);
    return card(chan).commit();
}

int32_t CARDCreateAsync(int32_t chan, const char* name, uint32_t size, CardFileInfo* info, CARDCallback callback) {
    // A bad channel returns without running the callback. Every later outcome, a missing card
    // included, reaches both the callback and the return value; the delete, rename, format and
    // status forms work the same way.
    if (chan < 0 || chan > 1) return kResultFatal;
    int32_t r = create_file(chan, name, size, info);
    call(callback, chan, r);
    return r;
}

int32_t delete_file(int32_t chan, const char* name) {
    if (int32_t r = presence(chan); r != kResultReady) return r;
    if (name == nullptr) return kResultFatal;
    int32_t r = card(chan).delete_file(name);
    if (r != kResultReady) {
        kLog.error("Failed to delete file: {}", name);
        return r;
    }
    // The commit runs only after the card accepted the deletion, and its result becomes the
    // answer: a deletion that could not be stored is reported as a failure.
    return card(chan).commit();
}

int32_t CARDDeleteAsync(int32_t chan, const char* name, CARDCallback callback) {
    if (chan < 0 || chan > 1) return kResultFatal;
    int32_t r = delete_file(chan, name);
    call(callback, chan, r);
    return r;
}

int32_t fast_delete_file(int32_t chan, int32_t fileNo) {
    if (int32_t r = presence(chan); r != kResultReady) return r;
    int32_t r = card(chan).fast_delete(fileNo);
    if (r != kResultReady) {
        kLog.error("Failed to delete file at idx: {}", fileNo);
        return r;
    }
    return card(chan).commit();
}

int32_t CARDFastDeleteAsync(int32_t chan, int32_t fileNo, CARDCallback callback) {
    if (chan < 0 || chan > 1) return kResultFatal;
    int32_t r = fast_delete_file(chan, fileNo);
    call(callback, chan, r);
    return r;
}

int32_t rename_file(int32_t chan, const char* old_name, const char* new_name) {
    if (int32_t r = presence(chan); r != kResultReady) return r;
    if (old_name == nullptr || new_name == nullptr) return kResultFatal;
    int32_t r = card(chan).rename_file(old_name, new_name);
    // Passed on without a log line, unlike the other changes, and without a commit.
    if (r != kResultReady) return r;
    return card(chan).commit();
}

int32_t CARDRenameAsync(int32_t chan, const char* old_name, const char* new_name, CARDCallback callback) {
    if (chan < 0 || chan > 1) return kResultFatal;
    int32_t r = rename_file(chan, old_name, new_name);
    call(callback, chan, r);
    return r;
}

int32_t read_file(CardFileInfo* info, void* buffer, int32_t length, int32_t offset) {
    if (info == nullptr) return kResultFatal;
    if (int32_t r = presence(info->chan); r != kResultReady) return r;
    // A copy of the handle is positioned and read, so info->offset does not move. Each call
    // therefore has to name its own offset; reading twice with the same one returns the same
    // bytes.
    CardFileHandle h{info->fileNo, info->offset};
    ICard& c = card(info->chan);
    c.seek(h, offset, 0);
    int32_t r = c.read(h, buffer, length);
    if (r != kResultReady) {
        kLog.error("Failed to read {} bytes from card", length);
        return r;
    }
    return kResultReady;
}

int32_t CARDReadAsync(CardFileInfo* info, void* buffer, int32_t length, int32_t offset, CARDCallback callback) {
    int32_t r = read_file(info, buffer, length, offset);
    // Without info there is no channel to report, so the callback gets 0. Unlike the calls that
    // take a channel directly, this one also runs the callback for a bad channel.
    call(callback, info != nullptr ? info->chan : 0, r);
    return r;
}

int32_t CARDWrite(CardFileInfo* info, const void* buffer, int32_t length, int32_t offset) {
    if (info == nullptr) return kResultFatal;
    if (int32_t r = presence(info->chan); r != kResultReady) return r;
    CardFileHandle h{info->fileNo, info->offset};
    ICard& c = card(info->chan);
    c.seek(h, offset, 0);
    int32_t r = c.write(h, buffer, length);
    if (r != kResultReady) {
        kLog.error("Failed to write {} bytes to card", length);
        return r;
    }
    // Every write commits, so a file saved in ten pieces commits ten times. A ready result means
    // that the write and the commit both succeeded.
    return c.commit();
}

int32_t CARDWriteAsync(CardFileInfo* info, const void* buffer, int32_t length, int32_t offset, CARDCallback callback) {
    int32_t r = CARDWrite(info, buffer, length, offset);
    call(callback, info != nullptr ? info->chan : 0, r);
    return r;
}

int32_t CARDGetStatus(int32_t chan, int32_t fileNo, CardStat* stat) {
    if (int32_t r = presence(chan); r != kResultReady) return r;
    // Filled locally first, so the caller's stat stays unchanged when the card reports an error.
    CardStat host{};
    int32_t r = card(chan).get_status(fileNo, host);
    if (r != kResultReady) {
        kLog.error("Failed to get status of file at idx: {}", fileNo);
        return r;
    }
    if (stat != nullptr) *stat = host;
    return r;
}

int32_t CARDSetStatus(int32_t chan, int32_t fileNo, const CardStat* stat) {
    if (int32_t r = presence(chan); r != kResultReady) return r;
    if (stat == nullptr) return kResultFatal;
    // The card works on a copy, which keeps the caller's const record out of its reach.
    CardStat copy = *stat;
    int32_t r = card(chan).set_status(fileNo, copy);
    if (r != kResultReady) {
        kLog.error("Failed to set status of file at idx: {}", fileNo);
        return r;
    }
    return card(chan).commit();
}

int32_t CARDSetStatusAsync(int32_t chan, int32_t fileNo, const CardStat* stat, CARDCallback callback) {
    if (chan < 0 || chan > 1) return kResultFatal;
    int32_t r = CARDSetStatus(chan, fileNo, stat);
    call(callback, chan, r);
    return r;
}

namespace {
// Only the channel is checked. The calls built on this leave their output pointers unnamed and
// write nothing through them, so a caller sees whatever its variables held before.
int32_t stub(int32_t chan, const char* name) {
    if (chan < 0 || chan > 1) return kResultFatal;
    kLog.debug("{} is stubbed.", name);
    return kResultReady;
}
}  // namespace

int32_t CARDGetAttributes(int32_t chan, int32_t, uint8_t*) { return stub(chan, "CARDGetAttributes"); }
int32_t CARDGetMemSize(int32_t chan, uint16_t*) { return stub(chan, "CARDGetMemSize"); }
int32_t __CARDGetStatusEx(int32_t chan, int32_t, void*) { return stub(chan, "__CARDGetStatusEx"); }
int32_t CARDGetXferredBytes(int32_t chan) {
    // The only stub that also wants a card to be present; the others answer ready for an empty
    // slot.
    if (int32_t r = presence(chan); r != kResultReady) return r;
    return stub(chan, "CARDGetXferredBytes");
}
int32_t CARDSetAttributes(int32_t chan, int32_t, uint8_t) { return stub(chan, "CARDSetAttributes"); }
int32_t CARDSetAttributesAsync(int32_t chan, int32_t, uint8_t, CARDCallback) {
    return stub(chan, "CARDSetAttributesAsync");
}
int32_t __CARDSetStatusEx(int32_t chan, int32_t, void*) { return stub(chan, "__CARDSetStatusEx"); }

bool reload_card(int32_t slot) {
    State& s = state();
    if (slot < 0 || slot >= 2 || !s.initialized || !s.cards[slot] || s.paths[slot].empty()) return false;
    // Closing first makes open() read the files anew, which picks up changes made outside the
    // program. If opening fails, false is returned and the slot keeps its object, but closed.
    s.cards[slot]->close();
    return s.cards[slot]->open(s.paths[slot]);
}

bool raw_list_files(const char* image, const char* game_code, const char* maker_code, RawListCallback callback,
                    void* user) {
    if (!valid_codes(game_code, maker_code) || callback == nullptr) return false;
    // A local object, so the slots are unaffected even if one of them has the same image open.
    // Neither sees the other's changes until it opens the file again.
    CardRawFile raw;
    raw.initialize(game_code, maker_code);
    if (!open_checked(raw, image)) return false;
    // The walk ends at a negative fileNo. A handle without a directory entry ends it early, and
    // the function still returns true with the names reported up to there.
    for (CardFileHandle h = raw.first_file(); h.fileNo >= 0; h = raw.next_file(h)) {
        const DirEntry* e = raw.entry_of(h);
        if (e == nullptr) break;
        // The name lives only for this iteration; a callback that wants to keep it must copy it.
        std::string name = entry_name(*e);
        callback(name.c_str(), user);
    }
    return true;
}

size_t raw_export_gci(const char* image, const char* game_code, const char* maker_code, const char* name,
                      uint8_t* buffer, size_t size) {
    if (!valid_codes(game_code, maker_code) || name == nullptr) return 0;
    CardRawFile raw;
    raw.initialize(game_code, maker_code);
    // 0 stands for every failure up to here: bad codes, no name, or an image that will not open or
    // check.
    if (!open_checked(raw, image)) return 0;
    return raw.export_gci(name, buffer, size);
}

bool raw_import_gci(const char* image, const uint8_t* bytes, size_t length, bool replace) {
    if (image == nullptr || bytes == nullptr) return false;
    CardRawFile raw;
    raw.initialize(nullptr, nullptr);
    fs::path p(image);
    if (!raw.open(p)) {
        std::error_code ec;
        // An image that exists but will not open is refused, and so is one whose existence cannot
        // be determined. Only a file known to be absent is created, so a damaged card is never
        // formatted over.
        if (fs::exists(p, ec) || (ec && !not_found(ec))) return false;
        // format() takes no path, so the failed open(p) above is the only call that told the
        // object which file is meant; it has to stay even though it returned false.
        if (raw.format(0, 128, 0) != kResultReady) return false;
        raw.close();
        if (!raw.open(p)) return false;
    }
    if (raw.check() != kResultReady) return false;
    return raw.import_gci(bytes, length, replace);
}

bool raw_delete_file(const char* image, const char* game_code, const char* maker_code, const char* name) {
    if (!valid_codes(game_code, maker_code) || name == nullptr) return false;
    CardRawFile raw;
    raw.initialize(game_code, maker_code);
    if (!open_checked(raw, image)) return false;
    // The && keeps the commit from running after a failed deletion, and true needs both to
    // succeed.
    return raw.delete_file(name) == kResultReady && raw.commit() == kResultReady;
}

namespace detail {

// Assigning a fresh State destroys both card objects and clears the initialized flag, so
// CARDInit() can run again. Pointers from slot_card() are invalid afterwards.
void reset_state() { state() = State(); }

// Ownership stays with the state. The result is null for a bad slot and before CARDInit().
ICard* slot_card(int32_t slot) { return slot >= 0 && slot < 2 ? state().cards[slot].get() : nullptr; }

}  // namespace detail

}  // namespace corvane::card
