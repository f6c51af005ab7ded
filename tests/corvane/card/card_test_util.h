// Helpers of the card tests: scratch folders, GCI fixtures and the image checker.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/card/card_fs.h"

// Gives the card tests a folder of their own, whole-file reads and writes, GCI files built in
// memory and a run of the Python image checker. A test makes its folder with scratch, puts
// fixtures there through make_gci and write_bytes, and compares files before and after a step with
// read_bytes. check_image starts a child process and hands it this environment.
extern char** environ;

namespace cardtest {

namespace fs = std::filesystem;

// The process id and the name keep parallel runs apart. Leftovers under the same path are deleted
// first, so the folder returned is empty.
inline fs::path scratch(const std::string& name) {
    const char* base = std::getenv("TMPDIR");
    fs::path root = fs::path(base != nullptr ? base : "/tmp") /
                    ("gridfall-card-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
}

// A file that cannot be opened reads as an empty vector, not as an error.
inline std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A GCI file: the entry in on-card order, then `blocks` blocks of `fill`.
inline std::vector<uint8_t> make_gci(const char* game, const char* maker, const char* name, uint16_t blocks,
                                     uint8_t fill = 0, uint16_t header_blocks = 0) {
    // A nonzero header_blocks makes the header disagree with the data that follows. With blocks =
    // 2 the result is 64 + 2 * 8192 = 16448 bytes, whatever the header says.
    corvane::card::DirEntry e;
    std::memset(&e, 0, sizeof(e));
    std::memcpy(e.game_code, game, 4);
    std::memcpy(e.maker_code, maker, 2);
    corvane::card::copy_card_name(e.file_name, name);
    e.block_count = header_blocks != 0 ? header_blocks : blocks;
    e.first_block = 5;
    e.image_offset = 0xFFFFFFFF;
    e.comment_addr = 0xFFFFFFFF;
    // Has to follow the last field assignment, since the fields above are set in host order.
    corvane::card::swap_entry(e);
    std::vector<uint8_t> bytes(64 + size_t(blocks) * 8192, fill);
    std::memcpy(bytes.data(), &e, 64);
    return bytes;
}

struct Checked {
    int status = -1;
    std::string output;
};

// Runs the independent image checker on an image.
inline Checked check_image(const fs::path& image) {
    const char* src = std::getenv("GRIDFALL_SOURCE_DIR");
    std::string script = std::string(src != nullptr ? src : ".") + "/tests/corvane/card/check_raw_image.py";
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    std::string python = "python3";
    std::string path = image.string();
    char* argv[] = {python.data(), script.data(), path.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before the read loop, or read would never see the end
    // of the output.
    close(pipefd[1]);
    Checked result;
    if (rc != 0) {
        close(pipefd[0]);
        return result;
    }
    char buffer[512];
    ssize_t n;
    while ((n = read(pipefd[0], buffer, sizeof(buffer))) > 0) result.output.append(buffer, size_t(n));
    close(pipefd[0]);
    int status = 0;
    // Waiting comes after the pipe is drained: a child blocked on a full pipe would never exit. A
    // child ended by a signal gives -1, like a failed pipe or spawn.
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace cardtest
