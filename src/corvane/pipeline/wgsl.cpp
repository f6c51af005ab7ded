/*
 * Turns a GX shader configuration into WGSL source text and into a WebGPU shader module.
 * build_shader_source sanitizes the configuration, derives the usage info from that same copy and
 * hands both to a Generator, whose assemble() runs the emitters and joins their output. The
 * emitters append to separate text pieces (vertex outputs, vertex body, fragment registers,
 * samples, TEV body), so emission order and final text order differ. They share the location
 * counter and the per-register clamp flags. The put_ functions write attribute fetch expressions
 * straight into a piece, and shader_id hashes the inputs for the module label.
 */
#include "corvane/pipeline/wgsl.h"

#include <xxhash.h>
#include <xxh_x86dispatch.h>

#include <algorithm>
#include <concepts>
#include <cstring>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "corvane/core/gpu.h"
#include "corvane/core/log.h"
#include "corvane/pipeline/enums.h"
#include "corvane/pipeline/shader_info.h"

namespace corvane::gfx::gx {

using namespace corvane::gx;

namespace {

constexpr LogModule Log{"corvane::gfx::gx"};

// True when every replacement field is {}, {N}, {:x}, {:X} or {N:x}/{N:X}: no width or
// precision, so a field writes at most what its argument bounds.
constexpr bool plain_fields(std::string_view f) {
  // Runs at compile time from Text::format. Closing braces outside a field are passed over,
  // because a "}}" escape writes no argument.
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '{') continue;
    // An escaped "{{" is a literal brace, so both characters are skipped and neither starts a
    // field.
    if (i + 1 < f.size() && f[i + 1] == '{') {
      ++i;
      continue;
    }
    // Optional argument index, then an optional hex specifier. For "{:>8}" the scan stops at '>',
    // which is not '}', and the format is refused.
    size_t j = i + 1;
    while (j < f.size() && f[j] >= '0' && f[j] <= '9') ++j;
    if (j < f.size() && f[j] == ':') {
      ++j;
      if (j < f.size() && (f[j] == 'x' || f[j] == 'X')) ++j;
    }
    if (j >= f.size() || f[j] != '}') return false;
    i = j;
  }
  return true;
}

// An escaped "{{" counts twice although it is no field. That can only raise the estimate, so the
// reserve made from it stays an upper bound.
constexpr size_t brace_count(std::string_view f) {
  size_t n = 0;
  for (const char ch : f) n += ch == '{';
  return n;
}

// Upper bound of what one argument writes.
constexpr size_t bound_of(std::string_view s) { return s.size(); }
// Twenty characters cover the longest 64-bit decimals: 18446744073709551615 has 20 digits and
// -9223372036854775808 has 20 characters with its sign. A char argument also lands here and writes
// one.
constexpr size_t bound_of(std::integral auto) { return 20; }

// Text under construction. Pieces are formatted straight into the reserved tail of one
// buffer, so no piece becomes a string of its own; the reserve is an upper bound of the piece.
class Text {
 public:
  Text() = default;
  explicit Text(size_t capacity) { buf_.reserve(capacity); }
  // Pieces are passed by reference. Deleting the copy also removes the implicit move, so a Text,
  // and with it a Generator, stays where it was built.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  // `s` must not point into this same buffer, since the resize may move the storage before the
  // copy.
  void add(std::string_view s) {
    // A default string_view has a null data pointer, which memcpy does not accept even for zero
    // bytes. lighting() can pass one when no attenuation case matches.
    if (s.empty()) return;
    const size_t n = buf_.size();
    buf_.resize(n + s.size());
    std::memcpy(buf_.data() + n, s.data(), s.size());
  }
  void add(char ch) { buf_.push_back(ch); }

  // `S` is the type made by FMT_COMPILE. The format text is part of that type, so it can be
  // checked and measured at compile time although it arrives as a parameter.
  template <typename S, typename... Args>
  void format(const S&, const Args&... args) {
    constexpr fmt::string_view f = fmt::string_view(S{});
    constexpr std::string_view view{f.data(), f.size()};
    static_assert(plain_fields(view), "only plain replacement fields");
    constexpr size_t fields = brace_count(view);
    // Each field is charged with the widest argument, because an indexed field may name any of
    // them, and more than once. "{}.a" with "tevreg0" reserves 4 + 1 * 7 = 11 characters and
    // writes 9.
    size_t widest = 0;
    ((widest = std::max(widest, bound_of(args))), ...);
    const size_t n = buf_.size();
    buf_.reserve(n + view.size() + fields * widest);
    // The output goes through a raw pointer past size() with no bounds check, so the reserve above
    // must hold the whole piece. Nothing may reallocate before `end` is turned back into a length.
    char* end = fmt::format_to(buf_.data() + n, S{}, args...);
    // memory_buffer does not initialize the characters it gains on resize, so the text just
    // written survives. A std::string would overwrite that tail with zeros.
    buf_.resize(static_cast<size_t>(end - buf_.data()));
  }

  // The view is valid until the next add or format, which may move the buffer.
  std::string_view view() const { return {buf_.data(), buf_.size()}; }
  bool empty() const { return buf_.size() == 0; }
  std::string str() const { return std::string(view()); }

 private:
  fmt::memory_buffer buf_;
};

// An indented line: four spaces, the formatted text, a newline.
template <typename S, typename... Args>
void line(Text& out, const S& f, const Args&... args) {
  // `f` is a compiled format, so literal WGSL braces have to be doubled in it, as in "}}". Plain
  // text given to add() keeps single braces.
  out.add("    ");
  out.format(f, args...);
  out.add('\n');
}

// For the few pieces that must own their text, such as a Cond expression or a label.
template <typename S, typename... Args>
std::string format_str(const S& f, Args&&... args) {
  Text t;
  t.format(f, args...);
  return t.str();
}

