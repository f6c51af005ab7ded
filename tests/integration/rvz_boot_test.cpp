// A full boot of the synthetic disc from its RVZ form logs the same boot lines as from the ISO,
// but for the path.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/integration/headless_run.h"
#include "tests/runtime/disc_reader_writer.h"

namespace {

using headlessrun::Result;

// The boot's own lines, in order, without the log's time stamps, and with the disc path
// replaced by "<disc>".
std::vector<std::string> bootLines(const Result& run, const std::string& disc) {
    static const std::regex stamp(R"(^\[\s*\d+ [a-zA-Z]+\] )");
    std::vector<std::string> out;
    for (std::string line : run.lines()) {
        line = std::regex_replace(line, stamp, "");
        if (line.rfind("disc: ", 0) != 0 && line.rfind("game module ", 0) != 0 && line.rfind("entry ", 0) != 0 &&
            line.rfind("main thread returned", 0) != 0)
            continue;
        for (size_t at; (at = line.find(disc)) != std::string::npos;) line.replace(at, disc.size(), "<disc>");
        out.push_back(line);
    }
    return out;
}

TEST(RvzBoot, SameBootLinesAsTheIso) {
    testsupport::TempDir dir;
    const std::string iso = dir.file("synth.iso"), rvz = dir.file("synth.rvz");
    const std::vector<uint8_t> image = synth::buildImage();
    ASSERT_TRUE(testsupport::writeBytes(iso, image));
    const disc_test::Image parts{image, {}};
    ASSERT_TRUE(testsupport::writeBytes(
        rvz, disc_test::serializeWia(disc_test::encodeWia(parts, {true, disc_test::kZstd, 0x20000}))));

    const std::string module = headlessrun::testModule();
    const Result fromIso = headlessrun::headless({"--disc", iso, "--module", module});
    const Result fromRvz = headlessrun::headless({"--disc", rvz, "--module", module});
    EXPECT_EQ(fromIso.status, 0) << fromIso.output;
    EXPECT_EQ(fromRvz.status, 0) << fromRvz.output;
    const std::vector<std::string> isoLines = bootLines(fromIso, iso), rvzLines = bootLines(fromRvz, rvz);
    ASSERT_EQ(isoLines.size(), 4u) << fromIso.output;
    EXPECT_EQ(isoLines[0], "disc: <disc>");
    EXPECT_EQ(rvzLines, isoLines) << fromRvz.output;
}

}  // namespace
