/*
 * Defines both ends of the command encoding: StreamWriter appends fields to a caller's vector, and
 * CommandReader takes them back in the same order from a range of bytes. Fields carry no tags, and
 * extension commands have no overall length, so the order and widths in each writer method are the
 * format itself, and a reader that consumes one byte too many or too few misreads everything after
 * it. The writer checks little and leaves value ranges to its caller, while the reader checks the
 * remaining length before each access.
 */
#pragma once
// The layer FIFO stream: the console's GX command encoding plus the extension opcode 0x50
// (a big-endian u16 subcommand and its payload). Every multi-byte field is big-endian.
// This header holds the opcode and subcommand numbers, big-endian stores and loads, a
// writer that builds commands into a byte vector, and the checked reader of one range.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/core/log.h"

namespace corvane::gx {

// Standard opcodes (the command is selected by opcode & 0xF8; every opcode from 0x80 draws).
inline constexpr uint8_t GX_NOP = 0x00;
inline constexpr uint8_t GX_LOAD_CP_REG = 0x08;
inline constexpr uint8_t GX_LOAD_XF_REG = 0x10;
// The four indexed loads sit 8 apart in array order, which lets load_xf_indexed compute the
// opcode; keep both the spacing and the order.
inline constexpr uint8_t GX_LOAD_INDX_A = 0x20;  // position matrices (array 21)
inline constexpr uint8_t GX_LOAD_INDX_B = 0x28;  // normal matrices (array 22)
inline constexpr uint8_t GX_LOAD_INDX_C = 0x30;  // texture matrices (array 23)
inline constexpr uint8_t GX_LOAD_INDX_D = 0x38;  // lights (array 24)
inline constexpr uint8_t GX_CMD_CALL_DL = 0x40;
inline constexpr uint8_t GX_CMD_INVL_VC = 0x48;
inline constexpr uint8_t GX_CORVANE_EXT = 0x50;
// Masked with 0xF8 this becomes 0x60, so code that switches on the masked opcode has to test for
// 0x60 rather than this constant.
inline constexpr uint8_t GX_LOAD_BP_REG = 0x61;

// Draw primitives (opcode & 0xF8); bits 2-0 of a draw opcode are the vertex format.
inline constexpr uint8_t GX_QUADS = 0x80;
// The low three bits of every primitive are zero, which leaves room for the vertex format:
// triangles with format 2 are 0x92.
inline constexpr uint8_t GX_TRIANGLES = 0x90;
inline constexpr uint8_t GX_TRIANGLESTRIP = 0x98;
inline constexpr uint8_t GX_TRIANGLEFAN = 0xA0;
inline constexpr uint8_t GX_LINES = 0xA8;
inline constexpr uint8_t GX_LINESTRIP = 0xB0;
inline constexpr uint8_t GX_POINTS = 0xB8;

// Extension subcommands (after GX_CORVANE_EXT).
inline constexpr uint16_t GX_CORVANE_SET_VIEWPORT = 0x0001;
inline constexpr uint16_t GX_CORVANE_SET_SCISSOR = 0x0002;
inline constexpr uint16_t GX_CORVANE_SET_PROJECTION = 0x0003;
// Arrays 9 to 24 fill 0x10 to 0x1F completely; the next number, 0x20, already belongs to the debug
// groups.
inline constexpr uint16_t GX_CORVANE_LOAD_ARRAYBASE = 0x0010;  // + (array - 9), 0x10-0x1F
inline constexpr uint16_t GX_CORVANE_PUSH_DEBUG_GROUP = 0x0020;
inline constexpr uint16_t GX_CORVANE_POP_DEBUG_GROUP = 0x0021;
inline constexpr uint16_t GX_CORVANE_INSERT_DEBUG_MARKER = 0x0022;
inline constexpr uint16_t GX_CORVANE_BIND_TEXTURE = 0x0030;
inline constexpr uint16_t GX_CORVANE_BIND_TLUT = 0x0031;
inline constexpr uint16_t GX_CORVANE_RELEASE_TEXTURE = 0x0032;
inline constexpr uint16_t GX_CORVANE_RELEASE_TLUT = 0x0033;
inline constexpr uint16_t GX_CORVANE_DROP_COPY = 0x0034;
inline constexpr uint16_t GX_CORVANE_COPY_SOURCE = 0x0035;
inline constexpr uint16_t GX_CORVANE_COPY_DEST = 0x0036;
inline constexpr uint16_t GX_CORVANE_COPY_ADDRESS = 0x0037;
inline constexpr uint16_t GX_CORVANE_BEGIN_OFFSCREEN = 0x0039;
inline constexpr uint16_t GX_CORVANE_END_OFFSCREEN = 0x003A;
inline constexpr uint16_t GX_CORVANE_DRAW_SIZED = 0x0040;
inline constexpr uint16_t GX_CORVANE_DRAW_INDEXED = 0x0041;
inline constexpr uint16_t GX_CORVANE_DRAW_PRIORITY = 0x0042;
inline constexpr uint16_t GX_CORVANE_READBACK_PEEK = 0x0050;
inline constexpr uint16_t GX_CORVANE_READBACK_COPY = 0x0051;
inline constexpr uint16_t GX_CORVANE_SET_DEPTH_BIAS = 0x1000;

// Array numbers (as the GX attributes), used by GX_CORVANE_LOAD_ARRAYBASE and CP 0xB0+.
inline constexpr uint32_t GX_VA_PNMTXIDX = 0;
inline constexpr uint32_t GX_VA_POS = 9;
inline constexpr uint32_t GX_VA_NRM = 10;
inline constexpr uint32_t GX_VA_CLR0 = 11;
inline constexpr uint32_t GX_VA_CLR1 = 12;
inline constexpr uint32_t GX_VA_TEX0 = 13;
inline constexpr uint32_t GX_VA_TEX7 = 20;
inline constexpr uint32_t GX_POS_MTX_ARRAY = 21;
inline constexpr uint32_t GX_NRM_MTX_ARRAY = 22;
inline constexpr uint32_t GX_TEX_MTX_ARRAY = 23;
inline constexpr uint32_t GX_LIGHT_ARRAY = 24;
inline constexpr uint32_t GX_VA_NBT = 25;
// The per-attribute tables in DecodedState (vtx_desc, vtx_fmt, arrays) are also 26 long and have
// to grow together with this.
inline constexpr uint32_t kArrayCount = 26;

// Registers with a meaning for the stream itself.
inline constexpr uint8_t BP_REG_DRAW_DONE = 0x45;
// Holds a mask for the next BP load only. The skip test in state.h spells this number out as 0xFE,
// so the two must agree.
inline constexpr uint8_t BP_REG_WRITE_MASK = 0xFE;

// Big-endian stores and loads.
inline void store_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
// The swap assumes a little-endian host. Stream fields follow each other without padding, so the
// bytes go through memcpy instead of a possibly misaligned pointer.
inline void store_u32(uint8_t* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline void store_u64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
// Moves the bit pattern, so NaN payloads and the sign of zero survive the trip.
inline void store_f32(uint8_t* p, float v) { store_u32(p, std::bit_cast<uint32_t>(v)); }
inline uint16_t load_u16(const uint8_t* p) {
  return static_cast<uint16_t>((uint32_t{p[0]} << 8) | p[1]);
}
inline uint32_t load_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline float load_f32(const uint8_t* p) { return std::bit_cast<float>(load_u32(p)); }

// Builds stream commands into a byte vector (the bridge's frame stream, tests, tools).
class StreamWriter {
 public:
  // Keeps a reference to the vector, which must outlive the writer. Existing contents stay and new
  // commands go after them.
  explicit StreamWriter(std::vector<uint8_t>& out) : out_(out) {}

  // Fields.
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { store_u16(grow(2), v); }
  void u32(uint32_t v) { store_u32(grow(4), v); }
  void u64(uint64_t v) { store_u64(grow(8), v); }
  void f32(float v) { store_f32(grow(4), v); }
  // With size 0 the data pointer is never used and may be null. The data must not lie inside the
  // output vector, because grow can move that storage before the copy.
  void bytes(const void* data, size_t size) {
    if (size != 0) std::memcpy(grow(size), data, size);
  }
  size_t size() const { return out_.size(); }

  // Standard commands.
  void nop() { u8(GX_NOP); }
  void load_cp(uint8_t reg, uint32_t value) {
    u8(GX_LOAD_CP_REG);
    u8(reg);
    u32(value);
  }
  void load_bp(uint8_t reg, uint32_t value) {
    u8(GX_LOAD_BP_REG);
    // The value is cut to 24 bits so that stray high bits cannot change the register number:
    // register 0x45 with value 0x1000002 is sent as 0x45000002.
    u32((uint32_t{reg} << 24) | (value & 0xFFFFFF));
  }
  // n = words.size() values from XF address `address` (1 to 65536 words).
  void load_xf(uint16_t address, std::span<const uint32_t> words) {
    u8(GX_LOAD_XF_REG);
    // The upper half holds the word count minus one: six words at 0x101A give 0x0005101A. The span
    // must not be empty, since a count of 0 wraps around and announces 65536 words.
    u32((static_cast<uint32_t>(words.size() - 1) << 16) | address);
    for (uint32_t w : words) u32(w);
  }
  // Suits float registers only. The projection type is read as an integer, so 1.0f would arrive as
  // 0x3F800000 and not as type 1.
  void load_xf(uint16_t address, std::span<const float> words) {
    u8(GX_LOAD_XF_REG);
    u32((static_cast<uint32_t>(words.size() - 1) << 16) | address);
    for (float w : words) f32(w);
  }
  // Indexed XF load from arrays 21-24: opcode 0x20 + 8 * (array - 21).
  void load_xf_indexed(uint32_t array, uint16_t index, uint16_t address, uint32_t words) {
    u8(static_cast<uint8_t>(GX_LOAD_INDX_A + 8 * (array - GX_POS_MTX_ARRAY)));
    u16(index);
    // Four bits hold the count minus one, so a load has 1 to 16 words: 12 words to 0x078 give
    // 0xB078.
    u16(static_cast<uint16_t>(((words - 1) << 12) | (address & 0xFFF)));
  }
  void invalidate_vertex_cache() { u8(GX_CMD_INVL_VC); }
  // Header of a draw; `count` vertices of the format's size must follow.
  void draw(uint8_t primitive, uint8_t format, uint16_t count) {
    u8(static_cast<uint8_t>(primitive | (format & 7)));
    u16(count);
  }

  // Extension commands.
  void ext(uint16_t sub) {
    // No payload size follows the subcommand, so a reader cannot step over one it does not know.
    u8(GX_CORVANE_EXT);
    u16(sub);
  }
  void set_viewport(float x, float y, float w, float h, float nearz, float farz) {
    ext(GX_CORVANE_SET_VIEWPORT);
    for (float v : {x, y, w, h, nearz, farz}) f32(v);
  }
  void set_scissor(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    ext(GX_CORVANE_SET_SCISSOR);
    for (uint32_t v : {x, y, w, h}) u32(v);
  }
  // Taking the array by reference makes the compiler reject anything but exactly 16 floats.
  void set_projection(const float (&m)[16]) {
    ext(GX_CORVANE_SET_PROJECTION);
    for (float v : m) f32(v);
  }
  // `little_endian` 1 marks an array stored little-endian; the bridge sends 0.
  void load_array_base(uint32_t array, uint64_t pointer, uint32_t size, uint8_t little_endian) {
    // Array 13 becomes subcommand 0x14. The array must be 9 to 24; the stride is not part of this
    // command.
    ext(static_cast<uint16_t>(GX_CORVANE_LOAD_ARRAYBASE + (array - GX_VA_POS)));
    u64(pointer);
    u32(size);
    u8(little_endian);
  }
  void push_debug_group(std::string_view label) { labelled(GX_CORVANE_PUSH_DEBUG_GROUP, label); }
  void pop_debug_group() { ext(GX_CORVANE_POP_DEBUG_GROUP); }
  void insert_debug_marker(std::string_view label) {
    labelled(GX_CORVANE_INSERT_DEBUG_MARKER, label);
  }
  // Sends the address of the texels, not the texels. The payload is 34 bytes, with the one-byte
  // slot and mipmap flag left unpadded.
  void bind_texture(uint8_t slot, uint64_t pointer, uint32_t width, uint32_t height,
                    uint32_t format, uint32_t tlut, bool mipmapped, uint32_t id,
                    uint32_t version) {
    ext(GX_CORVANE_BIND_TEXTURE);
    u8(slot);
    u64(pointer);
    u32(width);
    u32(height);
    u32(format);
    u32(tlut);
    u8(mipmapped ? 1 : 0);
    u32(id);
    u32(version);
  }
  void bind_tlut(uint8_t slot, uint64_t pointer, uint32_t format, uint16_t entries, uint32_t id,
                 uint32_t version) {
    ext(GX_CORVANE_BIND_TLUT);
    u8(slot);
    u64(pointer);
    u32(format);
    u16(entries);
    u32(id);
    u32(version);
  }
  // Names the texture by its id, not by the slot it was bound to.
  void release_texture(uint32_t id) {
    ext(GX_CORVANE_RELEASE_TEXTURE);
    u32(id);
  }
  void release_tlut(uint32_t id) {
    ext(GX_CORVANE_RELEASE_TLUT);
    u32(id);
  }
  void drop_copy(uint64_t address) {
    ext(GX_CORVANE_DROP_COPY);
    u64(address);
  }
  void copy_source(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    ext(GX_CORVANE_COPY_SOURCE);
    for (uint32_t v : {x, y, w, h}) u32(v);
  }
  void copy_dest(uint32_t w, uint32_t h, uint32_t format, uint8_t flag) {
    ext(GX_CORVANE_COPY_DEST);
    u32(w);
    u32(h);
    u32(format);
    u8(flag);
  }
  void copy_address(uint64_t address) {
    ext(GX_CORVANE_COPY_ADDRESS);
    u64(address);
  }
  void begin_offscreen(uint32_t w, uint32_t h) {
    ext(GX_CORVANE_BEGIN_OFFSCREEN);
    u32(w);
    u32(h);
  }
  void end_offscreen() { ext(GX_CORVANE_END_OFFSCREEN); }
  // Carries the data size in bytes where draw carries a vertex count, so a reader can pass over
  // the data without knowing the vertex size.
  void draw_sized(uint8_t primitive, uint8_t format, const void* data, uint32_t size) {
    ext(GX_CORVANE_DRAW_SIZED);
    u8(static_cast<uint8_t>(primitive | (format & 7)));
    u32(size);
    bytes(data, size);
  }
  // Indices are stored little-endian; `vertex_bytes` = vertex count x vertex size.
  void draw_indexed(uint8_t primitive, uint8_t format, uint16_t vertices,
                    std::span<const uint16_t> indices, const void* vertex_data,
                    size_t vertex_bytes) {
    ext(GX_CORVANE_DRAW_INDEXED);
    u8(static_cast<uint8_t>(primitive | (format & 7)));
    // The byte length of the vertices is not sent. The reader has to derive it from this count and
    // the current vertex size, so vertex_bytes must agree with both.
    u16(vertices);
    u32(static_cast<uint32_t>(indices.size()));
    for (uint16_t i : indices) {
      // Written byte by byte because u16 would store big-endian: index 0x0102 goes out as 02 01.
      u8(static_cast<uint8_t>(i));
      u8(static_cast<uint8_t>(i >> 8));
    }
    bytes(vertex_data, vertex_bytes);
  }
  void draw_priority(bool now) {
    ext(GX_CORVANE_DRAW_PRIORITY);
    u8(now ? 1 : 0);
  }
  // Differs from readback::PeekItem, whose kind is 32 bits wide. Items are written field by field,
  // so each takes 13 bytes in the stream and struct padding never gets there.
  struct PeekItem {
    uint64_t key;
    uint8_t kind;  // 0 depth, 1 colour
    uint16_t x, y;
  };
  void readback_peek(uint64_t handle, uint64_t sequence, uint8_t alpha_mode,
                     std::span<const PeekItem> items) {
    // Handle, sequence and count come first, in the order of CaptureHeader, so both readback
    // commands begin with the same 20 bytes. The alpha mode follows them; two items make a payload
    // of 21 + 2 * 13 = 47 bytes.
    ext(GX_CORVANE_READBACK_PEEK);
    u64(handle);
    u64(sequence);
    u32(static_cast<uint32_t>(items.size()));
    u8(alpha_mode);
    for (const PeekItem& i : items) {
      u64(i.key);
      u8(i.kind);
      u16(i.x);
      u16(i.y);
    }
  }
  struct CopyItem {
    uint64_t key;
    uint64_t source;
  };
  void readback_copy(uint64_t handle, uint64_t sequence, std::span<const CopyItem> items) {
    ext(GX_CORVANE_READBACK_COPY);
    u64(handle);
    u64(sequence);
    u32(static_cast<uint32_t>(items.size()));
    // Each item takes 16 bytes after the common 20-byte header.
    for (const CopyItem& i : items) {
      u64(i.key);
      u64(i.source);
    }
  }
  void set_depth_bias(float constant_a, float slope_a, float constant_b, float slope_b,
                      uint32_t clamp) {
    ext(GX_CORVANE_SET_DEPTH_BIAS);
    // The order matches DecodedState::depth_bias: constant A, slope A, constant B, slope B.
    for (float v : {constant_a, slope_a, constant_b, slope_b}) f32(v);
    u32(clamp);
  }

 private:
  // Extends the vector by n bytes and returns the start of the new part. The pointer is good only
  // until the next append, which may reallocate, so callers fill it at once.
  uint8_t* grow(size_t n) {
    size_t at = out_.size();
    out_.resize(at + n);
    return out_.data() + at;
  }
  void labelled(uint16_t sub, std::string_view label) {
    ext(sub);
    // Length and copy are both cut to 16 bits and so stay in step: a label of 65537 bytes is sent
    // as length 1 with one byte.
    u16(static_cast<uint16_t>(label.size()));
    bytes(label.data(), label.size() & 0xFFFF);
  }
  std::vector<uint8_t>& out_;
};

// The checked view of one processed range. Reading past the end is fatal
// ("Reader overrun: need {} bytes at offset {}, have {}", module "corvane::reader").
class CommandReader {
 public:
  // Borrows the bytes, which must outlive the reader and every span taken from it. All reads keep
  // pos_ <= length_, so remaining cannot wrap below zero.
  CommandReader(const uint8_t* data, uint64_t length) : data_(data), length_(length) {}

  uint64_t position() const { return pos_; }
  uint64_t length() const { return length_; }
  uint64_t remaining() const { return length_ - pos_; }
  const uint8_t* data() const { return data_; }
  bool at_end() const { return pos_ >= length_; }

  uint8_t u8() {
    // The check comes before the access and before pos_ moves, so an overrun is reported at the
    // offset where the field starts.
    need(1);
    return data_[pos_++];
  }
  uint16_t u16() {
    need(2);
    uint16_t v = load_u16(data_ + pos_);
    pos_ += 2;
    return v;
  }
  uint32_t u32() {
    need(4);
    uint32_t v = load_u32(data_ + pos_);
    pos_ += 4;
    return v;
  }
  uint64_t u64() {
    need(8);
    uint64_t v = load_u64(data_ + pos_);
    pos_ += 8;
    return v;
  }
  float f32() { return std::bit_cast<float>(u32()); }
  // Returns a view into the range without copying; label, in contrast, copies its text and may
  // outlive the range.
  std::span<const uint8_t> span(uint64_t n) {
    need(n);
    std::span<const uint8_t> s(data_ + pos_, static_cast<size_t>(n));
    pos_ += n;
    return s;
  }
  void skip(uint64_t n) {
    need(n);
    pos_ += n;
  }
  std::string label() {
    uint16_t n = u16();
    auto s = span(n);
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
  }
  // Fatal unless n bytes remain.
  void need(uint64_t n) const {
    // Compares with the bytes left instead of testing pos_ + n, which could wrap: at position 8 of
    // 10, an n of 2^64 - 1 would sum to 7 and pass.
    if (n > length_ - pos_) overrun(n);
  }

 private:
  // Declared noreturn because callers of need go on to read the bytes without testing a result.
  [[noreturn]] void overrun(uint64_t n) const;
  const uint8_t* data_;
  uint64_t length_;
  uint64_t pos_ = 0;
};

}  // namespace corvane::gx
