/*
 * Gives the card backends their file access, with every descriptor opened here closed again before
 * the call returns. A Patch is used in a fixed order: construct it, check ok(), write at the
 * needed offsets, then commit(). Failures come back as false, nullopt or 0 and carry no error
 * code.
 */
#include "corvane/card/card_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "corvane/core/file.h"

namespace corvane::card::io {

namespace {

// Closes the descriptor on every return path. Keep it as a local: a copy would close the same
// descriptor twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool open_test(const std::filesystem::path& path, bool create) {
    int fd = ::open(path.c_str(), create ? (O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_RDWR | O_CLOEXEC), 0644);
    if (fd < 0) return false;
    return ::close(fd) == 0;
}

bool open_readable(const std::filesystem::path& path) {
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return f.fd >= 0;
}

bool read_range(const std::filesystem::path& path, void* buffer, size_t size, uint64_t offset) {
    // off_t is signed, so a larger offset would turn negative in the cast below.
    if (offset > uint64_t(INT64_MAX)) return false;
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(f.fd, out + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes means end of file, so a range reaching past the end fails, possibly with the
        // buffer partly filled.
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::optional<std::vector<uint8_t>> read_whole(const std::filesystem::path& path) {
    auto result = corvane::file::read_file(path);
    if (!result.ok) return std::nullopt;
    return std::move(result.bytes);
}

uint64_t file_size(const std::filesystem::path& path) {
    struct stat st {};
    // An empty file also gives 0, so callers cannot tell the two apart.
    if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return 0;
    return uint64_t(st.st_size);
}

bool write_whole(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    return corvane::file::write_file_atomic(path, bytes);
}

bool create_directories(const std::filesystem::path& path) { return corvane::file::create_directories(path); }

struct Patch::Impl {
    corvane::file::AtomicFileWriter writer;
};

Patch::Patch(const std::filesystem::path& path, bool fresh) : impl_(std::make_unique<Impl>()) {
    impl_->writer = corvane::file::AtomicFileWriter::open(path, fresh ? 0 : 2);
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
Patch::~Patch() = default;

bool Patch::ok() const { return impl_->writer.is_open(); }

bool Patch::write(uint64_t offset, const void* data, size_t size) {
    return ok() && corvane::file::write_at(impl_->writer.stream, offset, data, size);
}

bool Patch::commit() { return impl_->writer.commit(); }

}  // namespace corvane::card::io
