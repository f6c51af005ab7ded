#include "corvane/pipeline/wgsl.h"

#include <xxhash.h>
#include <xxh_x86dispatch.h>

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

// Formats into a stack buffer and appends once: formatting straight into a std::string
// resizes (and zero-fills) it for every field.
template <typename S, typename... Args>
void append_to(std::string& out, const S& f, Args&&... args) {
  fmt::memory_buffer buf;
  fmt::format_to(fmt::appender(buf), f, std::forward<Args>(args)...);
  out.append(buf.data(), buf.size());
}
template <typename S, typename... Args>
std::string format_str(const S& f, Args&&... args) {
  fmt::memory_buffer buf;
  fmt::format_to(fmt::appender(buf), f, std::forward<Args>(args)...);
  return std::string(buf.data(), buf.size());
}

// Fixed helper library: byte-order aware loads from the storage buffers, the attribute
// decoders and the 8-bit wrap of unclamped TEV values.
std::string make_helpers() {
  std::string h = R"(fn bswap32(v: u32, le: bool) -> u32 {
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
)";
  // Fixed-point fetches: unsigned or sign-extended raw values over 2^frac.
  static constexpr const char* kScalar[5] = {"", "f32", "vec2f", "vec3f", "vec4f"};
  static constexpr const char* kInt[5] = {"", "i32", "vec2i", "vec3i", "vec4i"};
  static constexpr const char* kUint[5] = {"", "u32", "vec2u", "vec3u", "vec4u"};
  for (const int bits : {8, 16}) {
    for (int n = 1; n <= 4; ++n) {
      const std::string le_arg = bits == 16 ? ", le" : "";
      append_to(h,
                FMT_COMPILE("fn fetch_u{0}_{1}(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, "
                "le: bool) -> {2} {{\n    return {2}(raw_fetch_u{0}_{1}(p, byte_off{3})) / "
                "f32(1u << frac);\n}}\n"),
                bits, n, kScalar[n], le_arg);
      const std::string shift = n == 1 ? format_str(FMT_COMPILE("{}u"), 32 - bits)
                                       : format_str(FMT_COMPILE("{}({}u)"), kUint[n], 32 - bits);
      append_to(h,
                FMT_COMPILE("fn fetch_s{0}_{1}(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, "
                "le: bool) -> {2} {{\n    return {2}(bitcast<{4}>(raw_fetch_u{0}_{1}(p, "
                "byte_off{3}) << {5}) >> {5}) / f32(1u << frac);\n}}\n"),
                bits, n, kScalar[n], le_arg, kInt[n], shift);
    }
  }
  for (int n = 1; n <= 4; ++n)
    append_to(h,
              FMT_COMPILE("fn fetch_f32_{0}(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> "
              "{1} {{\n    return raw_fetch_f32_{0}(p, byte_off, le);\n}}\n"),
              n, kScalar[n]);
  h += R"(fn fetch_rgb565(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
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
)";
  return h;
}

const std::string& helpers() {
  static const std::string text = make_helpers();
  return text;
}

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
constexpr std::string_view kImmediateUniform = "@group(1) @binding(1) var<uniform> imm: Immediate;\n";
constexpr std::string_view kImmediateData = "var<immediate> imm: Immediate;\n";

constexpr std::string_view kLight = R"(struct Light {
    pos: vec3f,
    dir: vec3f,
    color: vec4f,
    cos_att: vec3f,
    dist_att: vec3f,
};
)";

constexpr std::string_view kFog = R"(struct Fog {
    color: vec4f,
    a: f32,
    b: f32,
    c: f32,
    range_center: f32,
    range_k: array<vec4f, 3>,
};
)";

std::string array_base(uint32_t attr) {
  if (attr < 9 || attr > 20) return "0u";
  return format_str(FMT_COMPILE("imm.array_start{}.{}"), (attr - 9) / 4, "xyzw"[(attr - 9) % 4]);
}

const char* bool_text(bool v) { return v ? "true" : "false"; }

struct Address {
  const char* buffer;
  std::string expr;
  bool little_endian;
};

// Address of attribute `attr` at vertex `index`: `vertex_extra` bytes further in the vertex,
// `element` bytes further in the array element.
Address attr_address(const ShaderConfig& c, uint32_t attr, std::string_view index,
                     uint32_t vertex_extra, uint32_t element) {
  const VertexAttrLayout& l = c.attrs[attr];
  const std::string in_vertex =
      format_str(FMT_COMPILE("imm.vtx_start + {} * {}u + {}u"), index, c.vertexStride, l.offset + vertex_extra);
  if (l.type == 1)
    return {"vbuf", format_str(FMT_COMPILE("imm.vtx_start + {} * {}u + {}u"), index, c.vertexStride,
                               l.offset + vertex_extra + element),
            false};
  const std::string fetch = l.type == 2 ? format_str(FMT_COMPILE("raw_fetch_u8_1(&vbuf, {})"), in_vertex)
                                        : format_str(FMT_COMPILE("raw_fetch_u16_1(&vbuf, {}, false)"), in_vertex);
  return {"abuf",
          format_str(FMT_COMPILE("{} + {} * {}u + {}u"), array_base(attr), fetch, l.arrayStride, element),
          l.arrayLittleEndian != 0};
}

}  // namespace

std::string fetch_attr(uint32_t comp_type, uint32_t n, std::string_view buffer,
                       std::string_view address, uint32_t frac, bool little_endian) {
  const char* le = bool_text(little_endian);
  switch (comp_type) {
    case 0: return format_str(FMT_COMPILE("fetch_u8_{}(&{}, {}, {}, {})"), n, buffer, address, frac, le);
    case 1: return format_str(FMT_COMPILE("fetch_s8_{}(&{}, {}, {}, {})"), n, buffer, address, frac, le);
    case 2:
    case 3: {
      const char* name = comp_type == 2 ? "fetch_u16" : "fetch_s16";
      const auto one = [&](uint32_t at) {
        return format_str(FMT_COMPILE("{}_1(&{}, {} + {}u, {}u, {})"), name, buffer, address, at, frac, le);
      };
      if (n == 2) return format_str(FMT_COMPILE("vec2f({}, {})"), one(0), one(2));
      if (n == 3) return format_str(FMT_COMPILE("vec3f({}, {}, {})"), one(0), one(2), one(4));
      return format_str(FMT_COMPILE("{}_{}(&{}, {}, {}u, {})"), name, n, buffer, address, frac, le);
    }
    case 4: return format_str(FMT_COMPILE("fetch_f32_{}(&{}, {}, {})"), n, buffer, address, le);
    default:
      guest_fault(GuestFault::CompType, "fetch_attr: Unimplemented {}", comp_type);
      return format_str(FMT_COMPILE("fetch_f32_{}(&{}, {}, {})"), n, buffer, address, le);
  }
}

