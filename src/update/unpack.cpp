// Unpacking the verified package: libarchive, zip only, every header checked before anything
// is written, then extraction with libarchive's secure flags, counting what is written.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include <archive.h>
#include <archive_entry.h>

#include "update/internal.h"
#include "update/update.h"

namespace update {

namespace {

// Both size limits are inclusive and are applied twice: to the sizes the headers declare in
// checkHeaders, and to the bytes really unpacked in extract.
constexpr uint64_t kMaxEntry = 1ull << 30;
constexpr uint64_t kMaxTotal = 4ull << 30;
constexpr uint64_t kMaxRatio = 100;
constexpr size_t kMaxEntries = 100000;

const char* kTooLarge = "the package is too large when unpacked";

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriterPtr = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Call this while the archive object still exists, since the text belongs to it. libarchive
// returns null when no error was recorded, and building a string from null would be undefined.
std::string libarchiveFailure(archive* a) {
    const char* text = archive_error_string(a);
    return std::string("the package could not be unpacked (") + (text != nullptr ? text : "unknown error") + ")";
}

// Returns null with the error filled in on failure, so callers only test the pointer. Each pass
// opens the zip anew, because reading the headers uses up the archive object.
ArchivePtr openZip(const std::string& zip, std::string& error) {
    ArchivePtr a(archive_read_new(), archive_read_free);
    if (!a) {
        error = "the package could not be unpacked (out of memory)";
        return a;
    }
    // Only the zip reader is registered, so a file in another format fails to open even if
    // libarchive knows it.
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_filename(a.get(), zip.c_str(), 65536) != ARCHIVE_OK) {
        // The message is copied before reset frees the archive that holds it.
        error = libarchiveFailure(a.get());
        a.reset();
    }
    return a;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool hasControlByte(std::string_view s) {
    for (char c : s) {
        // The cast matters where char is signed: without it the bytes of UTF-8 letters, 0x80 and
        // up, would be negative and count as control bytes.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// The entry's name without a trailing "/", when every component is an ordinary name.
bool normalName(std::string_view name, std::string& out) {
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string_view::npos || hasControlByte(name))
        return false;
    // Just one slash is dropped. "data//" becomes "data/", whose last component is empty and is
    // refused below.
    if (name.back() == '/') name.remove_suffix(1);
    if (name.empty()) return false;
    size_t start = 0;
    // The test is <= so that an empty component at the end is still seen: for "a/" the second
    // round starts at 2, the size, and finds an empty part.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        // Whole components are compared, so "..a" or "a..b" pass, while ".update" and names ending
        // in ".old-update" are refused at every depth.
        if (part.empty() || part == "." || part == ".." || part == ".update" || endsWith(part, ".old-update"))
            return false;
        start = end + 1;
    }
    out.assign(name);
    return true;
}

// A link target stays inside the package when, read from the link's folder, it never
// climbs above the package's top.
bool linkStaysInside(const std::string& name, std::string_view target) {
    if (target.empty() || target[0] == '/' || target.find('\\') != std::string_view::npos || hasControlByte(target))
        return false;
    long depth = 0;
    // The starting depth is the number of folders above the link, so name must already be in
    // normalName's form. For "lib/x/a" it is 2: the target "../../b" goes 1, 0, 1 and passes,
    // while "../../../b" reaches -1 and is refused.
    for (char c : name) depth += c == '/';
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        std::string_view part = target.substr(start, end - start);
        if (part == "..") {
            // Checked at every step and not just at the end, so a target that leaves the package
            // and comes back in is refused too.
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

enum class Kind { File, Folder, Link };

// First pass: every header is read and judged; nothing is written.
bool checkHeaders(const std::string& zip, uint64_t limit, std::string& error) {
    ArchivePtr a = openZip(zip, error);
    if (!a) return false;
    // Keyed by the normalized name, so "a" and "a/" collide and count as duplicates.
    std::map<std::string, Kind> entries;
    uint64_t total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // Codes below ARCHIVE_WARN are failures; a mere warning still delivers a usable entry, so
        // reading goes on. The same test is used throughout extract.
        if (r < ARCHIVE_WARN) {
            error = libarchiveFailure(a.get());
            return false;
        }
        // Tested before the insert: entry 100000 is accepted, the next one is refused.
        if (entries.size() >= kMaxEntries) {
            error = kTooLarge;
            return false;
        }
        const char* raw = archive_entry_pathname(entry);
        // A missing name becomes an empty one, which normalName refuses. This lets extract use the
        // pathname without a null check.
        std::string rawName = raw != nullptr ? raw : "";
        std::string name;
        bool safe = normalName(rawName, name) && archive_entry_hardlink(entry) == nullptr;
        Kind kind = Kind::File;
        switch (archive_entry_filetype(entry)) {
            case AE_IFREG: kind = Kind::File; break;
            case AE_IFDIR: kind = Kind::Folder; break;
            case AE_IFLNK: {
                kind = Kind::Link;
                const char* target = archive_entry_symlink(entry);
                // The order counts: when normalName has failed, name is empty and linkStaysInside
                // must not judge by it.
                safe = safe && target != nullptr && linkStaysInside(name, target);
                break;
            }
            // Devices, pipes, sockets and entries without a known type end up here.
            default: safe = false;
        }
        // emplace reports false for a name seen before, so a later entry can't replace an earlier
        // one.
        if (!safe || !entries.emplace(name, kind).second) {
            error = "the package contains an unsafe entry: " + detail::printable(rawName);
            return false;
        }
        if (kind == Kind::File) {
            // A header may leave the size out. It counts as 0 here, and extract's own count covers
            // the real bytes.
            uint64_t size = archive_entry_size_is_set(entry) ? uint64_t(archive_entry_size(entry)) : 0;
            total += size;
            // The single size is tested as well as the sum: a size huge enough to make total wrap
            // around is itself far above kMaxEntry.
            if (size > kMaxEntry || total > limit) {
                error = kTooLarge;
                return false;
            }
        }
    }
    // Every folder on an entry's way must be a folder: not a file, not a link.
    for (const auto& [name, kind] : entries) {
        // Done after the loop because a zip may list "a/b" before "a". For "a/b/c" this looks up
        // "a" and then "a/b"; a parent without an entry of its own is accepted.
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            auto it = entries.find(name.substr(0, slash));
            if (it != entries.end() && it->second != Kind::Folder) {
                error = "the package contains an unsafe entry: " + detail::printable(name);
                return false;
            }
        }
    }
    return true;
}

// Second pass, on a thread of its own whose current folder is the target folder (libarchive's
// secure flags want relative names).
bool extract(const std::string& zip, const std::string& folder, uint64_t limit, std::string& error) {
    bool ok = false;
    // The lambda captures by reference, which holds because join comes before the return. On a
    // failure ok stays false, and what was written so far stays in the folder.
    std::thread worker([&] {
        // Threads of a process share one current folder. unshare gives this thread its own, so it
        // must succeed before chdir, or the whole process would move.
        if (::unshare(CLONE_FS) != 0 || ::chdir(folder.c_str()) != 0) {
            error = "the package could not be unpacked (" + detail::errorText(errno) + ")";
            return;
        }
        ArchivePtr a = openZip(zip, error);
        WriterPtr disk(archive_write_disk_new(), archive_write_free);
        if (!a || !disk) {
            // openZip has already set its own error; an empty one means the disk writer could not
            // be created.
            if (error.empty()) error = "the package could not be unpacked (out of memory)";
            return;
        }
        // ARCHIVE_EXTRACT_PERM applies the entry's mode without the umask, so the mode set in the
        // loop is what lands on disk.
        archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                       ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_PERM);
        uint64_t total = 0;
        archive_entry* entry = nullptr;
        for (;;) {
            int r = archive_read_next_header(a.get(), &entry);
            if (r == ARCHIVE_EOF) break;
            if (r < ARCHIVE_WARN) {
                error = libarchiveFailure(a.get());
                return;
            }
            // Drops set-user-ID, set-group-ID and sticky bits and write access for group and
            // others: 04777 becomes 0755, 0666 becomes 0644.
            mode_t perm = archive_entry_perm(entry) & 0755;
            std::string name = archive_entry_pathname(entry);
            // The slash in the suffix makes it match a whole last component, in whatever folder,
            // and not a longer file name with the same ending.
            bool executable = name == kExecutableName || endsWith(name, std::string("/") + kExecutableName);
            // Zips made without Unix modes carry no execute bit, and the program could not be
            // started after the install. A mode of 0644 becomes 0755 here.
            if (archive_entry_filetype(entry) == AE_IFREG && executable && (perm & 0111) == 0) perm |= 0755;
            archive_entry_set_perm(entry, perm);
            if (archive_write_header(disk.get(), entry) < ARCHIVE_WARN) {
                error = libarchiveFailure(disk.get());
                return;
            }
            uint64_t written = 0;
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                r = archive_read_data_block(a.get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r < ARCHIVE_WARN) {
                    error = libarchiveFailure(a.get());
                    return;
                }
                // Counts what the decompressor really yields, whatever the header declared, and
                // stops before the block that crosses a limit is written.
                written += size;
                total += size;
                if (written > kMaxEntry || total > limit) {
                    error = kTooLarge;
                    return;
                }
                if (archive_write_data_block(disk.get(), block, size, offset) < ARCHIVE_WARN) {
                    error = libarchiveFailure(disk.get());
                    return;
                }
            }
            if (archive_write_finish_entry(disk.get()) < ARCHIVE_WARN) {
                error = libarchiveFailure(disk.get());
                return;
            }
        }
        // libarchive puts off some work, such as final folder permissions, until close, so success
        // is known only after it.
        if (archive_write_close(disk.get()) < ARCHIVE_WARN) {
            error = libarchiveFailure(disk.get());
            return;
        }
        ok = true;
    });
    worker.join();
    return ok;
}

}  // namespace

bool unpackZip(const std::string& zipPath, const std::string& folder, std::string& error) {
    std::error_code ec;
    const std::string zip = std::filesystem::absolute(zipPath, ec).string();  // read after a chdir
    struct stat st;
    if (::stat(zip.c_str(), &st) != 0) {
        error = "the package could not be unpacked (" + detail::errorText(errno) + ")";
        return false;
    }
    // A 10 MiB zip may unpack to 1000 MiB; from about 41 MiB on, the fixed 4 GiB limit is the
    // smaller one.
    uint64_t limit = std::min(kMaxTotal, uint64_t(st.st_size) * kMaxRatio);
    // Extraction starts only if every header passed, so a refused package leaves the folder
    // untouched.
    return checkHeaders(zip, limit, error) && extract(zip, folder, limit, error);
}

}  // namespace update
