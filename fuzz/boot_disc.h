// The game's disc record as boot fills and reads it, for the disc and DOL targets.
#pragma once

#include <cstdint>

#include "runtime/boot.h"
#include "runtime/disc.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace fuzz {

// Once per process: quiet logs and guest memory.
inline void initBoot() {
    diag::setLevel(diag::kFatal);
    guest::allocateMemory();
}

// The opened disc's executable as boot loads it: the header, the sections into guest memory
// (which each must fit, or the load is refused), then low memory.
inline void loadExecutable() {
    uint8_t raw[256];
    if (!readAt(theDisc, theDisc.dolOffset, raw, sizeof raw)) return;
    const boot::DolHeader header = boot::parseDolHeader(raw);
    (void)boot::dolSectionsFit(header, 0x817C0000u - 0x20);
    if (boot::dolImageEnd(header) <= boot::kMaxExecutableSize && boot::loadDol()) boot::setupLowMemory();
}

// Back to no disc, for the next input.
inline void closeDisc() {
    disc::closeImage(theDisc.reader);
    theDisc.reader = nullptr;
    theDisc.files.clear();
}

}  // namespace fuzz
