// The menus disc on file, opened as the game's disc, for the overlay tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/disc.h"
#include "runtime/dvd.h"
#include "tests/runtime/disc_dvd_support.h"
#include "testing/mkdisc/synth_disc.h"

namespace overlaytest {

inline uint64_t roundUpMiB(uint64_t v) { return (v + 0xFFFFF) & ~uint64_t(0xFFFFF); }

// Opens `image` as theDisc (once per process).
inline void openImage(const std::vector<uint8_t>& image) {
    static testsupport::TempDir dir;
    const std::string path = dir.file("menus.iso");
    ASSERT_TRUE(synth::writeFile(path, image));
    ASSERT_TRUE(openDisc(theDisc, path.c_str()));
}

inline std::vector<uint8_t> serve(uint64_t offset, uint32_t length, bool* ok = nullptr) {
    std::vector<uint8_t> buffer(length, 0xEE);
    bool served = serveDvdRead(theDisc, offset, buffer.data(), length);
    if (ok) *ok = served;
    return buffer;
}

}  // namespace overlaytest
