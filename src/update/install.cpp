// The installer: download, digest check, unpacking, and the replacement of the program files
// under a journal, so that a failure or a crash part-way leaves the old files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <new>

#include "corvane/core/file.h"
#include "runtime/log.h"
#include "update/internal.h"
#include "update/update.h"

namespace update {

namespace fs = std::filesystem;

namespace {

// 1 GiB, 1073741824 bytes.
constexpr uint64_t kDownloadLimit = 0x40000000;
// finishPendingUpdate deletes a listed file only if its name ends in this same text, which it
// spells out itself; the two must change together.
constexpr std::string_view kBackupSuffix = ".old-update";

std::atomic<uint64_t> limitBytes{kDownloadLimit};
std::atomic<FaultHook> faultHook{nullptr};

// lstat looks at the link itself, so a link whose target is gone still counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// One planned change of the program folder, relative to it.
struct Change {
    // The kind decides how rollBack undoes the entry: rmdir for Folder, unlink for NewFile, and a
    // rename of the backup for Replaced.
    enum Kind { Folder, NewFile, Replaced } kind;
    std::string path;
};

std::string journalPath(const std::string& folder) { return folder + "/.update/install.txt"; }

// One line per change: a three-letter kind, a space and the path, as in "old tools/a". readJournal
// relies on these fixed positions, and the order of the plan is kept because rollBack needs it.
std::string journalText(const std::vector<Change>& plan) {
    std::string text;
    for (const Change& c : plan) {
        text += c.kind == Change::Folder ? "dir " : c.kind == Change::NewFile ? "new " : "old ";
        text += c.path;
        text += '\n';
    }
    return text;
}

// A journal path must name something inside the program folder.
bool isPlainRelative(const std::string& path) {
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos) return false;
    for (const auto& part : fs::path(path)) {
        // fs::path yields an empty last part for a trailing "/", so "tools/" is refused along with
        // "../x" and "./x".
        if (part == ".." || part == "." || part.empty()) return false;
    }
    return true;
}

// False means there is no journal. An empty or partly unreadable one still gives true, with the
// lines that could be understood.
bool readJournal(const std::string& folder, std::vector<Change>& plan) {
    std::ifstream in(journalPath(folder), std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // The shortest usable line has five characters, such as "new a".
        if (line.size() < 5 || line[3] != ' ') continue;
        std::string kind = line.substr(0, 3);
        std::string path = line.substr(4);
        if (!isPlainRelative(path)) continue;
        if (kind == "dir") plan.push_back({Change::Folder, path});
        else if (kind == "new") plan.push_back({Change::NewFile, path});
        else if (kind == "old") plan.push_back({Change::Replaced, path});
    }
    return true;
}

// Undoes the plan from its end: a backup goes back over its target, a file that had none is
// deleted, a folder the install made is removed when empty. Safe to repeat. False when a
// file could not be restored.
bool rollBack(const std::string& folder, const std::vector<Change>& plan) {
    bool complete = true;
    // The plan lists a folder ahead of what goes into it, so walking backwards empties a folder
    // before its rmdir. A folder that still holds something stays, as rmdir refuses it.
    for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
        std::string target = folder + "/" + it->path;
        if (it->kind == Change::Folder) {
            ::rmdir(target.c_str());
            continue;
        }
        int failed = 0;
        if (it->kind == Change::Replaced) {
            std::string backup = target + std::string(kBackupSuffix);
            // A missing backup means that the target was not yet moved aside or is already
            // restored; either way the file in place is the old one and must not be touched. The
            // rename replaces a newly placed file in one step.
            if (exists(backup) && ::rename(backup.c_str(), target.c_str()) != 0) failed = errno;
        } else if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
            failed = errno;
        }
        if (failed != 0) {
            // One failure does not end the loop: the remaining entries are still restored, and the
            // caller learns that it must keep the journal.
            complete = false;
            diag::log(diag::kError, "update: cannot restore %s (%s) (rollback incomplete)", target.c_str(),
                      detail::errorText(failed).c_str());
        }
    }
    return complete;
}

// The hook's code for the step, else the result of the call (0 or errno).
template <typename Call>
int step(const char* name, int n, Call call) {
    // With a code from the hook the call is not made at all. Otherwise errno is read straight
    // after the call, so a callable passed here must leave its reason there.
    int code = detail::faultPoint(name, n);
    if (code != 0) return code;
    return call() ? 0 : errno;
}

