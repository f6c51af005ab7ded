// gridfall_headless's input side: the frame loop's input part (SDL events through the window
// pump's input code, the layer's PADRead, motor commands, the host pad snapshot), SDL virtual
// pads driven by a timed plan, and the log of the "pad" scenario's reads.
#pragma once

#include <string>

namespace headless_input {

// Takes the input flags at argv[i] (and their values); false when argv[i] is none of them.
// A bad value ends the program with exit 2.
bool takeFlag(int argc, char** argv, int& i);
// After boot: the layer's configuration folder, SDL's gamepads, the virtual pads, PADInit.
void start();
// One pass of the frame loop.
void pass();
// After the main guest thread returned: the "pad" scenario's reads (--pad-log).
void printPadLog();

}  // namespace headless_input
