#include "app/prepare.h"

#include <cstring>

namespace prepare {

bool requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--prepare") == 0) return true;
    }
    return false;
}

int run(int argc, char** argv, LaunchHooks hooks) {
    hooks.checkOnly = true;
    if (boot::run(argc, argv, &hooks)) return 0;
    return hooks.discRejected ? 2 : 1;
}

}  // namespace prepare
