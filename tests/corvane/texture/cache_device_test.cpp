// The GX texture cache on the real device (lavapipe) behind the layer, observed through its
// statistics and entry counts: the id, content and copy caches, TLUT records, ageing, releases,
// the binding generation; EFB copies read back as textures through the command processor; the
// per-draw texture bind group.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/gfx/caches.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/recorder.h"
#include "corvane/gx/command_processor.h"
#include "corvane/gx/stream.h"
#include "corvane/pipeline/bind_layouts.h"
#include "corvane/pipeline/services.h"
#include "corvane/pipeline/shader_info.h"
#include "corvane/texture/bind_group.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/cache.h"
#include "corvane/texture/gx_format.h"
#include "corvane/texture/readable_ranges.h"
#include "corvane/texture/texture.h"
#include "tests/support/layer_device.h"

namespace gfx = corvane::gfx;
namespace gx = corvane::gx;
using testsupport::layer::submit;

namespace {

constexpr uint32_t kRGBA8 = gfx::GX_TF_RGBA8;
constexpr uint32_t kC8 = gfx::GX_TF_C8;
constexpr uint32_t kC4 = gfx::GX_TF_C4;

class TextureCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {  // once for every suite below
    static const bool started = testsupport::layer::start("Texture cache test", "corvane_texcache");
    ASSERT_TRUE(started);
  }
  void SetUp() override {
    gx::reset_decoded_state();
    gx::reset_draw_cache();
    gx::clear_texture_bindings();
    gx::reset_texture_caches();
    std::mt19937 rng(7);
    for (uint8_t& b : memory) b = static_cast<uint8_t>(rng());
    gx::register_readable_range(memory.data(), memory.size());
    ASSERT_TRUE(gfx::begin_frame());
  }
  void TearDown() override {
    gfx::finish();
    gfx::end_frame(submit);
    gfx::sync();
    gx::clear_texture_bindings();
    gx::reset_texture_caches();
    gx::unregister_readable_range(memory.data());
  }

  uint64_t at(uint64_t offset) const {
    return reinterpret_cast<uintptr_t>(memory.data()) + offset;
  }
  // Slot `i` as the bind handler stores it.
  gx::TextureSlot& slot(uint32_t i, uint64_t offset, uint32_t width, uint32_t height,
                        uint32_t format, uint32_t id, uint32_t version = 1, uint32_t tlut = 0) {
    gx::TextureSlot& t = gx::g_decoded.textures[i];
    t.pointer = at(offset);
    t.width = width;
    t.height = height;
    t.format = format;
    t.id = id;
    t.version = version;
    t.tlut = tlut;
    t.flags = 0;
    return t;
  }
  gx::TlutRecord& tlut(uint32_t i, uint64_t offset, uint16_t entries, uint32_t id,
                       uint32_t version = 1) {
    gx::TlutRecord& t = gx::g_decoded.tluts[i];
    t.pointer = at(offset);
    t.format = gfx::GX_TL_RGB565;
    t.entries = entries;
    t.id = id;
    t.version = version;
    t.flags = 0;
    return t;
  }
  // Resolves slot 0 after an invalidation (so the fast path does not answer).
  std::shared_ptr<gfx::TextureRef> resolve(uint32_t mask = 1) {
    gx::invalidate_texture_bindings();
    gx::update_texture_bindings(mask);
    return gx::texture_binding(0).texture;
  }
  const gx::TextureCacheStats& stats() const { return *gx::texture_cache_stats(); }
  gx::TextureCacheCounts counts() const { return gx::texture_cache_counts(); }
  void end_frames(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) gx::texture_cache_end_frame();
  }

  std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 20);
};