// Fixed helper library: byte-order aware loads from the storage buffers, the attribute
// decoders and the 8-bit wrap of unclamped TEV values.
std::string make_helpers() {
  Text h(16384);
  // Storage words are little-endian: byte 0 is the low byte. An unaligned 32-bit read joins two
  // words: offset 5 gives s = 1 and (word1 >> 8) | (word2 << 24). The aligned case returns early,
  // as WGSL takes a shift by 32 modulo 32 and would mix in the next word. Reads past the end of
  // the buffer give 0. `le` false swaps the bytes after the raw load.
  h.add(R"(fn bswap32(v: u32, le: bool) -> u32 {
    if (le) { return v; }
    return ((v & 0xFFu) << 24u) | ((v & 0xFF00u) << 8u) | ((v >> 8u) & 0xFF00u) | (v >> 24u);
}
fn bswap16(v: u32, le: bool) -> u32 {
    if (le) { return v; }
    return ((v & 0xFFu) << 8u) | (v >> 8u);
}
fn load_word(p: ptr<storage, array<u32>>, word_idx: u32) -> u32 {
    if (word_idx < arrayLength(p)) { return p[word_idx]; }
    return 0u;
}
fn load_u8(p: ptr<storage, array<u32>>, byte_off: u32) -> u32 {
    return (load_word(p, byte_off >> 2u) >> ((byte_off & 3u) * 8u)) & 0xFFu;
}
fn load_u32_raw(p: ptr<storage, array<u32>>, byte_off: u32) -> u32 {
    let s = byte_off & 3u;
    let lo = load_word(p, byte_off >> 2u);
    if (s == 0u) { return lo; }
    let hi = load_word(p, (byte_off >> 2u) + 1u);
    return (lo >> (8u * s)) | (hi << (32u - 8u * s));
}
fn load_u16(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> u32 {
    return bswap16(load_u32_raw(p, byte_off) & 0xFFFFu, le);
}
fn load_u24(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> u32 {
    let v = load_u32_raw(p, byte_off) & 0xFFFFFFu;
    if (le) { return v; }
    return ((v & 0xFFu) << 16u) | (v & 0xFF00u) | (v >> 16u);
}
fn load_u32(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> u32 {
    return bswap32(load_u32_raw(p, byte_off), le);
}
fn load_f32(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> f32 {
    return bitcast<f32>(load_u32(p, byte_off, le));
}
fn raw_fetch_u8_1(p: ptr<storage, array<u32>>, byte_off: u32) -> u32 {
    return load_u8(p, byte_off);
}
fn raw_fetch_u8_2(p: ptr<storage, array<u32>>, byte_off: u32) -> vec2u {
    return vec2u(load_u8(p, byte_off), load_u8(p, byte_off + 1u));
}
fn raw_fetch_u8_3(p: ptr<storage, array<u32>>, byte_off: u32) -> vec3u {
    return vec3u(load_u8(p, byte_off), load_u8(p, byte_off + 1u), load_u8(p, byte_off + 2u));
}
fn raw_fetch_u8_4(p: ptr<storage, array<u32>>, byte_off: u32) -> vec4u {
    return vec4u(load_u8(p, byte_off), load_u8(p, byte_off + 1u), load_u8(p, byte_off + 2u), load_u8(p, byte_off + 3u));
}
fn raw_fetch_u16_1(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> u32 {
    return load_u16(p, byte_off, le);
}
fn raw_fetch_u16_2(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec2u {
    return vec2u(load_u16(p, byte_off, le), load_u16(p, byte_off + 2u, le));
}
fn raw_fetch_u16_3(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec3u {
    return vec3u(load_u16(p, byte_off, le), load_u16(p, byte_off + 2u, le), load_u16(p, byte_off + 4u, le));
}
fn raw_fetch_u16_4(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4u {
    return vec4u(load_u16(p, byte_off, le), load_u16(p, byte_off + 2u, le), load_u16(p, byte_off + 4u, le), load_u16(p, byte_off + 6u, le));
}
fn raw_fetch_f32_1(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> f32 {
    return load_f32(p, byte_off, le);
}
fn raw_fetch_f32_2(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec2f {
    return vec2f(load_f32(p, byte_off, le), load_f32(p, byte_off + 4u, le));
}
fn raw_fetch_f32_3(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec3f {
    return vec3f(load_f32(p, byte_off, le), load_f32(p, byte_off + 4u, le), load_f32(p, byte_off + 8u, le));
}
fn raw_fetch_f32_4(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return vec4f(load_f32(p, byte_off, le), load_f32(p, byte_off + 4u, le), load_f32(p, byte_off + 8u, le), load_f32(p, byte_off + 12u, le));
}
)");
  // Fixed-point fetches: unsigned or sign-extended raw values over 2^frac.
  static constexpr std::string_view kScalar[5] = {"", "f32", "vec2f", "vec3f", "vec4f"};
  // Entry 0 in these tables is a filler, so the component count 1 to 4 is the index. The signed
  // types make the right shift arithmetic, and the unsigned ones build a shift amount with as many
  // components as the value.
  static constexpr std::string_view kInt[5] = {"", "i32", "vec2i", "vec3i", "vec4i"};
  static constexpr std::string_view kUint[5] = {"", "u32", "vec2u", "vec3u", "vec4u"};
  for (const int bits : {8, 16}) {
    for (int n = 1; n <= 4; ++n) {
      // The 8-bit raw fetches have no byte order parameter. The generated fetch functions still
      // take `le`, so put_fetch_attr can pass the same argument list for both widths.
      const std::string_view le_arg = bits == 16 ? ", le" : "";
      h.format(FMT_COMPILE("fn fetch_u{0}_{1}(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, "
                "le: bool) -> {2} {{\n    return {2}(raw_fetch_u{0}_{1}(p, byte_off{3})) / "
                "f32(1u << frac);\n}}\n"),
                bits, n, kScalar[n], le_arg);
      // Shifting the value to the top of the word and back copies its sign bit. For 8 bits the
      // shift is 24: 0xFF becomes 0xFF000000, then -1, and with frac = 6 the result is -1/64.
      const std::string shift = n == 1 ? format_str(FMT_COMPILE("{}u"), 32 - bits)
                                       : format_str(FMT_COMPILE("{}({}u)"), kUint[n], 32 - bits);
      h.format(FMT_COMPILE("fn fetch_s{0}_{1}(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, "
                "le: bool) -> {2} {{\n    return {2}(bitcast<{4}>(raw_fetch_u{0}_{1}(p, "
                "byte_off{3}) << {5}) >> {5}) / f32(1u << frac);\n}}\n"),
                bits, n, kScalar[n], le_arg, kInt[n], shift);
    }
  }
  for (int n = 1; n <= 4; ++n)
    h.format(FMT_COMPILE("fn fetch_f32_{0}(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> "
              "{1} {{\n    return raw_fetch_f32_{0}(p, byte_off, le);\n}}\n"),
              n, kScalar[n]);
  // Colour formats without alpha return 1.0 for it. The overflow functions wrap on the 0 to 255
  // scale with floor, which also handles negatives: 2.0 is 510, wraps to 254 and returns 254/255,
  // while -1/255 is -1, wraps to 255 and returns 1.0. Values already in 0 to 1 pass unchanged.
  h.add(R"(fn fetch_rgb565(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    let v = load_u16(p, byte_off, le);
    return vec4f(f32((v >> 11u) & 31u) / 31.0, f32((v >> 5u) & 63u) / 63.0, f32(v & 31u) / 31.0, 1.0);
}
fn fetch_rgb8(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return vec4f(vec3f(raw_fetch_u8_3(p, byte_off)) / 255.0, 1.0);
}
fn fetch_rgbx8(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return vec4f(vec3f(raw_fetch_u8_4(p, byte_off).xyz) / 255.0, 1.0);
}
fn fetch_rgba4(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    let v = load_u16(p, byte_off, le);
    return vec4f(f32((v >> 12u) & 15u), f32((v >> 8u) & 15u), f32((v >> 4u) & 15u), f32(v & 15u)) / 15.0;
}
fn fetch_rgba6(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    let v = load_u24(p, byte_off, le);
    return vec4f(f32((v >> 18u) & 63u), f32((v >> 12u) & 63u), f32((v >> 6u) & 63u), f32(v & 63u)) / 63.0;
}
fn fetch_rgba8(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return vec4f(raw_fetch_u8_4(p, byte_off)) / 255.0;
}
fn tev_overflow_f32(v: f32) -> f32 {
    let b = v * 255.0;
    return (b - floor(b / 256.0) * 256.0) / 255.0;
}
fn tev_overflow_vec3f(v: vec3f) -> vec3f {
    let b = v * 255.0;
    return (b - floor(b / 256.0) * 256.0) / 255.0;
}
fn tev_overflow_vec4f(v: vec4f) -> vec4f {
    let b = v * 255.0;
    return (b - floor(b / 256.0) * 256.0) / 255.0;
}
)");
  return h.str();
}

// Built on first use and kept for the life of the program, so assemble() can hold a view of it
// while joining the pieces.
const std::string& helpers() {
  static const std::string text = make_helpers();
  return text;
}

// The three vec4u hold twelve array bases, one for each attribute from 9 to 20, as put_array_base
// indexes them. `_pad` fills the first row to 16 bytes, the alignment vec4u needs, so the block is
// 64 bytes.
constexpr std::string_view kImmediate = R"(struct Immediate {
    vtx_start: u32,
    current_pnmtx: u32,
    fog_range_base: u32,
    _pad: u32,
    array_start0: vec4u,
    array_start1: vec4u,
    array_start2: vec4u,
};
)";
// Both declarations name the block `imm`, so the rest of the generated text is the same whichever
// one assemble() picks.
constexpr std::string_view kImmediateUniform = "@group(1) @binding(1) var<uniform> imm: Immediate;\n";
constexpr std::string_view kImmediateData = "var<immediate> imm: Immediate;\n";

// WGSL aligns vec3f to 16 bytes, so the members start at 0, 16, 32, 48 and 64 and one light takes
// 80 bytes. Data written for this struct needs the same gaps.
constexpr std::string_view kLight = R"(struct Light {
    pos: vec3f,
    dir: vec3f,
    color: vec4f,
    cos_att: vec3f,
    dist_att: vec3f,
};
)";

// The four scalars after the colour fill bytes 16 to 31, so the array starts at 32 without a gap
// and the struct is 80 bytes.
constexpr std::string_view kFog = R"(struct Fog {
    color: vec4f,
    a: f32,
    b: f32,
    c: f32,
    range_center: f32,
    range_k: array<vec4f, 3>,
};
)";

// Attributes 0 to 8 have no array base and get a constant zero. Attribute 14 gives (14 - 9) / 4 =
// 1 and (14 - 9) % 4 = 1, so "imm.array_start1.y".
void put_array_base(Text& out, uint32_t attr) {
  if (attr < 9 || attr > 20) {
    out.add("0u");
    return;
  }
  out.format(FMT_COMPILE("imm.array_start{}.{}"), (attr - 9) / 4, "xyzw"[(attr - 9) % 4]);
}

std::string_view bool_text(bool v) { return v ? "true" : "false"; }

// What the fetch needs besides the address text: the storage buffer to read and the byte order of
// the data there.
struct Address {
  std::string_view buffer;
  bool little_endian;
};

// Writes the address of attribute `attr` at vertex `index` into `out`: `vertex_extra` bytes
// further in the vertex, `element` bytes further in the array element.
Address put_attr_address(Text& out, const ShaderConfig& c, uint32_t attr, std::string_view index,
                         uint32_t vertex_extra, uint32_t element) {
  // The attribute must be present. Type 0 is not tested here and would be treated like a 16-bit
  // index, so callers handle absence first.
  const VertexAttrLayout& l = c.attrs[attr];
  // Direct data sits in the vertex itself, so both extra offsets simply add up. It is read as
  // big-endian.
  if (l.type == 1) {
    out.format(FMT_COMPILE("imm.vtx_start + {} * {}u + {}u"), index, c.vertexStride,
               l.offset + vertex_extra + element);
    return {"vbuf", false};
  }
  // The array base plus the index read from the vertex times the array stride.
  put_array_base(out, attr);
  // Type 2 reads an 8-bit index and the remaining type a 16-bit one. The index is read big-endian
  // from the vertex, whatever order the array uses. Attribute 13 as type 3, with vertex stride 10,
  // offset 6 and array stride 8, gives "imm.array_start1.x + raw_fetch_u16_1(&vbuf, imm.vtx_start
  // + vidx * 10u + 6u, false) * 8u + 0u".
  out.add(l.type == 2 ? " + raw_fetch_u8_1(&vbuf, " : " + raw_fetch_u16_1(&vbuf, ");
  out.format(FMT_COMPILE("imm.vtx_start + {} * {}u + {}u"), index, c.vertexStride, l.offset + vertex_extra);
  out.add(l.type == 2 ? ")" : ", false)");
  out.format(FMT_COMPILE(" * {}u + {}u"), l.arrayStride, element);
  return {"abuf", l.arrayLittleEndian != 0};
}

void put_fetch_attr(Text& out, uint32_t comp_type, uint32_t n, std::string_view buffer,
                    std::string_view address, uint32_t frac, bool little_endian) {
  const std::string_view le = bool_text(little_endian);
  // Component types 0 to 3 are fixed point and take `frac`, the number of fraction bits. Type 4 is
  // a float and ignores it.
  switch (comp_type) {
    case 0: out.format(FMT_COMPILE("fetch_u8_{}(&{}, {}, {}, {})"), n, buffer, address, frac, le); return;
    case 1: out.format(FMT_COMPILE("fetch_s8_{}(&{}, {}, {}, {})"), n, buffer, address, frac, le); return;
    case 2:
    case 3: {
      const std::string_view name = comp_type == 2 ? "fetch_u16" : "fetch_s16";
      // The address is a sum of terms, so a further "+ offset" can follow it without parentheses.
      const auto one = [&](uint32_t at) {
        out.format(FMT_COMPILE("{}_1(&{}, {} + {}u, {}u, {})"), name, buffer, address, at, frac, le);
      };
      // Two or three 16-bit components become scalar fetches two bytes apart: n = 3 reads at + 0u,
      // + 2u and + 4u. Other counts use the vector helper.
      if (n == 2 || n == 3) {
        out.add(n == 2 ? "vec2f(" : "vec3f(");
        for (uint32_t i = 0; i < n; ++i) {
          if (i) out.add(", ");
          one(2 * i);
        }
        out.add(')');
        return;
      }
      out.format(FMT_COMPILE("{}_{}(&{}, {}, {}u, {})"), name, n, buffer, address, frac, le);
      return;
    }
    case 4: out.format(FMT_COMPILE("fetch_f32_{}(&{}, {}, {})"), n, buffer, address, le); return;
    default:
      // An unknown type is reported and then read as floats, so the generated text still compiles.
      guest_fault(GuestFault::CompType, "fetch_attr: Unimplemented {}", comp_type);
      out.format(FMT_COMPILE("fetch_f32_{}(&{}, {}, {})"), n, buffer, address, le);
      return;
  }
}

void put_fetch_color_attr(Text& out, uint32_t format, std::string_view buffer,
                          std::string_view address, bool little_endian) {
  static constexpr std::string_view kNames[6] = {"fetch_rgb565", "fetch_rgb8",  "fetch_rgbx8",
                                            "fetch_rgba4",  "fetch_rgba6", "fetch_rgba8"};
  // Reported, then read as format 5 (fetch_rgba8). This also keeps the table index in range.
  if (format > 5) {
    guest_fault(GuestFault::ColorFormat, "fetch_color_attr: Unimplemented {}", format);
    format = 5;
  }
  out.format(FMT_COMPILE("{}(&{}, {}, {})"), kNames[format], buffer, address, bool_text(little_endian));
}

// These are names of WGSL locals that vertex() declares when the attribute is present. Text that
// uses one has to come after that declaration in the vertex body.
constexpr std::string_view kClrNames[2] = {"in_clr0", "in_clr1"};
constexpr std::string_view kTexMtxNames[8] = {"in_texmtxidx0", "in_texmtxidx1", "in_texmtxidx2",
                                              "in_texmtxidx3", "in_texmtxidx4", "in_texmtxidx5",
                                              "in_texmtxidx6", "in_texmtxidx7"};
constexpr std::string_view kTexNames[8] = {"in_tex0_uv", "in_tex1_uv", "in_tex2_uv", "in_tex3_uv",
                                           "in_tex4_uv", "in_tex5_uv", "in_tex6_uv", "in_tex7_uv"};

// Gives the local's name for a present attribute and a constant or immediate for an absent one:
// zero position (reported), a normal of (1, 0, 0), zero colour, the current matrix. Absent texture
// matrix indices and texture coordinates have no substitute and are fatal, so callers test for
// them first.
std::string_view attr_name(const ShaderConfig& c, uint32_t attr) {
  if (attr > 20) Log.fatal("unmapped vtx attr {}", attr);
  const bool present = c.attrs[attr].type != 0;
  if (attr == 0) return present ? "in_pnmtxidx" : "imm.current_pnmtx";
  if (attr == 9) {
    if (present) return "in_pos";
    guest_fault(GuestFault::NoPosition, "unmapped vtx attr {}", attr);
    return "vec3f(0.0)";
  }
  if (attr == 10) return present ? "in_nrm" : "vec3f(1.0, 0.0, 0.0)";
  if (attr == 11 || attr == 12) return present ? kClrNames[attr - 11] : "vec4f(0.0, 0.0, 0.0, 0.0)";
  if (!present) Log.fatal("unmapped vtx attr {}", attr);
  // Attributes 1 to 8 are texture matrix indices and 13 to 20 texture coordinates, so attribute 13
  // is "in_tex0_uv".
  return attr <= 8 ? kTexMtxNames[attr - 1] : kTexNames[attr - 13];
}

void put_attr_load(Text& out, const ShaderConfig& c, uint32_t attr, std::string_view index) {
  if (attr > 20) Log.fatal("attr_load: Unimplemented {}", attr);
  const VertexAttrLayout& l = c.attrs[attr];
  // For an absent attribute the substitute expression itself is the load.
  if (l.type == 0) {
    out.add(attr_name(c, attr));
    return;
  }
  // The buffer name has to be written before the address but is known only once the address is
  // built, so the address gets a Text of its own. `e` points into it and must not outlive it.
  Text expr;
  const Address a = put_attr_address(expr, c, attr, index, 0, 0);
  const std::string_view e = expr.view();
  if (attr == 0) {
    // The index in the vertex counts matrix rows, three to a matrix, so 6 selects matrix 2.
    // Texture matrix indices stay undivided here, and tex_coords() divides them where it uses
    // them.
    out.format(FMT_COMPILE("(raw_fetch_u8_1(&{}, {}) / 3u)"), a.buffer, e);
  } else if (attr <= 8) {
    out.format(FMT_COMPILE("raw_fetch_u8_1(&{}, {})"), a.buffer, e);
  } else if (attr == 9 && l.compCount == 2) {
    // A two-component position gets z = 0. Likewise, a one-component texture coordinate below gets
    // a second component of 0.
    out.add("vec3f(");
    put_fetch_attr(out, l.compType, 2, a.buffer, e, l.frac, a.little_endian);
    out.add(", 0.0)");
  } else if (attr == 9 || attr == 10) {
    // Three components are read even when the normal has nine. The other two vectors come from
    // put_attr_load_nbt_slice.
    put_fetch_attr(out, l.compType, 3, a.buffer, e, l.frac, a.little_endian);
  } else if (attr <= 12) {
    // For colours the component type is a packed colour format, hence the separate fetch function.
    put_fetch_color_attr(out, l.compType, a.buffer, e, a.little_endian);
  } else if (l.compCount == 1) {
    out.add("vec2f(");
    put_fetch_attr(out, l.compType, 1, a.buffer, e, l.frac, a.little_endian);
    out.add(", 0.0)");
  } else {
    put_fetch_attr(out, l.compType, 2, a.buffer, e, l.frac, a.little_endian);
  }
}

void put_attr_load_nbt_slice(Text& out, const ShaderConfig& c, uint32_t slice,
                             std::string_view index) {
  const VertexAttrLayout& n = c.attrs[10];
  // Binormal and tangent exist only in a nine-component normal. Anything else is reported and
  // replaced by a zero vector.
  if (n.type == 0 || n.compCount != 9) {
    guest_fault(GuestFault::NoNbt,
                "attr_load_nbt_slice: GX_TG_BINRM/TANGENT requires GX_NRM_NBT or GX_NRM_NBT3");
    out.add("vec3f(0.0)");
    return;
  }
  const uint32_t size = comp_type_size(10, n.compType);
  // Each slice is three components long: with 2-byte components, slice 2 starts at 2 * 2 * 3 = 12
  // bytes.
  const uint32_t element = slice * size * 3;
  Text expr;
  // Direct data moves the vertex offset by the slice. Indexed data moves the offset inside the
  // array element instead. With nbt3 each slice also has its own index in the vertex, 1 byte apart
  // for type 2 and 2 bytes apart otherwise, while without it all slices share the first index.
  const Address a =
      n.type == 1 ? put_attr_address(expr, c, 10, index, element, 0)
                  : put_attr_address(expr, c, 10, index, n.nbt3 ? (n.type == 2 ? slice : 2 * slice) : 0,
                                     element);
  put_fetch_attr(out, n.compType, 3, a.buffer, expr.view(), n.frac, a.little_endian);
}

}  // namespace

// The public functions return strings. Each wraps the put_ or name function that the generator
// itself uses, so both give the same text.
std::string fetch_attr(uint32_t comp_type, uint32_t n, std::string_view buffer,
                       std::string_view address, uint32_t frac, bool little_endian) {
  Text t;
  put_fetch_attr(t, comp_type, n, buffer, address, frac, little_endian);
  return t.str();
}

std::string fetch_color_attr(uint32_t format, std::string_view buffer, std::string_view address,
                             bool little_endian) {
  Text t;
  put_fetch_color_attr(t, format, buffer, address, little_endian);
  return t.str();
}

std::string attr_reference(const ShaderConfig& c, uint32_t attr) {
  return std::string(attr_name(c, attr));
}

std::string attr_load(const ShaderConfig& c, uint32_t attr, std::string_view index) {
  Text t;
  put_attr_load(t, c, attr, index);
  return t.str();
}

std::string attr_load_nbt_slice(const ShaderConfig& c, uint32_t slice, std::string_view index) {
  Text t;
  put_attr_load_nbt_slice(t, c, slice, index);
  return t.str();
}

namespace {
// One generation: the configuration (sanitized), what it uses and the text pieces.
struct Generator {
  // The first four members are filled by position in build_shader_source, so their order matters.
  // `info` has to be computed from this same `c`, because the emitters test one and index with the
  // other.
  ShaderConfig c;
  ShaderInfo info;
  // 2 writes two blend sources and 1 forces the final alpha to 1. Other values return the colour
  // as computed.
  uint8_t kind;  // output kind
  // Fragment output location for normals, or -1 for none. Output kind 2 takes precedence: it has
  // no normal output in the fragment stage.
  int32_t normal_target;
  // In order: members of VertexOutput, the vertex body, fragment register declarations, fragment
  // coordinates and samples, and the TEV body with everything after it.
  Text vout{1024}, vs{8192}, fs_regs, fs_pre{8192}, fs_body{16384};
  // Next free location between the stages. vertex(), color_channels() and tex_coords() take from
  // it in turn, so the numbers have no gaps.
  uint32_t location = 0;
  // Whether the last write to each register was clamped, for colour and alpha separately, as of
  // the stage being emitted. They start false, so values loaded from the uniform block are wrapped
  // when read as A, B or C.
  bool color_clamped[4] = {};
  bool alpha_clamped[4] = {};
  corvane::gpu::ImmediateBlock block = corvane::gpu::ImmediateBlock::Uniform;

  bool used_coord(uint32_t j) const { return info.texCoordsUsed & (1u << j); }
  bool used_channel(uint32_t j) const { return info.colorChannelsUsed & (1u << j); }
  bool has_attr(uint32_t a) const { return c.attrs[a].type != 0; }
  // Decides whether `mv_nrm` exists in VertexOutput. The tail in assemble() reads it under the
  // same two conditions, so the tests have to stay in step.
  bool mv_nrm_output() const { return normal_target != -1 && has_attr(10); }
  uint32_t prim() const { return c.primitiveKind; }

  void uniform_struct(Text& out) const;
  void let_load(std::string_view name, uint32_t attr, std::string_view index);
  void vertex();
  void color_channels();
  void lighting(uint32_t record);
  void tex_coords();
  void tex_coord_source(uint32_t j);
  void indirect_and_samples();
  void bump_alpha(Text& out, const corvane::gx::TevStage& s) const;
  void color_operand(Text& out, uint32_t n, uint32_t a) const;
  void alpha_operand(Text& out, uint32_t n, uint32_t a) const;
  void wrapped_color(Text& out, uint32_t n, uint32_t a) const;
  void wrapped_alpha(Text& out, uint32_t n, uint32_t a) const;
  void tev_stages();
  void fog();
  void alpha_compare();
  std::string assemble();
};

void Generator::uniform_struct(Text& u) const {
  // WGSL derives each offset from this member list, so the code that fills the block must write
  // the same members in the same order under the same conditions.
  u.add("struct Uniform {\n    render_viewport_size: vec2f,\n    logical_viewport_size: vec2f,\n");
  // The two vec2f fill 16 bytes and these four scalars another 16, so `proj` keeps its 16-byte
  // alignment either way and starts at 16 or 32.
  if (prim() != 0)
    u.add("    line_width: f32,\n    line_aspect_y: f32,\n    line_tex_offset: f32,\n"
          "    line_texcoord_mask: u32,\n");
  // The vertex text clamps its indices to 19 and 9 because of these array lengths. A mat3x4f holds
  // one row of the 3x4 transform in each column, which is why the generated code puts the vector
  // on the left: vec4f * mat3x4f gives a vec3f.
  u.add("    proj: mat4x4f,\n    postex_mtx: array<mat3x4f, 20>,\n    nrm_mtx: array<mat3x4f, 10>,\n");
  if (info.tevRegsLoaded & 1) u.add("    tevprev: vec4f,\n");
  // Bit 0 is prev, so bit r belongs to tevreg(r - 1).
  for (uint32_t r = 1; r < 4; ++r)
    if (info.tevRegsLoaded & (1u << r)) u.format(FMT_COMPILE("    tevreg{}: vec4f,\n"), r - 1);
  if (has_lighting(info))
    u.add("    lights: array<Light, 8>,\n    lightState0: u32,\n    lightState1: u32,\n"
          "    lightState0a: u32,\n    lightState1a: u32,\n");
  for (uint32_t n = 0; n < 2; ++n) {
    if (!used_channel(n)) continue;
    // A channel has two records: n for colour and n + 2 for alpha, whose members carry an "a"
    // suffix.
    for (uint32_t record : {n, n + 2}) {
      const ColorChannelConfig& ch = c.colorChannels[record];
      const std::string_view a = record >= 2 ? "a" : "";
      // Ambient colour matters only for a lit channel, whereas an unlit channel still outputs its
      // material. lighting() refers to these members under the same conditions.
      if (ch.lightingEnabled && ch.ambSrc == 0) u.format(FMT_COMPILE("    cc{}{}_amb: vec4f,\n"), n, a);
      if (ch.matSrc == 0) u.format(FMT_COMPILE("    cc{}{}_mat: vec4f,\n"), n, a);
    }
  }
  for (uint32_t k = 0; k < 4; ++k)
    if (info.kcolorsUsed & (1u << k)) u.format(FMT_COMPILE("    kcolor{}: vec4f,\n"), k);
  if (info.postMtxUsed) u.add("    postmtx: array<mat3x4f, 20>,\n");
  if (has_fog(info)) u.add("    fog: Fog,\n");
  u.add("    texcoord_scale: array<vec4f, 8>,\n");
  if (info.indMtxUsed) u.add("    ind_mtx: array<mat2x4f, 3>,\n");
  for (uint32_t t = 0; t < 8; ++t)
    if (info.texMapsUsed & (1u << t)) u.format(FMT_COMPILE("    tex{}_size_bias: vec4f,\n"), t);
  u.add("};\n");
}

// "    let NAME = <attribute load>;"
void Generator::let_load(std::string_view name, uint32_t attr, std::string_view index) {
  vs.add("    let ");
  vs.add(name);
  vs.add(" = ");
  put_attr_load(vs, c, attr, index);
  vs.add(";\n");
}

void Generator::vertex() {
  // Name of the WGSL variable with the guest vertex number that the attributes are loaded from.
  // For points and lines the hardware vertex index only picks a corner of the quad, so another
  // variable takes over.
  std::string_view index = "vidx";
  const uint32_t k = prim();
  if (k == 0) {
    // Later text reads `in_pnmtxidx` in all cases. When the attribute is present, the loop below
    // declares it instead.
    if (!has_attr(0)) line(vs, FMT_COMPILE("let in_pnmtxidx = imm.current_pnmtx;"));
  } else if (k == 3) {
    // Each instance is one point: the instance index is the guest vertex, and vidx 0 to 3 are the
    // corners of its square.
    index = "in_vidx";
    line(vs, FMT_COMPILE("let in_vidx = iidx;"));
    let_load("in_pos", 9, "in_vidx");
    let_load("in_pnmtxidx", 0, "in_vidx");
    line(vs, FMT_COMPILE("let mv_pos = vec4f(in_pos, 1.0) * ubuf.postex_mtx[min(in_pnmtxidx, 19u)];"));
  } else {
    index = "in_vidx";
    // Corners 0 and 1 belong to end a of the segment, 2 and 3 to end b.
    line(vs, FMT_COMPILE("let use_b = vidx >= 2u;"));
    // Kind 1 has separate segments and the other line kind a strip: instance 3 joins vertices 6
    // and 7 in the first case, 3 and 4 in the second.
    line(vs, FMT_COMPILE("let vidx_a = iidx * {}u;"), k == 1 ? 2 : 1);
    line(vs, FMT_COMPILE("let vidx_b = vidx_a + 1u;"));
    line(vs, FMT_COMPILE("let in_vidx = select(vidx_a, vidx_b, use_b);"));
    // All four corners need both end positions to find the direction of the line. Other attributes
    // are loaded just from the corner's own end, through in_vidx.
    let_load("pos_a", 9, "vidx_a");
    let_load("pos_b", 9, "vidx_b");
    line(vs, FMT_COMPILE("let in_pos = select(pos_a, pos_b, use_b);"));
    let_load("pnmtxidx_a", 0, "vidx_a");
    let_load("pnmtxidx_b", 0, "vidx_b");
    line(vs, FMT_COMPILE("let in_pnmtxidx = select(pnmtxidx_a, pnmtxidx_b, use_b);"));
    line(vs, FMT_COMPILE("let mv_pos_a = vec4f(pos_a, 1.0) * ubuf.postex_mtx[min(pnmtxidx_a, 19u)];"));
    line(vs, FMT_COMPILE("let mv_pos_b = vec4f(pos_b, 1.0) * ubuf.postex_mtx[min(pnmtxidx_b, 19u)];"));
    line(vs, FMT_COMPILE("let mv_pos = select(mv_pos_a, mv_pos_b, use_b);"));
  }
  for (uint32_t j = 0; j <= 20; ++j) {
    // Position and matrix index were declared above for points and lines, and WGSL does not allow
    // a second declaration of a name in the same scope.
    if (!has_attr(j) || ((j == 0 || j == 9) && k != 0)) continue;
    let_load(attr_name(c, j), j, index);
  }
  bool nbt = false;
  // Binormal and tangent are loaded only if a used coordinate needs them: bump types, or sources 2
  // and 3. tex_coords() and tex_coord_source() rely on the two names being declared here.
  for (uint32_t j = 0; j < 8; ++j) {
    const TexGenConfig& g = c.texGens[j];
    if (used_coord(j) && (is_bump_type(g.type) || g.src == 2 || g.src == 3)) nbt = true;
  }
  if (nbt) {
    for (uint32_t slice : {1u, 2u}) {
      vs.add(slice == 1 ? "    let in_binrm = " : "    let in_tangent = ");
      put_attr_load_nbt_slice(vs, c, slice, index);
      vs.add(";\n");
    }
  }
  if (k == 0) {
    line(vs, FMT_COMPILE("let mv_pos = vec4f({}, 1.0) * ubuf.postex_mtx[min(in_pnmtxidx, 19u)];"),
         attr_name(c, 9));
    line(vs, FMT_COMPILE("out.pos = vec4f(mv_pos, 1.0) * ubuf.proj;"));
  } else if (k == 3) {
    // The size is in logical pixels, so it is scaled by the smaller render-to-logical ratio:
    // 640x480 drawn at 1280x960 doubles it. NDC spans two units across the viewport, hence the
    // factor 2 over its size. The offset is multiplied by clip.w so that the perspective divide
    // leaves it at the same pixel size.
    line(vs, FMT_COMPILE("let clip = vec4f(mv_pos, 1.0) * ubuf.proj;"));
    line(vs, FMT_COMPILE("let viewport_scale = ubuf.render_viewport_size / max(ubuf.logical_viewport_size, vec2f(1.0));"));
    line(vs, FMT_COMPILE("let point_size = ubuf.line_width * min(viewport_scale.x, viewport_scale.y);"));
    line(vs, FMT_COMPILE("let x_sign = select(-1.0, 1.0, (vidx & 1u) != 0u);"));
    line(vs, FMT_COMPILE("let y_sign = select(-1.0, 1.0, vidx >= 2u);"));
    line(vs, FMT_COMPILE("let offset_px = vec2f(x_sign, y_sign) * (point_size / 2.0);"));
    line(vs, FMT_COMPILE("let offset_ndc = (offset_px * 2.0) / ubuf.render_viewport_size;"));
    line(vs, FMT_COMPILE("out.pos = vec4f(clip.xy + offset_ndc * clip.w, clip.zw);"));
  } else {
    // The direction is measured in pixels, so the offset is perpendicular on screen even if the
    // viewport is not square. A segment of almost no length takes (1, 0), since normalizing a zero
    // vector gives no usable result. For a horizontal segment of width 4 the corners move 2 pixels
    // up or down, with the low bit of vidx choosing the side.
    line(vs, FMT_COMPILE("let clip_a = vec4f(mv_pos_a, 1.0) * ubuf.proj;"));
    line(vs, FMT_COMPILE("let clip_b = vec4f(mv_pos_b, 1.0) * ubuf.proj;"));
    line(vs, FMT_COMPILE("let ndc_a = clip_a.xy / clip_a.w;"));
    line(vs, FMT_COMPILE("let ndc_b = clip_b.xy / clip_b.w;"));
    line(vs, FMT_COMPILE("let viewport_scale = ubuf.render_viewport_size / max(ubuf.logical_viewport_size, vec2f(1.0));"));
    line(vs, FMT_COMPILE("let delta_px = (ndc_b - ndc_a) / 2.0 * ubuf.render_viewport_size;"));
    line(vs, FMT_COMPILE("let dir_px = select(vec2f(1.0, 0.0), normalize(delta_px), dot(delta_px, delta_px) > 1e-10);"));
    line(vs, FMT_COMPILE("let perp_px = vec2f(-dir_px.y, dir_px.x);"));
    line(vs, FMT_COMPILE("let line_width = ubuf.line_width * min(viewport_scale.x, viewport_scale.y);"));
    line(vs, FMT_COMPILE("let offset_px = perp_px * (line_width / 2.0) * select(-1.0, 1.0, (vidx & 1u) != 0u);"));
    line(vs, FMT_COMPILE("let offset_ndc = (offset_px * 2.0) / ubuf.render_viewport_size;"));
    line(vs, FMT_COMPILE("let clip_base = select(clip_a, clip_b, use_b);"));
    line(vs, FMT_COMPILE("out.pos = vec4f(clip_base.xy + offset_ndc * clip_base.w, clip_base.zw);"));
  }
  // With w = 0 the translation column has no effect on the normal. The next line normalizes it
  // only when its length is not close to zero.
  line(vs, FMT_COMPILE("let nrm_tmp = vec4f({}, 0.0) * ubuf.nrm_mtx[min(in_pnmtxidx, 9u)];"), attr_name(c, 10));
  line(vs, FMT_COMPILE("let mv_nrm = select(nrm_tmp, normalize(nrm_tmp), dot(nrm_tmp, nrm_tmp) > 1e-10);"));
  if (mv_nrm_output()) {
    vout.format(FMT_COMPILE("    @location({}) mv_nrm: vec3f,\n"), location++);
    line(vs, FMT_COMPILE("out.mv_nrm = mv_nrm;"));
  }
}

void Generator::color_channels() {
  for (uint32_t j = 0; j < 2; ++j) {
    if (!used_channel(j)) continue;
    vout.format(FMT_COMPILE("    @location({}) cc{}: vec4f,\n"), location++, j);
    // Colour comes first: its record writes all four components of the output, then the alpha
    // record replaces `.a`. In the other order the alpha result would be lost.
    lighting(j);
    lighting(j + 2);
    line(fs_pre, FMT_COMPILE("var rast{0} = in.cc{0};"), j);
  }
}

void Generator::lighting(uint32_t record) {
  const ColorChannelConfig& ch = c.colorChannels[record];
  // `s` selects the component written, and `a` is the suffix in the names of the alpha record's
  // uniforms.
  const uint32_t j = record & 1;
  const bool alpha = record >= 2;
  const std::string_view s = alpha ? ".a" : "";
  const std::string_view a = alpha ? "a" : "";
  Text mat;
  // Source 0 takes the material from the uniform block. Otherwise it is the vertex colour, which
  // attr_name replaces with zero if the vertex has none.
  if (ch.matSrc == 0) mat.format(FMT_COMPILE("ubuf.cc{}{}_mat"), j, a);
  else mat.add(attr_name(c, 11 + j));
  if (!ch.lightingEnabled) {
    vs.format(FMT_COMPILE("\n    out.cc{0}{2} = {1}{2};\n"), j, mat.view(), s);
    return;
  }
  Text amb;
  if (ch.ambSrc == 0) amb.format(FMT_COMPILE("ubuf.cc{}{}_amb"), j, a);
  else amb.add(attr_name(c, 11 + j));
  std::string_view attn;
  // Fills in `attn`, which the text below declares for each light. Case 0 works from the normal
  // and light.dir, and gives the polynomials zero when the normal faces away from the light. Case
  // 1 takes the angle between the light's axis and the vertex, and divides by a polynomial in the
  // distance. Both end in a ratio cut off at 0. Case 2 has no attenuation.
  switch (ch.attnFn) {
    case 0:
      attn = ch.diffFn != 0
                 ? "\n          attn = select(0.0, max(0.0, dot(mv_nrm, light.dir)), dot(mv_nrm, ldir) >= 0.0);"
                   "\n          var cos_attn = dot(light.cos_att, vec3f(1.0, attn, attn * attn));"
                   "\n          var dist_attn = max(0.0, dot(normalize(light.dist_att), vec3f(1.0, attn, attn * attn)));;"
                   "\n          attn = max(0.0, cos_attn / dist_attn);"
                 : "\n          attn = select(0.0, max(0.0, dot(mv_nrm, light.dir)), dot(mv_nrm, ldir) >= 0.0);"
                   "\n          var cos_attn = dot(light.cos_att, vec3f(1.0, attn, attn * attn));"
                   "\n          var dist_attn = max(0.0, dot(light.dist_att, vec3f(1.0, attn, attn * attn)));;"
                   "\n          attn = max(0.0, cos_attn / dist_attn);";
      break;
    case 1:
      attn =
          "\n          var cosine = max(0.0, dot(ldir, light.dir));"
          "\n          var cos_attn = dot(light.cos_att, vec3f(1.0, cosine, cosine * cosine));"
          "\n          var dist_attn = dot(light.dist_att, vec3f(1.0, dist, dist2));"
          "\n          attn = max(0.0, cos_attn / dist_attn);";
      break;
    case 2: attn = "attn = 1.0;"; break;
    default: break;
  }
  // Indexed by the diffuse function, which must be 0 to 2. The signed form, entry 1, lets a light
  // behind the surface subtract from the sum.
  static constexpr std::string_view kDiffuse[3] = {"1.0", "dot(ldir, mv_nrm)", "max(0.0, dot(ldir, mv_nrm))"};
  // The outer braces give each record its own scope, as the same local names are emitted up to
  // four times in one function. Bit i of the light state mask enables light i.
  vs.format(FMT_COMPILE("    {{\n"
            "      var lighting = {1};\n"
            "      for (var i = 0u; i < 8u; i++) {{\n"
            "          if ((ubuf.lightState{0}{2} & (1u << i)) == 0u) {{ continue; }}\n"
            "          var light = ubuf.lights[i];\n"
            "          var ldir = light.pos - mv_pos;\n"
            "          var dist2 = dot(ldir, ldir);\n"
            "          var dist = sqrt(dist2);\n"
            "          ldir = ldir / dist;\n"
            "          var attn: f32;"),
            j, amb.view(), a);
  vs.add(attn);
  // The sum over all lights is clamped once, after the loop and before it is multiplied by the
  // material. Clamping inside the loop would change results where a negative light offsets a
  // bright one.
  vs.format(FMT_COMPILE("\n"
            "          var diff = {0};\n"
            "          lighting = lighting + (attn * diff * light.color);\n"
            "      }}\n"
            "      out.cc{1}{2} = ({3} * clamp(lighting, vec4f(0.0), vec4f(1.0))){2};\n"
            "    }}\n"),
            kDiffuse[ch.diffFn], j, s, mat.view());
}

void Generator::tex_coord_source(uint32_t j) {
  const TexGenConfig& g = c.texGens[j];
  // An unusable source is reported by its kind and replaced with (0, 0, 1, 1), so `tc` exists for
  // the lines that follow.
  if (!texgen_source_usable(c, j)) {
    if (g.src >= 4 && g.src <= 11)
      guest_fault(GuestFault::TexGenSource, "unmapped vtx attr {}", g.src + 9);
    else if (g.src >= 12 && g.src <= 18)
      guest_fault(GuestFault::TexGenSource,
                  "texgen {} reads texcoord {}, which is not generated before it", j, g.src - 12);
    else
      guest_fault(GuestFault::TexGenSource, "unhandled tcg src {}", g.src);
    line(vs, FMT_COMPILE("var tc{} = vec4f(0.0, 0.0, 1.0, 1.0);"), j);
    return;
  }
  // Sources 19 and 20 read the lit colours already stored in `out`, which is why color_channels()
  // has to run before tex_coords().
  switch (g.src) {
    case 0: line(vs, FMT_COMPILE("var tc{} = vec4f({}, 1.0);"), j, attr_name(c, 9)); break;
    case 1: line(vs, FMT_COMPILE("var tc{} = vec4f({}, 1.0);"), j, attr_name(c, 10)); break;
    case 2: line(vs, FMT_COMPILE("var tc{} = vec4f(in_binrm, 1.0);"), j); break;
    case 3: line(vs, FMT_COMPILE("var tc{} = vec4f(in_tangent, 1.0);"), j); break;
    case 19: line(vs, FMT_COMPILE("var tc{} = out.cc0;"), j); break;
    case 20: line(vs, FMT_COMPILE("var tc{} = out.cc1;"), j); break;
    default:
      // Sources 4 to 11 are the vertex coordinates in attributes 13 to 20: source 5 is attribute
      // 14, "in_tex1_uv", extended with (1, 1).
      if (g.src <= 11) line(vs, FMT_COMPILE("var tc{} = vec4f({}, 1.0, 1.0);"), j, attr_name(c, g.src + 9));
      else line(vs, FMT_COMPILE("var tc{} = tc{};"), j, g.src - 12);
      break;
  }
}

void Generator::tex_coords() {
  for (uint32_t j = 0; j < 8; ++j) {
    if (!used_coord(j)) continue;
    const TexGenConfig& g = c.texGens[j];
    // Type 0 passes three components and divides in the fragment stage. The quotient is not linear
    // across a triangle, so dividing per vertex would interpolate wrongly.
    vout.format(FMT_COMPILE("    @location({}) tex{}_{}: {},\n"), location++, j,
                g.type == 0 ? "uvw" : "uv", g.type == 0 ? "vec3f" : "vec2f");
    if (is_bump_type(g.type)) {
      const bool usable = texgen_source_usable(c, j);
      if (!usable)
        guest_fault(GuestFault::EmbossSource,
                    "emboss texgen {} reads texcoord {}, which is not generated before it", j,
                    g.embossSrc);
      // Bump types 2 to 9 select lights 0 to 7. The coordinate is an earlier one shifted by the
      // light direction measured along the tangent and binormal, or the bare shift if that earlier
      // one is unusable.
      vs.format(FMT_COMPILE("\n    let bump_ldir{0} = normalize(ubuf.lights[{1}].pos - mv_pos);\n"), j,
                g.type - 2);
      line(vs, FMT_COMPILE("let bump_tan{} = vec4f(in_tangent, 0.0) * ubuf.nrm_mtx[min(in_pnmtxidx, 9u)];"), j);
      line(vs, FMT_COMPILE("let bump_bin{} = vec4f(in_binrm, 0.0) * ubuf.nrm_mtx[min(in_pnmtxidx, 9u)];"), j);
      if (usable)
        line(vs, FMT_COMPILE("out.tex{0}_uv = tc{1}_proj.xy + vec2f(dot(bump_ldir{0}, bump_tan{0}), dot(bump_ldir{0}, bump_bin{0}));"),
             j, g.embossSrc);
      else
        line(vs, FMT_COMPILE("out.tex{0}_uv = vec2f(0.0) + vec2f(dot(bump_ldir{0}, bump_tan{0}), dot(bump_ldir{0}, bump_bin{0}));"),
             j);
      line(fs_pre, FMT_COMPILE("var tex{0}_uv = in.tex{0}_uv.xy;"), j);
      // A bump coordinate declares no `tc` or `tc_proj` variable, so a later coordinate cannot use
      // it as its source.
      continue;
    }
    tex_coord_source(j);
    // This type takes the first two components of its source as they are, with no texture matrix.
    // The post matrix steps below still apply.
    if (g.type == 10) {
      line(vs, FMT_COMPILE("var tc{0}_tmp = vec3f(tc{0}.xy, 1.0f);"), j);
    } else {
      // A matrix index in the vertex overrides the configured matrix. Both count rows, so they are
      // divided by 3: a configured 30 selects matrix 10. The per-vertex one is clamped because its
      // value is unknown until the draw.
      if (has_attr(1 + j))
        line(vs, FMT_COMPILE("var tc{0}_tmp = tc{0} * ubuf.postex_mtx[min(in_texmtxidx{0} / 3u, 19u)];"), j);
      else if (g.mtx != kIdentityMtx)
        line(vs, FMT_COMPILE("var tc{0}_tmp = tc{0} * ubuf.postex_mtx[{1}];"), j, g.mtx / 3);
      else
        line(vs, FMT_COMPILE("var tc{0}_tmp = tc{0}.xyz;"), j);
      // Type 1 yields two coordinates, so the third is fixed at 1 before any normalization and
      // post transform.
      if (g.type == 1) line(vs, FMT_COMPILE("tc{0}_tmp.z = 1.0f;"), j);
    }
    if (g.normalize) line(vs, FMT_COMPILE("tc{0}_tmp = normalize(tc{0}_tmp);"), j);
    // Post matrices are numbered from 64 in steps of three rows: 64 is entry 0, 67 entry 1 and 121
    // entry 19, the last in the array.
    if (g.postMtx == kIdentityPostMtx)
      line(vs, FMT_COMPILE("var tc{0}_proj = tc{0}_tmp;"), j);
    else
      line(vs, FMT_COMPILE("var tc{0}_proj = vec4f(tc{0}_tmp.xyz, 1.0) * ubuf.postmtx[{1}];"), j, (g.postMtx - 64) / 3);
    // Corners of a point or line share one guest vertex, so their coordinates would be equal.
    // Where the mask bit of this coordinate is set, the offset spreads them: in both directions
    // for a point, and across the width for a line.
    if (prim() == 3) {
      line(vs, FMT_COMPILE("if ((ubuf.line_texcoord_mask & (1u << {0}u)) != 0u) {{"), j);
      line(vs, FMT_COMPILE("    if ((vidx & 1u) != 0u) {{ tc{0}_proj.x += ubuf.line_tex_offset; }}"), j);
      line(vs, FMT_COMPILE("    if (vidx >= 2u) {{ tc{0}_proj.y += ubuf.line_tex_offset; }}"), j);
      line(vs, FMT_COMPILE("}}"));
    } else if (prim() != 0) {
      line(vs, FMT_COMPILE("if ((ubuf.line_texcoord_mask & (1u << {0}u)) != 0u && (vidx & 1u) != 0u) {{ tc{0}_proj.y += ubuf.line_tex_offset; }}"), j);
    }
    if (g.type == 0) {
      line(vs, FMT_COMPILE("out.tex{0}_uvw = tc{0}_proj.xyz;"), j);
      line(fs_pre, FMT_COMPILE("var tex{0}_uv = in.tex{0}_uvw.xy / in.tex{0}_uvw.z;"), j);
    } else {
      line(vs, FMT_COMPILE("out.tex{0}_uv = tc{0}_proj.xy;"), j);
      line(fs_pre, FMT_COMPILE("var tex{0}_uv = in.tex{0}_uv.xy;"), j);
    }
  }
}

// Whether any operand of the stage reads the texture: colour selectors 8 and 9, alpha selector 4.
// color_operand and alpha_operand name `sampled` for exactly these, so the tests must agree.
bool stage_samples(const corvane::gx::TevStage& s) {
  if (s.texMap == 255) return false;
  for (uint32_t a : {s.colorA, s.colorB, s.colorC, s.colorD})
    if (a == 8 || a == 9) return true;
  for (uint32_t a : {s.alphaA, s.alphaB, s.alphaC, s.alphaD})
    if (a == 4) return true;
  return false;
}

bool stage_indirect(const corvane::gx::TevStage& s) {
  return s.indMtx != 0 || s.wrapS != 0 || s.wrapT != 0 || s.addPrev;
}

// One wrapped component of an indirect base coordinate: `base` + `component`.
void put_wrap(Text& out, uint32_t wrap, std::string_view base, std::string_view component) {
  // Indexed by the wrap mode. 1 to 5 repeat every 256 down to 16, while 0 and 6 are handled apart,
  // so larger modes must not get here.
  static constexpr std::string_view kMod[6] = {"", "256.0", "128.0", "64.0", "32.0", "16.0"};
  if (wrap == 6) {
    out.add("0.0");
  } else if (wrap == 0) {
    out.add(base);
    out.add(component);
  } else {
    out.format(FMT_COMPILE("({}{} % {})"), base, component, kMod[wrap]);
  }
}

void Generator::indirect_and_samples() {
  // Entry n is 1 / 2^n, so the scale selector must be 0 to 8.
  static constexpr std::string_view kScale[9] = {"1.0",          "(1.0 / 2.0)",  "(1.0 / 4.0)",
                                            "(1.0 / 8.0)",  "(1.0 / 16.0)", "(1.0 / 32.0)",
                                            "(1.0 / 64.0)", "(1.0 / 128.0)", "(1.0 / 256.0)"};
  for (uint32_t i = 0; i < 4; ++i) {
    if (!(info.indStagesUsed & (1u << i))) continue;
    const IndStageConfig& ind = c.indStages[i];
    // The swizzle puts alpha in x, blue in y and green in z. Multiplying by 255 brings the sample
    // back to byte values, the scale on which the formats, biases and matrices below work.
    fs_pre.format(FMT_COMPILE("\n    // Indirect stage {0}\n    var t_IndTexCoord{0} = 255.0 * "
                  "textureSampleBias(tex{1}, tex{1}_samp, tex{2}_uv * ubuf.texcoord_scale[{2}].xy * "
                  "vec2f({3}, {4}) / ubuf.tex{1}_size_bias.xy, ubuf.tex{1}_size_bias.z).abg;\n"),
                  i, ind.texMap, ind.texCoord, kScale[ind.scaleS], kScale[ind.scaleT]);
  }
  bool any_indirect = false;
  // t_TexCoord is declared once, outside the stages, because a stage with addPrev adds to what
  // earlier stages left in it.
  for (uint32_t n = 0; n < c.numTevStages; ++n) any_indirect |= stage_indirect(c.tevStages[n]);
  if (any_indirect) line(fs_pre, FMT_COMPILE("var t_TexCoord = vec2f(0.0);"));

  for (uint32_t n = 0; n < c.numTevStages; ++n) {
    const corvane::gx::TevStage& s = c.tevStages[n];
    const bool samples = stage_samples(s);
    const bool indirect = stage_indirect(s);
    if (!samples && !indirect) continue;
    bool sample_indirect = false;  // samples at ind{n}_uv rather than tex{texCoord}_uv
    if (indirect) {
      fs_pre.format(FMT_COMPILE("\n    // TEV stage {} indirect"), n);
      Text offset;
      const uint32_t m = s.indMtx;
      // 255 marks an absent coordinate or map.
      const bool has_tex = s.texCoord != 255 && s.texMap != 255;
      if (m != 0 && s.indStage < c.numIndStages) {
        // The formats keep the upper bits of the byte: format 1 divides by 8, so 200 becomes 25,
        // and formats 2 and 3 divide by 16 and 32. Format 0 keeps the full value.
        static constexpr std::string_view kDiv[4] = {"", " / 8.0", " / 16.0", " / 32.0"};
        if (s.indFormat == 0)
          fs_pre.format(FMT_COMPILE("\n    var ind{0}_coord = t_IndTexCoord{1};"), n, s.indStage);
        else
          fs_pre.format(FMT_COMPILE("\n    var ind{0}_coord = floor(t_IndTexCoord{1}{2});"),
                        n, s.indStage, kDiv[s.indFormat]);
        // Each bias bit covers one component. Format 0 subtracts 128, which centres the byte
        // around zero, and the reduced formats add 1. Bias 3 with format 0 adds (-128, -128, 0).
        if (s.indBias != 0)
          fs_pre.format(FMT_COMPILE("\n    ind{0}_coord = ind{0}_coord + vec3f({1}, {2}, {3}) * {4};"), n,
                        s.indBias & 1 ? "1.0" : "0.0", s.indBias & 2 ? "1.0" : "0.0",
                        s.indBias & 4 ? "1.0" : "0.0", s.indFormat == 0 ? "-128.0" : "1.0");
        // Selectors 1 to 3 use a full 2x3 matrix, stored column by column: the rows are (c0.x,
        // c0.z, c1.x) and (c0.y, c0.w, c1.y), and c1.z is the common scale.
        if (m >= 1 && m <= 3) {
          fs_pre.format(FMT_COMPILE("\n    let ind{0}_c0 = ubuf.ind_mtx[{1}][0];\n    let ind{0}_c1 = ubuf.ind_mtx[{1}][1];"),
                        n, m - 1);
          offset.format(
              FMT_COMPILE("vec2f(dot(vec3f(ind{0}_c0.xz, ind{0}_c1.x), ind{0}_coord), dot(vec3f(ind{0}_c0.yw, "
              "ind{0}_c1.y), ind{0}_coord)) * ind{0}_c1.z"),
              n);
        } else if (m >= 5 && m <= 7 && has_tex) {
          // Selectors 5 to 7 scale the stage's own coordinate by the x component, and 9 to 11
          // below by y. Both take just the scale from the matrix entry.
          offset.format(
              FMT_COMPILE("tex{1}_uv * ubuf.texcoord_scale[{1}].xy * ind{0}_coord.x * ubuf.ind_mtx[{2}][1][2] / 256.0"),
              n, s.texCoord, m - 5);
        } else if (m >= 9 && m <= 11 && has_tex) {
          offset.format(
              FMT_COMPILE("tex{1}_uv * ubuf.texcoord_scale[{1}].xy * ind{0}_coord.y * ubuf.ind_mtx[{2}][1][2] / 256.0"),
              n, s.texCoord, m - 9);
        }
      }
      Text base;
      if (has_tex) {
        Text plain;
        // The offset is in texels, so the base coordinate is converted to texels as well. Without
        // a matrix or addPrev it stays normalized. The division by the texture size further down
        // tests the same condition and must change along with it.
        if (m != 0 || s.addPrev) {
          fs_pre.format(FMT_COMPILE("\n    var ind{0}_texel = tex{1}_uv * ubuf.texcoord_scale[{1}].xy;"), n, s.texCoord);
          plain.format(FMT_COMPILE("ind{}_texel"), n);
        } else {
          plain.format(FMT_COMPILE("tex{}_uv"), s.texCoord);
        }
        if (s.wrapS != 0 || s.wrapT != 0) {
          base.add("vec2f(");
          put_wrap(base, s.wrapS, plain.view(), ".x");
          base.add(", ");
          put_wrap(base, s.wrapT, plain.view(), ".y");
          base.add(')');
        } else {
          base.add(plain.view());
        }
      }
      // With neither base nor offset, t_TexCoord keeps its value and a stage that samples uses its
      // plain coordinate.
      if (!base.empty() || !offset.empty()) {
        fs_pre.add(s.addPrev ? "\n    t_TexCoord += " : "\n    t_TexCoord = ");
        if (!base.empty() && !offset.empty()) {
          fs_pre.add(base.view());
          fs_pre.add(" + (");
          fs_pre.add(offset.view());
          fs_pre.add(')');
        } else {
          fs_pre.add(base.empty() ? offset.view() : base.view());
        }
        fs_pre.add(';');
        if (samples) {
          if (m != 0 || s.addPrev)
            fs_pre.format(FMT_COMPILE("\n    var ind{0}_uv = t_TexCoord / ubuf.tex{1}_size_bias.xy;"), n, s.texMap);
          else
            fs_pre.format(FMT_COMPILE("\n    var ind{0}_uv = t_TexCoord;"), n);
          sample_indirect = true;
        }
      }
      fs_pre.add('\n');
    }
    if (samples) {
      if (sample_indirect)
        fs_pre.format(FMT_COMPILE("\n    var sampled{0} = textureSampleBias(tex{1}, tex{1}_samp, ind{0}_uv, ubuf.tex{1}_size_bias.z);\n"),
                      n, s.texMap);
      else
        fs_pre.format(FMT_COMPILE("\n    var sampled{0} = textureSampleBias(tex{1}, tex{1}_samp, tex{2}_uv, ubuf.tex{1}_size_bias.z);\n"),
                      n, s.texMap, s.texCoord);
    }
  }
}

void Generator::bump_alpha(Text& out, const corvane::gx::TevStage& s) const {
  // No indirect stage or no component selected means a bump alpha of zero.
  if (s.indStage >= c.numIndStages || s.indAlphaSel == 0) {
    out.add("0.0");
    return;
  }
  // The mask keeps the upper bits of the byte for the stage's format. With format 1 a component of
  // 200 (0xC8) becomes 0xC0 = 192, so the result is 192/255.
  static constexpr uint32_t kMask[4] = {0xF8, 0xE0, 0xF0, 0xF8};
  out.format(FMT_COMPILE("(f32(u32(t_IndTexCoord{}.{}) & 0x{:X}u) / 255.0)"), s.indStage,
             "xyz"[s.indAlphaSel - 1], kMask[s.indFormat]);
}

// Indexed by output register number. The operand functions use the same order, so selector and
// register numbers line up.
constexpr std::string_view kRegNames[4] = {"prev", "tevreg0", "tevreg1", "tevreg2"};

char swap_letter(uint32_t sel) { return sel < 4 ? "rgba"[sel] : '?'; }

void Generator::color_operand(Text& out, uint32_t n, uint32_t a) const {
  const corvane::gx::TevStage& s = c.tevStages[n];
  const bool map = s.texMap != 255;
  const TevSwapTable& ts = c.swapTables[s.texSwap];
  const TevSwapTable& rs = c.swapTables[s.rasSwap];
  // Selectors 0 to 7 alternate between colour and alpha of the four registers, and a / 2 is the
  // register: 4 is tevreg1.rgb and 5 is tevreg1.a spread over three components.
  switch (a) {
    case 0: out.add("prev.rgb"); return;
    case 1: out.add("vec3f(prev.a)"); return;
    case 2: case 4: case 6: out.format(FMT_COMPILE("{}.rgb"), kRegNames[a / 2]); return;
    case 3: case 5: case 7: out.format(FMT_COMPILE("vec3f({}.a)"), kRegNames[a / 2]); return;
    case 8:
      // Without a map the texture operand is white, so the text does not refer to a sample that
      // was not emitted.
      if (!map) out.add("vec3f(1.0)");
      else out.format(FMT_COMPILE("sampled{}.{}{}{}"), n, swap_letter(ts.red), swap_letter(ts.green), swap_letter(ts.blue));
      return;
    case 9:
      if (!map) out.add("vec3f(1.0)");
      else out.format(FMT_COMPILE("vec3f(sampled{}.{})"), n, swap_letter(ts.alpha));
      return;
    case 10:
    case 11: {
      if (s.channel == 255 || s.channel == 6) {
        out.add("vec3f(0.0)");
      } else if (s.channel == 7 || s.channel == 8) {
        // Channel 8 rescales the masked value to full range: the largest, 0xF8 = 248, gives
        // 248/255 * 255/248 = 1.0.
        out.add(s.channel == 7 ? "vec3f(" : "vec3f((");
        bump_alpha(out, s);
        out.add(s.channel == 7 ? ")" : " * (255.0 / 248.0)))");
      } else if (a == 10) {
        out.format(FMT_COMPILE("rast{}.{}{}{}"), channel_index(s.channel), swap_letter(rs.red),
                   swap_letter(rs.green), swap_letter(rs.blue));
      } else {
        out.format(FMT_COMPILE("vec3f(rast{}.{})"), channel_index(s.channel), swap_letter(rs.alpha));
      }
      return;
    }
    case 12: out.add("vec3f(1.0)"); return;
    case 13: out.add("vec3f(0.5)"); return;
    case 14: {
      // 1 to 7 are eighths (4 gives 4/8), 12 to 15 the colours of kcolor0 to 3, and from 16 one
      // component of them: 22 gives 22 & 3 = 2 and (22 - 16) / 4 = 1, so kcolor2.g. Values 8 to 11
      // must not get here, as k - 12 would wrap around.
      const uint32_t k = s.kcSel;
      if (k == 0) out.add("vec3f(1.0)");
      else if (k <= 7) out.format(FMT_COMPILE("vec3f({}.0/8.0)"), 8 - k);
      else if (k <= 15) out.format(FMT_COMPILE("ubuf.kcolor{}.rgb"), k - 12);
      else out.format(FMT_COMPILE("vec3f(ubuf.kcolor{}.{})"), k & 3, "rgba"[(k - 16) / 4]);
      return;
    }
    default: out.add("vec3f(0.0)"); return;
  }
}

void Generator::alpha_operand(Text& out, uint32_t n, uint32_t a) const {
  const corvane::gx::TevStage& s = c.tevStages[n];
  switch (a) {
    case 0: case 1: case 2: case 3: out.format(FMT_COMPILE("{}.a"), kRegNames[a]); return;
    case 4:
      if (s.texMap == 255) out.add("1.0");
      else out.format(FMT_COMPILE("sampled{}.{}"), n, swap_letter(c.swapTables[s.texSwap].alpha));
      return;
    case 5:
      if (s.channel == 255 || s.channel == 6) {
        out.add("0.0");
      } else if (s.channel == 7) {
        bump_alpha(out, s);
      } else if (s.channel == 8) {
        out.add('(');
        bump_alpha(out, s);
        out.add(" * (255.0 / 248.0))");
      } else {
        out.format(FMT_COMPILE("rast{}.{}"), channel_index(s.channel), swap_letter(c.swapTables[s.rasSwap].alpha));
      }
      return;
    case 6: {
      // As for colour, but above 7 just the single components are valid: 31 gives kcolor3.a.
      // Values 8 to 15 would wrap in k - 16.
      const uint32_t k = s.kaSel;
      if (k == 0) out.add("1.0");
      else if (k <= 7) out.format(FMT_COMPILE("({}.0/8.0)"), 8 - k);
      else out.format(FMT_COMPILE("ubuf.kcolor{}.{}"), k & 3, "rgba"[(k - 16) / 4]);
      return;
    }
    default: out.add("0.0"); return;
  }
}

// Register operands whose last write was not clamped wrap to 8 bits.
void Generator::wrapped_color(Text& out, uint32_t n, uint32_t a) const {
  // Odd selectors read a register's alpha, so the alpha flag decides for them: selector 5 looks at
  // alpha_clamped[2]. Other operands get a plain vec3f( so that one closing parenthesis fits both
  // cases.
  const bool overflow = a <= 7 && !((a & 1) ? alpha_clamped[a / 2] : color_clamped[a / 2]);
  out.add(overflow ? "tev_overflow_vec3f(" : "vec3f(");
  color_operand(out, n, a);
  out.add(')');
}

void Generator::wrapped_alpha(Text& out, uint32_t n, uint32_t a) const {
  const bool overflow = a <= 3 && !alpha_clamped[a];
  if (overflow) out.add("tev_overflow_f32(");
  alpha_operand(out, n, a);
  if (overflow) out.add(')');
}

// One TEV operation; `a`-`d` write the operands (each called once).
template <typename A, typename B, typename C, typename D>
void operation(Text& out, const TevOp& op, const A& a, const B& b, const C& cc, const D& d,
               std::string_view zero) {
  static constexpr std::string_view kBias[3] = {"", " + 0.5", " - 0.5"};
  static constexpr std::string_view kScale[4] = {"", " * 2.0", " * 4.0", " / 2.0"};
  // Gives ((mix(a, b, c) + d) + bias) * scale, with the mix negated for op 1. With a = 0, b = 1, c
  // = 0.5, d = 0.25, bias 1 and scale 1 that is (0.75 + 0.5) * 2 = 2.5.
  if (op.op <= 1) {
    out.add(op.op == 1 ? "((-mix(" : "((mix(");
    a(out);
    out.add(", ");
    b(out);
    out.add(", ");
    cc(out);
    out.add(") + ");
    d(out);
    out.add(')');
    out.add(kBias[op.bias]);
    out.add(')');
    out.add(kScale[op.scale]);
    return;
  }
  // Compare: the part of a and b compared, then the comparison.
  std::string_view head = "round(", tail = " * 255.0)";
  // 8 and 9 compare red, 10 and 11 red and green as a 16-bit number, 12 and 13 all three as a
  // 24-bit one. The rest compare each component by itself. The largest packed value, 16777215, is
  // still exact in an f32, and rounding first makes == work on whole byte values.
  switch (op.op) {
    case 8: case 9: tail = ".r * 255.0)"; break;
    case 10: case 11: head = "round(dot(", tail = ".rg * 255.0, vec2(1.0, 256.0)))"; break;
    case 12: case 13: head = "round(dot(", tail = ".rgb * 255.0, vec3(1.0, 256.0, 65536.0)))"; break;
    default: break;
  }
  // Result is c where the comparison holds and zero elsewhere, plus d. Even ops test for greater
  // and odd ones for equal. Bias and scale have no part in this form.
  out.add("select(");
  out.add(zero);
  out.add(", ");
  cc(out);
  out.add(", ");
  out.add(head);
  a(out);
  out.add(tail);
  out.add((op.op & 1) ? " == " : " > ");
  out.add(head);
  b(out);
  out.add(tail);
  out.add(") + ");
  d(out);
}

void Generator::tev_stages() {
  // `prev` is declared in each shader because the final colour is returned from it. WGSL sets a
  // var without an initializer to zero.
  if (info.tevRegsLoaded & 1) line(fs_regs, FMT_COMPILE("var prev = ubuf.tevprev;"));
  else line(fs_regs, FMT_COMPILE("var prev: vec4f;"));
  for (uint32_t r = 1; r < 4; ++r) {
    // A register that is written but not loaded still needs a declaration. One that is neither is
    // left out.
    if (info.tevRegsLoaded & (1u << r)) line(fs_regs, FMT_COMPILE("var tevreg{0} = ubuf.tevreg{0};"), r - 1);
    else if (info.tevRegsWritten & (1u << r)) line(fs_regs, FMT_COMPILE("var tevreg{0}: vec4f;"), r - 1);
  }
  for (uint32_t n = 0; n < c.numTevStages; ++n) {
    const corvane::gx::TevStage& s = c.tevStages[n];
    // The inner lambda runs after the outer one has returned, so `n` and `arg` are captured by
    // value.
    const auto color = [&](uint32_t arg) { return [this, n, arg](Text& o) { wrapped_color(o, n, arg); }; };
    const auto alpha = [&](uint32_t arg) { return [this, n, arg](Text& o) { wrapped_alpha(o, n, arg); }; };
    // These alpha comparisons look at the colour inputs A and B, not at the alpha ones. They are
    // saved in constants before the colour result is written, since it may overwrite a register
    // that A or B reads.
    const bool alpha_cmp = s.alphaOp.op >= 8 && s.alphaOp.op <= 13;
    if (alpha_cmp) {
      fs_body.format(FMT_COMPILE("    let tev_cmp_a{} = "), n);
      wrapped_color(fs_body, n, s.colorA);
      fs_body.format(FMT_COMPILE(";\n    let tev_cmp_b{} = "), n);
      wrapped_color(fs_body, n, s.colorB);
      fs_body.add(";\n");
    }
    const std::string_view creg = kRegNames[s.colorOp.outReg];
    // The new colour is joined with the register's old alpha, so the alpha operation that follows
    // still sees the alpha from before this stage.
    fs_body.format(FMT_COMPILE("\n    // TEV stage {}\n    {} = vec4f(clamp("), n, creg);
    operation(fs_body, s.colorOp, color(s.colorA), color(s.colorB), color(s.colorC),
              [&](Text& o) { color_operand(o, n, s.colorD); }, "vec3(0)");
    fs_body.add(s.colorOp.clamp ? ", vec3f(0.0), vec3f(1.0))" : ", vec3f(-4.0), vec3f(4.0))");
    fs_body.format(FMT_COMPILE(", {}.a);\n"), creg);
    // Set after the colour operands were emitted, because they depend on how the previous write
    // was clamped. The alpha flag below follows the same rule.
    color_clamped[s.colorOp.outReg] = s.colorOp.clamp != 0;

    fs_body.format(FMT_COMPILE("\n    {}.a = clamp("), kRegNames[s.alphaOp.outReg]);
    const auto d = [&](Text& o) { alpha_operand(o, n, s.alphaD); };
    if (alpha_cmp)
      operation(fs_body, s.alphaOp, [n](Text& o) { o.format(FMT_COMPILE("tev_cmp_a{}"), n); },
                [n](Text& o) { o.format(FMT_COMPILE("tev_cmp_b{}"), n); }, alpha(s.alphaC), d, "0.0");
    else
      operation(fs_body, s.alphaOp, alpha(s.alphaA), alpha(s.alphaB), alpha(s.alphaC), d, "0.0");
    fs_body.add(s.alphaOp.clamp ? ", 0.0, 1.0);\n" : ", -4.0, 4.0);\n");
    alpha_clamped[s.alphaOp.outReg] = s.alphaOp.clamp != 0;
  }
}

void Generator::fog() {
  if (!has_fog(info)) return;
  // Bit 3 selects the orthographic form, and the low three bits pick the curve below. Both forms
  // work on 1 - z.
  if (c.fogType & 8)
    fs_body.add("\n    // Orthographic fog\n    var fogBase = ubuf.fog.a * (1.0 - in.pos.z);\n");
  else
    fs_body.add("\n    // Perspective fog\n    var fogBase = ubuf.fog.a / (ubuf.fog.b - (1.0 - in.pos.z));\n");
  // The range table holds one factor for each pixel column. fog_range_base counts 32-bit words
  // here, unlike the byte offsets in array_start.
  if (c.fogRangeAdjust)
    fs_body.add("        fogBase *= bitcast<f32>(abuf[imm.fog_range_base + u32(in.pos.x)]);\n");
  line(fs_body, FMT_COMPILE("var fogF = clamp(fogBase - ubuf.fog.c, 0.0, 1.0);"));
  // For fogF = 0.5 the curves give 0.5 for type 2, 1 - 2^-4 = 0.9375 for 4, 1 - 2^-2 = 0.75 for 5,
  // 2^-4 = 0.0625 for 6 and 2^-2 = 0.25 for the default.
  switch (c.fogType & 7) {
    case 2: line(fs_body, FMT_COMPILE("var fogZ = fogF;")); break;
    case 4: line(fs_body, FMT_COMPILE("var fogZ = 1.0 - exp2(-8.0 * fogF);")); break;
    case 5: line(fs_body, FMT_COMPILE("var fogZ = 1.0 - exp2(-8.0 * fogF * fogF);")); break;
    case 6: line(fs_body, FMT_COMPILE("var fogZ = exp2(-8.0 * (1.0 - fogF));")); break;
    default:
      line(fs_body, FMT_COMPILE("fogF = 1.0 - fogF;"));
      line(fs_body, FMT_COMPILE("var fogZ = exp2(-8.0 * fogF * fogF);"));
      break;
  }
  // Fog changes the colour and leaves alpha alone, so the alpha compare is not affected by it.
  line(fs_body, FMT_COMPILE("prev = vec4f(mix(prev.rgb, ubuf.fog.color.rgb, clamp(fogZ, 0.0, 1.0)), prev.a);"));
}

// A test that is either settled at generation time, with its result in `value`, or a WGSL
// expression in `expr`. An expression built by compare_cond or combine is parenthesized, so negate
// can put "!" in front of it.
struct Cond {
  bool constant;
  bool value;
  std::string expr;
};

Cond compare_cond(uint32_t func, uint32_t ref) {
  // alphaCompare is 0 to 255, so some tests need no code: "< 0" and "> 255" cannot hold, while "<=
  // 255" and ">= 0" must.
  switch (func) {
    case 0: return {true, false, {}};
    case 1: return ref == 0 ? Cond{true, false, {}} : Cond{false, false, format_str(FMT_COMPILE("(alphaCompare < {}u)"), ref)};
    case 2: return {false, false, format_str(FMT_COMPILE("(alphaCompare == {}u)"), ref)};
    case 3: return ref == 255 ? Cond{true, true, {}} : Cond{false, false, format_str(FMT_COMPILE("(alphaCompare <= {}u)"), ref)};
    case 4: return ref == 255 ? Cond{true, false, {}} : Cond{false, false, format_str(FMT_COMPILE("(alphaCompare > {}u)"), ref)};
    case 5: return {false, false, format_str(FMT_COMPILE("(alphaCompare != {}u)"), ref)};
    case 6: return ref == 0 ? Cond{true, true, {}} : Cond{false, false, format_str(FMT_COMPILE("(alphaCompare >= {}u)"), ref)};
    default: return {true, true, {}};
  }
}

Cond negate(const Cond& c) {
  if (c.constant) return {true, !c.value, {}};
  return {false, false, format_str(FMT_COMPILE("!{}"), c.expr)};
}

Cond combine(uint32_t op, const Cond& a, const Cond& b) {
  // Constants are folded so the text holds just the tests that matter: "true and (alphaCompare >=
  // 128u)" becomes the second test alone. When one side settles the result, the other side's
  // expression is dropped.
  switch (op) {
    case 1:  // or
      if ((a.constant && a.value) || (b.constant && b.value)) return {true, true, {}};
      if (a.constant) return b;
      if (b.constant) return a;
      return {false, false, format_str(FMT_COMPILE("({} || {})"), a.expr, b.expr)};
    case 2:  // exclusive or
      if (a.constant && b.constant) return {true, a.value != b.value, {}};
      // Exclusive or with true inverts the other side, and with false leaves it as it is.
      // Equivalence below is the mirror image.
      if (a.constant) return a.value ? negate(b) : b;
      if (b.constant) return b.value ? negate(a) : a;
      return {false, false, format_str(FMT_COMPILE("({} != {})"), a.expr, b.expr)};
    case 3:  // equivalence
      if (a.constant && b.constant) return {true, a.value == b.value, {}};
      if (a.constant) return a.value ? b : negate(b);
      if (b.constant) return b.value ? a : negate(a);
      return {false, false, format_str(FMT_COMPILE("({} == {})"), a.expr, b.expr)};
    default:  // and
      if ((a.constant && !a.value) || (b.constant && !b.value)) return {true, false, {}};
      if (a.constant) return b;
      if (b.constant) return a;
      return {false, false, format_str(FMT_COMPILE("({} && {})"), a.expr, b.expr)};
  }
}

void Generator::alpha_compare() {
  const AlphaCompareConfig& ac = c.alphaCompare;
  if (ac.comp0 == 7 && ac.comp1 == 7) return;
  // The configured tests say which fragments pass, so the discard condition is their negation.
  const Cond discard = negate(combine(ac.op, compare_cond(ac.comp0, ac.ref0), compare_cond(ac.comp1, ac.ref1)));
  if (discard.constant) {
    if (discard.value) fs_body.add("\n    // Alpha compare\n    discard;\n");
    return;
  }
  // The comparison is made on alpha as a byte, clamped and rounded, to match the 0 to 255
  // reference values.
  fs_body.add("\n    // Alpha compare\n    let alphaCompare = u32(round(clamp(prev.a, 0.0, 1.0) * 255.0));\n");
  line(fs_body, FMT_COMPILE("if {} {{"), discard.expr);
  line(fs_body, FMT_COMPILE("    discard;"));
  line(fs_body, FMT_COMPILE("}}"));
}

std::string Generator::assemble() {
  // vertex(), color_channels() and tex_coords() share the vertex body and the location counter, so
  // their order counts. indirect_and_samples() must follow tex_coords(), whose coordinate
  // variables in fs_pre it reads. tev_stages() writes to other pieces, and the final join places
  // its text after the samples.
  vertex();
  color_channels();
  tex_coords();
  tev_stages();
  indirect_and_samples();
  // The last stage decides the result, so whichever register it wrote is copied into prev,
  // separately for colour and alpha. Register 0 is prev itself and needs no copy.
  if (c.numTevStages > 0) {
    const corvane::gx::TevStage& last = c.tevStages[c.numTevStages - 1];
    if (last.colorOp.outReg != 0) line(fs_body, FMT_COMPILE("prev = vec4f({}.rgb, prev.a);"), kRegNames[last.colorOp.outReg]);
    if (last.alphaOp.outReg != 0) line(fs_body, FMT_COMPILE("prev.a = {}.a;"), kRegNames[last.alphaOp.outReg]);
  }
  // Without stages nothing can have left the 0 to 1 range through a TEV operation, so no wrap is
  // added.
  const bool color_clamp = c.numTevStages == 0 || c.tevStages[c.numTevStages - 1].colorOp.clamp;
  const bool alpha_clamp = c.numTevStages == 0 || c.tevStages[c.numTevStages - 1].alphaOp.clamp;
  fog();
  if (!color_clamp && !alpha_clamp) line(fs_body, FMT_COMPILE("prev = tev_overflow_vec4f(prev);"));
  else if (!color_clamp) line(fs_body, FMT_COMPILE("prev = vec4f(tev_overflow_vec3f(prev.rgb), prev.a);"));
  else if (!alpha_clamp) line(fs_body, FMT_COMPILE("prev.a = tev_overflow_f32(prev.a);"));
  // Must come after the wrap, to test the final alpha, and before output kind 1 replaces that
  // alpha with 1.
  alpha_compare();
  if (kind == 1) fs_body.add("\n    prev.a = 1.0;\n");

  // Declarations between the fixed structs and the vertex stage.
  Text decl(4096);
  uniform_struct(decl);
  decl.add("@group(0) @binding(0) var<storage, read> vbuf: array<u32>;\n"
           "@group(0) @binding(1) var<storage, read> abuf: array<u32>;\n"
           "@group(1) @binding(0) var<uniform> ubuf: Uniform;\n");
  for (uint32_t t = 0; t < 8; ++t) {
    if (!(info.texMapsUsed & (1u << t))) continue;
    // Bindings depend on the map number alone: map 3 has texture 6 and sampler 7 whether or not
    // maps 0 to 2 are used.
    decl.format(FMT_COMPILE("@group(2) @binding({1}) var tex{0}: texture_2d<f32>;\n"), t, 2 * t);
    decl.format(FMT_COMPILE("@group(2) @binding({1}) var tex{0}_samp: sampler;\n"), t, 2 * t + 1);
  }
  // @invariant makes equal position calculations give equal results in different shaders, which
  // matters when one draw is depth-tested against another with the same geometry.
  decl.add("struct VertexOutput {\n    @builtin(position) @invariant pos: vec4f,\n");
  decl.add(vout.view());
  decl.add("};\n@vertex\nfn vs_main(@builtin(vertex_index) vidx: u32");
  if (prim() != 0) decl.add(", @builtin(instance_index) iidx: u32");
  decl.add(") -> VertexOutput {\n    var out: VertexOutput;\n");

  // From the end of the vertex stage to the fragment stage's registers.
  Text mid(512);
  mid.add("    return out;\n}\n");
  // Both outputs use location 0 and feed the two blend sources, so this form has no separate
  // normal output.
  if (kind == 2) {
    mid.add("\nstruct FragmentOutput {\n    @location(0) @blend_src(0) color: vec4f,\n    @location(0) @blend_src(1) blend: vec4f,\n};\n"
            "@fragment\nfn fs_main(in: VertexOutput) -> FragmentOutput {\n");
  } else if (normal_target != -1) {
    mid.format(FMT_COMPILE("\nstruct FragmentOutput {{\n    @location(0) color: vec4f,\n    @location({}) normal: vec4f,\n}};\n"
               "@fragment\nfn fs_main(in: VertexOutput) -> FragmentOutput {{\n"),
               normal_target);
  } else {
    mid.add("@fragment\nfn fs_main(in: VertexOutput) -> @location(0) vec4f {\n");
  }

  Text tail(512);
  if (kind == 2) {
    // The first source carries the colour with alpha 1. The second carries prev unchanged, so its
    // alpha is available as a blend factor.
    tail.add("\n    return FragmentOutput(vec4f(prev.rgb, 1.0), prev);\n");
  } else if (normal_target != -1) {
    tail.add("\n    var out: FragmentOutput;\n    out.color = prev;\n");
    if (has_attr(10)) {
      // The normal is normalized again, since interpolation shortens it, and then mapped from
      // -1..1 to 0..1: (0, 0, 1) becomes (0.5, 0.5, 1). Alpha is 1 for a valid normal and 0 for a
      // degenerate one, like the constant written when the vertex has no normal.
      line(tail, FMT_COMPILE("let nrm_len_sq = dot(in.mv_nrm, in.mv_nrm);"));
      line(tail, FMT_COMPILE("let unit_nrm = select(vec3f(0.0), normalize(in.mv_nrm), nrm_len_sq > 1e-10);"));
      line(tail, FMT_COMPILE("out.normal = vec4f(unit_nrm * 0.5 + 0.5, select(0.0, 1.0, nrm_len_sq > 1e-10));"));
    } else {
      line(tail, FMT_COMPILE("out.normal = vec4f(0.5, 0.5, 0.5, 0.0);"));
    }
    tail.add("\n    return out;\n");
  } else {
    tail.add("\n    return prev;\n");
  }
  tail.add("}\n");

  const std::string_view dual = kind == 2 ? "enable dual_source_blending;\n" : "";
  const std::string_view light = has_lighting(info) ? kLight : "";
  const std::string_view fog_struct = has_fog(info) ? kFog : "";
  const bool data = block == corvane::gpu::ImmediateBlock::Immediate;
  const std::string_view enable = data ? "enable chromium_experimental_immediate;\n" : "";
  // WGSL requires enable directives before any declaration, so they lead. From the declarations
  // on, the pieces are fragments of function bodies and fit together only in this order. The views
  // point into texts that live until the join is done.
  const std::string_view parts[] = {
      dual, enable, helpers(), light, fog_struct, kImmediate,
      data ? kImmediateData : kImmediateUniform, decl.view(), vs.view(), mid.view(),
      fs_regs.view(), fs_pre.view(), fs_body.view(), tail.view()};
  // Summing the sizes first lets the result be allocated once.
  size_t total = 0;
  for (const std::string_view p : parts) total += p.size();
  std::string text;
  text.reserve(total);
  for (const std::string_view p : parts) text.append(p);
  return text;
}

}  // namespace

std::string build_shader_source(const ShaderConfig& config, uint8_t output_kind,
                                int32_t normal_target, corvane::gpu::ImmediateBlock block) {
  // The info starts empty and is filled two lines later, because it has to be built from the
  // sanitized configuration now stored in the generator.
  Generator g{sanitize_shader_config(config), {}, output_kind, normal_target};
  g.block = block;
  g.info = build_sanitized_shader_info(g.c);
  return g.assemble();
}

// Index of the colour target of kind 1, or -1 if the first eight hold none. If several match, the
// last one wins.
int32_t normal_target_location(const RenderTargetLayout& layout) {
  int32_t location = -1;
  for (uint32_t i = 0; i < layout.color_count && i < 8; ++i)
    if (layout.colors[i].kind == 1) location = static_cast<int32_t>(i);
  return location;
}

uint64_t shader_id(const ShaderConfig& config, uint8_t output_kind, int32_t normal_target) {
  // Hashes the raw bytes of the unsanitized configuration, padding included. Callers must fill the
  // whole struct the same way, or equal configurations get different ids. Each hash seeds the
  // next, so the result depends on all three inputs.
  const uint64_t h0 = XXH3_64bits_withSeed(&config, sizeof config, 0);
  uint8_t location[4];
  std::memcpy(location, &normal_target, 4);
  const uint64_t h1 = XXH3_64bits_withSeed(location, 4, h0);
  return XXH3_64bits_withSeed(&output_kind, 1, h1);
}

WGPUShaderModule create_shader_module(const ShaderConfig& config,
                                      const RenderTargetLayout& layout, uint8_t output_kind) {
  const int32_t location = normal_target_location(layout);
  const std::string source =
      build_shader_source(config, output_kind, location, corvane::gpu::g_immediate_block);
  const std::string label = format_str(FMT_COMPILE("GX Shader {:x}"), shader_id(config, output_kind, location));
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  // `code` points into `source` and WGPU_STRLEN makes the length come from the terminating zero,
  // so `source` must stay alive and unchanged until the module is created.
  wgsl.code = WGPUStringView{source.c_str(), WGPU_STRLEN};
  WGPUShaderModuleDescriptor d{};
  d.nextInChain = &wgsl.chain;
  d.label = WGPUStringView{label.data(), label.size()};
  // The caller owns the returned module and has to release it.
  return wgpuDeviceCreateShaderModule(corvane::gpu::g_device, &d);
}

}  // namespace corvane::gfx::gx
