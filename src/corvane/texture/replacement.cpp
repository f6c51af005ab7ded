/*
 * Keeps the registered replacement textures, each under an image address or a texture key, and
 * answers lookups with a GPU texture for the best entry. Registration stores an entry and queues a
 * preload for files and virtual sources; a lookup goes through acquire, which uses the resident
 * texture, builds one from caller data or a stored preview, or queues a full load.
 * process_completed_loads uploads finished images within a budget and invalidates their bindings
 * so that they are looked up again. One Registry behind one mutex holds the shared state, while
 * purges, invalidations and waits for reads happen after the lock is released.
 */
#include "corvane/texture/replacement.h"

#include <algorithm>
#include <list>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "corvane/core/config.h"
#include "corvane/core/file.h"
#include "corvane/core/gpu.h"
#include "corvane/core/log.h"
#include "corvane/core/texture_format.h"
#include "corvane/gx/api.h"
#include "corvane/texture/dump.h"
#include "corvane/texture/pack.h"
#include "corvane/texture/cache.h"

namespace corvane::texture {
namespace {

constexpr LogModule Log{"corvane::texture"};
constexpr uint64_t kUploadBudget = 12582912;  // 12 MiB per frame
constexpr uint64_t kDefaultResidentLimit = 4294967296;
constexpr uint32_t kCandidateLines = 8;

// One registration. The kind decides which source fields count: data for kKindData, path for
// kKindFile, and name, reader and read_state for kKindVirtual. The preview is filled in later by
// store_preview.
struct ReplacementEntry {
  uint64_t id = 0;
  int32_t priority = 0;
  uint64_t serial = 0;
  uint32_t kind = kKindData;
  ReplacementData data;  // kind 0; without its label
  std::string label;
  std::filesystem::path path;
  std::string name;
  VirtualReadCallbacks reader;
  std::shared_ptr<VirtualReadState> read_state;
  std::optional<gfx::ImageData> preview;
  bool preview_complete = false;
};

using UseList = std::list<ReplacementTarget>;

// The GPU texture currently held for a target, at most one per target whatever the number of
// entries. use points to the target's node in Registry::use_list, so the two must be added and
// removed together.
struct ResidentReplacement {
  std::shared_ptr<gfx::TextureRef> texture;
  uint64_t entry_id = 0;
  uint64_t byte_size = 0;
  UseList::iterator use;
  bool complete = false;
};

// All fields are guarded by mutex. resident_bytes is the sum of byte_size over resident, and
// use_list has exactly one node per resident target.
struct Registry {
  std::mutex mutex;
  absl::flat_hash_map<ReplacementTarget, std::vector<ReplacementEntry>, ReplacementTargetHash>
      registrations;
  absl::flat_hash_map<ReplacementTarget, ResidentReplacement, ReplacementTargetHash> resident;
  UseList use_list;  // most recently used first
  uint64_t resident_bytes = 0;
  uint64_t resident_limit = kDefaultResidentLimit;
  // Entries whose data could not be turned into a texture or whose load gave no image. Acquire
  // does not try them again; unregistering the entry or a later successful upload clears the mark.
  absl::flat_hash_set<uint64_t> failed_ids;
  absl::flat_hash_set<ReplacementKey, ReplacementKeyHash> reported_keys;
  // Number of entries, not targets, registered under a ReplacementKey. Zero lets lookups skip the
  // key path, so each place that adds or removes entries must keep it in step.
  uint32_t key_registrations = 0;
  // Starts at 1 because 0 in a handle means that nothing was registered.
  uint64_t next_id = 1;
  uint64_t next_serial = 1;
};

Registry& registry() {
  static Registry* r = new Registry;  // lives until exit
  return *r;
}

bool is_key(const ReplacementTarget& target) {
  return std::holds_alternative<ReplacementKey>(target);
}

bool dumping() { return config().dump_textures; }

// Highest priority wins, and among equals the latest registration. For priorities 0, 5, 5 with
// serials 1, 2, 3 the answer is the entry with serial 3. Null only for an empty list.
ReplacementEntry* best_entry(std::vector<ReplacementEntry>& entries) {
  ReplacementEntry* best = nullptr;
  for (ReplacementEntry& e : entries)
    if (!best || e.priority > best->priority ||
        (e.priority == best->priority && e.serial > best->serial))
      best = &e;
  return best;
}

// The pointer leads into a vector inside a hash map, so it holds only under the lock and until
// registrations changes.
ReplacementEntry* best_entry_of(Registry& r, const ReplacementTarget& target) {
  const auto it = r.registrations.find(target);
  return it == r.registrations.end() ? nullptr : best_entry(it->second);
}

bool is_best(Registry& r, const ReplacementTarget& target, uint64_t id) {
  const ReplacementEntry* best = best_entry_of(r, target);
  return best && best->id == id;
}

// The job carries the entry's read_state, so cancel_entry also reaches work that has already been
// handed out.
LoadJob make_job(const ReplacementTarget& target, const ReplacementEntry& e) {
  return {target, e.id, e.kind, e.label, e.path, e.name, e.reader, e.read_state};
}

// The list node goes first, while the map entry still holds its iterator. Does nothing for a
// target that is not resident.
void drop_resident(Registry& r, const ReplacementTarget& target) {
  const auto it = r.resident.find(target);
  if (it == r.resident.end()) return;
  r.use_list.erase(it->second.use);
  r.resident_bytes -= std::min(r.resident_bytes, it->second.byte_size);
  r.resident.erase(it);
}

// Evictions are returned as entry ids to invalidate once the lock is released.
void make_resident(Registry& r, const ReplacementTarget& target, uint64_t entry_id,
                   std::shared_ptr<gfx::TextureRef> texture, bool complete,
                   std::vector<uint64_t>& evicted) {
  // Removes the old texture's bytes before the new ones are counted; with a null texture the
  // target simply ends up with nothing resident.
  drop_resident(r, target);
  if (!texture) return;
  const uint64_t size =
      gpu::mip_chain_size(texture->format, texture->size.width, texture->size.height,
                          texture->mip_count);
  r.use_list.push_front(target);
  r.resident[target] = {std::move(texture), entry_id, size, r.use_list.begin(), complete};
  r.resident_bytes += size;
  // Evicts from the least recently used end until the total fits. The new texture sits at the
  // front and so goes last, but it goes too if it exceeds the limit alone.
  while (r.resident_bytes > r.resident_limit && !r.use_list.empty()) {
    // A copy, because drop_resident erases the list node that back() refers to.
    const ReplacementTarget victim = r.use_list.back();
    const uint64_t id = r.resident[victim].entry_id;
    drop_resident(r, victim);
    if (id != 0) evicted.push_back(id);
  }
}

void invalidate_ids(const std::vector<uint64_t>& ids) {
  for (uint64_t id : ids) {
    gx::invalidate_replacement(id);
    gx::invalidate_texture_bindings();
  }
}

// Cancels the reads and removes queued jobs, but does not wait. The state is kept in states so
// that it outlives the erased entry and wait_reads can be called on it after unlocking.
void cancel_entry(const ReplacementEntry& e,
                  std::vector<std::shared_ptr<VirtualReadState>>& states) {
  if (e.read_state) {
    cancel_reads(*e.read_state);
    states.push_back(e.read_state);
  }
  remove_queued_jobs(e.id);
}

void wait_reads(const std::vector<std::shared_ptr<VirtualReadState>>& states) {
  for (const auto& s : states) wait_for_reads(*s);
}

// Shared end of the register functions: assigns id and serial, stores the entry and queues a
// preload unless the pixels come from the caller.
ReplacementHandle add_entry(const ReplacementTarget& target, ReplacementEntry entry) {
  Registry& r = registry();
  ReplacementHandle handle;
  {
    std::lock_guard lock(r.mutex);
    entry.id = r.next_id++;
    entry.serial = r.next_serial++;
    std::vector<ReplacementEntry>& entries = r.registrations[target];
    entries.push_back(std::move(entry));
    const ReplacementEntry& e = entries.back();
    if (is_key(target)) ++r.key_registrations;
    if (e.kind != kKindData) queue_preload(make_job(target, e));
    // The new entry may outrank the one whose texture is resident, so the next lookup has to
    // choose again.
    drop_resident(r, target);
    handle = {e.id, target};
  }
  gx::request_texture_purge();
  return handle;
}

std::shared_ptr<gfx::TextureRef> texture_from_image(const gfx::ImageData& image,
                                                    const std::string& label) {
  std::shared_ptr<gfx::TextureRef> t =
      gfx::create_texture_2d_in(image.width, image.height, image.mip_count, image.format, label);
  if (!t) return nullptr;
  t->own_mips = true;
  if (!gfx::write_texture(*t, image.bytes())) return nullptr;
  return t;
}

std::string image_label(const std::string& label, uint64_t id) {
  return label.empty() ? fmt::format("TextureReplacement {}", id) : label;
}

// Reads the pixels through the caller's pointer. This happens at the first lookup and again after
// an eviction, so that memory must stay valid as long as the entry is registered.
std::shared_ptr<gfx::TextureRef> texture_from_data(const ReplacementEntry& e) {
  const ReplacementData& d = e.data;
  if (!d.data || d.size == 0 || d.width == 0 || d.height == 0 || d.mip_count == 0) return nullptr;
  const std::string who = e.label.empty() ? fmt::format("{}", e.id) : e.label;
  if (!check_block_alignment(gfx::gpu_format_for(d.format), d.width, d.height, who))
    return nullptr;
  std::shared_ptr<gfx::TextureRef> t = gfx::new_static_texture_2d(
      d.width, d.height, d.mip_count, d.format,
      {static_cast<const uint8_t*>(d.data), static_cast<size_t>(d.size)}, false,
      image_label(e.label, e.id));
  if (t) t->own_mips = true;
  return t;
}

// Finds or builds the texture for the best entry of a target; the caller holds the lock and
// invalidates evicted afterwards. A null texture together with an id and true means that an entry
// matched but has nothing to show yet, or has failed.
ReplacementResult acquire(Registry& r, const ReplacementTarget& target,
                          std::vector<uint64_t>& evicted) {
  ReplacementEntry* e = best_entry_of(r, target);
  if (!e) return {};
  const auto res = r.resident.find(target);
  if (res != r.resident.end() && res->second.entry_id == e->id) {
    // Splicing moves the node to the front without invalidating the stored iterator.
    r.use_list.splice(r.use_list.begin(), r.use_list, res->second.use);
    // Only a preview is resident, so the full image is requested while the preview keeps being
    // used.
    if (!res->second.complete && !r.failed_ids.contains(e->id)) queue_load(make_job(target, *e));
    return {res->second.texture, e->id, true};
  }
  drop_resident(r, target);
  if (e->kind == kKindData) {
    if (r.failed_ids.contains(e->id)) return {nullptr, e->id, true};
    std::shared_ptr<gfx::TextureRef> t = texture_from_data(*e);
    if (!t) {
      r.failed_ids.insert(e->id);
      return {nullptr, e->id, true};
    }
    // t is passed as a copy, so the caller still receives the texture if make_resident evicts it
    // at once.
    make_resident(r, target, e->id, t, true, evicted);
    return {std::move(t), e->id, true};
  }
  std::shared_ptr<gfx::TextureRef> preview;
  // A stored preview bridges the time until the full load. If it is already complete, no load is
  // queued; if its format or block alignment is unusable, it is passed over.
  if (e->preview && format_usable(e->preview->format) &&
      check_block_alignment(e->preview->format, e->preview->width, e->preview->height, e->label)) {
    preview = texture_from_image(*e->preview, image_label(e->label, e->id));
    make_resident(r, target, e->id, preview, e->preview_complete, evicted);
    if (preview && e->preview_complete) return {std::move(preview), e->id, true};
  }
  if (!r.failed_ids.contains(e->id)) queue_load(make_job(target, *e));
  return {std::move(preview), e->id, true};
}

std::string entry_source(const ReplacementEntry* e) {
  if (!e) return {};
  if (e->kind == kKindFile) return file::to_utf8(e->path);
  if (e->kind == kKindVirtual) return e->name;
  return {};
}

void report_missing_key(Registry& r, const ReplacementKey& key, const gx::TexObj& object) {
  // Each missing key is reported and dumped once, until shutdown clears the set.
  if (!r.reported_keys.insert(key).second) return;
  const std::string text = format_key(key);
  Log.warn("texture_replacement: missing runtime key {}", text);
  uint32_t shown = 0, omitted = 0;
  for (auto& [target, entries] : r.registrations) {
    const ReplacementKey* k = std::get_if<ReplacementKey>(&target);
    // Candidates must share format and palette use. For a missing 64x64 key, a 64x32 entry with
    // another hash is listed for its width, while a 32x64 one is skipped.
    if (!k || k->format != key.format || k->hasTlut != key.hasTlut) continue;
    const bool same_tex = k->texHash == key.texHash;
    const char* reason;
    if (k->width == key.width && k->height == key.height)
      reason = same_tex ? "same texture/dimensions" : "same dimensions";
    else if (same_tex)
      reason = "same texture hash";
    else if (k->width == key.width)
      reason = "same width/format";
    else
      continue;
    // Further candidates are only counted, so a large pack cannot flood the log.
    if (shown == kCandidateLines) {
      ++omitted;
      continue;
    }
    ++shown;
    Log.warn("texture_replacement: candidate ({}) {} path={}", reason, format_key(*k),
             entry_source(best_entry(entries)));
  }
  if (omitted != 0)
    Log.warn("texture_replacement: omitted {} additional candidate(s) for missing key {}",
             omitted, text);
  dump_texture(key, object);
}

// Bytes a texture upload stages: rows padded to 256 bytes, over every level.
uint64_t upload_size(const gfx::ImageData& image) {
  const uint32_t info = gpu::format_block_info(image.format);
  const uint32_t bw = gpu::block_width(info), bh = gpu::block_height(info);
  uint64_t total = 0;
  for (uint32_t i = 0; i < image.mip_count; ++i) {
    const uint64_t w = std::max<uint32_t>(1, image.width >> i);
    const uint64_t h = std::max<uint32_t>(1, image.height >> i);
    // Sizes round up to whole blocks. A 10x10 level with 4x4 blocks of 8 bytes has 3 blocks per
    // row, 24 bytes padded to 256, and 3 rows, hence 768 bytes.
    const uint64_t row = (w + bw - 1) / bw * gpu::block_bytes(info);
    total += (h + bh - 1) / bh * ((row + 255) / 256 * 256);
  }
  return total;
}

}  // namespace

// Answers with the key as registered, wildcards included, so that it can be used directly as a
// target. Tries the exact key, then any palette with this texture, then any texture with this
// palette; both wildcards at once are not tried. Takes no lock itself, so the caller must hold the
// registry mutex.
std::optional<ReplacementKey> match_registration(const ReplacementKey& key) {
  const Registry& r = registry();
  if (r.registrations.contains(key)) return key;
  if (key.hasTlut) {
    ReplacementKey any_tlut = key;
    any_tlut.tlutHash = kAnyTlut;
    if (r.registrations.contains(any_tlut)) return any_tlut;
  }
  ReplacementKey any_tex = key;
  any_tex.texHash = kAnyTexture;
  if (r.registrations.contains(any_tex)) return any_tex;
  return std::nullopt;
}

// Refuses a zero address, size, dimension or mip count with a handle of id 0. A null data pointer
// is accepted here and fails at the first lookup.
ReplacementHandle register_replacement(const ReplacementTarget& target,
                                       const ReplacementData& data, int32_t priority) {
  const uint64_t* address = std::get_if<uint64_t>(&target);
  if ((address && *address == 0) || data.size == 0 || data.width == 0 || data.height == 0 ||
      data.mip_count == 0)
    return {0, target};
  ReplacementEntry e;
  e.priority = priority;
  e.kind = kKindData;
  e.data = data;
  // The entry keeps its own copy of the label, so the caller's label text need not outlive this
  // call.
  e.data.label = {};
  e.label = std::string(data.label);
  return add_entry(target, std::move(e));
}

ReplacementHandle register_replacement_file(const ReplacementKey& key,
                                            const std::filesystem::path& path, int32_t priority) {
  ReplacementEntry e;
  e.priority = priority;
  e.kind = kKindFile;
  e.label = fmt::format("TextureReplacement {}", file::to_utf8(path.filename()));
  e.path = path;
  return add_entry(key, std::move(e));
}

// The key comes from the part after the last slash, while the entry keeps the whole name. A
// missing read callback or a name that does not parse gives an empty handle.
ReplacementHandle register_virtual_replacement(std::string_view name,
                                               const VirtualReadCallbacks& reader,
                                               int32_t priority) {
  const size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::optional<ReplacementKey> key = parse_file_name(last);
  if (!reader.read || !key) return {};
  ReplacementEntry e;
  e.priority = priority;
  e.kind = kKindVirtual;
  e.label = fmt::format("TextureReplacement {}", last);
  e.name = std::string(name);
  e.reader = reader;
  e.read_state = std::make_shared<VirtualReadState>();
  return add_entry(*key, std::move(e));
}

// Handles that are unknown or already unregistered are skipped, so passing one twice does no harm.
// On return, the reads of the removed virtual entries have been cancelled and waited for.
void unregister_replacements(const std::vector<ReplacementHandle>& handles) {
  Registry& r = registry();
  std::vector<std::shared_ptr<VirtualReadState>> states;
  bool removed = false;
  {
    std::lock_guard lock(r.mutex);
    for (const ReplacementHandle& h : handles) {
      const auto it = r.registrations.find(h.target);
      if (it == r.registrations.end()) continue;
      std::vector<ReplacementEntry>& entries = it->second;
      const auto e = std::find_if(entries.begin(), entries.end(),
                                  [&](const ReplacementEntry& x) { return x.id == h.id; });
      if (e == entries.end()) continue;
      cancel_entry(*e, states);
      if (is_key(h.target) && r.key_registrations > 0) --r.key_registrations;
      r.failed_ids.erase(e->id);
      // Dropped even if the texture came from another entry of the target; the next lookup
      // rebuilds it from the best one left.
      drop_resident(r, h.target);
      entries.erase(e);
      // Empty lists are removed because lookups take the presence of a target to mean that it has
      // an entry.
      if (entries.empty()) r.registrations.erase(it);
      removed = true;
    }
  }
  if (removed) gx::request_texture_purge();
  // Waits without the lock, since a load still running may need the mutex, as store_preview does.
  wait_reads(states);
}

void unregister_replacement(const ReplacementHandle& handle) { unregister_replacements({handle}); }

// Removes every entry of the target, whatever handles were given out for them; those handles then
// match nothing.
void unregister_target(const ReplacementTarget& target) {
  Registry& r = registry();
  std::vector<std::shared_ptr<VirtualReadState>> states;
  {
    std::lock_guard lock(r.mutex);
    const auto it = r.registrations.find(target);
    if (it != r.registrations.end()) {
      for (const ReplacementEntry& e : it->second) {
        cancel_entry(e, states);
        r.failed_ids.erase(e.id);
      }
      if (is_key(target))
        r.key_registrations -= std::min<uint32_t>(r.key_registrations, uint32_t(it->second.size()));
      r.registrations.erase(it);
    }
    drop_resident(r, target);
  }
  gx::request_texture_purge();
  wait_reads(states);
}

void reload_texture_pack(const std::filesystem::path& folder,
                         std::vector<ReplacementHandle>& handles, int32_t priority) {
  // The old entries go first, which also waits for their reads; only then are the handles replaced
  // by those of the new load.
  unregister_replacements(handles);
  handles = load_texture_pack(folder, priority);
}

// Checks the address first, as it needs no runtime key. The key is built only if some key is
// registered. Nothing is loaded or made resident here.
bool has_replacement(const gx::TexObj& object, const gx::TlutObj* palette) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.registrations.empty()) return false;
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object.image));
  if (address != 0 && r.registrations.contains(ReplacementTarget(address))) return true;
  if (r.key_registrations == 0) return false;
  return match_registration(make_runtime_key(object, palette)).has_value();
}

