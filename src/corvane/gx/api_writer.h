#pragma once
// The GX API's command writer: each field goes out through the FIFO's append rule, big-endian.
// Also the shared argument checks of the API's source files.

#include <cstdint>

#include "corvane/core/log.h"
#include "corvane/gx/api.h"
#include "corvane/gx/fifo.h"
#include "corvane/gx/stream.h"

namespace corvane::gx::detail {

inline constexpr LogModule kApiLog{"corvane::gx"};

inline void put_u8(uint8_t v) { fifo::append(&v, 1); }
inline void put_u16(uint16_t v) {
  uint8_t b[2];
  store_u16(b, v);
  fifo::append(b, 2);
}
inline void put_u32(uint32_t v) {
  uint8_t b[4];
  store_u32(b, v);
  fifo::append(b, 4);
}
inline void put_u64(uint64_t v) {
  uint8_t b[8];
  store_u64(b, v);
  fifo::append(b, 8);
}
inline void put_f32(float v) {
  uint8_t b[4];
  store_f32(b, v);
  fifo::append(b, 4);
}
inline void put_ptr(const void* p) { put_u64(reinterpret_cast<uintptr_t>(p)); }

// BP write of a whole register word (register in bits 31-24).
inline void bp(uint32_t word) {
  put_u8(GX_LOAD_BP_REG);
  put_u32(word);
}
inline void cp(uint8_t reg, uint32_t value) {
  put_u8(GX_LOAD_CP_REG);
  put_u8(reg);
  put_u32(value);
}
inline void xf_header(uint32_t address, uint32_t count) {
  put_u8(GX_LOAD_XF_REG);
  put_u32(((count - 1) << 16) | address);
}
inline void xf(uint32_t address, uint32_t value) {
  xf_header(address, 1);
  put_u32(value);
}
inline void ext(uint16_t sub) {
  put_u8(GX_CORVANE_EXT);
  put_u16(sub);
}

// Replaces bits [shift, shift + width) of word with value.
inline uint32_t set_field(uint32_t word, uint32_t shift, uint32_t width, uint32_t value) {
  const uint32_t mask = ((width >= 32 ? 0u : 1u << width) - 1u) << shift;
  return (word & ~mask) | ((value << shift) & mask);
}

// The 32-bit integer of v, truncated; 0 for NaN and values outside the 32-bit range.
inline int32_t truncate_i32(float v) {
  return v > -2147483648.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : 0;
}

// Per-call warning state: each warning is logged once per call name.
struct CallCheck {
  const char* call;
  bool range_warned = false;
  bool null_warned = false;
};

// Warns (once per call) that value is out of range; returns true.
inline bool reject_range(CallCheck& c, const char* name, uint32_t value) {
  if (!c.range_warned) {
    c.range_warned = true;
    kApiLog.warn("{}: {} {} is out of range", c.call, name, value);
  }
  return true;
}

// True (after a warning) when value > max: the call then writes and changes nothing.
inline bool out_of_range(CallCheck& c, const char* name, uint32_t value, uint32_t max) {
  return value > max && reject_range(c, name, value);
}

// True (after a warning) when p is null.
inline bool null_pointer(CallCheck& c, const void* p) {
  if (p != nullptr) return false;
  if (!c.null_warned) {
    c.null_warned = true;
    kApiLog.warn("{}: null pointer", c.call);
  }
  return true;
}

// The matrix-index writes A (CP 0x30, XF 0x1018) and B (CP 0x40, XF 0x1019).
void write_matrix_index_a();
void write_matrix_index_b();

}  // namespace corvane::gx::detail
