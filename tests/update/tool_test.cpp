// gridfall_update as a separate process: its output lines, repository settings, and installs
// that fail or are killed at every step, then finished at the next start.
#include <cstring>
#include <random>

#include "tests/update/fixture.h"
#include "update/update.h"

namespace {

using namespace updatetest;

// The release tests route their answers to this path. RepositoryNames asks for other repositories,
// for which the server has no release, and so gets status 4.
const std::string kPath = "/repos/gridfall-test/gridfall/releases/latest";

std::string tool() { return buildDir() + "/testing/gridfall_update"; }

class UpdateTool : public ::testing::Test {
protected:
    // One server serves the whole suite and is started before the first test object exists. TMPDIR
    // therefore has to be set here, ahead of the TempDir member that each test constructs.
    static void SetUpTestSuite() {
        // Thousands of renames and copies: in memory they do not wait for a busy disk.
        if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
        server = new Server();
        ASSERT_TRUE(server->running());
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // The server outlives each test, so its request log is emptied to keep one test's requests out
    // of the next one's counts.
    void SetUp() override { server->forgetRequests(); }

    // Runs the tool with the given arguments and points its API address at the local server. Both
    // vectors are taken by value because the program path goes in front of the arguments and the
    // address behind the caller's own settings.
    RunResult gridfallUpdate(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), tool());
        env.push_back("GRIDFALL_UPDATE_API=" + server->base());
        return run(args, env);
    }

    // Publishes the package as release v1.5 of the test repository.
    void publish(const json& entries, const std::string& name) {
        ASSERT_TRUE(makeZips({{name, entries}}, dir.path()));
        server->serveFile("/dl/" + name, dir.file(name));
        // Size and digest are computed from the zip just written, so they match what is served.
        // The asset is listed as kAssetName, while the download address keeps the test's own file
        // name.
        json answer = {{"tag_name", "v1.5"},
                       {"assets",
                        {{{"name", update::kAssetName},
                          {"browser_download_url", server->url("/dl/" + name)},
                          {"size", fs::file_size(dir.file(name))},
                          {"digest", "sha256:" + fileDigest(dir.file(name))}}}}};
        server->route(kPath, {{"body", answer.dump()}});
    }

    // Installs with the test authority trusted. Extra options go last, for example --fail place:2
    // to break the second placement or --kill place:2 to end the process there.
    RunResult install(const std::string& folder, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"install", "--into", folder, "--ca", trustFile()};
        args.insert(args.end(), extra.begin(), extra.end());
        return gridfallUpdate(args);
    }
    RunResult finish(const std::string& folder) { return gridfallUpdate({"finish", "--into", folder}); }

    // The target is removed first so that nothing from an earlier run, such as its .update folder,
    // survives into the next one. Links are copied as links, because following them would turn
    // them into plain files.
    static void copyTree(const std::string& from, const std::string& to) {
        fs::remove_all(to);
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    testsupport::TempDir dir;
    static Server* server;
};
Server* UpdateTool::server = nullptr;

