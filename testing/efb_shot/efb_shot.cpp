#include "efb_shot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "corvane/core/gpu.h"
#include "corvane/gfx/frame.h"

namespace efbshot {

bool readEfb(Image& out) {
    namespace gpu = corvane::gpu;
    corvane::gfx::sync();
    const gpu::TextureWithSampler& t = gpu::efb_color_target();
    if (t.texture == nullptr || gpu::g_device == nullptr) return false;
    out.width = t.size.width;
    out.height = t.size.height;
    const uint32_t row = (out.width * 4 + 255) & ~255u;
    const uint64_t size = uint64_t{row} * out.height;
    WGPUBufferDescriptor bd{};
    bd.label = gpu::string_view("EFB shot buffer");
    bd.size = size;
    bd.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    WGPUBuffer buffer = wgpuDeviceCreateBuffer(gpu::g_device, &bd);
    WGPUCommandEncoderDescriptor ed{};
    ed.label = gpu::string_view("EFB shot encoder");
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, &ed);
    WGPUTexelCopyTextureInfo src{};
    src.texture = t.texture;
    src.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferInfo dst{};
    dst.buffer = buffer;
    dst.layout.bytesPerRow = row;
    dst.layout.rowsPerImage = out.height;
    const WGPUExtent3D extent{out.width, out.height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &src, &dst, &extent);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(gpu::g_queue, 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);

    bool mapped = false;
    WGPUBufferMapCallbackInfo cb{};
    cb.mode = WGPUCallbackMode_WaitAnyOnly;
    cb.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* u1, void*) {
        *static_cast<bool*>(u1) = status == WGPUMapAsyncStatus_Success;
    };
    cb.userdata1 = &mapped;
    WGPUFutureWaitInfo wait{wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size, cb), 0};
    wgpuInstanceWaitAny(gpu::g_instance, 1, &wait, 30'000'000'000ull);
    if (mapped) {
        const auto* p = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer, 0, size));
        const bool bgra = t.format == WGPUTextureFormat_BGRA8Unorm || t.format == WGPUTextureFormat_BGRA8UnormSrgb;
        out.rgba.resize(size_t{out.width} * out.height * 4);
        for (uint32_t y = 0; y < out.height; ++y) {
            const uint8_t* s = p + size_t{y} * row;
            uint8_t* d = &out.rgba[size_t{y} * out.width * 4];
            for (uint32_t x = 0; x < out.width; ++x, s += 4, d += 4) {
                d[0] = bgra ? s[2] : s[0];
                d[1] = s[1];
                d[2] = bgra ? s[0] : s[2];
                d[3] = s[3];
            }
        }
        wgpuBufferUnmap(buffer);
    }
    wgpuBufferRelease(buffer);
    return mapped;
}

bool writePng(const std::string& path, const Image& image, std::string& reason) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        reason = "libpng could not start";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        reason = "libpng failed to encode";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(&image.rgba[size_t{y} * image.width * 4]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(f) != 0 || std::ferror(f)) {
        reason = std::strerror(errno);
        std::fclose(f);
        return false;
    }
    if (std::fclose(f) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace efbshot
