#pragma once
// Host entry points of the layer's GX API.

#include <cstdint>

namespace corvane::gx {

// Appends a frame's command bytes unchanged as one block (in display-list mode the whole block
// is dropped when it does not fit) and publishes them.
void call_display_list(const void* data, uint32_t length);

}  // namespace corvane::gx
