// The installer against the loopback server: every refusal with its text and the program
// folder unchanged; successful installs; hostile packages.
#include <sys/stat.h>

#include "tests/update/fixture.h"
#include "update/update.h"

namespace {

using namespace updatetest;

class UpdateInstall : public ServerSuite {
protected:
    void SetUp() override {
        server->clearRoutes();
        server->forgetRequests();
        program = dir.file("program");
        makeProgramFolder(program, {{"tools/run.sh", "old run"}, {"data/a.txt", "old a"}, {"keep.txt", "kept"}});
    }

    // Makes the package, serves it at /dl/NAME and returns the release that names it.
    update::Release publish(const json& entries, const std::string& name = "pkg.zip") {
        EXPECT_TRUE(makeZips({{name, entries}}, dir.path()));
        std::string zip = dir.file(name);
        server->serveFile("/dl/" + name, zip);
        return availableRelease(server->url("/dl/" + name), fileDigest(zip), fs::file_size(zip));
    }

    // Expects the install to fail with the text, logged, and the program folder unchanged.
    void expectRefused(const update::Release& release, const std::string& text) {
        std::string before = treeDigest(dir.path(), {"program/.update", "pkg.zip"});
        LogCapture log;
        update::Install result = update::installNow(release, program);
        EXPECT_EQ(result.stage, update::Failed);
        EXPECT_EQ(result.fraction, 0.0f);
        EXPECT_EQ(result.text, text);
        EXPECT_NE(log.text().find("update failed: " + text), std::string::npos) << log.text();
        EXPECT_EQ(treeDigest(dir.path(), {"program/.update", "pkg.zip"}), before);
        // Nothing of the package lies anywhere but in the unpacking folder.
        std::string dot = treeDigest(program + "/.update", {"new", update::kAssetName});
        EXPECT_EQ(dot, "") << dot;
    }

    static json newPackage(const std::string& top = "") {
        // The new program leaves a mark if anything runs it: the updater never does.
        return json::array({{{"name", top + "Gridfall"}, {"data", "#!/bin/sh\ntouch \"$0.ran\"\n"}, {"mode", "755"}},
                            {{"name", top + "tools/run.sh"}, {"data", "new run"}, {"mode", "755"}},
                            {{"name", top + "data/a.txt"}, {"data", "new a"}},
                            {{"name", top + "data/new.txt"}, {"data", "brand new"}},
                            {{"name", top + "data/link"}, {"type", "symlink"}, {"target", "a.txt"}},
                            {{"name", top + "lib/up"}, {"type", "symlink"}, {"target", "../data/new.txt"}}});
    }

