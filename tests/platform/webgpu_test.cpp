// Proves the generated WebGPU declarations against Dawn on lavapipe: instance with timed
// waits, adapter, device, WGSL module, render pipeline, pass, texture-to-buffer copy and
// buffer map with the expected bytes, and immediate data behind "allow_unsafe_apis".
#include "platform/webgpu.h"
#include "platform/webgpu_names.h"
#include "tests/support/test_gpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

// The view borrows the characters and copies nothing, so the text must outlive the call that
// receives it. The length travels along, so no closing null is needed.
WGPUStringView sv(std::string_view s) { return WGPUStringView{s.data(), s.size()}; }

// Copies a library string into one the test owns. A null pointer gives "" before the length is
// looked at. WGPU_STRLEN is a marker for null-terminated text and not a count, so that case must
// not reach the two-argument constructor.
std::string str(WGPUStringView v) {
  if (!v.data) return {};
  return v.length == WGPU_STRLEN ? std::string(v.data) : std::string(v.data, v.length);
}

// 5,000,000,000 nanoseconds, which is 5 seconds; the Gpu constructor stores it in timeout_ns.
constexpr uint64_t kTimeout = 5'000'000'000ull;

// Mesa wants a private runtime folder; it is removed again when the tests end.
std::string g_runtime_dir;

// mkdtemp writes the final name over the X's and returns the same pointer, so tmpl has to be a
// writable array, and the name is copied out before the array goes out of scope. On failure
// g_runtime_dir stays empty and the environment is left as it was.
void private_runtime_dir() {
  char tmpl[] = "/tmp/gf-webgpu-XXXXXX";
  if (const char* made = mkdtemp(tmpl)) {
    g_runtime_dir = made;
    setenv("XDG_RUNTIME_DIR", made, 1);
  }
}

// Adds a queue and an error list to the shared test device. Its address is handed to the device's
// error callback as user data, so the object must stay in place for as long as the device can
// report errors.
struct Gpu : testsupport::TestGpu {
  // Stays null when the device could not be created, which SetUp checks for.
  WGPUQueue queue = nullptr;
  // Errors that no error scope caught, as "type: message". The tests expect this list to be empty
  // at their end.
  std::vector<std::string> errors;

  Gpu() { timeout_ns = kTimeout; }
  // A derived destructor body runs before the base destructor, so the queue reference is dropped
  // before the base part is torn down.
  ~Gpu() {
    if (queue) wgpuQueueRelease(queue);
  }
};

// One device serves the whole WebGpu suite. It exists from SetUpTestSuite to TearDownTestSuite and
// is null outside that span.
Gpu* g_gpu = nullptr;

