/*
 * Checks how log reports are filtered, formatted and delivered, either to a registered callback or
 * to standard error when there is none. The callback and the minimum level are process-wide
 * globals, which the fixture resets around each test. Captured lines and a formatting counter show
 * what arrived and whether any formatting work was done. The death tests cover fatal reports,
 * which abort the process even when their text is filtered out.
 */
#include "corvane/core/log.h"

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr corvane::LogModule kWindow{"corvane::window"};
constexpr corvane::LogModule kNull{nullptr};

struct Captured {
  corvane::LogLevel level;
  std::string module;
  std::string message;
};
std::vector<Captured> g_lines;

void capture(corvane::LogLevel level, const char* module, const char* message, uint32_t length) {
  // Builds the string from pointer and length, so zero bytes inside a message are kept, and copies
  // it because the line is examined after the report has returned.
  g_lines.push_back({level, module, std::string(message, length)});
}

// Its formatter counts each use, which makes skipped formatting visible to a test.
struct Counted {
  static inline int formatted = 0;
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    corvane::detail::g_log_callback = nullptr;
    corvane::detail::g_log_min_level = 0;
  }
  void TearDown() override {
    corvane::detail::g_log_callback = nullptr;
    corvane::detail::g_log_min_level = 0;
  }
};

}  // namespace

// A specialization of a fmt template cannot be declared inside the unnamed namespace, so it stands
// at global scope, ahead of the first use of Counted as an argument. It prints a constant 7.
template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  template <typename Ctx>
  auto format(const Counted&, Ctx& ctx) const -> decltype(ctx.out()) {
    ++Counted::formatted;
    return fmt::formatter<int>::format(7, ctx);
  }
};

TEST_F(LogTest, WarningWithoutCallbackGoesToStandardError) {
  testing::internal::CaptureStderr();
  kWindow.report(corvane::LogLevel::Warning, "size {}x{}", 640, 480);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[warning] [corvane::window] size 640x480\n");
}

TEST_F(LogTest, LevelNamesIncludingUnknown) {
  struct Case {
    uint32_t level;
    const char* text;
  } cases[] = {{0, "[debug] [corvane::window] m\n"},   {1, "[info] [corvane::window] m\n"},
               {2, "[warning] [corvane::window] m\n"}, {3, "[error] [corvane::window] m\n"},
               {5, "[unknown] [corvane::window] m\n"}, {0xFFFFFFFF, "[unknown] [corvane::window] m\n"}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    // The cast lets values outside the named levels through; 5 and 0xFFFFFFFF must print "unknown"
    // and not index past a table of names.
    kWindow.report(static_cast<corvane::LogLevel>(c.level), "m");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text) << c.level;
  }
}

TEST_F(LogTest, NullModulePrintsEmptyName) {
  testing::internal::CaptureStderr();
  kNull.report(corvane::LogLevel::Info, "x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[info] [] x\n");
}

TEST_F(LogTest, LevelFormatterTakesStringSpecs) {
  // Width, alignment and precision act on the level's name as on a string: width 8 right-aligns
  // "info" after four spaces, and precision 3 cuts "warning" to "war".
  EXPECT_EQ(fmt::format("{:>8}|{:<6}|{:.3}", corvane::LogLevel::Info, corvane::LogLevel::Error,
                        corvane::LogLevel::Warning),
            "    info|error |war");
  EXPECT_EQ(fmt::format("{}", static_cast<corvane::LogLevel>(9)), "unknown");
}

TEST_F(LogTest, CallbackReceivesModuleLevelAndFullText) {
  corvane::detail::g_log_callback = &capture;
  testing::internal::CaptureStderr();
  // The explicit length 2 keeps the leading zero byte in the argument, so the message is four
  // bytes: a, zero, z, b.
  kWindow.report(corvane::LogLevel::Error, "a{}b", std::string_view("\0z", 2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].level, corvane::LogLevel::Error);
  EXPECT_EQ(g_lines[0].module, "corvane::window");
  EXPECT_EQ(g_lines[0].message, std::string("a\0zb", 4));
}

TEST_F(LogTest, FilteredReportIsNotFormatted) {
  corvane::detail::g_log_callback = &capture;
  corvane::detail::g_log_min_level = 1;
  Counted::formatted = 0;
  // Debug is level 0, below the minimum of 1, so the report must stop before the formatter runs.
  // The Info report that follows equals the minimum and passes.
  kWindow.report(corvane::LogLevel::Debug, "{}", Counted{});
  EXPECT_TRUE(g_lines.empty());
  EXPECT_EQ(Counted::formatted, 0);
  kWindow.report(corvane::LogLevel::Info, "{}", Counted{});
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].message, "7");
  EXPECT_EQ(Counted::formatted, 1);
}

TEST_F(LogTest, LongMessageArrivesWhole) {
  corvane::detail::g_log_callback = &capture;
  // 5000 characters check that no fixed-size buffer cuts the message on its way to the callback.
  std::string big(5000, 'q');
  kWindow.report(corvane::LogLevel::Info, "{}", big);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].message, big);
}

using LogDeathTest = LogTest;

TEST_F(LogDeathTest, FatalPrintsThenAborts) {
  // The statement runs in a child process, so the abort does not end the test program. The pattern
  // is a regular expression matched against the child's standard error, hence the escaped
  // brackets.
  EXPECT_EXIT(kWindow.fatal("Error initializing window"), testing::KilledBySignal(SIGABRT),
              "\\[fatal\\] \\[corvane::window\\] Error initializing window");
}

TEST_F(LogDeathTest, FatalAbortsEvenWhenFiltered) {
  // The level is changed in the child alone. The pattern "^$" demands empty output, while SIGABRT
  // is still expected.
  EXPECT_EXIT(
      {
        corvane::detail::g_log_min_level = 5;
        kWindow.fatal("hidden {}", 1);
      },
      testing::KilledBySignal(SIGABRT), "^$");
}
