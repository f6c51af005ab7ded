// Containers made by the real converter read back byte for byte; the junk generator and
// SHA-1 against known vectors.
#include <gtest/gtest.h>

#include <map>

#include "runtime/disc_container.h"
#include "tests/runtime/disc_reader_check.h"

using namespace disc_test;

namespace {

std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

TEST(DiscJunk, GeneratorMatchesKnownOutput) {
    struct Case {
        uint32_t seed[17];
        size_t at;
        const char* bytes;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
         0,
         "3c3f0719a1476a2dc1686625bfd2b7580978c2a7241cf50c2ab48828ee8510ff"},
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
          0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
          0xFFFFFFFF},
         0,
         "1fc3fb32fe9cbf62f0053ce4fe9c8f43"},
        {{}, 0x1234, "00000000000000000000000000000000"},
    };
    const uint32_t seed4[17] = {0x44ff7413, 0xb6b87b44, 0xf2930023, 0xdfd9c236, 0x7cb560b4, 0x0bea1c9a,
                                0x15c563fa, 0x000fcbd6, 0x4168ea34, 0x507cc4a5, 0xf88cfc29, 0x24fdc05c,
                                0x452c0893, 0x5003c47d, 0x8f3a1a41, 0x2cec87ab, 0x296ec324};
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (auto [at, bytes] : {std::pair<size_t, const char*>{0, "617bfab84022a7090fc204abc562a794842b0ef0397b635f5aa8907bd5417df1"},
                             {0x820, "25792d51a5581134dfc10ab2ce9e8b68"},
                             {0x7FF0, "914568328bf472ac297bae44916edfab"}}) {
        Case c{};
        std::memcpy(c.seed, seed4, sizeof seed4);
        c.at = at;
        c.bytes = bytes;
        all.push_back(c);
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.bytes);
        size_t n = std::strlen(c.bytes) / 2;
        // Whole stream at once, and skipping then generating in odd pieces, agree.
        std::vector<uint8_t> stream(c.at + n);
        disc::JunkGenerator junk;
        junk.seed(c.seed);
        junk.generate(stream.data(), stream.size());
        EXPECT_EQ(hex(stream.data() + c.at, n), c.bytes);
        junk.seed(c.seed);
        junk.skip(c.at);
        std::vector<uint8_t> piece(n);
        for (size_t i = 0; i < n;) {
            size_t k = std::min<size_t>(n - i, 1 + i % 3);
            junk.generate(piece.data() + i, k);
            i += k;
        }
        EXPECT_EQ(hex(piece.data(), n), c.bytes);
    }
}

TEST(DiscJunk, MasteredPaddingMatchesKnownBytes) {
    Image image = makeMasteredImage(0x4F8000);
    EXPECT_EQ(hex(image.bytes.data() + 0x2C0020, 16), "b2bfa9050a8b6ae7ad6b8a2de7e14492");
}

