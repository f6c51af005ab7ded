// The replacement registry on the device (lavapipe): priorities, removal, a new registration
// dropping the resident texture, previews made resident and replaced by the full load, the
// per-frame upload budget with the newest requests first, the resident LRU limit; and game
// textures resolved through the texture cache: the guest decode, a preview, the replacement.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/core/gpu_features.h"
#include "corvane/gfx/frame.h"
#include "corvane/gx/api.h"
#include "corvane/texture/loader.h"
#include "corvane/texture/replacement.h"
#include "corvane/gx/state.h"
#include "corvane/texture/cache.h"
#include "corvane/texture/dump.h"
#include "corvane/texture/pack.h"
#include "corvane/texture/readable_ranges.h"
#include "pack_images.h"
#include "tests/support/layer_device.h"
#include "tests/support/temp_dir.h"

namespace tex = corvane::texture;
namespace gfx = corvane::gfx;
namespace fs = std::filesystem;
using pack_test::make_dds;
using pack_test::write;
using testsupport::layer::submit;

namespace {

constexpr uint32_t kWait = 120000;  // ms; only a fault makes a wait run out
const corvane::gx::TexObj kObject{};

class Registry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {  // once for both suites
    static const bool started = testsupport::layer::start("Replacement test", "corvane_packs");
    ASSERT_TRUE(started);
  }
  void SetUp() override { ASSERT_TRUE(gfx::begin_frame()); }
  void TearDown() override {
    tex::shutdown();
    tex::detail::set_resident_limit(uint64_t{1} << 32);
    gfx::finish();
    gfx::end_frame(submit);
    gfx::sync();
  }
  // The frame end: finished loads become textures, the frame's uploads are submitted.
  tex::LoadStats end_frame() {
    const tex::LoadStats stats = tex::process_completed_loads();
    gfx::finish();
    gfx::end_frame(submit);
    gfx::sync();
    EXPECT_TRUE(gfx::begin_frame());
    return stats;
  }
  tex::ReplacementHandle add_file(const std::string& name, const pack_test::Bytes& bytes,
                                  int32_t priority = 0) {
    write(fs::path(dir.path()) / name, bytes);
    return tex::register_replacement_file(*tex::parse_file_name(name),
                                          fs::path(dir.path()) / name, priority);
  }
  testsupport::TempDir dir;
};

tex::ReplacementData data_of(const std::vector<uint8_t>& texels, uint32_t w, uint32_t h) {
  return {texels.data(), texels.size(), w, h, 1, 6, ""};  // RGBA8 tiles
}

TEST_F(Registry, PrioritiesAndRemoval) {
  const std::vector<uint8_t> texels(8 * 8 * 4, 0x55);
  const tex::ReplacementKey key{0x1, 0, 8, 8, 6, false};
  const auto low = tex::register_replacement(key, data_of(texels, 8, 8), 0);
  const auto high = tex::register_replacement(key, data_of(texels, 8, 8), 1);
  const auto later_low = tex::register_replacement(key, data_of(texels, 8, 8), 0);
  tex::ReplacementResult r = tex::find_replacement(kObject, key);
  ASSERT_TRUE(r.texture);
  EXPECT_EQ(r.entry_id, high.id);
  EXPECT_EQ(r.texture->size.width, 8u);
  EXPECT_TRUE(r.texture->own_mips);
  EXPECT_GT(tex::detail::resident_bytes(), 0u);
  tex::unregister_replacement(high);
  EXPECT_EQ(tex::detail::resident_bytes(), 0u);  // dropped on removal
  r = tex::find_replacement(kObject, key);
  EXPECT_EQ(r.entry_id, later_low.id);  // equal priorities: the later one
  ASSERT_TRUE(r.texture);
  tex::unregister_replacement(later_low);
  EXPECT_EQ(tex::find_replacement(kObject, key).entry_id, low.id);
}

