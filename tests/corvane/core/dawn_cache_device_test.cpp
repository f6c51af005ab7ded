// The blob cache behind a real Dawn device on lavapipe: a first device stores what it
// compiles for a render pipeline; a second device loads it back.
#include "corvane/core/dawn_cache.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "corvane/core/config.h"
#include "corvane/core/log.h"
#include "platform/webgpu.h"
#include "tests/support/test_gpu.h"

namespace cache = corvane::gpu::cache;
namespace fs = std::filesystem;

namespace {

WGPUStringView sv(std::string_view s) { return WGPUStringView{s.data(), s.size()}; }

// The hooks and the log callback count into these, and the test reads them at the end. They are
// atomic so that calls from several threads still add up.
std::atomic<int> g_stores{0};
std::atomic<int> g_hits{0};
std::atomic<int> g_errors{0};

// Counts only loads that filled a buffer. A size query passes a null value, and a buffer of the
// wrong size gets back a size that differs from value_size; neither is a hit.
size_t load_hook(const void* key, size_t key_size, void* value, size_t value_size, void*) {
  const size_t size = cache::load(key, key_size, value, value_size);
  if (value != nullptr && size != 0 && size == value_size) ++g_hits;
  return size;
}

void store_hook(const void* key, size_t key_size, const void* value, size_t value_size, void*) {
  ++g_stores;
  cache::store(key, key_size, value, value_size);
}

// The message comes with a length, so it is printed with a precision instead of relying on a
// terminator.
void count_errors(corvane::LogLevel level, const char*, const char* message, uint32_t length) {
  if (level >= corvane::LogLevel::Error) {
    ++g_errors;
    fprintf(stderr, "%.*s\n", static_cast<int>(length), message);
  }
}

// Adds the cache hooks and one small pipeline to the shared test device. The destructor body runs
// before the base class destructor, so the device is destroyed while the base members still exist.
struct Gpu : testsupport::TestGpu {
  // A device with the cache hooks chained into its descriptor.
  bool create() {
    WGPURequestAdapterOptions opts{};
    opts.featureLevel = WGPUFeatureLevel_Core;
    opts.backendType = WGPUBackendType_Vulkan;
    WGPUDawnCacheDeviceDescriptor cache_desc{};
    cache_desc.chain.sType = WGPUSType_DawnCacheDeviceDescriptor;
    // Dawn makes this key part of its cache keys. Both devices must use the same one, or the
    // second could not find what the first stored.
    cache_desc.isolationKey = sv("corvane test");
    cache_desc.loadDataFunction = load_hook;
    cache_desc.storeDataFunction = store_hook;
    WGPUDeviceDescriptor ddesc{};
    // The chain points at a local, so cache_desc has to live until TestGpu::create returns.
    ddesc.nextInChain = &cache_desc.chain;
    ddesc.label = sv("cache test device");
    ddesc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    return TestGpu::create(opts, ddesc);
  }

  bool pipeline() {
    // One triangle that covers the whole clip square from -1 to 1. Nothing is drawn with it; it
    // only has to compile, and its text must stay the same for both devices to ask for the same
    // entries.
    static const char* kWgsl = R"(
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
  var p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return vec4f(0.25, 0.5, 0.75, 1.0); }
)";
    WGPUShaderSourceWGSL wgsl{};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    wgsl.code = sv(kWgsl);
    WGPUShaderModuleDescriptor mdesc{};
    mdesc.nextInChain = &wgsl.chain;
    WGPUShaderModule module = wgpuDeviceCreateShaderModule(device, &mdesc);

    WGPUColorTargetState target{};
    target.format = WGPUTextureFormat_RGBA8Unorm;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState frag{};
    frag.module = module;
    frag.entryPoint = sv("fs");
    frag.targetCount = 1;
    frag.targets = &target;
    WGPURenderPipelineDescriptor pdesc{};
    pdesc.vertex.module = module;
    pdesc.vertex.entryPoint = sv("vs");
    pdesc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    pdesc.primitive.frontFace = WGPUFrontFace_CCW;
    pdesc.primitive.cullMode = WGPUCullMode_None;
    pdesc.multisample.count = 1;
    pdesc.multisample.mask = 0xFFFFFFFFu;
    pdesc.fragment = &frag;
    // The scope catches a validation error from the pipeline creation, including one caused by an
    // invalid shader module. A non-null handle alone does not prove success.
    wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
    WGPURenderPipeline p = wgpuDeviceCreateRenderPipeline(device, &pdesc);
    // Starts as Unknown, so the function returns false unless the callback has really reported
    // NoError.
    WGPUErrorType error = WGPUErrorType_Unknown;
    WGPUPopErrorScopeCallbackInfo cb{};
    cb.mode = WGPUCallbackMode_WaitAnyOnly;
    cb.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView, void* u1, void*) {
      *static_cast<WGPUErrorType*>(u1) = type;
    };
    cb.userdata1 = &error;
    const bool popped = wait(wgpuDevicePopErrorScope(device, cb));
    if (p) wgpuRenderPipelineRelease(p);
    if (module) wgpuShaderModuleRelease(module);
    return popped && error == WGPUErrorType_NoError;
  }

  ~Gpu() {
    if (device) wgpuDeviceDestroy(device);
  }
};

// Counts through a separate connection while the cache still has the file open. Any failure leaves
// -1, so the caller's check for more than 0 fails for a missing table as well as for an empty one.
// The statement is finalized first because sqlite3_close refuses a connection with open
// statements.
int64_t rows(const fs::path& db_path) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM cache", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW) {
    n = sqlite3_column_int64(s, 0);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}

TEST(DawnCacheDevice, SecondDeviceLoadsWhatTheFirstStored) {
  // mkdtemp writes the final name over the X characters, so the template must be a writable array.
  char runtime[] = "/tmp/gf-xdg-XXXXXX";
  ASSERT_NE(mkdtemp(runtime), nullptr);
  setenv("XDG_RUNTIME_DIR", runtime, 1);
  char tmpl[] = "/tmp/gf-dawn-device-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string folder = tmpl;
  corvane::mutable_config().cache_path = folder.c_str();
  corvane::detail::g_log_callback = count_errors;

  {
    // The block ends the first device before the counters and the database are looked at, and
    // before the cache is closed.
    Gpu first;
    ASSERT_TRUE(first.create()) << "no Vulkan device";
    ASSERT_TRUE(first.pipeline());
  }
  EXPECT_GT(g_stores.load(), 0) << "Dawn stored nothing";
  EXPECT_GT(rows(fs::path(folder) / "dawn_cache.db"), 0);
  cache::close();  // the end of the first run

  {
    Gpu second;
    ASSERT_TRUE(second.create());
    ASSERT_TRUE(second.pipeline());
  }
  EXPECT_GT(g_hits.load(), 0) << "the second device loaded nothing";

  // Everything the second run used stays; nothing else was there to prune.
  cache::prune_unused();
  // Checked after the prune, so errors logged by either device or by the prune count.
  EXPECT_EQ(g_errors.load(), 0);
  // The database is closed before its folder is deleted, and the path setting is cleared while the
  // string it came from is still alive.
  cache::close();
  corvane::detail::g_log_callback = nullptr;
  corvane::mutable_config().cache_path = nullptr;
  fs::remove_all(folder);
  fs::remove_all(runtime);
}

}  // namespace
