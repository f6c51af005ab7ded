// Start-up shortcuts and debug dumps on named game functions: intro movies skipped, fast
// boot through the front end, the SDK's audio start-up left out, a call log and a dump of
// the scene's model lists on chosen frames.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/settings.h"
#include "hw/gx_bridge.h"
#include "hw/hw.h"
#include "runtime/host_functions.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace {

// ---- Movie skip and fast boot ----

void MoviePlay(guest::Ctx& ctx) {
    // The name is lowercased so that the comparisons below ignore case, and reading stops after 64
    // characters if no zero byte turns up.
    std::string name;
    for (uint32_t i = 0; i < 64; ++i) {
        const uint8_t c = guest::read8(ctx.r[3] + i);
        if (c == 0) break;
        name += char(std::tolower(c));
    }
    if (!settings::get().skip_logos) return;
    if (name != "kvologo.pss" && name != "intro.pss" && name != "logo.pss") return;
    diag::log(diag::kInfo, "skipping movie %s", name.c_str());
    // The registers are written only for a skipped movie; the returns above leave them as the
    // caller passed them.
    ctx.r[3] = 0;
    ctx.r[0] = 1;
}

void FrontEndLoop(guest::Ctx&) {
    if (!settings::get().skip_logos) return;
    unsigned frames = 1100, speed = 8;
    // The variable holds "frames,speed". A partial value such as "600" changes the frames and
    // keeps the speed of 8, because sscanf leaves unmatched arguments alone. A speed below 2, as
    // in "600,1", turns the fast boot off.
    if (const char* v = std::getenv("GRIDFALL_FASTBOOT")) std::sscanf(v, "%u,%u", &frames, &speed);
    if (speed < 2) return;
    hw::startFastBoot(frames, speed);
}

// The variable exists only for its initialiser, which registers the handlers during static
// initialisation.
[[maybe_unused]] const bool bootRegistered = [] {
    registerHostFunction("MoviePlay", MoviePlay);
    registerHostFunction("FrontEndLoop", FrontEndLoop);
    return true;
}();

// ---- The SDK's audio start-up: nothing to do on the host ----

void OSInitAudioSystem(guest::Ctx&) {}

REGISTER_HOST_FUNCTION("__OSInitAudioSystem", OSInitAudioSystem);

// ---- Call log and model dump ----

constexpr uint32_t kCallLogLimit = 400;

// Read from the environment once, on the first call. CallLog tests only whether it is set, not its
// value.
const char* debugCalls() {
    static const char* v = std::getenv("GRIDFALL_DEBUG_CALLS");
    return v;
}

const char* debugModels() {
    static const char* v = std::getenv("GRIDFALL_DEBUG_MODELS");
    return v;
}

// Counts over the whole run and is not reset, so logging stops for good at kCallLogLimit.
uint32_t callsLogged = 0;

void CallLog(guest::Ctx& ctx) {
    if (debugCalls() == nullptr || callsLogged >= kCallLogLimit) return;
    ++callsLogged;
    char text[49] = {};
    const uint32_t r3 = ctx.r[3];
    // Only a value inside the 24 MB of main memory is followed as a possible string pointer; other
    // values of r3 are just printed as numbers.
    if (r3 >= 0x80000000 && r3 <= 0x817FFFFF) {
        // At most 48 characters go into 49 zeroed bytes, so the text stays terminated.
        for (uint32_t i = 0; i < 48; ++i) {
            const uint8_t c = guest::read8(r3 + i);
            if (c == 0) break;
            if (c < 0x20 || c > 0x7E) {
                // One unprintable byte before the end discards the whole text, so binary data
                // shows as an empty string and not as a misleading fragment.
                text[0] = 0;
                break;
            }
            text[i] = char(c);
        }
    }
    diag::log(diag::kInfo, "call %08X frame %u: r3 %08X r4 %08X r5 %08X r6 %08X \"%s\"; %s", diag::lastTracedCall(),
              gxbridge::frameCounter.load(), r3, ctx.r[4], ctx.r[5], ctx.r[6], text, sched::backtrace().c_str());
}

uint32_t at(uint32_t address) { return guest::read32(address); }

