/*
 * Records the GPU work of a readback job and carries its bytes back to the CPU. encode_job runs
 * the gather or pack shader into one shared pack buffer, copies the result into a staging buffer
 * borrowed from a pool, and queues the map for after submission. on_mapped then hands the mapped
 * bytes to complete_job and returns the staging buffer. The enabled flag gates both encoding and
 * pooling, so initialize sets it after the pipelines exist and shutdown clears it before dropping
 * them. The pool has its own mutex because buffers can come back on whatever thread WebGPU runs
 * the map callback.
 */
#include "corvane/gfx/readback_gpu.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/core/log.h"
#include "corvane/texture/tex_copy_conv.h"
#include "corvane/texture/texture.h"
#include "platform/webgpu_names.h"

namespace corvane::gfx::readback::gpu {

namespace {

constexpr LogModule Log{"corvane::gfx::readback"};

constexpr const char* kHelpers = R"(
fn unorm8(c: vec4f) -> vec4u {
  return vec4u(clamp(c, vec4f(0.0), vec4f(1.0)) * 255.0 + 0.5);
}

fn efb_quantize_rgba6(v: vec4u) -> vec4u {
  return (v & vec4u(0xfcu)) | (v >> vec4u(6u));
}

fn efb_quantize(v: vec4u, pixelFormat: u32) -> vec4u {
  if (pixelFormat == 1u) {
    return efb_quantize_rgba6(v);
  }
  if (pixelFormat == 2u) {
    return vec4u((v.r & 0xf8u) | (v.r >> 5u), (v.g & 0xfcu) | (v.g >> 6u),
                 (v.b & 0xf8u) | (v.b >> 5u), 255u);
  }
  return vec4u(v.rgb, 255u);
}
)";

// Each invocation writes one output word. The binary search finds the last job whose outWord is
// not above that word, so jobs must be sorted by outWord and the first must start at 0. The rest,
// word - outWord, is a row-major index into the job's rectangle. target_coord scales the pixel
// centre: v = 3 at scale 2/1 gives 7 * 2 / 2 = 7, clamped to the last texel. The Job and Params
// field order is a byte layout the CPU side has to match.
constexpr const char* kGatherBody = R"(
struct Job {
  x: u32,
  y: u32,
  width: u32,
  height: u32,
  outWord: u32,
  color: u32,
  alphaMode: u32,
  pixelFormat: u32,
};

struct Params {
  jobCount: u32,
  totalWords: u32,
  _pad0: u32,
  _pad1: u32,
  scaleNumX: u32,
  scaleDenX: u32,
  scaleNumY: u32,
  scaleDenY: u32,
  targetWidth: u32,
  targetHeight: u32,
  _pad2: u32,
  _pad3: u32,
};

@group(0) @binding(0) var depthTex: texture_depth_2d;
@group(0) @binding(1) var colorTex: texture_2d<f32>;
@group(0) @binding(2) var<storage, read> jobs: array<Job>;
@group(0) @binding(3) var<uniform> params: Params;
@group(0) @binding(4) var<storage, read_write> outWords: array<u32>;

fn target_coord(v: u32, num: u32, den: u32, size: u32) -> i32 {
  return i32(min(((2u * v + 1u) * num) / (2u * den), size - 1u));
}

@compute @workgroup_size(64, 1, 1)
fn cs_main(@builtin(global_invocation_id) id: vec3u,
           @builtin(num_workgroups) groups: vec3u) {
  let word = id.y * groups.x * 64u + id.x;
  if (word >= params.totalWords) {
    return;
  }
  var lo = 0u;
  var hi = params.jobCount;
  loop {
    if (hi - lo <= 1u) {
      break;
    }
    let mid = (lo + hi) / 2u;
    if (jobs[mid].outWord <= word) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  let job = jobs[lo];
  let local = word - job.outWord;
  let coord = vec2i(
      target_coord(job.x + local % job.width, params.scaleNumX, params.scaleDenX,
                   params.targetWidth),
      target_coord(job.y + local / job.width, params.scaleNumY, params.scaleDenY,
                   params.targetHeight));
  var value: u32;
  if (job.color == 0u) {
    value = gx_z24_from_depth(textureLoad(depthTex, coord, 0));
  } else {
    let c = efb_quantize(unorm8(textureLoad(colorTex, coord, 0)), job.pixelFormat);
    var alpha = c.a;
    if (job.alphaMode == 0u) {
      alpha = 0u;
    } else if (job.alphaMode == 1u) {
      alpha = 255u;
    }
    value = (alpha << 24u) | (c.r << 16u) | (c.g << 8u) | c.b;
  }
  outWords[word] = value;
}
)";

// Works backwards from an output byte: byte_at finds its tile, the texel inside the tile and which
// component of that texel it holds. In the default family, byte 33 of a tile is texel 0 in the
// second 32-byte half, component 2 + 1 = 3, which is blue. Texels beyond width or height read as
// zero, which fills partly covered tiles. In encoding 5, alpha of 224 or more takes the form with
// five bits per colour, the rest three alpha bits and four per colour. Four bytes are joined
// lowest first, so mapped memory shows them in byte order.
constexpr const char* kPackBody = R"(
struct Params {
  family: u32,
  encoding: u32,
  tileWidth: u32,
  tileHeight: u32,
  tileBytes: u32,
  tilesX: u32,
  width: u32,
  height: u32,
  srcWidth: u32,
  srcHeight: u32,
  wordCount: u32,
  outWord: u32,
  quantizeRgba6: u32,
  _pad0: u32,
  _pad1: u32,
  _pad2: u32,
};

@group(0) @binding(0) var src: texture_2d<f32>;
@group(0) @binding(1) var<uniform> params: Params;
@group(0) @binding(2) var<storage, read_write> outWords: array<u32>;

fn source_coord(v: u32, logical: u32, size: u32) -> i32 {
  return i32(min(((2u * v + 1u) * size) / (2u * logical), size - 1u));
}

fn load(x: u32, y: u32) -> vec4u {
  if (x >= params.width || y >= params.height) {
    return vec4u(0u);
  }
  let coord = vec2i(source_coord(x, params.width, params.srcWidth),
                    source_coord(y, params.height, params.srcHeight));
  var c = unorm8(textureLoad(src, coord, 0));
  if (params.quantizeRgba6 != 0u) {
    c = efb_quantize_rgba6(c);
  }
  return c;
}

fn nibble(v: u32) -> u32 {
  return (v * 15u + 127u) / 255u;
}

fn half(v: u32, component: u32) -> u32 {
  if (component == 0u) {
    return v >> 8u;
  }
  return v & 0xffu;
}

fn byte_at(o: u32) -> u32 {
  let tile = o / params.tileBytes;
  let within = o % params.tileBytes;
  let baseX = (tile % params.tilesX) * params.tileWidth;
  let baseY = (tile / params.tilesX) * params.tileHeight;
  var x: u32;
  var y: u32;
  var component = 0u;
  switch params.family {
    case 0u: {
      x = baseX + (within % 4u) * 2u;
      y = baseY + within / 4u;
    }
    case 1u: {
      x = baseX + within % 8u;
      y = baseY + within / 8u;
    }
    case 2u: {
      let t = within / 2u;
      x = baseX + t % 4u;
      y = baseY + t / 4u;
      component = within % 2u;
    }
    default: {
      let t = (within % 32u) / 2u;
      x = baseX + t % 4u;
      y = baseY + t / 4u;
      component = (within / 32u) * 2u + within % 2u;
    }
  }
  let c = load(x, y);
  switch params.encoding {
    case 0u: {
      return c.r;
    }
    case 1u: {
      return (nibble(c.r) << 4u) | nibble(load(x + 1u, y).r);
    }
    case 2u: {
      return (nibble(c.a) << 4u) | nibble(c.r);
    }
    case 3u: {
      if (component == 0u) {
        return c.a;
      }
      return c.r;
    }
    case 4u: {
      return half(((c.r >> 3u) << 11u) | ((c.g >> 2u) << 5u) | (c.b >> 3u), component);
    }
    case 5u: {
      if (c.a >= 224u) {
        return half(0x8000u | ((c.r >> 3u) << 10u) | ((c.g >> 3u) << 5u) | (c.b >> 3u),
                    component);
      }
      return half(((c.a >> 5u) << 12u) | ((c.r >> 4u) << 8u) | ((c.g >> 4u) << 4u) |
                  (c.b >> 4u), component);
    }
    default: {
      var argb = array<u32, 4>(c.a, c.r, c.g, c.b);
      return argb[component];
    }
  }
}

@compute @workgroup_size(64, 1, 1)
fn cs_main(@builtin(global_invocation_id) id: vec3u,
           @builtin(num_workgroups) groups: vec3u) {
  let word = id.y * groups.x * 64u + id.x;
  if (word >= params.wordCount) {
    return;
  }
  let o = word * 4u;
  outWords[params.outWord + word] = byte_at(o) | (byte_at(o + 1u) << 8u) |
                                    (byte_at(o + 2u) << 16u) | (byte_at(o + 3u) << 24u);
}
)";

