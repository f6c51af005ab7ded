/*
 * Loads replacement textures on worker threads and hands finished images back in batches. Full
 * loads go to a high queue and previews to a low one; workers take a job under the lock, read and
 * decode it without the lock, and append the outcome to a completed list that take_completed_loads
 * drains. One Workers object holds the queues, request records and results, all under one mutex. A
 * request record outlives its job and blocks a second load of the same entry until it is erased.
 * Plain files and virtual reads share the decoding, format checks and mip assembly.
 */
#include "corvane/texture/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "corvane/core/file.h"
#include "corvane/core/gpu_features.h"
#include "corvane/core/log.h"
#include "corvane/core/texture_format.h"
#include "corvane/core/thread.h"
#include "corvane/texture/dds.h"
#include "corvane/texture/pack.h"
#include "corvane/texture/png.h"
#include "corvane/texture/replacement.h"

namespace corvane::texture {
namespace {

constexpr LogModule Log{"corvane::texture"};
constexpr uint32_t kPreviewDimension = 64;

// The families by enumerator name.
bool is_bc(WGPUTextureFormat format) { return gpu::format_name(format).starts_with("BC"); }
bool is_astc(WGPUTextureFormat format) { return gpu::format_name(format).starts_with("ASTC"); }

// The mutex guards every other field except wake. Idle workers and wait_for_completed_loads both
// sleep on wake, and its "any" type allows a wait that a stop token can end.
struct Workers {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::deque<QueuedLoad> high;
  std::deque<QueuedLoad> low;
  absl::flat_hash_map<uint64_t, uint64_t> requests;  // entry id -> latest request serial
  // Ids of entries whose preview job is queued or running; they keep a second one from being
  // queued.
  absl::flat_hash_set<uint64_t> preloads;
  uint64_t serial = 0;
  std::deque<LoadResult> completed;
  // Finished full loads that the caller gave back through keep_pending_uploads; the next take
  // returns them again.
  std::vector<LoadResult> pending_uploads;
  std::vector<std::jthread> threads;
  bool paused = false;
  // Zero means the count is derived from the hardware threads.
  uint32_t count_setting = 0;
};

Workers& workers() {
  static Workers* w = new Workers;  // lives until exit; threads are joined by stop_workers
  return *w;
}

// Only s is folded, and only its ASCII letters, so suffix must already be lower case: "A.DDS"
// matches ".dds" but never ".DDS".
bool ends_with_folded(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != suffix[i]) return false;
  }
  return true;
}

std::string extension_of_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  // A dot before the last slash belongs to a folder, so "a.b/c" has no extension. The result keeps
  // its dot.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(name.substr(dot));
}

bool job_is_dds(const LoadJob& job) {
  if (job.kind == kKindFile) return ends_with_folded(job.path.extension().native(), ".dds");
  return ends_with_folded(std::filesystem::path(job.name).extension().native(), ".dds");
}

// The whole file, refusing a final link and anything but a regular file.
std::optional<std::vector<uint8_t>> read_plain_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO with no writer, before the type check below
  // can refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<uint8_t>> out;
  struct stat st {};
  // The check uses the open descriptor, so it describes the very file that is read. The limit
  // leaves 1 MiB above the texel limit for headers.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      uint64_t(st.st_size) <= gfx::kMaxImageBytes + (uint64_t{1} << 20)) {
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file got shorter after fstat. The loop then ends with done below the size,
      // and no partial data is returned.
      if (n <= 0) break;
      done += size_t(n);
    }
    if (done == bytes.size()) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

std::optional<gfx::ImageData> decode_image(std::span<const uint8_t> bytes, bool png) {
  if (bytes.empty()) return std::nullopt;
  return png ? gfx::png::load_png(bytes) : gfx::decode_dds(bytes);
}

