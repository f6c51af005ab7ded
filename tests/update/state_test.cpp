// The updater's shared state: check status and install stage transitions, canInstall,
// version comparison, restart and the clean-up at the next start.
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "tests/update/fixture.h"
#include "update/update.h"

namespace {

using namespace updatetest;

// Ordered once per process: the shared records start at 0 and only move forward.
using UpdateState = ServerSuite;

template <typename Done>
void waitFor(Done done) {
    while (!done()) usleep(5000);
}

std::string releaseAnswer(const std::string& tag) {
    return json{{"tag_name", tag}, {"html_url", "https://example.org/r"}}.dump();
}

TEST_F(UpdateState, CheckStatusMovesOnlyAsItShould) {
    struct Launcher {
        const char* value;
        bool managed;
    };
    // Only the one character "1" means the launcher manages the program.
    for (Launcher l : {Launcher{"1", true}, {"1 ", false}, {"0", false}, {"", false}, {"11", false}, {nullptr, false}}) {
        if (l.value != nullptr) setenv("TESSARY", l.value, 1);
        else unsetenv("TESSARY");
        EXPECT_EQ(update::managedByLauncher(), l.managed) << (l.value ? l.value : "unset");
    }

    // Under the launcher nothing moves: status stays 0, stage stays 0, no request.
    setenv("TESSARY", "1", 1);
    update::startCheck();
    EXPECT_EQ(update::checkResult().status, update::NotChecked);
    update::startInstall(availableRelease(server->url("/dl/never.zip"), std::string(64, 'a'), 1));
    EXPECT_EQ(update::installState().stage, update::Idle);
    EXPECT_TRUE(server->requests().empty());

    // "1 " does not count: the check starts, shows 1 while its answer is held, and a second
    // start meanwhile is ignored.
    setenv("TESSARY", "1 ", 1);
    const std::string path = "/repos/gridfall-test/gridfall/releases/latest";
    server->route(path, {{"body", releaseAnswer("v2.0")}, {"mode", "hold"}});
    update::startCheck();
    EXPECT_EQ(update::checkResult().status, update::Checking);
    waitFor([&] { return server->requestCount(path) == 1; });
    update::startCheck();
    update::Release during = update::checkResult();
    EXPECT_EQ(during.status, update::Checking);
    EXPECT_TRUE(during.latestTag.empty());
    server->releaseHeld();
    waitFor([] { return update::checkResult().status != update::Checking; });
    update::Release done = update::checkResult();
    EXPECT_EQ(done.status, update::Available);
    EXPECT_EQ(done.latestTag, "v2.0");
    EXPECT_EQ(server->requestCount(path), 1u);

    // A later check starts afresh from an empty record and ends in each final status.
    struct Final {
        json answer;
        update::Status status;
    };
    server->holdAgain();
    for (const Final& f : {Final{{{"body", releaseAnswer("v1.4")}}, update::UpToDate},
                           Final{{{"status", 404}}, update::NoRelease},
                           Final{{{"status", 500}}, update::Error},
                           Final{{{"body", releaseAnswer("v9")}, {"mode", "hold"}}, update::Available}}) {
        server->route(path, f.answer);
        server->forgetRequests();
        update::startCheck();
        if (f.answer.contains("mode")) {
            waitFor([&] { return server->requestCount(path) == 1; });
            update::Release fresh = update::checkResult();
            EXPECT_EQ(fresh.status, update::Checking);
            EXPECT_TRUE(fresh.latestTag.empty());
            server->releaseHeld();
        }
        waitFor([] { return update::checkResult().status != update::Checking; });
        EXPECT_EQ(update::checkResult().status, f.status);
    }
    unsetenv("TESSARY");
}

// The progress hook records every record and, when asked, holds the install thread just
// before it writes stage 6, so the stage the test reads is certain.
std::mutex progressMutex;
std::condition_variable progressChanged;
std::vector<update::Install> progress;
bool holdFailure = false;
int heldFailures = 0;

void recordProgress(const update::Install& install) {
    std::unique_lock lock(progressMutex);
    progress.push_back(install);
    if (install.stage == update::Failed && holdFailure) {
        ++heldFailures;
        progressChanged.notify_all();
        progressChanged.wait(lock, [] { return !holdFailure; });
    }
}

void setHold(bool on) {
    std::lock_guard lock(progressMutex);
    holdFailure = on;
    progressChanged.notify_all();
}

int waitForHeldFailures(int n) {
    std::unique_lock lock(progressMutex);
    progressChanged.wait(lock, [&] { return heldFailures >= n; });
    return heldFailures;
}

std::vector<update::Install> takeProgress() {
    std::lock_guard lock(progressMutex);
    return std::exchange(progress, {});
}

TEST_F(UpdateState, InstallStageMovesOnlyAsItShould) {
    update::setProgressHook(recordProgress);
    EXPECT_EQ(update::installState().stage, update::Idle);

    // 0 -> 1 at once; a second start while at 1 is ignored; the thread ends in 6 with its
    // reason and fraction 0.
    update::Release notNewer;
    notNewer.status = update::UpToDate;
    setHold(true);
    update::startInstall(notNewer);
    update::Install started = update::installState();
    EXPECT_EQ(started.stage, update::Downloading);
    EXPECT_EQ(started.fraction, 0.0f);
    EXPECT_TRUE(started.text.empty());
    waitForHeldFailures(1);
    update::startInstall(notNewer);
    EXPECT_EQ(update::installState().stage, update::Downloading);
    setHold(false);
    waitFor([] { return update::installState().stage == update::Failed; });
    EXPECT_EQ(update::installState().text, "no newer release");
    EXPECT_EQ(update::installState().fraction, 0.0f);
    EXPECT_EQ(heldFailures, 1);

    // From 6 afresh: stage 1 with an empty text again (the test binary's folder is a
    // development tree, so this one fails too).
    setHold(true);
    update::Release available = availableRelease(server->url("/dl/none.zip"), std::string(64, 'a'), 0);
    update::startInstall(available);
    started = update::installState();
    EXPECT_EQ(started.stage, update::Downloading);
    EXPECT_TRUE(started.text.empty());
    waitForHeldFailures(2);
    setHold(false);
    waitFor([] { return update::installState().stage == update::Failed; });
    EXPECT_EQ(update::installState().text, "this is not an installed release (a development build)");
    takeProgress();

    // A whole install: 1 with its fraction (received / announced size), then 2, 3, 4 and 5,
    // each at 1.0.
    testsupport::TempDir dir;
    makeProgramFolder(dir.file("program"), {});
    std::string zip = dir.file("pkg.zip");
    ASSERT_TRUE(makeZips({{"pkg.zip", {{{"name", "Gridfall"}, {"random", 300000}}}}}, dir.path()));
    server->serveFile("/dl/pkg.zip", zip);
    uint64_t size = fs::file_size(zip);
    update::Install end = update::installNow(availableRelease(server->url("/dl/pkg.zip"), fileDigest(zip), size),
                                             dir.file("program"));
    EXPECT_EQ(end.stage, update::Installed);
    EXPECT_EQ(end.fraction, 1.0f);
    std::vector<update::Install> seen = takeProgress();
    ASSERT_GE(seen.size(), 6u);
    EXPECT_EQ(seen[0].stage, update::Downloading);
    EXPECT_EQ(seen[0].fraction, 0.0f);
    size_t i = 1;
    for (float last = 0.0f; i < seen.size() && seen[i].stage == update::Downloading; ++i) {
        EXPECT_GE(seen[i].fraction, last);
        last = seen[i].fraction;
    }
    EXPECT_EQ(seen[i - 1].fraction, 1.0f);
    ASSERT_EQ(seen.size(), i + 4);
    for (update::Stage stage : {update::Verifying, update::Unpacking, update::Installing, update::Installed}) {
        EXPECT_EQ(seen[i].stage, stage);
        EXPECT_EQ(seen[i].fraction, 1.0f);
        EXPECT_TRUE(seen[i].text.empty());
        ++i;
    }

    // Without an announced size the fraction stays 0 while downloading.
    makeProgramFolder(dir.file("program2"), {});
    update::installNow(availableRelease(server->url("/dl/pkg.zip"), fileDigest(zip), 0), dir.file("program2"));
    for (const update::Install& p : takeProgress()) {
        if (p.stage == update::Downloading) {
            EXPECT_EQ(p.fraction, 0.0f);
        }
    }

    // After a success nothing starts again in this run.
    ASSERT_EQ(update::installState().stage, update::Installed);
    update::startInstall(available);
    EXPECT_EQ(update::installState().stage, update::Installed);
    update::setProgressHook(nullptr);
}

TEST(UpdateVersions, IsNewerAgainstTheBuiltInVersion) {
    struct Case {
        const char* latest;
        bool newer;
    };
    for (Case c : {Case{"v1.4", false}, {"v1.4.0", false}, {"v1.10", true}, {"v1.4.1", true}, {"V2", true},
                   {"v1.4.1-rc", true}, {"v1.3.9", false}, {"1.4", false}, {"", false}, {"v", false},
                   {"vv1", false}, {"latest", false}, {"v99999999999", true}, {"v1..5", false}, {"v1.", false},
                   {"v1.5.", true}, {"v0.9", false}}) {
        EXPECT_EQ(update::isNewer(c.latest, update::currentVersion()), c.newer) << c.latest;
    }
    // Numbers past 32 bits saturate instead of wrapping.
    EXPECT_EQ(update::parseVersion("v99999999999.3"), (std::vector<int32_t>{2147483647, 3}));
    EXPECT_FALSE(update::isNewer("v99999999999", "v2147483647"));
    EXPECT_EQ(update::parseVersion("v1.4-beta"), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(update::parseVersion("v1..4"), (std::vector<int32_t>{1}));
    EXPECT_STREQ(update::currentVersion(), "v1.4");
}

TEST(UpdateCanInstall, ReasonsInOrder) {
    testsupport::TempDir dir;
    const std::string folder = dir.path();
    update::Release release = availableRelease("https://x/y", "", 0);
    struct Case {
        const char* what;
        std::function<void(update::Release&)> change;
        const char* reason;  // null: installable
    };
    std::vector<Case> cases = {
        {"not newer", [](update::Release& r) { r.status = update::UpToDate; }, "no newer release"},
        {"still checking", [](update::Release& r) { r.status = update::Checking; }, "no newer release"},
        {"no package", [](update::Release& r) { r.package.name.clear(); }, "the release has no package for this system"},
        {"development tree", [](update::Release&) {}, "this is not an installed release (a development build)"},
        {"no program", [&](update::Release&) { fs::create_directory(folder + "/tools"); },
         "this is not an installed release (a development build)"},
        {"program is a link", [&](update::Release&) { fs::create_symlink("elsewhere", folder + "/Gridfall"); }, nullptr},
        {"probe is a folder", [&](update::Release&) { fs::create_directory(folder + "/.update-probe"); },
         "the program folder is not writable"},
        {"installable", [&](update::Release&) { fs::remove(folder + "/.update-probe"); }, nullptr},
    };
    for (const Case& c : cases) {
        update::Release r = release;
        c.change(r);
        std::string reason = "unchanged";
        bool ok = update::canInstall(r, reason, folder);
        EXPECT_EQ(ok, c.reason == nullptr) << c.what;
        EXPECT_EQ(reason, c.reason != nullptr ? c.reason : "unchanged") << c.what;
        if (ok) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/.update-probe"))) << c.what;
        }
    }
    if (geteuid() != 0) {  // a read-only folder stops everyone but root
        chmod(folder.c_str(), 0555);
        std::string reason;
        EXPECT_FALSE(update::canInstall(release, reason, folder));
        EXPECT_EQ(reason, "the program folder is not writable");
        chmod(folder.c_str(), 0755);
    }
}

TEST(UpdateRestart, ArgumentsDropOnlyASeparateDisc) {
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    for (const Case& c : std::vector<Case>{
             {{"old"}, {}},
             {{"old", "--disc", "/games/g.iso", "-v"}, {"-v"}},
             {{"old", "--disc=/games/g.iso", "-v"}, {"--disc=/games/g.iso", "-v"}},
             {{"old", "-v", "--disc"}, {"-v"}},
             {{"old", "a b", "\"q\"", "--disc", "x", "--disc", "y", "--prepare"}, {"a b", "\"q\"", "--prepare"}},
             {{"--disc", "first", "--disc"}, {"first"}},
         }) {
        EXPECT_EQ(update::restartArguments(c.in), c.out);
    }
}

TEST(UpdateRestart, StartsGridfallInTheFolderWithTheArguments) {
    testsupport::TempDir dir;
    std::string out = dir.file("started.txt");
    writeFile(dir.file("Gridfall"), "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > \"" + out + ".tmp\" && mv \"" + out +
                                        ".tmp\" \"" + out + "\"\n");
    chmod(dir.file("Gridfall").c_str(), 0755);
    ASSERT_TRUE(update::restart(dir.path()));
    waitFor([&] { return fs::exists(out); });

    std::vector<std::string> own;
    std::istringstream cmdline(readFile("/proc/self/cmdline"));
    for (std::string a; std::getline(cmdline, a, '\0');) own.push_back(a);
    std::string expected = dir.path() + "\n";
    for (const std::string& a : update::restartArguments(own)) expected += a + "\n";
    EXPECT_EQ(readFile(out), expected);

    EXPECT_FALSE(update::restart(dir.file("missing")));
}

TEST(UpdateRestart, ProgramIsTheReleaseExecutableOrADevelopmentBuildItself) {
    testsupport::TempDir dir;
    writeFile(dir.file("Gridfall"), "");
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string own = update::exeFolder();
    EXPECT_EQ(update::ownExecutable(), self);
    EXPECT_EQ(update::restartProgram(dir.path()), dir.file("Gridfall"));
    // Another folder without the release executable still names it (and the start fails).
    EXPECT_EQ(update::restartProgram(dir.file("missing")), dir.file("missing") + "/Gridfall");
    if (!fs::exists(own + "/Gridfall")) {
        EXPECT_EQ(update::restartProgram(own), self);
    }
}

TEST(UpdateFinish, CleanupListKeepsOnlyWhatCouldNotBeDeleted) {
    testsupport::TempDir dir;
    testsupport::TempDir outside;
    const std::string f = dir.path();
    makeProgramFolder(f, {{"a.txt.old-update", "backup"},
                          {"sub/b.old-update", "backup"},
                          {"keep.txt", "not a backup"},
                          {"busy.old-update/inner", "a folder is not deleted"},
                          {"escape", "->" + outside.path()}});
    writeFile(outside.file("x.old-update"), "outside");
    writeFile(f + "/.update/new/leftover", "of a failed install");
    std::string list = f + "/a.txt.old-update\n" + f + "/sub/b.old-update\n" + f + "/keep.txt\n" + f +
                       "/busy.old-update\n" + outside.file("x.old-update") + "\n" + f + "/escape/x.old-update\n" + f +
                       "/sub/../a.txt.old-update\n" + ".old-update\n" + f + "/missing.old-update\n";
    writeFile(f + "/.update/cleanup.txt", list);

    update::finishPendingUpdate(f);
    EXPECT_FALSE(fs::exists(f + "/a.txt.old-update"));
    EXPECT_FALSE(fs::exists(f + "/sub/b.old-update"));
    EXPECT_TRUE(fs::exists(f + "/keep.txt"));
    EXPECT_TRUE(fs::exists(outside.file("x.old-update")));  // outside the folder, or through a link
    EXPECT_EQ(readFile(f + "/.update/cleanup.txt"), f + "/busy.old-update\n");
    EXPECT_TRUE(fs::exists(f + "/.update/new/leftover"));

    // Once nothing is kept, the whole folder goes; without it nothing is touched.
    fs::remove_all(f + "/busy.old-update");
    update::finishPendingUpdate(f);
    EXPECT_FALSE(fs::exists(f + "/.update"));
    std::string tree = treeDigest(f, {});
    update::finishPendingUpdate(f);
    EXPECT_EQ(treeDigest(f, {}), tree);

    // A missing list removes the folder with the leftovers of a failed install.
    writeFile(f + "/.update/Gridfall-linux-x64.zip", "zip");
    update::finishPendingUpdate(f);
    EXPECT_FALSE(fs::exists(f + "/.update"));
}

TEST(UpdateFinish, InterruptedInstallIsRolledBack) {
    testsupport::TempDir dir;
    const std::string f = dir.path();
    // As a crash in the middle leaves it: a.txt replaced, b.txt still aside, new/c.txt new.
    makeProgramFolder(f, {{"a.txt", "new a"},
                          {"a.txt.old-update", "old a"},
                          {"b.txt.old-update", "old b"},
                          {"new/c.txt", "new c"},
                          {"keep.txt", "kept"}});
    writeFile(f + "/.update/install.txt", "old a.txt\nold b.txt\ndir new\nnew new/c.txt\nnew ../outside\n");
    writeFile(f + "/.update/cleanup.txt", f + "/a.txt.old-update\n");
    LogCapture log;
    update::finishPendingUpdate(f);
    EXPECT_EQ(readFile(f + "/a.txt"), "old a");
    EXPECT_EQ(readFile(f + "/b.txt"), "old b");
    EXPECT_FALSE(fs::exists(f + "/new"));
    EXPECT_EQ(readFile(f + "/keep.txt"), "kept");
    EXPECT_FALSE(fs::exists(f + "/.update"));
    EXPECT_NE(log.text().find("update: an interrupted install was rolled back (3 files)"), std::string::npos)
        << log.text();
    std::string tree = treeDigest(f, {});
    update::finishPendingUpdate(f);
    EXPECT_EQ(treeDigest(f, {}), tree);
}

}  // namespace