TEST_F(TextureCache, IdAndContentCachesAnswerBeforeADecode) {
  slot(0, 0, 8, 8, kRGBA8, 5);
  auto first = resolve();
  ASSERT_TRUE(first);
  EXPECT_EQ(stats().decodes, 1u);
  EXPECT_EQ(counts().id_entries, 1u);
  EXPECT_EQ(counts().content_entries, 1u);
  EXPECT_EQ(gx::texture_binding(0).tex_obj.format, kRGBA8);

  // Same id and version: the id cache.
  EXPECT_EQ(resolve(), first);
  EXPECT_EQ(stats().id_hits, 1u);
  EXPECT_EQ(stats().decodes, 1u);
  EXPECT_EQ(stats().content_hits, 0u);

  // A new version over the same bytes: a content hit, no decode.
  slot(0, 0, 8, 8, kRGBA8, 5, 2);
  EXPECT_EQ(resolve(), first);
  EXPECT_EQ(stats().content_hits, 1u);
  EXPECT_EQ(stats().decodes, 1u);

  // Id 0 never enters the id cache: every resolve hashes again.
  slot(0, 0, 8, 8, kRGBA8, 0);
  const uint64_t ids = counts().id_entries;
  EXPECT_EQ(resolve(), first);
  EXPECT_EQ(resolve(), first);
  EXPECT_EQ(stats().content_hits, 3u);
  EXPECT_EQ(counts().id_entries, ids);

  // Other bytes: a second decode.
  slot(0, 4096, 8, 8, kRGBA8, 6);
  auto second = resolve();
  EXPECT_NE(second, first);
  EXPECT_EQ(stats().decodes, 2u);
  EXPECT_EQ(stats().hashed_bytes, 5 * 256u);
  EXPECT_EQ(stats().created_bytes, 2 * 256u);
}

TEST_F(TextureCache, ATlutVersionChangeMissesTheIdCacheAndHitsTheContent) {
  tlut(3, 8192, 256, 40);
  slot(0, 0, 8, 4, kC8, 9, 1, 3);
  auto first = resolve();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->gx_format, gfx::GX_TF_RGBA8_PC);
  EXPECT_EQ(stats().decodes, 1u);
  EXPECT_EQ(counts().tlut_records, 1u);  // the id depends on the palette
  EXPECT_EQ(resolve(), first);
  EXPECT_EQ(stats().id_hits, 1u);

  tlut(3, 8192, 256, 40, 2);  // same bytes, new version
  EXPECT_EQ(resolve(), first);
  EXPECT_EQ(stats().id_hits, 1u);
  EXPECT_EQ(stats().content_hits, 1u);
  EXPECT_EQ(stats().decodes, 1u);

  // Other palette bytes: another texture.
  tlut(3, 8192 + 512, 256, 40, 3);
  EXPECT_NE(resolve(), first);
  EXPECT_EQ(stats().decodes, 2u);

  // Releasing the TLUT drops its dependents.
  gx::release_tlut_object(40);
  EXPECT_EQ(counts().tlut_records, 0u);
  EXPECT_EQ(counts().id_entries, 0u);
  EXPECT_TRUE(gx::g_decoded.tluts[3].flags & gx::kSlotReleased);
}

TEST_F(TextureCache, IndexSlotsWithoutAUsablePaletteBindNothing) {
  struct Case {
    const char* name;
    uint32_t tlut_name;
    bool palette;
  };
  for (const Case& c : {Case{"TLUT name past 19", 20, true}, Case{"empty TLUT slot", 4, false}}) {
    gx::reset_decoded_state();
    if (c.palette) tlut(4, 8192, 16, 1);
    slot(0, 0, 8, 8, kC4, 1, 1, c.tlut_name);
    EXPECT_FALSE(resolve()) << c.name;
    EXPECT_EQ(gx::texture_binding(0).tex_obj.format, kRGBA8) << c.name;
  }
  // No data address.
  gx::TextureSlot& t = slot(0, 0, 8, 8, kRGBA8, 1);
  t.pointer = 0xFFFF;
  EXPECT_FALSE(resolve());
}