// Looks only at address registrations; key registrations are served by find_replacement.
ReplacementResult find_cached_replacement(const gx::TexObj& object) {
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object.image));
  if (address == 0) return {};
  Registry& r = registry();
  std::vector<uint64_t> evicted;
  ReplacementResult result;
  {
    std::lock_guard lock(r.mutex);
    const ReplacementTarget target(address);
    if (r.registrations.contains(target)) result = acquire(r, target, evicted);
  }
  invalidate_ids(evicted);
  return result;
}

ReplacementResult find_replacement(const gx::TexObj& object, const ReplacementKey& key) {
  Registry& r = registry();
  std::vector<uint64_t> evicted;
  ReplacementResult result;
  {
    std::lock_guard lock(r.mutex);
    // With dumping on, the search goes on even without key registrations, so that missing keys are
    // still reported.
    if (r.key_registrations == 0 && !dumping()) return {};
    if (const std::optional<ReplacementKey> match = match_registration(key))
      result = acquire(r, *match, evicted);
    else if (dumping())
      report_missing_key(r, key, object);
  }
  invalidate_ids(evicted);
  return result;
}

// Tells whether key lookups have work to do. Address registrations alone do not count.
bool replacements_active() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.key_registrations != 0 || dumping();
}

// Answers false if the entry was unregistered while its preview was being made. The preview is
// stored even when another entry currently outranks this one.
bool store_preview(const ReplacementTarget& target, uint64_t entry_id, gfx::ImageData image,
                   bool complete) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.registrations.find(target);
  if (it == r.registrations.end()) return false;
  for (ReplacementEntry& e : it->second)
    if (e.id == entry_id) {
      e.preview = std::move(image);
      e.preview_complete = complete;
      return true;
    }
  return false;
}

