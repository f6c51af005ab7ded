// The host-function registry.
#include "runtime/host_functions.h"

#include <gtest/gtest.h>

namespace {

// Checks the registry's lookup rules with two handlers told apart by address: a static
// registration is already there when the test runs, and a name registered twice yields the later
// handler.
void first(guest::Ctx& ctx) { ctx.r[3] = 1; }
void second(guest::Ctx& ctx) { ctx.r[3] = 2; }

// Registered from a static initialiser, as every replacement does.
REGISTER_HOST_FUNCTION("RegistryTestStatic", first);

TEST(HostFunctions, StaticRegistrationLaterWinsExactNames) {
    EXPECT_EQ(lookupHostFunction("RegistryTestStatic"), &first);
    registerHostFunction("RegistryTestPad", first);
    registerHostFunction("RegistryTestPad", second);
    EXPECT_EQ(lookupHostFunction("RegistryTestPad"), &second);
    // Names match exactly, so case and a trailing space both count.
    EXPECT_EQ(lookupHostFunction("registrytestpad"), nullptr);
    EXPECT_EQ(lookupHostFunction("RegistryTestPad "), nullptr);
    EXPECT_EQ(lookupHostFunction(""), nullptr);
}

}  // namespace
