// File access of the card backends: open tests and range reads on card files, and
// writes that always go through the layer's atomic file writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace corvane::card::io {

// Opens the file once for update ("r+b"), or creates/truncates it ("w+b") when create is set.
bool open_test(const std::filesystem::path& path, bool create);
bool open_readable(const std::filesystem::path& path);
bool read_range(const std::filesystem::path& path, void* buffer, size_t size, uint64_t offset);
std::optional<std::vector<uint8_t>> read_whole(const std::filesystem::path& path);
// 0 when the size cannot be read.
uint64_t file_size(const std::filesystem::path& path);
// The whole file through a fresh temporary file; the destination changes only on success.
bool write_whole(const std::filesystem::path& path, std::span<const uint8_t> bytes);
bool create_directories(const std::filesystem::path& path);

// Positioned writes into a temporary copy that replaces the file on commit.
class Patch {
public:
    // fresh: an empty temporary file; else a copy of the existing destination (which must exist).
    explicit Patch(const std::filesystem::path& path, bool fresh = false);
    ~Patch();
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;
    bool ok() const;
    bool write(uint64_t offset, const void* data, size_t size);
    bool commit();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::card::io
