// The game-module loader against its fixtures and the test game module.
#include "runtime/loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/cpu.h"
#include "runtime/digest.h"
#include "runtime/host_functions.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"
#include "synth_dol_digest.h"

namespace {

// Loads fixture modules from the build directory and checks what the rest of the process then
// sees: the digest, the function table, the import slots, the host API and the current trace ring.
// That state is process-wide, so guest memory is allocated once for the suite and the fixture
// unloads after each of its tests. The last tests cover the default module path and the FNV-1a
// digest and load nothing.
std::string buildDir() {
    const char* dir = std::getenv("GRIDFALL_BUILD_DIR");
    return dir != nullptr ? dir : ".";
}
std::string fixture(const char* name) { return buildDir() + "/testing/loader_fixtures/" + name + ".so"; }
std::string gameModule() { return buildDir() + "/testing/gridfall_game.so"; }

// Does nothing: the name only has to resolve to some address for the fixtures' import to be
// filled.
void standIn(guest::Ctx&) {}

class Loader : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Guest memory comes first because tests store to 0x80000100 and run guest code with its
        // stack at 0x80400000.
        guest::allocateMemory();
        // The fixtures import "OSCreateThread"; the full runtime registers it.
        if (lookupHostFunction("OSCreateThread") == nullptr) registerHostFunction("OSCreateThread", standIn);
    }
    // Runs after a failed ASSERT too, so a module left loaded by one test cannot reach the next.
    void TearDown() override { gamemodule::unload(); }

    // An empty digest, no function at the entry address and a zero reserved word together stand
    // for the unloaded state, expected after a refusal as well as after an unload.
    static void expectNothingLoaded() {
        EXPECT_EQ(gamemodule::dolDigest(), "");
        EXPECT_EQ(guest::findFunction(0x80003100), nullptr);
        EXPECT_EQ(guest::functionTableReserved(), 0u);
    }
};