TEST_F(TextureCache, TheContentBudgetEvictsAndRefusesWhatDoesNotFit) {
  gx::set_static_cache_budget(256);  // one 8x8 RGBA8 texture
  slot(0, 0, 8, 8, kRGBA8, 1);
  resolve();
  slot(0, 4096, 8, 8, kRGBA8, 2);
  resolve();
  EXPECT_EQ(stats().content_evictions, 1u);
  EXPECT_EQ(counts().content_entries, 1u);

  // 16x16 is over the budget: bound, but not kept.
  slot(0, 8192, 16, 16, kRGBA8, 3);
  auto big = resolve();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size.width, 16u);
  EXPECT_EQ(counts().content_entries, 1u);
  EXPECT_EQ(stats().content_evictions, 1u);

  // The reset restores both budgets.
  gx::set_copy_cache_budget(1);
  gx::reset_texture_caches();
  EXPECT_EQ(counts().content_budget, 0x8000000u);
  EXPECT_EQ(counts().copy_budget, 0x4000000u);
  EXPECT_EQ(counts().frame, 0u);
  EXPECT_EQ(gx::texture_binding_generation(), 1u);
}

TEST_F(TextureCache, CopiesArePinnedWhileCurrentAndAgeOutAfterwards) {
  const gx::CopyTextureKey a{at(0), 64, 32, kRGBA8};
  gx::CopyTexture one = gx::acquire_copy_texture(a);
  gx::CopyTexture two = gx::acquire_copy_texture(a);
  ASSERT_TRUE(one.texture);
  EXPECT_EQ(two.texture, one.texture);
  EXPECT_EQ(two.acquire_count, 2u);
  EXPECT_EQ(stats().copy_hits, 1u);
  EXPECT_EQ(stats().copies_created, 1u);
  EXPECT_EQ(gx::find_copy_texture(at(0))->acquire_count, 2u);

  // Another size at the same address: the first copy becomes evictable.
  const gx::CopyTextureKey b{at(0), 32, 32, kRGBA8};
  gx::CopyTexture other = gx::acquire_copy_texture(b);
  EXPECT_NE(other.texture, one.texture);
  EXPECT_EQ(gx::find_copy_texture(at(0))->texture, other.texture);
  EXPECT_EQ(stats().copy_unpinned_entries, 1u);
  EXPECT_EQ(stats().copy_unpinned_bytes, gx::texture_byte_size(one.texture.get()));
  EXPECT_EQ(stats().copy_pinned_bytes, gx::texture_byte_size(other.texture.get()));

  // The walk runs every 16 copy-cache frames and takes what is older than 32.
  end_frames(47);
  EXPECT_EQ(counts().copy_entries, 2u);
  end_frames(1);
  EXPECT_EQ(counts().copy_entries, 1u);
  EXPECT_EQ(stats().copy_evictions, 1u);
  EXPECT_EQ(gx::find_copy_texture(at(0))->texture, other.texture);

  // Dropping the address evicts its copies, pinned or not.
  gx::release_copy_texture(at(0));
  EXPECT_EQ(counts().copy_entries, 0u);
  EXPECT_EQ(gx::find_copy_texture(at(0)), nullptr);
}

TEST_F(TextureCache, CopyFormatsWithAConversionGetARenderTexture) {
  struct Case {
    uint32_t format;
    WGPUTextureFormat gpu_format;
    bool copy_dst;
  };
  const Case cases[] = {
      {gfx::GX_TF_I8, WGPUTextureFormat_RGBA8Unorm, false},
      {gfx::GX_CTF_R8, WGPUTextureFormat_RGBA8Unorm, false},
      {gfx::GX_TF_RGBA8, corvane::gpu::g_graphics_config.surface.format, true},  // resolved
      {gfx::GX_TF_RGB5A3, corvane::gpu::g_graphics_config.surface.format, true},
  };
  uint64_t address = at(0);
  for (const Case& c : cases) {
    const gx::CopyTexture copy = gx::acquire_copy_texture({address += 0x1000, 32, 16, c.format});
    ASSERT_TRUE(copy.texture) << c.format;
    EXPECT_EQ(copy.texture->format, c.gpu_format) << c.format;
    EXPECT_EQ(copy.texture->size.width, 32u);
    EXPECT_TRUE(copy.texture->attachment_view) << c.format;
    const WGPUTextureUsage usage = wgpuTextureGetUsage(copy.texture->texture.get());
    EXPECT_EQ((usage & WGPUTextureUsage_CopyDst) != 0, c.copy_dst) << c.format;
  }
}

