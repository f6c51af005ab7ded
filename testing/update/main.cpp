// gridfall_update: drives the updater from the command line for tests.
//   check [--ca FILE]
//   install --into DIR [--ca FILE] [--fail STEP:N] [--kill STEP:N]
//   finish --into DIR
//   sha256 FILE
//   newer LATEST CURRENT
// Results on standard output, logs on standard error; usage errors exit 2.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "update/update.h"

namespace {

// Runs one updater command per process and prints results as plain lines a test can match. The
// sha256 and newer commands return before any option parsing or updater setup. The others share
// one option loop, then global setup, and check and install both query the release first. Install
// hands that same release to the installer, so what was printed is what gets installed. The two
// fault plans are filled by the option loop and read back by the hook during the install.
struct FaultPlan {
    std::string step;
    int n = 0;
};
FaultPlan failAt;
FaultPlan killAt;

// Kill is tested before fail, so it wins when both name the same point. SIGKILL cannot be caught,
// so no destructor or cleanup runs, as in a sudden crash. A plan that was never parsed has an
// empty step and n 0, which no parsed plan can have.
int hook(const char* step, int n) {
    if (killAt.step == step && killAt.n == n) std::raise(SIGKILL);
    if (failAt.step == step && failAt.n == n) return EIO;
    return 0;
}

// Splits at the first colon: "copy:3" gives step "copy" and n 3, while "a:b:3" is refused because
// "b:3" is no number. The plan is written only on success.
bool parsePlan(const std::string& text, FaultPlan& plan) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    char* end = nullptr;
    long n = std::strtol(text.c_str() + colon + 1, &end, 10);
    // "copy:" parses as 0 and falls to the lower bound; a number too big for long is clamped by
    // strtol and falls to the upper one.
    if (*end != '\0' || n < 1 || n > 1000000) return false;
    plan.step = text.substr(0, colon);
    plan.n = int(n);
    return true;
}

// The dash keeps the number of fields on the package line constant when a value is empty.
std::string orDash(const std::string& s) { return s.empty() ? "-" : s; }

void printRelease(const update::Release& r) {
    std::printf("status %d\n", int(r.status));
    std::printf("latest %s\n", r.latestTag.c_str());
    std::printf("package %s %llu %s\n", orDash(r.package.name).c_str(), static_cast<unsigned long long>(r.package.size),
                orDash(r.package.sha256).c_str());
    if (!r.error.empty()) std::printf("error %s\n", r.error.c_str());
}

int usage() {
    std::fprintf(stderr,
                 "usage: gridfall_update check [--ca FILE]\n"
                 "       gridfall_update install --into DIR [--ca FILE] [--fail STEP:N] [--kill STEP:N]\n"
                 "       gridfall_update finish --into DIR\n"
                 "       gridfall_update sha256 FILE\n"
                 "       gridfall_update newer LATEST CURRENT\n");
    return 2;
}

int sha256File(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "gridfall_update: %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    update::Sha256 hash;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // An interrupted read delivered no bytes, so repeating it leaves the hash correct.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "gridfall_update: %s: %s\n", path, std::strerror(errno));
            ::close(fd);
            return 1;
        }
        if (n == 0) break;
        hash.update(buffer.data(), size_t(n));
    }
    ::close(fd);
    // Digest, two spaces and path, as sha256sum prints them.
    std::printf("%s  %s\n", hash.finishHex().c_str(), path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    if (command == "sha256") return argc == 3 ? sha256File(argv[2]) : usage();
    if (command == "newer") {
        if (argc != 4) return usage();
        std::printf("%s\n", update::isNewer(argv[2], argv[3]) ? "yes" : "no");
        return 0;
    }

    std::string into;
    std::string ca;
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        // Each option takes a value, so a last word standing alone is a usage error.
        if (i + 1 >= argc) return usage();
        std::string value = argv[++i];
        if (option == "--into") into = value;
        else if (option == "--ca" && command != "finish") ca = value;
        else if (option == "--fail" && command == "install") {
            if (!parsePlan(value, failAt)) return usage();
        } else if (option == "--kill" && command == "install") {
            if (!parsePlan(value, killAt)) return usage();
        } else {
            return usage();
        }
    }

    update::globalInit();
    if (command == "finish") {
        if (into.empty()) return usage();
        update::finishPendingUpdate(into);
        std::printf("finished\n");
        return 0;
    }
    // An unknown command is refused only here, after its options were parsed.
    if (command != "check" && command != "install") return usage();
    if (command == "install" && into.empty()) return usage();
    if (command == "check" && !into.empty()) return usage();
    if (!ca.empty()) update::setTrustFile(ca);

    update::Release release = update::checkNow();
    printRelease(release);
    // Check exits 0 whatever the release status; a caller has to read the printed lines.
    if (command == "check") return 0;

    // Set after checkNow, so no planned fault can fire during the release check.
    update::setFaultHook(hook);
    update::Install result = update::installNow(release, into);
    if (result.stage == update::Installed) {
        std::printf("stage 5\n");
        return 0;
    }
    std::printf("stage %d %s\n", int(result.stage), result.text.c_str());
    return 1;
}
