// DVD calls against the synthetic disc. Each scenario is a child process with its own
// scheduler, disc and DVD worker.
#include "runtime/dvd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/disc.h"
#include "tests/runtime/disc_dvd_support.h"
#include "tests/runtime/sched_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace dvdblock;

constexpr uint32_t kGuestCallback = 0x80020000;  // notes (r3, r4) and the time it ran
constexpr uint32_t kGuestCancel = 0x80020100;
constexpr uint32_t kBlockA = 0x80500000;
constexpr uint32_t kBlockB = 0x80500100;
constexpr uint32_t kBlockC = 0x80500200;
constexpr uint32_t kDest = 0x80600000;

std::string& imagePath() {
    static std::string p;
    return p;
}

struct Call {
    uint32_t r3, r4;
    Clock::time_point at;
};
std::vector<Call>& calls() {
    static std::vector<Call> v;
    return v;
}
std::vector<Call>& cancelCalls() {
    static std::vector<Call> v;
    return v;
}

void completionCallback(guest::Ctx& ctx) { calls().push_back({ctx.r[3], ctx.r[4], Clock::now()}); }
void cancelCallback(guest::Ctx& ctx) { cancelCalls().push_back({ctx.r[3], ctx.r[4], Clock::now()}); }

// Polls the check point until `done` holds (or five seconds pass, a failure).
void waitFor(guest::Ctx& ctx, const std::function<bool()>& done) {
    ctx.msr |= guest::kMsrEE;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (Clock::now() > deadline) {
            fx::fail(__FILE__, __LINE__, "timed out waiting for a DVD completion");
            return;
        }
        fx::checkPoint(ctx);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

uint32_t callsFor(uint32_t block) {
    uint32_t n = 0;
    for (const Call& c : calls()) n += c.r4 == block;
    return n;
}

bool sameAsDisc(uint32_t address, uint64_t discOffset, uint32_t length) {
    const std::vector<uint8_t> image = synth::buildImage();
    for (uint32_t i = 0; i < length; ++i) {
        if (guest::read8(address + i) != image[discOffset + i]) return false;
    }
    return true;
}

uint32_t readAbs(guest::Ctx& ctx, uint32_t block, uint32_t dst, uint32_t len, uint32_t off, uint32_t cb = kGuestCallback) {
    return fx::hle(ctx, "DVDReadAbsAsyncPrio", {block, dst, len, off, cb, 0});
}

void runScenario(guest::GuestFunction main) {
    if (!openDisc(theDisc, imagePath().c_str())) std::_Exit(4);
    fx::define(kGuestCallback, completionCallback);
    fx::define(kGuestCancel, cancelCallback);
    fx::run(main);
}

class Dvd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir();
        imagePath() = dir_->file("synth.iso");
        ASSERT_TRUE(testsupport::writeBytes(imagePath(), synth::buildImage()));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static testsupport::TempDir* dir_;
};
testsupport::TempDir* Dvd::dir_ = nullptr;

// Reads of 32 KiB, 1 MiB and nothing: the block while queued, the bytes, the result fields,
// the callback's arguments, no completion before the transfer time, and the drive going idle
// afterwards.
TEST_F(Dvd, ReadCompletesAfterItsTransferTime) {
    EXPECT_EXIT(runScenario([](guest::Ctx& ctx) {
        struct Case {
            uint32_t offset, length, micros;
        };
        const Case cases[] = {{0x18000, 0x8000, 2348}, {0x20000, 0x100000, 20000}, {0x18000, 0, 300}};
        for (const Case& c : cases) {
            calls().clear();
            // The worker's disc read waits for this lock: the drive stays busy for the checks.
            std::unique_lock held(theDisc.mutex);
            auto queued = Clock::now();
            FX_CHECK_EQ(readAbs(ctx, kBlockA, kDest, c.length, c.offset), 1u);
            FX_CHECK_EQ(guest::read32(kBlockA + kState), kStateBusy);
            FX_CHECK_EQ(guest::read32(kBlockA + kCommand), 1u);
            FX_CHECK_EQ(guest::read32(kBlockA + kOffset), c.offset);
            FX_CHECK_EQ(guest::read32(kBlockA + kLength), c.length);
            FX_CHECK_EQ(guest::read32(kBlockA + kAddress), kDest);
            FX_CHECK_EQ(guest::read32(kBlockA + kCallback), kGuestCallback);
            FX_CHECK_EQ(guest::read32(kBlockA + kTransferred), 0u);
            FX_CHECK_EQ(fx::hle(ctx, "DVDGetDriveStatus"), 1u);
            held.unlock();
            waitFor(ctx, [] { return !calls().empty(); });
            if (calls().empty()) return;
            auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(calls()[0].at - queued).count();
            FX_CHECK_EQ(dvdTransferMicros(c.length), c.micros);
            FX_CHECK(elapsed >= c.micros);
            FX_CHECK_EQ(calls()[0].r3, c.length);
            FX_CHECK_EQ(calls()[0].r4, kBlockA);
            FX_CHECK_EQ(fx::hle(ctx, "DVDGetCommandBlockStatus", {kBlockA}), kStateDone);
            FX_CHECK_EQ(guest::read32(kBlockA + kTransferred), c.length);
            FX_CHECK(sameAsDisc(kDest, c.offset, c.length));
            waitFor(ctx, [&] { return fx::hle(ctx, "DVDGetDriveStatus") == 0; });
        }
        FX_CHECK_EQ(fx::hle(ctx, "DVDCheckDisk"), 1u);
    }), ::testing::ExitedWithCode(0), "");
}

