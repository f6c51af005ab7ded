// A raw card image through the raw card: open, check, every directory operation and a
// write, each card change committed back to the image file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "corvane/card/card_raw.h"
#include "corvane/core/log.h"
#include "fuzz/card_ops.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Fatal);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corvane::card;
    const auto image = fuzz::scratchDir() / "MemoryCardA.USA.raw";
    fuzz::writeInput(image, data, size);
    (void)CardRawFile().probe(image);
    CardRawFile card;
    card.initialize("GKQE", "4T");
    if (card.open(image)) {
        card.check();
        for (CardFileHandle h = card.first_file(); h.fileNo >= 0; h = card.next_file(h)) {
            if (const DirEntry* e = card.entry_of(h)) {
                char name[33] = {};
                std::copy(e->file_name, e->file_name + 32, name);
                const size_t need = card.export_gci(name, nullptr, 0);
                std::vector<uint8_t> gci(need);
                if (need) card.export_gci(name, gci.data(), gci.size());
            }
        }
        fuzz::exerciseCard(card);
        card.close();
    }
    return 0;
}
