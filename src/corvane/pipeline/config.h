#pragma once
// The pipeline key: one plain record that fully determines a GX render pipeline. It is hashed
// and stored raw, so its layout is a file format: fixed offsets, no implicit padding, every
// unused entry at its default.

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::gx {

inline constexpr uint32_t kPipelineConfigVersion = 13;
inline constexpr uint32_t kNoTexGenSource = 21;  // texgen unused
inline constexpr uint32_t kIdentityMtx = 60;
inline constexpr uint32_t kIdentityPostMtx = 125;

struct VertexAttrLayout {
  uint8_t type = 0;  // 0 none, 1 direct, 2 8-bit index, 3 16-bit index
  uint8_t compCount = 0xFF;
  uint8_t compType = 0xFF;  // colour format for CLR0/CLR1
  uint8_t offset = 0;
  uint8_t arrayStride = 0;
  uint8_t frac = 0;
  uint8_t arrayLittleEndian = 1;
  uint8_t nbt3 = 0;
};

struct TevSwapTable {
  uint32_t red, green, blue, alpha;
};

struct TevOp {
  uint32_t op = 0;  // 0 add, 1 subtract, 8-15 compare
  uint32_t bias = 0;
  uint32_t scale = 0;
  uint32_t outReg = 0;
  uint8_t clamp = 1;
  uint8_t pad[3] = {};
};

struct TevStage {
  uint32_t colorA = 15, colorB = 15, colorC = 15, colorD = 15;
  uint32_t alphaA = 7, alphaB = 7, alphaC = 7, alphaD = 7;
  TevOp colorOp;
  TevOp alphaOp;
  uint32_t kcSel = 0;
  uint32_t kaSel = 0;
  uint32_t texCoord = 255;
  uint32_t texMap = 255;
  uint32_t channel = 255;
  uint32_t rasSwap = 0;
  uint32_t texSwap = 0;
  uint32_t indStage = 0;
  uint32_t indFormat = 0;
  uint32_t indBias = 0;
  uint32_t indAlphaSel = 0;
  uint32_t indMtx = 0;
  uint32_t wrapS = 0;
  uint32_t wrapT = 0;
  uint8_t utcLod = 0;
  uint8_t addPrev = 0;
  uint8_t pad[2] = {};
};

struct ColorChannelConfig {
  uint32_t matSrc = 0;  // 0 register, 1 vertex
  uint32_t ambSrc = 0;
  uint32_t diffFn = 0;  // 0 none, 1 sign, 2 clamp
  uint32_t attnFn = 2;  // 0 specular, 1 spot, 2 none
  uint8_t lightingEnabled = 0;
  uint8_t pad[3] = {};
};

struct TexGenConfig {
  uint32_t type = 1;  // 0 3x4, 1 2x4, 2-9 emboss with light 0-7, 10 colour to coordinates
  uint32_t src = kNoTexGenSource;
  uint32_t mtx = kIdentityMtx;
  uint32_t postMtx = kIdentityPostMtx;
  uint8_t normalize = 0;
  uint8_t embossSrc = 0;
  uint8_t pad[2] = {};
};

struct AlphaCompareConfig {
  uint32_t comp0 = 7;
  uint32_t ref0 = 0;
  uint32_t op = 0;  // 0 AND, 1 OR, 2 XOR, 3 XNOR
  uint32_t comp1 = 7;
  uint32_t ref1 = 0;
};

struct IndStageConfig {
  uint32_t texCoord = 0, texMap = 0, scaleS = 0, scaleT = 0;
};

struct ShaderConfig {
  uint8_t fogType = 0;  // fog select, + 8 when orthographic
  uint8_t vertexStride = 0;
  uint8_t primitiveKind : 2 = 0;  // 0 triangles, 1 lines, 2 line strip, 3 points
  uint8_t fogRangeAdjust : 1 = 0;
  uint8_t zeroBits : 5 = 0;
  uint8_t zero = 0;
  VertexAttrLayout attrs[26];
  TevSwapTable swapTables[4] = {{0, 1, 2, 3}, {0, 0, 0, 3}, {1, 1, 1, 3}, {2, 2, 2, 3}};
  TevStage tevStages[16];
  uint32_t numTevStages = 0;
  ColorChannelConfig colorChannels[4];  // COLOR0, COLOR1, ALPHA0, ALPHA1
  TexGenConfig texGens[8];
  AlphaCompareConfig alphaCompare;
  IndStageConfig indStages[4];
  uint32_t numIndStages = 0;
};

struct DepthBias {
  float constant = 0.0f;
  float slope = 0.0f;
};

struct PipelineConfig {
  uint32_t version = kPipelineConfigVersion;
  uint32_t one = 1;
  ShaderConfig shaderConfig;
  uint32_t depthFunc = 0;
  uint32_t cullMode = 0;
  uint32_t blendMode = 0;  // 0 none, 1 blend, 2 logic, 3 subtract
  uint32_t blendSrcFactor = 0;
  uint32_t blendDstFactor = 0;
  uint32_t logicOp = 0;
  uint32_t dstAlpha = 0;  // 0xFFFFFFFF: none
  DepthBias depthBias;
  float depthBiasClamp = 0.0f;
  uint8_t depthCompare = 0;
  uint8_t depthUpdate = 0;
  uint8_t alphaUpdate = 0;
  uint8_t colorUpdate = 0;
};

static_assert(sizeof(VertexAttrLayout) == 8);
static_assert(sizeof(TevSwapTable) == 16);
static_assert(sizeof(TevOp) == 20);
static_assert(sizeof(TevStage) == 132);
static_assert(sizeof(ColorChannelConfig) == 20);
static_assert(sizeof(TexGenConfig) == 20);
static_assert(sizeof(AlphaCompareConfig) == 20);
static_assert(sizeof(IndStageConfig) == 16);
static_assert(sizeof(ShaderConfig) == 2720);
static_assert(sizeof(PipelineConfig) == 2772);
static_assert(offsetof(ShaderConfig, attrs) == 4);
static_assert(offsetof(ShaderConfig, swapTables) == 212);
static_assert(offsetof(ShaderConfig, tevStages) == 276);
static_assert(offsetof(ShaderConfig, numTevStages) == 2388);
static_assert(offsetof(ShaderConfig, colorChannels) == 2392);
static_assert(offsetof(ShaderConfig, texGens) == 2472);
static_assert(offsetof(ShaderConfig, alphaCompare) == 2632);
static_assert(offsetof(ShaderConfig, indStages) == 2652);
static_assert(offsetof(ShaderConfig, numIndStages) == 2716);
static_assert(offsetof(TevStage, colorOp) == 32);
static_assert(offsetof(TevStage, alphaOp) == 52);
static_assert(offsetof(TevStage, kcSel) == 72);
static_assert(offsetof(TevStage, utcLod) == 128);
static_assert(offsetof(PipelineConfig, shaderConfig) == 8);
static_assert(offsetof(PipelineConfig, depthFunc) == 2728);
static_assert(offsetof(PipelineConfig, dstAlpha) == 2752);
static_assert(offsetof(PipelineConfig, depthBias) == 2756);
static_assert(offsetof(PipelineConfig, depthBiasClamp) == 2764);
static_assert(offsetof(PipelineConfig, depthCompare) == 2768);
static_assert(offsetof(PipelineConfig, colorUpdate) == 2771);

// Fills the record from the decoded GX state for a draw of `primitive` (opcode & 0xF8) with
// vertex format `vertex_format`, writing every byte. Returns the 64-byte stripes (bit k: bytes
// 64k..64k+63) that may differ from a fresh record's; every other stripe holds its bytes
// (for gx_config_hash).
uint64_t populate_pipeline_config(PipelineConfig& config, uint32_t primitive,
                                  uint32_t vertex_format);

// Whether a stored key is one populate could have written from GX state the generator takes
// as it is: every field inside its GX range, nothing the guest-value rules would replace,
// padding zero and every unused entry at its default. `reason` names the first field out of
// range.
struct ConfigCheck {
  bool valid = true;
  std::string reason;
};
ConfigCheck validate_config(const PipelineConfig& config);

// Diagnostic no draw path calls: reports coordinates read without a texgen or a vertex
// attribute to make them (error; false) and stages whose indirect stage is not enabled
// (warning, at most 8 per process). `tex_coords_used` is the shader info's set.
bool validate_config(const ShaderConfig& config, uint32_t tex_coords_used, uint32_t num_tex_gens);

// Byte 2 bit 2: fog-range adjustment.
inline bool fog_range_enabled(const PipelineConfig& config) {
  return config.shaderConfig.fogRangeAdjust != 0;
}

}  // namespace corvane::gx