TEST_F(Registry, NewRegistrationDropsTheResidentTexture) {
  const std::vector<uint8_t> texels(8 * 8 * 4, 0x55);
  const tex::ReplacementKey key{0x2, 0, 8, 8, 6, false};
  const auto first = tex::register_replacement(key, data_of(texels, 8, 8), 5);
  ASSERT_TRUE(tex::find_replacement(kObject, key).texture);
  EXPECT_GT(tex::detail::resident_bytes(), 0u);
  const uint64_t generation = corvane::gx::texture_binding_generation();
  add_file("tex1_8x8_0000000000000002_6.png", pack_test::make_png(8, 8), 0);  // not the best
  EXPECT_EQ(tex::detail::resident_bytes(), 0u);
  EXPECT_GT(corvane::gx::texture_binding_generation(), generation);  // a purge was asked for
  EXPECT_EQ(tex::find_replacement(kObject, key).entry_id, first.id);
}

TEST_F(Registry, PreviewThenFullLoad) {
  const tex::ReplacementHandle h = add_file("tex1_1024x1024_0003_6.dds", make_dds(1024, 1024, 11));
  const tex::ReplacementKey key = std::get<tex::ReplacementKey>(h.target);
  ASSERT_TRUE(tex::wait_for_completed_loads(h.id, 1, kWait));  // the preview
  uint64_t generation = corvane::gx::texture_binding_generation();
  end_frame();
  EXPECT_GT(corvane::gx::texture_binding_generation(), generation);  // look again

  tex::ReplacementResult r = tex::find_replacement(kObject, key);
  ASSERT_TRUE(r.found);
  ASSERT_TRUE(r.texture);
  EXPECT_EQ(r.texture->size.width, 64u);  // the preview, resident
  EXPECT_EQ(r.texture->mip_count, 7u);
  EXPECT_EQ(tex::detail::queue_state(h.id).serial, 1u);  // and a full load asked for
  ASSERT_TRUE(tex::wait_for_completed_loads(h.id, 1, kWait));
  generation = corvane::gx::texture_binding_generation();
  const tex::LoadStats stats = end_frame();
  EXPECT_EQ(stats.uploads, 1u);
  EXPECT_EQ(stats.pending, 0u);
  EXPECT_GT(corvane::gx::texture_binding_generation(), generation);
  r = tex::find_replacement(kObject, key);
  ASSERT_TRUE(r.texture);
  EXPECT_EQ(r.texture->size.width, 1024u);
  EXPECT_EQ(r.texture->mip_count, 11u);
  EXPECT_EQ(r.texture->gx_format, gfx::kGpuReadyFormat);

  // A 64x64 one with mips is complete at once: no full load.
  const tex::ReplacementHandle s = add_file("tex1_64x64_0004_6.dds", make_dds(64, 64, 7, true));
  ASSERT_TRUE(tex::wait_for_completed_loads(s.id, 1, kWait));
  end_frame();
  r = tex::find_replacement(kObject, std::get<tex::ReplacementKey>(s.target));
  ASSERT_TRUE(r.texture);
  EXPECT_EQ(r.texture->format, WGPUTextureFormat_BC1RGBAUnorm);
  EXPECT_EQ(tex::detail::queue_state(s.id).serial, 0u);
}

// Serves a one-level RGBA8 DDS of the size its name states, from memory.
bool serve_dds(void*, const char* name, std::vector<uint8_t>& out) {
  const std::string_view n(name);
  const auto key = tex::parse_file_name(n.substr(n.rfind('/') + 1));
  if (!key || n.find("_mip") != std::string_view::npos) return false;
  out = make_dds(key->width, key->height, 1);
  return true;
}