std::string fetch_color_attr(uint32_t format, std::string_view buffer, std::string_view address,
                             bool little_endian) {
  static constexpr const char* kNames[6] = {"fetch_rgb565", "fetch_rgb8",  "fetch_rgbx8",
                                            "fetch_rgba4",  "fetch_rgba6", "fetch_rgba8"};
  if (format > 5) {
    guest_fault(GuestFault::ColorFormat, "fetch_color_attr: Unimplemented {}", format);
    format = 5;
  }
  return format_str(FMT_COMPILE("{}(&{}, {}, {})"), kNames[format], buffer, address, bool_text(little_endian));
}

std::string attr_reference(const ShaderConfig& c, uint32_t attr) {
  if (attr > 20) Log.fatal("unmapped vtx attr {}", attr);
  const bool present = c.attrs[attr].type != 0;
  if (attr == 0) return present ? "in_pnmtxidx" : "imm.current_pnmtx";
  if (attr == 9) {
    if (present) return "in_pos";
    guest_fault(GuestFault::NoPosition, "unmapped vtx attr {}", attr);
    return "vec3f(0.0)";
  }
  if (attr == 10) return present ? "in_nrm" : "vec3f(1.0, 0.0, 0.0)";
  if (attr == 11 || attr == 12)
    return present ? format_str(FMT_COMPILE("in_clr{}"), attr - 11) : "vec4f(0.0, 0.0, 0.0, 0.0)";
  if (!present) Log.fatal("unmapped vtx attr {}", attr);
  return attr <= 8 ? format_str(FMT_COMPILE("in_texmtxidx{}"), attr - 1) : format_str(FMT_COMPILE("in_tex{}_uv"), attr - 13);
}

std::string attr_load(const ShaderConfig& c, uint32_t attr, std::string_view index) {
  if (attr > 20) Log.fatal("attr_load: Unimplemented {}", attr);
  const VertexAttrLayout& l = c.attrs[attr];
  if (l.type == 0) return attr_reference(c, attr);
  const Address a = attr_address(c, attr, index, 0, 0);
  if (attr == 0) return format_str(FMT_COMPILE("(raw_fetch_u8_1(&{}, {}) / 3u)"), a.buffer, a.expr);
  if (attr <= 8) return format_str(FMT_COMPILE("raw_fetch_u8_1(&{}, {})"), a.buffer, a.expr);
  if (attr == 9) {
    if (l.compCount == 2)
      return format_str(FMT_COMPILE("vec3f({}, 0.0)"),
                        fetch_attr(l.compType, 2, a.buffer, a.expr, l.frac, a.little_endian));
    return fetch_attr(l.compType, 3, a.buffer, a.expr, l.frac, a.little_endian);
  }
  if (attr == 10) return fetch_attr(l.compType, 3, a.buffer, a.expr, l.frac, a.little_endian);
  if (attr <= 12) return fetch_color_attr(l.compType, a.buffer, a.expr, a.little_endian);
  if (l.compCount == 1)
    return format_str(FMT_COMPILE("vec2f({}, 0.0)"),
                      fetch_attr(l.compType, 1, a.buffer, a.expr, l.frac, a.little_endian));
  return fetch_attr(l.compType, 2, a.buffer, a.expr, l.frac, a.little_endian);
}

std::string attr_load_nbt_slice(const ShaderConfig& c, uint32_t slice, std::string_view index) {
  const VertexAttrLayout& n = c.attrs[10];
  if (n.type == 0 || n.compCount != 9) {
    guest_fault(GuestFault::NoNbt,
                "attr_load_nbt_slice: GX_TG_BINRM/TANGENT requires GX_NRM_NBT or GX_NRM_NBT3");
    return "vec3f(0.0)";
  }
  const uint32_t size = comp_type_size(10, n.compType);
  const uint32_t element = slice * size * 3;
  Address a = n.type == 1
                  ? attr_address(c, 10, index, element, 0)
                  : attr_address(c, 10, index, n.nbt3 ? (n.type == 2 ? slice : 2 * slice) : 0,
                                 element);
  return fetch_attr(n.compType, 3, a.buffer, a.expr, n.frac, a.little_endian);
}

namespace {

// One generation: the configuration (sanitized), what it uses and the text pieces.
struct Generator {
  ShaderConfig c;
  ShaderInfo info;
  uint8_t kind;  // output kind
  int32_t normal_target;
  std::string vout, vs, fs_regs, fs_pre, fs_body;
  uint32_t location = 0;
  bool color_clamped[4] = {};
  bool alpha_clamped[4] = {};
  corvane::gpu::ImmediateBlock block = corvane::gpu::ImmediateBlock::Uniform;

  template <typename S, typename... Args>
  void line(std::string& out, const S& f, Args&&... args) {
    out += "    ";
    append_to(out, f, std::forward<Args>(args)...);
    out += '\n';
  }
  bool used_coord(uint32_t j) const { return info.texCoordsUsed & (1u << j); }
  bool used_channel(uint32_t j) const { return info.colorChannelsUsed & (1u << j); }
  bool has_attr(uint32_t a) const { return c.attrs[a].type != 0; }
  bool mv_nrm_output() const { return normal_target != -1 && has_attr(10); }
  uint32_t prim() const { return c.primitiveKind; }

