#include "app/hostmenu.h"

#include <atomic>

namespace hostmenu {
namespace {

Callbacks callbacks{};
std::atomic<bool> open{false};
bool justToggled = false;

}  // namespace

void init(const Callbacks& c) { callbacks = c; }

void frame(float, uint64_t) { justToggled = false; }

void feedPads(const uint16_t*, const int8_t*, const int8_t*) {}

void toggle() {
    open.store(!open.load());
    justToggled = true;
}

bool isOpen() { return open.load(); }
bool blocksGameInput() { return open.load() || justToggled; }
bool capturesEscape() { return false; }

}  // namespace hostmenu
