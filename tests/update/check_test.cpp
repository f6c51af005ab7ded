// The release check: answers of the loopback server and the release answer's fields.
#include "tests/update/fixture.h"
#include "update/update.h"

namespace {

using namespace updatetest;

// Has to name the same repository as update::repository(), since the server's routes are keyed by
// path and checkNow() appends this one to the API address.
const std::string kPath = "/repos/gridfall-test/gridfall/releases/latest";

using UpdateCheck = ServerSuite;

// All steps share the suite's one server and one path, so their order matters: each route()
// replaces the answer before it, and the address is changed only after the last case that needs
// the server.
TEST_F(UpdateCheck, AnswersOfTheServer) {
    // The package for another platform comes first, so taking the first asset instead of matching
    // kAssetName would fail the name, url and size checks below.
    json newer = {{"tag_name", "v1.5"},
                  {"html_url", "https://example.org/releases/v1.5"},
                  {"body", "notes of 1.5"},
                  {"assets",
                   {{{"name", "Gridfall-windows-x64.zip"}, {"browser_download_url", "https://x/win"}},
                    {{"name", update::kAssetName},
                     {"browser_download_url", "https://example.org/dl/g.zip"},
                     {"size", 1234},
                     {"digest", "sha256:" + std::string(64, 'e')}}}}};
    server->route(kPath, {{"body", newer.dump()}});
    update::Release r = update::checkNow();
    EXPECT_EQ(r.status, update::Available);
    EXPECT_EQ(r.latestTag, "v1.5");
    EXPECT_EQ(r.releasePage, "https://example.org/releases/v1.5");
    EXPECT_EQ(r.notes, "notes of 1.5");
    EXPECT_EQ(r.package.name, update::kAssetName);
    EXPECT_EQ(r.package.url, "https://example.org/dl/g.zip");
    EXPECT_EQ(r.package.size, 1234u);
    // The digest is stored without its "sha256:" prefix, leaving the 64 hex digits.
    EXPECT_EQ(r.package.sha256, std::string(64, 'e'));
    EXPECT_TRUE(r.error.empty());

    // The last logged request is the one checkNow() just made; further checks would append to the
    // log. The v1.4 sent here is also why v1.5 counts as newer above and v1.4 as up to date below.
    json headers = server->requests().back()["headers"];
    EXPECT_EQ(headers["User-Agent"], "Gridfall/v1.4");
    EXPECT_EQ(headers["Accept"], "application/vnd.github+json");
    EXPECT_EQ(headers["X-GitHub-Api-Version"], "2022-11-28");

    // The answer is a route description for the test server (status, body), so the release JSON
    // sits inside it as dumped text.
    struct Case {
        json answer;
        update::Status status;
        const char* error;
    };
    // Well-formed JSON of a little over 9 MiB (9 << 20 is 9437184 bytes of notes). Its v2 tag
    // would make it Available if it were parsed, so the expected error can only come from its
    // length.
    std::string big = json{{"tag_name", "v2"}, {"body", std::string(9 << 20, 'n')}}.dump();
    // Here the padding follows the closing brace. A reader that silently cut the answer short
    // would still hold a complete v2 release, so this case shows that an overlong answer is
    // refused, not truncated.
    std::string padded = json{{"tag_name", "v2"}}.dump() + std::string(9 << 20, ' ');
    // A missing release (404) is a state of its own with no error text. The 201 case carries a
    // usable v2 body and must still fail, so the status is judged before the body.
    for (const Case& c : std::vector<Case>{
             {{{"body", json{{"tag_name", "v1.4"}}.dump()}}, update::UpToDate, ""},
             {{{"status", 404}}, update::NoRelease, ""},
             {{{"status", 403}}, update::Error, "GitHub answered 403 (rate limit; try later)"},
             {{{"status", 429}}, update::Error, "GitHub answered 429 (rate limit; try later)"},
             {{{"status", 500}}, update::Error, "GitHub answered 500"},
             {{{"status", 201}, {"body", json{{"tag_name", "v2"}}.dump()}}, update::Error, "GitHub answered 201"},
             {{{"body", "{not json"}}, update::Error, "unexpected answer from GitHub"},
             {{{"body", "[{\"tag_name\":\"v2\"}]"}}, update::Error, "unexpected answer from GitHub"},
             {{{"body", "{\"tag_name\":2}"}}, update::Error, "unexpected answer from GitHub"},
             {{{"body", "{\"name\":\"v2\"}"}}, update::Error, "unexpected answer from GitHub"},
             {{{"body", big}}, update::Error, "unexpected answer from GitHub"},
             {{{"body", padded}}, update::Error, "unexpected answer from GitHub"},
         }) {
        server->route(kPath, c.answer);
        update::Release got = update::checkNow();
        // Only the first 80 characters are printed, because two of the answers are over 9 MiB.
        EXPECT_EQ(got.status, c.status) << c.answer.dump().substr(0, 80);
        EXPECT_EQ(got.error, c.error) << c.answer.dump().substr(0, 80);
    }

    // No answer: the client's text.
    setenv("GRIDFALL_UPDATE_API", "https://127.0.0.1:1", 1);
    // The address is read from the environment on each check, so setenv takes effect at once. Only
    // the start of the message is compared, leaving the client's error number open.
    update::Release none = update::checkNow();
    EXPECT_EQ(none.status, update::Error);
    EXPECT_EQ(none.error.rfind("no connection to 127.0.0.1 (error ", 0), 0u) << none.error;
    setenv("GRIDFALL_UPDATE_API", "https://127.0.0.1:1/a b", 1);
    // The space makes the address itself unacceptable, which is reported with the full address
    // instead of as a failed connection.
    EXPECT_EQ(update::checkNow().error,
              "unexpected address https://127.0.0.1:1/a b/repos/gridfall-test/gridfall/releases/latest");
    // SetUpTestSuite sets the address only once, so it is put back for any test of this suite that
    // runs later in the process.
    setenv("GRIDFALL_UPDATE_API", server->base().c_str(), 1);
}

// Feeds parseRelease() directly, so no server or network is needed; the repository name is used
// for the fallback release page.
TEST(UpdateReleaseAnswer, Fields) {
    const std::string repo = "owner/name";
    // Called with {} the argument is a JSON null, not an empty object, and update() would throw on
    // it; hence the is_object() test.
    auto asset = [](json extra) {
        json a = {{"name", update::kAssetName}};
        if (extra.is_object()) a.update(extra);
        return a;
    };
    struct Case {
        const char* what;
        json answer;
        std::function<void(const update::Release&)> check;
    };
    std::vector<Case> cases = {
        {"page not https", {{"tag_name", "v1"}, {"html_url", "http://x/r"}},
         [&](const update::Release& r) { EXPECT_EQ(r.releasePage, "https://github.com/owner/name/releases/latest"); }},
        {"no page", {{"tag_name", "v1"}},
         [&](const update::Release& r) { EXPECT_EQ(r.releasePage, "https://github.com/owner/name/releases/latest"); }},
        {"page not a string", {{"tag_name", "v1"}, {"html_url", 5}, {"body", 7}},
         [&](const update::Release& r) {
             // An optional field of the wrong type counts as absent: the page falls back to the
             // repository's address and the notes stay empty.
             EXPECT_EQ(r.releasePage, "https://github.com/owner/name/releases/latest");
             EXPECT_EQ(r.notes, "");
         }},
        {"negative size", {{"tag_name", "v2"}, {"assets", {asset({{"size", -5}})}}},
         [](const update::Release& r) {
             // A bad size does not discard the asset; only the size becomes 0. Converted to 64
             // unsigned bits, -5 would become 18446744073709551611.
             EXPECT_EQ(r.package.name, update::kAssetName);
             EXPECT_EQ(r.package.size, 0u);
         }},
        {"fractional size", {{"tag_name", "v2"}, {"assets", {asset({{"size", 5.5}})}}},
         [](const update::Release& r) { EXPECT_EQ(r.package.size, 0u); }},
        {"size as text", {{"tag_name", "v2"}, {"assets", {asset({{"size", "5"}})}}},
         [](const update::Release& r) { EXPECT_EQ(r.package.size, 0u); }},
        {"other digest", {{"tag_name", "v2"}, {"assets", {asset({{"digest", "sha512:abc"}})}}},
         [](const update::Release& r) { EXPECT_EQ(r.package.sha256, ""); }},
        {"bare sha256:", {{"tag_name", "v2"}, {"assets", {asset({{"digest", "sha256:"}})}}},
         [](const update::Release& r) { EXPECT_EQ(r.package.sha256, ""); }},
        {"later asset wins",
         {{"tag_name", "v2"},
          {"assets",
           {asset({{"browser_download_url", "https://a"}, {"size", 1}, {"digest", "sha256:aaa"}}), "not an object",
            asset({{"browser_download_url", "https://b"}, {"size", 2}}), {{"name", "other.zip"}, {"size", 9}}}}},
         [](const update::Release& r) {
             // Matching assets are merged field by field: url and size come from the second, the
             // digest stays from the first. The string between them and the other.zip entry change
             // nothing.
             EXPECT_EQ(r.package.url, "https://b");
             EXPECT_EQ(r.package.size, 2u);
             EXPECT_EQ(r.package.sha256, "aaa");  // the later one has no digest
         }},
        {"later digest wins",
         {{"tag_name", "v2"}, {"assets", {asset({{"digest", "sha256:aaa"}}), asset({{"digest", "sha256:bbb"}})}}},
         [](const update::Release& r) { EXPECT_EQ(r.package.sha256, "bbb"); }},
        {"no asset", {{"tag_name", "v2"}, {"assets", {{{"name", "Gridfall-windows-x64.zip"}}}}},
         [](const update::Release& r) {
             // A newer release without a matching package is still Available and no error; the
             // empty package name is what tells the two apart.
             EXPECT_EQ(r.status, update::Available);
             EXPECT_EQ(r.package.name, "");
             EXPECT_TRUE(r.error.empty());
         }},
        {"assets not an array", {{"tag_name", "v2"}, {"assets", asset({})}},
         [](const update::Release& r) { EXPECT_EQ(r.package.name, ""); }},
        {"tag without digits", {{"tag_name", "nightly"}},
         [](const update::Release& r) { EXPECT_EQ(r.status, update::UpToDate); }},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, which would otherwise show only the line inside its
        // lambda.
        SCOPED_TRACE(c.what);
        c.check(update::parseRelease(c.answer.dump(), repo));
    }
}

TEST(UpdateRepository, Names) {
    struct Case {
        std::string name;
        bool valid;
    };
    // 100 + 1 + 99 characters make exactly 200, the longest name accepted; one more is refused in
    // the table.
    std::string long200 = std::string(100, 'o') + "/" + std::string(99, 'n');
    // A valid name has one slash with text on both sides. Single dots pass but ".." does not, and
    // neither do a space, a percent sign or a trailing newline.
    for (const Case& c : std::vector<Case>{{"owner/name", true},
                                           {"a-b.c_d/E-9", true},
                                           {long200, true},
                                           {long200 + "x", false},
                                           {"a/b/c", false},
                                           {"/a", false},
                                           {"a/", false},
                                           {"a..b/c", false},
                                           {"a b/c", false},
                                           {"", false},
                                           {"ab", false},
                                           {"a/b\n", false},
                                           {"a/b%2f", false}}) {
        EXPECT_EQ(update::isValidRepository(c.name), c.valid) << c.name;
    }
    EXPECT_EQ(update::repository(), "gridfall-test/gridfall");  // from the test's environment
}

}  // namespace