TEST_F(TextureCache, IdEntriesAndTlutRecordsAgeOutAfter600Frames) {
  slot(0, 0, 8, 8, kRGBA8, 1);
  resolve();
  // A dynamic palette texture keeps a TLUT record with a palette texture.
  const gx::CopyTextureKey key{at(65536), 16, 16, kRGBA8};
  gx::acquire_copy_texture(key);
  tlut(2, 8192, 256, 77);
  slot(1, 65536, 16, 16, kC8, 2, 1, 2);
  gx::invalidate_texture_bindings();
  gx::update_texture_bindings(2);
  ASSERT_TRUE(gx::texture_binding(1).texture);
  EXPECT_EQ(counts().tlut_records, 1u);

  end_frames(600);
  EXPECT_EQ(counts().id_entries, 1u);
  EXPECT_EQ(counts().tlut_records, 1u);
  end_frames(1);
  EXPECT_EQ(counts().id_entries, 0u);
  EXPECT_EQ(counts().tlut_records, 0u);
  EXPECT_EQ(counts().copy_entries, 1u);  // still current at its address
}

TEST_F(TextureCache, ALoadedTlutIsNoWiderThanTheDeviceLimit) {
  gx::acquire_copy_texture({at(0), 16, 16, kRGBA8});
  tlut(0, 65536, 20000, 3);  // 40,000 bytes of palette
  slot(0, 0, 16, 16, kC8, 4, 1, 0);
  ASSERT_TRUE(resolve());
  const auto& passes = gfx::current_packet()->passes;
  ASSERT_FALSE(passes.empty());
  const auto& conversions = passes.back().palette_conversions;
  ASSERT_EQ(conversions.size(), 1u);
  EXPECT_EQ(conversions[0].palette->size.width, 16384u);
  EXPECT_EQ(conversions[0].variant, 1u);
}

TEST_F(TextureCache, UseKeepsEntriesFromAgeing) {
  slot(0, 0, 8, 8, kRGBA8, 1);
  gx::update_texture_bindings(1);
  for (uint32_t i = 0; i < 700; ++i) {
    gx::texture_cache_end_frame();
    gx::update_texture_bindings(1);  // the fast path refreshes the marks
  }
  EXPECT_EQ(counts().id_entries, 1u);
  EXPECT_EQ(stats().decodes, 0u);
}

TEST_F(TextureCache, AReleasedIdKeepsItsBindingUntilTheGenerationChanges) {
  slot(0, 0, 8, 8, kRGBA8, 5);
  auto bound = resolve();
  gx::release_texture_object(5);
  EXPECT_EQ(counts().id_entries, 0u);
  EXPECT_TRUE(gx::g_decoded.textures[0].flags & gx::kSlotReleased);
  gx::update_texture_bindings(1);  // no generation change: nothing resolved
  EXPECT_EQ(gx::texture_binding(0).texture, bound);
  EXPECT_EQ(stats().content_hits, 0u);
  // The next resolve finds the bytes again but does not record the dead id.
  EXPECT_EQ(resolve(), bound);
  EXPECT_EQ(stats().content_hits, 1u);
  EXPECT_EQ(counts().id_entries, 0u);
}

TEST_F(TextureCache, TheGenerationNeverWrapsToZero) {
  gx::set_texture_binding_generation(0xFFFFFFFFFFFFFFFFull);
  gx::invalidate_texture_bindings();
  EXPECT_EQ(gx::texture_binding_generation(), 1u);
  gx::invalidate_texture_bindings();
  gx::invalidate_texture_bindings();
  EXPECT_EQ(gx::texture_binding_generation(), 3u);
  // A purge empties the id cache and counts into the generation.
  slot(0, 0, 8, 8, kRGBA8, 5);
  resolve();
  EXPECT_EQ(counts().id_entries, 1u);
  const uint64_t g = gx::texture_binding_generation();
  gx::request_texture_purge();
  EXPECT_EQ(gx::texture_binding_generation(), g + 1);
  EXPECT_EQ(counts().id_entries, 0u);
  EXPECT_EQ(counts().content_entries, 1u);
}

// ---- Through the command processor ---------------------------------------------------------

