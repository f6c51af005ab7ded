// The release check: the latest release of the repository, from the release host's REST API.
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "runtime/log.h"
#include "update/internal.h"
#include "update/update.h"

namespace update {

namespace {

// A check builds the address of the latest release from the repository name and the API base, both
// of which an environment variable can replace. checkNow turns the HTTP result into a Release, and
// a 200 answer goes through parseRelease, which tests the type of each JSON field before reading
// it. checkThread runs one check, logs the outcome and publishes it. Failures travel as a status
// with an error text.
constexpr const char* kDefaultRepository = "tessary-games/gridfall";
constexpr const char* kPublicApi = "https://api.github.com";
constexpr const char* kWebRoot = "https://github.com/";
// 8,388,607 bytes, one short of 8 MiB.
constexpr size_t kMaxAnswer = 0x7FFFFF;

// An unset variable and an empty one give the same result, and callers then use their default.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool isAsciiWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '/';
}

}  // namespace

// Accepts exactly one slash with text on both sides: "owner/name" passes, while "owner/", "/name"
// and "a/b/c" do not. The name becomes part of a URL path, so characters with a meaning there,
// such as "?" or "%", and the sequence ".." are refused.
bool isValidRepository(std::string_view name) {
    if (name.empty() || name.size() > 200) return false;
    size_t slash = name.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash == name.size() - 1) return false;
    if (name.find('/', slash + 1) != std::string_view::npos) return false;
    for (char c : name) {
        if (!isAsciiWordChar(c)) return false;
    }
    return name.find("..") == std::string_view::npos;
}

std::string repository() {
    // The variable is read on the first call and the result kept, so later changes to it have no
    // effect. The string is leaked so that a thread still running at process exit can use it.
    static const std::string& value = *[] {
        std::string v = environment("GRIDFALL_UPDATE_REPO");
        return new std::string(v.empty() ? std::string(kDefaultRepository) : v);  // never freed
    }();
    return value;
}

std::string apiOverride() { return environment("GRIDFALL_UPDATE_API"); }

std::string apiBase() {
    std::string override = apiOverride();
    return override.empty() ? std::string(kPublicApi) : override;
}

std::string webRoot() { return kWebRoot; }

Release parseRelease(std::string_view body, const std::string& repo) {
    using nlohmann::json;
    Release release;
    // With false as the third argument, malformed JSON yields a discarded value instead of an
    // exception. That value is not an object, so it takes the error path below.
    json answer = json::parse(body, nullptr, false);
    if (!answer.is_object() || !answer.contains("tag_name") || !answer["tag_name"].is_string()) {
        release.status = Error;
        release.error = "unexpected answer from GitHub";
        return release;
    }
    release.latestTag = answer["tag_name"].get<std::string>();
    auto page = answer.find("html_url");
    // A link that is missing or not https is replaced by an address built from the repository
    // name.
    if (page != answer.end() && page->is_string() && page->get_ref<const std::string&>().rfind("https://", 0) == 0)
        release.releasePage = page->get<std::string>();
    else
        release.releasePage = webRoot() + repo + "/releases/latest";
    auto notes = answer.find("body");
    if (notes != answer.end() && notes->is_string()) release.notes = notes->get<std::string>();
    auto assets = answer.find("assets");
    if (assets != answer.end() && assets->is_array()) {
        // An asset counts only if its name equals kAssetName exactly. Without a match the package
        // keeps its default values, while the release status is still set from the tag.
        for (const json& asset : *assets) {
            if (!asset.is_object()) continue;
            auto name = asset.find("name");
            if (name == asset.end() || !name->is_string() || name->get_ref<const std::string&>() != kAssetName)
                continue;
            Package& p = release.package;
            p.name = kAssetName;
            auto url = asset.find("browser_download_url");
            p.url = url != asset.end() && url->is_string() ? url->get<std::string>() : "";
            auto size = asset.find("size");
            p.size = 0;
            // A size that is missing, negative or not an integer stays 0.
            if (size != asset.end() && size->is_number_unsigned()) p.size = size->get<uint64_t>();
            else if (size != asset.end() && size->is_number_integer() && size->get<int64_t>() >= 0)
                p.size = uint64_t(size->get<int64_t>());
            auto digest = asset.find("digest");
            if (digest != asset.end() && digest->is_string()) {
                const std::string& d = digest->get_ref<const std::string&>();
                // The prefix is 7 characters long, so a digest of "sha256:ab12" is stored as
                // "ab12".
                if (d.size() > 6 && d.rfind("sha256:", 0) == 0) p.sha256 = d.substr(7);
            }
        }
    }
    release.status = isNewer(release.latestTag, currentVersion()) ? Available : UpToDate;
    return release;
}

Release checkNow() {
    Release release;
    std::string repo = repository();
    if (!isValidRepository(repo)) {
        release.status = Error;
        release.error = "invalid repository name";
        return release;
    }
    std::string body;
    std::string error;
    int status = httpGetString(apiBase() + "/repos/" + repo + "/releases/latest", body, error);
    if (status == 200) {
        if (body.size() > kMaxAnswer) {
            release.status = Error;
            release.error = "unexpected answer from GitHub";
            return release;
        }
        return parseRelease(body, repo);
    }
    // A 404 is reported as having no release, not as an error.
    if (status == 404) {
        release.status = NoRelease;
        return release;
    }
    release.status = Error;
    // Status 0 means that no HTTP answer arrived; the text from httpGetString then explains why.
    if (status != 0) {
        release.error = "GitHub answered " + std::to_string(status);
        if (status == 403 || status == 429) release.error += " (rate limit; try later)";
    } else {
        release.error = error;
    }
    return release;
}

void checkThread() {
    Release release = checkNow();
    // The tag is text from the network, so it goes through printable before it reaches the log.
    diag::log(diag::kInfo, "update check: state %d, latest %s, package %s %s", int(release.status),
              detail::printable(release.latestTag).c_str(), release.package.name.c_str(),
              detail::printable(release.error).c_str());
    detail::publishRelease(release);
}

}  // namespace update
