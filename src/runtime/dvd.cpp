/*
 * Carries DVD requests from the guest CPU to a worker thread and their results back. The handlers
 * take arguments from guest registers, fill in the command block and push the request on a queue.
 * The worker pops requests in order, reads each into a host buffer and posts a completion, which
 * copies the data to guest memory, sets the final state and runs the callback. The queue's mutex
 * guards its fifo and flags. The state word in the command block is the link to cancellation: a
 * request already taken by the worker can't be unqueued, so its completion checks that word
 * instead.
 */
#include "runtime/dvd.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/disc.h"
#include "runtime/host_functions.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace {

using namespace dvdblock;

struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<DvdRequest> fifo;
    bool started = false;
    bool busy = false;
};

// Never destroyed: the detached worker may still wait on it while the process exits.
Queue& queue() {
    static Queue* q = new Queue();
    return *q;
}

// A request of nothing writes nothing, wherever it points.
bool destinationFits(const DvdRequest& r) { return r.length == 0 || guest::isValidRange(r.destination, r.length); }

// Checked on the worker before a buffer is allocated, which bounds the buffer at kMaxDvdRead
// bytes.
bool servable(const DvdRequest& r) { return r.length <= kMaxDvdRead && destinationFits(r); }

// Atomic because the worker loads it while another thread may be installing a hook.
std::atomic<DvdReadHook> readHook{nullptr};

// Owns the bytes read, so they outlive the worker's loop pass until the posted function runs.
struct Completion {
    DvdRequest request;
    bool ok;
    std::vector<uint8_t> data;
};

void complete(guest::Ctx& ctx, Completion& c) {
    const DvdRequest& r = c.request;
    // A cancel may arrive after the worker took the request. Returning here leaves guest memory
    // and the block untouched and skips the callback.
    if (guest::read32(r.block + kState) == kStateCanceled) return;
    if (c.ok) {
        // servable() has checked that the whole range lies inside one block.
        if (!c.data.empty()) std::memcpy(guest::hostPointer(r.destination), c.data.data(), c.data.size());
    } else {
        diag::log(diag::kError, "DVD read failed: offset %llx length %x", (unsigned long long)r.discOffset, r.length);
    }
    // Both fields are written before the callback runs, so guest code called from here finds the
    // block finished.
    guest::write32(r.block + kTransferred, c.ok ? r.length : 0);
    guest::write32(r.block + kState, c.ok ? kStateDone : kStateError);
    // The callback gets the byte count, or 0xFFFFFFFF (-1 as a signed word) on failure, then the
    // block address.
    if (r.callback != 0) guest::call(ctx, r.callback, {c.ok ? r.length : 0xFFFFFFFFu, r.block});
}

[[noreturn]] void worker() {
    pthread_setname_np(pthread_self(), "DVD worker");
    Queue& q = queue();
    for (;;) {
        DvdRequest r;
        {
            std::unique_lock lock(q.mutex);
            // The predicate covers spurious wakeups and requests pushed before this thread began
            // to wait.
            q.wake.wait(lock, [&] { return !q.fifo.empty(); });
            r = q.fifo.front();
            q.fifo.pop_front();
            q.busy = true;
        }
        Completion c{r, false, {}};
        // A request that can't be served skips the read but still goes through the sleep and the
        // post, so the guest sees an error completion in queue order.
        if (servable(r)) {
            c.data.resize(r.length);
            c.ok = serveDvdRead(theDisc, r.discOffset, c.data.data(), r.length);
        }
        if (!c.ok) c.data = {};
        // Sleeps without the lock, so the guest can queue and cancel meanwhile. 32768 bytes take
        // 32768 / 16 + 300 = 2348 microseconds; from 315200 bytes on, the time stays at 20000.
        std::this_thread::sleep_for(std::chrono::microseconds(dvdTransferMicros(r.length)));
        sched::post([c = std::move(c)](guest::Ctx& ctx) mutable { complete(ctx, c); });
        std::lock_guard lock(q.mutex);
        q.busy = !q.fifo.empty();
    }
}

// Removes the first queued request of `block`; with `underLock`, also marks a busy block
// canceled before the queue mutex is released.
void cancel(uint32_t block, bool underLock) {
    Queue& q = queue();
    auto markCanceled = [block] {
        // Only a busy block changes; one that has already finished keeps its done or error state.
        if (guest::read32(block + kState) == kStateBusy) guest::write32(block + kState, kStateCanceled);
    };
    {
        std::lock_guard lock(q.mutex);
        for (auto it = q.fifo.begin(); it != q.fifo.end(); ++it) {
            if (it->block == block) {
                q.fifo.erase(it);
                break;
            }
        }
        if (underLock) markCanceled();
    }
    if (!underLock) markCanceled();
}

