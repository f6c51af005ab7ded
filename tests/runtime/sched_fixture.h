// A tiny guest program for scheduler tests: host functions stand in for translated code and
// reach the host the way translated code does (registers in the context, host functions by
// name). Each scenario runs in a child process (the scheduler lives once per process).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/cpu.h"
#include "runtime/ctx.h"
#include "runtime/func_table.h"
#include "runtime/guest_alloc.h"
#include "runtime/host_functions.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace fx {

inline constexpr uint32_t kEntry = 0x80003100;
inline constexpr uint32_t kNotes = 0x80400000;  // count word, then the notes
inline constexpr uint32_t kReserveStart = 0x817C0000;
inline constexpr uint32_t kReserveTop = 0x81800000;

inline std::vector<gamemodule::FunctionEntry>& table() {
    static std::vector<gamemodule::FunctionEntry> t;
    return t;
}

inline void define(uint32_t address, guest::GuestFunction function) {
    for (gamemodule::FunctionEntry& e : table()) {
        if (e.address == address) {
            e.function = function;
            return;
        }
    }
    table().push_back({address, 0, function});
}

inline int& failures() {
    static int n = 0;
    return n;
}

inline void fail(const char* file, int line, const std::string& text) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, text.c_str());
    ++failures();
}

#define FX_CHECK(cond)                                    \
    do {                                                  \
        if (!(cond)) fx::fail(__FILE__, __LINE__, #cond); \
    } while (0)
#define FX_CHECK_EQ(a, b)                                                                                  \
    do {                                                                                                   \
        auto fxa_ = (a);                                                                                   \
        auto fxb_ = (b);                                                                                   \
        if (!(fxa_ == fxb_))                                                                               \
            fx::fail(__FILE__, __LINE__,                                                                   \
                     std::string(#a " == " #b " (") + std::to_string(uint64_t(fxa_)) + " vs " +            \
                         std::to_string(uint64_t(fxb_)) + ")");                                            \
    } while (0)

// Appends one word to the log in guest memory.
inline void note(uint32_t value) {
    uint32_t n = guest::read32(kNotes);
    guest::write32(kNotes + 4 + 4 * n, value);
    guest::write32(kNotes, n + 1);
}

inline std::vector<uint32_t> notes() {
    std::vector<uint32_t> v;
    uint32_t n = guest::read32(kNotes);
    for (uint32_t i = 0; i < n && i < 4096; ++i) v.push_back(guest::read32(kNotes + 4 + 4 * i));
    return v;
}

inline std::string hexList(const std::vector<uint32_t>& v) {
    std::string s;
    char b[12];
    for (uint32_t x : v) {
        std::snprintf(b, sizeof b, " %X", x);
        s += b;
    }
    return s;
}

inline void checkNotes(const char* file, int line, std::initializer_list<uint32_t> expected) {
    std::vector<uint32_t> want(expected), got = notes();
    if (want != got) fail(file, line, "notes" + hexList(got) + " expected" + hexList(want));
}
#define FX_CHECK_NOTES(...) fx::checkNotes(__FILE__, __LINE__, {__VA_ARGS__})

// Calls a host function by name with arguments from r3 on, as translated code does; returns r3.
inline uint32_t hle(guest::Ctx& ctx, const char* name, std::initializer_list<uint32_t> args = {}) {
    HostFunction f = lookupHostFunction(name);
    if (!f) {
        std::fprintf(stderr, "host function %s is not registered\n", name);
        std::_Exit(3);
    }
    uint32_t reg = 3;
    for (uint32_t a : args) ctx.r[reg++] = a;
    f(ctx);
    return ctx.r[3];
}

// The check point as translated code reaches it: only when the pending word is set.
inline void checkPoint(guest::Ctx& ctx) {
    if (sched::pendingWord) sched::checkInterrupts(ctx);
}

// Sets up guest memory and the function table, runs `mainFunction` as the main guest thread,
// then `verify`, and ends the process: exit code 0 when every check held.
inline void run(guest::GuestFunction mainFunction, void (*verify)() = nullptr) {
    alarm(60);  // a scheduler that hangs fails the scenario instead of the whole test's time
    guest::allocateMemory();
    setReservedGuestRegion(kReserveStart, kReserveTop);
    define(kEntry, mainFunction);
    std::sort(table().begin(), table().end(),
              [](const gamemodule::FunctionEntry& a, const gamemodule::FunctionEntry& b) { return a.address < b.address; });
    guest::setFunctionTable(table().data(), uint32_t(table().size()), 0);
    sched::runMainThread(kEntry);
    if (verify) verify();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(failures() == 0 ? 0 : 1);
}

// The game's start-up code: an OSThread for the main thread at 0x800000E4, priority 16.
inline constexpr uint32_t kMainThread = 0x80100000;
inline void adoptMainThread() {
    guest::write32(kMainThread + 0x2D0, 16);
    guest::write32(0x800000E4, kMainThread);
}

// Thread records and stacks of the scenarios.
inline constexpr uint32_t threadRecord(int i) { return 0x80110000 + 0x400 * uint32_t(i); }
inline constexpr uint32_t stackTop(int i) { return 0x80200000 + 0x4000 * uint32_t(i + 1); }
inline constexpr uint32_t kStackSize = 0x3000;

inline uint32_t createThread(guest::Ctx& ctx, int i, uint32_t function, uint32_t argument, uint32_t priority,
                             uint32_t attribute = 0) {
    return hle(ctx, "OSCreateThread",
               {threadRecord(i), function, argument, stackTop(i), kStackSize, priority, attribute});
}

}  // namespace fx

// A scenario is one death-test child: it must end with exit code 0.
#define FX_RUN_SCENARIO(...) EXPECT_EXIT(fx::run(__VA_ARGS__), ::testing::ExitedWithCode(0), "")