// File reads add the file's start address in 64 bits; reads past the image fail with the
// error state, its log line and the callback's -1, leaving the destination alone.
TEST_F(Dvd, FileReadsAndReadsPastTheImage) {
    EXPECT_EXIT(runScenario([](guest::Ctx& ctx) {
        testsupport::LogCapture log;
        const synth::File& big = synth::files()[2];
        guest::write32(kBlockA + kStartAddress, big.offset);
        FX_CHECK_EQ(fx::hle(ctx, "DVDReadAsyncPrio", {kBlockA, kDest, 0x40, 0xFFFC0, kGuestCallback, 2}), 1u);
        FX_CHECK_EQ(guest::read32(kBlockA + kFileCallback), kGuestCallback);
        FX_CHECK_EQ(guest::read32(kBlockA + kCallback), kGuestCallback);
        FX_CHECK_EQ(guest::read32(kBlockA + kOffset), 0xFFFC0u);

        guest::write32(kBlockB + kStartAddress, 0xFFFFF000);
        for (uint32_t i = 0; i < 0x20; ++i) guest::write8(kDest + 0x1000 + i, 0xAB);
        fx::hle(ctx, "DVDReadAsyncPrio", {kBlockB, kDest + 0x1000, 0x20, 0x2000, kGuestCallback, 2});
        // Crosses the image end.
        readAbs(ctx, kBlockC, kDest + 0x2000, 0x100, synth::kImageSize - 0x80);
        waitFor(ctx, [] { return calls().size() == 3; });
        if (calls().size() != 3) return;

        FX_CHECK_EQ(calls()[0].r4, kBlockA);
        FX_CHECK_EQ(calls()[0].r3, 0x40u);
        FX_CHECK(sameAsDisc(kDest, big.offset + 0xFFFC0, 0x40));
        for (auto [block, r3] : {std::pair{kBlockB, 0xFFFFFFFFu}, std::pair{kBlockC, 0xFFFFFFFFu}}) {
            FX_CHECK_EQ(guest::read32(block + kState), kStateError);
            FX_CHECK_EQ(guest::read32(block + kTransferred), 0u);
            FX_CHECK_EQ(callsFor(block), 1u);
        }
        FX_CHECK_EQ(calls()[1].r3, 0xFFFFFFFFu);
        FX_CHECK_EQ(calls()[2].r4, kBlockC);
        FX_CHECK_EQ(calls()[2].r3, 0xFFFFFFFFu);
        for (uint32_t i = 0; i < 0x20; ++i) FX_CHECK_EQ(guest::read8(kDest + 0x1000 + i), 0xABu);
        FX_CHECK(log.contains("DVD read failed: offset 100001000 length 20"));
        FX_CHECK(log.contains("DVD read failed: offset 127f80 length 100"));
    }), ::testing::ExitedWithCode(0), "");
}