TEST_F(UpdateTool, CheckLines) {
    // The digest is printed without its "sha256:" prefix, so this answer gives "77 abc" in the
    // package line.
    json answer = {{"tag_name", "v2.0"},
                   {"assets", {{{"name", update::kAssetName}, {"size", 77}, {"digest", "sha256:abc"}}}}};
    server->route(kPath, {{"body", answer.dump()}});
    RunResult r = gridfallUpdate({"check", "--ca", trustFile()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "status 3\nlatest v2.0\npackage Gridfall-linux-x64.zip 77 abc\n");

    // A release without assets still gets a package line, filled with "- 0 -". The first three
    // lines keep their places in each answer here, and an error is added as a fourth.
    server->route(kPath, {{"body", json{{"tag_name", "v1.0"}}.dump()}});
    EXPECT_EQ(gridfallUpdate({"check", "--ca", trustFile()}).out, "status 2\nlatest v1.0\npackage - 0 -\n");
    server->route(kPath, {{"status", 429}});
    EXPECT_EQ(gridfallUpdate({"check", "--ca", trustFile()}).out,
              "status 5\nlatest \npackage - 0 -\nerror GitHub answered 429 (rate limit; try later)\n");
    // Without the test authority the server's certificate is not trusted.
    RunResult untrusted = gridfallUpdate({"check"});
    // Searching backwards from position 0 makes this a prefix test. The text after "(error " is
    // left out of the comparison.
    EXPECT_EQ(untrusted.out.rfind("status 5\nlatest \npackage - 0 -\nerror no connection to 127.0.0.1 (error ", 0), 0u)
        << untrusted.out;

    // An install of a release that is not newer is refused by installNow itself.
    RunResult refused = install(dir.path());
    // A failed install exits with 1, whereas check exits with 0 even when it reports an error in
    // its output.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("\nstage 6 no newer release\n"), std::string::npos) << refused.out;
}

TEST_F(UpdateTool, RepositoryNames) {
    // 100 + 1 + 99 makes 200 characters, the longest name accepted here; the case with one more
    // "x" is refused.
    std::string long200 = std::string(100, 'o') + "/" + std::string(99, 'n');
    struct Case {
        std::string repo;
        std::string requested;  // empty: invalid, no request
    };
    // An empty setting selects the built-in repository, but a single space counts as an invalid
    // name.
    for (const Case& c : std::vector<Case>{{long200, "/repos/" + long200 + "/releases/latest"},
                                           {"", "/repos/tessary-games/gridfall/releases/latest"},
                                           {long200 + "x", ""},
                                           {"a/b/c", ""},
                                           {"/a", ""},
                                           {"a/", ""},
                                           {"a..b/c", ""},
                                           {"a b/c", ""},
                                           {" ", ""}}) {
        server->forgetRequests();
        RunResult r = gridfallUpdate({"check", "--ca", trustFile()}, {"GRIDFALL_UPDATE_REPO=" + c.repo});
        EXPECT_EQ(r.status, 0);
        if (c.requested.empty()) {
            EXPECT_EQ(r.out, "status 5\nlatest \npackage - 0 -\nerror invalid repository name\n") << c.repo;
            // An invalid name must be refused before anything is sent, so the server may not have
            // seen a request.
            EXPECT_TRUE(server->requests().empty()) << c.repo;
        } else {
            EXPECT_EQ(r.out, "status 4\nlatest \npackage - 0 -\n") << c.repo;  // the server has no such release
            ASSERT_EQ(server->requests().size(), 1u) << c.repo;
            EXPECT_EQ(server->requests()[0]["path"], c.requested);
        }
    }
}

TEST_F(UpdateTool, Sha256NewerAndUsage) {
    std::string file = dir.file("data.bin");
    std::string bytes;
    // Since 7 is odd, i * 7 runs through all 256 byte values, zero and newline included. The
    // length is no multiple of SHA-256's 64-byte block (100000 = 1562 * 64 + 32), so the last
    // partial block is tested too.
    for (int i = 0; i < 100000; ++i) bytes += char(i * 7);
    writeFile(file, bytes);
    RunResult ours = gridfallUpdate({"sha256", file});
    // Both programs get the same path, so whole lines can be compared, file name included.
    RunResult theirs = run({"sha256sum", file});
    EXPECT_EQ(ours.status, 0);
    EXPECT_EQ(ours.out, theirs.out);
    // Version parts compare as numbers: 10 is above 4, although "v1.10" sorts before "v1.4" as
    // text. In the next line the missing third part counts as 0, which makes the versions equal
    // and so not newer.
    EXPECT_EQ(gridfallUpdate({"newer", "v1.10", "v1.4"}).out, "yes\n");
    EXPECT_EQ(gridfallUpdate({"newer", "v1.4.0", "v1.4"}).out, "no\n");
    // Usage errors exit with 2, apart from the 1 of a failed install. A fault needs a step and a
    // count starting at 1, so both "place" and "place:0" are refused.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{},
                                               {"frobnicate"},
                                               {"newer", "v1"},
                                               {"install", "--ca", "x"},
                                               {"install", "--into", "d", "--fail", "place"},
                                               {"install", "--into", "d", "--kill", "place:0"},
                                               {"check", "--into", "d"},
                                               {"finish"},
                                               {"check", "--ca"}}) {
        EXPECT_EQ(gridfallUpdate(bad).status, 2) << (bad.empty() ? "" : bad[0]);
    }
}

// One fault point: the n-th time the install reaches the step, counted from 1.
struct Fault {
    std::string step;
    int n;
    bool failedIsOld;  // after --fail the old tree (else the new one)
    bool killedIsOld;  // after --kill and finish the old tree (else the new one)
};