// Takes over what the loads have finished: previews first, then uploads within the budget. Images
// over the budget are handed back for a later call.
LoadStats process_completed_loads() {
  Registry& r = registry();
  CompletedLoads done = take_completed_loads();
  for (const LoadResult& p : done.previews) {
    if (!p.preview_stored) continue;
    bool invalidate;
    {
      std::lock_guard lock(r.mutex);
      const auto res = r.resident.find(p.job.target);
      // A new preview matters only if its entry is the best one and has no texture yet.
      // Invalidating then leads to another lookup, where acquire builds the texture from the
      // preview.
      invalidate = is_best(r, p.job.target, p.job.entry_id) &&
                   !(res != r.resident.end() && res->second.entry_id == p.job.entry_id);
    }
    if (invalidate) invalidate_ids({p.job.entry_id});
  }

  LoadStats stats;
  std::vector<LoadResult> kept;
  uint64_t uploaded = 0;
  for (LoadResult& result : done.uploads) {
    const uint64_t id = result.job.entry_id;
    {
      std::lock_guard lock(r.mutex);
      // The entry may have been removed or outranked while it loaded. Forgetting the request
      // allows the load to be queued again if the entry becomes the best later.
      if (!is_best(r, result.job.target, id)) {
        forget_load_request(id);
        continue;
      }
      if (!result.image) {
        r.failed_ids.insert(id);
        forget_load_request(id);
        continue;
      }
    }
    const uint64_t size = upload_size(*result.image);
    // The first upload always passes, so an image larger than the whole budget still gets through.
    // After 8 MiB, a 6 MiB image is kept back, but a 3 MiB one behind it still fits into the 12.
    if (stats.uploads != 0 && uploaded + size > kUploadBudget) {
      kept.push_back(std::move(result));
      continue;
    }
    std::shared_ptr<gfx::TextureRef> t =
        texture_from_image(*result.image, image_label(result.job.label, id));
    bool resident = false;
    std::vector<uint64_t> evicted;
    {
      std::lock_guard lock(r.mutex);
      // Checked again because the lock was released during the upload and the registrations may
      // have changed meanwhile.
      if (t && is_best(r, result.job.target, id)) {
        make_resident(r, result.job.target, id, std::move(t), true, evicted);
        r.failed_ids.erase(id);
        resident = true;
      }
    }
    forget_load_request(id);
    invalidate_ids(evicted);
    if (resident) {
      // Bindings may still use the preview or the original texture, so they are invalidated to
      // pick up the full image.
      invalidate_ids({id});
      ++stats.uploads;
      stats.upload_bytes += size;
      uploaded += size;
    }
  }
  keep_pending_uploads(std::move(kept));
  stats.pending = pending_load_count();
  return stats;
}

