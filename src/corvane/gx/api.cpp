#include "corvane/gx/api.h"

#include "corvane/gx/fifo.h"

namespace corvane::gx {

void call_display_list(const void* data, uint32_t length) {
  if (length != 0) fifo::append(data, length);
  fifo::publish();
}

}  // namespace corvane::gx