// Fixture that creates the device once for all its tests and clears the error list before each
// one. Setup failures are not reported while the suite starts, but by SetUp, so each test fails
// with the name of the missing piece.
class WebGpu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // This comes first so that XDG_RUNTIME_DIR is already set when create() brings up the graphics
    // driver.
    private_runtime_dir();
    g_gpu = new Gpu;
    Gpu& g = *g_gpu;

    WGPURequestAdapterOptions opts{};
    opts.featureLevel = WGPUFeatureLevel_Core;
    opts.powerPreference = WGPUPowerPreference_HighPerformance;
    opts.backendType = WGPUBackendType_Vulkan;
    WGPUDeviceDescriptor ddesc{};
    ddesc.label = sv("test device");
    ddesc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    // The C interface takes a plain function pointer, so the lambda captures nothing and finds its
    // Gpu through userdata1. Errors raised inside a pushed error scope go to that scope and do not
    // arrive here.
    ddesc.uncapturedErrorCallbackInfo.callback = [](WGPUDevice const*, WGPUErrorType type,
                                                    WGPUStringView msg, void* u1, void*) {
      static_cast<Gpu*>(u1)->errors.push_back(std::string(webgpu::name_of(type)) + ": " +
                                              str(msg));
    };
    ddesc.uncapturedErrorCallbackInfo.userdata1 = &g;
    // An early return leaves the queue null, and SetUp then fails on the first handle that is
    // missing.
    if (!g.create(opts, ddesc)) return;
    g.queue = wgpuDeviceGetQueue(g.device);
  }

  static void TearDownTestSuite() {
    // The device goes before the folder, so the driver does not lose its runtime directory while
    // it is still in use.
    delete g_gpu;
    g_gpu = nullptr;
    if (!g_runtime_dir.empty()) std::filesystem::remove_all(g_runtime_dir);
  }

  // A failed ASSERT here keeps the test body from running, so the bodies may use the handles
  // without checking them. Clearing the list keeps one test's errors from failing the next.
  void SetUp() override {
    ASSERT_NE(g_gpu->instance, nullptr) << "no instance";
    ASSERT_NE(g_gpu->adapter, nullptr) << "no Vulkan adapter";
    ASSERT_NE(g_gpu->device, nullptr) << "no device";
    ASSERT_NE(g_gpu->queue, nullptr);
    g_gpu->errors.clear();
  }

  // Pops an error scope and answers its error type and message.
  std::pair<WGPUErrorType, std::string> pop_scope() {
    // The type starts as Unknown and ran as false, so a callback that never came cannot be taken
    // for a scope without errors.
    struct Out { WGPUErrorType type = WGPUErrorType_Unknown; std::string msg; bool ran = false; } out;
    WGPUPopErrorScopeCallbackInfo cb{};
    // In this mode the callback runs only inside a wait on its future, so it can write to the
    // local variable out while the wait below is in progress.
    cb.mode = WGPUCallbackMode_WaitAnyOnly;
    cb.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView msg,
                     void* u1, void*) {
      auto* o = static_cast<Out*>(u1);
      o->ran = status == WGPUPopErrorScopeStatus_Success;
      o->type = type;
      // The message is copied because the library's text is valid only during the callback.
      o->msg = str(msg);
    };
    cb.userdata1 = &out;
    // EXPECT is used because the ASSERT macros return without a value, which a function with a
    // result does not allow.
    EXPECT_TRUE(g_gpu->wait(wgpuDevicePopErrorScope(g_gpu->device, cb)));
    EXPECT_TRUE(out.ran);
    return {out.type, out.msg};
  }

  // Compiles WGSL text into a module that the caller must release. It opens no error scope itself:
  // a compile error goes to the scope the caller has pushed, or else to the uncaptured error
  // callback.
  WGPUShaderModule shader(std::string_view code) {
    WGPUShaderSourceWGSL wgsl{};
    // The descriptor sees just the generic chain header; sType tells the library that a WGSL
    // source struct surrounds it.
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    wgsl.code = sv(code);
    WGPUShaderModuleDescriptor desc{};
    desc.nextInChain = &wgsl.chain;
    desc.label = sv("test shader");
    return wgpuDeviceCreateShaderModule(g_gpu->device, &desc);
  }
};

// Enum values cross into the library as plain integers, so a header from another revision would
// still compile and silently ask for something else. Fixed numbers make such a shift visible.
TEST(WebGpuNames, ValuesAndNamesOfThisRevision) {
  EXPECT_EQ(WGPUTextureFormat_RGBA8Unorm, 0x12);
  EXPECT_EQ(WGPUTextureFormat_BC1RGBAUnorm, 0x2C);
  EXPECT_EQ(WGPUFeatureName_DualSourceBlending, 0x10);
  EXPECT_EQ(WGPUFeatureName_CoreFeaturesAndLimits, 0x12);
  EXPECT_EQ(WGPUFeatureName_ImplicitDeviceSynchronization, 0x50004);
  EXPECT_EQ(WGPUSType_DawnTogglesDescriptor, 0x0005000A);
  EXPECT_EQ(WGPUSType_DawnCacheDeviceDescriptor, 0x00050007);
  EXPECT_EQ(WGPUTextureUsage_RenderAttachment, 0x10u);
  EXPECT_STREQ(webgpu::name_of(WGPUTextureFormat_RGBA8Unorm), "RGBA8Unorm");
  EXPECT_STREQ(webgpu::name_of(WGPUTextureFormat_ASTC12x12UnormSrgb), "ASTC12x12UnormSrgb");
  EXPECT_STREQ(webgpu::name_of(WGPUTextureFormat_Undefined), "Undefined");
  // A value without a name gives an empty string and not null, so the error callbacks can build a
  // std::string from any result.
  EXPECT_STREQ(webgpu::name_of(static_cast<WGPUTextureFormat>(0x1234)), "");
  EXPECT_STREQ(webgpu::name_of(WGPUBackendType_Vulkan), "Vulkan");
  EXPECT_STREQ(webgpu::name_of(WGPUAdapterType_CPU), "CPU");
  EXPECT_STREQ(webgpu::name_of(WGPUPresentMode_Mailbox), "Mailbox");
  EXPECT_STREQ(webgpu::name_of(WGPUFeatureName_ImplicitDeviceSynchronization),
               "ImplicitDeviceSynchronization");
}

