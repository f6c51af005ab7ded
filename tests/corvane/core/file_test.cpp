/*
 * Exercises the file helpers against real files in a fresh temporary folder, checking both the
 * results and the error texts. The early tests cover whole-file reads, exact and offset-based
 * stream access, stream copies and path conversion. The later ones follow the atomic writer, which
 * fills a temporary file beside the destination and replaces the destination on commit. Commit
 * steps are observed, or made to fail, through a process-wide hook that records calls in globals,
 * so those globals must be cleared before each use and the hook removed afterwards. Several cases
 * depend on Linux features such as /dev/full and /proc/self/fd.
 */
#include "corvane/core/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace corvane;

namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/corvane_file_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // The hook outlives a test object, so it is removed here even when an assertion ended the test
    // early; otherwise the next test's commits would still be recorded or failed.
    file::set_file_op_hook(nullptr);
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void put(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory iteration order is unspecified, so sorting is what lets tests compare the result
    // with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The span borrows the string's memory. A temporary made in the call, as in bytes("abc"), lives
  // until the full expression ends, which covers the callee's use but not a span stored for later.
  std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
  }
  fs::path dir;
};

}  // namespace

TEST_F(FileTest, ReadFileEmptyMissingAndWhole) {
  put(dir / "empty", "");
  auto empty = file::read_file(dir / "empty");
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.bytes.empty());

  EXPECT_FALSE(file::read_file(dir / "missing").ok);

  put(dir / "data", "hello");
  auto data = file::read_file(dir / "data");
  ASSERT_TRUE(data.ok);
  EXPECT_EQ(std::string(data.bytes.begin(), data.bytes.end()), "hello");
}

