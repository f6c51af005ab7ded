/*
 * Wraps C stdio streams in functions that report failure by their return value and keep the reason
 * as text per thread. Exact, positioned and whole-file helpers build on the single reads, writes
 * and seeks, and a writer on top replaces a file through a temporary neighbour. That writer
 * flushes, syncs, closes, renames and then syncs the folder; the order keeps half-written content
 * from appearing under the destination name. Cleanup can fail too and overwrite the text, so
 * several error paths save it first and put it back.
 */
#include "corvane/core/file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace corvane::file {

// `status` lets a caller tell a short read at the end of the file from a stream error. Seeking
// sets it back to Ready, and flush() changes it only on failure.
struct Stream {
  std::FILE* fp = nullptr;
  IoStatus status = IoStatus::Ready;
};

namespace {

thread_local std::string t_error;
std::atomic<uint64_t> g_temp_counter{0};
std::atomic<FileOpHook> g_hook{nullptr};

template <typename... Args>
void errorf(fmt::format_string<Args...> format, Args&&... args) {
  t_error = fmt::format(format, std::forward<Args>(args)...);
}

void error_errno(const char* what) { errorf("{}: {}", what, std::strerror(errno)); }

// A non-zero result from the hook becomes errno and the real operation is skipped, so callers
// handle it exactly like a failure of the system call. No hook, or a result of 0, lets the
// operation run.
bool hook_fails(FileOp op, int fd) {
  FileOpHook hook = g_hook.load(std::memory_order_acquire);
  if (hook == nullptr) return false;
  int err = hook(op, fd);
  if (err == 0) return false;
  errno = err;
  return true;
}

int op_flush(Stream* s) {
  if (hook_fails(FileOp::Flush, ::fileno(s->fp))) return -1;
  return std::fflush(s->fp) == 0 ? 0 : -1;
}
int op_sync_file(int fd) {
  if (hook_fails(FileOp::SyncFile, fd)) return -1;
  return ::fsync(fd);
}
int op_rename(const char* from, const char* to) {
  // There is no descriptor for a rename, so the hook receives -1.
  if (hook_fails(FileOp::Rename, -1)) return -1;
  return std::rename(from, to);
}
int op_sync_dir(int fd) {
  if (hook_fails(FileOp::SyncDir, fd)) return -1;
  return ::fsync(fd);
}

uint32_t random_bits() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return static_cast<uint32_t>(rng());
}

// A rename changes the folder, not the file's data, so the folder needs its own fsync. A bare name
// such as "save.dat" has an empty parent and syncs "." instead.
bool sync_parent_folder(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::string dir = parent.empty() ? std::string(".") : parent.string();
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error_errno("Failed to open folder for sync");
    return false;
  }
  int rc = op_sync_dir(fd);
  // Closing may overwrite errno, so the sync's value is kept for the message.
  int saved = errno;
  ::close(fd);
  if (rc != 0) {
    errno = saved;
    error_errno("Failed to sync folder");
    return false;
  }
  return true;
}

}  // namespace

void set_file_op_hook(FileOpHook hook) { g_hook.store(hook, std::memory_order_release); }

// Empty text is ignored, so putting back a saved but empty message does not erase the current one.
void set_error(const std::string& text) {
  if (!text.empty()) t_error = text;
}

// The pointer refers to this thread's string and is valid only until the next error is recorded on
// the same thread.
const char* get_error() { return t_error.c_str(); }

std::string to_utf8(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::filesystem::path from_utf8(const char* text, size_t length) {
  // Null or zero length gives an empty path; otherwise `length` counts bytes and the text needs no
  // terminator.
  if (text == nullptr || length == 0) return {};
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text), length));
}