TEST_F(WebGpu, AdapterIsLavapipeAndOffersLargeTextures) {
  WGPUAdapterInfo info{};
  ASSERT_EQ(wgpuAdapterGetInfo(g_gpu->adapter, &info), WGPUStatus_Success);
  EXPECT_EQ(info.backendType, WGPUBackendType_Vulkan);
  EXPECT_EQ(info.adapterType, WGPUAdapterType_CPU);
  EXPECT_NE(str(info.device).find("llvmpipe"), std::string::npos) << str(info.device);
  // The strings in info belong to the library. They are freed after the last check that reads
  // them, and str() has made copies for those checks.
  wgpuAdapterInfoFreeMembers(info);

  WGPULimits limits{};
  ASSERT_EQ(wgpuAdapterGetLimits(g_gpu->adapter, &limits), WGPUStatus_Success);
  // 16384 is twice the 8192 that WebGPU guarantees by default, so this checks what the adapter
  // offers beyond the minimum.
  EXPECT_GE(limits.maxTextureDimension2D, 16384u);
  EXPECT_GE(limits.maxBindGroups, 4u);
  EXPECT_TRUE(wgpuAdapterHasFeature(g_gpu->adapter, WGPUFeatureName_TextureCompressionBC));
  EXPECT_TRUE(wgpuAdapterHasFeature(g_gpu->adapter, WGPUFeatureName_DualSourceBlending));
  EXPECT_TRUE(wgpuAdapterHasFeature(g_gpu->adapter, WGPUFeatureName_CoreFeaturesAndLimits));
}

// The limits record as this library lays it out: it writes every member up to
// maxImmediateSize (0 by default), which ends the record, and nothing after it.
TEST_F(WebGpu, LimitsRecordEndsWithTheImmediateSize) {
  // The 16 extra bytes lie behind the record and show a write past its end. The alignment is
  // needed because the bytes are used as a WGPULimits below.
  alignas(WGPULimits) unsigned char bytes[sizeof(WGPULimits) + 16];
  std::memset(bytes, 0xAB, sizeof bytes);
  auto* limits = reinterpret_cast<WGPULimits*>(bytes);
  // The fill pattern would otherwise be taken for a pointer to a chained struct and followed.
  limits->nextInChain = nullptr;
  ASSERT_EQ(wgpuAdapterGetLimits(g_gpu->adapter, limits), WGPUStatus_Success);
  const size_t end = offsetof(WGPULimits, maxImmediateSize) + sizeof(uint32_t);
  // The two 32-bit members are neighbours, with no gap between them.
  EXPECT_EQ(offsetof(WGPULimits, maxImmediateSize),
            offsetof(WGPULimits, maxComputeWorkgroupsPerDimension) + 4);
  EXPECT_GT(limits->maxComputeWorkgroupsPerDimension, 0u);
  EXPECT_EQ(limits->maxImmediateSize, 0u);
  // The record is checked in 4-byte words, so a 64-bit limit counts as two. A word that still
  // holds the fill pattern was not written. The chain pointer passes because it was set to null
  // above.
  for (size_t i = 0; i < end; i += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    EXPECT_NE(word, 0xABABABABu) << "member at " << i << " not written";
  }
  // Covers any padding at the record's end as well as the 16 guard bytes. ASSERT stops at the
  // first changed byte instead of reporting each one.
  for (size_t i = end; i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], 0xAB) << "byte " << i << " written";
}

