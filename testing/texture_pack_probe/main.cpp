// texture_pack_probe --pack DIR [--cache DIR] [--dump-textures] [--save DIR] [--timeout-ms N]
//                    [--texture FORMAT WIDTH HEIGHT FILE [--tlut FILE TLUTFORMAT]]...
// Loads a texture pack on a headless device (the CPU adapter, no window), resolves each guest
// texture through the GX texture cache as a draw does, ends frames until the replacements are
// uploaded or failed, and prints what each texture is bound to.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corvane/core/config.h"
#include "corvane/core/file.h"
#include "corvane/gfx/services.h"
#include "corvane/gx/api.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/cache.h"
#include "corvane/texture/pack.h"
#include "corvane/texture/replacement.h"
#include "corvane/texture/readable_ranges.h"
#include "corvane/texture/texture.h"
#include "headless_device.h"

namespace tex = corvane::texture;
namespace gfx = corvane::gfx;

namespace {

// One --texture option with its optional palette. parse lets through sizes from 1 to 1024 and
// formats for which texture_buffer_size is not 0.
struct TextureArg {
  uint32_t format = 0, width = 0, height = 0;
  std::string file, tlut_file;
  uint32_t tlut_format = 0;
  bool has_tlut = false;
};

struct Options {
  std::string pack, cache, save;
  bool dump = false;
  uint32_t timeout_ms = 5000;
  std::vector<TextureArg> textures;
};

// Decimal only, and the whole text must be digits after strtoul's usual prefix: "12x" leaves *end
// at 'x'. The test of *s is needed because an empty string would otherwise pass as 0.
bool number(const char* s, uint32_t& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s, &end, 10);
  if (!*s || *end || v > 0xFFFFFFFFul) return false;
  out = uint32_t(v);
  return true;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // True when n more arguments follow index i. An option with too few falls through to the last
    // branch and fails the parse.
    auto more = [&](int n) { return i + n < argc; };
    if (a == "--pack" && more(1)) o.pack = argv[++i];
    else if (a == "--cache" && more(1)) o.cache = argv[++i];
    else if (a == "--save" && more(1)) o.save = argv[++i];
    else if (a == "--dump-textures") o.dump = true;
    else if (a == "--timeout-ms" && more(1)) {
      if (!number(argv[++i], o.timeout_ms)) return false;
    } else if (a == "--texture" && more(4)) {
      TextureArg t;
      if (!number(argv[i + 1], t.format) || !number(argv[i + 2], t.width) ||
          !number(argv[i + 3], t.height) || t.width == 0 || t.height == 0 || t.width > 1024 ||
          t.height > 1024)
        return false;
      t.file = argv[i + 4];
      i += 4;
      // i is now at the texture's FILE, so a palette belongs to the texture directly before it.
      // With --texture at index 3, FILE is 7, --tlut is 8, its file 9 and its format 10, where i
      // ends.
      if (i + 1 < argc && std::string(argv[i + 1]) == "--tlut") {
        if (!more(3) || !number(argv[i + 3], t.tlut_format) || t.tlut_format > 2) return false;
        t.tlut_file = argv[i + 2];
        t.has_tlut = true;
        i += 3;
      }
      if (corvane::gx::texture_buffer_size(t.format, t.width, t.height, 1) == 0) return false;
      o.textures.push_back(std::move(t));
    } else {
      return false;
    }
  }
  return !o.pack.empty();
}

// Ends a frame the way the layer does for the texture cache: finished loads become textures,
// then the frame's staged uploads are written.
void end_frame() {
  corvane::gx::texture_cache_end_frame();
  // Has to come after the cache's step, which can stage uploads, and before the recording ends,
  // because it reads the uploads and their bytes from the current frame.
  texprobe::write_staged_uploads();
  gfx::recording::end_frame();
  gfx::recording::begin_frame();
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  corvane::file::FileResult r = corvane::file::read_file(path);
  if (!r.ok) return false;
  out = std::move(r.bytes);
  return true;
}

// One texture in two descriptions: object and palette serve for the key and the registry, while
// resolve fills the cache's slot from the same data. Both hold raw pointers into data and tlut, so
// these vectors must not be resized once the pointers are taken.
struct Guest {
  TextureArg arg;
  std::vector<uint8_t> data, tlut;
  corvane::gx::TexObj object{};
  corvane::gx::TlutObj palette{};
  tex::ReplacementKey key;
  std::shared_ptr<gfx::TextureRef> bound;
};

