// The pack walk on folders the test builds: sort order, first file wins, mip and dump-folder
// filters, the info line; and hostile packs: links out of the folder, a directory cycle, an
// unreadable folder, broken and oversized images, 5,000 files, a file swapped for a link after
// the walk, mip chains ending at a link or at their full length, and virtual names.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "corvane/core/config.h"
#include "corvane/gx/api.h"
#include "corvane/texture/loader.h"
#include "corvane/texture/pack.h"
#include "corvane/texture/replacement.h"
#include "log_capture.h"
#include "pack_images.h"
#include "tests/support/temp_dir.h"

namespace tex = corvane::texture;
namespace fs = std::filesystem;
using pack_test::make_dds;
using pack_test::make_png;
using pack_test::write;
using texture_test::LogCapture;

namespace {

// Builds small folder trees in a temporary directory and checks which files a walk collects, in
// what order, which of them become registrations and what loading them yields. Names decide
// registration and contents matter when an image is loaded, so many files here are empty or broken
// on purpose. Results are read from the returned handles and from a log capture that has to be
// alive while the tested call runs. The configuration and the texture module's state are shared by
// the process, so the fixture resets both around a test. Tests that need an unreadable folder
// continue in a forked child without root's rights.
constexpr const char* kName = "tex1_4x4_00ab_6.png";

// Counts lines and not occurrences: a line holding the text twice adds one. Lines of all levels
// are searched.
size_t count_text(const LogCapture& log, const std::string& text) {
  return std::count_if(log.lines().begin(), log.lines().end(), [&](const texture_test::Line& l) {
    return l.text.find(text) != std::string::npos;
  });
}

// Keeps the order of the input, so comparing the result with a literal list checks the sorting as
// well as the selection.
std::vector<std::string> relative(const std::vector<tex::PackFile>& files) {
  std::vector<std::string> out;
  for (const tex::PackFile& f : files) {
    std::string s;
    for (const std::string& p : f.relative_parts) s += (s.empty() ? "" : "/") + p;
    out.push_back(s);
  }
  return out;
}

// The pack folder is not made here; it appears with the first file written below it. cache_path is
// a raw pointer, so a test that sets it must keep the string alive while it is in use.
class PackWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    corvane::mutable_config().cache_path = nullptr;
    corvane::mutable_config().dump_textures = false;
  }
  void TearDown() override {
    // Shutting down comes first, while the configuration and the temporary folder, a member
    // destroyed after TearDown, are still there for work in progress.
    tex::shutdown();
    corvane::mutable_config().cache_path = nullptr;
    corvane::mutable_config().dump_textures = false;
  }
  fs::path pack() const { return fs::path(dir.path()) / "pack"; }
  testsupport::TempDir dir;
};

TEST_F(PackWalk, OrderAndFirstFileWins) {
  write(pack() / "B" / kName, make_png(4, 4));
  write(pack() / "a" / kName, make_png(4, 4));
  write(pack() / "A" / "x" / kName, make_png(4, 4));
  write(pack() / "a" / "tex1_4x4_00cd_6.png", make_png(4, 4));
  // Comparison goes folder by folder: "A" and "a" are equal when folded, so plain bytes put "A"
  // first, and both come before "B". A plain byte sort would have put "B" ahead of "a".
  EXPECT_EQ(relative(tex::collect_pack_files(pack(), {})),
            (std::vector<std::string>{"A/x/" + std::string(kName), "a/" + std::string(kName),
                                      "a/tex1_4x4_00cd_6.png", "B/" + std::string(kName)}));

  LogCapture log;
  const std::vector<tex::ReplacementHandle> h = tex::load_texture_pack(pack(), 0);
  // Three of the four files share the key of kName, so the walk leaves two registrations, and the
  // first in sort order, A/x, provides the shared one.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(tex::detail::entry_path(h[0]), fs::canonical(pack() / "A" / "x" / kName));
  EXPECT_EQ(count_text(log, "Loaded 2 texture replacement registrations from " + pack().string()),
            1u);
  // A second walk registers the same key again.
  EXPECT_EQ(tex::load_texture_pack(pack(), 1).size(), 2u);
}