class CopyAsTexture : public TextureCache {
 protected:
  std::vector<uint8_t> bytes;
  gx::StreamWriter w{bytes};
  void run() {
    ASSERT_EQ(static_cast<uint32_t>(gx::command_processor(bytes.data(),
                                                          static_cast<uint32_t>(bytes.size()))),
              bytes.size());
    bytes.clear();
  }
  // A 64x32 RGBA8 copy of the EFB to `address`.
  void copy_to(uint64_t address) {
    w.copy_source(0, 0, 64, 32);
    w.copy_dest(64, 32, kRGBA8, 0);
    w.copy_address(address);
    w.load_bp(0x52, 0);
  }
  // One triangle whose TEV stage 0 outputs texture map 0.
  void textured_draw() {
    w.load_cp(0x50, 1u << 9);
    w.load_cp(0x60, 0);
    w.load_cp(0x70, 1u | (4u << 1));
    w.load_cp(0x80, 0);
    w.load_cp(0x90, 0);
    w.load_bp(0x00, 1u);                                   // one texgen, one TEV stage
    w.load_bp(0x28, 1u << 6);                              // stage 0: map 0, coordinate 0
    w.load_bp(0xC0, 8u | (15u << 4) | (15u << 8) | (15u << 12));  // d = texture colour
    w.draw(0x90, 0, 3);
    for (int i = 0; i < 3; ++i) {
      w.f32(static_cast<float>(i));
      w.f32(0.0f);
      w.f32(0.5f);
    }
  }
  size_t palette_conversions() const {
    size_t n = 0;
    for (const auto& p : gfx::current_packet()->passes) n += p.palette_conversions.size();
    return n;
  }
};

TEST_F(CopyAsTexture, ADirectFormatSlotBindsTheCopy) {
  copy_to(at(0));
  w.bind_texture(0, at(0), 64, 32, kRGBA8, 0, false, 11, 1);
  textured_draw();
  run();
  const gx::CopyTexture* copy = gx::find_copy_texture(at(0));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->copy_width, 64u);
  EXPECT_EQ(copy->copy_height, 32u);
  EXPECT_EQ(copy->pixel_format, gx::g_decoded.pixel_format);
  const auto copied = copy->texture;
  EXPECT_EQ(gx::texture_binding(0).texture, copied);
  EXPECT_EQ(stats().decodes, 0u);
  EXPECT_NE(gx::g_draw_cache.bind_group, 0u);

  // Dropping the copy: the next resolve (the object given its data again) decodes guest
  // memory.
  w.drop_copy(at(0));
  w.bind_texture(0, at(0), 64, 32, kRGBA8, 0, false, 11, 2);
  textured_draw();
  run();
  EXPECT_EQ(gx::find_copy_texture(at(0)), nullptr);
  EXPECT_EQ(stats().decodes, 1u);
  ASSERT_TRUE(gx::texture_binding(0).texture);
  EXPECT_NE(gx::texture_binding(0).texture, copied);
}

TEST_F(CopyAsTexture, AnIndexSlotConvertsTheCopyThroughItsPaletteOnlyWhenSomethingChanged) {
  copy_to(at(0));
  w.bind_tlut(1, at(8192), gfx::GX_TL_RGB565, 256, 30, 1);
  w.bind_texture(0, at(0), 64, 32, kC8, 1, false, 12, 1);
  textured_draw();
  run();
  const auto palette_texture = gx::texture_binding(0).texture;
  ASSERT_TRUE(palette_texture);
  EXPECT_NE(palette_texture, gx::find_copy_texture(at(0))->texture);
  EXPECT_EQ(palette_texture->gx_format, kRGBA8);
  EXPECT_EQ(palette_conversions(), 1u);

  // Neither the copy nor the palette changed: a re-resolve does not convert.
  w.bind_texture(0, at(0), 64, 32, kC8, 1, false, 12, 2);
  textured_draw();
  run();
  EXPECT_EQ(palette_conversions(), 1u);
  EXPECT_EQ(gx::texture_binding(0).texture, palette_texture);

  // A new acquire of the copy converts again, and so does a new TLUT version.
  copy_to(at(0));
  textured_draw();
  run();
  EXPECT_EQ(palette_conversions(), 2u);
  w.bind_tlut(1, at(8192), gfx::GX_TL_RGB565, 256, 30, 2);
  textured_draw();
  run();
  EXPECT_EQ(palette_conversions(), 3u);

  // C4 converts with the 4-bit variant, C14X2 with the 8-bit one as C8 does.
  struct Case {
    uint32_t format, id, variant;
  };
  for (const Case c : {Case{kC4, 13, 2}, Case{gfx::GX_TF_C14X2, 14, 1}}) {
    const size_t before = palette_conversions();
    w.bind_texture(0, at(0), 64, 32, c.format, 1, false, c.id, 1);
    textured_draw();
    run();
    EXPECT_EQ(palette_conversions(), before + 1) << c.format;
    EXPECT_NE(gx::texture_binding(0).texture, gx::find_copy_texture(at(0))->texture) << c.format;
    const auto& last = gfx::current_packet()->passes.back().palette_conversions;
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back().variant, c.variant) << c.format;
  }
}