// An fsync on the folder itself makes a name removed from it stay removed after a power loss.
bool syncFolder(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool appendCleanup(const std::string& path, const std::string& text) {
    // O_APPEND keeps the lines of an earlier install whose backups are still waiting to be
    // deleted.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    // write may take less than it was given, so the loop goes on from `done`. An interrupted call
    // is repeated, and a result of 0 counts as failure.
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close may change errno, and step reads it after this function returns.
    int code = errno;
    ::close(fd);
    errno = code;
    return ok;
}

std::string lower(std::string text) {
    // tolower is undefined for negative values, so the bytes pass through unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The folder of the unpacked tree that holds the executable, or empty.
std::string findRoot(const std::string& unpacked) {
    auto isProgram = [](const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    // The top of the tree is tried first, then its direct subfolders; nothing deeper is searched.
    // A link with the executable's name does not count, as lstat must report a regular file.
    if (isProgram(unpacked + "/" + kExecutableName)) return unpacked;
    std::error_code ec;
    for (fs::directory_iterator it(unpacked, ec), end; !ec && it != end; it.increment(ec)) {
        std::string path = it->path().string();
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && isProgram(path + "/" + kExecutableName))
            return path;
    }
    return {};
}

// Files and links of the tree, relative to its top, in walk order.
std::vector<std::string> collectFiles(const std::string& root) {
    std::vector<std::string> files;
    std::error_code ec;
    // With these options the walk does not enter linked folders; such a link is listed as an entry
    // and later moved as a link.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        fs::file_status st = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_symlink(st) || fs::is_regular_file(st)) files.push_back(it->path().lexically_relative(root).string());
    }
    return files;
}

// Replaces the program files by those of the unpacked root, under the journal.
Install placeFiles(const std::string& folder, const std::string& root, const std::vector<std::string>& files,
                   const std::string& latestTag) {
    // Works in four phases: plan all changes, write the plan to the journal, move the files, then
    // remove the journal. Nothing that the journal describes is moved before the journal has been
    // written.
    std::vector<Change> plan;
    std::vector<std::string> known;  // folders already planned
    for (const std::string& rel : files) {
        fs::path parent = fs::path(rel).parent_path();
        fs::path walk;
        // Goes from the top folder down, so for "a/b/c" with neither folder present the plan gets
        // "a", "a/b" and then the file. Folders that already exist are left out, and rollBack
        // therefore does not try to remove them.
        for (const auto& part : parent) {
            walk /= part;
            std::string p = walk.string();
            if (!exists(folder + "/" + p) && std::find(known.begin(), known.end(), p) == known.end()) {
                known.push_back(p);
                plan.push_back({Change::Folder, p});
            }
        }
        std::string target = folder + "/" + rel;
        std::string backup = target + std::string(kBackupSuffix);
        // An old backup left at this name has to go first. If the install stopped before this
        // target was moved aside, rollBack would take the leftover for the current file and put it
        // back.
        if (exists(backup)) {
            std::error_code ec;
            fs::remove_all(backup, ec);
            if (exists(backup)) return failInstall("cannot replace " + target + " (" + ec.message() + ")");
        }
        plan.push_back({exists(target) ? Change::Replaced : Change::NewFile, rel});
    }

    std::string journal = journalPath(folder);
    int writeCode = 0;
    // step returns errno, which writeFileAtomic sets to the same value as writeCode.
    int code = step("journal", 1, [&] { return detail::writeFileAtomic(journal, journalText(plan), writeCode); });
    if (code != 0) return failInstall("cannot write " + journal + " (" + detail::errorText(code) + ")");

    auto abandon = [&](const std::string& reason) {
        // After an incomplete rollback the journal stays, so that finishPendingUpdate can try
        // again at a later start.
        if (rollBack(folder, plan)) ::unlink(journal.c_str());
        return failInstall(reason);
    };
    int backups = 0;
    int placed = 0;
    std::string cleanup;
    for (const Change& c : plan) {
        std::string target = folder + "/" + c.path;
        if (c.kind == Change::Folder) {
            ::mkdir(target.c_str(), 0755);  // a failure shows when the file moves in
            continue;
        }
        std::string backup = target + std::string(kBackupSuffix);
        if (c.kind == Change::Replaced) {
            // For a moment no file has the target's name; the journal entry and the backup cover a
            // crash at this point. A running program keeps its open file through the rename.
            code = step("backup", ++backups, [&] { return ::rename(target.c_str(), backup.c_str()) == 0; });
            if (code != 0) return abandon("cannot replace " + target + " (" + detail::errorText(code) + ")");
            cleanup += backup + "\n";
        }
        std::string source = root + "/" + c.path;
        // The unpacked tree lies below the program folder, so a file is moved into place by a
        // rename and not copied.
        code = step("place", ++placed, [&] { return ::rename(source.c_str(), target.c_str()) == 0; });
        if (code != 0) return abandon("cannot install " + target + " (" + detail::errorText(code) + ")");
    }

    std::string cleanupPath = folder + "/.update/cleanup.txt";
    // The list is written before the commit, so a crash just after the commit still leaves the
    // names of the backups. If the install is undone later, the listed backups no longer exist and
    // finishPendingUpdate drops their lines.
    code = step("cleanup", 1, [&] { return appendCleanup(cleanupPath, cleanup); });
    if (code != 0)
        diag::log(diag::kWarn, "update: cannot write %s (%s)", cleanupPath.c_str(), detail::errorText(code).c_str());

    // Everything placed reaches the disk before the journal goes: its removal is the commit.
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::syncfs(folderFd);
        ::close(folderFd);
    }
    // Up to here a restart would bring the old files back; once the journal is gone for good, the
    // new ones stay. A failure of either call undoes the whole install.
    code = step("commit", 1, [&] { return ::unlink(journal.c_str()) == 0 && syncFolder(folder + "/.update"); });
    if (code != 0) return abandon("cannot write " + journal + " (" + detail::errorText(code) + ")");

    detail::faultPoint("tidy", 1);  // cleaning up cannot fail the install
    std::error_code ec;
    fs::remove_all(folder + "/.update/new", ec);
    fs::remove(folder + "/.update/" + kAssetName, ec);

    diag::log(diag::kInfo, "update: installed %s (%zu files)", detail::printable(latestTag).c_str(), files.size());
    // startInstall accepts a new install from Idle or Failed, so after this stage it does nothing
    // for the rest of the run.
    setProgress(Installed, 1.0f, {});
    return installState();
}

