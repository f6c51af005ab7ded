// Fuzz input handed to entry points that open a path: the bytes live in an anonymous
// in-memory file reached through /proc/self/fd, so nothing touches the disk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

class MemFile {
public:
    MemFile(const uint8_t* data, size_t size) {
        fd_ = memfd_create("fuzz-input", 0);
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        for (size_t done = 0; done < size;) {
            const ssize_t n = write(fd_, data + done, size - done);
            if (n <= 0) {
                std::perror("write");
                std::abort();
            }
            done += size_t(n);
        }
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

}  // namespace fuzz