void HLE_DVDReadAsyncPrio(guest::Ctx& ctx) {
    const uint32_t fi = ctx.r[3], dst = ctx.r[4], len = ctx.r[5], off = ctx.r[6], cb = ctx.r[7];
    guest::write32(fi + kFileCallback, cb);
    guest::write32(fi + kOffset, off);
    guest::write32(fi + kCallback, cb);
    if (diag::logEnabled(diag::kDebug)) {
        diag::log(diag::kDebug, "DVDReadAsyncPrio fi=%08X dst=%08X len=%X off=%X", fi, dst, len, off);
    }
    // The offset argument counts from the file's start on the disc. The sum is 64-bit so it cannot
    // wrap: start 0x10000 and offset 0x200 read from 0x10200.
    const uint64_t start = guest::read32(fi + kStartAddress);
    enqueueDvdRead({fi, dst, len, start + off, cb});
    // Returns 1 even for a request that will be refused; the failure shows up later in the block's
    // state and the callback argument.
    ctx.r[3] = 1;
}

// Unlike DVDReadAsyncPrio, the offset already counts from the start of the disc, so nothing is
// added.
void HLE_DVDReadAbsAsyncPrio(guest::Ctx& ctx) {
    const uint32_t block = ctx.r[3], dst = ctx.r[4], len = ctx.r[5], off = ctx.r[6], cb = ctx.r[7];
    guest::write32(block + kOffset, off);
    guest::write32(block + kCallback, cb);
    if (diag::logEnabled(diag::kDebug)) {
        diag::log(diag::kDebug, "DVDReadAbsAsyncPrio block=%08X dst=%08X len=%X off=%X", block, dst, len, off);
    }
    enqueueDvdRead({block, dst, len, off, cb});
    ctx.r[3] = 1;
}

void HLE_DVDGetCommandBlockStatus(guest::Ctx& ctx) { ctx.r[3] = guest::read32(ctx.r[3] + kState); }

void HLE_DVDGetDriveStatus(guest::Ctx& ctx) {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    ctx.r[3] = (!q.fifo.empty() || q.busy) ? 1 : 0;
}

void HLE_DVDCancelAsync(guest::Ctx& ctx) {
    const uint32_t block = ctx.r[3], cb = ctx.r[4];
    cancel(block, false);
    // Runs at once, inside this call. The return value is set afterwards because the callback
    // works on the same registers.
    if (cb != 0) guest::call(ctx, cb, {0, block});
    ctx.r[3] = 1;
}

void HLE_DVDCancel(guest::Ctx& ctx) {
    cancel(ctx.r[3], true);
    ctx.r[3] = 0;
}

void HLE_DVDCheckDisk(guest::Ctx& ctx) { ctx.r[3] = 1; }

// These strings are the keys that gamemodule::load looks up, so they must match the names in the
// module's descriptor exactly.
REGISTER_HOST_FUNCTION("DVDReadAsyncPrio", HLE_DVDReadAsyncPrio);
REGISTER_HOST_FUNCTION("DVDReadAbsAsyncPrio", HLE_DVDReadAbsAsyncPrio);
REGISTER_HOST_FUNCTION("DVDGetCommandBlockStatus", HLE_DVDGetCommandBlockStatus);
REGISTER_HOST_FUNCTION("DVDGetDriveStatus", HLE_DVDGetDriveStatus);
REGISTER_HOST_FUNCTION("DVDCancelAsync", HLE_DVDCancelAsync);
REGISTER_HOST_FUNCTION("DVDCancel", HLE_DVDCancel);
REGISTER_HOST_FUNCTION("DVDCheckDisk", HLE_DVDCheckDisk);

}  // namespace

void setDvdReadHook(DvdReadHook hook) { readHook.store(hook); }

bool serveDvdRead(Disc& disc, uint64_t offset, uint8_t* buffer, uint32_t length) {
    // An empty request may come with a null buffer, which memset must not be given even for 0
    // bytes.
    if (length != 0) std::memset(buffer, 0, length);
    // Loaded once, so both calls below use the same hook even if it is replaced during the read.
    DvdReadHook hook = readHook.load();
    if (hook != nullptr && hook(offset, buffer, length)) return true;
    if (!readAt(disc, offset, buffer, length)) return false;
    // The disc read has overwritten whatever the first call laid down, so the hook must apply its
    // bytes again.
    if (hook != nullptr) hook(offset, buffer, length);
    return true;
}

// Bad requests are logged here but queued all the same; the worker rejects them through
// servable().
void enqueueDvdRead(const DvdRequest& request) {
    if (request.length > kMaxDvdRead) {
        diag::log(diag::kError, "DVD read of %u bytes at %llx (block %08X)", request.length,
                  (unsigned long long)request.discOffset, request.block);
    } else if (!destinationFits(request)) {
        diag::log(diag::kError, "DVD read of %u bytes to %08X lies outside guest memory (block %08X)", request.length,
                  request.destination, request.block);
    }
    // Must come before the push. A reused block may still hold the canceled state, which
    // complete() would take for a new cancel, and a late write could overwrite the finished state.
    guest::write32(request.block + kState, kStateBusy);
    guest::write32(request.block + kCommand, 1);
    guest::write32(request.block + kAddress, request.destination);
    guest::write32(request.block + kLength, request.length);
    guest::write32(request.block + kTransferred, 0);

    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    if (!q.started) {
        q.started = true;
        try {
            std::thread(worker).detach();
        } catch (const std::system_error& e) {
            diag::log(diag::kFatal, "cannot start the DVD worker: %s", e.what());
            // With no worker, the block would stay busy forever.
            std::abort();
        }
    }
    q.fifo.push_back(request);
    q.wake.notify_one();
}
