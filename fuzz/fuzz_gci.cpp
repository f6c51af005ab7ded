// A GCI file through both of its readers: imported into a freshly formatted raw card, and
// found in a GCI folder, whose card is then driven through every directory operation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/card/card_gci.h"
#include "corvane/card/card_raw.h"
#include "corvane/core/log.h"
#include "fuzz/card_ops.h"
#include "fuzz/fuzz_file.h"

namespace fs = std::filesystem;

namespace {

// The bytes of a formatted 4-Mbit card, made once; each input starts from a copy of them.
const std::vector<uint8_t>& blankCard() {
    static const std::vector<uint8_t> bytes = [] {
        const fs::path p = fuzz::scratchDir() / "blank.raw";
        corvane::card::CardRawFile card;
        card.initialize("GKQE", "4T");
        card.open(p);
        if (card.format(0, 4, 0) != corvane::card::kResultReady) std::abort();
        card.close();
        std::vector<uint8_t> b(size_t(fs::file_size(p)));
        FILE* f = std::fopen(p.c_str(), "rb");
        if (!f || std::fread(b.data(), 1, b.size(), f) != b.size()) std::abort();
        std::fclose(f);
        return b;
    }();
    return bytes;
}

// The folder name the card code gives the entry at the start of the input.
std::string gciName(const uint8_t* data, size_t size) {
    if (size >= 40) {
        const std::string name = corvane::card::gci_file_name(
            std::string_view(reinterpret_cast<const char*>(data), 4),
            std::string_view(reinterpret_cast<const char*>(data + 4), 2),
            std::string(reinterpret_cast<const char*>(data + 8), 32).c_str());
        if (!name.empty()) return name;
    }
    return "4T-GKQE-SAVE1.gci";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Fatal);
    blankCard();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corvane::card;
    const fs::path raw = fuzz::scratchDir() / "card.raw";
    fuzz::writeInput(raw, blankCard().data(), blankCard().size());
    {
        CardRawFile card;
        card.initialize("GKQE", "4T");
        if (card.open(raw)) {
            card.import_gci(data, size, false);
            card.import_gci(data, size, true);
            card.check();
            card.close();
        }
    }

    const fs::path folder = fuzz::scratchDir() / "gci";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    fuzz::writeInput(folder / gciName(data, size), data, size);
    CardGciFolder card;
    card.initialize("GKQE", "4T");
    if (card.open(folder)) {
        card.check();
        fuzz::exerciseCard(card);
        card.close();
    }
    return 0;
}
