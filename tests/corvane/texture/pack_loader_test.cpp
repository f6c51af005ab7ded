// The loader workers: the pool size rule, previews of ".dds" files (complete, partial, none),
// PNG files without previews, block alignment, pausing, requests queued twice, stopping and
// restarting the pool, and virtual read callbacks that throw or run during their removal.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "corvane/core/gpu_features.h"
#include "corvane/texture/loader.h"
#include "corvane/texture/pack.h"
#include "corvane/texture/replacement.h"
#include "log_capture.h"
#include "pack_images.h"
#include "tests/support/temp_dir.h"

namespace tex = corvane::texture;
namespace fs = std::filesystem;
using pack_test::make_dds;
using pack_test::make_png;
using pack_test::write;
using texture_test::LogCapture;

namespace {

// Runs the loader's worker pool on small generated images and checks what it stores, logs and
// counts. Registering a ".dds" file or virtual entry queues a preview load by itself, while a PNG
// job has to be queued by hand. Tests then block in wait_for_completed_loads and read previews,
// queue counts and worker numbers through tex::detail. The pool, its settings and the BC flag are
// process-wide, so tests put them back.
constexpr uint32_t kWait = 60000;  // ms; only a fault makes a wait run out

class Loader : public ::testing::Test {
 protected:
  // The temporary folder is a member and outlives this call, so the pack files still exist while
  // shutdown runs. The BC flag is global and would otherwise reach later tests.
  void TearDown() override {
    tex::shutdown();
    corvane::gpu::g_has_bc_textures = false;
  }
  fs::path pack() const { return fs::path(dir.path()) / "pack"; }
  // The name gives both the file and its key, so it must parse: an empty optional is dereferenced
  // otherwise. The file is written first because registering a ".dds" may start reading it at
  // once.
  tex::ReplacementHandle add(const std::string& name, const pack_test::Bytes& bytes) {
    write(pack() / name, bytes);
    return tex::register_replacement_file(*tex::parse_file_name(name), pack() / name, 0);
  }
  testsupport::TempDir dir;
};

// Threads of this process whose name is `name`.
size_t threads_named(const std::string& name) {
  size_t n = 0;
  std::error_code ec;
  // Linux lists one folder per thread here. Where the path does not exist, the error code leaves
  // the loop empty and the count 0.
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // Adds 1 or 0. A thread that ended since the listing fails the read and adds 0.
    n += std::getline(comm, line) && line == name;
  }
  return n;
}

// The rows follow half the argument, rounded down and held between 1 and 4: 0 gives 1, 6 gives 3,
// and 10 gives 4 instead of 5.
TEST(LoaderCount, Table) {
  const uint32_t table[][2] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {6, 3},
                               {8, 4}, {9, 4}, {10, 4}, {16, 4}, {32, 4}};
  for (const auto& row : table) EXPECT_EQ(tex::worker_count_for(row[0]), row[1]) << row[0];
}

// A preview keeps the levels from 64x64 down. The small file's seven levels, 64 to 1, are kept
// whole; the big one has eleven and loses 1024, 512, 256 and 128, leaving seven. The flat file has
// no level that small, so its load completes without storing a preview.
TEST_F(Loader, Previews) {
  const tex::ReplacementHandle small = add("tex1_64x64_0001_6.dds", make_dds(64, 64, 7));
  const tex::ReplacementHandle big = add("tex1_1024x1024_0002_6.dds", make_dds(1024, 1024, 11));
  const tex::ReplacementHandle flat = add("tex1_1024x1024_0003_6.dds", make_dds(1024, 1024, 1));
  const tex::ReplacementHandle png = add("tex1_64x64_0004_6.png", make_png(64, 64));
  for (const auto* h : {&small, &big, &flat})
    ASSERT_TRUE(tex::wait_for_completed_loads(h->id, 1, kWait));
  const tex::detail::PreviewState s = tex::detail::preview_state(small.target, small.id);
  EXPECT_TRUE(s.stored);
  EXPECT_TRUE(s.complete);
  EXPECT_EQ(s.width, 64u);
  EXPECT_EQ(s.mip_count, 7u);
  const tex::detail::PreviewState b = tex::detail::preview_state(big.target, big.id);
  EXPECT_TRUE(b.stored);
  EXPECT_FALSE(b.complete);
  EXPECT_EQ(b.width, 64u);  // from its 64x64 level down
  EXPECT_EQ(b.mip_count, 7u);
  EXPECT_FALSE(tex::detail::preview_state(flat.target, flat.id).stored);
  // PNG files are never previewed: no job was queued for it.
  const tex::detail::QueueState q = tex::detail::queue_state(png.id);
  EXPECT_EQ(q.low + q.high, 0u);
  // A timeout of 0 makes this a poll: it reports the current state without waiting.
  EXPECT_FALSE(tex::wait_for_completed_loads(png.id, 1, 0));
  EXPECT_FALSE(tex::detail::preview_state(png.target, png.id).stored);
}

