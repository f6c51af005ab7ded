// LeakSanitizer is live in the sanitizer tree: a child that loses memory and exits fails
// with a leak report, and one that frees it exits cleanly.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <thread>

namespace {

void* volatile g_block = nullptr;

// Allocates on a thread that ends, so no live stack or register still points at the block.
void lose_memory(bool free_it) {
    std::thread([] { g_block = std::malloc(4096); }).join();
    if (free_it) std::free(g_block);
    g_block = nullptr;
}

bool exited_with_failure(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

TEST(LeakCheckDeathTest, LostMemoryFailsAtExit) {
#ifndef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "needs the sanitizer tree";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            lose_memory(false);
            std::exit(0);
        },
        exited_with_failure, "LeakSanitizer: detected memory leaks");
    EXPECT_EXIT(
        {
            lose_memory(true);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