TEST_F(Registry, UploadBudgetNewestFirst) {
  const tex::VirtualReadCallbacks reader{serve_dds, nullptr};
  std::vector<tex::ReplacementHandle> handles;
  for (int i = 0; i < 20; ++i)  // 4 MiB each; no preview: one level over 64
    handles.push_back(tex::register_virtual_replacement(
        fmt::format("v/tex1_1024x1024_{:04x}_6.dds", 0x100 + i), reader, 0));
  for (const auto& h : handles) {
    ASSERT_TRUE(tex::wait_for_completed_loads(h.id, 1, kWait));  // preloads (none stored)
  }
  end_frame();
  for (const auto& h : handles) {
    const tex::ReplacementResult r = tex::find_replacement(kObject, std::get<tex::ReplacementKey>(h.target));
    EXPECT_TRUE(r.found);
    EXPECT_FALSE(r.texture);
  }
  for (const auto& h : handles) ASSERT_TRUE(tex::wait_for_completed_loads(h.id, 1, kWait));
  tex::LoadStats stats = end_frame();
  EXPECT_EQ(stats.uploads, 3u);
  EXPECT_EQ(stats.upload_bytes, 3u * 4 * 1024 * 1024);
  EXPECT_EQ(stats.pending, 17u);
  for (size_t i = 0; i < handles.size(); ++i) {
    const auto r = tex::find_replacement(kObject, std::get<tex::ReplacementKey>(handles[i].target));
    EXPECT_EQ(bool(r.texture), i >= 17) << i;  // the newest requests went first
  }
  stats = end_frame();
  EXPECT_EQ(stats.uploads, 3u);

  // A single 20 MiB one still goes when it is the first of the frame.
  const tex::ReplacementHandle big =
      tex::register_virtual_replacement("v/tex1_2560x2048_0200_6.dds", reader, 0);
  ASSERT_TRUE(tex::wait_for_completed_loads(big.id, 1, kWait));
  while (end_frame().pending != 0) {  // the rest of the twenty, three a frame
  }
  tex::find_replacement(kObject, std::get<tex::ReplacementKey>(big.target));
  ASSERT_TRUE(tex::wait_for_completed_loads(big.id, 1, kWait));
  stats = end_frame();
  EXPECT_EQ(stats.uploads, 1u);
  EXPECT_EQ(stats.upload_bytes, 20u * 1024 * 1024);
}

TEST_F(Registry, ResidentLimitEvictsTheLeastRecentlyUsed) {
  const std::vector<uint8_t> texels(16 * 16 * 4, 0x33);
  const uint64_t one = 16 * 16 * 4;  // RGBA8 16x16, one level
  tex::detail::set_resident_limit(2 * one);
  std::vector<tex::ReplacementKey> keys;
  for (uint64_t i = 0; i < 3; ++i) {
    keys.push_back({0x300 + i, 0, 16, 16, 6, false});
    tex::register_replacement(keys.back(), data_of(texels, 16, 16), 0);
  }
  ASSERT_TRUE(tex::find_replacement(kObject, keys[0]).texture);
  ASSERT_TRUE(tex::find_replacement(kObject, keys[1]).texture);
  ASSERT_TRUE(tex::find_replacement(kObject, keys[0]).texture);  // 1 is now the oldest
  const uint64_t generation = corvane::gx::texture_binding_generation();
  ASSERT_TRUE(tex::find_replacement(kObject, keys[2]).texture);
  EXPECT_EQ(tex::detail::resident_bytes(), 2 * one);
  EXPECT_GT(corvane::gx::texture_binding_generation(), generation);  // 1 was invalidated
  // 1 comes back at once (in-memory data), evicting 0, the oldest now.
  ASSERT_TRUE(tex::find_replacement(kObject, keys[1]).texture);
  EXPECT_EQ(tex::detail::resident_bytes(), 2 * one);
}

// Texture slots resolved through the texture cache, as a draw resolves them, over guest bytes.
class ThroughCache : public Registry {
 protected:
  void SetUp() override {
    Registry::SetUp();
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = uint8_t(i * 7 + 1);
    corvane::gx::register_readable_range(memory.data(), memory.size());
    corvane::gx::reset_texture_caches();
  }
  void TearDown() override {
    corvane::gx::clear_texture_bindings();
    corvane::gx::reset_texture_caches();
    corvane::gx::unregister_readable_range(memory.data());
    Registry::TearDown();
  }
  void slot(uint32_t i, size_t offset, uint32_t w, uint32_t h, uint32_t format, uint32_t id) {
    corvane::gx::TextureSlot& t = corvane::gx::g_decoded.textures[i];
    t = {};
    t.image0 = 0xFFFFFFFF;
    t.pointer = reinterpret_cast<uintptr_t>(memory.data() + offset);
    t.width = w;
    t.height = h;
    t.format = format;
    t.id = id;
    t.version = 1;
  }
  static std::shared_ptr<gfx::TextureRef> bound(uint32_t i) {
    return corvane::gx::texture_binding(i).texture;
  }
  static void resolve(uint32_t mask) {
    corvane::gx::invalidate_texture_bindings();
    corvane::gx::update_texture_bindings(mask);
  }
  // The pack name of the runtime key of `size` RGBA8 bytes at `offset`, with `ext`.
  std::string name_for(size_t offset, uint32_t w, uint32_t h, const char* ext) const {
    const std::vector<uint8_t> rgba(memory.begin() + offset, memory.begin() + offset + w * h * 4);
    std::string name = tex::dump_file_name(tex::make_runtime_key(pack_test::texture_object(rgba, w, h, 6)));
    return name.replace(name.size() - 4, 4, ext);
  }
  std::vector<uint8_t> memory = std::vector<uint8_t>(8192);
};