std::wstring utf8_to_wide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    // The lead byte's high bits give the number of continuation bytes, and its remaining bits
    // start the code point. A byte that cannot start a sequence becomes U+FFFD.
    auto c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      out.push_back(static_cast<wchar_t>(0xFFFD));
      ++i;
      continue;
    }
    bool bad = false;
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= n) {
        bad = true;
        break;
      }
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) {
        bad = true;
        break;
      }
      // Each continuation byte adds six bits. E2 82 AC starts with 2, becomes 0x82 and ends as
      // 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (bad) {
      out.push_back(static_cast<wchar_t>(0xFFFD));
      // Only the lead byte is skipped, so the bytes after it are examined again. A text cut off
      // after E2 82 gives two U+FFFD, and a valid character right after a broken lead byte is
      // kept.
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += extra + 1;
  }
  return out;
}

Stream* open(const std::filesystem::path& path, const char* mode) {
  if (mode == nullptr || mode[0] == '\0') {
    errorf("Parameter '{}' is invalid", "mode");
    return nullptr;
  }
  std::string m = mode;
  m.push_back('e');  // close on exec
  std::string p = to_utf8(path);
  std::FILE* fp = std::fopen(p.c_str(), m.c_str());
  if (fp == nullptr) {
    errorf("Couldn't open {}: {}", p, std::strerror(errno));
    return nullptr;
  }
  auto* s = new Stream;
  s->fp = fp;
  return s;
}

bool close(Stream* stream) {
  if (stream == nullptr) {
    errorf("Parameter '{}' is invalid", "stream");
    return false;
  }
  // fclose writes out buffered data, so this can be the first place a failed write shows up. The
  // FILE is gone even when it fails, so the wrapper is deleted in both cases.
  int rc = std::fclose(stream->fp);
  int saved = errno;
  delete stream;
  if (rc != 0) {
    errno = saved;
    error_errno("Error closing stream");
    return false;
  }
  return true;
}

// Returns the count read, which may be short. Error text is written only for a stream error; the
// end of the file is told by status() alone.
size_t read(Stream* stream, void* dst, size_t size) {
  if (stream == nullptr || size == 0) return 0;
  size_t got = std::fread(dst, 1, size, stream->fp);
  if (got < size) {
    if (std::ferror(stream->fp)) {
      error_errno("Error reading from datastream");
      // The error flag is sticky, so without clearing it a later short read at the end of the file
      // would be taken for an error.
      std::clearerr(stream->fp);
      stream->status = IoStatus::Error;
    } else {
      stream->status = IoStatus::Eof;
    }
  } else {
    stream->status = IoStatus::Ready;
  }
  return got;
}

size_t write(Stream* stream, const void* src, size_t size) {
  if (stream == nullptr || size == 0) return 0;
  size_t put = std::fwrite(src, 1, size, stream->fp);
  if (put < size) {
    error_errno("Error writing to datastream");
    std::clearerr(stream->fp);
    stream->status = IoStatus::Error;
  } else {
    stream->status = IoStatus::Ready;
  }
  return put;
}

int64_t seek(Stream* stream, int64_t offset, Whence whence) {
  if (stream == nullptr) {
    errorf("Parameter '{}' is invalid", "stream");
    return -1;
  }
  int w = whence == Whence::Set ? SEEK_SET : whence == Whence::Cur ? SEEK_CUR : SEEK_END;
  if (::fseeko(stream->fp, static_cast<off_t>(offset), w) != 0) {
    error_errno("Couldn't seek in stream");
    return -1;
  }
  // A successful seek also clears stdio's end-of-file flag, so the status follows it.
  stream->status = IoStatus::Ready;
  return static_cast<int64_t>(::ftello(stream->fp));
}

int64_t tell(Stream* stream) {
  if (stream == nullptr) return -1;
  return static_cast<int64_t>(::ftello(stream->fp));
}