using ComputePipelineRef =
    Ref<WGPUComputePipeline, wgpuComputePipelineAddRef, wgpuComputePipelineRelease>;

// The bind group layout is kept beside the pipeline because bind_group needs it for each job. Both
// are empty until initialize has built them.
struct Pipeline {
  BindGroupLayoutRef layout;
  ComputePipelineRef pipeline;
};

// An idle staging buffer. The pool owns one plain WebGPU reference to it, which passes to whoever
// takes the buffer out.
struct PooledBuffer {
  uint64_t size;
  WGPUBuffer buffer;
};

Pipeline g_gather;
Pipeline g_pack;
// Shared by all jobs, which write from offset 0. That works because each job's copy to its staging
// buffer is recorded right after its passes, before a later job can overwrite the words.
BufferRef g_pack_buffer;
uint64_t g_pack_size = 0;

// Guards g_pool and g_pool_total, which must change together: the total is the sum of the sizes in
// the pool, and lent buffers are not part of it.
std::mutex g_pool_mutex;
std::vector<PooledBuffer> g_pool;
uint64_t g_pool_total = 0;

// What the map callback keeps alive.
struct MapRequest {
  std::shared_ptr<Job> job;
  // Owned by the request while the map is pending. The job no longer holds it, so the Job
  // destructor cannot give back a buffer that is still being mapped.
  WGPUBuffer buffer;
  uint64_t size;
};