// Cancels and clears under the lock, waits for the reads without it, and stops the workers last.
// The id counter is not reset, so a handle from before can never match a later entry.
void shutdown() {
  Registry& r = registry();
  std::vector<std::shared_ptr<VirtualReadState>> states;
  {
    std::lock_guard lock(r.mutex);
    for (const auto& [target, entries] : r.registrations)
      for (const ReplacementEntry& e : entries) cancel_entry(e, states);
    r.registrations.clear();
    r.resident.clear();
    r.use_list.clear();
    r.failed_ids.clear();
    r.reported_keys.clear();
    r.resident_bytes = 0;
    r.key_registrations = 0;
  }
  gx::request_texture_purge();
  wait_reads(states);
  stop_workers();
}

namespace detail {

std::mutex& registry_mutex() { return registry().mutex; }

void set_resident_limit(uint64_t bytes) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Evicts nothing by itself; the new limit takes effect the next time a texture is made resident.
  r.resident_limit = bytes;
}

uint64_t resident_bytes() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.resident_bytes;
}

// Answers the default state for an unknown target or id and for an entry without a preview.
PreviewState preview_state(const ReplacementTarget& target, uint64_t entry_id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.registrations.find(target);
  if (it == r.registrations.end()) return {};
  for (const ReplacementEntry& e : it->second)
    if (e.id == entry_id && e.preview)
      return {true, e.preview_complete, e.preview->width, e.preview->mip_count};
  return {};
}

// The path is empty for an unknown handle and for entries that did not come from a file.
std::filesystem::path entry_path(const ReplacementHandle& handle) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.registrations.find(handle.target);
  if (it == r.registrations.end()) return {};
  for (const ReplacementEntry& e : it->second)
    if (e.id == handle.id) return e.path;
  return {};
}

}  // namespace detail

}  // namespace corvane::texture