bool is_plain_file(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link is not a plain file; a missing path or an
  // error also gives false.
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

uint32_t full_chain_length(uint32_t width, uint32_t height) {
  // The bit width of the larger side counts the halvings down to 1 plus the base: 256x64 gives 9
  // levels.
  return uint32_t(std::bit_width(std::max(width, height)));
}

// Level 0 and the separate mip files after it; `read_mip` gives a mip's image or nothing
// (after its own message), ending the chain.
template <typename ReadMip>
std::optional<gfx::ImageData> assemble(gfx::ImageData base, ReadMip read_mip) {
  // A base that brings its own mips is complete as it is, and no separate mip files are asked for.
  if (base.mip_count >= 2) return base;
  const uint32_t w = base.width, h = base.height;
  std::vector<gfx::ImageData> extra;
  for (uint32_t n = 1; n < full_chain_length(w, h); ++n) {
    std::string mip_label;
    std::optional<gfx::ImageData> mip = read_mip(n, mip_label);
    if (!mip) break;
    // Each side halves per level and stops at 1: for a 256x64 base, mip 7 must be 2x1, since 64 >>
    // 7 is 0.
    const uint32_t ew = std::max<uint32_t>(1, w >> n), eh = std::max<uint32_t>(1, h >> n);
    if (mip->width != ew || mip->height != eh || mip->format != base.format) {
      Log.warn("texture_replacement: expected {}x{} for mip {}, got {}x{}", ew, eh, mip_label,
               mip->width, mip->height);
      break;
    }
    // A mip file may hold a chain of its own. Only its first level is kept, which lies at the
    // start of the packed data.
    if (mip->mip_count > 1) {
      const uint64_t one = gpu::mip_chain_size(mip->format, ew, eh, 1);
      if (mip->size < one) {
        Log.warn("texture_replacement: could not slice first mip {}", mip_label);
        break;
      }
      auto first = std::make_unique<uint8_t[]>(one);
      std::memcpy(first.get(), mip->data.get(), one);
      mip->data = std::move(first);
      mip->size = one;
      mip->mip_count = 1;
    }
    extra.push_back(std::move(*mip));
  }
  // The chain ends at the first missing or unfit mip, and the levels gathered before it still
  // count.
  if (extra.empty()) return base;
  const uint32_t levels = 1 + uint32_t(extra.size());
  const uint64_t total = gpu::mip_chain_size(base.format, w, h, levels);
  uint64_t sum = base.size;
  for (const gfx::ImageData& e : extra) sum += e.size;
  // The copies below rely on this equality to stay inside the buffer. For a 4x4 RGBA8 base with
  // two mips it is 64 + 16 + 4 = 84 bytes. A mismatch fails the whole texture, not just its mips.
  if (sum != total) return std::nullopt;
  gfx::ImageData out;
  out.format = base.format;
  out.width = w;
  out.height = h;
  out.mip_count = levels;
  out.size = total;
  out.data = std::make_unique<uint8_t[]>(total);
  uint64_t at = 0;
  std::memcpy(out.data.get(), base.data.get(), base.size);
  at += base.size;
  for (const gfx::ImageData& e : extra) {
    std::memcpy(out.data.get() + at, e.data.get(), e.size);
    at += e.size;
  }
  return out;
}

// Steps 2-4 of a load: a usable, aligned image, else a warning.
bool accept_level0(const std::optional<gfx::ImageData>& image, const std::string& who) {
  if (!image) {
    Log.warn("texture_replacement: failed to load texture {}", who);
    return false;
  }
  if (!format_usable(image->format)) {
    Log.warn("texture_replacement: failed to load texture {} due to unsupported format: {}", who,
             uint32_t(image->format));
    return false;
  }
  return check_block_alignment(image->format, image->width, image->height, who);
}

// The preview of a ".dds": the levels from the first one of at most 64x64 down.
std::optional<gfx::DdsLoad> read_preview(const LoadJob& job) {
  std::vector<uint8_t> bytes;
  if (job.kind == kKindFile) {
    std::optional<std::vector<uint8_t>> file = read_plain_file(job.path);
    if (!file) return std::nullopt;
    bytes = std::move(*file);
  } else if (job.kind == kKindVirtual) {
    if (!read_virtual(job.name, job.reader, job.read_state.get(), bytes)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return gfx::load_dds(bytes, kPreviewDimension);
}

// Does the reading and decoding without the workers' mutex. A failed full load still produces a
// result, with an empty image, so the caller learns of it.
void run_job(QueuedLoad& queued, std::stop_token stop) {
  Workers& w = workers();
  LoadResult result{queued.needed_now, std::move(queued.job), std::nullopt, false};
  const LoadJob& job = result.job;
  if (queued.needed_now) {
    if (job.kind == kKindVirtual)
      result.image = load_virtual_texture(job.name, job.reader, job.read_state);
    else if (job.kind == kKindFile)
      result.image = load_texture_file(job.path);
  } else if (std::optional<gfx::DdsLoad> preview = read_preview(job)) {
    if (format_usable(preview->image.format) &&
        check_block_alignment(preview->image.format, preview->image.width,
                              preview->image.height, job.label))
      result.preview_stored = store_preview(job.target, job.entry_id, std::move(preview->image),
                                            preview->complete);
  }
  {
    std::lock_guard lock(w.mutex);
    // Once a stop is requested the result is dropped instead of being published.
    if (!stop.stop_requested()) {
      // This must come before the push, because job refers into result, which is moved from there.
      if (!queued.needed_now) w.preloads.erase(job.entry_id);
      w.completed.push_back(std::move(result));
    }
  }
  // All sleepers are woken because the condition is shared: a single wake could go to an idle
  // worker instead of a thread waiting for this result.
  w.wake.notify_all();
}

void worker_main(std::stop_token stop, uint32_t index) {
  configure_current_thread({fmt::format("Corvane texture worker {}", index), 0, 0});
  Workers& w = workers();
  for (;;) {
    QueuedLoad job;
    {
      std::unique_lock lock(w.mutex);
      // Pausing only keeps new jobs from being taken; one that is already running finishes and
      // publishes its result.
      w.wake.wait(lock, stop, [&] { return !w.paused && (!w.high.empty() || !w.low.empty()); });
      // Stop is tested before the queues, so remaining jobs are left alone. Past this line the
      // predicate held, and at least one queue has a job.
      if (stop.stop_requested()) return;
      // Previews are taken only when no full load is waiting.
      std::deque<QueuedLoad>& queue = w.high.empty() ? w.low : w.high;
      job = std::move(queue.front());
      queue.pop_front();
    }
    run_job(job, stop);
  }
}

}  // namespace

uint32_t worker_count_for(uint32_t hardware_threads) {
  // 6 threads give 3 workers and 16 give 4. A count of 0, which the standard library reports when
  // it does not know, still gives 1.
  return hardware_threads >= 10 ? 4 : std::max<uint32_t>(1, hardware_threads / 2);
}

void start_workers() {
  Workers& w = workers();
  std::lock_guard lock(w.mutex);
  // Both queue functions call this for every job, so a running pool must be left as it is.
  if (!w.threads.empty()) return;
  const uint32_t count =
      w.count_setting != 0 ? w.count_setting : worker_count_for(std::thread::hardware_concurrency());
  // std::jthread passes its own stop token as the first argument. New workers block on the mutex
  // until this function releases it.
  for (uint32_t i = 0; i < count; ++i) w.threads.emplace_back(worker_main, i);
}

void set_worker_count(uint32_t count) {
  Workers& w = workers();
  std::lock_guard lock(w.mutex);
  // Ignored while workers run. The setting survives stop_workers and applies at the next start.
  if (w.threads.empty()) w.count_setting = count;
}

void set_workers_paused(bool paused) {
  Workers& w = workers();
  {
    std::lock_guard lock(w.mutex);
    w.paused = paused;
  }
  w.wake.notify_all();
}

void stop_workers() {
  Workers& w = workers();
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(w.mutex);
    w.high.clear();
    w.low.clear();
    // The threads are moved out so that they can be joined without the mutex. Workers need it to
    // finish, so joining while holding it would deadlock.
    threads = std::move(w.threads);
    w.threads.clear();
  }
  // All workers are told to stop before the first join, so they wind down side by side. The
  // request also wakes those asleep on wake.
  for (std::jthread& t : threads) t.request_stop();
  w.wake.notify_all();
  threads.clear();  // joins
  std::vector<LoadResult> pending;
  {
    std::lock_guard lock(w.mutex);
    // Cleared only after the join, since a worker could still publish a result between the first
    // locked block and its stop request.
    w.completed.clear();
    w.requests.clear();
    w.preloads.clear();
    w.serial = 0;
    w.paused = false;
    // Moved to a local that outlives the lock, so these images are freed after the mutex is
    // released.
    pending = std::move(w.pending_uploads);
    w.pending_uploads.clear();
  }
}

void queue_preload(LoadJob job) {
  // Previews exist only for DDS; other jobs are dropped without a message.
  if (!job_is_dds(job)) return;
  start_workers();
  Workers& w = workers();
  {
    std::lock_guard lock(w.mutex);
    if (!w.preloads.insert(job.entry_id).second) return;
    w.low.push_back({0, std::move(job)});
  }
  w.wake.notify_one();
}

void queue_load(LoadJob job) {
  start_workers();
  Workers& w = workers();
  {
    std::lock_guard lock(w.mutex);
    const uint64_t serial = ++w.serial;
    // A repeated request queues nothing and only raises the serial. With A=1 and B=2, asking for A
    // again makes it 3, so A's upload sorts before B's. This also holds after the load has
    // finished, until the record is erased.
    auto [it, inserted] = w.requests.try_emplace(job.entry_id, serial);
    if (!inserted) {
      it->second = serial;
      return;
    }
    w.high.push_back({1, std::move(job)});
  }
  w.wake.notify_one();
}

// Affects waiting jobs only. A job that a worker has already taken keeps its record and still
// delivers its result.
void remove_queued_jobs(uint64_t entry_id) {
  Workers& w = workers();
  std::lock_guard lock(w.mutex);
  auto remove = [&](std::deque<QueuedLoad>& q) {
    const size_t before = q.size();
    std::erase_if(q, [&](const QueuedLoad& l) { return l.job.entry_id == entry_id; });
    return q.size() != before;
  };
  if (remove(w.high)) w.requests.erase(entry_id);
  if (remove(w.low)) w.preloads.erase(entry_id);
}

// Needed after a load is dealt with, or later queue_load calls for the entry only raise its
// serial.
void forget_load_request(uint64_t entry_id) {
  Workers& w = workers();
  std::lock_guard lock(w.mutex);
  w.requests.erase(entry_id);
}

// Counts records, not queued jobs, so loads that are running or finished but not yet forgotten are
// included.
uint64_t pending_load_count() {
  Workers& w = workers();
  std::lock_guard lock(w.mutex);
  return w.requests.size();
}

// Counts both previews and full loads of the entry that have not been taken yet. A count of 0
// succeeds at once, and at the timeout the result is whether enough had arrived.
bool wait_for_completed_loads(uint64_t entry_id, uint32_t count, uint32_t timeout_ms) {
  Workers& w = workers();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock lock(w.mutex);
  auto enough = [&] {
    return uint32_t(std::count_if(w.completed.begin(), w.completed.end(), [&](const LoadResult& r) {
             return r.job.entry_id == entry_id;
           })) >= count;
  };
  return w.wake.wait_until(lock, deadline, enough);
}

CompletedLoads take_completed_loads() {
  Workers& w = workers();
  CompletedLoads out;
  std::lock_guard lock(w.mutex);
  for (LoadResult& r : w.completed)
    (r.needed_now ? w.pending_uploads : out.previews).push_back(std::move(r));
  w.completed.clear();
  auto serial = [&](const LoadResult& r) {
    const auto it = w.requests.find(r.job.entry_id);
    // Serials start at 1, so a result whose record was erased ranks last.
    return it == w.requests.end() ? uint64_t{0} : it->second;
  };
  // Newest request first; the stable sort leaves equal serials in their existing order. The
  // lookups read requests, so the mutex must still be held.
  std::stable_sort(w.pending_uploads.begin(), w.pending_uploads.end(),
                   [&](const LoadResult& a, const LoadResult& b) { return serial(a) > serial(b); });
  out.uploads = std::move(w.pending_uploads);
  w.pending_uploads.clear();
  return out;
}

void keep_pending_uploads(std::vector<LoadResult> kept) {
  Workers& w = workers();
  std::lock_guard lock(w.mutex);
  for (LoadResult& r : w.pending_uploads) kept.push_back(std::move(r));
  // Order here does not decide the upload order between entries with different serials, as the
  // next take sorts again.
  w.pending_uploads = std::move(kept);
}

// Allows one callback at a time per state; other callers wait their turn. It returns false when
// cancelled, even if the callback succeeded.
bool read_virtual(const std::string& name, const VirtualReadCallbacks& reader,
                  VirtualReadState* state, std::vector<uint8_t>& out) {
  if (!state || !reader.read) return false;
  {
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->cancelled || !state->reading; });
    if (state->cancelled) return false;
    state->reading = true;
  }
  out.clear();
  bool ok = false;
  try {
    // Runs without the state's mutex, so cancel_reads can set its flag during a long read.
    ok = reader.read(reader.user, name.c_str(), out);
  } catch (...) {
    Log.warn("texture_replacement: virtual read callback threw for {}", name);
    ok = false;
  }
  bool cancelled;
  {
    std::lock_guard lock(state->mutex);
    state->reading = false;
    cancelled = state->cancelled;
  }
  // Both the next reader and wait_for_reads may be asleep on this condition, so all are woken.
  state->changed.notify_all();
  return ok && !cancelled;
}

