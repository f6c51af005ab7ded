// Register loads: the BP, CP and XF shadows, the skip of unchanged loads, and XF memory.

#include <bit>
#include <cstring>

#include "corvane/gx/state.h"
#include "corvane/gx/stream.h"
#include "corvane/pipeline/services.h"

namespace corvane::gx {

// Merges one BP load into the shadow: the top byte picks the register, the low 24 bits are its
// data. A load of 0xFE only arms a mask, which the next BP load uses up, even one that is then
// skipped as unchanged. The shadow is stored before the handler runs, so the new word is already
// in g_decoded by then.
void write_bp(uint32_t word) {
  DecodedState& s = g_decoded;
  const uint32_t reg = word >> 24;
  const uint32_t value = word & 0xFFFFFF;
  if (reg == BP_REG_WRITE_MASK) {
    s.bp[BP_REG_WRITE_MASK] = value;
    return;
  }
  const uint32_t mask = s.bp[BP_REG_WRITE_MASK];
  s.bp[BP_REG_WRITE_MASK] = 0xFFFFFF;
  const uint32_t old = s.bp[reg];
  // Bits outside the mask keep their old value: old 0x123456, mask 0x0000FF and value 0xABCDEF
  // give 0x1234EF. The register number goes back into the top byte so that bp_load_unchanged can
  // compare the slot with a whole stream word.
  const uint32_t next = (((value & mask) | (old & ~mask)) & 0xFFFFFF) | (reg << 24);
  const RegisterRow& row = kBpRows[reg];
  if (next == old && row.flag != 1 && bit_test(s.bp_written, reg)) return;
  bit_set(s.bp_written, reg);
  s.bp[reg] = next;
  s.dirty |= row.dirty;
  s.key_parts |= row.key_parts;
  if (row.handler) row.handler(reg, next);
}

void write_cp(uint8_t reg, uint32_t value) {
  DecodedState& s = g_decoded;
  const RegisterRow& row = kCpRows[reg];
  // Rows with a nonzero flag leave the shadow alone and run on every load, so s.cp does not track
  // their value.
  if (row.flag == 0) {
    if (bit_test(s.cp_written, reg) && s.cp[reg] == value) return;
    bit_set(s.cp_written, reg);
    s.cp[reg] = value;
  }
  s.dirty |= row.dirty;
  s.key_parts |= row.key_parts;
  if (row.handler) row.handler(reg, value);
}

namespace {

inline uint32_t word_at(const uint8_t* words, uint32_t i, bool swap) {
  uint32_t v;
  std::memcpy(&v, words + 4 * size_t{i}, 4);
  return swap ? __builtin_bswap32(v) : v;
}

inline bool store_f32(float& dst, uint32_t bits) {
  // Compares bits, not floats: a NaN differs from itself and would count as a change on every
  // load, while -0.0 replacing 0.0 would go unnoticed.
  if (std::bit_cast<uint32_t>(dst) == bits) return false;
  dst = std::bit_cast<float>(bits);
  return true;
}

// One word of XF memory at its own address; false when nothing changed (or no home).
bool place_xf_word(uint32_t a, uint32_t w) {
  DecodedState& s = g_decoded;
  if (a < 0x078) return store_f32(s.pos_matrices[a / 12].position[a % 12], w);
  if (a < 0x0F0) {
    const uint32_t r = a - 0x078;
    return store_f32(s.tex_matrices[r / 12][r % 12], w);
  }
  if (a >= 0x400 && a < 0x45A) {
    const uint32_t r = a - 0x400;
    // Nine packed words spread over three rows of four: word 5 lands in element 6, and the fourth
    // element of each row is left alone.
    const uint32_t k = r % 9;
    return store_f32(s.pos_matrices[r / 9].normal[(k / 3) * 4 + k % 3], w);
  }
  if (a >= 0x500 && a < 0x5F0) {
    const uint32_t r = a - 0x500;
    return store_f32(s.post_matrices[r / 12][r % 12], w);
  }
  if (a >= 0x600 && a < 0x680) {
    Light& l = s.lights[(a - 0x600) / 16];
    const uint32_t k = a & 15;
    // The colour is a single packed word with color[0] in the top byte, so 0xFF000000 becomes 1,
    // 0, 0, 0.
    if (k == 3) {
      bool changed = false;
      for (int c = 0; c < 4; ++c) {
        const float v = static_cast<float>((w >> (24 - 8 * c)) & 0xFF) / 255.0f;
        changed |= store_f32(l.color[c], std::bit_cast<uint32_t>(v));
      }
      return changed;
    }
    if (k >= 4 && k <= 6) return store_f32(l.cos_atten[k - 4], w);
    if (k >= 7 && k <= 9) return store_f32(l.dist_atten[k - 7], w);
    if (k >= 10 && k <= 12) return store_f32(l.position[k - 10], w);
    if (k >= 13) return store_f32(l.direction[k - 13], w);
    return false;
  }
  return false;
}

// These ranges have to match those of place_xf_word, since they decide whether a load is taken at
// all.
bool in_xf_memory(uint32_t a) {
  return a < 0x0F0 || (a >= 0x400 && a < 0x45A) || (a >= 0x500 && a < 0x5F0) ||
         (a >= 0x600 && a < 0x680);
}

bool is_identity(const uint8_t* words, uint32_t count, bool swap) {
  for (uint32_t i = 0; i < count; ++i) {
    const float expect = (i % 4) == (i / 4) ? 1.0f : 0.0f;
    if (std::bit_cast<float>(word_at(words, i, swap)) != expect) return false;
  }
  return true;
}

}  // namespace

bool write_xf_memory(uint32_t address, const uint8_t* words, uint32_t count, bool swap) {
  // Both starts lie just past a block of stored matrices. Nothing is stored here; the result only
  // tells whether the words are the identity.
  if ((address == 0x0F0 && (count == 8 || count == 12)) || (address == 0x5F4 && count == 12))
    return is_identity(words, count, swap);
  if (!in_xf_memory(address)) return false;
  // Every word goes to its own address; words without a home are dropped. A load that starts
  // in a light ends with that light.
  const uint32_t end = address >= 0x600 ? (address | 15) + 1 : 0x680;
  bool changed = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t a = address + i;
    if (a >= end) break;
    changed |= place_xf_word(a, word_at(words, i, swap));
  }
  if (changed) g_decoded.dirty |= kDirtyUniforms;
  // True means that the load started in XF memory, not that a value changed.
  return true;
}

