// The disc overlay: patched disc bytes laid over what the DVD worker reads. No patches are
// registered yet, so nothing is ever overlaid.
#pragma once

#include <cstdint>

// Lays every patched byte inside [offset, offset + length) over `buffer`; true when the
// range starts at or inside a placed patched member (the buffer is then complete).
bool overlayRead(uint64_t offset, uint8_t* buffer, uint32_t length);