// The work-done callback gets a message after the status, then the two user data pointers.
TEST_F(WebGpu, WorkDoneCallbackCarriesTheUserData) {
  struct Seen {
    int calls = 0;
    WGPUQueueWorkDoneStatus status{};
    void* second = nullptr;
  } seen;
  WGPUQueueWorkDoneCallbackInfo info{};
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = [](WGPUQueueWorkDoneStatus status, WGPUStringView, void* u1, void* u2) {
    auto* s = static_cast<Seen*>(u1);
    ++s->calls;
    s->status = status;
    s->second = u2;
  };
  // The two pointers are different known addresses. If the declared parameter order differed from
  // the library's, the callback would get the wrong one; g_runtime_dir serves here just as an
  // address to recognise.
  info.userdata1 = &seen;
  info.userdata2 = &g_runtime_dir;
  ASSERT_TRUE(g_gpu->wait(wgpuQueueOnSubmittedWorkDone(g_gpu->queue, info)));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.status, WGPUQueueWorkDoneStatus_Success);
  EXPECT_EQ(seen.second, &g_runtime_dir);
}

// A bind group layout entry carries the library's binding-array size: a layout of two entries
// with their bindings is accepted, and a binding array of 2 over a uniform buffer is refused.
TEST_F(WebGpu, BindGroupLayoutEntriesHaveTheBindingArraySize) {
  // The library steps through the entries by its own idea of their size. With a wrong size it
  // would find e[1] at the wrong place, which is why the accepted layout below has two entries and
  // not one.
  static_assert(sizeof(WGPUBindGroupLayoutEntry) == 120);
  // Each entry fills in one kind of binding; the other kinds stay zero, which means they are not
  // used.
  WGPUBindGroupLayoutEntry e[2]{};
  e[0].binding = 0;
  e[0].visibility = WGPUShaderStage_Fragment;
  e[0].sampler.type = WGPUSamplerBindingType_Filtering;
  e[1].binding = 1;
  e[1].visibility = WGPUShaderStage_Fragment;
  e[1].texture.sampleType = WGPUTextureSampleType_Float;
  e[1].texture.viewDimension = WGPUTextureViewDimension_2D;
  WGPUBindGroupLayoutDescriptor d{};
  d.entryCount = 2;
  d.entries = e;
  // Scopes form a stack on the device, so each push needs its own pop, with the call under test
  // between them.
  wgpuDevicePushErrorScope(g_gpu->device, WGPUErrorFilter_Validation);
  WGPUBindGroupLayout ok = wgpuDeviceCreateBindGroupLayout(g_gpu->device, &d);
  auto [type, msg] = pop_scope();
  EXPECT_EQ(type, WGPUErrorType_NoError) << msg;
  if (ok) wgpuBindGroupLayoutRelease(ok);

  WGPUBindGroupLayoutEntry array{};
  array.binding = 0;
  array.visibility = WGPUShaderStage_Fragment;
  array.bindingArraySize = 2;
  array.buffer.type = WGPUBufferBindingType_Uniform;
  d.entryCount = 1;
  d.entries = &array;
  wgpuDevicePushErrorScope(g_gpu->device, WGPUErrorFilter_Validation);
  WGPUBindGroupLayout refused = wgpuDeviceCreateBindGroupLayout(g_gpu->device, &d);
  auto [type2, msg2] = pop_scope();
  EXPECT_EQ(type2, WGPUErrorType_Validation) << msg2;
  // A refused object can still come back as a non-null handle that holds a reference, so the
  // handle is tested and not the error type.
  if (refused) wgpuBindGroupLayoutRelease(refused);
}

TEST_F(WebGpu, InvalidShaderIsReportedThroughAnErrorScope) {
  wgpuDevicePushErrorScope(g_gpu->device, WGPUErrorFilter_Validation);
  WGPUShaderModule m = shader("this is not wgsl");
  auto [type, msg] = pop_scope();
  EXPECT_EQ(type, WGPUErrorType_Validation);
  EXPECT_FALSE(msg.empty());
  if (m) wgpuShaderModuleRelease(m);
}