namespace {

// Through the XF shadow: true when the register changed (and is now stored).
inline bool xf_shadow(uint32_t e, uint32_t value) {
  DecodedState& s = g_decoded;
  if (bit_test(s.xf_written, e) && s.xf[e] == value) return false;
  bit_set(s.xf_written, e);
  s.xf[e] = value;
  return true;
}

void xf_viewport(const uint8_t* w) {
  const float sx = load_f32(w), sy = load_f32(w + 4), sz = load_f32(w + 8);
  const float ox = load_f32(w + 12), oy = load_f32(w + 16), oz = load_f32(w + 20);
  // The GX API adds 340 to the offsets.
  Viewport v{ox - sx - 340.0f, oy + sy - 340.0f, 2.0f * sx, -2.0f * sy,
             (oz - sz) / 16777215.0f, oz / 16777215.0f};
  // For a 640x480 view at the origin, sx 320, sy -240, ox 660 and oy 580 give x 0, y 0, width 640
  // and height 480. These words bypass the shadow, so each full load gets here.
  set_viewport(v);
}

void xf_projection(const uint8_t* w) {
  bool changed = false;
  // The |= runs xf_shadow for all seven words; a short-circuiting || would leave the words after
  // the first change out of the shadow.
  for (uint32_t i = 0; i < 7; ++i) changed |= xf_shadow(0x20 + i, load_u32(w + 4 * i));
  if (!changed) return;
  DecodedState& s = g_decoded;
  float p[6];
  for (int i = 0; i < 6; ++i) p[i] = load_f32(w + 4 * i);
  const uint32_t type = load_u32(w + 24);
  float* m = s.projection;
  std::memset(m, 0, sizeof s.projection);
  m[0] = p[0];
  m[5] = p[2];
  m[10] = p[4];
  m[11] = p[5];
  // Rows are stored one after another. Type 1 is orthographic, with offsets in the fourth column
  // and w fixed at 1; any other type is perspective, with the offsets in the third column and w =
  // -z.
  if (type == 1) {
    m[3] = p[1];
    m[7] = p[3];
    m[15] = 1.0f;
  } else {
    m[2] = p[1];
    m[6] = p[3];
    m[14] = -1.0f;
  }
  s.projection_type = type;
  s.dirty |= kDirtyUniforms;
}

}  // namespace

void write_xf_registers(uint32_t header, std::span<const uint8_t> words) {
  const uint32_t address = header & 0xFFFF;
  const uint32_t n = static_cast<uint32_t>(words.size() / 4);
  const uint8_t* w = words.data();
  if (address < 0x1000) {
    write_xf_memory(address, w, n, true);
    return;
  }
  if (write_xf_memory(address, w, n, true)) return;
  DecodedState& s = g_decoded;
  uint32_t i = 0;
  while (i < n) {
    const uint32_t e = address + i - 0x1000;
    // Viewport and projection are decoded only as whole groups. Ten words from 0x1018 load two
    // table registers and then the viewport; the last two words, at 0x1020, are too few for a
    // projection and are passed over.
    if (e == 0x1A && n - i >= 6) {
      xf_viewport(w + 4 * size_t{i});
      i += 6;
      continue;
    }
    if (e == 0x20 && n - i >= 7) {
      xf_projection(w + 4 * size_t{i});
      i += 7;
      continue;
    }
    if ((e < 0x1A || e > 0x26) && e <= 0x57) {
      const uint32_t value = load_u32(w + 4 * size_t{i});
      if (xf_shadow(e, value)) {
        const RegisterRow& row = kXfRows[e];
        s.dirty |= row.dirty;
        s.key_parts |= row.key_parts;
        if (row.handler) row.handler(0x1000 + e, value);
      }
    }
    ++i;
  }
}

}  // namespace corvane::gx
