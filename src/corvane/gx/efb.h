#pragma once
// The logical EFB size: framebuffer width and EFB height of the recorded render mode.

#include "corvane/gfx/services.h"

namespace corvane::gx {

// 640 x 480 while no render mode is recorded.
gfx::Extent efb_size();

// EFB copy execution on the FIFO processor.
void copy_efb(uint64_t address, bool clear);
gfx::Extent scale_copy_size(uint32_t width, uint32_t height);

}  // namespace corvane::gx