// Each fault is tried twice on a fresh copy of the old folder, once as a reported error and once
// as a kill followed by finish. Digests of whole trees show that the result is entirely old or
// entirely new, never a mixture.
TEST_F(UpdateTool, FailuresAndKillsAtEveryStep) {
    // Four files replaced (one of them a link), one new in a new folder, one left alone.
    json package = json::array({{{"name", "Gridfall"}, {"data", "new program\n"}, {"mode", "755"}},
                                {{"name", "tools/run.sh"}, {"data", "new run"}},
                                {{"name", "data/a.txt"}, {"data", "new a"}},
                                {{"name", "data/link"}, {"type", "symlink"}, {"target", "a.txt"}},
                                {{"name", "extra/new.txt"}, {"data", "brand new"}}});
    publish(package, "five.zip");
    std::string original = dir.file("original");
    makeProgramFolder(original,
                      {{"tools/run.sh", "old run"}, {"data/a.txt", "old a"}, {"data/link", "old link"}, {"keep.txt", "k"}});
    const std::string oldTree = treeDigest(original);

    std::string folder = dir.file("program");
    copyTree(original, folder);
    RunResult clean = install(folder);
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_EQ(clean.out.substr(clean.out.rfind("stage")), "stage 5\n");
    // Taken before finish runs, since a successful install is compared in this state; newTree
    // below is the state after finish.
    const std::string installedTree = treeDigest(folder);
    finish(folder);
    const std::string newTree = treeDigest(folder);
    ASSERT_NE(newTree, oldTree);

    // Cleanup is the one step where the outcomes differ: an error there does not stop the install,
    // but after a kill there finish brings back the old tree. From tidy on, the new tree stays in
    // both cases.
    std::vector<Fault> faults = {{"journal", 1, true, true}, {"cleanup", 1, false, true},
                                 {"commit", 1, true, true},  {"tidy", 1, false, false}};
    // Four existing files are backed up but five are placed, because extra/new.txt has nothing to
    // back up.
    for (int n = 1; n <= 4; ++n) faults.push_back({"backup", n, true, true});
    for (int n = 1; n <= 5; ++n) faults.push_back({"place", n, true, true});

    const std::string io = " (" + std::string(std::strerror(EIO)) + ")\n";
    for (const Fault& f : faults) {
        std::string at = f.step + ":" + std::to_string(f.n);
        SCOPED_TRACE(at);
        copyTree(original, folder);
        RunResult failed = install(folder, {"--fail", at});
        // Keeps the final stage line with its newline, as in "stage 5\n".
        std::string last = failed.out.substr(failed.out.rfind("stage"));
        if (f.failedIsOld) {
            EXPECT_EQ(failed.status, 1);
            EXPECT_EQ(treeDigest(folder), oldTree);
            std::string expected = f.step == "backup"  ? "stage 6 cannot replace " + folder + "/"
                                   : f.step == "place" ? "stage 6 cannot install " + folder + "/"
                                                       : "stage 6 cannot write " + folder + "/.update/install.txt";
            EXPECT_EQ(last.rfind(expected, 0), 0u) << last;
            EXPECT_TRUE(last.ends_with(io)) << last;
            // Drops the 8 characters of "stage 6 " and the final newline, 9 in all, leaving the
            // reason that must also appear on the error output.
            EXPECT_NE(failed.err.find("update failed: " + last.substr(8, last.size() - 9)), std::string::npos);
        } else {
            EXPECT_EQ(failed.status, 0) << failed.out;
            EXPECT_EQ(last, "stage 5\n");
            EXPECT_EQ(treeDigest(folder), installedTree);
        }

        copyTree(original, folder);
        RunResult killed = install(folder, {"--kill", at});
        // A process ended by a signal is reported as 128 plus the signal number, here 137.
        EXPECT_EQ(killed.status, 128 + SIGKILL);
        EXPECT_EQ(finish(folder).out, "finished\n");
        std::string after = treeDigest(folder);
        EXPECT_EQ(after, f.killedIsOld ? oldTree : newTree);
        EXPECT_FALSE(fs::exists(folder + "/.update"));
        finish(folder);
        EXPECT_EQ(treeDigest(folder, {}), after);  // a second finish changes nothing
    }
}

TEST_F(UpdateTool, KilledAnywhereInALargeInstallLeavesOldOrNew) {
    json package = json::array({{{"name", "Gridfall"}, {"data", "new program\n"}, {"mode", "755"}}});
    std::map<std::string, std::string> old;
    // Even numbers exist in the old folder, odd ones are new. As i % 20 keeps the parity of i, the
    // odd-numbered folders, such as d1, are entirely new.
    for (int i = 0; i < 2000; ++i) {
        std::string name = "d" + std::to_string(i % 20) + "/f" + std::to_string(i);
        package.push_back({{"name", name}, {"data", "new " + name}});
        if (i % 2 == 0) old[name] = "old " + name;
    }
    publish(package, "large.zip");
    std::string original = dir.file("original");
    makeProgramFolder(original, old);
    const std::string oldTree = treeDigest(original);
    std::string folder = dir.file("program");
    copyTree(original, folder);
    ASSERT_EQ(install(folder).status, 0);
    finish(folder);
    const std::string newTree = treeDigest(folder);

    // The fixed seed gives the same kill points on every run, so a failure can be repeated.
    std::mt19937 random(2024);
    const char* steps[] = {"backup", "place", "place", "backup", "journal", "cleanup", "commit", "tidy"};
    int sawOld = 0;
    for (int i = 0; i < 20; ++i) {
        std::string step = steps[random() % 8];
        // 1000 old files plus Gridfall give 1001 backups, and 2000 files plus Gridfall give 2001
        // placements. A count above the limit would never be reached, and the install would end
        // without the expected kill.
        int limit = step == "backup" ? 1001 : step == "place" ? 2001 : 1;
        std::string at = step + ":" + std::to_string(1 + random() % limit);
        SCOPED_TRACE(at);
        copyTree(original, folder);
        EXPECT_EQ(install(folder, {"--kill", at}).status, 128 + SIGKILL);
        finish(folder);
        std::string after = treeDigest(folder);
        EXPECT_TRUE(after == oldTree || after == newTree);
        sawOld += after == oldTree;
    }
    // At least one kill must have ended in the old tree; otherwise the loop would never have
    // tested the way back.
    EXPECT_GT(sawOld, 0);
}

}  // namespace