// The returned Pipeline adopts the layout and pipeline references. The shader module and pipeline
// layout are needed just for creation and are released here, since the pipeline keeps what it uses
// alive. `source` has to outlive the call because the descriptor points into it.
Pipeline build(const char* label, const std::string& source, const corvane::gpu::LayoutEntry* entries,
               size_t count) {
  const WGPUDevice device = corvane::gpu::g_device;
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = corvane::gpu::string_view(source);
  WGPUShaderModuleDescriptor md{};
  md.nextInChain = &wgsl.chain;
  md.label = corvane::gpu::string_view(label);
  WGPUShaderModule module = wgpuDeviceCreateShaderModule(device, &md);
  const std::string layout_label = fmt::format("{} Bind Group Layout", label);
  Pipeline p;
  p.layout = BindGroupLayoutRef::adopt(
      corvane::gpu::create_bind_group_layout(device, layout_label.c_str(), entries, count));
  WGPUBindGroupLayout layouts[1] = {p.layout.get()};
  WGPUPipelineLayoutDescriptor ld{};
  ld.label = corvane::gpu::string_view(label);
  ld.bindGroupLayoutCount = 1;
  ld.bindGroupLayouts = layouts;
  WGPUPipelineLayout pipeline_layout = wgpuDeviceCreatePipelineLayout(device, &ld);
  WGPUComputePipelineDescriptor d{};
  d.label = corvane::gpu::string_view(label);
  d.layout = pipeline_layout;
  d.compute.module = module;
  d.compute.entryPoint = corvane::gpu::string_view("cs_main");
  p.pipeline = ComputePipelineRef::adopt(wgpuDeviceCreateComputePipeline(device, &d));
  wgpuPipelineLayoutRelease(pipeline_layout);
  wgpuShaderModuleRelease(module);
  return p;
}

corvane::gpu::LayoutEntry compute_entry(uint32_t binding) {
  corvane::gpu::LayoutEntry e{};
  e.binding = binding;
  e.visibility = WGPUShaderStage_Compute;
  return e;
}

// View dimension is 2D and multisampling stays off, so a multisampled view cannot be bound to
// these entries.
corvane::gpu::LayoutEntry texture_entry(uint32_t binding, WGPUTextureSampleType type) {
  corvane::gpu::LayoutEntry e = compute_entry(binding);
  e.texture.sampleType = type;
  e.texture.viewDimension = WGPUTextureViewDimension_2D;
  return e;
}

corvane::gpu::LayoutEntry buffer_entry(uint32_t binding, WGPUBufferBindingType type) {
  corvane::gpu::LayoutEntry e = compute_entry(binding);
  e.buffer.type = type;
  return e;
}