TEST_F(PackWalk, OrderTable) {
  struct Case {
    std::vector<std::string> a, b;
    bool less;
  };
  // The "a_" and "aB" row tells folding to lower case from folding to upper case: 'B' is 0x42 and
  // would come before '_' at 0x5F.
  const Case cases[] = {
      {{"a", "z"}, {"B", "a"}, true},   // case folded: a < b
      {{"A"}, {"a"}, true},             // equal folded: plain bytes
      {{"a"}, {"A"}, false},
      {{"ab"}, {"AB", "c"}, false},     // "ab" vs "AB": bytes decide before the length
      {{"AB"}, {"ab", "c"}, true},
      {{"a"}, {"a", "b"}, true},        // a prefix first
      {{"a_"}, {"aB"}, true},           // folded 'b' (0x62) comes after '_' (0x5F)
      {{"a_"}, {"A_"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(tex::pack_order_less(c.a, c.b), c.less) << c.a[0];
}

TEST_F(PackWalk, Filters) {
  // One byte of content is enough because the walk goes by names. A mip file needs digits after a
  // lower-case "_mip", so foo_mip.png and foo_MIP2.png stay, while the extension matches in either
  // case, so foo.PNG stays too.
  for (const char* n : {"foo_mip2.png", "foo_mip10.dds", "foo_mip.png", "foo_MIP2.png",
                        "foo.txt", "foo.PNG", "readme", "foo.dds.bak"})
    write(pack() / n, {1});
  write(pack() / "texture_dumps" / kName, make_png(4, 4));
  EXPECT_EQ(relative(tex::collect_pack_files(pack(), {})),
            (std::vector<std::string>{"foo.PNG", "foo_mip.png", "foo_MIP2.png",
                                      "texture_dumps/" + std::string(kName)}));
  // Skipped only when it is the configured dump folder (folded case).
  EXPECT_EQ(relative(tex::collect_pack_files(pack(), pack() / "TEXTURE_DUMPS")),
            (std::vector<std::string>{"foo.PNG", "foo_mip.png", "foo_MIP2.png"}));
  // A dump folder with another name filters nothing, so all four files come back.
  EXPECT_EQ(relative(tex::collect_pack_files(pack(), pack() / "other")).size(), 4u);
}

TEST_F(PackWalk, DumpFolderOfTheConfiguration) {
  // Making the pack its own cache folder turns pack/texture_dumps into the configured dump folder.
  // It is left out even while dumping is off.
  const std::string cache = (pack()).string();
  corvane::mutable_config().cache_path = cache.c_str();
  write(pack() / "texture_dumps" / kName, make_png(4, 4));
  EXPECT_EQ(tex::load_texture_pack(pack(), 0).size(), 0u);
  corvane::mutable_config().dump_textures = true;
  // Removed first, so that finding the folder afterwards proves that the load made it.
  fs::remove_all(pack() / "texture_dumps");
  EXPECT_EQ(tex::load_texture_pack(pack(), 0).size(), 0u);
  EXPECT_TRUE(fs::is_directory(pack() / "texture_dumps"));  // made when dumping is on
  // Without a cache path there is no dump folder to leave out, so the same subfolder is walked
  // like any other, although dumping is still on.
  corvane::mutable_config().cache_path = nullptr;
  write(pack() / "texture_dumps" / kName, make_png(4, 4));
  EXPECT_EQ(tex::load_texture_pack(pack(), 0).size(), 1u);
}

TEST_F(PackWalk, MissingFolderIsCreated) {
  // An empty path yields an empty list, while a missing folder is created together with its
  // parents.
  EXPECT_TRUE(tex::load_texture_pack({}, 0).empty());
  EXPECT_TRUE(tex::load_texture_pack(pack() / "new" / "deeper", 0).empty());
  EXPECT_TRUE(fs::is_directory(pack() / "new" / "deeper"));
}

// ---- Hostile packs -------------------------------------------------------------------------

struct Loaded {
  std::optional<corvane::gfx::ImageData> image;
  size_t warnings;
};

// The capture spans this one load, so `warnings` leaves out what earlier calls logged.
Loaded load(const fs::path& path) {
  LogCapture log;
  Loaded l{tex::load_texture_file(path), 0};
  l.warnings = log.count(corvane::LogLevel::Warning);
  return l;
}

TEST_F(PackWalk, LinksLeavingThePackAndCycles) {
  const fs::path outside = fs::path(dir.path()) / "outside";
  write(outside / "tex1_4x4_0001_6.png", make_png(4, 4));
  write(pack() / "in" / "tex1_4x4_0002_6.png", make_png(4, 4));
  write(pack() / "tex1_4x4_0003_6.png", make_png(4, 4));
  fs::create_symlink(outside / "tex1_4x4_0001_6.png", pack() / "tex1_4x4_0004_6.png");
  fs::create_directory_symlink(outside, pack() / "out_dir");
  // This link leads back to the pack itself; a walk that followed it without remembering visited
  // folders would not end.
  fs::create_directory_symlink(pack(), pack() / "in" / "loop");
  fs::create_directory_symlink(pack() / "in", pack() / "again");  // inside: followed once
  fs::create_symlink(pack() / "tex1_4x4_0003_6.png", pack() / "in" / "tex1_4x4_0005_6.png");
  fs::create_symlink(pack() / "gone.png", pack() / "tex1_4x4_0006_6.png");  // dangling

  LogCapture log;
  const std::vector<tex::ReplacementHandle> h = tex::load_texture_pack(pack(), 0);
  EXPECT_EQ(count_text(log, "texture_replacement: skipping " + (pack() / "tex1_4x4_0004_6.png").string() +
                                " because it leads outside the pack folder"),
            1u);
  EXPECT_EQ(count_text(log, "texture_replacement: skipping " + (pack() / "out_dir").string() +
                                " because it leads outside the pack folder"),
            1u);
  // Two warnings for two links that leave the pack; the cycle, the second way into "in" and the
  // dangling link are passed over silently.
  EXPECT_EQ(log.count(corvane::LogLevel::Warning), 2u);
  // 0002 (once, through "again" or "in"), 0003, 0005 (a link inside, to 0003's file).
  ASSERT_EQ(h.size(), 3u);
  for (const tex::ReplacementHandle& r : h) {
    const fs::path p = tex::detail::entry_path(r);
    EXPECT_EQ(p, fs::canonical(p));  // the resolved path is kept
    EXPECT_TRUE(p.string().starts_with(fs::canonical(pack()).string())) << p;
  }
}

TEST_F(PackWalk, UnreadableFolder) {
  write(pack() / kName, make_png(4, 4));
  write(pack() / "locked" / "tex1_4x4_0009_6.png", make_png(4, 4));
  fs::permissions(pack() / "locked", fs::perms::none);
  // The child may run under another user, who needs access to the parent folders to reach the pack
  // at all.
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(pack(), fs::perms::all);
  // Root reads any folder: the walk runs as nobody in a child then.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is dropped before the user, since after setuid the process would no longer have
    // the right to change its group. Status 3 tells this failure from a failed check, which gives
    // 1.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    LogCapture log;
    const std::vector<tex::PackFile> files = tex::collect_pack_files(pack(), {});
    const bool warned = count_text(log, "texture_replacement: skipping " +
                                            (pack() / "locked").string()) == 1;
    // _exit skips destructors and exit handlers, so the child neither cleans up the parent's
    // temporary folder nor runs the test framework's shutdown.
    _exit(files.size() == 1 && warned && log.count(corvane::LogLevel::Warning) == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Rights are given back before the checks, so the temporary folder can be removed whatever their
  // outcome.
  fs::permissions(pack() / "locked", fs::perms::owner_all);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// One pack holding every hostile item at once, walked and loaded as nobody (root reads any
// folder): each item is silent, skipped or failed with one warning naming its path, nothing
// outside the pack is opened (inotify on the outside folder), the valid files are registered.
TEST_F(PackWalk, HostilePackTogether) {
  const fs::path outside = fs::path(dir.path()) / "outside";
  write(outside / "tex1_4x4_0001_6.png", make_png(4, 4));
  write(outside / "sub" / "tex1_4x4_0002_6.png", make_png(4, 4));
  write(pack() / "ok" / "tex1_4x4_0003_6.png", make_png(4, 4));
  write(pack() / "tex1_8x8_0004_6.dds", make_dds(8, 8, 4));
  write(pack() / "readme.txt", {'h', 'i'});
  // The extension fits but the name does not parse as a key, so the file must be neither
  // registered nor reported.
  write(pack() / "tex1_bad_name.png", make_png(4, 4));
  fs::create_symlink(outside / "tex1_4x4_0001_6.png", pack() / "tex1_4x4_0005_6.png");
  fs::create_directory_symlink(outside / "sub", pack() / "out_dir");
  fs::create_directory_symlink(pack(), pack() / "ok" / "loop");
  write(pack() / "locked" / "tex1_4x4_0006_6.png", make_png(4, 4));
  std::vector<uint8_t> dds = make_dds(8, 8, 1);
  // One byte short of the data its header calls for.
  dds.resize(dds.size() - 1);
  std::vector<uint8_t> png = make_png(8, 8);
  png.resize(png.size() / 2);
  // These names all parse, so the eight files are registered and fail later, when loaded. The
  // 16385 entries pair one long side with 4, once as width and once as height: just 65,540 pixels,
  // unlike the 100000 x 100000 ones.
  const std::vector<std::pair<std::string, pack_test::Bytes>> failing = {
      {"tex1_8x8_0011_6.dds", dds},
      {"tex1_8x8_0012_6.png", png},
      {"tex1_8x8_0013_6.dds", {}},
      {"tex1_8x8_0014_6.png", {}},
      {"tex1_8x8_0015_6.dds", pack_test::dds_claiming(100000, 100000)},
      {"tex1_8x8_0016_6.png", pack_test::png_claiming(100000, 100000)},
      {"tex1_8x8_0017_6.dds", pack_test::dds_claiming(16385, 4)},
      {"tex1_8x8_0018_6.png", pack_test::png_claiming(4, 16385)},
  };
  for (const auto& [name, bytes] : failing) write(pack() / "broken" / name, bytes);
  // Spread as 1,000 files in each of five folders. Their names do not parse as keys, so they add
  // neither registrations nor warnings.
  for (int i = 0; i < 5000; ++i)
    write(pack() / fmt::format("many{}", i % 5) / fmt::format("notes_{}.png", i), {});
  fs::permissions(pack() / "locked", fs::perms::none);
  fs::permissions(dir.path(), fs::perms::all);
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    if (!e.is_symlink() && e.path() != pack() / "locked")
      fs::permissions(e.path(), fs::perms::all);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A failed assertion in the child would not reach the parent, so the reason goes to stderr and
    // the result into the exit status. The flush is explicit because _exit does not write out
    // stdio buffers.
    auto fail = [](const std::string& why) {
      std::fprintf(stderr, "HostilePackTogether: %s\n", why.c_str());
      std::fflush(stderr);
      _exit(1);
    };
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) fail("cannot become nobody");
    // The watch starts after the outside files were written, so the test's own writes leave no
    // events. Watches do not cover subfolders, hence the second one for "sub". Non-blocking mode
    // lets the later read return at once when nothing happened.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, outside.c_str(), IN_OPEN | IN_ACCESS) < 0 ||
        inotify_add_watch(watch, (outside / "sub").c_str(), IN_OPEN | IN_ACCESS) < 0)
      fail("no inotify");
    tex::set_workers_paused(true);  // preloads stay queued: this thread alone logs
    LogCapture log;
    const std::vector<tex::ReplacementHandle> h = tex::load_texture_pack(pack(), 0);
    std::vector<std::string> registered;
    size_t loaded = 0;
    for (const tex::ReplacementHandle& r : h) {
      const fs::path p = tex::detail::entry_path(r);
      registered.push_back(p.filename().string());
      if (!p.string().starts_with(fs::canonical(pack()).string())) fail("outside: " + p.string());
      // Loading happens on this thread, so the warnings of broken files are in the log before it
      // is counted.
      loaded += tex::load_texture_file(p).has_value();
    }
    // Shutdown comes before the events are read, so an open that happens during it would be seen
    // as well.
    tex::shutdown();
    char events[4096];
    if (read(watch, events, sizeof events) > 0) fail("a file outside the pack was opened");
    std::sort(registered.begin(), registered.end());
    // The two valid files and the eight broken ones make ten registrations, the number the info
    // line has to show.
    std::vector<std::string> expected = {"tex1_4x4_0003_6.png", "tex1_8x8_0004_6.dds"};
    for (const auto& f : failing) expected.push_back(f.first);
    std::sort(expected.begin(), expected.end());
    if (registered != expected) fail(fmt::format("registered {}", fmt::join(registered, " ")));
    if (loaded != 2) fail(fmt::format("{} loaded", loaded));
    // Three skipped paths and eight failed loads make eleven warnings.
    std::vector<std::string> warned = {
        "texture_replacement: skipping " + (pack() / "tex1_4x4_0005_6.png").string() +
            " because it leads outside the pack folder",
        "texture_replacement: skipping " + (pack() / "out_dir").string() +
            " because it leads outside the pack folder",
        "texture_replacement: skipping " + (pack() / "locked").string() + " because it cannot be read"};
    for (const auto& f : failing)
      warned.push_back("texture_replacement: failed to load texture " +
                       (fs::canonical(pack()) / "broken" / f.first).string());
    for (const std::string& w : warned)
      if (count_text(log, w) != 1) fail("not once: " + w);
    // Together with the loop above, which finds each text once, the equal total rules out extra
    // warnings, for instance about the cycle, readme.txt or the name that does not parse.
    if (log.count(corvane::LogLevel::Warning) != warned.size())
      fail(fmt::format("{} warnings", log.count(corvane::LogLevel::Warning)));
    if (count_text(log, fmt::format("Loaded {} texture replacement registrations from {}",
                                    expected.size(), pack().string())) != 1)
      fail("no info line");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  fs::permissions(pack() / "locked", fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PackWalk, BrokenImagesFailWithOneWarning) {
  std::vector<uint8_t> dds = make_dds(8, 8, 1);
  dds.resize(dds.size() - 1);
  std::vector<uint8_t> png = make_png(8, 8);
  png.resize(png.size() / 2);
  struct Case {
    const char* name;
    pack_test::Bytes bytes;
  };
  const Case cases[] = {
      {"tex1_8x8_0001_6.dds", dds},
      {"tex1_8x8_0002_6.png", png},
      {"tex1_8x8_0003_6.dds", {}},
      {"tex1_8x8_0004_6.png", {}},
      {"tex1_8x8_0005_6.dds", pack_test::dds_claiming(100000, 100000)},
      {"tex1_8x8_0006_6.png", pack_test::png_claiming(100000, 100000)},
      {"tex1_8x8_0007_6.dds", pack_test::dds_claiming(16385, 4)},
      {"tex1_8x8_0008_6.png", pack_test::png_claiming(4, 16385)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(pack() / c.name, c.bytes);
    LogCapture log;
    // Called directly, without a walk or registration, so the failure comes from the file's
    // contents alone.
    EXPECT_FALSE(tex::load_texture_file(pack() / c.name));
    EXPECT_EQ(count_text(log, std::string("texture_replacement: failed to load texture ") +
                                  (pack() / c.name).string()),
              1u);
    // The check above wants one matching line of any level; this one rules out a second warning
    // with other words.
    EXPECT_LE(log.count(corvane::LogLevel::Warning), 1u);
  }
}

TEST_F(PackWalk, FailedLoadAnswersFoundWithoutTexture) {
  write(pack() / "tex1_8x8_0001_6.png", {});
  const std::vector<tex::ReplacementHandle> h = tex::load_texture_pack(pack(), 0);
  ASSERT_EQ(h.size(), 1u);
  // std::get throws if the target holds another kind of key, so this also checks that the name
  // gave an exact one.
  const tex::ReplacementKey key = std::get<tex::ReplacementKey>(h[0].target);
  const corvane::gx::TexObj object{};
  tex::ReplacementResult r = tex::find_replacement(object, key);
  // A lookup answers from the registration, so the entry is found whether or not its image has
  // been read yet.
  EXPECT_TRUE(r.found);
  EXPECT_FALSE(r.texture);
  EXPECT_EQ(r.entry_id, h[0].id);
  ASSERT_TRUE(tex::wait_for_completed_loads(h[0].id, 1, 60000));
  // The failed load is taken off the pending list without an upload. The lookups below then have
  // to give the same answer and start no new load.
  tex::LoadStats stats = tex::process_completed_loads();
  EXPECT_EQ(stats.uploads, 0u);
  EXPECT_EQ(stats.pending, 0u);
  for (int i = 0; i < 3; ++i) {
    r = tex::find_replacement(object, key);
    EXPECT_TRUE(r.found);
    EXPECT_FALSE(r.texture);
    EXPECT_EQ(tex::detail::queue_state(h[0].id).serial, 0u);  // never queued again
    EXPECT_EQ(tex::pending_load_count(), 0u);
  }
}

TEST_F(PackWalk, FiveThousandFiles) {
  for (int i = 0; i < 5000; ++i) {
    // The remainders by 7 and 3 combine into 21 folders. Odd numbers get a name that parses, each
    // with its own hash, which makes 2,500 registrations; even ones get a name that does not.
    const fs::path sub = pack() / fmt::format("d{}", i % 7) / fmt::format("e{}", i % 3);
    const std::string name = i % 2 ? fmt::format("tex1_4x4_{:x}_6.png", i)
                                   : fmt::format("notes_{}.png", i);
    write(sub / name, {});
  }
  LogCapture log;
  EXPECT_EQ(tex::load_texture_pack(pack(), 0).size(), 2500u);
  EXPECT_EQ(log.count(corvane::LogLevel::Warning), 0u);
}

TEST_F(PackWalk, FileSwappedForALinkIsNotRead) {
  const fs::path outside = fs::path(dir.path()) / "secret.png";
  write(outside, make_png(4, 4));
  write(pack() / kName, make_png(4, 4));
  const std::vector<tex::ReplacementHandle> h = tex::load_texture_pack(pack(), 0);
  ASSERT_EQ(h.size(), 1u);
  const fs::path registered = tex::detail::entry_path(h[0]);
  // The file loads while it is a regular file, so the later failure comes from the swap.
  EXPECT_TRUE(load(registered).image);
  fs::remove(registered);
  // The link takes over the exact path that was registered, and its target is a valid image: a
  // loader that followed links would succeed here.
  fs::create_symlink(outside, registered);
  const Loaded l = load(registered);
  EXPECT_FALSE(l.image);
  EXPECT_EQ(l.warnings, 1u);
}

TEST_F(PackWalk, MipChains) {
  // 64x64 PNG: level 1 32x32, level 2 8x8 (expected 16x16).
  write(pack() / "tex1_64x64_0001_6.png", make_png(64, 64));
  write(pack() / "tex1_64x64_0001_6_mip1.png", make_png(32, 32));
  write(pack() / "tex1_64x64_0001_6_mip2.png", make_png(8, 8));
  {
    LogCapture log;
    const auto image = tex::load_texture_file(pack() / "tex1_64x64_0001_6.png");
    ASSERT_TRUE(image);
    // The 8x8 file is refused at level 2 and ends the chain, leaving 16,384 + 4,096 = 20,480 bytes
    // in two levels.
    EXPECT_EQ(image->mip_count, 2u);
    EXPECT_EQ(image->size, 64u * 64 * 4 + 32 * 32 * 4);
    EXPECT_EQ(count_text(log, "texture_replacement: expected 16x16 for mip " +
                                  (pack() / "tex1_64x64_0001_6_mip2.png").string() + ", got 8x8"),
              1u);
  }
  // A link ends the chain silently.
  write(pack() / "tex1_8x8_0002_6.png", make_png(8, 8));
  // A valid image of the size level 1 needs, so the link is the one thing that can stop the chain.
  write(pack() / "real_mip.png", make_png(4, 4));
  fs::create_symlink(pack() / "real_mip.png", pack() / "tex1_8x8_0002_6_mip1.png");
  Loaded l = load(pack() / "tex1_8x8_0002_6.png");
  ASSERT_TRUE(l.image);
  EXPECT_EQ(l.image->mip_count, 1u);
  EXPECT_EQ(l.warnings, 0u);
  // 4x4 has three levels: 1x1 files past them are not read.
  write(pack() / "tex1_4x4_0003_6.png", make_png(4, 4));
  write(pack() / "tex1_4x4_0003_6_mip1.png", make_png(2, 2));
  // Level 2 is 1x1 and ends the chain. The files for levels 3 to 6 would also fit as 1x1, so a
  // loader without a level limit would count seven levels instead of three.
  for (int n = 2; n <= 6; ++n)
    write(pack() / fmt::format("tex1_4x4_0003_6_mip{}.png", n), make_png(1, 1));
  l = load(pack() / "tex1_4x4_0003_6.png");
  ASSERT_TRUE(l.image);
  EXPECT_EQ(l.image->mip_count, 3u);
  EXPECT_EQ(l.image->size, 64u + 16 + 4);
  // A DDS with its own mips takes no mip files; an unreadable mip file ends the chain.
  write(pack() / "tex1_8x8_0004_6.dds", make_dds(8, 8, 4));
  write(pack() / "tex1_8x8_0004_6_mip1.dds", make_dds(2, 2, 1));
  l = load(pack() / "tex1_8x8_0004_6.dds");
  ASSERT_TRUE(l.image);
  // The four levels are the file's own: 8x8, 4x4, 2x2 and 1x1.
  EXPECT_EQ(l.image->mip_count, 4u);
  write(pack() / "tex1_8x8_0005_6.dds", make_dds(8, 8, 1));
  write(pack() / "tex1_8x8_0005_6_mip1.dds", make_dds(4, 4, 3));  // sliced to its level 0
  write(pack() / "tex1_8x8_0005_6_mip2.dds", {7, 7});
  {
    LogCapture log;
    const auto image = tex::load_texture_file(pack() / "tex1_8x8_0005_6.dds");
    ASSERT_TRUE(image);
    // The base and the first level of the 4x4 file make two; the two-byte file costs a warning but
    // keeps the levels already read.
    EXPECT_EQ(image->mip_count, 2u);
    EXPECT_EQ(count_text(log, "texture_replacement: could not load mip " +
                                  (pack() / "tex1_8x8_0005_6_mip2.dds").string()),
              1u);
  }
}

TEST_F(PackWalk, VirtualNamesAreNeverOpened) {
  struct Reads {
    std::vector<std::string> names;
  } reads;
  // A lambda without captures, so it gets at the list through the `user` pointer; `reads`
  // therefore has to outlive the registrations made with this reader.
  const tex::VirtualReadCallbacks reader{
      [](void* user, const char* name, std::vector<uint8_t>& out) {
        static_cast<Reads*>(user)->names.push_back(name);
        out = make_png(4, 4);
        // A mip read reports failure although it has filled `out`, so the result must decide and
        // not the bytes.
        return std::string_view(name).find("_mip") == std::string_view::npos;
      },
      &reads};
  // One name climbs out with ".." and the other is absolute. The key comes from the last path
  // part, while the reader gets the whole name unchanged.
  for (const char* name : {"../../etc/tex1_4x4_00ab_6.png", "/etc/tex1_4x4_00ab_6.png"}) {
    reads.names.clear();
    const tex::ReplacementHandle h = tex::register_virtual_replacement(name, reader, 0);
    EXPECT_NE(h.id, 0u);
    EXPECT_EQ(std::get<tex::ReplacementKey>(h.target),
              (tex::ReplacementKey{0xab, 0, 4, 4, 6, false}));
    const auto state = std::make_shared<tex::VirtualReadState>();
    const auto image = tex::load_virtual_texture(name, reader, state);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->mip_count, 1u);
    // The base name and one try for level 1, whose failure ends the chain. The list was cleared
    // before registering, so the count also shows that registering read nothing.
    ASSERT_EQ(reads.names.size(), 2u);
    EXPECT_EQ(reads.names[0], name);
    EXPECT_EQ(reads.names[1], tex::mip_name(name, 1));
    // Both names give the same key, so the first entry has to go before the second is registered.
    tex::unregister_replacement(h);
  }
  // The dot in "a.b" belongs to a folder and is not taken for an extension, so the suffix goes at
  // the end; with a real extension it goes in front of it.
  EXPECT_EQ(tex::mip_name("a.b/tex1_4x4_00ab_6", 2), "a.b/tex1_4x4_00ab_6_mip2");
  EXPECT_EQ(tex::mip_name("p/tex1_4x4_00ab_6.png", 3), "p/tex1_4x4_00ab_6_mip3.png");
}

}  // namespace
