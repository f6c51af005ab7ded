// The render worker: a full queue holds the producer back, sync on and off the worker, a task
// submitted from a task, start twice, and the state after stop.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/gfx/render_worker.h"

namespace worker = corvane::gfx::render_worker;

namespace {

// Threads of this process whose name starts with the worker's (the system keeps 15 bytes).
int worker_threads() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    n += name.rfind("Corvane render", 0) == 0;
  }
  closedir(dir);
  return n;
}

struct Latch {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(m);
      open = true;
    }
    cv.notify_all();
  }
};

class RenderWorker : public ::testing::Test {
 protected:
  void TearDown() override { worker::stop(); }
};

TEST_F(RenderWorker, AFullQueueHoldsTheProducerBack) {
  worker::start();
  Latch latch;
  std::atomic<bool> blocker_started{false};
  std::atomic<bool> blocker_done{false};
  worker::submit_callback([&] {
    blocker_started.store(true);
    latch.wait();
    blocker_done.store(true);
  });
  // Once the worker is inside the first task, 256 more fill the queue.
  while (!blocker_started.load()) std::this_thread::yield();
  std::vector<int> order;
  std::mutex order_mutex;
  std::atomic<bool> last_pushed{false};
  bool blocker_done_at_last_push = false;
  std::thread producer([&] {
    for (int i = 0; i < 257; ++i) {
      worker::submit_callback([&, i] {
        std::lock_guard lock(order_mutex);
        order.push_back(i);
      });
    }
    blocker_done_at_last_push = blocker_done.load();
    last_pushed.store(true);
  });
  while (worker::queue().size() < 256) std::this_thread::yield();
  EXPECT_EQ(worker::queue().size(), 256u);  // never more than its capacity
  EXPECT_FALSE(last_pushed.load());
  latch.release();
  producer.join();
  // The 257th push returned only after the worker had left the blocking task and popped.
  EXPECT_TRUE(blocker_done_at_last_push);
  worker::sync();
  ASSERT_EQ(order.size(), 257u);  // nothing dropped, in submission order
  for (int i = 0; i < 257; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(RenderWorker, SyncReturnsAtOnceOnTheWorkerAndWithoutOne) {
  worker::sync();  // no worker
  worker::start();
  bool synced_inside = false;
  worker::submit_callback([&] {
    worker::sync();  // on the worker: returns at once instead of waiting for itself
    synced_inside = true;
  });
  worker::sync();
  EXPECT_TRUE(synced_inside);
  worker::stop();
  worker::sync();
}

TEST_F(RenderWorker, ATaskSubmittedFromATaskRunsFirst) {
  worker::start();
  std::vector<std::string> log;
  worker::submit_callback([&] {
    EXPECT_TRUE(worker::is_worker_thread());
    worker::submit_callback([&] { log.push_back("inner"); });
    log.push_back("outer continues");
  });
  worker::sync();
  EXPECT_EQ(log, (std::vector<std::string>{"inner", "outer continues"}));
  EXPECT_FALSE(worker::is_worker_thread());
}

TEST_F(RenderWorker, StartTwiceGivesOneThreadAndStopLeavesNone) {
  worker::stop();  // without start: nothing
  worker::start();
  worker::start();
  worker::sync();
  EXPECT_EQ(worker_threads(), 1);
  EXPECT_TRUE(worker::is_running());
  worker::stop();
  EXPECT_EQ(worker_threads(), 0);
  EXPECT_FALSE(worker::is_worker_thread());
  EXPECT_TRUE(worker::is_idle());
  // Without a worker a task runs on the caller.
  std::thread::id ran_on;
  worker::submit_callback([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // A new start after stop gets a new thread.
  worker::start();
  worker::sync();
  EXPECT_EQ(worker_threads(), 1);
}

TEST(TaskQueue, PopWaitsForATaskOrTheTimeout) {
  worker::TaskQueue q;
  bool closed_and_empty = true;
  EXPECT_FALSE(q.pop(0, closed_and_empty).has_value());
  EXPECT_FALSE(closed_and_empty);
  EXPECT_TRUE(q.push({worker::TaskKind::Op, 7, 3, {}, nullptr}));
  const auto t = q.pop(1000, closed_and_empty);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->frame, 7u);
  EXPECT_EQ(t->index, 3);
  q.close();
  EXPECT_FALSE(q.push({}));  // dropped
  EXPECT_FALSE(q.pop(1000, closed_and_empty).has_value());
  EXPECT_TRUE(closed_and_empty);
  q.reset();
  EXPECT_TRUE(q.push({}));
  EXPECT_EQ(q.size(), 1u);
}

}  // namespace
