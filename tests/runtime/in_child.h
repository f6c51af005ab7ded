#pragma once
// Runs a test body in a forked child (for code that touches process-wide state once, such as
// the open disc); the child's failed expectations are printed and fail the test.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

template <class F>
void inChild(F body) {
    EXPECT_EXIT(
        {
            ::testing::TestPartResultArray results;
            {
                ::testing::ScopedFakeTestPartResultReporter reporter(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
                body();
            }
            int failed = 0;
            for (int i = 0; i < results.size(); ++i) {
                const ::testing::TestPartResult& r = results.GetTestPartResult(i);
                if (!r.failed()) continue;
                ++failed;
                std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
            }
            std::fflush(stderr);
            std::_Exit(failed == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
