/*
 * Runs tasks one at a time, in the order they were queued, on a single render thread. submit
 * queues a task while the worker runs; with no worker, or when called on the worker itself, it
 * runs the task at once on the calling thread. The queue is bounded, so a producer waits while it
 * is full. stop queues a last task and joins the thread.
 */
#include "corvane/gfx/render_worker.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "corvane/core/log.h"
#include "corvane/core/thread.h"

namespace corvane::gfx::render_worker {

namespace {

constexpr LogModule Log{"corvane::gfx"};

TaskQueue g_queue;
std::jthread g_thread;
std::atomic<uint64_t> g_worker_id{0};  // pthread id + 1 of the worker, 0 while none runs
std::atomic<bool> g_running{false};
std::atomic<int64_t> g_in_flight{0};

uint64_t thread_token() { return static_cast<uint64_t>(pthread_self()) + 1; }

void finish_task(Task& task) {
  if (task.fn) task.fn();
  if (task.sync) {
    {
      // done is set under the mutex that sync() waits with, so the wake-up cannot fall between its
      // check of done and its sleep.
      std::lock_guard lock(task.sync->mutex);
      task.sync->done = true;
    }
    task.sync->cv.notify_all();
  }
}

void run(std::stop_token stop) {
  g_worker_id.store(thread_token());
  for (;;) {
    bool closed_and_empty = false;
    // The 1 ms timeout lets the loop check the stop token regularly; a stop request alone does not
    // wake the queue's condition variable.
    std::optional<Task> task = g_queue.pop(1, closed_and_empty);
    if (task) {
      const bool last = task->kind == TaskKind::Stop;
      finish_task(*task);
      // Destroys the callable and its captures before the count drops, so is_idle() does not count
      // the task as finished while they live.
      task.reset();
      g_in_flight.fetch_sub(1);
      if (last) break;
      continue;
    }
    if (closed_and_empty || stop.stop_requested()) break;
  }
  g_worker_id.store(0);
}

}  // namespace

bool TaskQueue::push(Task&& task) {
  std::unique_lock lock(mutex);
  not_full.wait(lock, [&] { return closed || tasks.size() < capacity; });
  if (closed) {
    lock.unlock();
    Task dropped = std::move(task);
    return false;
  }
  tasks.push_back(std::move(task));
  lock.unlock();
  not_empty.notify_one();
  return true;
}

std::optional<Task> TaskQueue::pop(uint64_t timeout_ms, bool& closed_and_empty) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mutex);
  const Clock::time_point now = Clock::now();
  // Longest wait the clock can hold: a larger timeout, such as UINT64_MAX, becomes
  // time_point::max() instead of overflowing the addition.
  const uint64_t max_ms =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                Clock::time_point::max() - now)
                                .count());
  const Clock::time_point deadline =
      timeout_ms >= max_ms ? Clock::time_point::max()
                           : now + std::chrono::milliseconds(timeout_ms);
  while (!closed && tasks.empty()) {
    if (Clock::now() >= deadline) break;
    not_empty.wait_until(lock, deadline);
  }
  // A closed queue still hands out what it holds: with two tasks left, two calls return them and
  // the third reports closed_and_empty.
  closed_and_empty = tasks.empty() && closed;
  if (tasks.empty()) return std::nullopt;
  Task task = std::move(tasks.front());
  tasks.pop_front();
  lock.unlock();
  not_full.notify_one();
  return task;
}

void TaskQueue::close() {
  {
    std::lock_guard lock(mutex);
    closed = true;
  }
  not_empty.notify_all();
  not_full.notify_all();
}

void TaskQueue::reset() {
  // Takes the tasks out under the lock and destroys them, without running them, after it is
  // released.
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex);
    dropped.swap(tasks);
    closed = false;
  }
  not_full.notify_all();
}

size_t TaskQueue::size() {
  std::lock_guard lock(mutex);
  return tasks.size();
}

void start() {
  if (g_running.exchange(true)) return;
  g_queue.reset();
  g_in_flight.store(0);
  if (g_thread.joinable()) std::terminate();
  g_thread = std::jthread([](std::stop_token stop) {
    configure_current_thread({"Corvane render worker", 1, 1});
    run(stop);
  });
}

void stop() {
  if (!g_running.load()) return;
  Task task;
  task.kind = TaskKind::Stop;
  // Stop goes through the queue like other work, so tasks queued before it run first.
  submit(std::move(task));
  if (g_thread.joinable()) {
    if (is_worker_thread()) {
      Log.error("render_worker::stop: {}",
                std::make_error_code(std::errc::resource_deadlock_would_occur).message());
      return;
    }
    g_thread.join();
    g_thread = std::jthread();
  }
  g_running.store(false);
  g_queue.close();
  g_queue.reset();
  g_in_flight.store(0);
}

void submit(Task&& task) {
  if (is_worker_thread()) {
    finish_task(task);
    return;
  }
  if (g_running.load()) {
    // Counted before the push, since the worker may finish the task and subtract before push
    // returns; a refused push takes it back.
    g_in_flight.fetch_add(1);
    if (!g_queue.push(std::move(task))) g_in_flight.fetch_sub(1);
    return;
  }
  finish_task(task);
}

void submit_begin_frame(uint64_t serial, std::function<void()> fn) {
  submit({TaskKind::BeginFrame, serial, 0, std::move(fn), nullptr});
}

void submit_op(uint64_t serial, uint32_t op_index, std::function<void()> fn) {
  submit({TaskKind::Op, serial, static_cast<int32_t>(op_index), std::move(fn), nullptr});
}

void submit_end_frame(uint64_t serial, std::function<void()> fn) {
  submit({TaskKind::EndFrame, serial, 0, std::move(fn), nullptr});
}

void submit_callback(std::function<void()> fn) {
  submit({TaskKind::Callback, 0, 0, std::move(fn), nullptr});
}

void sync() {
  if (is_worker_thread()) return;
  auto state = std::make_shared<SyncState>();
  // Carries no callable, only the shared state: when the worker reaches it, everything queued
  // earlier has run.
  submit({TaskKind::Callback, 0, 0, {}, state});
  std::unique_lock lock(state->mutex);
  state->cv.wait(lock, [&] { return state->done; });
}

bool is_worker_thread() {
  const uint64_t id = g_worker_id.load();
  return id != 0 && id == thread_token();
}

bool is_idle() { return g_in_flight.load() == 0; }
bool is_running() { return g_running.load(); }
TaskQueue& queue() { return g_queue; }

}  // namespace corvane::gfx::render_worker
