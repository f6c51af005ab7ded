#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <string>

#include "hw/audio.h"

namespace {

// GRIDFALL_WAV names a file in a folder that does not exist (set by the test's environment).
TEST(AudioSinkUnwritable, DumpStaysOffForTheRun) {
    const char* path = std::getenv("GRIDFALL_WAV");
    ASSERT_NE(path, nullptr);
    int16_t frames[16] = {};
    audio::dumpWav(frames, 8);
    struct stat st;
    EXPECT_NE(stat(path, &st), 0);
    // Once the folder exists, a later block still writes nothing: the path was forgotten.
    std::string dir(path);
    dir = dir.substr(0, dir.rfind('/'));
    ASSERT_EQ(mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST, true);
    audio::dumpWav(frames, 8);
    EXPECT_NE(stat(path, &st), 0);
    rmdir(dir.c_str());
}

}  // namespace
