/*
 * Drives the GX FIFO through the same register and gather-pipe writes a guest makes, and checks
 * which commands come out, when, and what lands in memory. The helpers build command bytes,
 * pipeBytes writes them in chosen piece sizes, and the sink records what the parser dispatches.
 * The fixture links the FIFO before each test, so piped bytes are both mirrored to the buffer at
 * 0x00100000 and parsed. Further tests cover display lists, interrupts, counters and error lines,
 * and two compare the pipe with a model of its bursts. Vertex format registers decide draw
 * lengths, so tests load them before sending draws.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "hw/gx_fifo.h"
#include "hw/vertex_size.h"
#include "runtime/memory.h"
#include "tests/hw/fake_runtime.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes of a command on arrival, so a test can compare them after the parser has moved
// on.
struct RecordingSink : gxfifo::Sink {
    std::vector<Bytes> commands;
    void command(const uint8_t* bytes, uint32_t length) override { commands.emplace_back(bytes, bytes + length); }
};

RecordingSink sink;

constexpr uint32_t kPipe = 0xCC008000;

void pipe(uint32_t value, uint32_t size) { guest::slowWrite(kPipe, value, size); }

// Writes the bytes through the gather pipe in pieces of the given sizes (cycled).
void pipeBytes(const Bytes& bytes, const std::vector<uint32_t>& sizes, const std::function<void(size_t)>& after = {}) {
    size_t i = 0, s = 0;
    while (i < bytes.size()) {
        // The last piece is cut to what remains. Three bytes cannot be one write, so they go out
        // as 2 and then 1.
        uint32_t size = std::min<uint32_t>(sizes[s++ % sizes.size()], uint32_t(bytes.size() - i));
        if (size == 3) size = 2;
        uint32_t v = 0;
        // The first stream byte becomes the most significant one, the order in which the pipe puts
        // a value's bytes into the stream.
        for (uint32_t k = 0; k < size; ++k) v = v << 8 | bytes[i + k];
        pipe(v, size);
        i += size;
        // The hook gets the total written so far, which lets a test check after a single write
        // that nothing was dispatched early.
        if (after) after(i);
    }
}

void put32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
// A five-byte load: the opcode, then a word with the register number in its top byte and a 24-bit
// value below. Thus bp(0x4800ABCD) loads 0xABCD into register 0x48.
Bytes bp(uint32_t value) {
    Bytes b{0x61};
    put32(b, value);
    return b;
}
// A six-byte load: opcode, register number and a 32-bit value.
Bytes cp(uint8_t reg, uint32_t value) {
    Bytes b{0x08, reg};
    put32(b, value);
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void setControl(uint16_t value) { guest::slowWrite(0xCC000002, value, 2); }
// Takes physical addresses. The end is the address of the last burst in the ring, not one past it,
// so base + 0x40 makes a ring of three bursts.
void setFifo(uint32_t base, uint32_t end, uint32_t write) {
    guest::slowWrite(0xCC00300C, base, 4);
    guest::slowWrite(0xCC003010, end, 4);
    guest::slowWrite(0xCC003014, write, 4);
}

class GxFifo : public ::testing::Test {
protected:
    // SetUp loads no vertex registers itself, which is why several tests finish by setting 0x50
    // and 0x60 back to 0. Otherwise a later draw could be sized by their descriptor.
    void SetUp() override {
        guest::allocateMemory();
        gxfifo::installMmio();
        gxfifo::setSink(&sink);
        fake::reset();
        // Drops a partial burst left by the previous test, so that the next byte is the first of a
        // burst at the new write pointer.
        guest::resetGatherPipe();
        setFifo(0x00100000, 0x00180000, 0x00100000);
        setControl(0x11);  // read enable + link
        // Comes last, so that nothing dispatched during the set-up counts in a test.
        sink.commands.clear();
    }
};

TEST_F(GxFifo, SplitCommandIsDispatchedOnceWhenItsLastByteArrives) {
    // Format 0: position direct, three f32 components (12 bytes a vertex).
    pipeBytes(cat({cp(0x50, 1u << 9), cp(0x60, 0), cp(0x70, 1 | (4 << 1))}), {4});
    ASSERT_EQ(gxfifo::vertexSize(0), 12u);
    sink.commands.clear();

    Bytes xf{0x10};
    // The upper half holds the number of values minus one, so 2 announces three values and the
    // load is 1 + 4 + 12 = 17 bytes long.
    put32(xf, (2u << 16) | 0x1000);  // three values
    put32(xf, 0x3F800000);
    put32(xf, 0x40000000);
    put32(xf, 0x40400000);
    // Opcode and a 16-bit count of two vertices, followed by 2 x 12 bytes: 27 bytes in all.
    Bytes draw{0x90, 0x00, 0x02};
    for (int i = 0; i < 24; ++i) draw.push_back(uint8_t(i));

    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<uint32_t> sizes;
    };
    const Case cases[] = {
        {"BP load as 1+2+2", bp(0x45000001 & 0x00FFFFFF), {1, 2, 2}},
        {"CP load as 4+2", cp(0x30, 0x12345678), {4, 2}},
        {"XF load as 1 then 4s", xf, {1, 4}},
        {"draw as 1,2,4", draw, {1, 2, 4}},
        {"draw as bytes", draw, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.commands.clear();
        pipeBytes(c.bytes, c.sizes, [&](size_t written) {
            // Checked after each write: a count of 1 too soon means a command was sent before its
            // data was complete, and a 0 at the end means it was held back.
            EXPECT_EQ(sink.commands.size(), written == c.bytes.size() ? 1u : 0u) << "after " << written << " bytes";
        });
        ASSERT_EQ(sink.commands.size(), 1u);
        EXPECT_EQ(sink.commands[0], c.bytes);
    }
}

// Commands whose bytes straddle 32-byte bursts, with the FIFO buffer in memory checked against
// a model of the bursts and the write pointer (plain or wrapping ring).
TEST_F(GxFifo, CommandsAcrossBurstsAreDispatchedWholeAndMirroredExactly) {
    pipeBytes(cat({cp(0x50, 1u << 9), cp(0x60, 0), cp(0x70, 1 | (4 << 1))}), {4});  // 12-byte vertices
    // 40 vertices of 12 bytes and the three header bytes make 483 bytes, which touch 16 bursts.
    // The byte pattern changes from byte to byte, so a shifted or swapped burst shows in the
    // comparison.
    Bytes draw{0x90, 0x00, 40};
    for (int i = 0; i < 40 * 12; ++i) draw.push_back(uint8_t(i * 7 + 1));
    Bytes xf{0x10};
    put32(xf, (2u << 16) | 0x1000);
    for (uint32_t v : {0x3F800000u, 0x40000000u, 0x40400000u}) put32(xf, v);

    constexpr uint32_t kBase = 0x00100000;
    struct Case {
        const char* name;
        uint32_t lead;  // burst offset of the command's first byte
        std::vector<uint32_t> sizes;
        Bytes command;
        uint32_t end;  // FIFO end address
    };
    // The two wrapping cases use a ring of three bursts, so the long draw overwrites it several
    // times and only the last bursts remain to be compared.
    const Case cases[] = {
        {"draw over 16 bursts in words", 0, {4}, draw, 0x00180000},
        {"draw with every word across a burst end", 1, {4}, draw, 0x00180000},
        {"draw from offset 30 as 2+4", 30, {2, 4}, draw, 0x00180000},
        {"draw in words through a wrapping ring", 0, {4}, draw, kBase + 0x40},
        {"draw as bytes through a wrapping ring", 3, {1}, draw, kBase + 0x40},
        {"BP opcode ends a burst", 31, {1, 4}, bp(0x48001234), 0x00180000},
        {"BP split after a word that ends a burst", 28, {4, 1}, bp(0x47005678), 0x00180000},
        {"BP word across a burst end", 29, {1, 4}, bp(0x47009ABC), 0x00180000},
        {"XF load ending a burst", 11, {4}, xf, 0x00180000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setFifo(kBase, c.end, kBase);
        guest::resetGatherPipe();
        // The filler covers far more than the small ring, so a burst stored beyond the end address
        // is found by the comparison below.
        std::memset(guest::mainMemory + kBase, 0xEE, 0x1000);
        const Bytes lead(c.lead, 0x00);  // no-operation bytes
        pipeBytes(lead, {1});
        // The lead bytes are dispatched as one-byte commands of their own and must not count
        // towards the case.
        sink.commands.clear();
        pipeBytes(c.command, c.sizes, [&](size_t written) {
            EXPECT_EQ(sink.commands.size(), written == c.command.size() ? 1u : 0u) << "after " << written << " bytes";
        });
        ASSERT_EQ(sink.commands.size(), 1u);
        EXPECT_EQ(sink.commands[0], c.command);
        Bytes all = cat({lead, c.command});
        // A partial burst is not in memory yet, so the stream is padded to a multiple of 32: 483
        // bytes get 29 more. The outer remainder gives no padding when the length already fits.
        const Bytes pad((32 - all.size() % 32) % 32, 0x00);
        pipeBytes(pad, {1});
        all = cat({all, pad});

        uint32_t pointer = kBase;
        Bytes model(0x1000, 0xEE);
        for (size_t at = 0; at < all.size(); at += 32) {
            // The mask removes the wrap bit and the low five bits, leaving the burst's address in
            // memory.
            std::memcpy(model.data() + ((pointer & 0x01FFFFE0) - kBase), all.data() + at, 32);
            // The burst at the end address is still stored; only then does the pointer return to
            // the base with bit 0x04000000 set. With the end at 0x00100040 it goes 0x00100000,
            // 0x00100020, 0x00100040, 0x04100000, and keeps the bit from then on.
            pointer = (pointer & 0x03FFFFE0) == c.end ? (kBase | 0x04000000) : (pointer & 0x04000000) | ((pointer & 0x03FFFFE0) + 32);
        }
        EXPECT_EQ(guest::slowRead(0xCC003014, 4), pointer);
        EXPECT_EQ(std::memcmp(guest::mainMemory + kBase, model.data(), model.size()), 0);
    }
    pipeBytes(cat({cp(0x50, 0), cp(0x60, 0)}), {4});
}

// The pipe against a plain model of the hardware: a 32-byte burst mirrored to the FIFO buffer
// when full, and while linked every written byte appended to a pending vector that is cut into
// commands at once. Random writes of 1, 2 and 4 bytes with the link cut and restored (between
// commands, so that the stream stays whole, but anywhere in a burst), WPAR resets, bytes fed
// directly and the write pointer moved, at random points of a burst or a command: after every
// step the same commands have been dispatched, the write pointer and the
// buffer in memory agree, and the runtime's write window ends no later than the burst's last
// byte or the head command's last byte (so no write can skip a command's dispatch).
TEST_F(GxFifo, PipeFollowsThePlainModelThroughLinkResetAndFeedChanges) {
    pipeBytes(cat({cp(0x50, 1u << 9), cp(0x60, 0), cp(0x70, 1 | (4 << 1))}), {4});  // 12-byte vertices
    sink.commands.clear();
    constexpr uint32_t kBase = 0x00100000, kEnd = 0x00100400;  // a ring of 33 bursts
    setFifo(kBase, kEnd, kBase);
    guest::resetGatherPipe();
    std::memset(guest::mainMemory + kBase, 0, kEnd + 32 - kBase);

    // The fixed seed repeats the same run, so the step named in a failure can be reached again.
    std::mt19937 rng(5);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    Bytes stream;
    std::vector<bool> boundary;  // a command ends before this byte
    while (stream.size() < 60000) {
        // Growing the vector fills the new entries with false, so only the first byte of a command
        // is marked. The end of the whole stream gets no mark.
        boundary.resize(stream.size() + 1);
        boundary[stream.size()] = true;
        switch (pick(6)) {
            case 0: stream.push_back(pick(2) ? 0x00 : 0x44); break;
            // Register numbers stay below 0x40, clear of the token, finish and copy registers that
            // other tests use for their side effects.
            case 1: stream = cat({stream, bp(pick(0x40) << 24 | (rng() & 0xFFFFFF))}); break;
            // Register 0x30 holds no vertex format, so vertices stay 12 bytes long throughout the
            // stream.
            case 2: stream = cat({stream, cp(0x30, rng())}); break;
            case 3: {
                Bytes xf{0x10};
                const uint32_t n = pick(20);
                put32(xf, n << 16 | 0x1000);
                // The header stores the count minus one, so n + 1 values follow and even n = 0
                // carries one.
                for (uint32_t i = 0; i <= n; ++i) put32(xf, rng());
                stream = cat({stream, xf});
                break;
            }
            default: {
                // A count of zero is wanted too: such a draw is complete after its three header
                // bytes.
                const uint32_t count = pick(30);
                Bytes draw{uint8_t(0x90 | pick(2) << 3), uint8_t(count >> 8), uint8_t(count)};
                for (uint32_t i = 0; i < 12 * count; ++i) draw.push_back(uint8_t(rng()));
                stream = cat({stream, draw});
                break;
            }
        }
    }

    // Keeps two separate records of the written bytes: the burst that goes to memory, and the
    // pending bytes that are cut into commands. Resets and feeds affect just one of them.
    struct Model {
        uint8_t burst[32] = {};
        uint32_t fill = 0;
        uint32_t pointer = kBase;
        bool linked = true;
        Bytes pending;
        Bytes memory = Bytes(kEnd + 32 - kBase, 0);
        std::vector<Bytes> commands;
        void parse() {
            size_t at = 0;
            while (at < pending.size()) {
                // Uses the real commandLength, so this test checks when and where the stream is
                // cut, not how a command is sized. Zero means the command is still incomplete and
                // its bytes wait for more.
                const uint32_t n = gxfifo::commandLength(pending.data() + at, uint32_t(pending.size() - at));
                if (n == 0) break;
                ASSERT_NE(n, gxfifo::kUnknownCommand);
                commands.emplace_back(pending.begin() + long(at), pending.begin() + long(at + n));
                at += n;
            }
            pending.erase(pending.begin(), pending.begin() + long(at));
        }
        void write(const uint8_t* bytes, uint32_t size) {
            for (uint32_t i = 0; i < size; ++i) {
                burst[fill++] = bytes[i];
                if (fill < 32) continue;
                fill = 0;
                std::memcpy(memory.data() + ((pointer & 0x01FFFFE0) - kBase), burst, 32);
                pointer = (pointer & 0x03FFFFE0) == kEnd ? (kBase | 0x04000000)
                                                         : (pointer & 0x04000000) | ((pointer & 0x03FFFFE0) + 32);
            }
            // The burst is filled and mirrored whether or not the link is on; only a linked FIFO
            // also hands the bytes to the parser.
            if (!linked) return;
            pending.insert(pending.end(), bytes, bytes + size);
            parse();
        }
    } model;

    size_t at = 0;
    for (uint32_t step = 0; at < stream.size(); ++step) {
        SCOPED_TRACE("step " + std::to_string(step) + " at byte " + std::to_string(at));
        const uint32_t action = pick(100);
        // A cut link is restored at the first try on a boundary, while a working one is cut in one
        // try out of 20, so most of the stream is parsed. When a condition fails, the step becomes
        // an ordinary write.
        if (action < 20 && boundary.size() > at && boundary[at] && pick(model.linked ? 20 : 1) == 0) {
            model.linked = !model.linked;
            setControl(model.linked ? 0x11 : 0x01);
        } else if (action >= 20 && action < 22) {
            // Only the partial burst is lost. Bytes already pending for the parser stay, so a
            // command may be completed after the reset.
            model.fill = 0;
            guest::resetGatherPipe();
        } else if (action >= 22 && action < 23 && model.linked) {
            // Fed bytes go straight to the parser: neither the burst nor the write pointer
            // changes. Up to 40 bytes can end inside a command or span several.
            const uint32_t n = std::min<uint32_t>(1 + pick(40), uint32_t(stream.size() - at));
            model.pending.insert(model.pending.end(), stream.begin() + long(at), stream.begin() + long(at + n));
            model.parse();
            gxfifo::feed(stream.data() + at, n);
            at += n;
        } else if (action >= 23 && action < 24) {
            // Picks one of the 33 burst addresses of the ring without the wrap bit. The burst's
            // fill level is left alone, so its remaining bytes go to the new address.
            model.pointer = kBase + 32 * pick(33);
            guest::slowWrite(0xCC003014, model.pointer, 4);
        } else {
            // Picks 1, 2 or 4 bytes, then halves until the write fits: with three bytes left, 4
            // becomes 2.
            uint32_t size = 1u << pick(3);
            while (size > stream.size() - at) size >>= 1;
            uint32_t v = 0;
            for (uint32_t k = 0; k < size; ++k) v = v << 8 | stream[at + k];
            model.write(stream.data() + at, size);
            pipe(v, size);
            at += size;
        }
        ASSERT_EQ(sink.commands.size(), model.commands.size());
        ASSERT_EQ(guest::slowRead(0xCC003014, 4), model.pointer);
        // Subtracting the pending bytes gives the start of the unfinished command; the search for
        // the next mark begins one byte later and so finds its end. With 10 bytes pending at 100
        // it starts from 91. With nothing pending it finds the end of the next command.
        size_t headEnd = at - model.pending.size() + 1;
        while (headEnd < boundary.size() && !boundary[headEnd]) ++headEnd;
        const ptrdiff_t room = guest::gatherPipeWindow.limit - guest::gatherPipeWindow.cursor;
        ASSERT_LE(room, ptrdiff_t(32 - model.fill));
        // The last command has no mark after it, so the second bound cannot be checked there.
        if (model.linked && headEnd < boundary.size()) {
            ASSERT_LE(room, ptrdiff_t(headEnd - at));
        }
    }
    // Makes sure the comparisons had something to compare, since a stream sent mostly unlinked
    // would pass with few commands.
    EXPECT_GT(model.commands.size(), 500u) << "the link was cut for most of the stream";
    for (size_t i = 0; i < model.commands.size(); ++i) ASSERT_EQ(sink.commands[i], model.commands[i]) << "command " << i;
    EXPECT_EQ(std::memcmp(guest::mainMemory + kBase, model.memory.data(), model.memory.size()), 0);
    // The loop may end with the link cut, and the register loads below reach the parser only
    // through a linked FIFO.
    setControl(0x11);
    pipeBytes(Bytes(64, 0x00), {4});
    pipeBytes(cat({cp(0x50, 0), cp(0x60, 0)}), {4});
}

// Bytes fed in one piece leave what follows their last whole command waiting; the writes that
// complete it dispatch it once. A vertex format loaded meanwhile sizes a waiting draw anew.
TEST_F(GxFifo, FedBytesKeepTheirIncompleteTail) {
    pipeBytes(cat({cp(0x50, 1u << 9), cp(0x60, 0), cp(0x70, 1 | (4 << 1))}), {4});  // 12-byte vertices
    sink.commands.clear();
    Bytes draw{0x90, 0x00, 3};
    for (int i = 0; i < 36; ++i) draw.push_back(uint8_t(0xA0 + i));
    // Ten bytes are the draw's header and seven bytes of its first vertex, so the fed chunk ends
    // in the middle of a vertex.
    const Bytes head(draw.begin(), draw.begin() + 10);
    const Bytes tail(draw.begin() + 10, draw.end());
    const Bytes chunk = cat({bp(0x01000001), cp(0x30, 0x12345678), head});
    gxfifo::feed(chunk.data(), uint32_t(chunk.size()));
    ASSERT_EQ(sink.commands.size(), 2u);
    EXPECT_EQ(sink.commands[1], cp(0x30, 0x12345678));
    // An empty feed must neither dispatch the waiting draw nor drop its bytes.
    gxfifo::feed(nullptr, 0);
    EXPECT_EQ(sink.commands.size(), 2u);
    pipeBytes(tail, {4}, [&](size_t written) { EXPECT_EQ(sink.commands.size(), written == tail.size() ? 3u : 2u); });
    ASSERT_EQ(sink.commands.size(), 3u);
    EXPECT_EQ(sink.commands[2], draw);

    // Three vertices of 12 bytes wait; the format then becomes 2 x s8 (2 bytes a vertex).
    sink.commands.clear();
    pipeBytes(Bytes(draw.begin(), draw.begin() + 8), {4});
    // Loaded directly and not through the pipe, where the bytes would be taken as vertex data of
    // the waiting draw. At 2 bytes a vertex the draw shrinks from 39 to 3 + 6 = 9 bytes, of which
    // 8 are already there.
    gxfifo::loadCpReg(0x70, 0);
    ASSERT_EQ(gxfifo::vertexSize(0), 2u);
    pipeBytes({draw[8], 0x00}, {1});  // the draw's 3 + 6th byte, then a no-operation
    ASSERT_EQ(sink.commands.size(), 2u);
    EXPECT_EQ(sink.commands[0], Bytes(draw.begin(), draw.begin() + 9));
    // The no-operation arrives as a command of its own, which shows that the draw ended at the new
    // length.
    EXPECT_EQ(sink.commands[1], Bytes{0x00});
    pipeBytes(cat({cp(0x50, 0), cp(0x60, 0)}), {4});
}

TEST_F(GxFifo, UnlinkedFifoOnlyFillsTheBufferInMemory) {
    setControl(0x01);  // read enable without link
    Bytes burst;
    // A linked FIFO would read these bytes as register loads, so an empty sink proves that the
    // parser did not see them.
    for (int i = 0; i < 32; ++i) burst.push_back(uint8_t(0x61));
    pipeBytes(burst, {4});
    EXPECT_TRUE(sink.commands.empty());
    EXPECT_EQ(std::memcmp(guest::mainMemory + 0x00100000, burst.data(), 32), 0);
    EXPECT_EQ(guest::slowRead(0xCC003014, 4), 0x00100020u);
}

TEST_F(GxFifo, WritePointerWrapsToBaseWithItsWrapBit) {
    // With the link off the filler bytes are only stored, not parsed as opcodes.
    setControl(0);
    setFifo(0x00100000, 0x00100040, 0x00100000);
    auto burstOf = [](uint8_t v) { return Bytes(32, v); };
    pipeBytes(burstOf(0xA1), {4});
    EXPECT_EQ(guest::slowRead(0xCC003014, 4), 0x00100020u);
    pipeBytes(burstOf(0xA2), {4});
    EXPECT_EQ(guest::slowRead(0xCC003014, 4), 0x00100040u);
    pipeBytes(burstOf(0xA3), {2});  // written at the end address, then the pointer wraps
    EXPECT_EQ(guest::mainMemory[0x00100040], 0xA3);
    EXPECT_EQ(guest::slowRead(0xCC003014, 4), 0x04100000u);
    EXPECT_EQ(guest::slowRead(0xCC000034, 4), 0x00100000u) << "CP pointer read drops the wrap bit";
    // Read as halfwords, the pointer has its low half at 0x34 and its high half at 0x36, so
    // 0x00100000 gives 0x0000 and 0x0010.
    EXPECT_EQ(guest::slowRead(0xCC000034, 2), 0x0000u);
    EXPECT_EQ(guest::slowRead(0xCC000036, 2), 0x0010u);
    pipeBytes(burstOf(0xA4), {4});
    EXPECT_EQ(guest::mainMemory[0x00100000], 0xA4);
    EXPECT_EQ(guest::slowRead(0xCC003014, 4), 0x04100020u) << "the wrap bit stays";

    // base >= end: bursts are dropped, the pointer stays.
    setFifo(0x00100040, 0x00100040, 0x00100040);
    // The earlier burst left 0xA3 here; zeroing it makes a burst that should have been dropped
    // visible.
    guest::mainMemory[0x00100040] = 0;
    pipeBytes(burstOf(0xA5), {4});
    EXPECT_EQ(guest::mainMemory[0x00100040], 0);
    EXPECT_EQ(guest::slowRead(0xCC003014, 4), 0x00100040u);
}

TEST_F(GxFifo, GatherPipeResetRealignsTheBurst) {
    setControl(0);
    pipeBytes({1, 2, 3}, {1});
    guest::resetGatherPipe();
    // Had the three earlier bytes stayed in the burst, the byte at the base would be 1 and not
    // 0x5A.
    pipeBytes(Bytes(32, 0x5A), {4});
    EXPECT_EQ(guest::mainMemory[0x00100000], 0x5A);
    EXPECT_EQ(guest::mainMemory[0x0010001F], 0x5A);
}

TEST_F(GxFifo, DisplayListCommandsArriveInOrderWithoutTheCall) {
    Bytes list = cat({bp(0x01000001), bp(0x02000002), cp(0x30, 0xCAFEF00D)});
    // The loads take 5 + 5 + 6 = 16 bytes, and 16 zero bytes fill the list up to 32, each
    // dispatched as a command.
    list.resize(32, 0x00);
    std::memcpy(guest::mainMemory + 0x00200000, list.data(), list.size());
    Bytes call{0x40};
    // The call names the list by its 0x80000000-based address, while the copy above uses the plain
    // offset into main memory.
    put32(call, 0x80200000);
    put32(call, 32);
    // The counters run on across tests, so only the difference is meaningful.
    uint64_t before = gxfifo::stats().displayLists;
    pipeBytes(call, {4, 1});
    ASSERT_GE(sink.commands.size(), 3u);
    EXPECT_EQ(sink.commands[0], bp(0x01000001));
    EXPECT_EQ(sink.commands[1], bp(0x02000002));
    EXPECT_EQ(sink.commands[2], cp(0x30, 0xCAFEF00D));
    for (const Bytes& c : sink.commands) EXPECT_NE(c[0], 0x40);
    EXPECT_EQ(sink.commands.size(), 3u + (32 - 16)) << "the padding NOPs follow";
    EXPECT_EQ(gxfifo::stats().displayLists, before + 1);
}

TEST_F(GxFifo, ListOutsideMem1IsSkippedWithItsErrorLine) {
    Bytes call{0x40};
    // The list would end at 0x017FFFE0 + 0x40 = 0x01800020, 32 bytes past the 24 MiB limit. It is
    // skipped whole, including the part that lies inside.
    put32(call, 0x017FFFE0);
    put32(call, 0x40);
    pipeBytes(call, {4});
    EXPECT_TRUE(sink.commands.empty());
    EXPECT_EQ(fake::countLogged("GX: display list 017FFFE0 size 40 outside MEM1, skipped"), 1u);

    // The same size ending exactly at 24 MiB is followed.
    std::memset(guest::mainMemory + 0x017FFFC0, 0, 0x40);
    guest::mainMemory[0x017FFFC0] = 0x48;
    Bytes inside{0x40};
    put32(inside, 0x017FFFC0);
    put32(inside, 0x40);
    pipeBytes(inside, {4});
    // One command for the 0x48 byte and 63 for the zero bytes after it.
    ASSERT_EQ(sink.commands.size(), 0x40u);
    EXPECT_EQ(sink.commands[0], Bytes{0x48});
}

TEST_F(GxFifo, NestedListsStopAtFiveLevels) {
    Bytes list = bp(0x03000003);
    list.push_back(0x40);
    // The list calls itself. Its mark comes before the call, so the number of marks dispatched
    // equals the number of levels entered, and the sixth call is refused with a single log line.
    put32(list, 0x00300000);
    put32(list, 32);
    list.resize(32, 0x00);
    std::memcpy(guest::mainMemory + 0x00300000, list.data(), list.size());
    Bytes call{0x40};
    put32(call, 0x00300000);
    put32(call, 32);
    pipeBytes(call, {4});
    size_t marks = 0;
    for (const Bytes& c : sink.commands) marks += c == bp(0x03000003);
    EXPECT_EQ(marks, 5u);
    EXPECT_EQ(fake::countLogged("GX: nested display list depth exceeded"), 1u);
}

TEST_F(GxFifo, UnknownOpcodesCostOneByteAndOnlyTheFirstThreeAreReported) {
    // The vertex descriptor changes between the commands: each history line shows the one in
    // force when its command was dispatched (a CP load the one before it).
    Bytes stream = cat({cp(0x50, 0x00000200), bp(0x04000004), cp(0x50, 0x00000600), Bytes{0x01}, bp(0x05000005),
                        Bytes{0x01, 0x01, 0x01, 0x01}, bp(0x06000006)});
    pipeBytes(stream, {1});
    // Five register loads; the unknown bytes are consumed without reaching the sink.
    ASSERT_EQ(sink.commands.size(), 5u);
    EXPECT_EQ(sink.commands[3], bp(0x05000005));
    EXPECT_EQ(sink.commands[4], bp(0x06000006));
    // Five unknown bytes are sent: one before the 0x05 load and four after it. The three reports
    // are for that first byte and two of the four, which is why the 0x05 load appears in just two
    // histories.
    EXPECT_EQ(fake::countLogged("GX: unknown FIFO opcode 01"), 3u);
    EXPECT_EQ(fake::countLogged("  cmd size 5: 61 04 00 00 04 00 00 00 00  vcd 00000200/"), 3u)
        << "history lines name recent commands";
    EXPECT_EQ(fake::countLogged("  cmd size 6: 08 50 00 00 06 00 00 00 00  vcd 00000200/"), 3u);
    EXPECT_EQ(fake::countLogged("  cmd size 5: 61 05 00 00 05 00 00 00 00  vcd 00000600/"), 2u);
    EXPECT_GE(fake::countLogged("  bytes from offset 0: "), 1u);
    pipeBytes(cp(0x50, 0), {4});
}

TEST_F(GxFifo, PeTokenAndFinishInterruptsReachTheirHandlersOnce) {
    fake::setInterruptHandler(18, 0x80001800);
    fake::setInterruptHandler(19, 0x80001900);
    guest::slowWrite(0xCC00100A, 0x3, 2);  // both enables

    pipeBytes(bp(0x4800ABCD), {4, 1});
    EXPECT_EQ(guest::slowRead(0xCC00100E, 2), 0xABCDu);
    // The two enable bits (3) plus the token status bit (4). The finish further down adds 8,
    // giving 0xF.
    EXPECT_EQ(guest::slowRead(0xCC00100A, 2), 0x7u);
    EXPECT_EQ(fake::runPosted(), 1u);
    auto calls = fake::guestCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, 0x80001800u);
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{18, 0}));

    pipeBytes(bp(0x45000002), {2, 2, 1});
    EXPECT_EQ(fake::runPosted(), 1u);
    EXPECT_EQ(fake::interruptCalls(19), 1u);
    EXPECT_EQ(guest::slowRead(0xCC00100A, 2), 0xFu);

    // Writing a 1 to a status bit clears it, while the enables take the written value. The finish
    // status was not named in the write and stays, hence 0x8.
    guest::slowWrite(0xCC00100A, 0x4, 2);  // clear token status, disable both
    EXPECT_EQ(guest::slowRead(0xCC00100A, 2), 0x8u);
    // With both enables off nothing is posted, yet the token register still follows the stream and
    // ends with the last value, 0x5678.
    pipeBytes(cat({bp(0x48001234), bp(0x45000000), bp(0x47005678)}), {4});
    EXPECT_EQ(fake::postedCount(), 0u);
    EXPECT_EQ(guest::slowRead(0xCC00100E, 2), 0x5678u);
    EXPECT_EQ(fake::interruptCalls(18), 1u);
    EXPECT_EQ(fake::interruptCalls(19), 1u);
}

TEST_F(GxFifo, BreakpointRaisesOncePerEnable) {
    fake::setInterruptHandler(17, 0x80001700);
    setControl(0x33);
    // Repeating the same value must not raise the interrupt again: the drain below finds one
    // callback, not two.
    setControl(0x33);
    EXPECT_EQ(guest::slowRead(0xCC000000, 2), 0x1Cu);
    EXPECT_EQ(fake::runPosted(), 1u);
    setControl(0x11);
    EXPECT_EQ(guest::slowRead(0xCC000000, 2), 0x0Cu);
    // Only one of the two bits that 0x33 adds to 0x11 is set, and that is not enough to post
    // anything.
    setControl(0x31);  // breakpoint without its interrupt enable
    EXPECT_EQ(fake::postedCount(), 0u);
    setControl(0x11);
    EXPECT_EQ(fake::interruptCalls(17), 1u);
}

TEST_F(GxFifo, DrawOfAFormatWithoutAttributesIsThreeBytes) {
    pipeBytes(cat({cp(0x50, 0), cp(0x60, 0), cp(0x73, 0x7FFFFFFF)}), {4});
    sink.commands.clear();
    // The low three bits of 0x9B select format 3. Its vertices are empty, so 256 of them add no
    // bytes and the 0x61 that follows already starts the next command.
    pipeBytes({0x9B, 0x01, 0x00, 0x61}, {1});
    ASSERT_EQ(sink.commands.size(), 1u);
    EXPECT_EQ(sink.commands[0], (Bytes{0x9B, 0x01, 0x00}));
    pipeBytes({0x00, 0x00, 0x00, 0x00}, {1});  // completes the BP load started above
    EXPECT_EQ(sink.commands[1], (Bytes{0x61, 0, 0, 0, 0}));
}

TEST_F(GxFifo, CountersFollowTheStream) {
    gxfifo::Stats before = gxfifo::stats();
    // The second load of register 0x52 lacks bit 0x4000 and counts as a BP load but not as a
    // display copy. The last command carries one XF value and is nine bytes long.
    pipeBytes(cat({bp(0x52004000), bp(0x52000000), cp(0x30, 0), Bytes{0x10, 0, 0, 0x10, 0, 0, 0, 0, 1}}), {4});
    gxfifo::Stats after = gxfifo::stats();
    EXPECT_EQ(after.commands - before.commands, 4u);
    EXPECT_EQ(after.bpLoads - before.bpLoads, 2u);
    EXPECT_EQ(after.displayCopies - before.displayCopies, 1u);
    EXPECT_EQ(after.cpLoads - before.cpLoads, 1u);
    EXPECT_EQ(after.xfLoads - before.xfLoads, 1u);
    EXPECT_EQ(after.bytesFed - before.bytesFed, 5u + 5 + 6 + 9);
}

// The sizing rule shared with the layer: sizes by attribute, table of cases.
TEST(VertexSize, RuleByAttribute) {
    struct Case {
        const char* name;
        uint32_t vcdLo, vcdHi, vatA, vatB, vatC;
        uint32_t attribute, mode, size, indices;
    };
    const Case cases[] = {
        {"position-matrix index", 1, 0, 0, 0, 0, 0, 1, 1, 0},
        {"texture matrix 7", 1u << 8, 0, 0, 0, 0, 8, 1, 1, 0},
        {"position xy s8", 1u << 9, 0, 0, 0, 0, 9, 1, 2, 0},
        {"position xyz f32", 1u << 9, 0, 1 | (4 << 1), 0, 0, 9, 1, 12, 0},
        {"position format 7 sizes as 4", 1u << 9, 0, 1 | (7 << 1), 0, 0, 9, 1, 12, 0},
        {"position 16-bit index", 3u << 9, 0, 1 | (4 << 1), 0, 0, 9, 3, 2, 1},
        {"normal s16", 1u << 11, 0, 3 << 10, 0, 0, 10, 1, 6, 0},
        {"normal+binormal+tangent f32", 1u << 11, 0, (1u << 9) | (4 << 10), 0, 0, 10, 1, 36, 0},
        {"NBT with three 8-bit indices", 2u << 11, 0, (1u << 9) | (1u << 31), 0, 0, 10, 2, 3, 3},
        {"three-index bit without NBT", 3u << 11, 0, 1u << 31, 0, 0, 10, 3, 2, 1},
        {"colour 0 RGB565", 1u << 13, 0, 0, 0, 0, 11, 1, 2, 0},
        {"colour 0 RGBA6", 1u << 13, 0, 4u << 14, 0, 0, 11, 1, 3, 0},
        {"colour 1 format 6 sizes as 4", 1u << 15, 0, 6u << 18, 0, 0, 12, 1, 4, 0},
        {"colour 1 format 7 sizes as 4", 1u << 15, 0, 7u << 18, 0, 0, 12, 1, 4, 0},
        {"tex 0 st f32", 0, 1, (1u << 21) | (4u << 22), 0, 0, 13, 1, 8, 0},
        {"tex 1 s u16", 0, 1u << 2, 0, 3u << 1, 0, 14, 1, 2, 0},
        {"tex 4 st s8", 0, 1u << 8, 0, 1u << 27, 0, 17, 1, 2, 0},
        {"tex 5 st f32", 0, 1u << 10, 0, 0, (1u << 5) | (4u << 6), 18, 1, 8, 0},
        {"tex 7 s16 8-bit index", 0, 2u << 14, 0, 0, (1u << 23) | (3u << 24), 20, 2, 1, 1},
    };
    // A case enables a single attribute, so the size of the whole vertex must equal that
    // attribute's size. Slots 0 to 8 are matrix indices, 9 position, 10 normal, 11 and 12 colours,
    // 13 to 20 texture coordinates.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gxfifo::VertexLayout l = gxfifo::computeVertexLayout(c.vcdLo, c.vcdHi, c.vatA, c.vatB, c.vatC);
        const gxfifo::VertexAttribute& a = l.attributes[c.attribute];
        EXPECT_EQ(a.mode, c.mode);
        EXPECT_EQ(a.size, c.size);
        EXPECT_EQ(a.indexCount, c.indices);
        EXPECT_EQ(gxfifo::computeVertexSize(c.vcdLo, c.vcdHi, c.vatA, c.vatB, c.vatC), c.size);
    }
}

TEST_F(GxFifo, ParserTracksVertexFormatsPerFormat) {
    // Remembered because register 0x78, cut to its low three bits, would land on format 0; the
    // comparison below shows it is ignored.
    uint32_t format0 = gxfifo::vatWord(0, 0);
    pipeBytes(cat({cp(0x50, (1u << 9) | (1u << 13)), cp(0x60, 1), cp(0x75, 1 | (3 << 1) | (5u << 14)),
                   cp(0x85, 0x11111111), cp(0x95, 0x22222222), cp(0x78, 0xFFFFFFFF)}),
              {4});
    EXPECT_EQ(gxfifo::vatWord(0, 5), uint32_t(1 | (3 << 1) | (5u << 14)));
    // The high digit of the register selects the word and the low one the format, so 0x75, 0x85
    // and 0x95 are the three words of format 5.
    EXPECT_EQ(gxfifo::vatWord(1, 5), 0x11111111u);
    EXPECT_EQ(gxfifo::vatWord(2, 5), 0x22222222u);
    EXPECT_EQ(gxfifo::vatWord(0, 0), format0) << "register 0x78 is not a VAT register";
    gxfifo::VertexLayout l;
    gxfifo::vertexLayout(5, l);
    EXPECT_EQ(l.attributes[9].size, 6u);
    EXPECT_EQ(l.attributes[11].size, 4u);
    EXPECT_EQ(l.attributes[13].size, 1u);
    // Three 16-bit position components, a four-byte colour and one 8-bit texture coordinate: 6 + 4
    // + 1.
    EXPECT_EQ(gxfifo::vertexSize(5), 11u);
    pipeBytes(cat({cp(0x50, 0), cp(0x60, 0)}), {4});
}

}  // namespace