// Cancels: a queued request is removed (state 10, its callback never runs); the cancel's
// own callback runs once, before DVDCancelAsync returns; a request the worker is serving
// completes silently; a finished block keeps its state.
TEST_F(Dvd, Cancel) {
    EXPECT_EXIT(runScenario([](guest::Ctx& ctx) {
        const synth::File& big = synth::files()[2];
        for (uint32_t i = 0; i < 16; ++i) guest::write8(kDest + i, 0x5A);
        readAbs(ctx, kBlockA, kDest, big.size, big.offset);  // 20 ms on the worker
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        readAbs(ctx, kBlockB, kDest + 0x200000, 0x100, 0);
        readAbs(ctx, kBlockC, kDest + 0x300000, 0x100, 0);

        FX_CHECK_EQ(fx::hle(ctx, "DVDCancel", {kBlockB}), 0u);
        FX_CHECK_EQ(guest::read32(kBlockB + kState), kStateCanceled);

        FX_CHECK_EQ(fx::hle(ctx, "DVDCancelAsync", {kBlockA, kGuestCancel}), 1u);
        FX_CHECK_EQ(cancelCalls().size(), 1u);
        if (!cancelCalls().empty()) {
            FX_CHECK_EQ(cancelCalls()[0].r3, 0u);
            FX_CHECK_EQ(cancelCalls()[0].r4, kBlockA);
        }
        FX_CHECK_EQ(guest::read32(kBlockA + kState), kStateCanceled);

        // C comes after both in the queue: once it is done, A's and B's turns have passed.
        waitFor(ctx, [] { return callsFor(kBlockC) == 1; });
        FX_CHECK_EQ(callsFor(kBlockA), 0u);
        FX_CHECK_EQ(callsFor(kBlockB), 0u);
        FX_CHECK_EQ(calls().size(), 1u);
        FX_CHECK_EQ(cancelCalls().size(), 1u);
        FX_CHECK_EQ(guest::read32(kBlockA + kState), kStateCanceled);
        FX_CHECK_EQ(guest::read32(kBlockB + kState), kStateCanceled);
        for (uint32_t i = 0; i < 16; ++i) FX_CHECK_EQ(guest::read8(kDest + i), 0x5Au);
        FX_CHECK_EQ(guest::read32(kBlockC + kState), kStateDone);

        FX_CHECK_EQ(fx::hle(ctx, "DVDCancel", {kBlockC}), 0u);
        FX_CHECK_EQ(guest::read32(kBlockC + kState), kStateDone);
        // Without a callback nothing is called.
        fx::hle(ctx, "DVDCancelAsync", {kBlockC, 0});
        FX_CHECK_EQ(cancelCalls().size(), 1u);
    }), ::testing::ExitedWithCode(0), "");
}

// Queue order, the drive status while requests wait, and a zero-length read.
TEST_F(Dvd, OrderAndZeroLength) {
    EXPECT_EXIT(runScenario([](guest::Ctx& ctx) {
        {
            std::lock_guard held(theDisc.mutex);  // no read finishes before the status check
            readAbs(ctx, kBlockA, kDest, 0x1000, 0x20000);
            readAbs(ctx, kBlockB, kDest + 0x1000, 0, 0x18000);
            readAbs(ctx, kBlockC, kDest + 0x2000, 0x10, 0x18000);
            FX_CHECK_EQ(fx::hle(ctx, "DVDGetDriveStatus"), 1u);
        }
        waitFor(ctx, [] { return calls().size() == 3; });
        if (calls().size() != 3) return;
        FX_CHECK_EQ(calls()[0].r4, kBlockA);
        FX_CHECK_EQ(calls()[1].r4, kBlockB);
        FX_CHECK_EQ(calls()[2].r4, kBlockC);
        FX_CHECK_EQ(calls()[1].r3, 0u);
        FX_CHECK_EQ(guest::read32(kBlockB + kState), kStateDone);
        FX_CHECK_EQ(guest::read32(kBlockB + kTransferred), 0u);
        FX_CHECK(sameAsDisc(kDest, 0x20000, 0x1000));
        FX_CHECK(sameAsDisc(kDest + 0x2000, 0x18000, 0x10));
    }), ::testing::ExitedWithCode(0), "");
}

