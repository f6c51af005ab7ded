/*
 * Copies GPU textures into ordinary memory as tightly packed rows and saves RGBA images as PNG
 * files. Both readEfb, which takes the current colour target, and drawToRgba8, which first renders
 * into a temporary texture, go through readTexture, which blocks until the copy has arrived. They
 * use the device, queue and instance held in corvane::gpu, so these must be set up first. An empty
 * vector or a false result means failure, and writePng also gives a reason.
 */
#include "efb_shot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <png.h>

#include "corvane/core/gpu.h"
#include "corvane/gfx/frame.h"

namespace efbshot {

// Returns height rows of width * texelBytes bytes each, or an empty vector if the buffer could not
// be mapped in time. The texture needs the CopySrc usage, and texelBytes must match its format.
std::vector<uint8_t> readTexture(WGPUTexture texture, uint32_t width, uint32_t height, uint32_t texelBytes) {
    namespace gpu = corvane::gpu;
    const uint32_t tight = width * texelBytes;
    // WebGPU wants bytesPerRow to be a multiple of 256 in such copies. A width of 100 at 4 bytes
    // gives 400, rounded up to 512; 256 stays 256.
    const uint32_t row = (tight + 255) & ~255u;
    const uint64_t size = uint64_t{row} * height;
    WGPUBufferDescriptor bd{};
    bd.label = gpu::string_view("Texture read-back buffer");
    bd.size = size;
    bd.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    WGPUBuffer buffer = wgpuDeviceCreateBuffer(gpu::g_device, &bd);
    WGPUCommandEncoderDescriptor ed{};
    ed.label = gpu::string_view("Texture read-back encoder");
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, &ed);
    WGPUTexelCopyTextureInfo src{};
    src.texture = texture;
    src.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferInfo dst{};
    dst.buffer = buffer;
    dst.layout.bytesPerRow = row;
    dst.layout.rowsPerImage = height;
    const WGPUExtent3D extent{width, height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &src, &dst, &extent);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(gpu::g_queue, 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);

    // The callback writes to this local through userdata1. In WaitAnyOnly mode it runs only inside
    // a wait on its future, so the variable is still alive then.
    bool mapped = false;
    WGPUBufferMapCallbackInfo cb{};
    cb.mode = WGPUCallbackMode_WaitAnyOnly;
    cb.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* u1, void*) {
        *static_cast<bool*>(u1) = status == WGPUMapAsyncStatus_Success;
    };
    cb.userdata1 = &mapped;
    WGPUFutureWaitInfo wait{wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size, cb), 0};
    // Waits at most 30 seconds, given in nanoseconds. On a timeout or a failed mapping, mapped
    // stays false and the result is empty.
    wgpuInstanceWaitAny(gpu::g_instance, 1, &wait, 30'000'000'000ull);
    std::vector<uint8_t> out;
    if (mapped) {
        const auto* p = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer, 0, size));
        out.resize(size_t{tight} * height);
        // Leaves out the padding at each row's end: with the numbers above, row 1 is read from
        // offset 512 and stored at 400. It must finish before the unmap, which invalidates p.
        for (uint32_t y = 0; y < height; ++y) std::memcpy(&out[size_t{y} * tight], p + size_t{y} * row, tight);
        wgpuBufferUnmap(buffer);
    }
    wgpuBufferRelease(buffer);
    return out;
}

// The pipeline has to suit the pass built here: one RGBA8Unorm colour target, one sample, no depth
// attachment, and bindings in group 0 only.
std::vector<uint8_t> drawToRgba8(WGPURenderPipeline pipeline, const WGPUBindGroupEntry* entries,
                                 size_t entryCount, uint32_t width, uint32_t height, const char* label) {
    namespace gpu = corvane::gpu;
    WGPUTextureDescriptor td{};
    td.label = gpu::string_view(label);
    // CopySrc is there for readTexture, which copies out of this texture after the draw.
    td.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    td.dimension = WGPUTextureDimension_2D;
    td.size = {width, height, 1};
    td.format = WGPUTextureFormat_RGBA8Unorm;
    td.mipLevelCount = 1;
    td.sampleCount = 1;
    WGPUTexture target = wgpuDeviceCreateTexture(gpu::g_device, &td);
    WGPUTextureView targetView = wgpuTextureCreateView(target, nullptr);
    WGPUBindGroupDescriptor bd{};
    bd.layout = wgpuRenderPipelineGetBindGroupLayout(pipeline, 0);
    bd.entryCount = entryCount;
    bd.entries = entries;
    WGPUBindGroup group = wgpuDeviceCreateBindGroup(gpu::g_device, &bd);
    // The layout getter hands over a reference of its own, and the bind group keeps what it needs,
    // so this one can go at once.
    wgpuBindGroupLayoutRelease(bd.layout);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, nullptr);
    WGPURenderPassColorAttachment ca{};
    ca.view = targetView;
    // A 2D view requires the undefined value; the zero from the initializer would mean slice 0 of
    // a 3D texture.
    ca.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    // The clear colour is left at zero, so pixels the draw doesn't cover come out as transparent
    // black.
    ca.loadOp = WGPULoadOp_Clear;
    ca.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor rp{};
    rp.colorAttachmentCount = 1;
    rp.colorAttachments = &ca;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &rp);
    wgpuRenderPassEncoderSetPipeline(pass, pipeline);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    // Three vertices without a vertex buffer: the vertex shader has to derive the positions from
    // the vertex index.
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(gpu::g_queue, 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);
    wgpuBindGroupRelease(group);
    // The draw was submitted earlier to the same queue, so the copy sees its result. The target
    // must live until this returns.
    std::vector<uint8_t> texels = readTexture(target, width, height, 4);
    wgpuTextureViewRelease(targetView);
    wgpuTextureRelease(target);
    return texels;
}

bool readEfb(Image& out) {
    namespace gpu = corvane::gpu;
    corvane::gfx::sync();
    const gpu::TextureWithSampler& t = gpu::efb_color_target();
    if (t.texture == nullptr || gpu::g_device == nullptr) return false;
    // The size is written before the read-back, so after a false result out may hold a new size
    // with no pixels.
    out.width = t.size.width;
    out.height = t.size.height;
    out.rgba = readTexture(t.texture, out.width, out.height, 4);
    if (out.rgba.empty()) return false;
    // The PNG writer expects red first. Swapping bytes 0 and 2 of each texel turns 10, 20, 30, 255
    // into 30, 20, 10, 255; sRGB values are not converted.
    if (t.format == WGPUTextureFormat_BGRA8Unorm || t.format == WGPUTextureFormat_BGRA8UnormSrgb)
        for (size_t i = 0; i < out.rgba.size(); i += 4) std::swap(out.rgba[i], out.rgba[i + 2]);
    return true;
}

// image.rgba must hold width * height * 4 bytes, as the rows are read without a check. A failure
// after the open leaves the partial file in place.
bool writePng(const std::string& path, const Image& image, std::string& reason) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        // libpng accepts null for either pointer here, so one branch serves both failures.
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        reason = "libpng could not start";
        return false;
    }
    // libpng reports errors by jumping back here with a nonzero value, so this must come before
    // the encoding calls. Don't add objects with destructors between here and
    // png_destroy_write_struct, since the jump would skip them.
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
    // Output is buffered, so a full disk may show up only at the flush. The reason is taken before
    // fclose, which can change errno.
    if (std::fflush(f) != 0 || std::ferror(f)) {
        reason = std::strerror(errno);
        std::fclose(f);
        return false;
    }
    // Closing can fail as well, and the stream is gone even then, so it must not be closed again.
    if (std::fclose(f) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace efbshot