  std::string uniform_struct() const;
  void vertex();
  void color_channels();
  void lighting(uint32_t record);
  void tex_coords();
  void tex_coord_source(uint32_t j);
  void indirect_and_samples();
  std::string bump_alpha(const corvane::gx::TevStage& s);
  std::string color_operand(uint32_t n, uint32_t a);
  std::string alpha_operand(uint32_t n, uint32_t a);
  std::string wrapped_color(uint32_t n, uint32_t a);
  std::string wrapped_alpha(uint32_t n, uint32_t a);
  void tev_stages();
  void fog();
  void alpha_compare();
  std::string assemble();
};

std::string Generator::uniform_struct() const {
  std::string u = "struct Uniform {\n    render_viewport_size: vec2f,\n    logical_viewport_size: vec2f,\n";
  const auto member = [&](std::string_view name, std::string_view type) {
    append_to(u, FMT_COMPILE("    {}: {},\n"), name, type);
  };
  if (prim() != 0) {
    member("line_width", "f32");
    member("line_aspect_y", "f32");
    member("line_tex_offset", "f32");
    member("line_texcoord_mask", "u32");
  }
  member("proj", "mat4x4f");
  member("postex_mtx", "array<mat3x4f, 20>");
  member("nrm_mtx", "array<mat3x4f, 10>");
  if (info.tevRegsLoaded & 1) member("tevprev", "vec4f");
  for (uint32_t r = 1; r < 4; ++r)
    if (info.tevRegsLoaded & (1u << r)) member(format_str(FMT_COMPILE("tevreg{}"), r - 1), "vec4f");
  if (has_lighting(info)) {
    member("lights", "array<Light, 8>");
    for (const char* name : {"lightState0", "lightState1", "lightState0a", "lightState1a"})
      member(name, "u32");
  }
  for (uint32_t n = 0; n < 2; ++n) {
    if (!used_channel(n)) continue;
    for (uint32_t record : {n, n + 2}) {
      const ColorChannelConfig& ch = c.colorChannels[record];
      const char* a = record >= 2 ? "a" : "";
      if (ch.lightingEnabled && ch.ambSrc == 0) member(format_str(FMT_COMPILE("cc{}{}_amb"), n, a), "vec4f");
      if (ch.matSrc == 0) member(format_str(FMT_COMPILE("cc{}{}_mat"), n, a), "vec4f");
    }
  }
  for (uint32_t k = 0; k < 4; ++k)
    if (info.kcolorsUsed & (1u << k)) member(format_str(FMT_COMPILE("kcolor{}"), k), "vec4f");
  if (info.postMtxUsed) member("postmtx", "array<mat3x4f, 20>");
  if (has_fog(info)) member("fog", "Fog");
  member("texcoord_scale", "array<vec4f, 8>");
  if (info.indMtxUsed) member("ind_mtx", "array<mat2x4f, 3>");
  for (uint32_t t = 0; t < 8; ++t)
    if (info.texMapsUsed & (1u << t)) member(format_str(FMT_COMPILE("tex{}_size_bias"), t), "vec4f");
  u += "};\n";
  return u;
}

void Generator::vertex() {
  std::string index = "vidx";
  const uint32_t k = prim();
  if (k == 0) {
    if (!has_attr(0)) line(vs, FMT_COMPILE("let in_pnmtxidx = imm.current_pnmtx;"));
  } else if (k == 3) {
    index = "in_vidx";
    line(vs, FMT_COMPILE("let in_vidx = iidx;"));
    line(vs, FMT_COMPILE("let in_pos = {};"), attr_load(c, 9, "in_vidx"));
    line(vs, FMT_COMPILE("let in_pnmtxidx = {};"), attr_load(c, 0, "in_vidx"));
    line(vs, FMT_COMPILE("let mv_pos = vec4f(in_pos, 1.0) * ubuf.postex_mtx[min(in_pnmtxidx, 19u)];"));
  } else {
    index = "in_vidx";
    line(vs, FMT_COMPILE("let use_b = vidx >= 2u;"));
    line(vs, FMT_COMPILE("let vidx_a = iidx * {}u;"), k == 1 ? 2 : 1);
    line(vs, FMT_COMPILE("let vidx_b = vidx_a + 1u;"));
    line(vs, FMT_COMPILE("let in_vidx = select(vidx_a, vidx_b, use_b);"));
    line(vs, FMT_COMPILE("let pos_a = {};"), attr_load(c, 9, "vidx_a"));
    line(vs, FMT_COMPILE("let pos_b = {};"), attr_load(c, 9, "vidx_b"));
    line(vs, FMT_COMPILE("let in_pos = select(pos_a, pos_b, use_b);"));
    line(vs, FMT_COMPILE("let pnmtxidx_a = {};"), attr_load(c, 0, "vidx_a"));
    line(vs, FMT_COMPILE("let pnmtxidx_b = {};"), attr_load(c, 0, "vidx_b"));
    line(vs, FMT_COMPILE("let in_pnmtxidx = select(pnmtxidx_a, pnmtxidx_b, use_b);"));
    line(vs, FMT_COMPILE("let mv_pos_a = vec4f(pos_a, 1.0) * ubuf.postex_mtx[min(pnmtxidx_a, 19u)];"));
    line(vs, FMT_COMPILE("let mv_pos_b = vec4f(pos_b, 1.0) * ubuf.postex_mtx[min(pnmtxidx_b, 19u)];"));
    line(vs, FMT_COMPILE("let mv_pos = select(mv_pos_a, mv_pos_b, use_b);"));
  }
  for (uint32_t j = 0; j <= 20; ++j) {
    if (!has_attr(j) || ((j == 0 || j == 9) && k != 0)) continue;
    line(vs, FMT_COMPILE("let {} = {};"), attr_reference(c, j), attr_load(c, j, index));
  }
  bool nbt = false;
  for (uint32_t j = 0; j < 8; ++j) {
    const TexGenConfig& g = c.texGens[j];
    if (used_coord(j) && (is_bump_type(g.type) || g.src == 2 || g.src == 3)) nbt = true;
  }
  if (nbt) {
    line(vs, FMT_COMPILE("let in_binrm = {};"), attr_load_nbt_slice(c, 1, index));
    line(vs, FMT_COMPILE("let in_tangent = {};"), attr_load_nbt_slice(c, 2, index));
  }
  if (k == 0) {
    line(vs, FMT_COMPILE("let mv_pos = vec4f({}, 1.0) * ubuf.postex_mtx[min(in_pnmtxidx, 19u)];"),
         attr_reference(c, 9));
    line(vs, FMT_COMPILE("out.pos = vec4f(mv_pos, 1.0) * ubuf.proj;"));
  } else if (k == 3) {
    line(vs, FMT_COMPILE("let clip = vec4f(mv_pos, 1.0) * ubuf.proj;"));
    line(vs, FMT_COMPILE("let viewport_scale = ubuf.render_viewport_size / max(ubuf.logical_viewport_size, vec2f(1.0));"));
    line(vs, FMT_COMPILE("let point_size = ubuf.line_width * min(viewport_scale.x, viewport_scale.y);"));
    line(vs, FMT_COMPILE("let x_sign = select(-1.0, 1.0, (vidx & 1u) != 0u);"));
    line(vs, FMT_COMPILE("let y_sign = select(-1.0, 1.0, vidx >= 2u);"));
    line(vs, FMT_COMPILE("let offset_px = vec2f(x_sign, y_sign) * (point_size / 2.0);"));
    line(vs, FMT_COMPILE("let offset_ndc = (offset_px * 2.0) / ubuf.render_viewport_size;"));
    line(vs, FMT_COMPILE("out.pos = vec4f(clip.xy + offset_ndc * clip.w, clip.zw);"));
  } else {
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
  line(vs, FMT_COMPILE("let nrm_tmp = vec4f({}, 0.0) * ubuf.nrm_mtx[min(in_pnmtxidx, 9u)];"), attr_reference(c, 10));
  line(vs, FMT_COMPILE("let mv_nrm = select(nrm_tmp, normalize(nrm_tmp), dot(nrm_tmp, nrm_tmp) > 1e-10);"));
  if (mv_nrm_output()) {
    append_to(vout, FMT_COMPILE("    @location({}) mv_nrm: vec3f,\n"), location++);
    line(vs, FMT_COMPILE("out.mv_nrm = mv_nrm;"));
  }
}

void Generator::color_channels() {
  for (uint32_t j = 0; j < 2; ++j) {
    if (!used_channel(j)) continue;
    append_to(vout, FMT_COMPILE("    @location({}) cc{}: vec4f,\n"), location++, j);
    lighting(j);
    lighting(j + 2);
    line(fs_pre, FMT_COMPILE("var rast{0} = in.cc{0};"), j);
  }
}

void Generator::lighting(uint32_t record) {
  const ColorChannelConfig& ch = c.colorChannels[record];
  const uint32_t j = record & 1;
  const bool alpha = record >= 2;
  const char* s = alpha ? ".a" : "";
  const char* a = alpha ? "a" : "";
  const std::string mat = ch.matSrc == 0 ? format_str(FMT_COMPILE("ubuf.cc{}{}_mat"), j, a) : attr_reference(c, 11 + j);
  if (!ch.lightingEnabled) {
    append_to(vs, FMT_COMPILE("\n    out.cc{0}{2} = {1}{2};\n"), j, mat, s);
    return;
  }
  const std::string amb = ch.ambSrc == 0 ? format_str(FMT_COMPILE("ubuf.cc{}{}_amb"), j, a) : attr_reference(c, 11 + j);
  std::string attn;
  switch (ch.attnFn) {
    case 0:
      attn = format_str(
          FMT_COMPILE("\n          attn = select(0.0, max(0.0, dot({0}, light.dir)), dot({0}, ldir) >= 0.0);"
          "\n          var cos_attn = dot(light.cos_att, vec3f(1.0, attn, attn * attn));"
          "\n          var dist_attn = {1};"
          "\n          attn = max(0.0, cos_attn / dist_attn);"),
          "mv_nrm",
          ch.diffFn != 0 ? "max(0.0, dot(normalize(light.dist_att), vec3f(1.0, attn, attn * attn)));"
                        : "max(0.0, dot(light.dist_att, vec3f(1.0, attn, attn * attn)));");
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
  static constexpr const char* kDiffuse[3] = {"1.0", "dot(ldir, mv_nrm)", "max(0.0, dot(ldir, mv_nrm))"};
  append_to(vs,
            FMT_COMPILE("    {{\n"
            "      var lighting = {5};\n"
            "      for (var i = 0u; i < {1}u; i++) {{\n"
            "          if ((ubuf.lightState{0}{9} & (1u << i)) == 0u) {{ continue; }}\n"
            "          var light = ubuf.lights[i];\n"
            "          var ldir = light.pos - {6};\n"
            "          var dist2 = dot(ldir, ldir);\n"
            "          var dist = sqrt(dist2);\n"
            "          ldir = ldir / dist;\n"
            "          var attn: f32;{2}\n"
            "          var diff = {3};\n"
            "          lighting = lighting + (attn * diff * light.color);\n"
            "      }}\n"
            "      {7}{8} = ({4} * clamp(lighting, vec4f(0.0), vec4f(1.0))){8};\n"
            "    }}\n"),
            j, 8, attn, kDiffuse[ch.diffFn], mat, amb, "mv_pos", format_str(FMT_COMPILE("out.cc{}"), j), s, a);
}

void Generator::tex_coord_source(uint32_t j) {
  const TexGenConfig& g = c.texGens[j];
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
  switch (g.src) {
    case 0: line(vs, FMT_COMPILE("var tc{} = vec4f({}, 1.0);"), j, attr_reference(c, 9)); break;
    case 1: line(vs, FMT_COMPILE("var tc{} = vec4f({}, 1.0);"), j, attr_reference(c, 10)); break;
    case 2: line(vs, FMT_COMPILE("var tc{} = vec4f({}, 1.0);"), j, "in_binrm"); break;
    case 3: line(vs, FMT_COMPILE("var tc{} = vec4f({}, 1.0);"), j, "in_tangent"); break;
    case 19: line(vs, FMT_COMPILE("var tc{} = out.cc0;"), j); break;
    case 20: line(vs, FMT_COMPILE("var tc{} = out.cc1;"), j); break;
    default:
      if (g.src <= 11) line(vs, FMT_COMPILE("var tc{} = vec4f({}, 1.0, 1.0);"), j, attr_reference(c, g.src + 9));
      else line(vs, FMT_COMPILE("var tc{} = tc{};"), j, g.src - 12);
      break;
  }
}

void Generator::tex_coords() {
  for (uint32_t j = 0; j < 8; ++j) {
    if (!used_coord(j)) continue;
    const TexGenConfig& g = c.texGens[j];
    append_to(vout, FMT_COMPILE("    @location({}) tex{}_{}: {},\n"), location++, j,
              g.type == 0 ? "uvw" : "uv", g.type == 0 ? "vec3f" : "vec2f");
    if (is_bump_type(g.type)) {
      std::string base = format_str(FMT_COMPILE("tc{}_proj.xy"), g.embossSrc);
      if (!texgen_source_usable(c, j)) {
        guest_fault(GuestFault::EmbossSource,
                    "emboss texgen {} reads texcoord {}, which is not generated before it", j,
                    g.embossSrc);
        base = "vec2f(0.0)";
      }
      append_to(vs,
                FMT_COMPILE("\n    let bump_ldir{0} = normalize(ubuf.lights[{1}].pos - mv_pos);\n"), j,
                g.type - 2);
      line(vs, FMT_COMPILE("let bump_tan{} = vec4f(in_tangent, 0.0) * ubuf.nrm_mtx[min(in_pnmtxidx, 9u)];"), j);
      line(vs, FMT_COMPILE("let bump_bin{} = vec4f(in_binrm, 0.0) * ubuf.nrm_mtx[min(in_pnmtxidx, 9u)];"), j);
      line(vs, FMT_COMPILE("out.tex{0}_uv = {1} + vec2f(dot(bump_ldir{0}, bump_tan{0}), dot(bump_ldir{0}, bump_bin{0}));"),
           j, base);
      line(fs_pre, FMT_COMPILE("var tex{0}_uv = in.tex{0}_uv.xy;"), j);
      continue;
    }
    tex_coord_source(j);
    if (g.type == 10) {
      line(vs, FMT_COMPILE("var tc{0}_tmp = vec3f(tc{0}.xy, 1.0f);"), j);
    } else {
      if (has_attr(1 + j))
        line(vs, FMT_COMPILE("var tc{0}_tmp = tc{0} * ubuf.postex_mtx[min(in_texmtxidx{0} / 3u, 19u)];"), j);
      else if (g.mtx != kIdentityMtx)
        line(vs, FMT_COMPILE("var tc{0}_tmp = tc{0} * ubuf.postex_mtx[{1}];"), j, g.mtx / 3);
      else
        line(vs, FMT_COMPILE("var tc{0}_tmp = tc{0}.xyz;"), j);
      if (g.type == 1) line(vs, FMT_COMPILE("tc{0}_tmp.z = 1.0f;"), j);
    }
    if (g.normalize) line(vs, FMT_COMPILE("tc{0}_tmp = normalize(tc{0}_tmp);"), j);
    if (g.postMtx == kIdentityPostMtx)
      line(vs, FMT_COMPILE("var tc{0}_proj = tc{0}_tmp;"), j);
    else
      line(vs, FMT_COMPILE("var tc{0}_proj = vec4f(tc{0}_tmp.xyz, 1.0) * ubuf.postmtx[{1}];"), j, (g.postMtx - 64) / 3);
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

std::string wrap_text(uint32_t wrap, const std::string& v) {
  static constexpr const char* kMod[6] = {"", "256.0", "128.0", "64.0", "32.0", "16.0"};
  if (wrap == 0) return v;
  if (wrap == 6) return "0.0";
  return format_str(FMT_COMPILE("({} % {})"), v, kMod[wrap]);
}

void Generator::indirect_and_samples() {
  static constexpr const char* kScale[9] = {"1.0",          "(1.0 / 2.0)",  "(1.0 / 4.0)",
                                            "(1.0 / 8.0)",  "(1.0 / 16.0)", "(1.0 / 32.0)",
                                            "(1.0 / 64.0)", "(1.0 / 128.0)", "(1.0 / 256.0)"};
  for (uint32_t i = 0; i < 4; ++i) {
    if (!(info.indStagesUsed & (1u << i))) continue;
    const IndStageConfig& ind = c.indStages[i];
    const std::string coord = format_str(
        FMT_COMPILE("tex{0}_uv * ubuf.texcoord_scale[{0}].xy * vec2f({1}, {2}) / ubuf.tex{3}_size_bias.xy"),
        ind.texCoord, kScale[ind.scaleS], kScale[ind.scaleT], ind.texMap);
    append_to(fs_pre,
              FMT_COMPILE("\n    // Indirect stage {0}\n    var t_IndTexCoord{0} = 255.0 * "
              "textureSampleBias(tex{1}, tex{1}_samp, {2}, ubuf.tex{1}_size_bias.z).abg;\n"),
              i, ind.texMap, coord);
  }
  bool any_indirect = false;
  for (uint32_t n = 0; n < c.numTevStages; ++n) any_indirect |= stage_indirect(c.tevStages[n]);
  if (any_indirect) line(fs_pre, FMT_COMPILE("var t_TexCoord = vec2f(0.0);"));

  for (uint32_t n = 0; n < c.numTevStages; ++n) {
    const corvane::gx::TevStage& s = c.tevStages[n];
    const bool samples = stage_samples(s);
    const bool indirect = stage_indirect(s);
    if (!samples && !indirect) continue;
    std::string sample_coord = format_str(FMT_COMPILE("tex{}_uv"), s.texCoord);
    if (indirect) {
      std::string code = format_str(FMT_COMPILE("\n    // TEV stage {} indirect"), n);
      std::string offset;
      const uint32_t m = s.indMtx;
      const bool has_tex = s.texCoord != 255 && s.texMap != 255;
      if (m != 0 && s.indStage < c.numIndStages) {
        static constexpr const char* kDiv[4] = {"", " / 8.0", " / 16.0", " / 32.0"};
        if (s.indFormat == 0)
          append_to(code, FMT_COMPILE("\n    var ind{0}_coord = t_IndTexCoord{1};"), n, s.indStage);
        else
          append_to(code, FMT_COMPILE("\n    var ind{0}_coord = floor(t_IndTexCoord{1}{2});"),
                    n, s.indStage, kDiv[s.indFormat]);
        if (s.indBias != 0)
          append_to(code,
                    FMT_COMPILE("\n    ind{0}_coord = ind{0}_coord + vec3f({1}, {2}, {3}) * {4};"), n,
                    s.indBias & 1 ? "1.0" : "0.0", s.indBias & 2 ? "1.0" : "0.0",
                    s.indBias & 4 ? "1.0" : "0.0", s.indFormat == 0 ? "-128.0" : "1.0");
        if (m >= 1 && m <= 3) {
          append_to(code,
                    FMT_COMPILE("\n    let ind{0}_c0 = ubuf.ind_mtx[{1}][0];\n    let ind{0}_c1 = ubuf.ind_mtx[{1}][1];"),
                    n, m - 1);
          offset = format_str(
              FMT_COMPILE("vec2f(dot(vec3f(ind{0}_c0.xz, ind{0}_c1.x), ind{0}_coord), dot(vec3f(ind{0}_c0.yw, "
              "ind{0}_c1.y), ind{0}_coord)) * ind{0}_c1.z"),
              n);
        } else if (m >= 5 && m <= 7 && has_tex) {
          offset = format_str(
              FMT_COMPILE("tex{1}_uv * ubuf.texcoord_scale[{1}].xy * ind{0}_coord.x * ubuf.ind_mtx[{2}][1][2] / 256.0"),
              n, s.texCoord, m - 5);
        } else if (m >= 9 && m <= 11 && has_tex) {
          offset = format_str(
              FMT_COMPILE("tex{1}_uv * ubuf.texcoord_scale[{1}].xy * ind{0}_coord.y * ubuf.ind_mtx[{2}][1][2] / 256.0"),
              n, s.texCoord, m - 9);
        }
      }
      std::string base;
      if (has_tex) {
        if (m != 0 || s.addPrev) {
          append_to(code,
                    FMT_COMPILE("\n    var ind{0}_texel = tex{1}_uv * ubuf.texcoord_scale[{1}].xy;"), n, s.texCoord);
          base = format_str(FMT_COMPILE("ind{}_texel"), n);
        } else {
          base = format_str(FMT_COMPILE("tex{}_uv"), s.texCoord);
        }
        if (s.wrapS != 0 || s.wrapT != 0)
          base = format_str(FMT_COMPILE("vec2f({}, {})"), wrap_text(s.wrapS, base + ".x"),
                            wrap_text(s.wrapT, base + ".y"));
      }
      std::string sum = !base.empty() && !offset.empty() ? format_str(FMT_COMPILE("{} + ({})"), base, offset)
                                                         : base.empty() ? offset : base;
      if (!sum.empty()) {
        code += s.addPrev ? "\n    t_TexCoord += " : "\n    t_TexCoord = ";
        code += sum;
        code += ';';
        if (samples) {
          if (m != 0 || s.addPrev)
            append_to(code, FMT_COMPILE("\n    var ind{0}_uv = t_TexCoord / ubuf.tex{1}_size_bias.xy;"), n, s.texMap);
          else
            append_to(code, FMT_COMPILE("\n    var ind{0}_uv = t_TexCoord;"), n);
          sample_coord = format_str(FMT_COMPILE("ind{}_uv"), n);
        }
      }
      fs_pre += code;
      fs_pre += '\n';
    }
    if (samples)
      append_to(fs_pre,
                FMT_COMPILE("\n    var sampled{0} = textureSampleBias(tex{1}, tex{1}_samp, {2}, ubuf.tex{1}_size_bias.z);\n"),
                n, s.texMap, sample_coord);
  }
}

std::string Generator::bump_alpha(const corvane::gx::TevStage& s) {
  if (s.indStage >= c.numIndStages || s.indAlphaSel == 0) return "0.0";
  static constexpr uint32_t kMask[4] = {0xF8, 0xE0, 0xF0, 0xF8};
  return format_str(FMT_COMPILE("(f32(u32(t_IndTexCoord{}.{}) & 0x{:X}u) / 255.0)"), s.indStage,
                    "xyz"[s.indAlphaSel - 1], kMask[s.indFormat]);
}

constexpr const char* kRegNames[4] = {"prev", "tevreg0", "tevreg1", "tevreg2"};

char swap_letter(uint32_t sel) { return sel < 4 ? "rgba"[sel] : '?'; }

std::string Generator::color_operand(uint32_t n, uint32_t a) {
  const corvane::gx::TevStage& s = c.tevStages[n];
  const bool map = s.texMap != 255;
  const TevSwapTable& ts = c.swapTables[s.texSwap];
  const TevSwapTable& rs = c.swapTables[s.rasSwap];
  switch (a) {
    case 0: return "prev.rgb";
    case 1: return "vec3f(prev.a)";
    case 2: case 4: case 6: return format_str(FMT_COMPILE("{}.rgb"), kRegNames[a / 2]);
    case 3: case 5: case 7: return format_str(FMT_COMPILE("vec3f({}.a)"), kRegNames[a / 2]);
    case 8:
      if (!map) return "vec3f(1.0)";
      return format_str(FMT_COMPILE("sampled{}.{}{}{}"), n, swap_letter(ts.red), swap_letter(ts.green), swap_letter(ts.blue));
    case 9:
      if (!map) return "vec3f(1.0)";
      return format_str(FMT_COMPILE("vec3f(sampled{}.{})"), n, swap_letter(ts.alpha));
    case 10:
    case 11: {
      if (s.channel == 255 || s.channel == 6) return "vec3f(0.0)";
      if (s.channel == 7) return format_str(FMT_COMPILE("vec3f({})"), bump_alpha(s));
      if (s.channel == 8) return format_str(FMT_COMPILE("vec3f(({} * (255.0 / 248.0)))"), bump_alpha(s));
      const uint32_t r = channel_index(s.channel);
      if (a == 10)
        return format_str(FMT_COMPILE("rast{}.{}{}{}"), r, swap_letter(rs.red), swap_letter(rs.green), swap_letter(rs.blue));
      return format_str(FMT_COMPILE("vec3f(rast{}.{})"), r, swap_letter(rs.alpha));
    }
    case 12: return "vec3f(1.0)";
    case 13: return "vec3f(0.5)";
    case 14: {
      const uint32_t k = s.kcSel;
      if (k == 0) return "vec3f(1.0)";
      if (k <= 7) return format_str(FMT_COMPILE("vec3f({}.0/8.0)"), 8 - k);
      if (k <= 15) return format_str(FMT_COMPILE("ubuf.kcolor{}.rgb"), k - 12);
      return format_str(FMT_COMPILE("vec3f(ubuf.kcolor{}.{})"), k & 3, "rgba"[(k - 16) / 4]);
    }
    default: return "vec3f(0.0)";
  }
}

std::string Generator::alpha_operand(uint32_t n, uint32_t a) {
  const corvane::gx::TevStage& s = c.tevStages[n];
  switch (a) {
    case 0: case 1: case 2: case 3: return format_str(FMT_COMPILE("{}.a"), kRegNames[a]);
    case 4:
      if (s.texMap == 255) return "1.0";
      return format_str(FMT_COMPILE("sampled{}.{}"), n, swap_letter(c.swapTables[s.texSwap].alpha));
    case 5:
      if (s.channel == 255 || s.channel == 6) return "0.0";
      if (s.channel == 7) return bump_alpha(s);
      if (s.channel == 8) return format_str(FMT_COMPILE("({} * (255.0 / 248.0))"), bump_alpha(s));
      return format_str(FMT_COMPILE("rast{}.{}"), channel_index(s.channel), swap_letter(c.swapTables[s.rasSwap].alpha));
    case 6: {
      const uint32_t k = s.kaSel;
      if (k == 0) return "1.0";
      if (k <= 7) return format_str(FMT_COMPILE("({}.0/8.0)"), 8 - k);
      return format_str(FMT_COMPILE("ubuf.kcolor{}.{}"), k & 3, "rgba"[(k - 16) / 4]);
    }
    default: return "0.0";
  }
}

std::string Generator::wrapped_color(uint32_t n, uint32_t a) {
  const std::string op = color_operand(n, a);
  if (a <= 7) {
    const uint32_t reg = a / 2;
    const bool clamped = (a & 1) ? alpha_clamped[reg] : color_clamped[reg];
    if (!clamped) return format_str(FMT_COMPILE("tev_overflow_vec3f({})"), op);
  }
  return format_str(FMT_COMPILE("vec3f({})"), op);
}

std::string Generator::wrapped_alpha(uint32_t n, uint32_t a) {
  const std::string op = alpha_operand(n, a);
  if (a <= 3 && !alpha_clamped[a]) return format_str(FMT_COMPILE("tev_overflow_f32({})"), op);
  return op;
}

std::string operation(const TevOp& op, const std::string& a, const std::string& b,
                      const std::string& cc, const std::string& d, std::string_view zero) {
  static constexpr const char* kBias[3] = {"", " + 0.5", " - 0.5"};
  static constexpr const char* kScale[4] = {"", " * 2.0", " * 4.0", " / 2.0"};
  if (op.op <= 1)
    return format_str(FMT_COMPILE("(({0}mix({1}, {2}, {3}) + {4}){5}){6}"), op.op == 1 ? "-" : "", a, b, cc,
                      d, kBias[op.bias], kScale[op.scale]);
  std::string cond;
  const char* cmp = (op.op & 1) ? "==" : ">";
  switch (op.op) {
    case 8: case 9: cond = format_str(FMT_COMPILE("round({0}.r * 255.0) {2} round({1}.r * 255.0)"), a, b, cmp); break;
    case 10: case 11:
      cond = format_str(FMT_COMPILE("round(dot({0}.rg * 255.0, vec2(1.0, 256.0))) {2} round(dot({1}.rg * 255.0, vec2(1.0, 256.0)))"), a, b, cmp);
      break;
    case 12: case 13:
      cond = format_str(FMT_COMPILE("round(dot({0}.rgb * 255.0, vec3(1.0, 256.0, 65536.0))) {2} round(dot({1}.rgb * 255.0, vec3(1.0, 256.0, 65536.0)))"), a, b, cmp);
      break;
    default: cond = format_str(FMT_COMPILE("round({0} * 255.0) {2} round({1} * 255.0)"), a, b, cmp); break;
  }
  return format_str(FMT_COMPILE("select({0}, {1}, {2}) + {3}"), zero, cc, cond, d);
}

void Generator::tev_stages() {
  if (info.tevRegsLoaded & 1) line(fs_regs, FMT_COMPILE("var prev = ubuf.tevprev;"));
  else line(fs_regs, FMT_COMPILE("var prev: vec4f;"));
  for (uint32_t r = 1; r < 4; ++r) {
    if (info.tevRegsLoaded & (1u << r)) line(fs_regs, FMT_COMPILE("var tevreg{0} = ubuf.tevreg{0};"), r - 1);
    else if (info.tevRegsWritten & (1u << r)) line(fs_regs, FMT_COMPILE("var tevreg{0}: vec4f;"), r - 1);
  }
  for (uint32_t n = 0; n < c.numTevStages; ++n) {
    const corvane::gx::TevStage& s = c.tevStages[n];
    const bool alpha_cmp = s.alphaOp.op >= 8 && s.alphaOp.op <= 13;
    if (alpha_cmp)
      append_to(fs_body, FMT_COMPILE("    let tev_cmp_a{0} = {1};\n    let tev_cmp_b{0} = {2};\n"),
                n, wrapped_color(n, s.colorA), wrapped_color(n, s.colorB));
    const std::string color = operation(s.colorOp, wrapped_color(n, s.colorA), wrapped_color(n, s.colorB),
                                        wrapped_color(n, s.colorC), color_operand(n, s.colorD), "vec3(0)");
    const std::string clamped_color = s.colorOp.clamp
                                          ? format_str(FMT_COMPILE("clamp({}, vec3f(0.0), vec3f(1.0))"), color)
                                          : format_str(FMT_COMPILE("clamp({}, vec3f(-4.0), vec3f(4.0))"), color);
    append_to(fs_body, FMT_COMPILE("\n    // TEV stage {2}\n    {0} = vec4f({1}, {0}.a);\n"),
              kRegNames[s.colorOp.outReg], clamped_color, n);
    color_clamped[s.colorOp.outReg] = s.colorOp.clamp != 0;
    const std::string aa = alpha_cmp ? format_str(FMT_COMPILE("tev_cmp_a{}"), n) : wrapped_alpha(n, s.alphaA);
    const std::string ab = alpha_cmp ? format_str(FMT_COMPILE("tev_cmp_b{}"), n) : wrapped_alpha(n, s.alphaB);
    const std::string alpha = operation(s.alphaOp, aa, ab, wrapped_alpha(n, s.alphaC), alpha_operand(n, s.alphaD), "0.0");
    const std::string clamped_alpha = s.alphaOp.clamp ? format_str(FMT_COMPILE("clamp({}, 0.0, 1.0)"), alpha)
                                                      : format_str(FMT_COMPILE("clamp({}, -4.0, 4.0)"), alpha);
    append_to(fs_body, FMT_COMPILE("\n    {0}.a = {1};\n"), kRegNames[s.alphaOp.outReg], clamped_alpha);
    alpha_clamped[s.alphaOp.outReg] = s.alphaOp.clamp != 0;
  }
}

void Generator::fog() {
  if (!has_fog(info)) return;
  if (c.fogType & 8)
    fs_body += "\n    // Orthographic fog\n    var fogBase = ubuf.fog.a * (1.0 - in.pos.z);\n";
  else
    fs_body += "\n    // Perspective fog\n    var fogBase = ubuf.fog.a / (ubuf.fog.b - (1.0 - in.pos.z));\n";
  if (c.fogRangeAdjust)
    fs_body += "        fogBase *= bitcast<f32>(abuf[imm.fog_range_base + u32(in.pos.x)]);\n";
  line(fs_body, FMT_COMPILE("var fogF = clamp(fogBase - ubuf.fog.c, 0.0, 1.0);"));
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
  line(fs_body, FMT_COMPILE("prev = vec4f(mix(prev.rgb, ubuf.fog.color.rgb, clamp(fogZ, 0.0, 1.0)), prev.a);"));
}

struct Cond {
  bool constant;
  bool value;
  std::string expr;
};

Cond compare_cond(uint32_t func, uint32_t ref) {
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
  switch (op) {
    case 1:  // or
      if ((a.constant && a.value) || (b.constant && b.value)) return {true, true, {}};
      if (a.constant) return b;
      if (b.constant) return a;
      return {false, false, format_str(FMT_COMPILE("({} || {})"), a.expr, b.expr)};
    case 2:  // exclusive or
      if (a.constant && b.constant) return {true, a.value != b.value, {}};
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
  const Cond discard = negate(combine(ac.op, compare_cond(ac.comp0, ac.ref0), compare_cond(ac.comp1, ac.ref1)));
  if (discard.constant) {
    if (discard.value) fs_body += "\n    // Alpha compare\n    discard;\n";
    return;
  }
  fs_body += "\n    // Alpha compare\n    let alphaCompare = u32(round(clamp(prev.a, 0.0, 1.0) * 255.0));\n";
  line(fs_body, FMT_COMPILE("if {} {{"), discard.expr);
  line(fs_body, FMT_COMPILE("    discard;"));
  line(fs_body, FMT_COMPILE("}}"));
}

std::string Generator::assemble() {
  vertex();
  color_channels();
  tex_coords();
  tev_stages();
  indirect_and_samples();
  if (c.numTevStages > 0) {
    const corvane::gx::TevStage& last = c.tevStages[c.numTevStages - 1];
    if (last.colorOp.outReg != 0) line(fs_body, FMT_COMPILE("prev = vec4f({}.rgb, prev.a);"), kRegNames[last.colorOp.outReg]);
    if (last.alphaOp.outReg != 0) line(fs_body, FMT_COMPILE("prev.a = {}.a;"), kRegNames[last.alphaOp.outReg]);
  }
  const bool color_clamp = c.numTevStages == 0 || c.tevStages[c.numTevStages - 1].colorOp.clamp;
  const bool alpha_clamp = c.numTevStages == 0 || c.tevStages[c.numTevStages - 1].alphaOp.clamp;
  fog();
  if (!color_clamp && !alpha_clamp) line(fs_body, FMT_COMPILE("prev = tev_overflow_vec4f(prev);"));
  else if (!color_clamp) line(fs_body, FMT_COMPILE("prev = vec4f(tev_overflow_vec3f(prev.rgb), prev.a);"));
  else if (!alpha_clamp) line(fs_body, FMT_COMPILE("prev.a = tev_overflow_f32(prev.a);"));
  alpha_compare();
  if (kind == 1) fs_body += "\n    prev.a = 1.0;\n";

  std::string out_decl, ret_type, tail;
  if (kind == 2) {
    out_decl = "\nstruct FragmentOutput {\n    @location(0) @blend_src(0) color: vec4f,\n    @location(0) @blend_src(1) blend: vec4f,\n};\n";
    ret_type = "FragmentOutput";
    tail = "\n    return FragmentOutput(vec4f(prev.rgb, 1.0), prev);\n";
  } else if (normal_target != -1) {
    out_decl = format_str(FMT_COMPILE("\nstruct FragmentOutput {{\n    @location(0) color: vec4f,\n    @location({}) normal: vec4f,\n}};\n"), normal_target);
    ret_type = "FragmentOutput";
    tail = "\n    var out: FragmentOutput;\n    out.color = prev;\n";
    if (has_attr(10)) {
      line(tail, FMT_COMPILE("let nrm_len_sq = dot(in.mv_nrm, in.mv_nrm);"));
      line(tail, FMT_COMPILE("let unit_nrm = select(vec3f(0.0), normalize(in.mv_nrm), nrm_len_sq > 1e-10);"));
      line(tail, FMT_COMPILE("out.normal = vec4f(unit_nrm * 0.5 + 0.5, select(0.0, 1.0, nrm_len_sq > 1e-10));"));
    } else {
      line(tail, FMT_COMPILE("out.normal = vec4f(0.5, 0.5, 0.5, 0.0);"));
    }
    tail += "\n    return out;\n";
  } else {
    ret_type = "@location(0) vec4f";
    tail = "\n    return prev;\n";
  }

  std::string text;
  text.reserve(helpers().size() + vs.size() + fs_pre.size() + fs_body.size() + 4096);
  if (kind == 2) text += "enable dual_source_blending;\n";
  if (block == corvane::gpu::ImmediateBlock::Immediate) text += "enable chromium_experimental_immediate;\n";
  text += helpers();
  if (has_lighting(info)) text += kLight;
  if (has_fog(info)) text += kFog;
  text += kImmediate;
  text += block == corvane::gpu::ImmediateBlock::Immediate ? kImmediateData : kImmediateUniform;
  text += uniform_struct();
  text += "@group(0) @binding(0) var<storage, read> vbuf: array<u32>;\n";
  text += "@group(0) @binding(1) var<storage, read> abuf: array<u32>;\n";
  text += "@group(1) @binding(0) var<uniform> ubuf: Uniform;\n";
  for (uint32_t t = 0; t < 8; ++t) {
    if (!(info.texMapsUsed & (1u << t))) continue;
    append_to(text, FMT_COMPILE("@group(2) @binding({1}) var tex{0}: texture_2d<f32>;\n"), t, 2 * t);
    append_to(text, FMT_COMPILE("@group(2) @binding({1}) var tex{0}_samp: sampler;\n"), t, 2 * t + 1);
  }
  text += "struct VertexOutput {\n    @builtin(position) @invariant pos: vec4f,\n";
  text += vout;
  text += "};\n@vertex\nfn vs_main(@builtin(vertex_index) vidx: u32";
  if (prim() != 0) text += ", @builtin(instance_index) iidx: u32";
  text += ") -> VertexOutput {\n    var out: VertexOutput;\n";
  text += vs;
  text += "    return out;\n}\n";
  text += out_decl;
  append_to(text, FMT_COMPILE("@fragment\nfn fs_main(in: VertexOutput) -> {} {{\n"), ret_type);
  text += fs_regs;
  text += fs_pre;
  text += fs_body;
  text += tail;
  text += "}\n";
  return text;
}

}  // namespace

std::string build_shader_source(const ShaderConfig& config, uint8_t output_kind,
                                int32_t normal_target, corvane::gpu::ImmediateBlock block) {
  Generator g{sanitize_shader_config(config), {}, output_kind, normal_target};
  g.block = block;
  g.info = build_sanitized_shader_info(g.c);
  g.vout.reserve(1024);
  g.vs.reserve(8192);
  g.fs_pre.reserve(8192);
  g.fs_body.reserve(16384);
  return g.assemble();
}

int32_t normal_target_location(const RenderTargetLayout& layout) {
  int32_t location = -1;
  for (uint32_t i = 0; i < layout.color_count && i < 8; ++i)
    if (layout.colors[i].kind == 1) location = static_cast<int32_t>(i);
  return location;
}

uint64_t shader_id(const ShaderConfig& config, uint8_t output_kind, int32_t normal_target) {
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
  wgsl.code = WGPUStringView{source.c_str(), WGPU_STRLEN};
  WGPUShaderModuleDescriptor d{};
  d.nextInChain = &wgsl.chain;
  d.label = WGPUStringView{label.data(), label.size()};
  return wgpuDeviceCreateShaderModule(corvane::gpu::g_device, &d);
}

}  // namespace corvane::gfx::gx
