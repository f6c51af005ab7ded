#pragma once
// The decoded GX state: shadows of the BP, CP and XF register files and the ready-to-use
// values decoded from them, with a dirty byte (1 pipeline, 2 textures, 4 uniforms, 8 arrays).
// One record for the whole process; the draw path and the pipeline side read it.

#include <array>
#include <cstdint>
#include <span>

namespace corvane::gx {

inline constexpr uint8_t kDirtyPipeline = 1;
inline constexpr uint8_t kDirtyTextures = 2;
inline constexpr uint8_t kDirtyUniforms = 4;
inline constexpr uint8_t kDirtyArrays = 8;
inline constexpr uint8_t kDirtyAll = 15;

// Parts of the pipeline key that register loads changed (DecodedState::key_parts): stage i is
// bit i, texgen i bit 16 + i, then the parts below. kDirtyPipeline with no part marked stands
// for every part.
inline constexpr uint64_t kKeyStage0 = uint64_t{1};
inline constexpr uint64_t kKeyTexGen0 = uint64_t{1} << 16;
inline constexpr uint64_t kKeyIndStages = uint64_t{1} << 24;
inline constexpr uint64_t kKeyCounts = uint64_t{1} << 25;  // counts (read at every fill anyway)
inline constexpr uint64_t kKeyAttrs = uint64_t{1} << 26;   // descriptor, formats, arrays
inline constexpr uint64_t kKeySwapTables = uint64_t{1} << 27;
inline constexpr uint64_t kKeyChannels = uint64_t{1} << 28;
inline constexpr uint64_t kKeyAlphaCompare = uint64_t{1} << 29;
inline constexpr uint64_t kKeyTail = uint64_t{1} << 30;  // cull, depth, blend, pixel format
inline constexpr uint64_t kKeyHead = uint64_t{1} << 31;  // fog type and range
inline constexpr uint64_t kKeyAll = (uint64_t{1} << 32) - 1;

inline constexpr uint32_t kNoVertexFormat = 8;
inline constexpr uint32_t kNoneSelected = 255;  // texture coordinate, map or channel unused

struct PositionMatrixSlot {
  float position[12];  // 3x4 row by row
  float normal[12];    // 3 rows of 4; decoding writes the first three of each row
};

struct FogState {
  uint32_t type;  // bits 0-2 function, bit 3 orthographic
  float a;
  float b;
  float c;
  float color[4];
  uint16_t range_k[10];
  int16_t range_center;
  uint8_t range_enable;
  uint32_t raw_ee;
  uint32_t raw_ef;
  uint32_t raw_f0;
};

struct ChannelControl {
  uint32_t material_source;
  uint32_t ambient_source;
  uint32_t diffuse_function;
  uint32_t attenuation;  // 0 specular, 1 spot, 2 none
  uint8_t lighting;
};

struct ChannelColor {
  float material[4];
  float ambient[4];
  uint32_t light_mask;
};

struct Light {
  float position[4];
  float direction[4];
  float color[4];
  float cos_atten[4];
  float dist_atten[4];
};

struct TevStageState {
  uint32_t color_a, color_b, color_c, color_d;
  uint32_t alpha_a, alpha_b, alpha_c, alpha_d;
  uint32_t color_op, color_bias, color_scale, color_dest;
  uint8_t color_clamp;
  uint32_t alpha_op, alpha_bias, alpha_scale, alpha_dest;
  uint8_t alpha_clamp;
  uint32_t konst_color_sel;
  uint32_t konst_alpha_sel;
  uint32_t tex_coord;
  uint32_t tex_map;
  uint32_t channel;
  uint32_t ras_swap;
  uint32_t tex_swap;
  uint32_t ind_stage;
  uint32_t ind_format;
  uint32_t ind_bias;
  uint32_t ind_alpha_sel;
  uint32_t ind_matrix;
  uint32_t ind_s_wrap;
  uint32_t ind_t_wrap;
  uint8_t ind_use_lod;
  uint8_t ind_add_prev;
};

inline constexpr uint8_t kSlotMipmapped = 1;
inline constexpr uint8_t kSlotReleased = 0x80;

struct TextureSlot {
  uint32_t mode0;
  uint32_t mode1;
  uint32_t image0;  // default 0xFFFFFFFF
  uint32_t image3;
  uint8_t reserved[8];
  uint64_t pointer;
  uint32_t width;
  uint32_t height;
  uint32_t format;  // default 0xFFFFFFFF: from the image 0 word
  uint32_t tlut;
  uint32_t id;
  uint32_t version;
  uint8_t flags;  // bit 0 mipmapped, bit 7 released
};

struct TlutRecord {
  uint8_t reserved[4];
  uint32_t load_word;  // BP 0x64 at load time
  uint16_t entries;
  uint64_t pointer;
  uint32_t format;
  uint32_t id;
  uint32_t version;
  uint8_t flags;  // bit 7 released
};

struct TexGen {
  uint32_t type;    // 0 3x4, 1 2x4, 2-9 emboss with light 0-7, 10 colour to coordinate
  uint32_t source;  // 0 position, 1 normal, 2 binormal, 3 tangent, 4-11 tex 0-7, 19/20 colours
  uint32_t matrix;
  uint32_t post_matrix;
  uint8_t normalize;
  uint8_t emboss_source;
};

struct TexCoordScale {
  uint16_t s_scale;  // scale - 1
  uint16_t t_scale;
  uint8_t s_bias;
  uint8_t t_bias;
  uint8_t s_wrap;
  uint8_t t_wrap;
  uint8_t line_offset;
  uint8_t point_offset;
};

struct VertexAttrFormat {
  uint32_t count;
  uint32_t type;
  uint8_t frac;
};

struct SwapTable {
  uint32_t r, g, b, a;
};

struct IndirectStage {
  uint32_t tex_coord;
  uint32_t tex_map;
  uint32_t s_scale;
  uint32_t t_scale;
};

struct IndirectMatrix {
  float m[6];
  int8_t scale_exp;  // raw - 17
  uint8_t raw_scale_exp;
};

struct VertexArray {
  uint64_t pointer;
  uint32_t size;
  uint8_t stride;
  bool little_endian;      // default true
  uint64_t storage_range;  // cached for the frame (length << 32 | offset)
};

struct Viewport {
  float x, y, width, height, nearz, farz;
};

struct Scissor {
  int32_t x, y, width, height;
};

struct DecodedState {
  PositionMatrixSlot pos_matrices[10];
  uint32_t pos_matrix_index;
  float projection[16];
  uint32_t projection_type;
  FogState fog;
  uint32_t cull_mode;
  uint8_t line_width;
  uint8_t point_size;
  uint32_t line_tex_offset;
  uint32_t point_tex_offset;
  uint32_t line_aspect;
  uint32_t blend_mode;  // 0 none, 1 blend, 2 logic op, 3 subtract
  uint32_t blend_src;
  uint32_t blend_dst;
  uint32_t logic_op;
  uint32_t depth_func;
  float clear_color[4];
  uint32_t clear_depth;
  uint32_t pixel_format;
  uint32_t depth_format;
  uint32_t z_compare_early;
  int32_t dst_alpha;
  uint32_t alpha_op0;
  uint32_t alpha_ref0;
  uint32_t alpha_logic;
  uint32_t alpha_op1;
  uint32_t alpha_ref1;
  float tev_colors[4][4];
  float konst_colors[4][4];
  ChannelControl channel_controls[4];  // colour 0, colour 1, alpha 0, alpha 1
  ChannelColor channel_colors[4];
  Light lights[8];
  TevStageState tev_stages[16];
  TextureSlot textures[8];
  TlutRecord tluts[20];
  float tex_matrices[10][12];
  float post_matrices[20][12];
  TexGen tex_gens[8];
  TexCoordScale tex_scales[8];
  uint32_t vtx_desc[26];
  VertexAttrFormat vtx_fmt[8][26];
  SwapTable swap_tables[4];
  IndirectStage ind_stages[4];
  IndirectMatrix ind_matrices[3];
  VertexArray arrays[26];
  uint8_t depth_test;
  uint8_t depth_write;
  uint8_t color_update;
  uint8_t alpha_update;
  uint8_t num_channels;
  uint8_t num_ind_stages;
  uint8_t num_tev_stages;
  uint8_t num_tex_gens;
  float depth_bias[4];  // constant A, slope A, constant B, slope B
  uint32_t depth_bias_clamp;
  Viewport viewport;         // logical (EFB pixels)
  Viewport target_viewport;  // render-target pixels
  Scissor scissor;
  Scissor target_scissor;
  uint32_t copy_src[4];  // x, y, width, height
  uint32_t copy_format;
  uint32_t copy_width;
  uint32_t copy_height;
  uint8_t copy_pending;
  uint64_t copy_address;
  uint8_t draw_priority;
  uint32_t vertex_size;
  uint32_t vertex_size_format;  // 8 = none
  uint8_t dirty;
  uint64_t key_parts;
  uint32_t bp[256];  // slot 0xFE: the pending write mask
  uint64_t bp_written[4];
  uint32_t cp[256];
  uint64_t cp_written[4];
  uint32_t xf[88];  // XF registers 0x1000-0x1057
  uint64_t xf_written[2];
};

// The one decoded state. Its defaults are set by the pipeline module at program start.
extern DecodedState g_decoded;

// Register loads.
void write_bp(uint32_t word);
void write_cp(uint8_t reg, uint32_t value);
void write_xf_registers(uint32_t header, std::span<const uint8_t> words);
bool write_xf_memory(uint32_t address, const uint8_t* words, uint32_t count, bool swap);

// Written-set helpers.
inline bool bit_test(const uint64_t* set, uint32_t i) { return (set[i >> 6] >> (i & 63)) & 1; }
inline void bit_set(uint64_t* set, uint32_t i) { set[i >> 6] |= uint64_t{1} << (i & 63); }
inline void bit_clear(uint64_t* set, uint32_t i) { set[i >> 6] &= ~(uint64_t{1} << (i & 63)); }

// One row of a register table.
using RegisterHandler = void (*)(uint32_t reg, uint32_t value);
struct RegisterRow {
  RegisterHandler handler;
  uint8_t dirty;
  uint8_t flag;  // BP: runs on every load; CP: bypasses the shadow
  uint64_t key_parts;
};

extern const std::array<RegisterRow, 256> kBpRows;
extern const std::array<RegisterRow, 256> kCpRows;
extern const std::array<RegisterRow, 88> kXfRows;

// The skip path of the loads, inlined into the command loop: true when a load would change
// nothing (written before, equal, no pending write mask, not a row that runs every time).
inline bool bp_load_unchanged(uint32_t word) {
  const uint32_t reg = word >> 24;
  const DecodedState& s = g_decoded;
  return reg != 0xFE && s.bp[0xFE] == 0xFFFFFF && s.bp[reg] == word && kBpRows[reg].flag != 1 &&
         bit_test(s.bp_written, reg);
}
inline bool cp_load_unchanged(uint8_t reg, uint32_t value) {
  const DecodedState& s = g_decoded;
  return kCpRows[reg].flag == 0 && s.cp[reg] == value && bit_test(s.cp_written, reg);
}
inline bool xf_register_unchanged(uint32_t address, uint32_t value) {
  const uint32_t e = address - 0x1000;
  const DecodedState& s = g_decoded;
  return e <= 0x57 && (e < 0x1A || e > 0x26) && s.xf[e] == value && bit_test(s.xf_written, e);
}

}  // namespace corvane::gx
