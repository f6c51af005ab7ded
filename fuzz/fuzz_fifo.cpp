// Layer stream bytes through the command processor into a fresh DecodedState and a
// recording frame, range by range as the FIFO processor decodes published ranges.
//
// The input is a list of records, each decoded as one range:
//   0x00-0x7F  8 x (tag + 1) stream bytes, verbatim except that opcodes 0x50-0x57 become
//              0x58-0x5F: the extension carries host pointers, which only the layer writes;
//   0x80-0xBF  an extension command: a u16 subcommand (array bases excepted), then
//              tag & 0x3F payload bytes, treated as above;
//   0xC0-0xFF  an array base (array 9 + (tag & 0xF), little-endian when tag & 0x10) with a
//              u16 offset and a u16 size inside this target's own array memory.
//
// The decoder stops the process with a fatal report on streams the layer never writes
// (overruns, unknown opcodes, impossible draws, a frame ended inside an offscreen pass).
// Here a fatal report, once logged, returns to the end of the input instead of aborting:
// only sanitizer findings, signals and hangs count as crashes. Leak detection is off for
// this target, because that return skips the destructors of the frames it leaves.
#include <setjmp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "corvane/core/log.h"
#include "corvane/gfx/services.h"
#include "corvane/gx/command_processor.h"
#include "corvane/gx/stream.h"
#include "corvane/pipeline/services.h"
#include "corvane/texture/cache.h"

namespace {

sigjmp_buf g_fatal_return;
bool g_in_input = false;
uint64_t g_fatals = 0;
uint8_t g_arrays[0x10000];

void on_log(corvane::LogLevel level, const char*, const char*, uint32_t) {
    if (level == corvane::LogLevel::Fatal && g_in_input) {
        ++g_fatals;
        siglongjmp(g_fatal_return, 1);
    }
}

void decode(const std::vector<uint8_t>& range) {
    for (uint64_t at = 0; at < range.size();) {
        const uint32_t used = uint32_t(corvane::gx::command_processor(range.data() + at, uint32_t(range.size() - at)));
        if (used == 0) break;
        at += used;
    }
}

void append_masked(std::vector<uint8_t>& out, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back((data[i] & 0xF8) == 0x50 ? data[i] | 0x08 : data[i]);
}

// Decodes the records of [data, data + size); stops at the first record cut short.
void decode_records(const uint8_t* data, size_t size) {
    using namespace corvane::gx;
    static std::vector<uint8_t> range;  // static: a fatal return skips no owner of memory
    for (size_t at = 0; at < size;) {
        const uint8_t tag = data[at++];
        range.clear();
        StreamWriter w(range);
        if (tag < 0x80) {
            const size_t n = std::min<size_t>(8u * (tag + 1u), size - at);
            append_masked(range, data + at, n);
            at += n;
        } else if (tag < 0xC0) {
            if (size - at < 2) return;
            const uint16_t sub = load_u16(data + at);
            at += 2;
            if ((sub & 0xFFF0) == GX_CORVANE_LOAD_ARRAYBASE) continue;
            const size_t n = std::min<size_t>(tag & 0x3F, size - at);
            w.ext(sub);
            append_masked(range, data + at, n);
            at += n;
        } else {
            if (size - at < 4) return;
            const uint32_t offset = std::min<uint32_t>(load_u16(data + at), sizeof g_arrays);
            const uint32_t length = std::min<uint32_t>(load_u16(data + at + 2), sizeof g_arrays - offset);
            at += 4;
            w.load_array_base(GX_VA_POS + (tag & 0xF), reinterpret_cast<uintptr_t>(g_arrays + offset), length,
                              (tag >> 4) & 1);
        }
        decode(range);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // -detect_leaks=0 first, so that flags given on the command line still win.
    static std::vector<char*> args;
    static char no_leaks[] = "-detect_leaks=0";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, no_leaks);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    for (size_t i = 0; i < sizeof g_arrays; ++i) g_arrays[i] = uint8_t(i * 7 + (i >> 8));
    corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Fatal);
    corvane::detail::g_log_callback = on_log;
    std::atexit([] {
        std::fprintf(stderr, "fuzz_fifo: %llu inputs ended in a fatal report\n",
                     static_cast<unsigned long long>(g_fatals));
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corvane;
    gx::reset_decoded_state();
    gx::reset_draw_cache();
    gx::clear_texture_bindings();
    gx::reset_texture_caches();
    gx::g_pipeline_requests = {};
    gx::g_scale_mode = 0;
    gfx::recording::begin_frame(640, 480);  // drops the frame a fatal report left open
    if (sigsetjmp(g_fatal_return, 0) == 0) {
        g_in_input = true;
        decode_records(data, size);
        gfx::recording::end_frame();  // fatal when the stream left an offscreen pass open
    }
    g_in_input = false;
    return 0;
}
