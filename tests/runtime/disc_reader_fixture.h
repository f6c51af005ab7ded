// Synthetic disc images and temporary files for the disc reader tests.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace disc_test {

// Stores integers byte by byte in a fixed order, builds repeatable disc images and moves them to
// and from scratch files. The image builder draws lengths and random bytes from one seeded
// generator, then stamps a header over the start, so equal size and seed give equal bytes. A test
// writes such an image below a temporary directory and compares what the reader returns with the
// vector in memory. The directory object has to outlive every use of the files in it.
inline void putBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void putLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void putBe64(uint8_t* p, uint64_t v) {
    putBe32(p, uint32_t(v >> 32));
    putBe32(p + 4, uint32_t(v));
}

// Xorshift generator. The seed must not be zero, because a zero state yields zero forever.
struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// A GameCube-looking image ("GKQE4T", magic at 0x1C) whose body cycles through random,
// zero, text, counting and 0xFF stretches of varying length.
inline std::vector<uint8_t> makeImage(size_t size, uint64_t seed = 0x9E3779B97F4A7C15ull) {
    std::vector<uint8_t> image(size);
    Rng rng{seed};
    size_t pos = 0;
    int kind = 0;
    while (pos < size) {
        // Draws 0x3000 to 0x32FFF bytes, cut to what is left, so the last stretch may be shorter.
        size_t n = std::min<size_t>(size - pos, 0x3000 + rng.next() % 0x30000);
        uint8_t* p = image.data() + pos;
        switch (kind++ % 5) {
            case 0:
                for (size_t i = 0; i < n; ++i) p[i] = uint8_t(rng.next() >> 24);
                break;
            case 1: break;  // zeros
            case 2: {
                static const char text[] = "Gridfall disc image test data. ";
                // Indexes by absolute position, so the 31-character text keeps its phase across
                // stretches.
                for (size_t i = 0; i < n; ++i) p[i] = uint8_t(text[(pos + i) % (sizeof text - 1)]);
                break;
            }
            case 3:
                for (size_t i = 0; i < n; ++i) p[i] = uint8_t((pos + i) * 7 + ((pos + i) >> 9));
                break;
            default: std::memset(p, 0xFF, n); break;
        }
        pos += n;
    }
    // Smaller images get no header and keep only the body bytes.
    if (size >= 0x440) {
        std::memset(image.data(), 0, 0x440);
        std::memcpy(image.data(), "GKQE4T", 6);
        putBe32(image.data() + 0x1C, 0xC2339F3D);
        std::strcpy(reinterpret_cast<char*>(image.data() + 0x20), "Gridfall reader test");
        putBe32(image.data() + 0x420, 0x8000);
        putBe32(image.data() + 0x424, 0xA000);
        putBe32(image.data() + 0x428, 0x100);
        putBe32(image.data() + 0x42C, 0x100);
    }
    return image;
}

// A scratch directory removed at the end of the test process.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/disc_reader.XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated
        // copy.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        // An empty path means creation failed and nothing is removed. The error code overload
        // keeps the destructor from throwing on file system errors.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline bool writeFile(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    // Closes first, even after a short write, and counts a failed final flush as failure.
    return std::fclose(f) == 0 && ok;
}
inline bool writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    return writeFile(path, data.data(), data.size());
}
// A file that cannot be opened gives an empty vector, just like an empty file.
inline std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

}  // namespace disc_test
