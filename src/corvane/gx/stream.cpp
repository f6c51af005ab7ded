/*
 * Ends a failed CommandReader bounds check with a fatal log of the offset.
 */
#include "corvane/gx/stream.h"

namespace corvane::gx {

namespace {
constexpr LogModule Log{"corvane::reader"};
}

void CommandReader::overrun(uint64_t n) const {
  Log.fatal("Reader overrun: need {} bytes at offset {}, have {}", n, pos_, length_ - pos_);
}

}  // namespace corvane::gx