TEST_F(WebGpu, TriangleIsReadBackWithTheExpectedBytes) {
  constexpr uint32_t W = 64, H = 64;
  // 64 pixels of 4 bytes are exactly 256 bytes, so the rows follow each other without padding.
  constexpr uint32_t kRow = 256;  // bytesPerRow must be a multiple of 256
  // The triangle reaches to 3 on both axes and so covers the whole viewport. Positions are taken
  // at pixel centres: column 31 is at 31.5 and turns red, column 32 is at 32.5 and turns green.
  static const char* kWgsl = R"(
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
  var p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs(@builtin(position) pos: vec4f) -> @location(0) vec4f {
  if (pos.x < 32.0) { return vec4f(1.0, 0.0, 0.0, 1.0); }
  return vec4f(0.0, 1.0, 0.0, 0.5);
}
)";
  // This scope stays open until after the readback, so it collects validation errors from
  // creation, encoding and submission alike.
  wgpuDevicePushErrorScope(g_gpu->device, WGPUErrorFilter_Validation);
  WGPUShaderModule module = shader(kWgsl);

  WGPUColorTargetState target{};
  target.format = WGPUTextureFormat_RGBA8Unorm;
  // No blend state is set, so the shader's colour and alpha replace the clear colour unchanged.
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState frag{};
  frag.module = module;
  frag.entryPoint = sv("fs");
  frag.targetCount = 1;
  frag.targets = &target;
  WGPURenderPipelineDescriptor pdesc{};
  pdesc.label = sv("test pipeline");
  pdesc.vertex.module = module;
  pdesc.vertex.entryPoint = sv("vs");
  pdesc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  pdesc.primitive.frontFace = WGPUFrontFace_CCW;
  pdesc.primitive.cullMode = WGPUCullMode_None;
  pdesc.multisample.count = 1;
  pdesc.multisample.mask = 0xFFFFFFFFu;
  pdesc.fragment = &frag;
  WGPURenderPipeline pipeline = wgpuDeviceCreateRenderPipeline(g_gpu->device, &pdesc);

  WGPUTextureDescriptor tdesc{};
  tdesc.label = sv("target");
  tdesc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  tdesc.dimension = WGPUTextureDimension_2D;
  tdesc.size = {W, H, 1};
  tdesc.format = WGPUTextureFormat_RGBA8Unorm;
  tdesc.mipLevelCount = 1;
  tdesc.sampleCount = 1;
  WGPUTexture texture = wgpuDeviceCreateTexture(g_gpu->device, &tdesc);
  WGPUTextureView view = wgpuTextureCreateView(texture, nullptr);

  WGPUBufferDescriptor bdesc{};
  bdesc.label = sv("readback");
  // A buffer that can be mapped for reading may otherwise be just a copy target, so the pixels
  // need a buffer of their own.
  bdesc.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead;
  // 256 x 64 = 16384 bytes; one factor is widened so that the product is 64 bits like the field.
  bdesc.size = uint64_t{kRow} * H;
  WGPUBuffer buffer = wgpuDeviceCreateBuffer(g_gpu->device, &bdesc);

  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(g_gpu->device, nullptr);
  WGPURenderPassColorAttachment color{};
  color.view = view;
  // A 2D view has no depth slice. A plain zero would name slice 0 and be refused.
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {0.0, 0.0, 1.0, 1.0};
  WGPURenderPassDescriptor rp{};
  rp.label = sv("test pass");
  rp.colorAttachmentCount = 1;
  rp.colorAttachments = &color;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(enc, &rp);
  wgpuRenderPassEncoderSetPipeline(pass, pipeline);
  wgpuRenderPassEncoderSetViewport(pass, 0, 0, W, H / 2, 0, 1);  // bottom half stays clear
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass);

  WGPUTexelCopyTextureInfo src{};
  src.texture = texture;
  src.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo dst{};
  dst.buffer = buffer;
  dst.layout.bytesPerRow = kRow;
  dst.layout.rowsPerImage = H;
  WGPUExtent3D extent{W, H, 1};
  wgpuCommandEncoderCopyTextureToBuffer(enc, &src, &dst, &extent);
  WGPUCommandBuffer cmd = wgpuCommandEncoderFinish(enc, nullptr);
  wgpuQueueSubmit(g_gpu->queue, 1, &cmd);

  // The mapping completes once the submitted copy into the buffer has finished, so the bytes are
  // final when this returns.
  ASSERT_TRUE(g_gpu->map_read(buffer, bdesc.size));
  auto [type, msg] = pop_scope();
  EXPECT_EQ(type, WGPUErrorType_NoError) << msg;

  // The pointer is valid until the unmap below, so all pixel checks come before it.
  const auto* px = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer, 0, bdesc.size));
  ASSERT_NE(px, nullptr);
  auto at = [&](uint32_t x, uint32_t y) {
    // Byte offset of a pixel: (32, 0) is at 128, and (63, 63) is at 63 x 256 + 252 = 16380, the
    // last four bytes of the buffer.
    const uint8_t* p = px + y * kRow + x * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // The samples sit on both sides of the two borders: columns 31 and 32 for red and green, rows 31
  // and 32 for the drawn and the cleared half.
  EXPECT_EQ(at(0, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(at(31, 31), (std::vector<int>{255, 0, 0, 255}));
  // Alpha 0.5 becomes 0.5 x 255 = 127.5, which is stored as 128.
  EXPECT_EQ(at(32, 0), (std::vector<int>{0, 255, 0, 128}));
  EXPECT_EQ(at(63, 31), (std::vector<int>{0, 255, 0, 128}));
  EXPECT_EQ(at(0, 32), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(at(63, 63), (std::vector<int>{0, 0, 255, 255}));
  wgpuBufferUnmap(buffer);
  // The message after << is evaluated just when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(g_gpu->errors.empty()) << g_gpu->errors.front();

  // Submitting does not take over the command buffer, so the test releases it along with its other
  // handles.
  wgpuCommandBufferRelease(cmd);
  wgpuRenderPassEncoderRelease(pass);
  wgpuCommandEncoderRelease(enc);
  wgpuBufferRelease(buffer);
  wgpuTextureViewRelease(view);
  wgpuTextureRelease(texture);
  wgpuRenderPipelineRelease(pipeline);
  wgpuShaderModuleRelease(module);
}

// Immediate data in this library: with "allow_unsafe_apis" on the instance the adapter gives
// 16 bytes through the limits record (the feature is not listed, and the header's
// experimental limits struct is refused); a device asked for 64 is refused, one asked for 16
// takes a 16-byte layout, and a pass's SetImmediateData reaches the shader.
TEST(WebGpuImmediates, SixteenBytesReachTheShaderAndSixtyFourAreRefused) {
  if (g_runtime_dir.empty()) private_runtime_dir();
  static const char* const kToggles[] = {"allow_unsafe_apis"};
  WGPUDawnTogglesDescriptor toggles{};
  toggles.chain.sType = WGPUSType_DawnTogglesDescriptor;
  toggles.enabledToggleCount = 1;
  toggles.enabledToggles = kToggles;
  // The toggle belongs to the instance, so this test cannot share g_gpu and brings up its own. The
  // chain must be set before create() is called.
  Gpu g;
  g.instance_chain = &toggles.chain;
  WGPURequestAdapterOptions opts{};
  opts.featureLevel = WGPUFeatureLevel_Compatibility;
  opts.backendType = WGPUBackendType_Vulkan;
  WGPULimits wanted{};
  std::memset(&wanted, 0xFF, sizeof wanted);  // every limit undefined
  // The all-ones fill marks 32-bit and 64-bit limits alike as undefined, but it also fills the
  // chain pointer, which has to be null again.
  wanted.nextInChain = nullptr;
  wanted.maxImmediateSize = 64;
  WGPUDeviceDescriptor ddesc{};
  ddesc.requiredLimits = &wanted;
  ddesc.uncapturedErrorCallbackInfo.callback = [](WGPUDevice const*, WGPUErrorType type,
                                                  WGPUStringView msg, void* u1, void*) {
    static_cast<Gpu*>(u1)->errors.push_back(std::string(webgpu::name_of(type)) + ": " + str(msg));
  };
  ddesc.uncapturedErrorCallbackInfo.userdata1 = &g;
  // The call gets as far as the adapter and fails at the device. The adapter is kept and used for
  // the second request below.
  EXPECT_FALSE(g.create(opts, ddesc));
  ASSERT_NE(g.adapter, nullptr);
  EXPECT_EQ(g.device, nullptr);

  WGPULimits limits{};
  ASSERT_EQ(wgpuAdapterGetLimits(g.adapter, &limits), WGPUStatus_Success);
  EXPECT_EQ(limits.maxImmediateSize, 16u);
  EXPECT_FALSE(wgpuAdapterHasFeature(g.adapter, WGPUFeatureName_ChromiumExperimentalImmediateData));
  WGPUDawnExperimentalImmediateDataLimits experimental{};
  experimental.chain.sType = WGPUSType_DawnExperimentalImmediateDataLimits;
  // Reuses the limits record, whose values have been checked by now, to show that the library
  // rejects the chained struct.
  limits.nextInChain = &experimental.chain;
  EXPECT_EQ(wgpuAdapterGetLimits(g.adapter, &limits), WGPUStatus_Error);

  // ddesc still points at wanted, so changing this one field changes the next request.
  wanted.maxImmediateSize = 16;
  WGPURequestDeviceCallbackInfo dcb{};
  dcb.mode = WGPUCallbackMode_WaitAnyOnly;
  dcb.callback = [](WGPURequestDeviceStatus status, WGPUDevice d, WGPUStringView, void* u1, void*) {
    if (status == WGPURequestDeviceStatus_Success) *static_cast<WGPUDevice*>(u1) = d;
  };
  // The device is stored in g itself, so it is held in the same place as one made by create().
  dcb.userdata1 = &g.device;
  ASSERT_TRUE(g.wait(wgpuAdapterRequestDevice(g.adapter, &ddesc, dcb)));
  ASSERT_NE(g.device, nullptr);
  const WGPUDevice device = g.device;
  WGPULimits granted{};
  ASSERT_EQ(wgpuDeviceGetLimits(device, &granted), WGPUStatus_Success);
  EXPECT_EQ(granted.maxImmediateSize, 16u);

  // Runs one creation call inside its own validation scope and returns "" when it raised no error,
  // or else the message. pop_scope cannot serve here because it works on g_gpu.
  const auto scoped = [&](auto&& create) {
    wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
    create();
    struct Out { WGPUErrorType type = WGPUErrorType_Unknown; std::string msg; } out;
    WGPUPopErrorScopeCallbackInfo cb{};
    cb.mode = WGPUCallbackMode_WaitAnyOnly;
    cb.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView msg, void* u1,
                     void*) {
      static_cast<Out*>(u1)->type = type;
      static_cast<Out*>(u1)->msg = str(msg);
    };
    cb.userdata1 = &out;
    EXPECT_TRUE(g.wait(wgpuDevicePopErrorScope(device, cb)));
    return out.type == WGPUErrorType_NoError ? std::string() : out.msg;
  };
  // Index 0 is the accepted 16-byte layout that the pipelines use; index 1 is the 64-byte request
  // that must be refused.
  WGPUPipelineLayout layouts[2] = {};
  for (uint32_t i = 0; i < 2; ++i) {
    WGPUPipelineLayoutDescriptor ld{};
    ld.immediateDataRangeByteSize = i == 0 ? 16 : 64;
    const std::string error = scoped([&] { layouts[i] = wgpuDeviceCreatePipelineLayout(device, &ld); });
    if (i == 0) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find("immediateSize (64) is larger than the maximum allowed (16)"),
                std::string::npos)
          << error;
    }
  }

  // Builds a shader around the given Block. The fragment colour is imm.v / 255, so an immediate
  // value of 10 is stored in the RGBA8Unorm target as byte 10 again. The caller releases the
  // module.
  const auto module = [&](const char* block) {
    const std::string code = std::string("enable chromium_experimental_immediate;\n") + block +
        "var<immediate> imm: Block;\n"
        "@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {\n"
        "  var p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));\n"
        "  return vec4f(p[i], 0.0, 1.0);\n"
        "}\n"
        "@fragment fn fs() -> @location(0) vec4f { return vec4f(imm.v) / 255.0; }\n";
    WGPUShaderSourceWGSL wgsl{};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    wgsl.code = WGPUStringView{code.c_str(), WGPU_STRLEN};
    WGPUShaderModuleDescriptor md{};
    md.nextInChain = &wgsl.chain;
    WGPUShaderModule m = nullptr;
    EXPECT_EQ(scoped([&] { m = wgpuDeviceCreateShaderModule(device, &md); }), "") << code;
    return m;
  };
  WGPUColorTargetState target{};
  target.format = WGPUTextureFormat_RGBA8Unorm;
  target.writeMask = WGPUColorWriteMask_All;
  const auto pipeline = [&](WGPUShaderModule m, std::string& error) {
    WGPUFragmentState frag{};
    frag.module = m;
    frag.entryPoint = sv("fs");
    frag.targetCount = 1;
    frag.targets = &target;
    WGPURenderPipelineDescriptor pd{};
    // With this explicit layout the shader's block is measured against the reserved 16 bytes; the
    // result of that check is what error reports.
    pd.layout = layouts[0];
    pd.vertex.module = m;
    pd.vertex.entryPoint = sv("vs");
    pd.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    pd.multisample.count = 1;
    pd.multisample.mask = 0xFFFFFFFFu;
    pd.fragment = &frag;
    WGPURenderPipeline p = nullptr;
    error = scoped([&] { p = wgpuDeviceCreateRenderPipeline(device, &pd); });
    return p;
  };
  // A 64-byte block in a 16-byte layout: only the pipeline is refused.
  WGPUShaderModule big = module("struct Block { v: vec4u, more: array<vec4u, 3>, };\n");
  std::string error;
  WGPURenderPipeline refused = pipeline(big, error);
  EXPECT_NE(error.find("immediate data (64) than the reserved amount (16)"), std::string::npos)
      << error;
  if (refused) wgpuRenderPipelineRelease(refused);
  wgpuShaderModuleRelease(big);

  WGPUShaderModule small = module("struct Block { v: vec4u, };\n");
  WGPURenderPipeline draws = pipeline(small, error);
  EXPECT_EQ(error, "");
  WGPUTextureDescriptor td{};
  td.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {1, 1, 1};
  td.format = WGPUTextureFormat_RGBA8Unorm;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  WGPUTexture texture = wgpuDeviceCreateTexture(device, &td);
  WGPUTextureView view = wgpuTextureCreateView(texture, nullptr);
  WGPUBufferDescriptor bd{};
  bd.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead;
  // A single row of 256 bytes, of which the copy fills the first four with the one pixel.
  bd.size = 256;
  WGPUBuffer buffer = wgpuDeviceCreateBuffer(device, &bd);
  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(device, nullptr);
  WGPURenderPassColorAttachment color{};
  color.view = view;
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  WGPURenderPassDescriptor rp{};
  rp.colorAttachmentCount = 1;
  rp.colorAttachments = &color;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(enc, &rp);
  wgpuRenderPassEncoderSetPipeline(pass, draws);
  const uint32_t words[4] = {10, 20, 30, 255};
  // Set inside the pass and before the draw that reads it. Four words of 4 bytes fill the whole
  // 16-byte range.
  wgpuRenderPassEncoderSetImmediateData(pass, 0, words, sizeof words);
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass);
  WGPUTexelCopyTextureInfo src{};
  src.texture = texture;
  src.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo dst{};
  dst.buffer = buffer;
  dst.layout.bytesPerRow = 256;
  dst.layout.rowsPerImage = 1;
  WGPUExtent3D extent{1, 1, 1};
  wgpuCommandEncoderCopyTextureToBuffer(enc, &src, &dst, &extent);
  WGPUCommandBuffer cmd = wgpuCommandEncoderFinish(enc, nullptr);
  WGPUQueue queue = wgpuDeviceGetQueue(device);
  wgpuQueueSubmit(queue, 1, &cmd);
  ASSERT_TRUE(g.map_read(buffer, 256));
  const auto* px = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer, 0, 256));
  ASSERT_NE(px, nullptr);
  // The clear colour is zero, so these four values can come just from the immediate data.
  EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{10, 20, 30, 255}));
  wgpuBufferUnmap(buffer);
  EXPECT_TRUE(g.errors.empty()) << g.errors.front();

  // These handles are released before g leaves scope and takes its device with it.
  wgpuQueueRelease(queue);
  wgpuCommandBufferRelease(cmd);
  wgpuRenderPassEncoderRelease(pass);
  wgpuCommandEncoderRelease(enc);
  wgpuBufferRelease(buffer);
  wgpuTextureViewRelease(view);
  wgpuTextureRelease(texture);
  wgpuRenderPipelineRelease(draws);
  wgpuShaderModuleRelease(small);
  for (WGPUPipelineLayout l : layouts)
    if (l) wgpuPipelineLayoutRelease(l);
}

}  // namespace
