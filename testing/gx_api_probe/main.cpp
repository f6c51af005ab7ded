// gx_api_probe SCRIPT: runs corvane::gx::init (with the FIFO processor stopped), then the
// script's GX API calls in order, and prints the bytes each call appended to the layer FIFO.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "testing/gx_api_probe/probe.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gx_api_probe SCRIPT\n");
        return 2;
    }
    std::ifstream script(argv[1]);
    if (!script) {
        std::fprintf(stderr, "gx_api_probe: cannot open %s\n", argv[1]);
        return 2;
    }
    return gxprobe::runScript(script, std::cout);
}