// The guest decode until the replacement's load is uploaded, then the replacement; "$"
// replaces any texture of that size and format.
TEST_F(ThroughCache, GuestDecodeThenReplacement) {
  // Slot 0: RGBA8 8x8 named by its runtime key (a 16x16 PNG); slot 1: RGB565 8x8 under "$".
  write(fs::path(dir.path()) / "pack" / name_for(0, 8, 8, ".png"), pack_test::make_png(16, 16));
  write(fs::path(dir.path()) / "pack" / "tex1_8x8_$_4.png", pack_test::make_png(32, 32));
  const std::vector<tex::ReplacementHandle> handles =
      tex::load_texture_pack(fs::path(dir.path()) / "pack", 0);
  ASSERT_EQ(handles.size(), 2u);

  slot(0, 0, 8, 8, 6, 1);
  slot(1, 1024, 8, 8, 4, 2);
  resolve(3);
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(bound(i));
    EXPECT_EQ(bound(i)->size.width, 8u);  // the guest decode while loading
    EXPECT_NE(bound(i)->gx_format, gfx::kGpuReadyFormat);
  }
  for (const tex::ReplacementHandle& h : handles)
    ASSERT_TRUE(tex::wait_for_completed_loads(h.id, 1, kWait));
  corvane::gx::texture_cache_end_frame();  // uploads them and invalidates their entries
  EXPECT_EQ(tex::pending_load_count(), 0u);
  end_frame();
  corvane::gx::update_texture_bindings(3);
  ASSERT_TRUE(bound(0) && bound(1));
  EXPECT_EQ(bound(0)->size.width, 16u);
  EXPECT_EQ(bound(1)->size.width, 32u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(bound(i)->gx_format, gfx::kGpuReadyFormat);
    EXPECT_EQ(corvane::gx::texture_binding(i).tex_obj.format, 70u);  // GX_TF_RGBA8_PC
  }
  // Another RGB565 8x8 texture is replaced by "$" at once (resident); an RGB565 4x4 is not.
  slot(1, 2048, 8, 8, 4, 3);
  slot(2, 3072, 4, 4, 4, 4);
  resolve(6);
  ASSERT_TRUE(bound(1) && bound(2));
  EXPECT_EQ(bound(1)->size.width, 32u);
  EXPECT_EQ(bound(2)->size.width, 4u);
}

// A DDS with mips over 64x64: its preview is bound at once, and the full image replaces it at
// the frame end that uploads it (the cache entry under the replacement's id is dropped).
TEST_F(ThroughCache, PreviewThenFullImage) {
  const fs::path file = fs::path(dir.path()) / "pack" / name_for(4096, 8, 8, ".dds");
  write(file, make_dds(128, 128, 8));
  const std::vector<tex::ReplacementHandle> handles =
      tex::load_texture_pack(fs::path(dir.path()) / "pack", 0);
  ASSERT_EQ(handles.size(), 1u);
  ASSERT_TRUE(tex::wait_for_completed_loads(handles[0].id, 1, kWait));  // the preview
  corvane::gx::texture_cache_end_frame();
  slot(0, 4096, 8, 8, 6, 9);
  resolve(1);
  ASSERT_TRUE(bound(0));
  EXPECT_EQ(bound(0)->size.width, 64u);  // from its 64x64 level down
  EXPECT_EQ(bound(0)->mip_count, 7u);
  EXPECT_EQ(tex::pending_load_count(), 1u);  // and the full load asked for
  ASSERT_TRUE(tex::wait_for_completed_loads(handles[0].id, 1, kWait));
  corvane::gx::texture_cache_end_frame();
  end_frame();
  corvane::gx::update_texture_bindings(1);
  ASSERT_TRUE(bound(0));
  EXPECT_EQ(bound(0)->size.width, 128u);
  EXPECT_EQ(bound(0)->mip_count, 8u);
}

}  // namespace
