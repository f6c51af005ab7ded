#pragma once
// PNG images decoded to RGBA8 through libpng.

#include <filesystem>
#include <optional>
#include <span>

#include "corvane/texture/image_data.h"

namespace corvane::gfx::png {

// Errors go to "corvane::gfx::png"; the answer is then nothing.
std::optional<ImageData> load_png(std::span<const uint8_t> bytes);
std::optional<ImageData> load_png_file(const std::filesystem::path& path);

}  // namespace corvane::gfx::png
