#pragma once
// A decoded or loaded image: every mip level one after another, each tightly packed in
// blocks of its format.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/webgpu.h"

namespace corvane::gfx {

struct ImageData {
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mip_count = 0;
  std::unique_ptr<uint8_t[]> data;
  uint64_t size = 0;
  bool owned = true;
  bool custom_mips = false;

  std::span<const uint8_t> bytes() const { return {data.get(), static_cast<size_t>(size)}; }
};

// Limits every reader and decoder checks before it allocates.
inline constexpr uint32_t kMaxImageDimension = 16384;         // the device's 2D limit
inline constexpr uint64_t kMaxImageBytes = uint64_t{1} << 31;  // 2 GiB of texels

}  // namespace corvane::gfx
