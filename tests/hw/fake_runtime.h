// A stand-in for the guest runtime in hardware unit tests: guest memory with the register
// window, a posted-callback queue the test drains, an interrupt-handler lookup the test
// configures, a settable time base and a captured log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fake {

struct GuestCall {
    uint32_t function;
    std::vector<uint32_t> args;
};

// Clears the queue, the recorded calls, the handlers and the log.
void reset();
void setInterruptHandler(uint32_t interrupt, uint32_t handler);
// Runs every posted callback (and those they post) on a scratch context; returns how many ran.
size_t runPosted();
size_t postedCount();
// Calls of handlers (everything but the lookup), in order.
std::vector<GuestCall> guestCalls();
// Calls of handler functions for interrupt n.
size_t interruptCalls(uint32_t interrupt);

std::vector<std::string> logLines();
size_t countLogged(const std::string& text);

void setTimeBase(uint64_t ticks);

// A background thread that runs posted callbacks every 100 microseconds (a guest CPU that
// always reaches its check points).
void startGuestCpu();

// Called inside every sched::post (for timing the posting thread); null for none.
void setPostObserver(void (*observer)());

}  // namespace fake
