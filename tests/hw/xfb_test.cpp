#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "runtime/memory.h"
#include "tests/hw/fake_runtime.h"

namespace {

bool exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

void setXfb(uint32_t address) {
    // Frame buffer address register: h = address >> 21 with bit 12 (shift by 5), l = low bits.
    uint32_t shifted = address >> 5;
    guest::slowWrite(0xCC00201C, 0x1000 | (shifted >> 16), 2);
    guest::slowWrite(0xCC00201E, shifted & 0xFFFF, 2);
}

// GRIDFALL_XFB_DUMP=100,3 is set by the test's environment.
TEST(XfbDump, WritesTheConfiguredRetracesAndSkipsWhatDoesNotFit) {
    guest::allocateMemory();
    hw::init();
    fake::reset();
    std::string dir = std::string(std::getenv("GRIDFALL_BUILD_DIR") ? std::getenv("GRIDFALL_BUILD_DIR") : "/tmp") +
                      "/hw_xfb_dump";
    mkdir(dir.c_str(), 0755);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    mkdir("build", 0755);
    for (int n : {99, 100, 101, 102, 103}) {
        char p[64];
        std::snprintf(p, sizeof(p), "build/xfb_%05d.ppm", n);
        std::remove(p);
    }

    setXfb(0x00400000);
    uint8_t* xfb = guest::mainMemory + 0x00400000;
    const uint8_t pixels[8] = {235, 128, 16, 128, 81, 90, 81, 240};
    std::memcpy(xfb, pixels, sizeof(pixels));
    for (uint32_t n = 99; n <= 103; ++n) hw::dumpXfb(n);
    EXPECT_FALSE(exists("build/xfb_00099.ppm"));
    EXPECT_TRUE(exists("build/xfb_00100.ppm"));
    EXPECT_TRUE(exists("build/xfb_00102.ppm"));
    EXPECT_FALSE(exists("build/xfb_00103.ppm"));
    EXPECT_EQ(fake::countLogged("dumped XFB 00400000 at retrace 101 to build/xfb_00101.ppm"), 1u);

    std::ifstream f("build/xfb_00100.ppm", std::ios::binary);
    std::vector<uint8_t> file{std::istreambuf_iterator<char>(f), {}};
    const std::string header = "P6\n640 480\n255\n";
    ASSERT_EQ(file.size(), header.size() + 640 * 480 * 3);
    EXPECT_EQ(std::string(file.begin(), file.begin() + header.size()), header);
    const uint8_t* px = file.data() + header.size();
    // White, black, then Y 81 with U 90, V 240 on both pixels: R 255, G 0, B clamped to 0.
    const uint8_t expected[12] = {255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(px[i], expected[i]) << i;

    // A frame buffer whose 480 x 1280 bytes run past main memory is not read.
    setXfb(0x01F80000);
    std::remove("build/xfb_00101.ppm");
    hw::dumpXfb(101);
    EXPECT_FALSE(exists("build/xfb_00101.ppm"));
    EXPECT_EQ(fake::countLogged("XFB 01F80000 does not fit in main memory"), 1u);
}

}  // namespace