// Covers the read in progress only; another may start afterwards unless cancel_reads has set its
// flag.
void wait_for_reads(VirtualReadState& state) {
  std::unique_lock lock(state.mutex);
  state.changed.wait(lock, [&] { return !state.reading; });
}

void cancel_reads(VirtualReadState& state) {
  {
    std::lock_guard lock(state.mutex);
    state.cancelled = true;
  }
  state.changed.notify_all();
}

std::optional<gfx::ImageData> load_texture_file(const std::filesystem::path& path) {
  // The base file's extension picks the decoder for its mips too; whatever is not ".png" is
  // treated as DDS.
  const bool png = ends_with_folded(path.extension().native(), ".png");
  const std::string who = file::to_utf8(path);
  auto read = [png](const std::filesystem::path& p) -> std::optional<gfx::ImageData> {
    std::optional<std::vector<uint8_t>> bytes = read_plain_file(p);
    if (!bytes) return std::nullopt;
    return decode_image(*bytes, png);
  };
  std::optional<gfx::ImageData> base = read(path);
  if (!accept_level0(base, who)) return std::nullopt;
  return assemble(std::move(*base), [&](uint32_t n, std::string& label) {
    const std::filesystem::path mip = mip_file_path(path, n);
    label = file::to_utf8(mip);
    std::optional<gfx::ImageData> image;
    // A missing mip ends the chain silently, while one that exists but cannot be read or decoded
    // is warned about below.
    if (!is_plain_file(mip)) return image;
    image = read(mip);
    if (!image) Log.warn("texture_replacement: could not load mip {}", label);
    return image;
  });
}

