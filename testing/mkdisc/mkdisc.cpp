// mkdisc OUT.iso [--variant NAME] | --print-dol-digest | --list-variants
#include <cstdio>
#include <cstring>
#include <string>

#include "testing/mkdisc/synth_disc.h"

// Returns 2 for bad arguments or an unknown variant and 1 when the file can't be written. The two
// print options act as soon as they are reached, so arguments after them are not looked at.
int main(int argc, char** argv) {
    std::string out, variant;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--print-dol-digest") == 0) {
            std::printf("%s\n", synth::dolDigest().c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--list-variants") == 0) {
            for (const std::string& name : synth::variantNames()) std::printf("%s\n", name.c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--variant") == 0 && i + 1 < argc) {
            variant = argv[++i];
        } else if (std::strncmp(argv[i], "--", 2) != 0 && out.empty()) {
            out = argv[i];
        } else {
            // Clearing the path sends a second path, an unknown option or a "--variant" without a
            // value to the usage message below.
            out.clear();
            break;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr,
                     "usage: mkdisc OUT.iso [--variant NAME]\n"
                     "       mkdisc --print-dol-digest | --list-variants\n");
        return 2;
    }
    // Without --variant the name is empty, which gives the standard image.
    std::vector<uint8_t> image = synth::buildImage(variant);
    if (image.empty()) {
        std::fprintf(stderr, "mkdisc: unknown variant '%s' (see --list-variants)\n", variant.c_str());
        return 2;
    }
    if (!synth::writeFile(out, image)) {
        std::fprintf(stderr, "mkdisc: cannot write '%s'\n", out.c_str());
        return 1;
    }
    return 0;
}
