// The pipeline_probe tool on a good and a bad configuration file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// The result of one invocation: status is the exit code, or -1 when popen fails or the command
// does not exit normally, and out holds stdout and stderr merged in one string.
struct ToolRun {
  int status;
  std::string out;
};

// The command goes through the shell, so args is split at spaces. GRIDFALL_BUILD_DIR must be set,
// since the tool's path is built from it.
ToolRun run(const std::string& args) {
  const std::string tool = std::string(std::getenv("GRIDFALL_BUILD_DIR")) + "/testing/pipeline_probe";
  FILE* p = popen((tool + " " + args + " 2>&1").c_str(), "r");
  ToolRun r{-1, {}};
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(ProbeTool, GoodAndBadFiles) {
  testsupport::TempDir dir;
  const std::string good = dir.path() + "/good.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the tool opens it.
  std::ofstream(good) << R"({"vertexStride": 16,
    "attrs": {"9": {"type": 1, "compCount": 3, "compType": 4, "offset": 0},
              "11": {"type": 1, "compCount": 1, "compType": 5, "offset": 12}},
    "numTevStages": 1,
    "tevStages": [{"colorD": 10, "alphaD": 5, "channel": 4}],
    "colorChannels": [{"matSrc": 1}, {}, {"matSrc": 1}, {}],
    "render": {"clr0": [10, 128, 250, 200]}})";
  ToolRun r = run(good + " --wgsl --render 4x4 --probe 1,1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("fn fs_main"), std::string::npos);
  EXPECT_NE(r.out.find("\ncompiled ok "), std::string::npos) << r.out;
  // The single stage passes the vertex colour through, so the probed pixel repeats clr0. The
  // leading newline ties the match to the start of a line.
  EXPECT_NE(r.out.find("\nrgba 10 128 250 200\n"), std::string::npos) << r.out;

  const std::string bad = dir.path() + "/bad.json";
  std::ofstream(bad) << R"({"fogType": 300})";
  r = run(bad);
  EXPECT_EQ(r.status, 2);
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(r.out.rfind("bad config: ", 0), 0u) << r.out;
  std::ofstream(bad) << R"({"outputKind": 2, "normalTarget": 1})";
  EXPECT_EQ(run(bad).status, 2);
  std::ofstream(bad) << "{not json";
  EXPECT_EQ(run(bad).out, "bad config: unreadable JSON\n");
}

}  // namespace