int64_t size(Stream* stream) {
  if (stream == nullptr) {
    errorf("Parameter '{}' is invalid", "stream");
    return -1;
  }
  // Bytes still in the stream's buffer count: they are part of the file.
  if (std::fflush(stream->fp) != 0) {
    error_errno("Couldn't get stream size");
    return -1;
  }
  struct stat st;
  if (::fstat(::fileno(stream->fp), &st) != 0) {
    error_errno("Couldn't get stream size");
    return -1;
  }
  // The file system knows the length of a regular file, so the position need not move. Other kinds
  // are measured by seeking to the end and back.
  if (S_ISREG(st.st_mode)) return static_cast<int64_t>(st.st_size);
  off_t pos = ::ftello(stream->fp);
  if (pos < 0 || ::fseeko(stream->fp, 0, SEEK_END) != 0) {
    error_errno("Couldn't get stream size");
    return -1;
  }
  off_t end = ::ftello(stream->fp);
  ::fseeko(stream->fp, pos, SEEK_SET);
  return static_cast<int64_t>(end);
}

bool flush(Stream* stream) {
  if (stream == nullptr) {
    errorf("Parameter '{}' is invalid", "stream");
    return false;
  }
  if (op_flush(stream) != 0) {
    error_errno("Error flushing datastream");
    stream->status = IoStatus::Error;
    return false;
  }
  return true;
}

IoStatus status(Stream* stream) { return stream ? stream->status : IoStatus::Error; }

int descriptor(Stream* stream) { return stream ? ::fileno(stream->fp) : -1; }

// Repeats read() until `size` bytes have arrived, and fails once a call yields nothing. Bytes read
// before that stay in `dst`, and the stream position has moved past them.
bool read_exact(Stream* stream, void* dst, size_t size) {
  if (stream == nullptr) {
    errorf("Parameter '{}' is invalid", "stream");
    return false;
  }
  // Tested before the pointer, so an empty buffer with a null address is accepted.
  if (size == 0) return true;
  if (dst == nullptr) {
    errorf("Parameter '{}' is invalid", "dst");
    return false;
  }
  auto* p = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < size) {
    size_t got = read(stream, p + done, size - done);
    if (got == 0) return false;
    done += got;
  }
  return true;
}

bool write_exact(Stream* stream, const void* src, size_t size) {
  if (stream == nullptr) {
    errorf("Parameter '{}' is invalid", "stream");
    return false;
  }
  if (size == 0) return true;
  if (src == nullptr) {
    errorf("Parameter '{}' is invalid", "src");
    return false;
  }
  auto* p = static_cast<const uint8_t*>(src);
  size_t done = 0;
  while (done < size) {
    size_t put = write(stream, p + done, size - done);
    if (put == 0) return false;
    done += put;
  }
  return true;
}

bool read_at(Stream* stream, uint64_t offset, void* dst, size_t size) {
  // File offsets are signed, so a larger value would turn negative in the cast.
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    errorf("Read offset is too large");
    return false;
  }
  // The seek is needed even when the position already fits: on a stream open for both, C requires
  // a repositioning between writing and reading.
  if (seek(stream, static_cast<int64_t>(offset), Whence::Set) != static_cast<int64_t>(offset))
    return false;
  return read_exact(stream, dst, size);
}

bool write_at(Stream* stream, uint64_t offset, const void* src, size_t size) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    errorf("Write offset is too large");
    return false;
  }
  if (seek(stream, static_cast<int64_t>(offset), Whence::Set) != static_cast<int64_t>(offset))
    return false;
  return write_exact(stream, src, size);
}

// `ok` is what separates an empty file from a failure, since `bytes` is empty in both cases. An
// exception, such as a failed allocation, is caught and becomes a failed result.
FileResult read_file(const std::filesystem::path& path) {
  FileResult result;
  Stream* s = nullptr;
  try {
    s = open(path, "rb");
    if (s == nullptr) return result;
    int64_t n = size(s);
    if (n < 0) {
      close(s);
      return result;
    }
    if (n == 0) {
      result.ok = true;
      close(s);
      return result;
    }
    result.bytes.assign(static_cast<size_t>(n), 0);
    if (!read_exact(s, result.bytes.data(), result.bytes.size())) {
      // Swapping with a temporary frees the memory, which clear() would not do.
      std::vector<uint8_t>().swap(result.bytes);
      close(s);
      return result;
    }
    result.ok = true;
    close(s);
  } catch (const std::exception& e) {
    if (s) close(s);
    std::vector<uint8_t>().swap(result.bytes);
    result.ok = false;
    errorf("Failed to read file: {}", e.what());
  }
  return result;
}