// Texture i through the texture cache as slot 0 (palette slot 0), as a draw resolves it.
void resolve(Guest& g, uint32_t i) {
  corvane::gx::TextureSlot& slot = corvane::gx::g_decoded.textures[0];
  slot = {};
  slot.image0 = 0xFFFFFFFF;
  slot.pointer = reinterpret_cast<uintptr_t>(g.data.data());
  slot.width = g.arg.width;
  slot.height = g.arg.height;
  slot.format = g.arg.format;
  // All textures take turns in slot 0, so the id is what tells them apart. Texture i gets i + 1 in
  // both calls, which presents it as the same unchanged texture the second time.
  slot.id = i + 1;
  slot.version = 1;
  if (g.arg.has_tlut) {
    corvane::gx::TlutRecord& t = corvane::gx::g_decoded.tluts[0];
    t = {};
    t.pointer = reinterpret_cast<uintptr_t>(g.tlut.data());
    t.entries = g.palette.entries;
    t.format = g.arg.tlut_format;
    t.id = i + 1;
    t.version = 1;
  }
  // Slot 0 has just been overwritten, so the old binding must be dropped before the update looks
  // at it.
  corvane::gx::invalidate_texture_bindings();
  corvane::gx::update_texture_bindings(1);
  // The shared pointer keeps the texture alive after the slot has moved on to the next one.
  g.bound = corvane::gx::texture_binding(0).texture;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: texture_pack_probe --pack DIR [--cache DIR] [--dump-textures] [--save DIR] "
                 "[--timeout-ms N] [--texture FORMAT WIDTH HEIGHT FILE [--tlut FILE TLUTFORMAT]]...\n");
    return 2;
  }
  std::vector<Guest> guests(o.textures.size());
  for (size_t i = 0; i < o.textures.size(); ++i) {
    Guest& g = guests[i];
    g.arg = o.textures[i];
    if (!read_file(g.arg.file, g.data) || (g.arg.has_tlut && !read_file(g.arg.tlut_file, g.tlut))) {
      std::fprintf(stderr, "texture_pack_probe: cannot read %s\n", g.arg.file.c_str());
      return 1;
    }
    const uint64_t need = corvane::gx::texture_buffer_size(g.arg.format, g.arg.width, g.arg.height, 1);
    // Done before the address of the data is stored below, since growing the vector can move it.
    g.data.resize(std::max<uint64_t>(g.data.size(), need));  // short files read as zeros
    g.object.image0 = 0xFFFFFFFF;
    g.object.image = g.data.data();
    g.object.width = g.arg.width;
    g.object.height = g.arg.height;
    g.object.format = g.arg.format;
    // Two bytes per entry, capped to fit 16 bits: a 512-byte file gives 256 entries, and an odd
    // last byte is dropped.
    g.palette.entries = uint16_t(std::min<size_t>(g.tlut.size() / 2, 0xFFFF));
    g.palette.data = g.tlut.empty() ? nullptr : g.tlut.data();
    g.palette.format = g.arg.tlut_format;
  }

  corvane::InitConfig& config = corvane::mutable_config();
  config.cache_path = o.cache.empty() ? nullptr : o.cache.c_str();
  config.dump_textures = o.dump;
  if (!texprobe::open_device(true)) {
    std::fprintf(stderr, "texture_pack_probe: no GPU device\n");
    return 3;
  }
  // Registered after the padding above, so the ranges have their final address and size.
  for (const Guest& g : guests) {
    corvane::gx::register_readable_range(g.data.data(), g.data.size());
    if (!g.tlut.empty()) corvane::gx::register_readable_range(g.tlut.data(), g.tlut.size());
  }
  // Opens the recording that the first resolve may stage uploads into and that end_frame later
  // closes.
  gfx::recording::begin_frame();

  const std::vector<tex::ReplacementHandle> handles = tex::load_texture_pack(o.pack, 0);
  std::printf("registrations: %zu\n", handles.size());
  for (uint32_t i = 0; i < guests.size(); ++i) {
    guests[i].key = tex::make_runtime_key(guests[i].object, guests[i].arg.has_tlut ? &guests[i].palette : nullptr);
    // This first pass makes the cache look for replacements; the loop below then gives their loads
    // time to finish.
    resolve(guests[i], i);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.timeout_ms);
  // Ends when nothing is pending or the time is up. After a timeout the report still runs, with
  // whatever has arrived by then.
  while (tex::pending_load_count() != 0 && std::chrono::steady_clock::now() < deadline) {
    tex::wait_for_completed_loads(0, 1, 5);  // a pause without a result to wait for
    end_frame();
  }
  // If no load is pending at the first check, the loop body does not run at all, so this call
  // handles what has finished by now.
  end_frame();

  for (uint32_t i = 0; i < guests.size(); ++i) {
    Guest& g = guests[i];
    // Resolved again because the binding from the first pass may predate the replacement.
    resolve(g, i);
    // What the registry answered the cache (the lookups the cache made, again).
    tex::ReplacementResult r = tex::find_cached_replacement(g.object);
    // Asks the registry directly when the cached answer has nothing, using the key made before the
    // loads.
    if (!r.found && tex::replacements_active()) r = tex::find_replacement(g.object, g.key);
    std::printf("key %u: %s\n", i, tex::format_key(g.key).c_str());
    // The size and level count come from the bound texture, which is what a draw samples, and not
    // from the registry's entry.
    if (r.found && r.texture && g.bound)
      std::printf("lookup %u: replaced entry %llu %ux%u levels %u\n", i,
                  static_cast<unsigned long long>(r.entry_id), g.bound->size.width,
                  g.bound->size.height, g.bound->mip_count);
    else if (r.found)
      std::printf("lookup %u: found entry %llu no texture\n", i,
                  static_cast<unsigned long long>(r.entry_id));
    else
      std::printf("lookup %u: not found\n", i);
    if (!o.save.empty()) {
      // The second resolve may have staged uploads, and these must be queued before draw_level
      // samples the texture.
      texprobe::write_staged_uploads();
      // An unbound texture gives an empty vector and is reported as not saved. That does not
      // change the exit code.
      const std::vector<uint8_t> rgba = g.bound ? texprobe::draw_level(*g.bound, 0) : std::vector<uint8_t>();
      if (rgba.empty() || !corvane::file::write_file(fmt::format("{}/{}.rgba", o.save, i), rgba))
        std::fprintf(stderr, "texture_pack_probe: level 0 of texture %u not saved\n", i);
    }
  }
  // _exit skips the flushing of stdio buffers, so stdout is flushed here and stderr just before
  // the end.
  std::fflush(stdout);
  tex::shutdown();
  corvane::gx::clear_texture_bindings();
  corvane::gx::reset_texture_caches();
  gfx::recording::end_frame();
  std::fflush(stderr);
  _exit(0);  // the device lives until the process ends
}
