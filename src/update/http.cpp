// A small blocking HTTPS GET over libcurl, shared by the release check and the installer.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "update/update.h"

namespace update {

namespace {

constexpr size_t kMaxAddress = 2000;
// The size is tested before the append, so a body can end above this limit by as much as one
// chunk.
constexpr size_t kMaxStringBody = 0x7FFFFF;

// Never freed, like the other state detached threads read.
std::mutex& trustMutex = *new std::mutex;
// Guarded by trustMutex. httpGet copies it under the lock and transfers without holding it.
std::string& trustFile = *new std::string;
// Read once while a transfer is set up, so a change reaches the next transfer, not a running one.
// libcurl takes 0 as no stall limit.
std::atomic<long> stallSeconds{30};

struct Transfer {
    const ChunkSink* sink;
    // Tells a stop asked for by the sink from a real failure, since curl_easy_perform returns an
    // error code for both.
    bool stopped = false;
};

// libcurl passes 1 as the element size, so count is in bytes. A return value other than count
// makes libcurl end the transfer.
size_t writeChunk(char* data, size_t, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (count == 0) return 0;
    if (!(*transfer->sink)(reinterpret_cast<const uint8_t*>(data), count)) {
        transfer->stopped = true;
        return 0;  // ends the transfer
    }
    return count;
}

bool isLoopback(const std::string& host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    // 127.0.0.0/8 as a dotted quad.
    unsigned a, b, c, d;
    char tail;
    return std::sscanf(host.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 &&
           b < 256 && c < 256 && d < 256;
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

bool splitUrl(const std::string& address, UrlParts& parts) {
    // libcurl's own parser splits the address, so httpGet judges the scheme and host as the
    // transfer will read them.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool ok = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    if (ok) {
        parts.scheme = scheme;
        parts.host = host;
    }
    curl_free(scheme);
    curl_free(host);
    return ok;
}

}  // namespace

void setTrustFile(const std::string& path) {
    std::lock_guard lock(trustMutex);
    trustFile = path;
}

void setStallSeconds(long seconds) { stallSeconds.store(seconds); }

std::string userAgent() { return std::string("Gridfall/") + currentVersion(); }

bool isSafeUrl(std::string_view address) {
    if (address.size() > kMaxAddress) return false;
    for (char c : address) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::strchr(":/._~%-+=?&", c) != nullptr;
        // strchr also finds the zero that ends its list, so a zero byte in the address has to be
        // refused separately.
        if (!ok || c == '\0') return false;
    }
    return true;
}

// Returns the HTTP status, 404 and the like included, or 0 with `error` set when there is no
// usable answer.
int httpGet(const std::string& address, bool api, const ChunkSink& sink, std::string& error) {
    UrlParts parts;
    if (!isSafeUrl(address) || !splitUrl(address, parts) ||
        !(parts.scheme == "https" || (parts.scheme == "http" && isLoopback(parts.host)))) {
        error = "unexpected address " + address;
        return 0;
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        if (error.empty()) error = "no connection to " + parts.host + " (error " + std::to_string(CURLE_FAILED_INIT) + ")";
        return 0;
    }
    std::string trust;
    {
        std::lock_guard lock(trustMutex);
        trust = trustFile;
    }
    Transfer transfer{&sink};
    curl_slist* headers = nullptr;
    if (api) {
        headers = curl_slist_append(headers, "Accept: application/vnd.github+json");
        headers = curl_slist_append(headers, "X-GitHub-Api-Version: 2022-11-28");
    }
    std::string agent = userAgent();
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, parts.scheme == "http" ? "http" : "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // This covers redirects alone: a transfer begun over loopback http can be led on to https and
    // nothing else.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!trust.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, trust.c_str());
        // Drops the default certificate folder, so the given file is the sole source of roots.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 20000L);
    // The total time has no limit. A transfer is given up when it stays below 1 byte per second
    // for the stall time.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds.load());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeChunk);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // libcurl keeps a pointer to this list instead of a copy, so it is freed after the handle.
    curl_slist_free_all(headers);

    // A stop by the sink makes the transfer fail for libcurl, yet the caller still gets the real
    // status.
    if (code == CURLE_OK || transfer.stopped) return int(status);
    if (status >= 300 && status < 400) return int(status);  // a redirect not followed
    if (status > 0) {
        error = "the download was interrupted";
        return 0;
    }
    if (error.empty()) error = "no connection to " + parts.host + " (error " + std::to_string(int(code)) + ")";
    return 0;
}

int httpGetString(const std::string& address, std::string& body, std::string& error) {
    ChunkSink sink = [&body](const uint8_t* data, size_t size) {
        if (body.size() <= kMaxStringBody) body.append(reinterpret_cast<const char*>(data), size);
        // Past the limit the rest is not needed: the answer is refused either way.
        return body.size() <= kMaxStringBody;
    };
    int status = httpGet(address, true, sink, error);
    return status;
}

}  // namespace update