bool create_directories(const std::filesystem::path& path) {
  if (path.empty()) return true;
  try {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
      // An error does not matter if the folder exists after all, for instance because another
      // process has just created it.
      if (std::filesystem::is_directory(path)) return true;
      errorf("Couldn't create directory {}: {}", to_utf8(path), ec.message());
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    errorf("Failed to encode directory path: {}", e.what());
    return false;
  }
}

// Truncates the destination before writing, so a failure partway leaves a partial file. Use
// write_file_atomic where the old content has to survive.
bool write_file(const std::filesystem::path& path, std::span<const uint8_t> data) {
  try {
    if (!file::create_directories(path.parent_path())) return false;
    Stream* s = open(path, "wb");
    if (s == nullptr) return false;
    if (!write_exact(s, data.data(), data.size())) {
      std::string kept = t_error;
      close(s);
      set_error(kept);
      return false;
    }
    return close(s);
  } catch (const std::exception& e) {
    errorf("Failed to write file: {}", e.what());
    return false;
  }
}

bool write_file_atomic(const std::filesystem::path& path, std::span<const uint8_t> data) {
  // Mode 0 starts from an empty temporary file, so nothing of the old content is carried over.
  AtomicFileWriter w = AtomicFileWriter::open(path, 0);
  if (!w.is_open()) return false;
  if (!write_exact(w.stream, data.data(), data.size())) {
    std::string kept = t_error;
    w.discard();
    set_error(kept);
    return false;
  }
  return w.commit();
}