// Binding numbers, order and types here must agree with the @binding declarations in the shader
// texts. The colour inputs can be unfilterable because the shaders read them with textureLoad and
// use no sampler.
void build_pipelines() {
  const corvane::gpu::LayoutEntry gather[5] = {
      texture_entry(0, WGPUTextureSampleType_Depth),
      texture_entry(1, WGPUTextureSampleType_UnfilterableFloat),
      buffer_entry(2, WGPUBufferBindingType_ReadOnlyStorage),
      buffer_entry(3, WGPUBufferBindingType_Uniform),
      buffer_entry(4, WGPUBufferBindingType_Storage),
  };
  g_gather = build("Readback EFB Gather", gather_shader_source(), gather, 5);
  const corvane::gpu::LayoutEntry pack[3] = {
      texture_entry(0, WGPUTextureSampleType_UnfilterableFloat),
      buffer_entry(1, WGPUBufferBindingType_Uniform),
      buffer_entry(2, WGPUBufferBindingType_Storage),
  };
  g_pack = build("Readback Copy Pack", pack_shader_source(), pack, 3);
}

WGPUBuffer new_buffer(const char* label, uint64_t size, WGPUBufferUsage usage) {
  WGPUBufferDescriptor d{};
  d.label = corvane::gpu::string_view(label);
  d.usage = usage;
  d.size = size;
  return wgpuDeviceCreateBuffer(corvane::gpu::g_device, &d);
}

// The shaders rebuild a linear word index from the row width, so the same x count must reach both
// the dispatch and num_workgroups. Taking it from dispatch_for keeps that true for large jobs
// split into several rows.
void dispatch(WGPUComputePassEncoder pass, uint32_t words) {
  const Dispatch d = dispatch_for(words);
  wgpuComputePassEncoderDispatchWorkgroups(pass, d.x, d.y, d.z);
}

WGPUBindGroup bind_group(const char* label, const Pipeline& p, const WGPUBindGroupEntry* entries,
                         size_t count) {
  WGPUBindGroupDescriptor d{};
  d.label = corvane::gpu::string_view(label);
  d.layout = p.layout.get();
  d.entryCount = count;
  d.entries = entries;
  return wgpuDeviceCreateBindGroup(corvane::gpu::g_device, &d);
}

WGPUBindGroupEntry texture_binding(uint32_t binding, WGPUTextureView view) {
  WGPUBindGroupEntry e{};
  e.binding = binding;
  e.textureView = view;
  return e;
}

WGPUBindGroupEntry buffer_binding(uint32_t binding, WGPUBuffer buffer, uint64_t offset,
                                  uint64_t size) {
  WGPUBindGroupEntry e{};
  e.binding = binding;
  e.buffer = buffer;
  e.offset = offset;
  e.size = size;
  return e;
}

// Must not be called for an empty job, as a zero-sized buffer binding is invalid. The length of
// job.points bounds the shader's runtime-sized array, and 48 bytes are the twelve words of its
// Params. Surplus invocations of the last workgroup stop at totalWords.
void encode_gather(WGPUCommandEncoder encoder, const Job& job) {
  const SharedResources& shared = *shared_resources();
  const WGPUBindGroupEntry entries[5] = {
      texture_binding(0, job.depth_view.get()),
      texture_binding(1, job.color_view.get()),
      buffer_binding(2, shared.storage_buffer, range_offset(job.points), range_length(job.points)),
      buffer_binding(3, shared.uniform_buffer, range_offset(job.params), 48),
      buffer_binding(4, g_pack_buffer.get(), 0, job.output_bytes),
  };
  BindGroupRef group =
      BindGroupRef::adopt(bind_group("Readback EFB Gather Bind Group", g_gather, entries, 5));
  WGPUComputePassDescriptor pd{};
  pd.label = corvane::gpu::string_view("Readback EFB Gather");
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, &pd);
  wgpuComputePassEncoderSetPipeline(pass, g_gather.pipeline.get());
  wgpuComputePassEncoderSetBindGroup(pass, 0, group.get(), 0, nullptr);
  dispatch(pass, job.point_count);
  wgpuComputePassEncoderEnd(pass);
  wgpuComputePassEncoderRelease(pass);
}

