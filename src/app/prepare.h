// Prepare mode for the external launcher: checks the disc, builds the game module when it is
// missing or out of date, and reports progress as lines on standard output; no window, no
// settings, no game. Exit codes: 0 ready, 1 failure, 2 another game's disc.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/boot.h"

namespace prepare {

inline constexpr const char* kReadmeAddress = "https://github.com/tessary-games/gridfall#readme";

// "--prepare" exactly, anywhere after the program name.
bool requested(int argc, char** argv);
int run(int argc, char** argv, LaunchHooks hooks);
// Boot's error callback: the message is kept for the exit line.
void onError(const std::string& message);
// Boot's build callback: runs tools/make_module.sh next to the program.
bool build(const std::string& dolPath, const std::string& modulePath);
// Runs `script` with `args` in `folder`, its output through `parser`; true for a normal exit
// with status 0.
class OutputParser;
bool runScript(const std::string& script, const std::vector<std::string>& args, const std::string& folder,
               OutputParser& parser);
// "progress %.2f %s" on standard output, flushed.
void progress(double fraction, const std::string& text);

// The build script's output: split into lines, each into the log, the progress lines and the
// tail of the last 6 non-empty lines.
class OutputParser {
public:
    static constexpr size_t kMaxLine = 64 * 1024;  // the rest of a longer line is dropped
    static constexpr size_t kTailLines = 6;

    explicit OutputParser(std::FILE* log = nullptr) : log_(log) {}
    void feed(const char* data, size_t size);
    // The remainder without a line feed, as a last line.
    void finish();
    void line(std::string_view text);
    const std::deque<std::string>& tail() const { return tail_; }

private:
    void countStep(int64_t k, int64_t n);

    std::FILE* log_;
    std::string pending_;
    bool dropping_ = false;
    std::deque<std::string> tail_;
    int total_ = 0;
    int done_ = 0;
    int64_t lastPercent_ = -1;
};

}  // namespace prepare