TEST_F(FileTest, ExactReadsAndWritesCheckArguments) {
  put(dir / "f", "abcdef");
  file::Stream* s = file::open(dir / "f", "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(file::read_exact(s, nullptr, 0));

  // The stream is checked even for a zero-length request, while a null buffer is rejected only
  // when the length is above zero.
  EXPECT_FALSE(file::read_exact(nullptr, nullptr, 0));
  EXPECT_STREQ(file::get_error(), "Parameter 'stream' is invalid");
  EXPECT_FALSE(file::read_exact(s, nullptr, 3));
  EXPECT_STREQ(file::get_error(), "Parameter 'dst' is invalid");
  EXPECT_FALSE(file::write_exact(s, nullptr, 3));
  EXPECT_STREQ(file::get_error(), "Parameter 'src' is invalid");
  EXPECT_TRUE(file::write_exact(s, nullptr, 0));

  char buf[8] = {};
  EXPECT_TRUE(file::read_exact(s, buf, 4));
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // Only two bytes remain: a short read is a failure.
  EXPECT_FALSE(file::read_exact(s, buf, 4));
  EXPECT_EQ(file::status(s), file::IoStatus::Eof);
  EXPECT_TRUE(file::close(s));
}

TEST_F(FileTest, ReadAtAndWriteAtOffsets) {
  put(dir / "f", "0123456789");
  file::Stream* s = file::open(dir / "f", "r+b");
  ASSERT_NE(s, nullptr);
  char c[3] = {};
  ASSERT_TRUE(file::read_at(s, 7, c, 3));
  EXPECT_EQ(std::string(c, 3), "789");
  // Offset 8 of a 10-byte file leaves two bytes, one fewer than requested.
  EXPECT_FALSE(file::read_at(s, 8, c, 3));  // runs past the end

  // Position 2 serves as a marker: if a rejected offset still caused a seek, the tell checks below
  // would see another value.
  ASSERT_EQ(file::seek(s, 2, file::Whence::Set), 2);
  // 2^63 is one more than the largest signed 64-bit value, so it cannot be passed on as a signed
  // seek offset.
  EXPECT_FALSE(file::read_at(s, uint64_t{1} << 63, c, 1));
  EXPECT_STREQ(file::get_error(), "Read offset is too large");
  EXPECT_EQ(file::tell(s), 2);  // no seek happened
  EXPECT_FALSE(file::write_at(s, ~uint64_t{0}, "x", 1));
  EXPECT_STREQ(file::get_error(), "Write offset is too large");
  EXPECT_EQ(file::tell(s), 2);

  ASSERT_TRUE(file::write_at(s, 4, "AB", 2));
  // Writing two bytes at offset 10, the old end, extends the file from 10 to 12 bytes.
  ASSERT_TRUE(file::write_at(s, 10, "XY", 2));
  EXPECT_EQ(file::size(s), 12);  // written bytes count before any flush
  // Reads back across the edge of the earlier write: offset 3 still holds '3', and offsets 4 and 5
  // now hold "AB".
  ASSERT_TRUE(file::read_at(s, 3, c, 3));
  EXPECT_EQ(std::string(c, 3), "3AB");
  EXPECT_TRUE(file::close(s));
  EXPECT_EQ(get(dir / "f"), "0123AB6789XY");
}

TEST_F(FileTest, CopyStreamEndVersusError) {
  put(dir / "empty", "");
  put(dir / "big", std::string(200000, 'z'));
  struct Case {
    const char* name;
    fs::path src;
    fs::path dst;
    bool ok;
  } cases[] = {
      {"empty source", dir / "empty", dir / "out1", true},
      {"whole file in several chunks", dir / "big", dir / "out2", true},
      {"read error (a folder)", dir, dir / "out3", false},
      {"write error (full device)", dir / "big", "/dev/full", false},
  };
  for (const Case& c : cases) {
    // On Linux a folder can be opened for reading and fails only at the first read, so the folder
    // case gets past the null checks and tests copy_stream itself.
    file::Stream* src = file::open(c.src, "rb");
    file::Stream* dst = file::open(c.dst, "wb");
    ASSERT_NE(src, nullptr) << c.name;
    ASSERT_NE(dst, nullptr) << c.name;
    // End of input and a read error both stop the reading loop, so the result has to tell them
    // apart: an empty source counts as success, a folder as failure.
    EXPECT_EQ(file::copy_stream(src, dst), c.ok) << c.name;
    file::close(src);
    file::close(dst);
  }
  EXPECT_EQ(get(dir / "out2"), std::string(200000, 'z'));
}

TEST_F(FileTest, WriteFileCreatesFoldersAndReportsCloseFailure) {
  fs::path p = dir / "a" / "b" / "c.bin";
  ASSERT_TRUE(file::write_file(p, bytes("abc")));
  EXPECT_EQ(get(p), "abc");
  // A short write to /dev/full shows only when the buffer is flushed at close.
  EXPECT_FALSE(file::write_file("/dev/full", bytes("abc")));
  EXPECT_TRUE(file::create_directories(""));
  EXPECT_TRUE(file::create_directories(dir / "a"));
  put(dir / "plain", "x");
  // A regular file stands where a parent folder is needed, so creation has to fail.
  EXPECT_FALSE(file::create_directories(dir / "plain" / "sub"));
}

TEST_F(FileTest, PathConversions) {
  // The bytes C3 A9 encode é and E2 82 AC encode the euro sign, giving one two-byte and one
  // three-byte sequence to convert.
  const char* text = "caf\xC3\xA9/\xE2\x82\xAC";
  fs::path p = file::from_utf8(text, std::strlen(text));
  EXPECT_EQ(file::to_utf8(p), text);
  std::wstring w = file::utf8_to_wide(text);
  EXPECT_EQ(w, std::wstring(L"caf\u00E9/\u20AC"));
  // C3 announces a two-byte sequence but the string ends there, so the incomplete part becomes one
  // replacement character.
  EXPECT_EQ(file::utf8_to_wide("a\xC3"), std::wstring(L"a\uFFFD"));
}

TEST_F(FileTest, AtomicWriterModes) {
  fs::path dest = dir / "card.raw";
  // Mode 1 with no destination starts empty; mode 2 needs one and leaves nothing behind.
  {
    auto w = file::AtomicFileWriter::open(dest, 1);
    ASSERT_TRUE(w.is_open());
    EXPECT_EQ(file::size(w.stream), 0);
    w.discard();
  }
  {
    auto w = file::AtomicFileWriter::open(dest, 2);
    EXPECT_FALSE(w.is_open());
    // An empty folder also shows that discard in the previous block removed its temporary file.
    EXPECT_TRUE(names().empty());
  }
  put(dest, "old contents");
  {
    auto w = file::AtomicFileWriter::open(dest, 0);
    ASSERT_TRUE(w.is_open());
    EXPECT_EQ(file::size(w.stream), 0);
    ASSERT_TRUE(file::write_exact(w.stream, "new", 3));
    ASSERT_TRUE(w.commit());
    EXPECT_TRUE(w.temporary_path.empty());
    EXPECT_TRUE(w.destination_path.empty());
  }
  EXPECT_EQ(get(dest), "new");
  // Both modes start from a copy of the existing contents, positioned at offset 0. Overwriting two
  // bytes at offset 2 therefore turns "0123456789" into "01xy456789" and keeps the rest.
  for (int mode : {1, 2}) {
    put(dest, "0123456789");
    auto w = file::AtomicFileWriter::open(dest, mode);
    ASSERT_TRUE(w.is_open()) << mode;
    EXPECT_EQ(file::tell(w.stream), 0);
    char c[4] = {};
    ASSERT_TRUE(file::read_at(w.stream, 6, c, 4));
    EXPECT_EQ(std::string(c, 4), "6789");
    ASSERT_TRUE(file::write_at(w.stream, 2, "xy", 2));
    EXPECT_EQ(get(dest), "0123456789");  // untouched until commit
    ASSERT_TRUE(w.commit());
    EXPECT_EQ(get(dest), "01xy456789") << mode;
  }
  EXPECT_EQ(names(), std::vector<std::string>{"card.raw"});
}

TEST_F(FileTest, AtomicWriterTemporaryNamesAndLifetime) {
  fs::path dest = dir / "b.dat";
  auto a = file::AtomicFileWriter::open(dest, 0);
  auto b = file::AtomicFileWriter::open(dest, 0);
  ASSERT_TRUE(a.is_open());
  ASSERT_TRUE(b.is_open());
  EXPECT_NE(a.temporary_path, b.temporary_path);
  // rfind with start position 0 can match only at the beginning, so a result of 0 means "starts
  // with this prefix".
  EXPECT_EQ(a.temporary_path.rfind(dest.string() + ".tmp-", 0), 0u);
  EXPECT_EQ(names().size(), 2u);

  // The name is copied first because the move assignment replaces a.temporary_path with b's.
  std::string a_tmp = a.temporary_path;
  a = std::move(b);  // discards a's own temporary file
  EXPECT_FALSE(fs::exists(a_tmp));
  EXPECT_FALSE(b.is_open());
  EXPECT_EQ(names().size(), 1u);
  { file::AtomicFileWriter gone = std::move(a); }
  // Ownership went from b to a to the scoped object, whose destructor removed the last temporary
  // file without a commit.
  EXPECT_TRUE(names().empty());

  file::AtomicFileWriter empty;
  EXPECT_FALSE(empty.commit());
  EXPECT_STREQ(file::get_error(), "Atomic file writer is not open");
}

TEST_F(FileTest, AtomicWriterInspectFailure) {
  fs::path dest = dir / "loop";
  // A link that points to itself makes stat fail with ELOOP. Mode 1 accepts a missing destination,
  // so this checks that other stat errors are not mistaken for that case.
  fs::create_symlink(dest, dest);  // stat fails with a loop, not "not found"
  auto w = file::AtomicFileWriter::open(dest, 1);
  EXPECT_FALSE(w.is_open());
  EXPECT_EQ(std::string(file::get_error()).rfind("Failed to inspect destination: ", 0), 0u);
  EXPECT_EQ(names(), std::vector<std::string>{"loop"});
}

namespace {
std::vector<std::string> g_calls;
std::string g_synced_path;
std::string g_synced_dir;
int g_fail_at = -1;  // index into the call order that fails
// Turns a descriptor back into a path through its /proc link, which shows the name the file has at
// that moment.
std::string fd_path(int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}
int recording_hook(file::FileOp op, int fd) {
  // Indexed by the numeric value of FileOp, so the order of the names must match the order of the
  // enumerators.
  static const char* const kNames[] = {"flush", "sync_file", "rename", "sync_dir"};
  g_calls.push_back(kNames[static_cast<int>(op)]);
  if (op == file::FileOp::SyncFile) g_synced_path = fd_path(fd);
  if (op == file::FileOp::SyncDir) g_synced_dir = fd_path(fd);
  // The call just recorded has index size - 1. With g_fail_at = 2 the third call, the rename, gets
  // EIO; with -1 no index matches and each step proceeds.
  return static_cast<int>(g_calls.size()) - 1 == g_fail_at ? EIO : 0;
}
}  // namespace

TEST_F(FileTest, CommitFlushesAndSyncsFileThenRenamesThenSyncsFolder) {
  fs::path dest = dir / "x";
  put(dest, "old");
  g_calls.clear();
  g_fail_at = -1;
  file::set_file_op_hook(&recording_hook);
  auto w = file::AtomicFileWriter::open(dest, 0);
  ASSERT_TRUE(w.is_open());
  // Saved now because a successful commit clears temporary_path.
  std::string tmp = w.temporary_path;
  ASSERT_TRUE(file::write_exact(w.stream, "new", 3));
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(g_calls, (std::vector<std::string>{"flush", "sync_file", "rename", "sync_dir"}));
  // The sync has to happen before the rename, so the descriptor still resolves to the temporary
  // name at that point.
  EXPECT_EQ(g_synced_path, tmp);
  // The /proc link gives a path with symbolic links resolved, so the expected folder is made
  // canonical before comparing.
  EXPECT_EQ(g_synced_dir, fs::canonical(dir).string());  // the destination's folder
  EXPECT_EQ(get(dest), "new");
}

TEST_F(FileTest, InjectedCommitFailures) {
  struct Case {
    const char* name;
    int fail_at;
    const char* dest_after;
    const char* error_prefix;
  } cases[] = {
      {"flush", 0, "old", "Error flushing datastream"},
      {"file sync", 1, "old", "Failed to sync file"},
      {"rename", 2, "old", "Couldn't rename file"},
      // After the rename the new file is in place, but the failure is still reported.
      {"folder sync", 3, "new", "Failed to sync folder"},
  };
  for (const Case& c : cases) {
    fs::path dest = dir / "x";
    // Restores the old contents for each case, since a case that fails after the rename leaves
    // "new" behind.
    put(dest, "old");
    g_calls.clear();
    g_fail_at = c.fail_at;
    file::set_file_op_hook(&recording_hook);
    auto w = file::AtomicFileWriter::open(dest, 0);
    ASSERT_TRUE(w.is_open()) << c.name;
    ASSERT_TRUE(file::write_exact(w.stream, "new", 3));
    EXPECT_FALSE(w.commit()) << c.name;
    EXPECT_EQ(std::string(file::get_error()).rfind(c.error_prefix, 0), 0u)
        << c.name << ": " << file::get_error();
    EXPECT_EQ(get(dest), c.dest_after) << c.name;
    EXPECT_EQ(names(), std::vector<std::string>{"x"}) << c.name;  // no temporary left
    // A failed commit also closes the writer and clears its path, so it cannot be retried on the
    // same object.
    EXPECT_FALSE(w.is_open());
    EXPECT_TRUE(w.temporary_path.empty());
    file::set_file_op_hook(nullptr);
  }
}

TEST_F(FileTest, WriteFileAtomicRoundTrip) {
  // The folder "sub" does not exist yet, so the first write also has to create it.
  fs::path dest = dir / "sub" / "bind.dat";
  ASSERT_TRUE(file::write_file_atomic(dest, bytes("bindings")));
  EXPECT_EQ(get(dest), "bindings");
  ASSERT_TRUE(file::write_file_atomic(dest, bytes("")));
  EXPECT_EQ(get(dest), "");
  // Counts the entries in "sub": one means that neither write left a temporary file next to the
  // destination.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sub"), fs::directory_iterator()), 1);
}
