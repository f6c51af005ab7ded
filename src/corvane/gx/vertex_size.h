#pragma once
// The layer sizes vertices by the FIFO parser's rule, which lives in one dependency-free header
// shared by both (hw/vertex_size.h): the normal-index-3 bit counts only with normals,
// binormals and tangents on; type codes 5-7 and colour formats 6-7 size as the parser sizes
// them, so game data never ends the process here.

#include <cstdint>

#include "hw/vertex_size.h"

namespace corvane::gx {

// Bytes of one vertex from the raw CP words: vertex descriptor low (0x50) and high (0x60),
// attribute formats A (0x70 + n), B (0x80 + n) and C (0x90 + n).
constexpr uint32_t vertex_size_from_registers(uint32_t vcd_lo, uint32_t vcd_hi, uint32_t vat_a,
                                              uint32_t vat_b, uint32_t vat_c) {
  return gxfifo::computeVertexSize(vcd_lo, vcd_hi, vat_a, vat_b, vat_c);
}

}  // namespace corvane::gx
