// Disc-image reader: container choice by magic, bounds checks, and plain ISO/GCM images.
#include "runtime/disc_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "runtime/disc_container.h"

namespace disc {

// Loops because pread may deliver fewer bytes than asked. After a failure errno tells the two
// causes apart: nonzero for a system error, 0 when the file ended first, and callers rely on that.
// A zero length succeeds without a system call.
bool preadExact(int fd, uint64_t offset, void* dst, size_t len) {
    auto* out = static_cast<uint8_t*>(dst);
    while (len > 0) {
        // off_t is signed, so a larger offset would turn negative in the cast below.
        if (offset > uint64_t(INT64_MAX)) {
            errno = EINVAL;
            return false;
        }
        ssize_t got = ::pread(fd, out, len, off_t(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) {
            errno = 0;  // end of file
            return false;
        }
        out += got;
        offset += uint64_t(got);
        len -= size_t(got);
    }
    return true;
}

bool readFailed(Reader& reader, uint64_t offset, const char* text) {
    char where[40];
    std::snprintf(where, sizeof where, " at disc offset 0x%" PRIx64, offset);
    reader.error = text;
    reader.error += where;
    return false;
}

namespace {

bool isoRead(Reader& reader, uint64_t offset, uint8_t* dst, size_t len) {
    if (preadExact(reader.fd, offset, dst, len)) return true;
    int err = errno;
    // An errno of 0 means end of file here, for which strerror would return a text that names no
    // error.
    return readFailed(reader, offset, err ? std::strerror(err) : "unexpected end of file");
}

void isoClose(Reader&) {}

const Container kIso = {"ISO", isoRead, isoClose};

void freeReader(Reader* reader) {
    // openImage can fail before a container is chosen, so both pointers are checked. The
    // container's close needs the reader and runs before the descriptor is closed.
    if (reader->container && reader->state) reader->container->close(*reader);
    if (reader->fd >= 0) ::close(reader->fd);
    delete reader;
}

}  // namespace

Reader* openImage(const char* path, std::string& error) {
    error.clear();
    auto* reader = new Reader;
    reader->path = path ? path : "";
    auto fail = [&](const std::string& text) -> Reader* {
        // The message must be built before freeReader: it uses reader->path, and `text` may itself
        // refer to reader->error.
        error = "'" + reader->path + "': " + text;
        freeReader(reader);
        return nullptr;
    };
    reader->fd = ::open(reader->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader->fd < 0) return fail(std::strerror(errno));
    struct stat st;
    if (::fstat(reader->fd, &st) != 0) return fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail("is a directory");
    // This moves the file position to the end, which doesn't matter to preadExact because pread
    // takes an explicit offset.
    off_t end = ::lseek(reader->fd, 0, SEEK_END);
    if (end < 0) return fail(std::strerror(errno));
    reader->fileSize = uint64_t(end);

    uint8_t magic[4] = {};
    // A file under 4 bytes keeps the zeroed magic, matches no container and is opened as a plain
    // image.
    if (reader->fileSize >= 4 && !preadExact(reader->fd, 0, magic, 4))
        return fail(errno ? std::strerror(errno) : "cannot read the file");

    std::string text;
    bool opened = true;
    if (std::memcmp(magic, "CISO", 4) == 0) {
        opened = openCiso(*reader, text);
    } else if (le32(magic) == 0xB10BC001u) {
        opened = openGcz(*reader, text);
    } else if (std::memcmp(magic, "WIA\x01", 4) == 0 || std::memcmp(magic, "RVZ\x01", 4) == 0) {
        opened = openWia(*reader, text);
    } else if (std::memcmp(magic, "EGGS", 4) == 0) {
        return fail("NFS images (Wii U) are not supported");
    } else if (std::memcmp(magic, "WBFS", 4) == 0) {
        return fail("WBFS images (Wii) are not supported");
    } else {
        reader->container = &kIso;
        reader->size = reader->fileSize;
    }
    if (!opened) return fail(text);

    // A Wii disc decodes fine but is never a GameCube game.
    uint8_t head[0x20];
    if (reader->size >= sizeof head) {
        // Reading through readAt gives the decoded disc, so one check covers compressed containers
        // too. Images shorter than 0x20 bytes skip it and still open.
        if (!readAt(reader, 0, head, sizeof head)) return fail(reader->error);
        if (be32(head + 0x18) == 0x5D1C9EA3u) return fail("is a Wii disc image, not a GameCube disc");
    }
    return reader;
}

uint64_t imageSize(const Reader* reader) { return reader ? reader->size : 0; }

const char* containerName(const Reader* reader) {
    return reader && reader->container ? reader->container->name : "";
}

bool readAt(Reader* reader, uint64_t offset, void* dst, size_t len) {
    if (!reader) return false;
    // Written as a subtraction because offset + len could wrap. With size 100, offset 90 and len
    // 20, only 10 bytes remain and the read is refused. The first test keeps the subtraction from
    // going below zero.
    if (offset > reader->size || len > reader->size - offset)
        return readFailed(*reader, offset, "read past the end of the image");
    // Reached with offset equal to the size as well, so the container's read is not called for an
    // empty range.
    if (len == 0) return true;
    return reader->container->read(*reader, offset, static_cast<uint8_t*>(dst), len);
}

const char* readerError(const Reader* reader) { return reader ? reader->error.c_str() : ""; }

void closeImage(Reader* reader) {
    if (reader) freeReader(reader);
}

}  // namespace disc
