#include "corvane/gfx/frame.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "corvane/core/clock.h"
#include "corvane/core/gpu_frame.h"
#include "corvane/core/log.h"
#include "corvane/core/thread.h"
#include "corvane/gfx/services.h"
#include "corvane/gx/state.h"

namespace corvane::gfx {

namespace {

constexpr LogModule Log{"corvane::gfx"};
constexpr size_t kQueueCapacity = 256;

struct Worker {
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<std::function<void()>> tasks;
  std::thread thread;
  std::atomic<std::thread::id> id{};
  bool stop = false;
  bool running = false;
};
Worker g_worker;

std::atomic<uint64_t> g_frames{0};
std::atomic<uint64_t> g_presents{0};
std::atomic<int64_t> g_last_present{0};

void worker_main() {
  configure_current_thread({"Corvane render worker", 2, 0});
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(g_worker.mutex);
      g_worker.not_empty.wait(lock, [] { return g_worker.stop || !g_worker.tasks.empty(); });
      if (g_worker.tasks.empty()) return;  // stopping and drained
      task = std::move(g_worker.tasks.front());
      g_worker.tasks.pop_front();
    }
    g_worker.not_full.notify_one();
    task();
  }
}

void enqueue(std::function<void()> task) {
  {
    std::unique_lock lock(g_worker.mutex);
    g_worker.not_full.wait(lock, [] { return g_worker.tasks.size() < kQueueCapacity; });
    g_worker.tasks.push_back(std::move(task));
  }
  g_worker.not_empty.notify_one();
}

}  // namespace

void initialize() {
  if (g_worker.running) return;
  g_worker.stop = false;
  g_worker.thread = std::thread([] {
    g_worker.id.store(std::this_thread::get_id());
    worker_main();
  });
  g_worker.running = true;
}

void shutdown() {
  if (!g_worker.running) return;
  {
    std::lock_guard lock(g_worker.mutex);
    g_worker.stop = true;
  }
  g_worker.not_empty.notify_one();
  g_worker.thread.join();
  g_worker.id.store(std::thread::id{});
  g_worker.running = false;
}

bool begin_frame() {
  const gpu::TargetSize size = gpu::efb_target_size();
  return recording::begin_frame(size.width == 0 ? 640 : size.width,
                                size.height == 0 ? 480 : size.height);
}

void finish() {
  if (is_offscreen_active()) Log.fatal("finish called while offscreen rendering is active");
}

void end_frame(PresentCallback present) {
  recording::end_frame();
  const float* c = gx::g_decoded.clear_color;
  const float color[4] = {c[0], c[1], c[2], c[3]};
  g_frames.fetch_add(1);
  auto task = [present = std::move(present), r = color[0], g = color[1], b = color[2],
               a = color[3]]() mutable {
    WGPUCommandEncoder encoder = gpu::create_frame_encoder();
    if (encoder == nullptr) return;
    const float clear[4] = {r, g, b, a};
    gpu::encode_efb_clear(encoder, clear);
    if (present) present(encoder, {});
    gpu::release_frame_encoder(encoder);
  };
  if (!g_worker.running) {
    task();
    return;
  }
  enqueue(std::move(task));
}

void record_present() {
  g_presents.fetch_add(1);
  g_last_present.store(clock::qpc_now_ns());
}

FrameStats frame_stats() { return {g_frames.load(), g_presents.load(), g_last_present.load()}; }

void sync() { render_worker::sync(); }

namespace render_worker {

bool is_worker_thread() { return g_worker.running && std::this_thread::get_id() == g_worker.id.load(); }

void sync() {
  if (!g_worker.running || is_worker_thread()) return;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  enqueue([&] {
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

void submit_callback(std::function<void()> callback) {
  if (!g_worker.running) {
    callback();
    return;
  }
  enqueue(std::move(callback));
}

}  // namespace render_worker

}  // namespace corvane::gfx