// The package goes from memory through the digest check to the zip file, the unpacked tree and
// finally placeFiles. Until that last call the program files are not changed, so the earlier
// failures need no rollback.
Install installChecked(const Release& release, const std::string& folder) {
    std::string reason;
    if (!canInstall(release, reason, folder)) return failInstall(reason);
    const Package& package = release.package;
    if (!isExpectedDownload(package.url)) return failInstall("unexpected download address");
    // sha256Hex writes lower-case digits, so the published digest is brought to the same form
    // before the comparison.
    std::string digest = lower(package.sha256);
    if (digest.size() != 64) return failInstall("the release publishes no SHA-256 checksum for " + package.name);

    std::string dot = folder + "/.update";
    std::string unpacked = dot + "/new";
    std::error_code ec;
    // Files left from an earlier unpacking would otherwise be collected and installed with this
    // release.
    fs::remove_all(unpacked, ec);
    fs::create_directories(unpacked, ec);

    diag::log(diag::kInfo, "update: downloading %s (%llu bytes)", package.url.c_str(),
              static_cast<unsigned long long>(package.size));
    setProgress(Downloading, 0.0f, {});
    // Read once, so that a call to setDownloadLimit during the download cannot change the
    // arithmetic in the sink.
    const uint64_t limit = detail::downloadLimit();
    std::vector<uint8_t> buffer;
    // The reservation merely saves regrowing the buffer. An announced size above the limit is
    // ignored, and when memory is short the buffer grows as data arrives.
    if (package.size != 0 && package.size <= limit) {
        try {
            buffer.reserve(package.size);
        } catch (const std::bad_alloc&) {
        }
    }
    ChunkSink sink = [&](const uint8_t* data, size_t size) {
        // Past the limit one byte more is kept: the digest then cannot match.
        size_t take = size_t(std::min<uint64_t>(size, limit + 1 - buffer.size()));
        // An exception must not travel through libcurl's C code. Returning false ends the
        // transfer, and the incomplete buffer then fails the digest check.
        try {
            buffer.insert(buffer.end(), data, data + take);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // An unknown size of 0 would mean dividing by zero. The cap at 1 covers a server that
        // sends more than was announced.
        if (package.size != 0)
            setProgress(Downloading, std::min(1.0f, float(buffer.size()) / float(package.size)), {});
        // With a limit of 100 and 90 bytes held, a chunk of 20 adds min(20, 11) = 11 bytes; the
        // buffer reaches 101 and the transfer stops.
        return buffer.size() <= limit;
    };
    std::string error;
    int status = httpGet(package.url, false, sink, error);
    if (status != 200)
        return failInstall(status == 0 ? error : "the download failed (HTTP " + std::to_string(status) + ")");

    setProgress(Verifying, 1.0f, {});
    std::string actual = sha256Hex(buffer);
    if (actual != digest)
        return failInstall("the download is damaged (SHA-256 " + actual.substr(0, 12) + "... instead of " +
                           digest.substr(0, 12) + "...)");

    // The file gets the fixed asset name, so the name given by the release plays no part in the
    // path.
    std::string zip = dot + "/" + kAssetName;
    if (!corvane::file::write_file(zip, buffer)) return failInstall("cannot write " + zip);
    // Swapping with an empty vector gives the memory back before unpacking; clear() would keep it.
    std::vector<uint8_t>().swap(buffer);

    setProgress(Unpacking, 1.0f, {});
    if (!unpackZip(zip, unpacked, error)) return failInstall(error);
    std::string root = findRoot(unpacked);
    if (root.empty()) return failInstall(std::string("the package does not contain ") + kExecutableName);

    setProgress(Installing, 1.0f, {});
    return placeFiles(folder, root, collectFiles(root), release.latestTag);
}

}  // namespace