// ---- Bind groups ---------------------------------------------------------------------------

class TextureBindGroup : public TextureCache {
 protected:
  // The key of a group with `view`/`sampler` at map `map` and the empty ones elsewhere.
  static uint64_t expected_key(uint32_t map, WGPUTextureView view, WGPUSampler sampler) {
    WGPUBindGroupEntry e[16]{};
    for (uint32_t t = 0; t < 8; ++t) {
      e[2 * t].binding = 2 * t;
      e[2 * t + 1].binding = 2 * t + 1;
      e[2 * t].size = e[2 * t + 1].size = WGPU_WHOLE_SIZE;
      e[2 * t].textureView = t == map ? view : gx::empty_texture_view();
      e[2 * t + 1].sampler = t == map ? sampler : gx::empty_sampler();
    }
    WGPUBindGroupDescriptor d{};
    d.layout = gx::texture_bind_group_layout();
    d.entryCount = 16;
    d.entries = e;
    return gfx::bind_group_key(d);
  }
};

TEST_F(TextureBindGroup, TheFourCasesOfThePerDrawGroup) {
  gx::ShaderInfo info{};
  EXPECT_EQ(gx::build_texture_bind_group(info), 0u);  // no map sampled: no group

  // Only map 3: entries 6 and 7 hold its view and sampler.
  slot(3, 0, 8, 8, kRGBA8, 1);
  gx::update_texture_bindings(1u << 3);
  const gx::TextureBinding& b = gx::texture_binding(3);
  ASSERT_TRUE(b.texture);
  info.texMapsUsed = 1u << 3;
  const uint64_t key = gx::build_texture_bind_group(info);
  WGPUSampler sampler = gfx::get_sampler(b.sampler_descriptor());
  EXPECT_EQ(key, expected_key(3, b.texture->view.get(), sampler));
  wgpuSamplerRelease(sampler);
  WGPUBindGroup group = gfx::find_bind_group(key);
  EXPECT_NE(group, nullptr);
  if (group) wgpuBindGroupRelease(group);

  // The same inputs: the same group, no new one.
  const size_t groups = gfx::bind_group_count();
  EXPECT_EQ(gx::build_texture_bind_group(info), key);
  EXPECT_EQ(gfx::bind_group_count(), groups);

  // Sampled indirectly only, with no texture bound: the empty texture.
  info = {};
  info.indTexMapsUsed = 1u << 5;
  EXPECT_EQ(gx::build_texture_bind_group(info), expected_key(8, nullptr, nullptr));
}

TEST_F(TextureBindGroup, ANewSamplerWordWithTheSameObjectGivesAnotherGroup) {
  gx::TextureSlot& t = slot(0, 0, 8, 8, kRGBA8, 1);
  gx::ShaderInfo info{};
  info.texMapsUsed = 1;
  gx::update_texture_bindings(1);
  const uint64_t clamp = gx::build_texture_bind_group(info);
  t.mode0 = 1 | (1 << 2);  // repeat: same id and version, the fast path
  gx::update_texture_bindings(1);
  EXPECT_EQ(stats().id_hits + stats().content_hits, 0u);
  EXPECT_NE(gx::build_texture_bind_group(info), clamp);
}

}  // namespace