// Requests the worker must not serve: longer than 24 MB, or a destination not wholly inside
// main memory or the locked cache. Each completes with the error state and writes nothing.
TEST_F(Dvd, RefusedRequestsReadNothing) {
    EXPECT_EXIT(runScenario([](guest::Ctx& ctx) {
        testsupport::LogCapture log;
        struct Case {
            uint32_t dst, len;
            bool ok;
        };
        const Case cases[] = {
            {0x80800000, kMaxDvdRead + 1, false},  // too long
            {0x81FFFF00, 0x200, false},             // runs past main memory
            {0x01FFFF80, 0x100, false},             // the same through a mirror
            {0xCC000000, 0x20, false},              // registers
            {0xE0003FF0, 0x20, false},              // runs past the locked cache
            {0xE0002000, 0x20, true},               // the locked cache
            {0x81FFFFE0, 0x20, true},               // main memory's last bytes
            {0xCC000000, 0, true},                  // nothing to write: fine anywhere
        };
        for (const Case& c : cases) {
            if (c.dst < 0xCC000000 || c.dst >= 0xE0000000) {
                for (uint32_t i = 0; i < 0x40; ++i) guest::write8(c.dst - 0x20 + i, 0x77);
            }
        }
        uint32_t block = kBlockA;
        for (const Case& c : cases) {
            readAbs(ctx, block, c.dst, c.len, 0x20000);
            block += 0x40;
        }
        waitFor(ctx, [&] { return calls().size() == std::size(cases); });
        block = kBlockA;
        for (const Case& c : cases) {
            FX_CHECK_EQ(guest::read32(block + kState), c.ok ? kStateDone : kStateError);
            FX_CHECK_EQ(guest::read32(block + kTransferred), c.ok ? c.len : 0u);
            FX_CHECK_EQ(callsFor(block), 1u);
            if (c.dst < 0xCC000000 || c.dst >= 0xE0000000) {
                if (c.ok) {
                    FX_CHECK(sameAsDisc(c.dst, 0x20000, c.len));
                } else {
                    for (uint32_t i = 0; i < 0x40; ++i) FX_CHECK_EQ(guest::read8(c.dst - 0x20 + i), 0x77u);
                }
            }
            block += 0x40;
        }
        FX_CHECK(log.contains("DVD read of 25165825 bytes at 20000 (block 80500000)"));
        FX_CHECK(log.contains("lies outside guest memory"));
    }), ::testing::ExitedWithCode(0), "");
}

// The read layer the game may install: what it sees of the buffer on each call and what it
// answers. With no layer a read is the disc's bytes.
struct ReadLayer {
    bool answers = false;  // true: the buffer is the result
    uint8_t lays = 0;      // laid over the first byte on every call
    std::vector<std::vector<uint8_t>> seen;
};
ReadLayer layer;

bool layerHook(uint64_t, uint8_t* buffer, uint32_t length) {
    layer.seen.emplace_back(buffer, buffer + length);
    buffer[0] = layer.lays;
    return layer.answers;
}

TEST_F(Dvd, ServedReadsGoThroughTheReadLayer) {
    Disc disc;
    ASSERT_TRUE(openDisc(disc, imagePath().c_str()));
    const std::vector<uint8_t> image = synth::buildImage();
    const uint64_t inside = synth::files()[2].offset, past = synth::kImageSize - 8;
    const std::vector<uint8_t> disc16(image.begin() + long(inside), image.begin() + long(inside + 16));
    const std::vector<uint8_t> zeros(16, 0);
    std::vector<uint8_t> laid = disc16, answered = zeros;
    laid[0] = answered[0] = 0x77;
    struct Case {
        const char* name;
        bool hooked, answers;
        uint64_t offset;
        bool ok;
        std::vector<std::vector<uint8_t>> seen;  // the buffer as each layer call found it
        std::vector<uint8_t> result;             // when ok
    } cases[] = {
        {"no layer", false, false, inside, true, {}, disc16},
        {"no layer, past the image", false, false, past, false, {}, {}},
        {"layer answers, no disc read", true, true, past, true, {zeros}, answered},
        // The disc read replaces what the first call laid; the second call lays over it.
        {"layer over the disc's bytes", true, false, inside, true, {zeros, disc16}, laid},
        {"failed disc read", true, false, past, false, {zeros}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layer = {c.answers, 0x77, {}};
        setDvdReadHook(c.hooked ? layerHook : nullptr);
        std::vector<uint8_t> buffer(16, 0xEE);
        EXPECT_EQ(serveDvdRead(disc, c.offset, buffer.data(), 16), c.ok);
        EXPECT_EQ(layer.seen, c.seen);
        if (c.ok) {
            EXPECT_EQ(buffer, c.result);
        }
    }
    setDvdReadHook(nullptr);
}

}  // namespace