namespace detail {

int faultPoint(const char* stepName, int n) {
    FaultHook hook = faultHook.load();
    return hook != nullptr ? hook(stepName, n) : 0;
}

uint64_t downloadLimit() { return limitBytes.load(); }

bool writeFileAtomic(const std::string& path, std::string_view text, int& code) {
    auto writer = corvane::file::AtomicFileWriter::open(path, 0);
    bool ok = writer.is_open() && corvane::file::write_exact(writer.stream, text.data(), text.size()) && writer.commit();
    // errno can be 0 after a failed write, and EIO then stands in so that a failure never reads as
    // 0.
    code = ok ? 0 : (errno != 0 ? errno : EIO);
    if (!ok) writer.discard();
    // Set again here because discard may have changed errno.
    errno = code;
    return ok;
}

bool rollBackJournal(const std::string& folder, size_t& files, bool& found) {
    std::vector<Change> plan;
    found = readJournal(folder, plan);
    files = size_t(std::count_if(plan.begin(), plan.end(), [](const Change& c) { return c.kind != Change::Folder; }));
    if (!found) return true;
    if (!rollBack(folder, plan)) return false;
    ::unlink(journalPath(folder).c_str());
    // Without this a power loss could bring the removed journal back, and it would be applied a
    // second time.
    syncFolder(folder + "/.update");
    return true;
}

}  // namespace detail

void setDownloadLimit(uint64_t bytes) { limitBytes.store(bytes); }
void setFaultHook(FaultHook hook) { faultHook.store(hook); }

bool isExpectedDownload(std::string_view address) {
    std::string override = apiOverride();
    // The prefix ends in "/", so a neighbouring path that merely begins with the same letters does
    // not match.
    std::string prefix = override.empty() ? webRoot() + repository() + "/releases/download/" : override + "/";
    if (address.substr(0, prefix.size()) != prefix) return false;
    // No dot segments, plain or escaped, may lead the address elsewhere.
    std::string rest = lower(std::string(address.substr(prefix.size())));
    if (rest.find("%2e") != std::string::npos || rest.find("%2f") != std::string::npos) return false;
    // The query and fragment are cut off, as dots there do not move the path. The added "/" lets a
    // leading "../x" be found as "/../".
    std::string path = "/" + rest.substr(0, rest.find_first_of("?#"));
    for (std::string_view dots : {"/./", "/../"}) {
        if (path.find(dots) != std::string::npos) return false;
    }
    return !path.ends_with("/.") && !path.ends_with("/..");
}

// Sets the stage to Failed, which lets startInstall accept another attempt. It takes the state
// lock through setProgress, so the caller must not hold it.
Install failInstall(const std::string& reason) {
    setProgress(Failed, 0.0f, reason);
    diag::log(diag::kError, "update failed: %s", detail::printable(reason).c_str());
    return installState();
}

Install installNow(const Release& release, const std::string& folder) {
    // An exception leaving a detached thread would end the whole program; here it becomes a failed
    // install.
    try {
        return installChecked(release, detail::absoluteFolder(folder));
    } catch (const std::exception& e) {
        return failInstall(std::string("the install stopped (") + e.what() + ")");
    }
}

// Takes over the copy made by startInstall and deletes it once the install has ended, whatever the
// result.
void installThread(Release* release) {
    installNow(*release);
    delete release;
}

}  // namespace update