// All copies of a job share one compute pass, with a bind group per item because texture and
// parameter block differ. The output binding covers the whole job for each item; the outWord in
// the item's own 64-byte block places its words, so items must not overlap.
void encode_pack(WGPUCommandEncoder encoder, const Job& job) {
  const SharedResources& shared = *shared_resources();
  WGPUComputePassDescriptor pd{};
  pd.label = corvane::gpu::string_view("Readback Copy Pack");
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, &pd);
  wgpuComputePassEncoderSetPipeline(pass, g_pack.pipeline.get());
  for (const CopyPackItem& item : job.copies) {
    const WGPUBindGroupEntry entries[3] = {
        texture_binding(0, item.texture->view.get()),
        buffer_binding(1, shared.uniform_buffer, range_offset(item.params), 64),
        buffer_binding(2, g_pack_buffer.get(), 0, job.output_bytes),
    };
    BindGroupRef group =
        BindGroupRef::adopt(bind_group("Readback Copy Pack Bind Group", g_pack, entries, 3));
    wgpuComputePassEncoderSetBindGroup(pass, 0, group.get(), 0, nullptr);
    dispatch(pass, item.words);
  }
  wgpuComputePassEncoderEnd(pass);
  wgpuComputePassEncoderRelease(pass);
}

// Takes ownership of the request and of its staging buffer. The mapped pointer dies with the
// unmap, so complete_job has to be done with the bytes before it. The unmap in turn comes before
// release_job, because a pooled buffer may be lent at once and a mapped one cannot be a copy
// destination. After a failed map the buffer is released and never pooled.
void on_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
  auto* request = static_cast<MapRequest*>(userdata1);
  const Job& job = *request->job;
  if (status == WGPUMapAsyncStatus_Success) {
    if (job.output_bytes == 0) {
      complete_job(job, {});
    } else if (const void* p = wgpuBufferGetConstMappedRange(request->buffer, 0, job.output_bytes)) {
      complete_job(job, {static_cast<const uint8_t*>(p), job.output_bytes});
    } else {
      report_failure("mapped range unavailable");
    }
    wgpuBufferUnmap(request->buffer);
    release_job(request->buffer, request->size);
  } else {
    report_failure(fmt::format("buffer mapping {}: {}",
                               webgpu::name_of(status),
                               corvane::gpu::to_string_view(message)));
    wgpuBufferRelease(request->buffer);
  }
  // Comes last: `job` refers into the request, and this may drop the final reference to the job.
  delete request;
}

void map_staging(std::shared_ptr<Job> job) {
  // The exchange moves the staging buffer out of the job, leaving null there, so it has one owner
  // from here on.
  auto* request = new MapRequest{job, std::exchange(job->staging, nullptr), job->staging_size};
  const int32_t forced = detail::g_forced_map_status.load();
  if (forced != 0) {
    on_mapped(static_cast<WGPUMapAsyncStatus>(forced), corvane::gpu::string_view("forced"),
              request, nullptr);
    return;
  }
  WGPUBufferMapCallbackInfo info{};
  // Allows the callback to run on any thread, even before wgpuBufferMapAsync returns. The request
  // may be deleted by then, so nothing after the call may touch it.
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.callback = on_mapped;
  info.userdata1 = request;
  wgpuBufferMapAsync(request->buffer, WGPUMapMode_Read, 0, request->job->output_bytes, info);
}

}  // namespace

namespace detail {
std::atomic<int32_t> g_forced_map_status{0};
}

std::string gather_shader_source() {
  return std::string(tex_copy_conv::gx_z24_from_depth_source()) + kHelpers + kGatherBody;
}

std::string pack_shader_source() { return std::string(kHelpers) + kPackBody; }

// Rounding to powers of two leaves few distinct sizes, which is what lets the exact-size search of
// the pool find matches. 0 and 200 give 256, 300 gives 512, 1024 stays 1024.
uint64_t buffer_size_for(uint64_t bytes) { return std::bit_ceil(std::max<uint64_t>(bytes, 256)); }

// Zero words still give one workgroup. 100 words need 2 groups in one row; 4194304 words need
// 65536 groups, one more than WebGPU's default limit per dimension, and become 2 rows of 65535.
// The grid may exceed the need, so the shaders test the word index themselves.
Dispatch dispatch_for(uint32_t words) {
  if (words == 0) return {1, 1, 1};
  const uint32_t groups = (words + 63) / 64;
  return {std::min(groups, 65535u), (groups + 65534) / 65535, 1};
}