// Copies from the current positions in steps of 64 KiB: 70000 bytes arrive as 65536 and 4464, and
// a third read returns 0.
bool copy_stream(Stream* src, Stream* dst) {
  if (src == nullptr || dst == nullptr) {
    errorf("Parameter '{}' is invalid", "stream");
    return false;
  }
  std::vector<uint8_t> chunk(65536);
  for (;;) {
    size_t got = read(src, chunk.data(), chunk.size());
    if (got == 0) break;
    if (!write_exact(dst, chunk.data(), got)) return false;
  }
  // A read that returns 0 may also be an error, so only a loop that ended at the end of the file
  // counts as a full copy.
  return status(src) == IoStatus::Eof;
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : stream(other.stream),
      temporary_path(std::move(other.temporary_path)),
      destination_path(std::move(other.destination_path)) {
  // The source must give up the stream and both paths, or its destructor would close the stream
  // and delete the temporary file now owned here.
  other.stream = nullptr;
  other.temporary_path.clear();
  other.destination_path.clear();
}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept {
  if (this != &other) {
    // Drops this writer's own unfinished file first; otherwise its stream and temporary file would
    // be left behind.
    discard();
    stream = other.stream;
    temporary_path = std::move(other.temporary_path);
    destination_path = std::move(other.destination_path);
    other.stream = nullptr;
    other.temporary_path.clear();
    other.destination_path.clear();
  }
  return *this;
}

// Mode 0 starts empty, mode 1 starts from a copy of the destination if there is one, and mode 2
// requires the destination to exist. Failure returns a writer that is not open, with the reason in
// the error text.
AtomicFileWriter AtomicFileWriter::open(const std::filesystem::path& destination, int mode) {
  AtomicFileWriter w;
  try {
    if (!file::create_directories(destination.parent_path())) return {};
    std::string dest = to_utf8(destination);
    Stream* tmp = nullptr;
    std::string tmp_path;
    for (int attempt = 0; attempt < 32 && tmp == nullptr; ++attempt) {
      // Random high bits separate processes, and the counter separates calls within this one.
      // Random 5 and counter 3 give 21474836483.
      uint64_t number = (static_cast<uint64_t>(random_bits()) << 32) ^
                        g_temp_counter.fetch_add(1, std::memory_order_relaxed);
      tmp_path = fmt::format("{}.tmp-{}", dest, number);
      // The 'x' makes creation fail if the name is taken, so another writer's file is not
      // overwritten. The file sits beside the destination because a rename cannot cross file
      // systems.
      tmp = file::open(tmp_path, "wb+x");
    }
    if (tmp == nullptr) return {};
    w.stream = tmp;
    w.temporary_path = tmp_path;
    w.destination_path = dest;
    if (mode == 1 || mode == 2) {
      bool exists = true;
      struct stat st;
      if (::stat(dest.c_str(), &st) != 0) {
        int err = errno;
        // These two codes mean the destination is absent, which mode 1 accepts. Other errors leave
        // its existence unknown, so starting empty could lose the old content.
        if (err == ENOENT || err == ENOTDIR) {
          exists = false;
        } else {
          std::string text = fmt::format("Failed to inspect destination: {}", std::strerror(err));
          w.discard();
          set_error(text);
          return {};
        }
      }
      // In mode 2 an absent file still goes in here, so that the failing open supplies the error
      // text.
      if (exists || mode == 2) {
        Stream* src = file::open(dest, "rb");
        // After the copy the position returns to 0, so the caller writes over the old content.
        // Nothing is truncated: a shorter write leaves the old tail in place.
        bool good = src != nullptr && copy_stream(src, w.stream) &&
                    seek(w.stream, 0, Whence::Set) == 0;
        if (!good) {
          std::string kept = t_error;
          w.discard();
          set_error(kept);
          if (src) close(src);
          return {};
        }
        close(src);
      }
    }
    return w;
  } catch (const std::exception& e) {
    w.discard();
    errorf("Failed to open atomic file: {}", e.what());
    return {};
  }
}

// Ends the writer whatever the result: on failure before or at the rename, the temporary file is
// removed and the destination keeps its old content.
bool AtomicFileWriter::commit() {
  if (stream == nullptr) {
    errorf("Atomic file writer is not open");
    return false;
  }
  std::string kept;
  bool good = true;
  if (op_flush(stream) != 0) {
    error_errno("Error flushing datastream");
    kept = t_error;
    good = false;
  } else if (op_sync_file(descriptor(stream)) != 0) {
    error_errno("Failed to sync file");
    kept = t_error;
    good = false;
  }
  Stream* s = stream;
  // Cleared before closing, so that discard() does not close the same stream again.
  stream = nullptr;
  // Closed even after a failed flush or sync. A close error also blocks the rename, but it does
  // not replace an earlier error text.
  bool closed = close(s);
  if (good && !closed) {
    kept = t_error;
    good = false;
  }
  if (good) {
    if (op_rename(temporary_path.c_str(), destination_path.c_str()) != 0) {
      error_errno("Couldn't rename file");
      kept = t_error;
      good = false;
    }
  }
  if (!good) {
    discard();
    set_error(kept);
    return false;
  }
  std::string dest = destination_path;
  // With the path cleared, the destructor has nothing to delete. From here a false result means
  // only that the folder sync failed; the new content is already under the destination name.
  temporary_path.clear();
  destination_path.clear();
  // The new file is in place; make the rename itself durable.
  return sync_parent_folder(dest);
}

// Closes and deletes whatever the writer still holds, keeping the error text that was set before.
// A second call finds nothing to do, so the destructor can run it after commit() as well.
void AtomicFileWriter::discard() {
  if (stream != nullptr) {
    std::string kept = t_error;
    close(stream);
    stream = nullptr;
    t_error = kept;
  }
  if (!temporary_path.empty()) ::unlink(temporary_path.c_str());
  temporary_path.clear();
  destination_path.clear();
}

}  // namespace corvane::file