std::string format(const char* fmt, uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0, uint32_t e = 0) {
    char line[128];
    // Cuts the result to 127 characters. The format may use up to five 32-bit values; surplus
    // arguments are ignored by snprintf.
    std::snprintf(line, sizeof line, fmt, a, b, c, d, e);
    return line;
}

uint32_t atMost(uint32_t value, uint32_t cap) { return value < cap ? value : cap; }

void dumpList(const char* name, uint32_t list) {
    // The list has its entry count at +4 and its array at +8. Entries are 16 bytes: element count,
    // table at +8 and elements at +12, the last being pairs of matrix and object addresses. The
    // caps bound both the reads and the line length, while the printed n is the full count.
    const uint32_t entries = atMost(at(list + 4), 16);
    const uint32_t array = at(list + 8);
    for (uint32_t d = 0; d < entries; ++d) {
        const uint32_t entry = array + 16 * d;
        const uint32_t count = at(entry);
        const uint32_t table = at(entry + 8);
        const uint32_t elements = at(entry + 12);
        std::string texts;
        for (uint32_t i = 0; i < atMost(count, 24); ++i) {
            const uint32_t matrix = at(elements + 8 * i), object = at(elements + 8 * i + 4);
            // The object's lod picks a word of the entry's table, so lod 2 reads table + 8. Above
            // 15 a 0 is printed and the table is not read.
            const uint32_t lod = at(object + 8);
            texts += format(" [mtx %08X group %08X flags %X lod %u atomic %08X]", matrix, object, at(object), lod,
                            lod > 15 ? 0 : at(table + 4 * lod));
        }
        diag::log(diag::kInfo, "  %s[%u] n=%u table %08X:%s", name, d, count, table, texts.c_str());
    }
}

void ModelListDebug(guest::Ctx& ctx) {
    const char* list = debugModels();
    if (list == nullptr) return;
    const uint32_t frame = gxbridge::frameCounter.load();
    // Commas around both the list and the number make it match whole entries: with "120,300",
    // frame 12 looks for ",12," and finds nothing. The list must have no spaces.
    const std::string frames = std::string(",") + list + ",";
    if (frames.find("," + std::to_string(frame) + ",") == std::string::npos) return;
    const uint32_t scene = ctx.r[3];
    const uint32_t perGroup = at(scene + 12), groups = at(scene + 16);
    const uint32_t elementCount = at(scene + 104), elementArray = at(scene + 108), groupArray = at(scene + 112);
    diag::log(diag::kInfo, "models: frame %u scene %08X, %u groups", frame, scene, groups);
    // Group records are 252 bytes long, and bit 0 of the first word marks one in use.
    auto active = [&](uint32_t j) { return (at(groupArray + 252 * j) & 1) != 0; };
    for (uint32_t j = 0; j < atMost(groups, 32); ++j) {
        const uint32_t g = groupArray + 252 * j;
        if (active(j)) diag::log(diag::kInfo, "  group %u %08X: flags %X lod %u", j, g, at(g), at(g + 8));
    }
    dumpList("listA", scene + 40);
    dumpList("listB", scene + 28);
    std::string inUse;
    for (uint32_t j = 0; j < atMost(elementCount, 400); ++j) {
        // Element records are 40 bytes long with a user count at +36; those with no users are left
        // out.
        const uint32_t e = elementArray + 40 * j;
        const uint32_t users = at(e + 36);
        if (users != 0) inUse += format(" e%u[%08X kind %u users %u]", j, at(e), at(e + 28), users);
    }
    diag::log(diag::kInfo, "  %u elements, %u per group, in use:%s", elementCount, perGroup, inUse.c_str());
    for (uint32_t j = 0; j < atMost(groups, 32); ++j) {
        if (!active(j)) continue;
        const uint32_t table = groupArray + 252 * j + 28;
        std::string words;
        // Printed as signed numbers, so a word of 0xFFFFFFFF shows as -1.
        for (uint32_t k = 0; k < atMost(perGroup, 64); ++k) words += " " + std::to_string(int32_t(at(table + 4 * k)));
        diag::log(diag::kInfo, "  group %u elements:%s", j, words.c_str());
    }
}

[[maybe_unused]] const bool debugRegistered = [] {
    registerHostFunction("CallLog", CallLog);
    registerHostFunction("ModelListDebug", ModelListDebug);
    return true;
}();

}  // namespace
