// gridfall_headless --disc D --module M [--frames N]
// Boots the disc with the module and runs the main guest thread on a game thread, without a
// window. Ends with _Exit, so detached guest threads never meet destroyed statics.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/launch.h"
#include "runtime/boot.h"
#include "runtime/log.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: gridfall_headless --disc D --module M [--frames N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string module;
    long frames = 0;  // frame limit for the render side; 0: until the main thread returns
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--module") == 0 && i + 1 < argc) {
            module = argv[++i];
        } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            char* end = nullptr;
            frames = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || frames < 0) return usage();
        } else if (std::strcmp(argv[i], "--disc") == 0) {
            ++i;  // boot reads it
        }
    }
    if (module.empty()) return usage();
    (void)frames;

    LaunchHooks hooks;
    hooks.moduleOverride = module;
    if (!boot::run(argc, argv, &hooks)) {
        std::fflush(stderr);
        std::_Exit(1);
    }

    std::thread game([] {
        pthread_setname_np(pthread_self(), "game");
        app::gameThreadMain();
    });
    game.join();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}
