/*
 * Captures EFB points or texture copies into the command stream and later hands their bytes back
 * by key. The capture calls check their arguments on the client thread and write one command; the
 * execute functions parse it on the FIFO processor thread, check it against the state at that
 * point of the stream and queue a gfx readback job. read then looks in the latest result of the
 * handle. The writers and parsers share one byte layout, so a change to either side needs the same
 * change in the other.
 */
#include "corvane/gx/readback.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "corvane/core/log.h"
#include "corvane/gfx/recorder.h"
#include "corvane/gx/efb.h"
#include "corvane/gx/fifo.h"
#include "corvane/gx/state.h"
#include "corvane/gx/stream.h"
#include "corvane/pipeline/services.h"
#include "corvane/texture/gx_format.h"
#include "corvane/texture/cache.h"
#include "corvane/texture/texture.h"

namespace corvane::gx::readback {

namespace {

constexpr LogModule Log{"corvane::gx::readback"};
// Key 8 bytes, kind 1, x 2 and y 2, packed without padding. A copy item is an 8-byte key and an
// 8-byte source.
constexpr uint32_t kPeekItemBytes = 13;
constexpr uint32_t kCopyItemBytes = 16;

void reject(std::string_view text) { Log.warn("capture rejected: {}", text); }
void fail(std::string_view text) { Log.warn("capture failed: {}", text); }

// The command being written, reused between captures (client thread only).
std::vector<uint8_t> g_command;
std::vector<uint64_t> g_keys;
// The gather points of the command being run, reused (FIFO processor thread only).
std::vector<GatherPoint> g_points;

// Being disabled is no error, so it returns false without a warning. The count is held to
// kMaxItems before g_keys grows to it. Keys must be unique because read finds results by key
// alone; they are checked on a sorted copy, which leaves the caller's items in their order: 5, 3,
// 5 sorts to 3, 5, 5 and is rejected.
template <typename Item>
bool validate(ReadbackHandle handle, const Item* items, uint32_t count) {
  if (!gfx::readback::is_enabled()) return false;
  if (count == 0 || items == nullptr || !gfx::readback::is_valid(handle)) {
    reject("invalid capture arguments");
    return false;
  }
  if (count > kMaxItems) {
    reject("capture exceeds the item limit");
    return false;
  }
  if (fifo::in_display_list()) {
    reject("captures cannot be recorded into display lists");
    return false;
  }
  g_keys.resize(count);
  for (uint32_t i = 0; i < count; ++i) g_keys[i] = items[i].key;
  if (!std::is_sorted(g_keys.begin(), g_keys.end())) std::sort(g_keys.begin(), g_keys.end());
  const auto repeated = std::adjacent_find(g_keys.begin(), g_keys.end());
  if (repeated != g_keys.end()) {
    reject(fmt::format("duplicate key {:#x}", *repeated));
    return false;
  }
  return true;
}

// Call this only after the checks have passed: it empties g_command and draws a sequence number
// for the handle. The callers append their items straight to g_command behind the header, so the
// field order here must match read_capture_header, which starts after the subcommand.
StreamWriter write_capture_header(uint16_t subcommand, ReadbackHandle handle, uint32_t count) {
  g_command.clear();
  StreamWriter w(g_command);
  w.ext(subcommand);
  w.u64(handle);
  w.u64(gfx::readback::next_sequence(handle));
  w.u32(count);
  return w;
}

void write_command() {
  fifo::write_data(g_command.data(), static_cast<uint32_t>(g_command.size()));
}

// What the copy-address map holds for a copy destination.
struct CopySource {
  std::shared_ptr<gfx::TextureRef> texture;
  uint32_t format;
  uint32_t width, height;  // logical, unscaled
  uint32_t pixel_format;
};

// Copies the shared pointer, so the texture stays alive until its job is done with it, even if the
// map drops the entry. out is left untouched on failure.
bool find_copy(uint64_t address, CopySource& out) {
  const CopyTexture* e = find_copy_texture(address);
  if (e == nullptr || !e->texture) return false;
  out = {e->texture, e->key.format, e->copy_width, e->copy_height, e->pixel_format};
  return true;
}

// A command over the item limit: its payload is consumed (a short one stays fatal).
bool over_item_limit(CommandReader& reader, uint32_t count, uint32_t item_bytes) {
  if (count <= kMaxItems) return false;
  // Skipping the items leaves the reader at the next command. The product is taken in 64 bits
  // because count comes from the stream and could wrap a 32-bit one.
  reader.skip(uint64_t{count} * item_bytes);
  fail("capture exceeds the item limit");
  return true;
}

}  // namespace

// The family follows the pixel size: 0 to 3 stand for 4, 8, 16 and 32 bits, so an 8x8 tile of
// family 0 takes 32 bytes. An unknown format returns an empty layout with valid false, which
// callers must test before using the rest.
CopyFormatLayout copy_format_layout(uint32_t format) {
  using namespace gfx;
  // family, encoding, tile width, tile height, tile bytes, quantize eligible, valid
  switch (format) {
    case GX_TF_I4:
    case GX_CTF_R4:
    case GX_CTF_Z4:
      return {0, 1, 8, 8, 32, false, true};
    case GX_TF_I8:
    case GX_TF_Z8:
    case GX_CTF_Z8M:
    case GX_CTF_Z8L:
      return {1, 0, 8, 4, 32, false, true};
    case GX_TF_IA4:
    case GX_CTF_RA4:
      return {1, 2, 8, 4, 32, false, true};
    case GX_TF_IA8:
    case GX_TF_Z16:
    case GX_CTF_Z16L:
      return {2, 3, 4, 4, 32, false, true};
    case GX_TF_RGB565:
      return {2, 4, 4, 4, 32, false, true};
    case GX_TF_RGB5A3:
      return {2, 5, 4, 4, 32, false, true};
    case GX_TF_RGBA8:
      return {3, 6, 4, 4, 64, true, true};
    case GX_TF_Z24X8:
      return {3, 6, 4, 4, 64, false, true};
    case GX_CTF_RA8:
    case GX_CTF_RG8:
    case GX_CTF_GB8:
      return {2, 3, 4, 4, 32, true, true};
    case GX_CTF_A8:
    case GX_CTF_R8:
    case GX_CTF_G8:
    case GX_CTF_B8:
      return {1, 0, 8, 4, 32, true, true};
    default:
      return {};
  }
}

// Partly filled tiles count in full: a 10x6 image in 4x4 tiles of 32 bytes needs 3 * 2 tiles, or
// 192 bytes. An invalid layout returns first, before its tile size is used as a divisor.
uint64_t copy_byte_size(const CopyFormatLayout& l, uint32_t width, uint32_t height) {
  if (!l.valid) return 0;
  const uint64_t tiles_x = (uint64_t{width} + l.tile_width - 1) / l.tile_width;
  const uint64_t tiles_y = (uint64_t{height} + l.tile_height - 1) / l.tile_height;
  return tiles_x * tiles_y * l.tile_bytes;
}

bool capture_efb(ReadbackHandle handle, const PeekItem* items, uint32_t count,
                 uint8_t alpha_mode) {
  if (!validate(handle, items, count)) return false;
  const gfx::Extent efb = efb_size();
  for (uint32_t i = 0; i < count; ++i) {
    const PeekItem& it = items[i];
    if (it.kind > kPeekColor) {
      reject(fmt::format("invalid peek kind {}", it.kind));
      return false;
    }
    // This tests the EFB size at the time of the call. execute_efb_capture tests again, since the
    // size may differ when the command runs.
    if (it.x >= efb.width || it.y >= efb.height) {
      reject(fmt::format("EFB point ({}, {}) is outside the {}x{} EFB", it.x, it.y, efb.width,
                         efb.height));
      return false;
    }
  }
  StreamWriter w = write_capture_header(GX_CORVANE_READBACK_PEEK, handle, count);
  w.u8(alpha_mode);
  const size_t at = g_command.size();
  g_command.resize(at + size_t{kPeekItemBytes} * count);
  // Taken after the resize, which may move the buffer. The items start behind the alpha mode byte,
  // and that order is the one the parser reads.
  uint8_t* p = g_command.data() + at;
  for (uint32_t i = 0; i < count; ++i, p += kPeekItemBytes) {
    store_u64(p, items[i].key);
    p[8] = static_cast<uint8_t>(items[i].kind);
    store_u16(p + 9, items[i].x);
    store_u16(p + 11, items[i].y);
  }
  write_command();
  return true;
}

bool capture_copies(ReadbackHandle handle, const CopyItem* items, uint32_t count) {
  if (!validate(handle, items, count)) return false;
  // Only a null source is caught here. Whether the address holds a copy is settled at execution,
  // because the copy itself may still be waiting earlier in the stream.
  for (uint32_t i = 0; i < count; ++i) {
    if (items[i].source == 0) {
      reject("null copy source");
      return false;
    }
  }
  write_capture_header(GX_CORVANE_READBACK_COPY, handle, count);
  const size_t at = g_command.size();
  g_command.resize(at + size_t{kCopyItemBytes} * count);
  uint8_t* p = g_command.data() + at;
  for (uint32_t i = 0; i < count; ++i, p += kCopyItemBytes) {
    store_u64(p, items[i].key);
    store_u64(p + 8, items[i].source);
  }
  write_command();
  return true;
}

// Returns true if at least one request was filled, so the caller must check found on each. The
// early exits clear the flags too, and leave none over from an earlier call.
bool read(ReadbackHandle handle, ReadRequest* requests, uint32_t count) {
  auto clear_found = [&] {
    if (requests != nullptr)
      for (uint32_t i = 0; i < count; ++i) requests[i].found = false;
  };
  if (!gfx::readback::is_enabled()) {
    clear_found();
    return false;
  }
  bool bad = count == 0 || requests == nullptr || !gfx::readback::is_valid(handle);
  for (uint32_t i = 0; !bad && i < count; ++i) bad = requests[i].dst == nullptr;
  if (bad) {
    Log.warn("invalid read arguments");
    clear_found();
    return false;
  }
  const std::shared_ptr<gfx::readback::Packet> result = gfx::readback::latest_result(handle);
  if (!result) {
    clear_found();
    return false;
  }
  bool any = false;
  const std::vector<gfx::readback::ResultEntry>& entries = result->entries;
  size_t next = 0;  // the entry after the last one found: requests often come in key order
  for (uint32_t i = 0; i < count; ++i) {
    ReadRequest& r = requests[i];
    r.found = false;
    // Tries the entry after the last hit before the full lookup: requests in entry order each
    // match at next and need no search. A miss leaves next where it was.
    const gfx::readback::ResultEntry* e =
        next < entries.size() && entries[next].key == r.key ? &entries[next] : result->lookup(r.key);
    if (e != nullptr) next = static_cast<size_t>(e - entries.data()) + 1;
    if (e == nullptr) continue;
    // The size must match exactly; on a mismatch dst stays untouched and the other requests go on.
    if (e->size != r.size) {
      Log.warn("invalid read: key {:#x} has a {}-byte result, not {}", r.key, e->size, r.size);
      continue;
    }
    std::memcpy(r.dst, result->output.data() + e->offset, e->size);
    r.found = true;
    any = true;
  }
  return any;
}

CaptureHeader read_capture_header(CommandReader& reader) {
  CaptureHeader h;
  h.handle = reader.u64();
  h.sequence = reader.u64();
  h.count = reader.u32();
  return h;
}

void execute_efb_capture(CommandReader& reader) {
  const CaptureHeader h = read_capture_header(reader);
  const uint8_t alpha_mode = reader.u8();
  if (over_item_limit(reader, h.count, kPeekItemBytes)) return;
  // The format in force at this point of the stream, as the earlier register writes left it. The
  // whole payload is consumed before the first failure exit below, so a refused capture does not
  // upset the commands behind it.
  const uint32_t pixel_format = g_decoded.pixel_format;
  const uint32_t n = h.count;
  const uint8_t* item = reader.span(uint64_t{n} * kPeekItemBytes).data();
  std::vector<gfx::readback::ResultEntry> entries(n);
  std::vector<GatherPoint>& points = g_points;
  points.resize(n);
  bool any_color = false;
  for (uint32_t i = 0; i < n; ++i, item += kPeekItemBytes) {
    const uint64_t key = load_u64(item);
    const bool color = item[8] == kPeekColor;
    const uint32_t x = load_u16(item + 9);
    const uint32_t y = load_u16(item + 11);
    entries[i] = {key, 4 * i, 4};
    points[i] = {x, y, 1, 1, i, color ? 1u : 0u, alpha_mode, pixel_format};
    any_color |= color;
  }
  if (gfx::current_packet() == nullptr) return fail("no active frame to capture");
  if (gfx::is_offscreen_active())
    return fail("EFB capture inside an offscreen framebuffer is unsupported");
  const gfx::Extent efb = efb_size();
  const gfx::PassInfo pass = gfx::current_pass_info();
  if (efb.width == 0 || efb.height == 0 || pass.width == 0 || pass.height == 0)
    return fail("EFB size is unknown");
  if (pixel_format != 1 && any_color && alpha_mode == GX_READ_NONE)
    return fail("GX_READ_NONE alpha requires an EFB format with alpha");
  GatherParams params{n, n, 0, 0, pass.width, efb.width, pass.height, efb.height,
                      pass.width, pass.height, 0, 0};
  if (g_scale_mode == 2) {
    params.scale_num_x = params.scale_den_x = params.scale_num_y = params.scale_den_y = 1;
  }
  for (const GatherPoint& p : points) {
    // Maps the centre of the EFB pixel to the render target, doubled to stay in integers. With a
    // 640-wide EFB and a 1280-wide pass, x = 10 gives 21 * 1280 / 1280 = 21. At a 1:1 scale it
    // gives 21 / 2 = 10. The divisors are not zero, as empty sizes were refused above.
    const uint64_t tx = (2 * uint64_t{p.x} + 1) * params.scale_num_x / (2 * uint64_t{params.scale_den_x});
    const uint64_t ty = (2 * uint64_t{p.y} + 1) * params.scale_num_y / (2 * uint64_t{params.scale_den_y});
    if (p.x >= efb.width || p.y >= efb.height || tx >= pass.width || ty >= pass.height)
      return fail(fmt::format("EFB point ({}, {}) is outside the render target", p.x, p.y));
  }
  std::shared_ptr<gfx::readback::Job> job = gfx::readback::create_job(
      h.handle, h.sequence, gfx::readback::kJobEfbGather, std::move(entries), 4 * n);
  job->points = gfx::push_storage(points.data(), sizeof(GatherPoint) * points.size());
  job->params = gfx::push_uniform(&params, sizeof params);
  job->point_count = n;
  // An arena that is full hands out empty ranges: nothing could be bound.
  const bool recorded = gfx::range_length(job->points) != 0 &&
                        gfx::range_length(job->params) != 0 &&
                        gfx::push_readback_job(std::move(job), true);
  if (!recorded) gfx::readback::report_failure("could not record the EFB capture");
}

void execute_copy_readback(CommandReader& reader) {
  const CaptureHeader h = read_capture_header(reader);
  if (over_item_limit(reader, h.count, kCopyItemBytes)) return;
  const uint32_t n = h.count;
  reader.need(uint64_t{n} * kCopyItemBytes);
  struct Pending {
    std::shared_ptr<gfx::TextureRef> texture;
    PackParams params;
  };
  std::vector<gfx::readback::ResultEntry> entries(n);
  std::vector<uint64_t> sources(n);
  for (uint32_t i = 0; i < n; ++i) {
    entries[i].key = reader.u64();
    sources[i] = reader.u64();
  }
  // Resolves every source before a job exists, so one bad item drops the whole capture and no
  // partial result is queued.
  std::vector<Pending> pending(n);
  uint64_t w = 0;
  for (uint32_t i = 0; i < n; ++i) {
    CopySource copy;
    if (!find_copy(sources[i], copy))
      return fail(fmt::format("{} is not a texture copy destination", sources[i]));
    const CopyFormatLayout l = copy_format_layout(copy.format);
    const uint64_t bytes = copy_byte_size(l, copy.width, copy.height);
    if (copy.width == 0 || copy.height == 0 || !l.valid || bytes > 0xFFFFFFFFull)
      return fail(fmt::format("native readback of copy format {:#x} is unsupported", copy.format));
    // w counts 32-bit words already assigned, so results lie end to end: after one copy of 32
    // bytes, w is 8 and the next starts at byte 32. The shader parameters carry the same position
    // in words.
    entries[i].offset = static_cast<uint32_t>(std::min<uint64_t>(4 * w, 0xFFFFFFFFull));
    entries[i].size = static_cast<uint32_t>(bytes);
    const uint32_t tiles_x = (copy.width + l.tile_width - 1) / l.tile_width;
    pending[i].params = {l.family, l.encoding, l.tile_width, l.tile_height, l.tile_bytes,
                         tiles_x, copy.width, copy.height, copy.texture->size.width,
                         copy.texture->size.height, static_cast<uint32_t>(bytes / 4),
                         static_cast<uint32_t>(w), l.quantize_eligible && copy.pixel_format == 1,
                         0, 0, 0};
    pending[i].texture = std::move(copy.texture);
    w += bytes / 4;
    if (4 * w > kMaxPayload) return fail("capture payload limit reached");
  }
  std::shared_ptr<gfx::readback::Job> job = gfx::readback::create_job(
      h.handle, h.sequence, gfx::readback::kJobCopyPack, std::move(entries),
      static_cast<uint32_t>(4 * w));
  bool recorded = true;
  for (Pending& p : pending) {
    const gfx::Range r = gfx::push_uniform(&p.params, sizeof p.params);
    // One empty range is enough to give up the job, since push_readback_job is then not called.
    recorded = recorded && gfx::range_length(r) != 0;
    job->copies.push_back({std::move(p.texture), r, p.params.word_count});
  }
  recorded = recorded && gfx::push_readback_job(std::move(job), false);
  if (!recorded) gfx::readback::report_failure("could not record the copy readback");
}

}  // namespace corvane::gx::readback
