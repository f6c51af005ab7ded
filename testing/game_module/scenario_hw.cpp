// Hardware scenarios: the GX FIFO through the write-gather pipe, the VI retrace interrupt, the
// DSP's AX microcode handshake with one mixed audio frame, and that frame played through the
// AI DMA. Each traps on a failed check
// and leaves what it saw in guest memory for the host test (tests/hw/module_test.cpp).
//
// This file also holds the game's interrupt-handler lookup at 0x801A92D8: it answers from the
// handler table at kHandlers (one word per interrupt number, 0 for none).
#include <cstdint>

#include "module.h"

namespace {

constexpr uint32_t kHandlers = 0x80741000;  // 32 words
constexpr uint32_t kCounts = 0x80742000;    // interrupts seen, one word per number
constexpr uint32_t kNotes = 0x80740000;     // count word, then words
constexpr uint32_t kViFirst = 0x80743000;   // time base at the first and last VI (u64 each)
constexpr uint32_t kViLast = 0x80743008;
constexpr uint32_t kViContext = 0x80743010;

constexpr uint32_t kPipe = 0xCC008000;
constexpr uint32_t kHandler = 0x80030F00;
constexpr uint32_t kViHandler = 0x80030F80;

void note(uint32_t value) {
    uint32_t n = modrt::lwz(kNotes);
    modrt::stw(kNotes + 4 + 4 * n, value);
    modrt::stw(kNotes, n + 1);
}

void check(guest::Ctx& ctx, bool ok, uint32_t where) {
    if (!ok) modrt::trap(ctx, where, "hardware check failed");
}

void enableInterrupts(guest::Ctx& ctx) { modrt::api->writeMsr(&ctx, ctx.msr | 0x8000); }

uint32_t count(uint32_t interrupt) { return modrt::lwz(kCounts + 4 * interrupt); }

// Spins with a check point per pass until interrupt n has been seen `target` times.
void waitInterrupt(guest::Ctx& ctx, uint32_t n, uint32_t target, uint32_t where) {
    uint64_t start = modrt::api->timeBase();
    while (count(n) < target) {
        check(ctx, modrt::api->timeBase() - start < 40500000ull * 5, where);
        modrt::checkPoint(ctx);
    }
}

// The game's interrupt-handler lookup: r3 = interrupt number, result the handler or 0.
void fn_801A92D8(guest::Ctx& ctx) {
    modrt::trace(0x801A92D8);
    ctx.r[3] = ctx.r[3] < 32 ? modrt::lwz(kHandlers + 4 * ctx.r[3]) : 0;
}

// Counts the interrupt (r3) it is called for.
void fn_80030F00(guest::Ctx& ctx) {
    modrt::trace(0x80030F00);
    uint32_t n = ctx.r[3] & 31;
    modrt::stw(kCounts + 4 * n, count(n) + 1);
}

// VI handler: counts, keeps the time base of the first and last call and the context block.
void fn_80030F80(guest::Ctx& ctx) {
    modrt::trace(0x80030F80);
    uint64_t now = modrt::api->timeBase();
    if (count(24) == 0) {
        modrt::stw(kViFirst, uint32_t(now >> 32));
        modrt::stw(kViFirst + 4, uint32_t(now));
    }
    modrt::stw(kViLast, uint32_t(now >> 32));
    modrt::stw(kViLast + 4, uint32_t(now));
    modrt::stw(kViContext, ctx.r[4]);
    modrt::stw(kCounts + 4 * 24, count(24) + 1);
}

// Writes bytes through the gather pipe with write sizes cycling through `sizes`.
void emit(const uint8_t* bytes, uint32_t length, const uint8_t* sizes, uint32_t sizeCount) {
    uint32_t i = 0, s = 0;
    while (i < length) {
        uint32_t size = sizes[s++ % sizeCount];
        if (size > length - i) size = 1;
        uint32_t v = 0;
        for (uint32_t k = 0; k < size; ++k) v = v << 8 | bytes[i + k];
        if (size == 1) {
            modrt::stb(kPipe, uint8_t(v));
        } else if (size == 2) {
            modrt::sth(kPipe, uint16_t(v));
        } else {
            modrt::stw(kPipe, v);
        }
        i += size;
    }
}

const uint8_t kOneTwoFour[3] = {1, 2, 4};
const uint8_t kFours[1] = {4};

// "hw-gxfifo": commands split over 1-, 2- and 4-byte writes, a display list, a list outside
// 24 MiB, the PE token and finish interrupts, and the PI write pointer's wrap.
void fn_80030000(guest::Ctx& ctx) {
    modrt::trace(0x80030000);
    modrt::prologue(ctx, 32);
    enableInterrupts(ctx);
    modrt::stw(kHandlers + 4 * 18, kHandler);
    modrt::stw(kHandlers + 4 * 19, kHandler);
    modrt::api->mtspr(&ctx, 921, 0, 0x80030010);  // WPAR: an empty gather pipe
    modrt::stw(0xCC00300C, 0x00600000);            // PI FIFO base, end, write pointer
    modrt::stw(0xCC003010, 0x00600040);
    modrt::stw(0xCC003014, 0x00600000);
    modrt::sth(0xCC000002, 0x11);  // CP: read enable and link
    modrt::sth(0xCC00100A, 0x3);   // PE: token and finish interrupts enabled

    // BP load in 1 + 2 + 2 bytes.
    modrt::stb(kPipe, 0x61);
    modrt::sth(kPipe, 0x1234);
    modrt::sth(kPipe, 0x5678);
    // VCD/VAT for format 1: position xyz f32 direct (12-byte vertices); XF load of two
    // values; a draw of two vertices; all in writes of 1, 2 and 4 bytes.
    const uint8_t stream[] = {
        0x08, 0x50, 0x00, 0x00, 0x02, 0x00,                    // VCD low: position direct
        0x08, 0x71, 0x00, 0x00, 0x00, 0x09,                    // VAT A format 1: xyz f32
        0x10, 0x00, 0x01, 0x10, 0x00, 0x3F, 0x80, 0x00, 0x00,  // XF 0x1000, two values
        0x40, 0x00, 0x00, 0x00,                                //   (second value)
        0x91, 0x00, 0x02,                                      // draw, format 1, 2 vertices
        0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00,
        0xBF, 0x80, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0xC0, 0x40, 0x00, 0x00,
    };
    emit(stream, sizeof(stream), kOneTwoFour, 3);

    // A display list in memory, called; then one that lies outside 24 MiB.
    const uint8_t list[10] = {0x61, 0xAA, 0x00, 0x00, 0x01, 0x61, 0xAA, 0x00, 0x00, 0x02};
    for (uint32_t i = 0; i < 32; ++i) modrt::stb(0x80610000 + i, i < sizeof(list) ? list[i] : 0x00);
    const uint8_t calls[] = {0x40, 0x00, 0x61, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20,
                             0x40, 0x01, 0x7F, 0xFF, 0xE0, 0x00, 0x00, 0x00, 0x40};
    emit(calls, sizeof(calls), kOneTwoFour, 3);

    // PE token with interrupt, then draw done.
    const uint8_t token[] = {0x61, 0x48, 0x00, 0x12, 0x34};
    emit(token, sizeof(token), kOneTwoFour, 3);
    waitInterrupt(ctx, 18, 1, 0x80030040);
    check(ctx, modrt::lhz(0xCC00100E) == 0x1234, 0x80030044);
    const uint8_t finish[] = {0x61, 0x45, 0x00, 0x00, 0x00};
    emit(finish, sizeof(finish), kFours, 1);
    waitInterrupt(ctx, 19, 1, 0x80030048);
    for (int i = 0; i < 1000; ++i) modrt::checkPoint(ctx);
    check(ctx, count(18) == 1 && count(19) == 1, 0x8003004C);

    // Enough no-ops for three bursts: the write pointer passes the end and wraps.
    for (int i = 0; i < 24; ++i) modrt::stw(kPipe, 0);
    uint32_t wp = modrt::lwz(0xCC003014);
    check(ctx, (wp & 0x04000000) != 0, 0x80030050);
    check(ctx, (wp & 0x03FFFFE0) >= 0x00600000 && (wp & 0x03FFFFE0) <= 0x00600040, 0x80030054);
    check(ctx, modrt::lwz(0xCC000034) == (wp & 0x03FFFFFF), 0x80030058);
    note(wp);
    modrt::epilogue(ctx);
}

// "hw-vi": 61 retrace interrupts, timed with the guest time base.
void fn_80031000(guest::Ctx& ctx) {
    modrt::trace(0x80031000);
    modrt::prologue(ctx, 32);
    enableInterrupts(ctx);
    modrt::stw(kCounts + 4 * 24, 0);
    modrt::stw(kHandlers + 4 * 24, kViHandler);
    uint64_t start = modrt::api->timeBase();
    while (count(24) < 61) {
        check(ctx, modrt::api->timeBase() - start < 40500000ull * 5, 0x80031010);
        modrt::checkPoint(ctx);
    }
    modrt::stw(kHandlers + 4 * 24, 0);
    check(ctx, (modrt::lhz(0xCC002030) & 0x8000) != 0, 0x80031014);
    modrt::epilogue(ctx);
}

void sendMail(uint32_t mail) {
    modrt::sth(0xCC005000, uint16_t(mail >> 16));
    modrt::sth(0xCC005002, uint16_t(mail));
}

// Waits for a mail from the DSP (bit 15 of the high half) and takes it.
uint32_t takeMail(guest::Ctx& ctx, uint32_t where) {
    uint64_t start = modrt::api->timeBase();
    while ((modrt::lhz(0xCC005004) & 0x8000) == 0) {
        check(ctx, modrt::api->timeBase() - start < 40500000ull * 5, where);
        modrt::checkPoint(ctx);
    }
    uint32_t high = modrt::lhz(0xCC005004);
    return high << 16 | modrt::lhz(0xCC005006);
}

// Main memory to ARAM through the DSP interface's ARAM DMA; waits for interrupt 6.
void toAram(guest::Ctx& ctx, uint32_t main, uint32_t aram, uint32_t length, uint32_t where) {
    uint32_t before = count(6);
    modrt::stw(0xCC005020, main);
    modrt::stw(0xCC005024, aram);
    modrt::sth(0xCC005028, 0);
    modrt::sth(0xCC00502A, uint16_t(length));
    waitInterrupt(ctx, 6, before + 1, where);
}

void pbWord(uint32_t block, uint32_t word, uint16_t value) { modrt::sth(block + 2 * word, value); }
void pbPair(uint32_t block, uint32_t word, uint32_t value) { modrt::stw(block + 2 * word, value); }

// "hw-ax": the microcode handshake, a PCM16 tone and an ADPCM frame in ARAM, two parameter
// blocks and one command list mixed into 160 frames at 0x80634000.
void fn_80032000(guest::Ctx& ctx) {
    modrt::trace(0x80032000);
    modrt::prologue(ctx, 32);
    enableInterrupts(ctx);
    modrt::stw(kHandlers + 4 * 6, kHandler);
    modrt::stw(kHandlers + 4 * 7, kHandler);

    note(takeMail(ctx, 0x80032010));  // 0x8071FEED
    sendMail(0x80F3D001);
    sendMail(0x00000000);
    note(takeMail(ctx, 0x80032014));  // 0xDCD10000

    // PCM16 tone: eight samples, looped; to ARAM byte 0x10000 (sample address 0x8000).
    const int16_t tone[8] = {1000, -1000, 2000, -2000, 4000, -4000, 8000, -8000};
    for (uint32_t i = 0; i < 32; ++i) modrt::sth(0x80620000 + 2 * i, uint16_t(i < 8 ? tone[i] : 0));
    toAram(ctx, 0x00620000, 0x00010000, 0x40, 0x80032018);
    // ADPCM: one frame, pair 0 with zero coefficients, scale 12; to ARAM byte 0x20000.
    const uint8_t frame[8] = {0x0C, 0x12, 0x3F, 0x45, 0x67, 0x71, 0xCD, 0xE0};
    for (uint32_t i = 0; i < 32; ++i) modrt::stb(0x80621000 + i, i < 8 ? frame[i] : 0);
    toAram(ctx, 0x00621000, 0x00020000, 0x20, 0x8003201C);

    // Parameter blocks: no interpolation, full envelope, looping; tone to main left, ADPCM to
    // main right.
    const uint32_t a = 0x80630000, b = 0x80630100;
    for (uint32_t i = 0; i < 94; ++i) {
        pbWord(a, i, 0);
        pbWord(b, i, 0);
    }
    pbPair(a, 0, b & 0x01FFFFFF);
    pbWord(a, 4, 2);
    pbWord(a, 7, 1);
    pbWord(a, 9, 0x8000);
    pbWord(a, 50, 0x7FFF);
    pbWord(a, 55, 1);
    pbWord(a, 56, 0x0A);
    pbPair(a, 57, 0x8000);
    pbPair(a, 59, 0x8007);
    pbPair(a, 61, 0x8000);
    pbWord(b, 4, 2);
    pbWord(b, 7, 1);
    pbWord(b, 11, 0x8000);
    pbWord(b, 50, 0x7FFF);
    pbWord(b, 55, 1);
    pbWord(b, 56, 0x00);
    pbPair(b, 57, 0x40000);
    pbPair(b, 59, 0x4000F);
    pbPair(b, 61, 0x40000);
    pbWord(b, 90, 0x0C);

    // The list: zero buses, the voices, main buses up and into the accumulators, output.
    for (uint32_t i = 0; i < 54; ++i) modrt::stb(0x80632000 + i, 0);
    uint32_t p = 0x80631000;
    auto u16 = [&](uint16_t v) { modrt::sth(p, v), p += 2; };
    auto u32 = [&](uint32_t v) { modrt::stw(p, v), p += 4; };
    u16(0), u32(0x00632000);
    u16(2), u32(0x00630000);
    u16(3);
    u16(6), u32(0x00633000);
    u16(17), u32(0);
    u16(9), u32(0x00633000);
    u16(14), u32(0), u32(0x00634000);
    u16(15);

    sendMail(0xBABE0040);
    sendMail(0x00631000);
    note(takeMail(ctx, 0x80032020));  // 0xDCD10001
    modrt::epilogue(ctx);
}

// "hw-ai": plays the frame that "hw-ax" mixed at 0x80634000 (160 frames, 20 blocks of 32
// bytes) through the AI DMA until 20 blocks have been delivered, then stops the DMA.
void fn_80033000(guest::Ctx& ctx) {
    modrt::trace(0x80033000);
    modrt::prologue(ctx, 32);
    enableInterrupts(ctx);
    modrt::stw(kCounts + 4 * 5, 0);
    modrt::stw(kHandlers + 4 * 5, kHandler);
    modrt::sth(0xCC005030, 0x0063);
    modrt::sth(0xCC005032, 0x4000);
    modrt::sth(0xCC005036, 0x8000 | 20);
    waitInterrupt(ctx, 5, 20, 0x80033010);
    modrt::sth(0xCC005036, 20);  // enable bit clear: no further block is read
    check(ctx, (modrt::lhz(0xCC00500A) & 0x08) != 0, 0x80033014);
    modrt::epilogue(ctx);
}

}  // namespace

GM_FUNCTION(0x801A92D8, fn_801A92D8);
GM_FUNCTION(0x80030F00, fn_80030F00);
GM_FUNCTION(0x80030F80, fn_80030F80);
GM_SCENARIO("hw-gxfifo", 0x80030000, fn_80030000);
GM_SCENARIO("hw-vi", 0x80031000, fn_80031000);
GM_SCENARIO("hw-ax", 0x80032000, fn_80032000);
GM_SCENARIO("hw-ai", 0x80033000, fn_80033000);
