/*
 * Walks a pack folder and turns its image files into replacement registrations. load_texture_pack
 * drives the flow: collect_pack_files resolves the root, walk_dir recurses through it with a
 * shared Walk record, the result is sorted, and parse_file_name turns each file name into a key.
 * Two forms of a path travel together: the canonical one decides what may be read, the path as
 * written serves for messages, ordering and the dump folder test. The sort comes before
 * registration because the first file of a key wins. The two mip helpers at the end build names
 * that is_mip_stem recognises, so the walk leaves such files out.
 */
#include "corvane/texture/pack.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include <absl/container/flat_hash_set.h>

#include "corvane/core/config.h"
#include "corvane/core/file.h"
#include "corvane/core/log.h"
#include "corvane/texture/dump.h"

namespace corvane::texture {
namespace {

namespace fs = std::filesystem;
constexpr LogModule Log{"corvane::texture"};

// ASCII only and independent of the locale; bytes of multi-byte UTF-8 characters pass through
// unchanged.
char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Bytes compare as unsigned, so non-ASCII names sort after ASCII ones even where char is signed.
// When one name begins the other, the shorter comes first.
int compare_folded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = uint8_t(fold(a[i])), y = uint8_t(fold(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool has_image_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot);
  return compare_folded(ext, ".dds") == 0 || compare_folded(ext, ".png") == 0;
}

// Whether `prefix`'s components lead `path`'s, ASCII case folded.
bool leads(const fs::path& prefix, const fs::path& path, bool folded) {
  // Whole components are compared, not characters: "/pack" leads "/pack/a.dds" but not
  // "/package/a.dds". An empty prefix leads every path, so callers must rule that case out.
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end()) return false;
    const int c = folded ? compare_folded(q->native(), p->native())
                         : (q->native() == p->native() ? 0 : 1);
    if (c != 0) return false;
  }
  return true;
}

// Normalises by text only and leaves links unresolved, so the dump folder and the walked paths
// stay comparable component by component. If the absolute path cannot be had, the path is
// normalised as given.
fs::path absolute_of(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p.lexically_normal() : a.lexically_normal();
}

// Device and inode name a directory whatever path led to it, which lets the walk notice a folder
// reached again through a link.
struct DirId {
  dev_t dev;
  ino_t ino;
  friend bool operator==(const DirId&, const DirId&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const DirId& d) {
    return H::combine(std::move(h), d.dev, d.ino);
  }
};

struct Walk {
  fs::path root;         // canonical
  fs::path dump_folder;  // absolute, or empty
  absl::flat_hash_set<DirId> visited;
  std::vector<PackFile> files;
};

// False both for a directory seen before and for one that cannot be queried; the walk skips it
// either way.
bool visit_once(Walk& w, const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  return w.visited.insert({st.st_dev, st.st_ino}).second;
}

// `dir` is walked as `shown` (absolute, links as written), `real` its canonical form.
void walk_dir(Walk& w, const fs::path& shown, const fs::path& real,
              std::vector<std::string>& parts) {
  std::error_code ec;
  fs::directory_iterator it(real, fs::directory_options::none, ec);
  if (ec) {
    Log.warn("texture_replacement: skipping {} because it cannot be read ({})",
             file::to_utf8(shown), ec.message());
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    const std::string name = file::to_utf8(entry.path().filename());
    const fs::path shown_path = shown / entry.path().filename();
    // The status of the entry itself, not of what it points to, so that a link is noticed and its
    // target checked before it is followed.
    fs::file_status status = entry.symlink_status(ec);
    if (ec) {
      if (ec != std::errc::no_such_file_or_directory)
        Log.warn("texture_replacement: skipping {} ({})", file::to_utf8(shown_path), ec.message());
      ec.clear();
      continue;
    }
    fs::path target = real / entry.path().filename();
    if (fs::is_symlink(status)) {
      target = fs::canonical(entry.path(), ec);
      if (ec) {  // dangling: silent as a missing file
        if (ec != std::errc::no_such_file_or_directory)
          Log.warn("texture_replacement: skipping {} ({})", file::to_utf8(shown_path),
                   ec.message());
        ec.clear();
        continue;
      }
      // Both sides are canonical here, so a plain comparison settles whether the target lies below
      // the root.
      if (!leads(w.root, target, false)) {
        Log.warn("texture_replacement: skipping {} because it leads outside the pack folder",
                 file::to_utf8(shown_path));
        continue;
      }
      status = fs::status(target, ec);
      if (ec) {
        ec.clear();
        continue;
      }
    }
    if (fs::is_directory(status)) {
      // Ends cycles: a link back to a parent finds its directory already recorded. A folder
      // reachable by two names is walked only under the one met first.
      if (!visit_once(w, target)) continue;
      parts.push_back(name);
      walk_dir(w, shown_path, target, parts);
      parts.pop_back();
    } else if (fs::is_regular_file(status)) {
      // Tested on the path as written, because the dump folder was made absolute without resolving
      // links. The empty check matters: an empty prefix would match, and so drop, every file.
      if (!w.dump_folder.empty() && leads(w.dump_folder, shown_path, true)) continue;
      if (!has_image_extension(name)) continue;
      const size_t dot = name.rfind('.');
      if (is_mip_stem(std::string_view(name).substr(0, dot))) continue;
      // The file is read from its resolved path, but its key comes from the name in the pack. A
      // link may therefore give an image a key that the target's own name does not carry.
      PackFile f{std::move(target), parts};
      f.relative_parts.push_back(name);
      w.files.push_back(std::move(f));
    }
  }
  // A failed increment turns the iterator into the end iterator and leaves the error set. Files
  // gathered before that stay in the list.
  if (ec)
    Log.warn("texture_replacement: walk of {} ended early ({})", file::to_utf8(shown),
             ec.message());
}

}  // namespace

