// Fuzz input handed to entry points that open a path: the bytes live in an anonymous
// in-memory file reached through /proc/self/fd, so nothing touches the disk.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// Writes all bytes, going on after a signal (libFuzzer's timer interrupts slow writes).
inline void writeAll(int fd, const uint8_t* data, size_t size, const char* what) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::perror(what);
            std::abort();
        }
        done += size_t(n);
    }
}

class MemFile {
public:
    MemFile(const uint8_t* data, size_t size) {
        fd_ = memfd_create("fuzz-input", 0);
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        writeAll(fd_, data, size, "memfd");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemFile() { close(fd_); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    const char* path() const { return path_.c_str(); }

private:
    int fd_ = -1;
    std::string path_;
};

// A private folder under TMPDIR (or /tmp) for targets whose entry point writes files; removed
// when the process exits.
inline const std::filesystem::path& scratchDir() {
    static const std::filesystem::path dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base ? base : "/tmp") + "/gridfall-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchDir(), ec);
        });
        return std::filesystem::path(pattern);
    }();
    return dir;
}

// Writes the input to `path`, replacing what was there.
inline void writeInput(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    int fd;
    do {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    writeAll(fd, data, size, path.c_str());
    close(fd);
}

}  // namespace fuzz
