/*
 * Decodes a byte stream of graphics commands into register state and recorded draws.
 * command_processor reads one opcode at a time and hands register loads to the state writers,
 * extension commands to process_extension and draws to process_draw. A draw is either appended to
 * the last recorded one or started afresh, in which case queue_draw first refreshes the cached
 * pipeline, texture bindings, uniforms and fog table. The dirty bits in g_decoded tie this
 * together: state commands set them, queue_draw clears them, and only a clean state lets draws
 * merge. Each command must consume exactly its own bytes, since nothing else marks where the next
 * one begins.
 */
#include "corvane/gx/command_processor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "corvane/core/log.h"
#include "corvane/gx/efb.h"
#include "corvane/gx/readback.h"
#include "corvane/gx/state.h"
#include "corvane/gx/vertex_size.h"
#include "corvane/pipeline/config_hash.h"
#include "corvane/texture/bind_group.h"
#include "corvane/texture/cache.h"

namespace corvane::gx {

// The sentinel format keeps the first draw from passing process_draw's test for a matching last
// format.
DrawCache g_draw_cache = {.last_draw_format = kNoVertexFormat};

namespace {

constexpr LogModule Log{"corvane::gx::fifo"};

// Scratch lists for new and for merged draws. push_builder empties them after each upload, so both
// are empty between draws.
IndexBuilder g_start_builder;
IndexBuilder g_merge_builder;
// Whether the last recorded draw reads indices: a record started from quads, strips or fans
// is indexed even when it has no indices yet (fewer than a whole primitive), so a merged
// triangle list must not fall back to its raw vertex order.
bool g_last_indexed = false;

// The finished table stays in CPU memory because uploaded ranges are dropped each frame; a hit
// only needs a new upload, not the square roots again.
struct FogRangeEntry {
  FogRangeKey key;
  std::vector<float> table;
};
// Kept in insertion order, oldest first; fog_range_table relies on that when it evicts.
std::vector<FogRangeEntry> g_fog_cache;

// A merged record's indices are u16 from its first vertex: a merged draw keeps at most as
// many vertices as one draw can have.
constexpr uint32_t kMaxMergedVertices = 65535;

// Prints bytes from `from` up to but not including `to`, with the one at `mark` in brackets. The
// caller must keep the range inside the data.
std::string hex_dump(const uint8_t* data, uint64_t from, uint64_t to, uint64_t mark) {
  std::string out;
  for (uint64_t i = from; i < to; ++i)
    out += i == mark ? fmt::format("[{:02x}]", data[i]) : fmt::format(" {:02x}", data[i]);
  return out;
}

// Kind 0 covers every primitive drawn as plain triangles, so going from quads to strips is no
// change of kind. Only kind 0 draws can merge; the other kinds are drawn as instances.
uint8_t primitive_kind(uint8_t primitive) {
  switch (primitive) {
    case GX_LINES: return 1;
    case GX_LINESTRIP: return 2;
    case GX_POINTS: return 3;
    default: return 0;
  }
}

bool is_supported_primitive(uint8_t primitive) {
  switch (primitive) {
    case GX_QUADS: case GX_TRIANGLES: case GX_TRIANGLESTRIP: case GX_TRIANGLEFAN:
    case GX_LINES: case GX_LINESTRIP: case GX_POINTS:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void dump_draw_overrun(const CommandReader& reader, uint64_t op_pos, uint64_t need) {
  // Shows up to 16 bytes before the opcode and 32 from it on. Both ends are clamped, since the
  // subtraction would wrap near the start of the stream.
  const uint64_t from = op_pos >= 16 ? op_pos - 16 : 0;
  const uint64_t to = std::min<uint64_t>(op_pos + 32, reader.length());
  Log.error("  hex dump around draw cmd (pos {}-{}):{}", from, to == 0 ? 0 : to - 1,
            hex_dump(reader.data(), from, to, op_pos));
  Log.fatal("draw vertex data overrun: need {} bytes at pos {}, have {}", need,
            reader.position(), reader.remaining());
}

FogRangeKey make_fog_key() {
  const DecodedState& s = g_decoded;
  FogRangeKey key{};
  std::memcpy(key.k, s.fog.range_k, sizeof key.k);
  // Both widths are divisors, so they are held to at least 1 for empty viewports.
  const float tw = std::max(1.0f, s.target_viewport.width);
  const float vw = std::max(1.0f, s.viewport.width);
  // The fog centre in clip units, from -1 to 1, plus the target viewport's own shift. Centre 320
  // in a 640-wide viewport at x = 0, with the target viewport also at x = 0, gives 0.
  key.center_offset =
      s.target_viewport.x / tw * 2.0f +
      ((static_cast<float>(s.fog.range_center) - s.viewport.x) / vw * 2.0f - 1.0f);
  key.target_width = tw;
  // The table has one entry per target column, so a resized target needs a different key.
  key.columns = gfx::current_target_size().width;
  return key;
}

// Records a new draw and brings everything it binds up to date. The steps must stay in this order,
// because each may dirty a later one: a new pipeline forces new uniforms and perhaps new textures,
// and a new bind group forces new uniforms.
void queue_draw(uint8_t primitive, uint8_t format, uint16_t count, gfx::Range vertices,
                gfx::Range indices, uint32_t index_count) {
  DecodedState& s = g_decoded;
  DrawCache& c = g_draw_cache;
  DrawPayload d{};

  for (uint32_t attr = 9; attr <= 20; ++attr) {
    // Types 0 and 1 mean absent or direct, with no array to read; 2 and 3 are indexed.
    if (s.vtx_desc[attr] < 2) continue;
    VertexArray& a = s.arrays[attr];
    // An array is uploaded whole on first use and its range reused until something zeroes it.
    // Bytes changed in place at the same address are thus not seen until a cache invalidation.
    if (gfx::range_length(a.storage_range) == 0 && a.pointer != 0 && a.size != 0)
      a.storage_range =
          gfx::push_storage(reinterpret_cast<const void*>(static_cast<uintptr_t>(a.pointer)),
                            a.size);
    d.immediates[4 + attr - 9] = gfx::range_offset(a.storage_range);
  }

  const uint8_t kind = primitive_kind(primitive);
  const gfx::RenderTargetLayout layout = gfx::current_render_target_layout();
  // The render target layout is part of the test because a pipeline is tied to the target it draws
  // to; a pass change can require a new one with no register touched.
  if (!c.valid || (s.dirty & kDirtyPipeline) || c.format != format || c.kind != kind ||
      c.layout_hash != layout.hash) {
    const bool was_valid = c.valid;
    const ShaderInfo old = c.shader;
    // Collects the changed parts of the key before s.key_parts is cleared below; clearing first
    // would lose them.
    const uint64_t parts = draw_key_parts(s, c.kind != kind, c.format != format);
    const uint64_t hash = update_pipeline_key(c.key, primitive, format, parts);
    s.key_parts = 0;
    c.shader = build_shader_info(c.key.config.shaderConfig);
    c.pipeline = gfx::gx_pipeline_for_current_pass(c.key.config, hash);
    c.format = format;
    c.kind = kind;
    c.layout_hash = layout.hash;
    c.valid = true;
    s.dirty = static_cast<uint8_t>((s.dirty & ~kDirtyPipeline) | kDirtyUniforms);
    // Zero stands for no bindings seen, so a shader that samples a different set of maps goes
    // through the texture step below.
    if (!was_valid || old.texMapsUsed != c.shader.texMapsUsed ||
        old.indTexMapsUsed != c.shader.indTexMapsUsed)
      c.generation_seen = 0;
  }

  if ((s.dirty & kDirtyTextures) || c.generation_seen != texture_binding_generation()) {
    update_texture_bindings(c.shader.texMapsUsed | c.shader.indTexMapsUsed);
    const uint64_t group = build_texture_bind_group(c.shader);
    // Read again after the update, so that a generation raised while binding is not mistaken for a
    // fresh change at the next draw.
    c.generation_seen = texture_binding_generation();
    s.dirty &= static_cast<uint8_t>(~kDirtyTextures);
    if (group != c.bind_group) s.dirty |= kDirtyUniforms;
    c.bind_group = group;
  }

  // The length is zero after a frame reset, when the old upload can no longer be used even though
  // no state changed.
  if ((s.dirty & kDirtyUniforms) || gfx::range_length(c.uniform) == 0) {
    c.uniform = build_uniform(c.shader);
    s.dirty &= static_cast<uint8_t>(~kDirtyUniforms);
  }

  if (fog_range_enabled(c.key.config)) {
    const FogRangeKey key = make_fog_key();
    // The key is rebuilt for each queued draw with range fog, but the table is uploaded again only
    // when the key differs or a reset has invalidated it.
    if (!(c.fog_key_valid && c.fog_key == key)) {
      c.fog_table = fog_range_table(key);
      c.fog_key = key;
      c.fog_key_valid = true;
    }
  }
  // Given as an index of 4-byte floats, not as a byte offset.
  d.immediates[2] = gfx::range_offset(c.fog_table) / 4;

  // The arrays in use were uploaded above. With the other bits cleared along the way, this is what
  // allows the next draw to merge.
  s.dirty &= static_cast<uint8_t>(~kDirtyArrays);
  c.last_draw_format = format;

  d.pipeline = c.pipeline;
  d.bind_group = c.bind_group;
  d.vertex_offset = gfx::range_offset(vertices);
  d.vertex_length = gfx::range_length(vertices);
  d.index_offset = gfx::range_offset(indices);
  d.index_length = gfx::range_length(indices);
  d.uniform_offset = gfx::range_offset(c.uniform);
  d.uniform_length = gfx::range_length(c.uniform);
  d.immediates[0] = d.vertex_offset;
  d.immediates[1] = s.pos_matrix_index;
  d.vertex_count = count;
  d.index_count = index_count;
  // Lines and points draw one instance per segment or point: 6 vertices make 3 line instances, 5
  // strip instances or 6 points. An empty strip is handled apart because 0 - 1u would wrap to a
  // huge count.
  switch (kind) {
    case 1: d.instance_count = count / 2u; break;
    case 2: d.instance_count = count == 0 ? 0 : count - 1u; break;
    case 3: d.instance_count = count; break;
    default: d.instance_count = 1; break;
  }
  d.dst_alpha = s.dst_alpha;
  gfx::push_gx_draw(d);
  gfx::count_draw_call();
}

// The builder must be emptied after the upload, or the next draw would send these indices again.
gfx::Range push_builder(IndexBuilder& b, uint32_t alignment) {
  const gfx::Range r = gfx::push_indices(b.indices.data(), b.bytes(), alignment);
  b.clear();
  return r;
}

void start_draw(uint8_t primitive, uint8_t format, uint16_t count, gfx::Range vertices) {
  gfx::Range indices = 0;
  uint32_t index_count = 0;
  // A triangle list is drawn in vertex order without indices. Lines and points also pass through
  // here and receive the fixed six indices of one instance.
  if (primitive != GX_TRIANGLES) {
    index_count = convert_to_triangles(g_start_builder, primitive, 0, count);
    indices = push_builder(g_start_builder, 4);
  }
  queue_draw(primitive, format, count, vertices, indices, index_count);
  g_last_indexed = primitive != GX_TRIANGLES;
}

// Extends the last recorded draw in place. It relies on process_draw having checked that the
// bindings match and having pushed the vertices directly after the earlier ones.
void merge_draw(DrawPayload& last, uint8_t primitive, uint16_t count, gfx::Range vertices) {
  // The last draw is a bare triangle list and the new one needs indices, so the old vertices get
  // explicit indices first. With 6 old vertices and one quad, 0-5 are followed by 6, 7, 8, 8, 9,
  // 6, and index_count becomes 12.
  if (!g_last_indexed && primitive != GX_TRIANGLES) {
    last.index_count = convert_to_triangles(g_merge_builder, GX_TRIANGLES, 0,
                                            static_cast<uint16_t>(last.vertex_count));
    g_last_indexed = true;
  }
  if (g_last_indexed) {
    // New indices continue from the old vertex count, so vertex_count must not be raised until
    // after this.
    const uint32_t added = convert_to_triangles(g_merge_builder, primitive,
                                                static_cast<uint16_t>(last.vertex_count), count);
    const bool had_range = last.index_length != 0;
    // Alignment 0 places the new indices right behind the existing ones, which is what makes
    // growing index_length alone correct. Without an earlier range, a fresh aligned one is
    // started.
    const gfx::Range r = push_builder(g_merge_builder, had_range ? 0 : 4);
    if (had_range) {
      last.index_length += gfx::range_length(r);
    } else {
      last.index_offset = gfx::range_offset(r);
      last.index_length = gfx::range_length(r);
    }
    last.index_count += added;
  }
  last.vertex_length += gfx::range_length(vertices);
  last.vertex_count += count;
  gfx::count_draw_call();
}

}  // namespace

bool operator==(const FogRangeKey& a, const FogRangeKey& b) {
  // Compares member by member, so padding cannot spoil a match; a NaN offset matches nothing and
  // leads to a rebuild.
  return std::memcmp(a.k, b.k, sizeof a.k) == 0 && a.center_offset == b.center_offset &&
         a.target_width == b.target_width && a.columns == b.columns;
}

// Forgets what was uploaded during the frame so the next draw uploads it again. The pipeline, its
// key and the shader info stay valid, as do the computed fog tables.
void reset_draw_cache_frame() {
  g_draw_cache.generation_seen = 0;
  g_draw_cache.uniform = 0;
  g_draw_cache.fog_table = 0;
  g_draw_cache.fog_key_valid = false;
}

void reset_draw_cache() {
  g_draw_cache = DrawCache{};
  g_draw_cache.last_draw_format = kNoVertexFormat;
  g_start_builder.clear();
  g_merge_builder.clear();
  g_fog_cache.clear();
  // Must go with the cleared cache, since the flag describes the last recorded draw.
  g_last_indexed = false;
}

std::vector<FogRangeKey> fog_range_cache_keys() {
  std::vector<FogRangeKey> keys;
  for (const FogRangeEntry& e : g_fog_cache) keys.push_back(e.key);
  return keys;
}

uint32_t vertex_size(uint32_t format) {
  DecodedState& s = g_decoded;
  format &= 7;
  // Remembers the size for a single format. It holds only while the five registers below keep
  // their contents, so a write to any of them must also make vertex_size_format stale.
  if (s.vertex_size_format == format) return s.vertex_size;
  s.vertex_size = vertex_size_from_registers(s.cp[0x50], s.cp[0x60], s.cp[0x70 + format],
                                             s.cp[0x80 + format], s.cp[0x90 + format]);
  s.vertex_size_format = format;
  return s.vertex_size;
}

// Appends to whatever the builder already holds and returns just the number added. Indices are 16
// bits wide, which is why process_draw caps merged draws at kMaxMergedVertices.
uint32_t convert_to_triangles(IndexBuilder& b, uint8_t primitive, uint16_t base,
                              uint16_t count) {
  auto& out = b.indices;
  const size_t before = out.size();
  auto v = [base](uint32_t i) { return static_cast<uint16_t>(base + i); };
  switch (primitive) {
    case GX_QUADS:
      // Splits each quad into 0, 1, 2 and 2, 3, 0. Vertices left over after the last whole quad
      // are dropped: 7 vertices give one quad.
      for (uint32_t g = 0; g + 4 <= count; g += 4) {
        const uint16_t q[6] = {v(g), v(g + 1), v(g + 2), v(g + 2), v(g + 3), v(g)};
        out.insert(out.end(), q, q + 6);
      }
      break;
    case GX_TRIANGLES:
      for (uint32_t i = 0; i < count; ++i) out.push_back(v(i));
      break;
    case GX_TRIANGLESTRIP:
      if (count < 3) break;
      out.insert(out.end(), {v(0), v(1), v(2)});
      // Every second triangle swaps its first two vertices to keep the winding, or culling would
      // drop half the strip. Five vertices give 0, 1, 2, then 2, 1, 3, then 2, 3, 4.
      for (uint32_t i = 3; i < count; ++i) {
        if (i % 2 == 0) out.insert(out.end(), {v(i - 2), v(i - 1), v(i)});
        else out.insert(out.end(), {v(i - 1), v(i - 2), v(i)});
      }
      break;
    case GX_TRIANGLEFAN:
      if (count < 3) break;
      out.insert(out.end(), {v(0), v(1), v(2)});
      // Every triangle shares the fan's first vertex, which is base itself.
      for (uint32_t i = 3; i < count; ++i) out.insert(out.end(), {base, v(i - 1), v(i)});
      break;
    case GX_LINES: case GX_LINESTRIP: case GX_POINTS:
      // Two triangles over four corners, used by each instance. They ignore base and count, since
      // the number of segments or points is carried by the instance count.
      out.insert(out.end(), {0, 1, 3, 3, 2, 0});
      break;
    default:
      Log.fatal("unsupported primitive type {}", primitive);
  }
  return static_cast<uint32_t>(out.size() - before);
}

std::vector<float> build_fog_range_table(const FogRangeKey& key) {
  float K[10];
  // The registers hold the factors in pairs with the halves swapped, so i ^ 1 puts them in order:
  // K[0] comes from k[1]. A raw value of 64 becomes 1.0.
  for (int i = 0; i < 10; ++i) K[i] = static_cast<float>(key.k[i ^ 1]) * (1.0f / 64.0f);
  std::vector<float> table(key.columns);
  for (uint32_t i = 0; i < key.columns; ++i) {
    // The column's centre in clip units, measured from the fog centre; the added 0.5 moves from
    // the pixel's edge to its middle.
    const float x = (static_cast<float>(i) + 0.5f) / key.target_width * 2.0f - 1.0f -
                    key.center_offset;
    // Runs from 9 at the centre down to 0 at a distance of 1 or more, so K[9] belongs to the
    // centre. At x = 0.25 it is 6.75, which blends a quarter of K[6] with three quarters of K[7].
    const float g = std::clamp(9.0f - std::fabs(x) * 9.0f, 0.0f, 9.0f);
    const int j = static_cast<int>(g);
    const float f = g - static_cast<float>(j);
    // At the exact centre j is 9, and the min keeps the neighbour inside the ten factors; f is 0
    // there, so its weight is nothing.
    float k = (1.0f - f) * K[j] + f * K[std::min(j + 1, 9)];
    // The floor prevents a division by zero when the factors are 0.
    k = std::max(k, 0.000001f);
    // The factor is 1 at the centre and grows outwards: x = 0.75 with k = 1 gives 1.25.
    table[i] = std::sqrt(x * x + k * k) / k;
  }
  return table;
}

gfx::Range fog_range_table(const FogRangeKey& key) {
  for (const FogRangeEntry& e : g_fog_cache)
    if (e.key == key)
      return gfx::push_storage(e.table.data(), static_cast<uint32_t>(e.table.size() * 4));
  // Evicts the oldest entry once 32 are held. A hit does not move its entry, so age counts from
  // insertion and not from last use.
  if (g_fog_cache.size() >= 32) g_fog_cache.erase(g_fog_cache.begin());
  g_fog_cache.push_back({key, build_fog_range_table(key)});
  // Taken only after push_back, which may move the entries to new memory.
  const std::vector<float>& t = g_fog_cache.back().table;
  return gfx::push_storage(t.data(), static_cast<uint32_t>(t.size() * 4));
}

void process_draw(uint8_t primitive, uint8_t format, uint16_t count, CommandReader& reader) {
  const uint32_t size = vertex_size(format);
  // Computed in 64 bits, and compared with what is left before the span is taken, so an overlong
  // draw is reported with a dump of the bytes around it.
  const uint64_t bytes = uint64_t{size} * count;
  const uint64_t op_pos = reader.position() >= 3 ? reader.position() - 3 : 0;
  if (bytes > reader.remaining()) dump_draw_overrun(reader, op_pos, bytes);
  // The vertex bytes are consumed before the cull test below, so a skipped draw still leaves the
  // reader at the next command.
  const std::span<const uint8_t> data = reader.span(bytes);
  if (!is_supported_primitive(primitive)) Log.fatal("unsupported primitive type {}", primitive);

  DecodedState& s = g_decoded;
  // Cull mode 3 (all) draws no triangle; lines and points are never culled.
  if (s.cull_mode == 3 && primitive_kind(primitive) == 0) return;
  DrawPayload* last = nullptr;
  // A draw merges into the last one only while its bindings are still the last draw's.
  if (s.dirty == 0 && primitive_kind(primitive) == 0 &&
      format == g_draw_cache.last_draw_format && g_draw_cache.kind == 0 &&
      g_draw_cache.generation_seen == texture_binding_generation()) {
    last = gfx::last_gx_draw();
    // A merge must also stay within the index limit: 65000 vertices plus 600 exceed 65535, so a
    // new draw is started.
    if (last != nullptr &&
        (last->instance_count != 1 || last->vertex_count + count > kMaxMergedVertices))
      last = nullptr;
  }
  // Alignment 0 keeps merged vertices contiguous with those of the last draw; a new draw starts at
  // a multiple of 4.
  const gfx::Range vertices =
      gfx::push_verts(data.data(), static_cast<uint32_t>(bytes), last ? 0 : 4);
  if (last) {
    merge_draw(*last, primitive, count, vertices);
  } else {
    start_draw(primitive, format, count, vertices);
  }
}

// Handles one extension command after its marker byte. Each case reads its whole payload before
// deciding to ignore it, because an early exit would leave payload bytes to be decoded as opcodes.
void process_extension(CommandReader& r) {
  DecodedState& s = g_decoded;
  const uint16_t sub = r.u16();
  if (sub >= GX_CORVANE_LOAD_ARRAYBASE && sub < GX_CORVANE_LOAD_ARRAYBASE + 16) {
    VertexArray& a = s.arrays[GX_VA_POS + (sub - GX_CORVANE_LOAD_ARRAYBASE)];
    const uint64_t pointer = r.u64();
    const uint32_t size = r.u32();
    const bool little = r.u8() == 1;
    // An identical reload changes nothing, so it does not stop the next draw from merging. Only
    // byte order affects the pipeline key; a new address or size just forces another upload
    // through the zeroed range.
    if (a.pointer != pointer || a.size != size || a.little_endian != little) {
      if (a.little_endian != little) {
        s.dirty |= kDirtyPipeline;
        s.key_parts |= kKeyAttrs;
      }
      a.pointer = pointer;
      a.size = size;
      a.little_endian = little;
      a.storage_range = 0;
      s.dirty |= kDirtyArrays;
    }
    return;
  }
  switch (sub) {
    case GX_CORVANE_SET_VIEWPORT: {
      Viewport v;
      v.x = r.f32();
      v.y = r.f32();
      v.width = r.f32();
      v.height = r.f32();
      v.nearz = r.f32();
      v.farz = r.f32();
      set_target_viewport(v);
      break;
    }
    case GX_CORVANE_SET_SCISSOR: {
      Scissor sc;
      sc.x = static_cast<int32_t>(r.u32());
      sc.y = static_cast<int32_t>(r.u32());
      sc.width = static_cast<int32_t>(r.u32());
      sc.height = static_cast<int32_t>(r.u32());
      set_target_scissor(sc);
      break;
    }
    case GX_CORVANE_SET_PROJECTION:
      for (float& m : s.projection) m = r.f32();
      // These marks stand for XF registers 0x1020 to 0x1026. The projection was just replaced
      // without going through them, so they are cleared lest a later load of their old values be
      // skipped as unchanged.
      for (uint32_t e = 0x20; e <= 0x26; ++e) bit_clear(s.xf_written, e);
      s.dirty |= kDirtyUniforms;
      break;
    case GX_CORVANE_PUSH_DEBUG_GROUP:
      gfx::push_debug_group(r.label());
      break;
    case GX_CORVANE_POP_DEBUG_GROUP:
      break;
    case GX_CORVANE_INSERT_DEBUG_MARKER:
      gfx::insert_debug_marker(r.label());
      break;
    case GX_CORVANE_BIND_TEXTURE: {
      const uint8_t slot = r.u8();
      const uint64_t pointer = r.u64();
      const uint32_t width = r.u32(), height = r.u32(), format = r.u32(), tlut = r.u32();
      const uint8_t flags = r.u8() != 0 ? kSlotMipmapped : 0;
      const uint32_t id = r.u32(), version = r.u32();
      if (slot >= 8) break;  // no such slot: nothing outside the slots is touched
      TextureSlot& t = s.textures[slot];
      // A released slot counts as changed even if every field matches, since its binding must be
      // made again. Storing the new flags also clears the released mark.
      if (t.pointer != pointer || t.width != width || t.height != height || t.format != format ||
          t.tlut != tlut || (t.flags & kSlotMipmapped) != flags || t.id != id ||
          t.version != version || (t.flags & kSlotReleased)) {
        t.pointer = pointer;
        t.width = width;
        t.height = height;
        t.format = format;
        t.tlut = tlut;
        t.id = id;
        t.version = version;
        t.flags = flags;
        s.dirty |= kDirtyTextures;
      }
      break;
    }
    case GX_CORVANE_BIND_TLUT: {
      const uint8_t slot = r.u8();
      const uint64_t pointer = r.u64();
      const uint32_t format = r.u32();
      const uint16_t entries = r.u16();
      const uint32_t id = r.u32(), version = r.u32();
      if (slot >= 20) break;
      TlutRecord& t = s.tluts[slot];
      if (t.pointer != pointer || t.format != format || t.entries != entries || t.id != id ||
          t.version != version || (t.flags & kSlotReleased)) {
        // A different palette object or version makes bindings built with the old one out of date,
        // so the shared generation is invalidated as well; other changes only set the texture bit.
        if (t.id != id || t.version != version) invalidate_texture_bindings();
        t.pointer = pointer;
        t.format = format;
        t.entries = entries;
        t.id = id;
        t.version = version;
        t.flags &= static_cast<uint8_t>(~kSlotReleased);
        s.dirty |= kDirtyTextures;
      }
      break;
    }
    case GX_CORVANE_RELEASE_TEXTURE:
      release_texture_object(r.u32());
      break;
    case GX_CORVANE_RELEASE_TLUT:
      release_tlut_object(r.u32());
      break;
    case GX_CORVANE_DROP_COPY:
      release_copy_texture(r.u64());
      break;
    case GX_CORVANE_COPY_SOURCE:
      for (uint32_t& v : s.copy_src) v = r.u32();
      break;
    case GX_CORVANE_COPY_DEST:
      s.copy_width = r.u32();
      s.copy_height = r.u32();
      s.copy_format = r.u32();
      // This byte is read and dropped to keep the reader in step with the command's length.
      r.u8();
      s.copy_pending = 1;
      break;
    case GX_CORVANE_COPY_ADDRESS:
      s.copy_address = r.u64();
      break;
    case GX_CORVANE_BEGIN_OFFSCREEN: {
      const uint32_t w = r.u32(), h = r.u32();
      gfx::begin_offscreen(w, h);
      break;
    }
    case GX_CORVANE_END_OFFSCREEN:
      gfx::end_offscreen();
      break;
    case GX_CORVANE_DRAW_SIZED: {
      const uint8_t op = r.u8();
      const uint32_t bytes = r.u32();
      // An empty draw is ignored before the size check, so it is accepted even when the vertex
      // size is 0.
      if (bytes == 0) break;
      const uint32_t size = vertex_size(op & 7);
      // The length must divide evenly into vertices: 96 bytes at size 12 make 8. Testing size
      // against 0 first protects the remainder operation.
      if (size == 0 || bytes % size != 0)
        Log.fatal("GX_CORVANE_DRAW_SIZED: {} bytes is not a whole number of size-{} vertices",
                  bytes, size);
      const uint32_t count = bytes / size;
      // The count is narrowed to 16 bits for process_draw, so a larger one has to stop here.
      if (count > 0xFFFF) Log.fatal("GX_CORVANE_DRAW_SIZED: too many vertices ({})", count);
      process_draw(op & 0xF8, op & 7, static_cast<uint16_t>(count), r);
      break;
    }
    case GX_CORVANE_DRAW_INDEXED: {
      const uint8_t op = r.u8();
      if ((op & 0xF8) != GX_TRIANGLES)
        Log.fatal("GX_CORVANE_DRAW_INDEXED: primitive must be GX_TRIANGLES, got {}", op & 0xF8);
      const uint16_t vertices = r.u16();
      const uint32_t index_count = r.u32();
      const std::span<const uint8_t> indices = r.span(uint64_t{index_count} * 2);
      const uint64_t vbytes = uint64_t{vertex_size(op & 7)} * vertices;
      const std::span<const uint8_t> vdata = r.span(vbytes);
      // Comes after both spans are read, so an empty draw still skips its indices and vertices.
      if (index_count == 0) break;
      const gfx::Range vr = gfx::push_verts(vdata.data(), static_cast<uint32_t>(vbytes), 4);
      const gfx::Range ir =
          gfx::push_indices(indices.data(), static_cast<uint32_t>(indices.size()), 4);
      // Goes straight to queue_draw, so an indexed draw is recorded on its own and not merged into
      // the one before it.
      queue_draw(GX_TRIANGLES, op & 7, vertices, vr, ir, index_count);
      // Later draws may still merge into this one, and they must then add indices, even if they
      // are plain triangle lists.
      g_last_indexed = true;
      break;
    }
    case GX_CORVANE_DRAW_PRIORITY: {
      const uint8_t flag = r.u8() != 0 ? 1 : 0;
      if (flag != s.draw_priority) s.dirty |= kDirtyPipeline;
      s.draw_priority = flag;
      break;
    }
    case GX_CORVANE_READBACK_PEEK:
      readback::execute_efb_capture(r);
      break;
    case GX_CORVANE_READBACK_COPY:
      readback::execute_copy_readback(r);
      break;
    case GX_CORVANE_SET_DEPTH_BIAS: {
      float v[4];
      for (float& f : v) f = r.f32();
      const uint32_t clamp = r.u32();
      // All five are floats: NaN always differs, -0 equals 0.
      bool differ =
          !(std::bit_cast<float>(clamp) == std::bit_cast<float>(s.depth_bias_clamp));
      for (int i = 0; i < 4; ++i) differ |= !(v[i] == s.depth_bias[i]);
      if (differ) {
        std::memcpy(s.depth_bias, v, sizeof v);
        s.depth_bias_clamp = clamp;
        s.dirty |= kDirtyPipeline;
        s.key_parts |= kKeyTail;
      }
      break;
    }
    default:
      Log.error("Unknown Corvane subcommand: {:04X}", sub);
      break;
  }
}

// Returns the number of bytes consumed. Lengths fit in 32 bits, which leaves bit 32 free to report
// that decoding stopped early at a draw-done command; the caller then finds the resume position in
// the low half.
uint64_t command_processor(const uint8_t* data, uint32_t length) {
  if (length == 0) return 0;
  CommandReader r(data, length);
  DecodedState& s = g_decoded;
  while (!r.at_end()) {
    const uint64_t pos = r.position();
    const uint8_t op = r.u8();
    // Opcodes with the top bit set are draws: the upper five bits name the primitive and the lower
    // three the vertex format, so 0x91 is a triangle list in format 1.
    if (op >= 0x80) {
      const uint16_t count = r.u16();
      process_draw(op & 0xF8, op & 7, count, r);
      continue;
    }
    switch (op & 0xF8) {
      case 0x00:
        break;
      case 0x08: {
        const uint8_t reg = r.u8();
        const uint32_t value = r.u32();
        // Reloading the same value is dropped so that it sets no dirty bits, which would split
        // draws that could merge. XF and BP loads below follow the same idea.
        if (!cp_load_unchanged(reg, value)) write_cp(reg, value);
        break;
      }
      case 0x10: {
        const uint32_t header = r.u32();
        // The upper half holds the word count minus one, matching xf_header. Only single-register
        // loads are tested for being unchanged; longer ones are written in full.
        const std::span<const uint8_t> words = r.span((uint64_t{header >> 16} + 1) * 4);
        if ((header >> 16) == 0 && xf_register_unchanged(header & 0xFFFF, load_u32(words.data())))
          break;
        write_xf_registers(header, words);
        break;
      }
      case 0x20: case 0x28: case 0x30: case 0x38: {
        // Opcodes 0x20, 0x28, 0x30 and 0x38 select arrays 21 to 24.
        const uint32_t array = 21 + ((op - 0x20) >> 3);
        const uint16_t index = r.u16();
        const uint16_t desc = r.u16();
        // The top nibble is the word count minus one and the low 12 bits are the XF address:
        // 0xB00C loads 12 words at address 12.
        const uint32_t n = (desc >> 12) + 1u;
        const uint32_t address = desc & 0xFFF;
        const VertexArray& a = s.arrays[array];
        const uint64_t offset = uint64_t{a.stride} * index;
        if (a.pointer == 0) Log.fatal("indexed XF load from unmapped array {}", array);
        // The offset is tested first, so the subtraction after it cannot wrap below zero.
        if (offset > a.size || uint64_t{n} * 4 > a.size - offset)
          Log.fatal("indexed XF load outside array {}: offset={}, size={}, array size={}", array,
                    offset, n * 4, a.size);
        write_xf_memory(address,
                        reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(a.pointer)) +
                            offset,
                        n, !a.little_endian);
        break;
      }
      case 0x40:
        Log.warn("Ignoring nested GX_CMD_CALL_DL");
        // Steps over the nested call's 8 bytes of operands so that decoding carries on after it.
        r.skip(8);
        break;
      case 0x48:
        // A zeroed range makes queue_draw upload the array again, which is how data changed in
        // place becomes visible. The dirty bit also stops the next draw from merging with one that
        // used the old contents.
        for (VertexArray& a : s.arrays) a.storage_range = 0;
        s.dirty |= kDirtyArrays;
        break;
      case 0x50:
        process_extension(r);
        break;
      case 0x60: {
        const uint32_t word = r.u32();
        if (!bp_load_unchanged(word)) write_bp(word);
        // Tested after the register write, so the draw-done value is already in the state when the
        // caller sees the flag.
        if ((word >> 24) == BP_REG_DRAW_DONE) return r.position() | (uint64_t{1} << 32);
        break;
      }
      default: {
        const uint64_t from = pos >= 16 ? pos - 16 : 0;
        const uint64_t to = std::min<uint64_t>(pos + 17, length);
        Log.error("  hex dump (pos {}-{}):{}", from, to - 1, hex_dump(data, from, to, pos));
        Log.fatal("command_processor: unknown opcode 0x{:02X} at pos {}", op, pos);
      }
    }
  }
  return r.position();
}

}  // namespace corvane::gx