// When it returns early, the flag stays as it was and no pipeline is built; encode_job then
// reports a failure for a job if readback is disabled. The MSAA test is needed because the gather
// shader binds single-sample textures.
void initialize() {
  if (!corvane::gpu::g_has_core_features) {
    Log.info("Asynchronous readback is unavailable without core WebGPU features");
    return;
  }
  if (get_sample_count() >= 2) {
    Log.info("Asynchronous readback is unavailable with MSAA");
    return;
  }
  build_pipelines();
  set_enabled(true);
}

void shutdown() {
  if (is_enabled()) {
    set_enabled(false);
    g_gather = Pipeline{};
    g_pack = Pipeline{};
  }
  g_pack_buffer.reset();
  g_pack_size = 0;
  std::vector<PooledBuffer> pooled;
  {
    std::lock_guard lock(g_pool_mutex);
    // Swapping the list out lets the buffers be released after the lock is dropped, with the pool
    // already empty and its total at zero.
    pooled.swap(g_pool);
    g_pool_total = 0;
  }
  for (PooledBuffer& b : pooled) wgpuBufferRelease(b.buffer);
}

// Takes over the caller's reference in both outcomes; null is ignored. A buffer that fills the
// pool exactly is kept: with 12 MiB pooled, 4 MiB more fits, while 8 MiB is released.
void release_job(WGPUBuffer buffer, uint64_t size) {
  if (buffer == nullptr) return;
  {
    // The flag is read under the pool mutex: shutdown clears it before it empties the pool,
    // so a buffer returned while it runs is never left behind in the pool.
    std::lock_guard lock(g_pool_mutex);
    if (is_enabled() && g_pool_total + size <= kPoolLimit) {
      g_pool.push_back({size, buffer});
      g_pool_total += size;
      return;
    }
  }
  wgpuBufferRelease(buffer);
}

// Grows and never shrinks until shutdown. Old contents are not carried over, so it must run before
// a job's passes are recorded, not between them and the copy.
void create_pack_buffer(uint64_t bytes) {
  if (g_pack_buffer && g_pack_size >= bytes) return;
  g_pack_size = buffer_size_for(bytes);
  g_pack_buffer = BufferRef::adopt(new_buffer(
      "Readback Pack Buffer", g_pack_size, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc));
}

WGPUBuffer create_staging_buffer(uint64_t size) {
  {
    std::lock_guard lock(g_pool_mutex);
    auto it = std::find_if(g_pool.begin(), g_pool.end(),
                           [&](const PooledBuffer& b) { return b.size == size; });
    if (it != g_pool.end()) {
      WGPUBuffer buffer = it->buffer;
      // The buffer leaves the pool while lent, so two jobs can never hold the same one.
      g_pool.erase(it);
      g_pool_total -= size;
      return buffer;
    }
  }
  return new_buffer("Readback Staging Buffer", size,
                    WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
}

void encode_job(WGPUCommandEncoder encoder, gfx::detail::FramePacket& packet,
                const std::shared_ptr<Job>& job) {
  if (!is_enabled()) {
    report_failure("readback GPU resources are not initialized");
    return;
  }
  // Both buffers are settled before any pass is recorded, since the bind groups capture the pack
  // buffer as it is at that moment.
  create_pack_buffer(job->output_bytes);
  // A job encoded again would otherwise lose the reference to the staging buffer from its earlier
  // round.
  if (job->staging != nullptr) wgpuBufferRelease(job->staging);
  job->staging_size = buffer_size_for(job->output_bytes);
  job->staging = create_staging_buffer(job->staging_size);
  if (job->output_bytes != 0) {  // an empty capture has nothing to bind
    if (job->kind == kJobCopyPack)
      encode_pack(encoder, *job);
    else
      encode_gather(encoder, *job);
    // WebGPU requires the copy size to be a multiple of 4, so output_bytes must be whole words.
    wgpuCommandEncoderCopyBufferToBuffer(encoder, g_pack_buffer.get(), 0, job->staging, 0,
                                         job->output_bytes);
  }
  // Mapping has to wait for the submit: a buffer with a map pending may not be used by submitted
  // commands. The closure shares ownership of the job until then. An empty job takes this path
  // too, so its result is still published.
  packet.post_submit.push_back([job] { map_staging(job); });
}

uint64_t pool_bytes() {
  std::lock_guard lock(g_pool_mutex);
  return g_pool_total;
}

size_t pool_count() {
  std::lock_guard lock(g_pool_mutex);
  return g_pool.size();
}

uint64_t pack_buffer_size() { return g_pack_size; }

}  // namespace corvane::gfx::readback::gpu
