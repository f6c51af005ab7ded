// The bridge object, command routing, the frame arena, the frame end and the handoff.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "app/settings.h"
#include "corvane/texture/readable_ranges.h"
#include "game/gamestate.h"
#include "hw/gx_bridge.h"
#include "hw/gx_bridge_impl.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace gxbridge {
namespace detail {
namespace {

// Usual block size, 8 MiB; a single larger copy gets a block of its own size.
constexpr uint64_t kArenaBlock = 0x800000;
// Readable bytes past each block's end, for the 16-byte loads of the draws' unchanged test.
constexpr uint64_t kArenaSlack = 16;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The environment is read on the first call only, so later changes have no effect.
bool drawsAsync() {
    static const bool set = std::getenv("GRIDFALL_DRAWS_ASYNC") != nullptr;
    return set;
}

bool perfLog() {
    static const bool set = std::getenv("GRIDFALL_PERF") != nullptr;
    return set;
}

}  // namespace

// The mask drops the upper address bits, so 0x80001000 and 0xC0001000 give the same host byte.
uint64_t hostAddress(uint32_t guestAddress) {
    return reinterpret_cast<uintptr_t>(guest::mainMemory + (guestAddress & 0x1FFFFFF));
}

namespace {

constexpr uint64_t kHugePage = 0x200000;

// A zero-filled block, on huge pages where the system offers them: every frame writes and
// reads copies all over the block, and with small pages that costs page-table walks.
uint8_t* allocateBlock(uint64_t size) {
    // Rounds up to whole 4 KiB pages: 0x800010 becomes 0x801000.
    const uint64_t rounded = (size + 4095) & ~uint64_t{4095};
    void* block = nullptr;
    if (posix_memalign(&block, kHugePage, rounded) != 0) throw std::bad_alloc();
    auto* p = static_cast<uint8_t*>(block);
    // Only a hint, so its result is ignored; the block works on small pages too.
    madvise(p, rounded, MADV_HUGEPAGE);
    std::memset(p, 0, rounded);
    return p;
}

}  // namespace

// Memory from posix_memalign must go back through free, not delete.
void FrameArena::Release::operator()(uint8_t* p) const { std::free(p); }

FrameArena::~FrameArena() {
    // The destructor body runs before the members are destroyed, so each range is withdrawn while
    // its memory still exists.
    for (const Block& b : blocks) corvane::gx::unregister_readable_range(b.data.get());
}

// Hands out space by moving a mark through the current block. Adding a block moves only the owning
// pointers, not the bytes, so addresses returned earlier stay good.
uint8_t* FrameArena::copy(const uint8_t* source, uint64_t length) {
    // Each copy takes a multiple of 32 bytes: 33 takes 64, and 0 takes none but still returns a
    // pointer.
    const uint64_t step = (length + 31) & ~uint64_t{31};
    if (current >= blocks.size() || used + step > blocks[current].size) {
        // The search goes forward only, so blocks already filled in this frame are not written
        // over.
        uint64_t next = current < blocks.size() ? current + 1 : blocks.size();
        while (next < blocks.size() && blocks[next].size < step) ++next;
        if (next >= blocks.size()) {
            uint64_t size = std::max(kArenaBlock, step);
            // The recorded size leaves out the slack, so no copy is ever placed in it.
            blocks.push_back({std::unique_ptr<uint8_t[], Release>(allocateBlock(size + kArenaSlack)), size});
            corvane::gx::register_readable_range(blocks.back().data.get(), size);
            next = blocks.size() - 1;
        }
        current = next;
        used = 0;
    }
    uint8_t* out = blocks[current].data.get() + used;
    if (length != 0) std::memcpy(out, source, length);
    used += step;
    return out;
}

Bridge::Bridge() {
    for (auto* map : {&tlutLoads}) {
        map->max_load_factor(1.0f);
        map->rehash(8);
    }
    efbCopies.max_load_factor(1.0f);
    efbCopies.rehash(8);
    textureHashMemo.max_load_factor(1.0f);
    textureHashMemo.rehash(8);
}

void Bridge::emitSubcommand(uint16_t sub) {
    output.push_back(corvane::gx::GX_CORVANE_EXT);
    output.push_back(uint8_t(sub >> 8));
    output.push_back(uint8_t(sub));
}

// Written high byte first whatever the host's order is: 0x41000004 goes out as 41 00 00 04.
void Bridge::emitU32(uint32_t v) {
    const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    output.insert(output.end(), bytes, bytes + 4);
}

void Bridge::emitU64(uint64_t v) {
    emitU32(uint32_t(v >> 32));
    emitU32(uint32_t(v));
}

void Bridge::emitBytes(const uint8_t* bytes, uint32_t length) { output.insert(output.end(), bytes, bytes + length); }

// The stream then carries a raw pointer, which means something only inside this process.
void Bridge::emitHostAddress(uint32_t guestAddress) { emitU64(hostAddress(guestAddress)); }

// Routes one whole GX command by its opcode. The length tests guard the bytes read below; a
// command that is too short is dropped without a message.
void Bridge::command(const uint8_t* bytes, uint32_t length) {
    if (length == 0) return;
    if (debug->drop && isDropped(bytes, length)) [[unlikely]]
        return;
    const uint8_t opcode = bytes[0];
    switch (opcode) {
        case 0x08:
            if (length >= 6) {
                loadCp(bytes[1], uint32_t(bytes[2]) << 24 | uint32_t(bytes[3]) << 16 | uint32_t(bytes[4]) << 8 | bytes[5],
                       bytes);
            }
            return;
        case 0x10:
            if (length >= 5) loadXf(bytes, length);
            return;
        case 0x20:
        case 0x28:
        case 0x30:
        case 0x38:
            if (length >= 5) loadIndexedXf(bytes);
            return;
        // Swallowed: nothing reaches the stream.
        case 0x44:
            return;
        case 0x48:
            ++cacheInvalidations;
            // Counts what the arrays used so far in this frame would cost to send again; frameEnd
            // only reports the figure.
            for (const VertexArrayState& a : arrays) bytesToReupload += a.lastLength;
            emitBytes(bytes, length);
            return;
        case 0x61:
            if (length >= 5) {
                writeBp(uint32_t(bytes[1]) << 24 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 8 | bytes[4], bytes);
            }
            return;
        default:
            if (opcode >= 0x80) {
                draw(bytes, length);
            } else {
                emitBytes(bytes, length);
            }
            return;
    }
}

void Bridge::frameEnd() {
    static int uploadWarnings = 0;
    static int reuploadWarnings = 0;
    // The limit is 32 MiB per frame, and the static counter stops the message after 20 in the
    // whole run.
    if (bytesUploaded > 0x2000000 && uploadWarnings < 20) {
        ++uploadWarnings;
        diag::log(diag::kError, "GX: frame uploads %llu MB of vertex arrays in %llu loads",
                  (unsigned long long)(bytesUploaded >> 20), (unsigned long long)uploads);
    }
    if (bytesToReupload > 0x2000000 && reuploadWarnings < 20) {
        ++reuploadWarnings;
        diag::log(diag::kError, "GX: %llu vertex cache invalidations, %llu MB of arrays to re-upload",
                  (unsigned long long)cacheInvalidations, (unsigned long long)(bytesToReupload >> 20));
    }
    bytesUploaded = uploads = cacheInvalidations = bytesToReupload = 0;
    if (output.size() > 0x4000000) diag::log(diag::kError, "GX: frame stream is %zu bytes", output.size());

    // Must come before the handoff, because the dumps read the finished stream from output, which
    // the swap below gives away.
    debugFrameEnd(frameNumber);
    ++frameNumber;
    frameCounter.exchange(frameNumber);

    const int64_t handoffStart = nowNs();
    if (lastHandoffEndNs < 0) lastHandoffEndNs = handoffStart;
    guestMs += double(handoffStart - lastHandoffEndNs) / 1e6;

    std::unique_lock<std::mutex> lock(handoffMutex);
    // Two waits: this one for the previous frame to be released, the one below for this frame to
    // be replayed. The stream holds pointers into guest memory, so the guest must not run on and
    // change it during the replay. After stop both return at once.
    handoffCondition.wait(lock, [this] { return consumed || stopped; });
    // Trades buffers instead of copying; clear keeps the storage of the one received for the next
    // frame.
    handoffStream.swap(output);
    output.clear();
    ready = true;
    consumed = false;
    handoffCondition.notify_all();
    handoffCondition.wait(lock, [this] { return consumed || stopped; });

    const int64_t handoffEnd = nowNs();
    handoffWaitMs += double(handoffEnd - handoffStart) / 1e6;
    lastHandoffEndNs = handoffEnd;
    if (perfLog() && frameNumber % 100 == 0) {
        diag::log(diag::kInfo, "gx frames: guest %.1f ms, handoff wait %.1f ms per frame", guestMs / 100,
                  handoffWaitMs / 100);
        guestMs = handoffWaitMs = 0;
    }

    textureHashMemo.clear();
    // The output was just emptied, so this becomes the first command of the next frame's stream.
    if (!drawsAsync()) {
        emitSubcommand(corvane::gx::GX_CORVANE_DRAW_PRIORITY);
        emitU8(1);
    }

    // Only now, with the replay done, may the space of this frame's copies be used again.
    arena.rewind();
    drawIndex = 0;
    const settings::Settings& s = settings::get();
    // Set for the next frame from what this one drew, so it has to come before frameHas3D is
    // reset.
    stretch2D = s.widescreen && s.stretch_menus &&
                (!gamestate::inMatch() || (gamestate::inPlay() && !frameHas3D));
    frameHas3D = false;
    for (TlutSlot& slot : tlutSlots) slot.hostCopy = nullptr;
    for (VertexArrayState& a : arrays) {
        a.lastLength = 0;
        a.hostCopy = nullptr;
    }
    for (TexMapRegs& m : texMaps) m.dirty = true;
}

bool Bridge::waitFrame(std::vector<uint8_t>& frame, int milliseconds) {
    std::unique_lock<std::mutex> lock(handoffMutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The fixed deadline keeps early wake-ups from stretching the wait. On a timeout the caller's
    // frame is left as it was.
    if (!handoffCondition.wait_until(lock, deadline, [this] { return ready; })) return false;
    frame.swap(handoffStream);
    ready = false;
    return true;
}

// Must follow each successful waitFrame once the replay is over; without it the guest stays
// blocked in frameEnd.
void Bridge::releaseFrame() {
    std::lock_guard<std::mutex> lock(handoffMutex);
    consumed = true;
    handoffCondition.notify_all();
}

void Bridge::stop() {
    std::lock_guard<std::mutex> lock(handoffMutex);
    // Never cleared again, so later frame ends pass without waiting.
    stopped = true;
    handoffCondition.notify_all();
}

}  // namespace detail

namespace {

// The one bridge; never destroyed, so that guest threads still running at exit find it intact.
detail::Bridge* const theBridge = new detail::Bridge();

}  // namespace

void install() {
    // The layer reads textures and palettes only inside registered ranges.
    if (guest::mainMemory != nullptr)
        corvane::gx::register_readable_range(guest::mainMemory, guest::kMainMemorySize);
    gxfifo::setSink(theBridge);
}

bool waitFrame(std::vector<uint8_t>& frame, int milliseconds) { return theBridge->waitFrame(frame, milliseconds); }

void releaseFrame() { theBridge->releaseFrame(); }

void stop() { theBridge->stop(); }

uint64_t hashRam(uint32_t address, uint32_t size) {
    address &= 0x1FFFFFF;
    if (address >= detail::kRamSize || guest::mainMemory == nullptr) return 0;
    // The masked address can still lie past main memory, which the test above catches; here a
    // range that crosses the end is cut, so the hash covers fewer bytes than asked.
    uint32_t n = std::min(size, detail::kRamSize - address);
    return XXH3_64bits(guest::mainMemory + address, n);
}

}  // namespace gxbridge
