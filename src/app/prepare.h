// The launcher's headless mode as start-up sees it. A minimal version: the disc check and
// the module build through boot, without progress lines yet.
#pragma once

#include "runtime/boot.h"

namespace prepare {

// "--prepare" among the arguments.
bool requested(int argc, char** argv);
// 0 done, 1 failure, 2 wrong disc.
int run(int argc, char** argv, LaunchHooks hooks);

}  // namespace prepare