    testsupport::TempDir dir;
    std::string program;
};

TEST_F(UpdateInstall, RefusedBeforeAnyRequest) {
    update::Release good = publish(newPackage());
    std::string noDigest = "the release publishes no SHA-256 checksum for Gridfall-linux-x64.zip";
    struct Case {
        const char* what;
        std::function<void(update::Release&)> change;
        std::string text;
    };
    std::string base = server->base();
    std::vector<Case> cases = {
        {"63 digits", [](update::Release& r) { r.package.sha256.pop_back(); }, noDigest},
        {"65 digits", [](update::Release& r) { r.package.sha256 += "0"; }, noDigest},
        {"no digest", [](update::Release& r) { r.package.sha256.clear(); }, noDigest},
        {"other host", [](update::Release& r) { r.package.url = "https://example.org/dl/pkg.zip"; },
         "unexpected download address"},
        {"prefix without slash", [&](update::Release& r) { r.package.url = base + "x/dl/pkg.zip"; },
         "unexpected download address"},
        {"dot segments", [&](update::Release& r) { r.package.url = base + "/dl/../pkg.zip"; },
         "unexpected download address"},
        {"one dot", [&](update::Release& r) { r.package.url = base + "/./dl/pkg.zip"; }, "unexpected download address"},
        {"escaped dots", [&](update::Release& r) { r.package.url = base + "/dl/%2E%2e/pkg.zip"; },
         "unexpected download address"},
        {"escaped slash", [&](update::Release& r) { r.package.url = base + "/dl%2fpkg.zip"; },
         "unexpected download address"},
        {"not newer", [](update::Release& r) { r.status = update::UpToDate; }, "no newer release"},
        {"no package", [](update::Release& r) { r.package.name.clear(); },
         "the release has no package for this system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        update::Release r = good;
        c.change(r);
        expectRefused(r, c.text);
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(UpdateInstall, DownloadFailures) {
    update::Release good = publish(newPackage());

    update::Release missing = good;
    missing.package.url = server->url("/dl/missing.zip");
    expectRefused(missing, "the download failed (HTTP 404)");

    update::Release wrong = good;
    wrong.package.sha256 = std::string(64, 'f');
    expectRefused(wrong, "the download is damaged (SHA-256 " + good.package.sha256.substr(0, 12) +
                             "... instead of ffffffffffff...)");
    // Nothing of a download that does not match is written or unpacked.
    EXPECT_FALSE(fs::exists(program + "/.update/" + update::kAssetName));
    EXPECT_TRUE(fs::is_empty(program + "/.update/new"));

    server->route("/dl/short.zip", {{"body_file", dir.file("pkg.zip")}, {"mode", "short"}});
    update::Release shortBody = good;
    shortBody.package.url = server->url("/dl/short.zip");
    expectRefused(shortBody, "the download was interrupted");

    // Past the cap the transfer stops, and the digest tells.
    update::setDownloadLimit(100);
    update::Release capped = good;
    update::Install result = update::installNow(capped, program);
    update::setDownloadLimit(1ull << 30);
    EXPECT_EQ(result.stage, update::Failed);
    EXPECT_EQ(result.text.rfind("the download is damaged (SHA-256 ", 0), 0u) << result.text;
    EXPECT_NE(result.text.find("... instead of " + good.package.sha256.substr(0, 12) + "...)"), std::string::npos);

    // The download asks without the API's header lines.
    for (const json& r : server->requests()) {
        EXPECT_EQ(r["headers"]["User-Agent"], "Gridfall/v1.4");
        EXPECT_FALSE(r["headers"].contains("X-GitHub-Api-Version"));
    }

    expectRefused(publish(json::array({{{"name", "tools/x"}, {"data", "no program"}},
                                       {{"name", "top/Gridfall"}, {"type", "symlink"}, {"target", "../tools/x"}}})),
                  "the package does not contain Gridfall");
}

TEST_F(UpdateInstall, ReplacesFilesAndKeepsTheRest) {
    for (const std::string top : {"", "Gridfall-1.5/"}) {
        SCOPED_TRACE(top);
        fs::remove_all(program);
        makeProgramFolder(program, {{"tools/run.sh", "old run"}, {"data/a.txt", "old a"}, {"keep.txt", "kept"}});
        update::Release release = publish(newPackage(top));
        for (char& c : release.package.sha256) c = char(std::toupper(static_cast<unsigned char>(c)));
        update::Install result = update::installNow(release, program);
        ASSERT_EQ(result.stage, update::Installed) << result.text;

        EXPECT_EQ(readFile(program + "/Gridfall"), "#!/bin/sh\ntouch \"$0.ran\"\n");
        EXPECT_EQ(readFile(program + "/tools/run.sh"), "new run");
        EXPECT_EQ(readFile(program + "/data/a.txt"), "new a");
        EXPECT_EQ(readFile(program + "/data/new.txt"), "brand new");
        EXPECT_EQ(readFile(program + "/keep.txt"), "kept");
        EXPECT_EQ(fs::read_symlink(program + "/data/link"), "a.txt");
        EXPECT_EQ(fs::read_symlink(program + "/lib/up"), "../data/new.txt");
        EXPECT_EQ(fs::status(program + "/Gridfall").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
        EXPECT_EQ(readFile(program + "/Gridfall.old-update"), "old program\n");
        EXPECT_EQ(readFile(program + "/data/a.txt.old-update"), "old a");
        EXPECT_FALSE(fs::exists(program + "/data/new.txt.old-update"));

        std::string cleanup = readFile(program + "/.update/cleanup.txt");
        for (const char* backup : {"/Gridfall.old-update", "/tools/run.sh.old-update", "/data/a.txt.old-update"}) {
            EXPECT_NE(cleanup.find(program + backup + "\n"), std::string::npos) << backup;
        }
        EXPECT_EQ(std::count(cleanup.begin(), cleanup.end(), '\n'), 3);
        EXPECT_FALSE(fs::exists(program + "/.update/new"));
        EXPECT_FALSE(fs::exists(program + "/.update/" + std::string(update::kAssetName)));
        EXPECT_FALSE(fs::exists(program + "/.update/install.txt"));

        update::finishPendingUpdate(program);
        EXPECT_FALSE(fs::exists(program + "/.update"));
        EXPECT_FALSE(fs::exists(program + "/Gridfall.old-update"));
        EXPECT_FALSE(fs::exists(program + "/data/a.txt.old-update"));
        EXPECT_FALSE(fs::exists(program + "/Gridfall.ran"));
    }
}

TEST_F(UpdateInstall, AProgramWithoutExecuteBitsBecomesExecutable) {
    update::Release release = publish(json::array({{{"name", "Gridfall"}, {"data", "p"}, {"mode", "644"}},
                                                   {{"name", "tools/s"}, {"data", "s"}, {"mode", "4777"}}}));
    ASSERT_EQ(update::installNow(release, program).stage, update::Installed);
    struct stat st;
    ASSERT_EQ(stat((program + "/Gridfall").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat((program + "/tools/s").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // the archive's bits masked with 0755
}

TEST_F(UpdateInstall, HostilePackagesAreRefused) {
    const std::string unsafe = "the package contains an unsafe entry: ";
    const std::string tooLarge = "the package is too large when unpacked";
    auto withProgram = [](json entries) {
        entries.push_back({{"name", "Gridfall"}, {"data", "evil\n"}});
        return entries;
    };
    struct Case {
        const char* what;
        json entries;
        std::string text;  // empty: any refusal of the unpacker
    };
    std::vector<Case> cases = {
        {"climbs out", withProgram({{{"name", "../x"}, {"data", "x"}}}), unsafe + "../x"},
        {"climbs out deeper", withProgram({{{"name", "a/../../x"}, {"data", "x"}}}), unsafe + "a/../../x"},
        {"absolute", withProgram({{{"name", "/abs"}, {"data", "x"}}}), unsafe + "/abs"},
        // libarchive reads a backslash in a zip name as "/".
        {"backslash", withProgram({{{"name", "a\\..\\..\\x"}, {"data", "x"}}}), unsafe + "a/../../x"},
        {"control byte", withProgram({{{"name", "a\nb"}, {"data", "x"}}}), unsafe + "a\\x0Ab"},
        {"link to an absolute path", withProgram({{{"name", "l"}, {"type", "symlink"}, {"target", "/etc"}}}),
         unsafe + "l"},
        {"link climbing out", withProgram({{{"name", "d/l"}, {"type", "symlink"}, {"target", "../../.."}}}),
         unsafe + "d/l"},
        {"file through an outside link",
         withProgram({{{"name", "l"}, {"type", "symlink"}, {"target", "../.."}}, {{"name", "l/x"}, {"data", "x"}}}),
         unsafe + "l"},
        {"file through an inside link",
         withProgram({{{"name", "sub"}, {"type", "dir"}},
                      {{"name", "l"}, {"type", "symlink"}, {"target", "sub"}},
                      {{"name", "l/x"}, {"data", "x"}}}),
         unsafe + "l/x"},
        {"device", withProgram({{{"name", "dev"}, {"type", "device"}}}), unsafe + "dev"},
        {"same name twice", withProgram({{{"name", "a"}, {"data", "1"}}, {{"name", "a"}, {"data", "2"}}}), unsafe + "a"},
        {"a file and a folder", withProgram({{{"name", "a"}, {"data", "1"}}, {{"name", "a"}, {"type", "dir"}}}),
         unsafe + "a/"},
        {"a file above a file", withProgram({{{"name", "a"}, {"data", "1"}}, {{"name", "a/b"}, {"data", "2"}}}),
         unsafe + "a/b"},
        {"under .update", withProgram({{{"name", ".update/cleanup.txt"}, {"data", "/etc/passwd.old-update\n"}}}),
         unsafe + ".update/cleanup.txt"},
        {"a backup name", withProgram({{{"name", "tools/run.sh.old-update"}, {"data", "x"}}}),
         unsafe + "tools/run.sh.old-update"},
        {"a file over 1 GiB", withProgram({{{"name", "big"}, {"data", "x"}, {"header_size", (1 << 30) + 1}}}),
         tooLarge},
        {"over 100 times the package", withProgram({{{"name", "zeros"}, {"zeros", 4000000}}}), tooLarge},
        {"a bomb whose header lies", withProgram({{{"name", "zeros"}, {"zeros", 8000000}, {"header_size", 10}}}), ""},
        {"over 100,000 entries", {{"many", 100001}}, tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        update::Release release = publish(c.entries);
        if (!c.text.empty()) {
            expectRefused(release, c.text);
            continue;
        }
        update::Install result = update::installNow(release, program);
        EXPECT_EQ(result.stage, update::Failed);
        EXPECT_TRUE(result.text == tooLarge || result.text.rfind("the package could not be unpacked (", 0) == 0)
            << result.text;
        struct stat st;
        ASSERT_EQ(stat((program + "/.update/new/zeros").c_str(), &st) == 0 ? st.st_size <= (8 << 20) : true, true);
        expectRefused(release, result.text);
    }
}

TEST_F(UpdateInstall, ARelativeProgramFolderIsMadeAbsolute) {
    update::Release release = publish(newPackage());
    std::string cwd = fs::current_path();
    fs::current_path(dir.path());
    update::Install result = update::installNow(release, "program/");
    fs::current_path(cwd);
    ASSERT_EQ(result.stage, update::Installed) << result.text;
    EXPECT_NE(readFile(program + "/.update/cleanup.txt").find(program + "/Gridfall.old-update\n"), std::string::npos);
    fs::current_path(dir.path());
    update::finishPendingUpdate("program");
    fs::current_path(cwd);
    EXPECT_FALSE(fs::exists(program + "/Gridfall.old-update"));
    EXPECT_FALSE(fs::exists(program + "/.update"));
}

TEST_F(UpdateInstall, ProxyCredentialsStayOutOfTheLog) {
    update::Release release = publish(newPackage());
    release.package.url = server->url("/dl/missing.zip");
    setenv("https_proxy", "http://gridfall:proxy-secret@127.0.0.1:1", 1);
    setenv("no_proxy", "", 1);
    LogCapture log;
    update::Install result = update::installNow(release, program);
    unsetenv("https_proxy");
    unsetenv("no_proxy");
    EXPECT_EQ(result.stage, update::Failed);
    EXPECT_EQ(log.text().find("proxy-secret"), std::string::npos) << log.text();
    EXPECT_EQ(result.text.find("proxy-secret"), std::string::npos) << result.text;
}

// libarchive reads a FIFO entry of a zip as a regular file and a backslash as "/": what
// reaches the disk is a plain file inside the program folder.
TEST_F(UpdateInstall, EntriesLibarchiveNormalisesStayPlainFiles) {
    update::Release release = publish(json::array({{{"name", "Gridfall"}, {"data", "p"}},
                                                   {{"name", "pipe"}, {"type", "fifo"}},
                                                   {{"name", "dir\\file"}, {"data", "x"}}}));
    ASSERT_EQ(update::installNow(release, program).stage, update::Installed);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(program + "/pipe")));
    EXPECT_EQ(readFile(program + "/dir/file"), "x");
}

}  // namespace
