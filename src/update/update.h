// The updater: release check against the release host, download, verification and
// installation with rollback, clean-up at the next start, restart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace update {

enum Status : int {
    NotChecked = 0,
    Checking = 1,
    UpToDate = 2,
    Available = 3,
    NoRelease = 4,
    Error = 5,
};

enum Stage : int {
    Idle = 0,
    Downloading = 1,
    Verifying = 2,
    Unpacking = 3,
    Installing = 4,
    Installed = 5,
    Failed = 6,
};

struct Package {
    std::string name;    // kAssetName when the release has it, else empty
    std::string url;
    std::string sha256;  // hex digest as published (may be empty)
    uint64_t size = 0;   // 0 when not announced
};

struct Release {
    Status status = NotChecked;
    std::string latestTag;
    std::string error;
    std::string releasePage;
    std::string notes;
    Package package;
};

struct Install {
    Stage stage = Idle;
    float fraction = 0.0f;
    std::string text;
};

inline constexpr const char* kAssetName = "Gridfall-linux-x64.zip";
inline constexpr const char* kExecutableName = "Gridfall";

// --- state and operations -------------------------------------------------------------

// libcurl's process set-up; call once before any other thread starts.
void globalInit();

const char* currentVersion();
bool managedByLauncher();
// The running executable (/proc/self/exe) and its folder (without the last component).
std::string ownExecutable();
std::string exeFolder();

void startCheck();
Release checkResult();
bool canInstall(const Release& release, std::string& reason, const std::string& folder = exeFolder());
void startInstall(const Release& release);
Install installState();
void setProgress(Stage stage, float fraction, const std::string& text);
// The program a restart runs: kExecutableName in the folder; in the running executable's
// own folder without that file (a development build), the running executable itself.
std::string restartProgram(const std::string& folder = exeFolder());
bool restart(const std::string& folder = exeFolder());
void finishPendingUpdate(const std::string& folder = exeFolder());
void openReleasePage(const std::string& address);

std::vector<int32_t> parseVersion(std::string_view tag);
bool isNewer(std::string_view latest, std::string_view current);

// The new process's arguments after the program path: the given arguments (the first one,
// the program, left out) without a separate "--disc" and the argument after it.
std::vector<std::string> restartArguments(const std::vector<std::string>& arguments);

// --- release check --------------------------------------------------------------------

bool isValidRepository(std::string_view name);
std::string repository();
std::string apiOverride();
std::string apiBase();
std::string webRoot();
Release checkNow();
void checkThread();
// A 200 answer's body turned into a release (status 2, 3 or 5).
Release parseRelease(std::string_view body, const std::string& repository);

// --- HTTP client ----------------------------------------------------------------------

using ChunkSink = std::function<bool(const uint8_t* data, size_t size)>;

bool isSafeUrl(std::string_view address);
int httpGet(const std::string& address, bool api, const ChunkSink& sink, std::string& error);
int httpGetString(const std::string& address, std::string& body, std::string& error);
std::string userAgent();

// --- installer ------------------------------------------------------------------------

Install installNow(const Release& release, const std::string& folder = exeFolder());
void installThread(Release* release);
Install failInstall(const std::string& reason);
bool isExpectedDownload(std::string_view address);
bool unpackZip(const std::string& zip, const std::string& folder, std::string& error);

class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t size);
    std::string finishHex();  // 64 lower-case hex digits

private:
    uint32_t state_[8];
    uint8_t block_[64];
    size_t blockSize_ = 0;
    uint64_t total_ = 0;
};
std::string sha256Hex(std::span<const uint8_t> bytes);

// --- test settings (the application never calls these) --------------------------------

// The only certificate authorities trusted from now on (CURLOPT_CAINFO); empty: the system's.
void setTrustFile(const std::string& path);
// Seconds under 1 byte/s that end a transfer (default 30).
void setStallSeconds(long seconds);
// Bytes a download may hold before it is stopped (default 1 GiB).
void setDownloadLimit(uint64_t bytes);

// Called before each step of an install's file changes: "journal", "backup" (the Nth rename
// aside), "place" (the Nth rename in), "cleanup", "commit", "tidy" (N counts from 1 per
// step). 0 lets the step run; any other value fails it with that errno value. Null: none.
using FaultHook = int (*)(const char* step, int n);
void setFaultHook(FaultHook hook);

// Called with every record setProgress is about to write, before the shared record
// changes, outside the updater mutex. Null: none.
using ProgressHook = void (*)(const Install& install);
void setProgressHook(ProgressHook hook);

}  // namespace update