std::optional<gfx::ImageData> load_virtual_texture(const std::string& name,
                                                   const VirtualReadCallbacks& reader,
                                                   const std::shared_ptr<VirtualReadState>& state) {
  const bool png = ends_with_folded(extension_of_name(name), ".png");
  auto read = [&](const std::string& n) -> std::optional<gfx::ImageData> {
    std::vector<uint8_t> bytes;
    if (!read_virtual(n, reader, state.get(), bytes)) return std::nullopt;
    return decode_image(bytes, png);
  };
  std::optional<gfx::ImageData> base = read(name);
  if (!accept_level0(base, name)) return std::nullopt;
  return assemble(std::move(*base), [&](uint32_t n, std::string& label) {
    label = mip_name(name, n);
    std::vector<uint8_t> bytes;
    std::optional<gfx::ImageData> image;
    // A failed read ends the chain without a warning here, as the callback gives no reason; only
    // bytes that do not decode are reported.
    if (!read_virtual(label, reader, state.get(), bytes)) return image;
    image = decode_image(bytes, png);
    if (!image) Log.warn("texture_replacement: could not load mip {}", label);
    return image;
  });
}

bool check_block_alignment(WGPUTextureFormat format, uint32_t width, uint32_t height,
                           std::string_view label) {
  // A zero side fails whatever the block size and logs the same alignment message.
  if (width != 0 && height != 0 && gpu::is_block_aligned(format, width, height)) return true;
  const uint32_t info = gpu::format_block_info(format);
  Log.warn(
      "texture_replacement: failed to load texture {} because {}x{} is not aligned to {}x{} "
      "texel blocks for format {}",
      label, width, height, gpu::block_width(info), gpu::block_height(info), uint32_t(format));
  return false;
}

// Only the BC and ASTC families depend on device features; any other format passes.
bool format_usable(WGPUTextureFormat format) {
  if (is_bc(format)) return gpu::g_has_bc_textures;
  if (is_astc(format)) return gpu::g_has_astc_textures;
  return true;
}

namespace detail {

// The two counts cover waiting jobs only, so a running load shows none in high while its serial is
// still set.
QueueState queue_state(uint64_t entry_id) {
  Workers& w = workers();
  std::lock_guard lock(w.mutex);
  QueueState s;
  for (const QueuedLoad& l : w.high) s.high += l.job.entry_id == entry_id;
  for (const QueuedLoad& l : w.low) s.low += l.job.entry_id == entry_id;
  const auto it = w.requests.find(entry_id);
  if (it != w.requests.end()) s.serial = it->second;
  return s;
}

uint32_t running_workers() {
  Workers& w = workers();
  std::lock_guard lock(w.mutex);
  // Includes idle and paused workers, and drops to 0 as soon as stop_workers takes the threads,
  // before they are joined.
  return uint32_t(w.threads.size());
}

}  // namespace detail

}  // namespace corvane::texture
