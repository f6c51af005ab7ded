// A WIFF menu file as the disc overlay hands it to the menu patchers: read, written back,
// and both patchers (whose output must read again).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/recompmenu.h"
#include "game/wiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    std::vector<wiff::Chunk> chunks;
    if (wiff::read(bytes, chunks)) {
        std::vector<wiff::Chunk> again;
        if (!wiff::read(wiff::write(chunks), again) || again.size() != chunks.size()) __builtin_trap();
        for (const wiff::Chunk& c : chunks) {
            for (uint32_t n = 0; n < wiff::widgetCount(c.data); ++n) (void)wiff::readWidget(c.data, n);
        }
    }
    for (auto patch : {recompmenu::patchInGameShell, recompmenu::patchOptions}) {
        const std::vector<uint8_t> out = patch(bytes);
        if (!out.empty() && !wiff::read(out, chunks)) __builtin_trap();
    }
    return 0;
}