// Counts digits from the back, then looks for the marker before them: "a_mip12" has two digits and
// matches, while "a_mip" has none and does not.
bool is_mip_stem(std::string_view stem) {
  size_t digits = 0;
  while (digits < stem.size() && stem[stem.size() - 1 - digits] >= '0' &&
         stem[stem.size() - 1 - digits] <= '9')
    ++digits;
  return digits > 0 && stem.substr(0, stem.size() - digits).ends_with("_mip");
}

bool pack_order_less(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int c = compare_folded(a[i], b[i]);
    // The plain-byte tie-break applies per component, before the next one is looked at, so "A/z"
    // sorts before "a/b". Only identical lists compare equal, which makes the result independent
    // of directory order.
    if (c == 0) c = a[i].compare(b[i]);
    if (c != 0) return c < 0;
  }
  return a.size() < b.size();
}

std::vector<PackFile> collect_pack_files(const fs::path& folder, const fs::path& dump) {
  Walk w;
  std::error_code ec;
  w.root = fs::canonical(folder, ec);
  if (ec) {
    Log.warn("texture_replacement: skipping {} because it cannot be read ({})",
             file::to_utf8(folder), ec.message());
    return {};
  }
  if (!dump.empty()) w.dump_folder = absolute_of(dump);
  // The root is recorded before the walk so that a link to it from inside is not entered.
  visit_once(w, w.root);
  std::vector<std::string> parts;
  walk_dir(w, absolute_of(folder), w.root, parts);
  std::sort(w.files.begin(), w.files.end(), [](const PackFile& a, const PackFile& b) {
    return pack_order_less(a.relative_parts, b.relative_parts);
  });
  return std::move(w.files);
}

std::vector<ReplacementHandle> load_texture_pack(const fs::path& folder, int32_t priority) {
  if (folder.empty() || !file::create_directories(folder)) return {};
  const fs::path dump = dump_folder();
  if (config().dump_textures && !dump.empty() && !file::create_directories(dump)) return {};

  std::vector<ReplacementHandle> handles;
  absl::flat_hash_set<ReplacementKey, ReplacementKeyHash> seen;
  for (const PackFile& f : collect_pack_files(folder, dump)) {
    const std::optional<ReplacementKey> key = parse_file_name(f.relative_parts.back());
    // The first file in sorted order keeps the key. With "tex1_8x8_ab_6.dds" and
    // "tex1_8x8_ab_6.png" in one folder both parse to the same key, and the ".dds" is registered
    // because 'd' sorts before 'p'.
    if (!key || !seen.insert(*key).second) continue;
    handles.push_back(register_replacement_file(*key, f.path, priority));
  }
  Log.info("Loaded {} texture replacement registrations from {}", handles.size(),
           file::to_utf8(folder));
  return handles;
}

// Only the last extension is split off: "p/a.b.dds" at level 2 gives "p/a.b_mip2.dds".
fs::path mip_file_path(const fs::path& path, uint32_t level) {
  fs::path name = path.stem();
  name += fmt::format("_mip{}", level);
  name += path.extension();
  return path.parent_path() / name;
}

std::string mip_name(std::string_view name, uint32_t level) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  // A dot in a folder part is no extension: "a.b/tex" at level 1 becomes "a.b/tex_mip1", while
  // "a/tex.dds" becomes "a/tex_mip1.dds".
  const bool has_ext = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
  const std::string_view stem = has_ext ? name.substr(0, dot) : name;
  const std::string_view ext = has_ext ? name.substr(dot) : std::string_view();
  return fmt::format("{}_mip{}{}", stem, level, ext);
}

}  // namespace corvane::texture
