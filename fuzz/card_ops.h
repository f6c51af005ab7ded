// Every directory operation a game can reach on an opened card, over each of its files:
// status, open, read, rename and delete, then a create, a write and a commit.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/card/card_fs.h"
#include "corvane/card/icard.h"

namespace fuzz {

inline void exerciseCard(corvane::card::ICard& card) {
    using namespace corvane::card;
    int32_t bytes = 0, files = 0;
    card.free_space(bytes, files);
    uint64_t serial = 0;
    card.serial(serial);
    uint16_t checksum = 0, inverse = 0, encoding = 0;
    card.header_checksums(checksum, inverse);
    card.encoding(encoding);
    std::vector<uint8_t> buffer(8192);
    for (int32_t no = 0; no < 127; ++no) {
        CardStat stat{};
        if (card.get_status(no, stat) != kResultReady) continue;
        card.set_status(no, stat);
        CardFileHandle h;
        if (card.fast_open(no, h) != kResultReady) continue;
        card.get_status_of(h, stat);
        card.seek(h, 0, 0);
        card.read(h, buffer.data(), int32_t(buffer.size()));
        card.seek(h, int32_t(stat.length) - 512, 0);
        card.read(h, buffer.data(), 512);
        card.close_file(h);
    }
    CardFileHandle h;
    if (card.open_file("SAVE1", h) == kResultReady) card.close_file(h);
    card.rename_file("SAVE1", "SAVE2");
    card.delete_file("SAVE2");
    if (card.create_file("FUZZ", 8192, h) == kResultReady) {
        card.write(h, buffer.data(), int32_t(buffer.size()));
        card.close_file(h);
    }
    card.fast_delete(0);
    card.commit();
}

}  // namespace fuzz