TEST_F(Loader, BlockAlignmentAndFormats) {
  write(pack() / "tex1_30x30_0001_6.dds", make_dds(30, 30, 1, true));
  {
    LogCapture log;
    EXPECT_FALSE(tex::load_texture_file(pack() / "tex1_30x30_0001_6.dds"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "texture_replacement: failed to load texture " +
                                       (pack() / "tex1_30x30_0001_6.dds").string() +
                                       " due to unsupported format: " +
                                       std::to_string(WGPUTextureFormat_BC1RGBAUnorm));
  }
  // The same file now passes the format check and fails on alignment, which shows the order of the
  // two checks.
  corvane::gpu::g_has_bc_textures = true;
  {
    LogCapture log;
    EXPECT_FALSE(tex::load_texture_file(pack() / "tex1_30x30_0001_6.dds"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text,
              "texture_replacement: failed to load texture " +
                  (pack() / "tex1_30x30_0001_6.dds").string() +
                  " because 30x30 is not aligned to 4x4 texel blocks for format " +
                  std::to_string(WGPUTextureFormat_BC1RGBAUnorm));
  }
  // Six levels run from 32 down to 1. The 2x2 and 1x1 levels are smaller than a block and still
  // load, so alignment is asked of the base size.
  write(pack() / "tex1_32x32_0001_6.dds", make_dds(32, 32, 6, true));
  const auto image = tex::load_texture_file(pack() / "tex1_32x32_0001_6.dds");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->mip_count, 6u);
  EXPECT_TRUE(tex::format_usable(WGPUTextureFormat_RGBA8Unorm));
  EXPECT_FALSE(tex::format_usable(WGPUTextureFormat_ASTC4x4Unorm));
  // An ASTC 4x4 DDS (DX10 header, DXGI 134), 8x8: the device has no ASTC.
  pack_test::Bytes astc = make_dds(8, 8, 1, true);
  // Drops the BC1 texels and keeps the 128-byte header, so the five words of the DX10 header can
  // follow it directly.
  astc.resize(128);
  pack_test::put32(astc, 84, 0x30315844);  // "DX10"
  for (uint32_t v : {134u, 3u, 0u, 1u, 0u}) {
    astc.resize(astc.size() + 4);
    pack_test::put32(astc, astc.size() - 4, v);
  }
  // 8x8 texels are four 4x4 blocks of 16 bytes. With the data complete, the format is what the
  // load fails on.
  astc.resize(astc.size() + 4 * 16, 0x11);
  write(pack() / "tex1_8x8_0002_6.dds", astc);
  {
    LogCapture log;
    EXPECT_FALSE(tex::load_texture_file(pack() / "tex1_8x8_0002_6.dds"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "texture_replacement: failed to load texture " +
                                       (pack() / "tex1_8x8_0002_6.dds").string() +
                                       " due to unsupported format: " +
                                       std::to_string(WGPUTextureFormat_ASTC4x4Unorm));
  }
  EXPECT_TRUE(tex::format_usable(WGPUTextureFormat_ETC2RGB8Unorm));
}

TEST_F(Loader, PauseQueueTwiceStopAndRestart) {
  const tex::ReplacementHandle h = add("tex1_8x8_0001_6.png", make_png(8, 8));
  tex::LoadJob job{h.target, h.id, tex::kKindFile, "TextureReplacement x", pack() / "tex1_8x8_0001_6.png", {}, {}, {}};
  // Paused before queueing; otherwise a worker could take the job before queue_state reads the
  // count.
  tex::set_workers_paused(true);
  tex::queue_load(job);
  const tex::detail::QueueState first = tex::detail::queue_state(h.id);
  EXPECT_EQ(first.high, 1u);
  tex::queue_load(job);
  const tex::detail::QueueState second = tex::detail::queue_state(h.id);
  EXPECT_EQ(second.high, 1u);  // one job, a new serial
  EXPECT_GT(second.serial, first.serial);
  EXPECT_FALSE(tex::wait_for_completed_loads(h.id, 1, 50));  // paused: nothing can run
  EXPECT_EQ(tex::detail::queue_state(h.id).high, 1u);
  tex::set_workers_paused(false);
  ASSERT_TRUE(tex::wait_for_completed_loads(h.id, 1, kWait));
  // The job has run, so this counts a finished load that is still held. stop_workers below drops
  // it and forgets the completion as well.
  EXPECT_EQ(tex::pending_load_count(), 1u);
  EXPECT_GE(threads_named("Corvane texture"), 1u);  // the one that ran it, 15 bytes kept

  EXPECT_GT(tex::detail::running_workers(), 0u);
  tex::stop_workers();
  EXPECT_EQ(tex::detail::running_workers(), 0u);
  EXPECT_EQ(tex::pending_load_count(), 0u);
  EXPECT_FALSE(tex::wait_for_completed_loads(h.id, 1, 0));
  // Set before queue_load, which starts the new pool with this many threads.
  tex::set_worker_count(2);
  tex::queue_load(job);  // a fresh pool
  EXPECT_EQ(tex::detail::running_workers(), 2u);
  EXPECT_EQ(tex::detail::queue_state(h.id).serial, 1u);  // the serial starts again
  ASSERT_TRUE(tex::wait_for_completed_loads(h.id, 1, kWait));
  tex::stop_workers();
  tex::set_worker_count(0);
}

// Calls the loader directly on the test thread, without a registration or worker. The exception
// must be caught inside load_virtual_texture, and the reading flag must be lowered on that path
// too.
TEST_F(Loader, ThrowingReadCallback) {
  const tex::VirtualReadCallbacks reader{
      [](void*, const char*, std::vector<uint8_t>&) -> bool { throw std::runtime_error("no"); },
      nullptr};
  const auto state = std::make_shared<tex::VirtualReadState>();
  LogCapture log;
  EXPECT_FALSE(tex::load_virtual_texture("p/tex1_4x4_0001_6.png", reader, state));
  ASSERT_GE(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text,
            "texture_replacement: virtual read callback threw for p/tex1_4x4_0001_6.png");
  EXPECT_FALSE(state->reading);
}

// The callback waits for the test; removal must not return before it has.
TEST_F(Loader, RemovalWaitsForARunningCallback) {
  // The mutex guards entered and release. returned is atomic because the remover thread reads it
  // without the lock.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    std::atomic<bool> returned{false};
  } gate;
  const tex::VirtualReadCallbacks reader{
      [](void* user, const char*, std::vector<uint8_t>& out) {
        auto* g = static_cast<Gate*>(user);
        std::unique_lock lock(g->m);
        g->entered = true;
        g->cv.notify_all();
        g->cv.wait(lock, [&] { return g->release; });
        out = make_dds(4, 4, 1);
        g->returned = true;
        return true;
      },
      &gate};
  const tex::ReplacementHandle h =
      tex::register_virtual_replacement("v/tex1_4x4_0001_6.dds", reader, 0);  // preloads
  {
    std::unique_lock lock(gate.m);
    // Removal must start while the callback is running. Without this wait it could come before the
    // callback was entered, and the test would prove nothing.
    ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::milliseconds(kWait), [&] { return gate.entered; }));
  }
  std::atomic<bool> removed{false};
  // A plain bool is enough: the remover writes it, and the test reads it after join.
  bool callback_done_at_return = false;
  std::thread remover([&] {
    tex::unregister_replacement(h);
    callback_done_at_return = gate.returned;
    removed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let a faulty removal return
  {
    // Changed under the mutex so the callback cannot miss it between testing the condition and
    // going to sleep.
    std::lock_guard lock(gate.m);
    gate.release = true;
  }
  gate.cv.notify_all();
  remover.join();
  EXPECT_TRUE(callback_done_at_return);
  // The callback returned a complete 4x4 DDS, so a missing preview means the result was dropped
  // because of the removal.
  EXPECT_FALSE(tex::detail::preview_state(h.target, h.id).stored);  // discarded
}

}  // namespace