TEST(DiscSha1, KnownDigests) {
    uint8_t d[20];
    disc::sha1("", 0, d);
    EXPECT_EQ(hex(d, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    disc::sha1("abc", 3, d);
    EXPECT_EQ(hex(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    const char* two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // 56 bytes: two tail blocks
    disc::sha1(two, std::strlen(two), d);
    EXPECT_EQ(hex(d, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    std::vector<uint8_t> million(1000000, 'a');
    disc::sha1(million.data(), million.size(), d);
    EXPECT_EQ(hex(d, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

struct ToolFixture {
    const char* name;
    const char* image;  // "test" or "odd"
    std::vector<std::string> args;
    const char* container;
    uint64_t block;
};

const ToolFixture kToolFixtures[] = {
    {"gcz_16k", "test", {"-f", "gcz", "-b", "16384"}, "GCZ", 16384},
    {"gcz_32k", "test", {"-f", "gcz", "-b", "32768"}, "GCZ", 32768},
    {"gcz_64k", "test", {"-f", "gcz", "-b", "65536"}, "GCZ", 65536},
    {"gcz_2m", "test", {"-f", "gcz", "-b", "2097152"}, "GCZ", 2097152},
    {"wia_none_2m", "test", {"-f", "wia", "-b", "2097152", "-c", "none"}, "WIA", 2097152},
    {"wia_lzma_2m", "test", {"-f", "wia", "-b", "2097152", "-c", "lzma", "-l", "6"}, "WIA", 2097152},
    {"wia_lzma2_4m", "test", {"-f", "wia", "-b", "4194304", "-c", "lzma2", "-l", "6"}, "WIA", 4194304},
    {"rvz_zstd5_128k", "test", {"-f", "rvz", "-b", "131072", "-c", "zstd", "-l", "5"}, "RVZ", 131072},
    {"rvz_zstd19_32k", "test", {"-f", "rvz", "-b", "32768", "-c", "zstd", "-l", "19"}, "RVZ", 32768},
    {"rvz_zstdm3_64k", "test", {"-f", "rvz", "-b", "65536", "-c", "zstd", "-l", "-3"}, "RVZ", 65536},
    {"rvz_zstd1_2m", "test", {"-f", "rvz", "-b", "2097152", "-c", "zstd", "-l", "1"}, "RVZ", 2097152},
    {"rvz_zstd5_4m", "test", {"-f", "rvz", "-b", "4194304", "-c", "zstd", "-l", "5"}, "RVZ", 4194304},
    {"rvz_none_128k", "test", {"-f", "rvz", "-b", "131072", "-c", "none"}, "RVZ", 131072},
    {"rvz_lzma_256k", "test", {"-f", "rvz", "-b", "262144", "-c", "lzma", "-l", "5"}, "RVZ", 262144},
    {"rvz_lzma2_64k", "test", {"-f", "rvz", "-b", "65536", "-c", "lzma2", "-l", "5"}, "RVZ", 65536},
    {"odd_gcz_32k", "odd", {"-f", "gcz", "-b", "32768"}, "GCZ", 32768},
    {"odd_wia_lzma2_2m", "odd", {"-f", "wia", "-b", "2097152", "-c", "lzma2", "-l", "3"}, "WIA", 2097152},
    {"odd_rvz_zstd5_128k", "odd", {"-f", "rvz", "-b", "131072", "-c", "zstd", "-l", "5"}, "RVZ", 131072},
    {"odd_rvz_none_32k", "odd", {"-f", "rvz", "-b", "32768", "-c", "none"}, "RVZ", 32768},
    // The synthetic disc of the test tools, when it has been built.
    {"mkdisc_rvz_zstd5_128k", "mkdisc", {"-f", "rvz", "-b", "131072", "-c", "zstd", "-l", "5"}, "RVZ", 131072},
    {"mkdisc_wia_lzma_2m", "mkdisc", {"-f", "wia", "-b", "2097152", "-c", "lzma", "-l", "5"}, "WIA", 2097152},
    {"mkdisc_gcz_32k", "mkdisc", {"-f", "gcz", "-b", "32768"}, "GCZ", 32768},
};

// Images and their converted forms, made once per test process (conversions in parallel).
struct Fixtures {
    TempDir dir;
    std::string tool;
    std::map<std::string, std::vector<uint8_t>> images;
    std::map<std::string, bool> made;

    std::string file(const std::string& name) const { return dir.file(name); }

    Fixtures() {
        tool = converterPath();
        images["test"] = makeMasteredImage(0x4F8000).bytes;
        images["odd"] = makeMasteredImage(0x3A7655).bytes;
        for (auto& [name, bytes] : images) writeFile(file(name + ".iso"), bytes);
        const char* build = std::getenv("GRIDFALL_BUILD_DIR");
        std::string mkdisc = build ? std::string(build) + "/testing/mkdisc" : "";
        if (!mkdisc.empty() && access(mkdisc.c_str(), X_OK) == 0 &&
            runTool({mkdisc, file("mkdisc.iso")}, file("mkdisc.log")))
            images["mkdisc"] = readFile(file("mkdisc.iso"));
        if (tool.empty()) return;
        std::vector<std::pair<std::string, pid_t>> running;
        for (const auto& f : kToolFixtures) {
            if (!images.count(f.image)) continue;
            running.emplace_back(f.name, spawnTool(convertArgs(f), file(std::string(f.name) + ".log")));
        }
        for (auto& [name, pid] : running) made[name] = waitTool(pid);
        // The converter sometimes dies when many copies start at once on a loaded machine:
        // a failed conversion gets one more try on its own.
        for (const auto& f : kToolFixtures)
            if (images.count(f.image) && !made[f.name])
                made[f.name] = runTool(convertArgs(f), file(std::string(f.name) + ".log"));
    }

    // Each conversion has its own user folder, so that parallel runs share no settings.
    std::vector<std::string> convertArgs(const ToolFixture& f) const {
        std::vector<std::string> argv = {tool, "convert", "-u", file(std::string("user-") + f.name), "-i",
                                         file(std::string(f.image) + ".iso"), "-o", file(f.name)};
        argv.insert(argv.end(), f.args.begin(), f.args.end());
        return argv;
    }
};

Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

class ToolMade : public ::testing::TestWithParam<ToolFixture> {};

TEST_P(ToolMade, ReadsBackByteForByte) {
    const ToolFixture& f = GetParam();
    Fixtures& fx = fixtures();
    if (fx.tool.empty()) GTEST_SKIP() << "dolphin-tool is not installed";
    if (!fx.images.count(f.image)) GTEST_SKIP() << "no " << f.image << " image";
    if (!fx.made[f.name]) {
        const std::vector<uint8_t> log = readFile(fx.file(std::string(f.name) + ".log"));
        FAIL() << "conversion failed: " << std::string(log.begin(), log.end());
    }
    std::string error;
    auto r = openReader(fx.file(f.name), error);
    ASSERT_TRUE(r) << error;
    EXPECT_STREQ(disc::containerName(r.get()), f.container);
    checkImage(r.get(), fx.images[f.image], f.block, f.block);
}

INSTANTIATE_TEST_SUITE_P(Converter, ToolMade, ::testing::ValuesIn(kToolFixtures),
                         [](const ::testing::TestParamInfo<ToolFixture>& info) { return std::string(info.param.name); });

}  // namespace
