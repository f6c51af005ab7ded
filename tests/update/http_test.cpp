// The HTTP client against the loopback server: addresses, certificates, redirects, broken
// transfers and sinks.
#include "tests/update/fixture.h"
#include "update/update.h"

namespace {

using namespace updatetest;

class UpdateHttp : public ServerSuite {
protected:
    void SetUp() override {
        server->clearRoutes();
        server->forgetRequests();
    }

    struct Answer {
        int status;
        std::string body;
        std::string error;
    };
    static Answer get(const std::string& address, bool api = false) {
        Answer a;
        a.status = update::httpGet(
            address, api,
            [&](const uint8_t* data, size_t size) {
                a.body.append(reinterpret_cast<const char*>(data), size);
                return true;
            },
            a.error);
        return a;
    }
};

TEST_F(UpdateHttp, AddressesAreCheckedBeforeAnyRequest) {
    std::string base = server->url("/");
    std::string exact = base + std::string(2000 - base.size(), 'a');
    server->route("/" + std::string(2000 - base.size(), 'a'), {{"body", "ok"}});
    EXPECT_TRUE(update::isSafeUrl(exact));
    Answer ok = get(exact);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "ok");

    for (const std::string& bad : {exact + "a", base + "a b", base + "a\"b", std::string(), base + "\xc3\xa9",
                                   base + "a\nb", base + "a#b", std::string("http://example.com/x"),
                                   std::string("ftp://127.0.0.1/x"), std::string("file:///etc/passwd"),
                                   std::string("https//127.0.0.1/x")}) {
        Answer a = get(bad);
        EXPECT_EQ(a.status, 0) << bad;
        EXPECT_EQ(a.error, "unexpected address " + bad);
    }
    EXPECT_FALSE(update::isSafeUrl(base + "a b"));
    EXPECT_EQ(server->requests().size(), 1u);  // only the exact one
}

TEST_F(UpdateHttp, StatusesAndHeaders) {
    server->route("/a", {{"status", 404}, {"body", "gone"}});
    Answer missing = get(server->url("/a"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.error.empty());
    server->route("/a", {{"status", 500}});
    EXPECT_EQ(get(server->url("/a")).status, 500);

    server->route("/a", {{"body", "x"}});
    get(server->url("/a"), true);
    get(server->url("/a"), false);
    std::vector<json> seen = server->requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2]["headers"]["User-Agent"], "Gridfall/v1.4");
    EXPECT_EQ(seen[2]["headers"]["Accept"], "application/vnd.github+json");
    EXPECT_EQ(seen[2]["headers"]["X-GitHub-Api-Version"], "2022-11-28");
    EXPECT_EQ(seen[3]["headers"]["User-Agent"], "Gridfall/v1.4");
    EXPECT_FALSE(seen[3]["headers"].contains("X-GitHub-Api-Version"));
    EXPECT_NE(seen[3]["headers"].value("Accept", ""), "application/vnd.github+json");
    EXPECT_EQ(update::userAgent(), "Gridfall/v1.4");
}

TEST_F(UpdateHttp, CertificatesAreChecked) {
    // Signed by an authority nobody trusts, or for another host name: no connection.
    for (const char* cert : {"rogue", "wronghost"}) {
        Server other(cert);
        ASSERT_TRUE(other.running());
        other.route("/a", {{"body", "x"}});
        std::string error = "earlier";
        Answer a = get(other.url("/a"));
        EXPECT_EQ(a.status, 0) << cert;
        EXPECT_EQ(a.error.rfind("no connection to 127.0.0.1 (error ", 0), 0u) << a.error;
        EXPECT_TRUE(other.requests().empty()) << cert;
    }
    // "no connection" is written only into an empty error text.
    Server rogue("rogue");
    std::string error = "earlier";
    EXPECT_EQ(update::httpGet(rogue.url("/a"), false, [](const uint8_t*, size_t) { return true; }, error), 0);
    EXPECT_EQ(error, "earlier");
}

TEST_F(UpdateHttp, PlainHttpOnlyToLoopbackAndRedirectsOnlyToHttps) {
    Server plain("");
    ASSERT_TRUE(plain.running());
    plain.route("/a", {{"body", "plain"}});
    EXPECT_EQ(get(plain.url("/a")).body, "plain");  // http to 127.0.0.1 is allowed
    EXPECT_EQ(get("http://localhost:" + plain.url("/a").substr(plain.url("/a").rfind(':') + 1)).body, "plain");

    server->route("/file", {{"body", "arrived"}});
    Answer two = get(server->url("/redirect/2/file"));
    EXPECT_EQ(two.status, 200);
    EXPECT_EQ(two.body, "arrived");
    Answer six = get(server->url("/redirect/6/file"));
    EXPECT_EQ(six.status, 302);
    EXPECT_EQ(server->requestCount("/redirect/0/file"), 1u);  // the 6th redirect is not followed

    server->route("/down", {{"status", 302}, {"headers", {{"Location", plain.url("/a")}}}});
    Answer down = get(server->url("/down"));
    EXPECT_EQ(down.status, 302);
    EXPECT_NE(down.body, "plain");
    EXPECT_EQ(plain.requestCount("/a"), 2u);  // only the two direct requests
}

TEST_F(UpdateHttp, BrokenTransfersAreInterrupted) {
    update::setStallSeconds(1);
    std::string body(200000, 'b');
    server->route("/stall", {{"body", body}, {"mode", "stall"}});
    server->route("/short", {{"body", body}, {"mode", "short"}});
    for (const char* path : {"/stall", "/short"}) {
        Answer a = get(server->url(path));
        EXPECT_EQ(a.status, 0) << path;
        EXPECT_EQ(a.error, "the download was interrupted") << path;
    }
    update::setStallSeconds(30);
}

TEST_F(UpdateHttp, SinksAndStringBodies) {
    std::string body(1 << 20, 'c');
    server->route("/big", {{"body", body}});
    int chunks = 0;
    std::string error;
    int status = update::httpGet(server->url("/big"), false,
                                 [&](const uint8_t*, size_t size) {
                                     EXPECT_GE(size, 1u);
                                     EXPECT_LE(size, 65536u);
                                     ++chunks;
                                     return false;
                                 },
                                 error);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(chunks, 1);
    EXPECT_TRUE(error.empty());

    // A string body keeps the first 8,388,607 bytes and at most one chunk more.
    server->route("/huge", {{"body", std::string(9 << 20, 'd')}});
    std::string text = "kept:";
    EXPECT_EQ(update::httpGetString(server->url("/huge"), text, error), 200);
    EXPECT_GT(text.size(), 0x7FFFFFu);
    EXPECT_LE(text.size(), 0x7FFFFFu + 65536u);
    EXPECT_EQ(text.rfind("kept:d", 0), 0u);
}

}  // namespace
