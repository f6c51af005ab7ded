// GX API: the readback forwards.
#include "corvane/gx/api.h"

namespace corvane::gx {

// The caller holds the handle and gives it back through readback_destroy.
readback::ReadbackHandle readback_create() { return gfx::readback::create(); }

void readback_destroy(readback::ReadbackHandle handle) { gfx::readback::destroy(handle); }

// Adds the alpha read mode held in the shadow at the time of the call, so a mode meant for this
// peek has to be set beforehand.
bool readback_peek_efb(readback::ReadbackHandle handle, const readback::PeekItem* items,
                       uint32_t count) {
  return readback::capture_efb(handle, items, count,
                               static_cast<uint8_t>(g_shadow->alpha_read_mode));
}

bool readback_copy(readback::ReadbackHandle handle, const readback::CopyItem* items,
                   uint32_t count) {
  return readback::capture_copies(handle, items, count);
}

// The requests aren't const, unlike the capture lists.
bool readback_read(readback::ReadbackHandle handle, readback::ReadRequest* requests,
                   uint32_t count) {
  return readback::read(handle, requests, count);
}

}  // namespace corvane::gx
