// make_seeds OUTDIR: writes the binary seeds of every fuzz target to OUTDIR/<parser>/gen-*,
// made by the synthetic disc and the project's own writers. Same bytes on every run.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/mkdisc/synth_disc.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Emit = std::function<void(const std::string& name, const Bytes& bytes)>;

// The head of the image: header, executable and file table, none of the pattern files.
constexpr size_t kDiscHead = synth::kPattern32kOffset;

Bytes head(Bytes image, size_t size) {
    if (image.size() > size) image.resize(size);
    return image;
}

void discSeeds(const Emit& emit) {
    emit("good", synth::buildImage());
    emit("good-head", head(synth::buildImage(), kDiscHead));
    for (const std::string& v : synth::variantNames()) emit(v, head(synth::buildImage(v), kDiscHead));
}

struct Parser {
    const char* name;
    void (*seeds)(const Emit&);
};

const Parser kParsers[] = {
    {"disc", discSeeds},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
        return 2;
    }
    namespace fs = std::filesystem;
    bool ok = true;
    for (const Parser& p : kParsers) {
        const fs::path dir = fs::path(argv[1]) / p.name;
        std::error_code ec;
        fs::create_directories(dir, ec);
        p.seeds([&](const std::string& name, const Bytes& bytes) {
            const std::string path = (dir / ("gen-" + name)).string();
            if (bytes.empty() || !synth::writeFile(path, bytes)) {
                std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
                ok = false;
            }
        });
    }
    return ok ? 0 : 1;
}
