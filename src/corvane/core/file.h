#pragma once
// The layer's file layer: streams over POSIX files, exact reads and writes, whole-file reads
// and writes, directory creation, stream copying and an atomic file writer. Failures come back
// as false / null / an empty writer, with the reason in a per-thread error text (get_error).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace corvane::file {

// An open file. Owned by whoever opened it; `close` is its deleter.
struct Stream;

enum class IoStatus : uint32_t {
  Ready = 0,
  Error = 1,
  Eof = 2,
};

enum class Whence : int {
  Set = 0,
  Cur = 1,
  End = 2,
};

struct FileResult {
  std::vector<uint8_t> bytes;
  bool ok = false;
};

std::string to_utf8(const std::filesystem::path& path);
std::filesystem::path from_utf8(const char* text, size_t length);
std::wstring utf8_to_wide(const std::string& text);

// Mode strings as fopen's: "rb", "wb", "r+b", "ab"; an "x" asks for exclusive creation.
Stream* open(const std::filesystem::path& path, const char* mode);
bool close(Stream* stream);

// Primitive operations: a short count means end of file or an error (see status).
size_t read(Stream* stream, void* dst, size_t size);
size_t write(Stream* stream, const void* src, size_t size);
int64_t seek(Stream* stream, int64_t offset, Whence whence);  // new position, or -1
int64_t tell(Stream* stream);
int64_t size(Stream* stream);  // -1 on failure
bool flush(Stream* stream);
IoStatus status(Stream* stream);
int descriptor(Stream* stream);  // -1 for a null stream

bool read_exact(Stream* stream, void* dst, size_t size);
bool write_exact(Stream* stream, const void* src, size_t size);
bool read_at(Stream* stream, uint64_t offset, void* dst, size_t size);
bool write_at(Stream* stream, uint64_t offset, const void* src, size_t size);

FileResult read_file(const std::filesystem::path& path);
bool write_file(const std::filesystem::path& path, std::span<const uint8_t> data);
bool write_file_atomic(const std::filesystem::path& path, std::span<const uint8_t> data);
bool create_directories(const std::filesystem::path& path);
bool copy_stream(Stream* src, Stream* dst);

// Sets the error text when `text` is not empty.
void set_error(const std::string& text);
// The calling thread's last error text.
const char* get_error();

// Writes under a temporary name ("<destination>.tmp-<number>", created exclusively) and puts
// the file in place on commit: flush, fsync of the file, close, rename, fsync of the folder.
// Modes: 0 start empty; 1 start from the destination's contents when it exists; 2 the
// destination must exist and is the starting contents.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter();
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  static AtomicFileWriter open(const std::filesystem::path& destination, int mode);

  // A failed flush, file sync, close or rename removes the temporary file and leaves the
  // destination untouched. A failed folder sync after the rename is a failure too; the
  // destination is then already the new file.
  bool commit();
  void discard();

  bool is_open() const { return stream != nullptr; }

  Stream* stream = nullptr;
  std::string temporary_path;
  std::string destination_path;
};

// Test seam: called before each step of commit with the step and its descriptor (the file's
// for Flush and SyncFile, the folder's for SyncDir, -1 for Rename). 0 lets the real call
// run; any other value fails the step with that errno value. Null removes the hook.
enum class FileOp : uint32_t { Flush, SyncFile, Rename, SyncDir };
using FileOpHook = int (*)(FileOp op, int fd);
void set_file_op_hook(FileOpHook hook);

}  // namespace corvane::file
