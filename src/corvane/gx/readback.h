#pragma once
// Capture of EFB point peeks and EFB-copy bytes. The client side (the thread that feeds the
// GX FIFO) validates a capture and writes it into the layer FIFO as extension command
// 0x0050 or 0x0051; the command side (FIFO processor) turns it into a readback job with its
// parameters in the frame's arenas; `read` returns the handle's newest finished result by key.

#include <cstdint>

#include "corvane/gfx/readback.h"

namespace corvane::gx {
class CommandReader;
}

namespace corvane::gx::readback {

using gfx::readback::ReadbackHandle;

inline constexpr uint32_t kMaxItems = 4096;
inline constexpr uint64_t kMaxPayload = 0x2000000;  // 32 MiB of copy bytes per capture

inline constexpr uint32_t kPeekDepth = 0;
inline constexpr uint32_t kPeekColor = 1;

// Alpha read modes of a peek capture.
inline constexpr uint8_t GX_READ_00 = 0;
inline constexpr uint8_t GX_READ_FF = 1;
inline constexpr uint8_t GX_READ_NONE = 2;

struct PeekItem {
  uint64_t key;
  uint32_t kind;  // 0 depth, 1 colour
  uint16_t x, y;  // EFB pixels
};
static_assert(sizeof(PeekItem) == 16);

struct CopyItem {
  uint64_t key;
  uint64_t source;  // the destination address given to the EFB copy
};
static_assert(sizeof(CopyItem) == 16);

struct ReadRequest {
  uint64_t key;
  void* dst;
  uint32_t size;  // bytes expected
  bool found;
};
static_assert(sizeof(ReadRequest) == 24);

// How the bytes of a GX copy format are laid out (family 0 to 3: 4, 8, 16, 32 bits per texel).
struct CopyFormatLayout {
  uint32_t family = 0;
  uint32_t encoding = 0;  // 0 Red, 1 Nibble, 2 NibblePairAR, 3 PairAR, 4 RGB565, 5 RGB5A3, 6 RGBA8
  uint32_t tile_width = 0;
  uint32_t tile_height = 0;
  uint32_t tile_bytes = 0;
  bool quantize_eligible = false;
  bool valid = false;
};
CopyFormatLayout copy_format_layout(uint32_t format);
// ceil(width / tile width) * ceil(height / tile height) * tile bytes.
uint64_t copy_byte_size(const CopyFormatLayout& layout, uint32_t width, uint32_t height);

// Client side.
bool capture_efb(ReadbackHandle handle, const PeekItem* items, uint32_t count,
                 uint8_t alpha_mode);
bool capture_copies(ReadbackHandle handle, const CopyItem* items, uint32_t count);
bool read(ReadbackHandle handle, ReadRequest* requests, uint32_t count);

// Command side, each with the reader after the subcommand; consumes the whole payload.
void execute_efb_capture(CommandReader& reader);
void execute_copy_readback(CommandReader& reader);

struct CaptureHeader {
  uint64_t handle;
  uint64_t sequence;
  uint32_t count;
};
CaptureHeader read_capture_header(CommandReader& reader);

// The 32-byte gather point, 48-byte gather block and 64-byte pack block, little-endian.
struct GatherPoint {
  uint32_t x, y, width, height, out_word, color, alpha_mode, pixel_format;
};
struct GatherParams {
  uint32_t job_count, total_words, pad0, pad1;
  uint32_t scale_num_x, scale_den_x, scale_num_y, scale_den_y;
  uint32_t target_width, target_height, pad2, pad3;
};
struct PackParams {
  uint32_t family, encoding, tile_width, tile_height, tile_bytes, tiles_x, width, height;
  uint32_t src_width, src_height, word_count, out_word, quantize_rgba6, pad0, pad1, pad2;
};
static_assert(sizeof(GatherPoint) == 32 && sizeof(GatherParams) == 48 &&
              sizeof(PackParams) == 64);

}  // namespace corvane::gx::readback