TEST_F(Loader, RefusesFaultyModulesWithTheirMessages) {
    struct Case {
        const char* name;
        std::string error;
    };
    // Five of the faults share the "is not a game module" text; null_init gets the version
    // message, and unresolved imports are all named in one message, separated by commas.
    const Case cases[] = {
        {"no_export", "'" + fixture("no_export") + "' is not a game module"},
        {"null_init", "the game module was built for a different runtime version; rebuild it"},
        {"missing_imports",
         "the runtime lacks host functions the game module needs: FixtureMissingSecond, FixtureMissingThird"},
        {"unsorted", "'" + fixture("unsorted") + "' is not a game module"},
        {"duplicate", "'" + fixture("duplicate") + "' is not a game module"},
        {"null_digest", "'" + fixture("null_digest") + "' is not a game module"},
        {"too_many_names", "'" + fixture("too_many_names") + "' is not a game module"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(gamemodule::load(fixture(c.name), error));
        // The captured log text is dropped; only the error string is compared.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, c.error);
        expectNothingLoaded();
        // RTLD_NOLOAD opens nothing new: it gives a handle only if the library is already
        // resident, so null proves that the refusal closed it. A handle would also add a
        // reference, hence the dlclose.
        void* still = dlopen(fixture(c.name).c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr) << "the refused library stayed loaded";
        if (still != nullptr) dlclose(still);
        // The library was freed: a good module loads right after.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(gamemodule::load(fixture("good"), error)) << error;
        testing::internal::GetCapturedStderr();
        // Unloaded inside the loop, or expectNothingLoaded would see this module in the next case.
        gamemodule::unload();
    }
}

TEST_F(Loader, LibraryThatCannotBeLoadedCarriesTheLoaderText) {
    std::string error;
    EXPECT_FALSE(gamemodule::load("/nonexistent/gridfall_game.so", error));
    // rfind from position 0 can match only at the start, so a result of 0 means the error has this
    // prefix.
    EXPECT_EQ(error.rfind("cannot load the game module '/nonexistent/gridfall_game.so' (error ", 0), 0u) << error;
    EXPECT_NE(error.find("No such file or directory)"), std::string::npos) << error;
    // A bare name is looked up in the working directory only, never the library path.
    EXPECT_FALSE(gamemodule::load("libc.so.6", error));
    // The test process already has libc.so.6 loaded, so dlopen would accept the bare name. With
    // "./" in front it is a path, and no library search takes place.
    EXPECT_EQ(error.rfind("cannot load the game module 'libc.so.6' (error ./libc.so.6: ", 0), 0u) << error;
    expectNothingLoaded();
}

TEST_F(Loader, GoodModulePublishesItsTablesUntilUnload) {
    diag::TraceRing* own = diag::currentTrace();
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(gamemodule::load(fixture("good"), error)) << error;
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("info] game module " + fixture("good") +
                       ": 3 functions, 0 host functions, built from DOL cbf29ce484222325\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(gamemodule::dolDigest(), "cbf29ce484222325");
    // A nonzero word, so it cannot be mistaken for the 0 of the unloaded state.
    EXPECT_EQ(guest::functionTableReserved(), 0x5A5A5A5Au);
    guest::Ctx ctx{};
    guest::callIndirect(ctx, 0x80003200);
    EXPECT_EQ(ctx.r[3], 0xBu);
    // One byte past a registered entry: the lookup wants the exact address, not the nearest
    // function below it.
    EXPECT_EQ(guest::findFunction(0x80003201), nullptr);
    EXPECT_NE(diag::currentTrace(), own);  // the module's ring
    // This module imports 0 host functions, as its log line says, so every slot stays null.
    for (uint32_t i = 0; i < gamemodule::kImportSlots; ++i) ASSERT_EQ(gamemodule::imports()[i], nullptr) << i;

    const gamemodule::HostApi* api = gamemodule::hostApi();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->version, 1u);
    EXPECT_EQ(api->versionPadding, 0u);
    // The module is handed the host's own addresses, so both sides work on the same guest memory
    // and the same pending word.
    EXPECT_EQ(api->mainMemory, guest::mainMemory);
    EXPECT_EQ(api->lockedCache, guest::lockedCache);
    EXPECT_EQ(api->pending, &sched::pendingWord);
    EXPECT_EQ(api->slowRead, &guest::slowRead);
    EXPECT_EQ(api->slowWrite, &guest::slowWrite);
    EXPECT_EQ(api->slowHostPointer, &guest::slowHostPointer);
    EXPECT_EQ(api->timeBase, &guest::timeBase);
    EXPECT_EQ(api->imports, const_cast<void**>(gamemodule::imports()));
    // These are only checked for being set; psqStore and mfspr are also called below.
    for (auto fn : {(void*)api->callIndirect, (void*)api->checkInterrupts, (void*)api->trap, (void*)api->mfspr,
                    (void*)api->mtspr, (void*)api->writeMsr, (void*)api->psqLoad, (void*)api->psqStore,
                    (void*)api->dcbz, (void*)api->rfi}) {
        EXPECT_NE(fn, nullptr);
    }
    // A zero GQR selects plain floats without scaling, so 2.5 is stored as a single: 1.25 times 2
    // to the power 1, which is 0x40200000.
    ctx.gqr[0] = 0;
    ctx.ps0[1] = 2.5;
    api->psqStore(&ctx, 1, 0x80000100, 1, 0);
    EXPECT_EQ(guest::read32(0x80000100), 0x40200000u);
    EXPECT_EQ(api->mfspr(&ctx, 287, 0), 0x00083214u);

    gamemodule::unload();
    expectNothingLoaded();
    EXPECT_EQ(diag::currentTrace(), own);
    EXPECT_EQ(dlopen(fixture("good").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    gamemodule::unload();  // nothing loaded: nothing happens
}

TEST_F(Loader, NullTraceProviderKeepsTheHostRings) {
    diag::TraceRing* own = diag::currentTrace();
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(gamemodule::load(fixture("null_trace"), error)) << error;
    testing::internal::GetCapturedStderr();
    // The good fixture replaces the current ring on load; with a null provider the host's ring has
    // to stay.
    EXPECT_EQ(diag::currentTrace(), own);
}

TEST_F(Loader, ModuleWithAnotherDigestLoadsAndReportsIt) {
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(gamemodule::load(fixture("wrong_digest"), error)) << error;
    testing::internal::GetCapturedStderr();
    // load accepts the module whatever digest it names, and dolDigest repeats that digest.
    EXPECT_EQ(gamemodule::dolDigest(), "0123456789abcdef");
}

TEST_F(Loader, MissingImportsLeaveTheResolvedSlots) {
    std::string error;
    EXPECT_FALSE(gamemodule::load(fixture("missing_imports"), error));
    // A refused load does not clear the slots: slot 0 keeps the import that resolved, and slot 1
    // is null for the first missing name.
    EXPECT_EQ(gamemodule::imports()[0], reinterpret_cast<void*>(lookupHostFunction("OSCreateThread")));
    EXPECT_EQ(gamemodule::imports()[1], nullptr);
}

TEST_F(Loader, TestGameModuleCarriesTheSyntheticDiscDigest) {
    std::string error;
    testing::internal::CaptureStderr();
    bool loaded = gamemodule::load(gameModule(), error);
    testing::internal::GetCapturedStderr();
    // Asserted after the capture has ended, so a failed load does not leave standard error
    // captured.
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(gamemodule::dolDigest(), GRIDFALL_SYNTH_DOL_DIGEST);
    EXPECT_NE(guest::findFunction(0x80003100), nullptr);
    // With no scenario named, main returns 0 on its own stack frame.
    unsetenv("GRIDFALL_TEST_SCENARIO");
    guest::Ctx ctx{};
    // The starting values are chosen to show what the guest code did: r3 must change from 5 to 0,
    // while the stack pointer and the link register must come back unchanged.
    ctx.r[1] = 0x80400000;
    ctx.r[3] = 5;
    ctx.lr = 0x80001234;
    guest::callIndirect(ctx, 0x80003100);
    EXPECT_EQ(ctx.r[3], 0u);
    EXPECT_EQ(ctx.r[1], 0x80400000u);
    EXPECT_EQ(ctx.lr, 0x80001234u);
    EXPECT_EQ(diag::lastTracedCall(), 0x80003100u);
}

TEST(ModulePath, DefaultPath) {
    // The module's name replaces the last path component; a path without a slash gives the
    // directory ".".
    EXPECT_EQ(gamemodule::defaultPathFor("gridfall"), "./gridfall_game.so");
    EXPECT_EQ(gamemodule::defaultPathFor(""), "./gridfall_game.so");
    EXPECT_EQ(gamemodule::defaultPathFor("/opt/gf/bin/gridfall"), "/opt/gf/bin/gridfall_game.so");
    EXPECT_EQ(gamemodule::defaultPathFor("/gridfall"), "/gridfall_game.so");
    setenv("GRIDFALL_MODULE", "", 1);
    // An empty variable still counts as set and is returned as it is; only an unset one leads to
    // the computed path.
    EXPECT_EQ(gamemodule::defaultPath(), "");
    setenv("GRIDFALL_MODULE", "/x/y.so", 1);
    EXPECT_EQ(gamemodule::defaultPath(), "/x/y.so");
    unsetenv("GRIDFALL_MODULE");
    std::string path = gamemodule::defaultPath();
    // "/gridfall_game.so" has 17 characters. With the leading slash checked next, the computed
    // path must be absolute.
    EXPECT_EQ(path.substr(path.size() - 17), "/gridfall_game.so");
    EXPECT_EQ(path[0], '/');
}

TEST(Digest, Fnv1a64Hex) {
    // With no input the result is the FNV-1a 64-bit offset basis, the same digest the good fixture
    // carries.
    EXPECT_EQ(fnv1a64Hex("", 0), "cbf29ce484222325");
    EXPECT_EQ(fnv1a64Hex("a", 1), "af63dc4c8601ec8c");
    EXPECT_EQ(fnv1a64Hex("foobar", 6), "85944171f73967e8");
}

}  // namespace
