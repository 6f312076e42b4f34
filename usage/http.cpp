/*
 * Sends one synchronous HTTP request through a libcurl easy handle and returns the reply as
 * UTF-16. SendInfoData builds the URL and the UTF-8 body, then calls Perform, which sets up the
 * handle and runs it. Perform's three callbacks share one Exchange: OnBody collects the reply
 * within the size limit, OnHeader tracks whether the final headers are complete, and OnProgress
 * stops the transfer on abort or stall. Perform maps the curl result and those flags to a kHttp
 * code, and only a completed reply is checked as UTF-8 and converted.
 */
#include "usage/http.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "platform/text/utf.h"

namespace {

using Clock = std::chrono::steady_clock;

// State of one transfer, shared by the callbacks through curl's user pointer; service must be set
// before Perform runs, since every callback reads through it.
struct Exchange {
    const UsageServiceSettings* service = nullptr;
    std::string received;
    bool headersDone = false;
    bool stalled = false;
    curl_off_t lastUp = 0, lastDown = 0;
    Clock::time_point lastProgress = Clock::now();
};

// A chunk that would take the total past maxReplyBytes is refused, so a reply of exactly the limit
// still passes. Example: with a limit of 1000, 900 bytes held and 200 arriving gives 1100, and the
// transfer stops.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (ex->received.size() + n > ex->service->maxReplyBytes) return 0;  // ends with an error
    ex->received.append(data, n);
    ex->lastProgress = Clock::now();
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    ex->lastProgress = Clock::now();
    // The blank line after the final response's headers (an interim 1xx reply restarts them).
    if (n == 2 && data[0] == '\r' && data[1] == '\n')
        ex->headersDone = true;
    else if (n >= 5 && std::string_view(data, 5) == "HTTP/")
        ex->headersDone = false;
    return n;
}

// Ends the exchange when nothing moved for the transfer time-out, or when asked to abort.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    // A nonzero return makes curl stop the transfer; Perform reports that as kHttpReadTimedOut
    // only when stalled and headersDone are both set.
    auto* ex = static_cast<Exchange*>(user);
    if (ex->service->abort && ex->service->abort->load()) return 1;
    const Clock::time_point now = Clock::now();
    if (down != ex->lastDown || up != ex->lastUp) {
        ex->lastDown = down;
        ex->lastUp = up;
        ex->lastProgress = now;
        return 0;
    }
    // Example: with 30000 ms and both counters unchanged, the check trips once more than 30 s have
    // passed since the last activity; OnBody and OnHeader also count as activity.
    if (now - ex->lastProgress > std::chrono::milliseconds(ex->service->transferTimeoutMs)) {
        ex->stalled = true;
        return 1;
    }
    return 0;
}

// call_once keeps curl_global_init to a single call across threads.
void InitialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        if (curl) curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
    }
};

// Performs the exchange; the error code.
int Perform(const UsageServiceSettings& service, const std::string& url, const std::string& body,
            bool post, Exchange& ex) {
    InitialiseCurl();
    EasyHandle h;
    if (!h.curl) return kHttpFailed;
    // The empty "Expect:" header stops curl from sending Expect: 100-continue with a POST body.
    for (const char* header :
         {"Content-Type:application/json", "Accept:application/json", "Expect:"}) {
        // On failure curl_slist_append returns null and leaves the old list intact, so the head is
        // replaced only on success.
        curl_slist* list = curl_slist_append(h.headers, header);
        if (!list) return kHttpFailed;
        h.headers = list;
    }
    CURL* c = h.curl;
    bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_USERAGENT, "SEND INFO") == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // Redirects are not followed; a 3xx reply counts as a completed exchange.
    ok = ok && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    // Certificates are always checked when the service is reached over HTTPS.
    ok = ok && curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, service.connectTimeoutMs) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex) == CURLE_OK;
    if (!service.noProxy.empty())
        ok = ok && curl_easy_setopt(c, CURLOPT_NOPROXY, service.noProxy.c_str()) == CURLE_OK;
    if (post) {
        ok = ok && curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK;
        // curl reads the body buffer during the perform without copying it; the explicit length
        // sends exactly its bytes, none for an empty body.
        ok = ok && curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                                    static_cast<curl_off_t>(body.size())) == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str()) == CURLE_OK;
    } else {
        ok = ok && curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    }
    if (!ok) return kHttpFailed;
    ex.lastProgress = Clock::now();
    const CURLcode result = curl_easy_perform(c);
    if (result == CURLE_OK) return kHttpOk;
    // A stall before the final headers, a refused chunk, an abort and every other curl error all
    // give kHttpFailed.
    if (ex.stalled && ex.headersDone) return kHttpReadTimedOut;
    return kHttpFailed;
}

}  // namespace

// Walks the text one sequence at a time, taking the length from the lead byte and collecting the
// value from the continuation bytes. Examples: C0 AF gives 0x2F, below the two-byte minimum of
// 0x80, so it is overlong; ED A0 80 gives 0xD800, a surrogate; F4 90 80 80 gives 0x110000, past
// the range.
bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        uint32_t cp = 0, min = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        // Lead bytes C0 to DF start two-byte sequences, E0 to EF three-byte ones and F0 to F7
        // four-byte ones; any other byte of 0x80 or more fails.
        if ((b & 0xE0) == 0xC0) {
            len = 2;
            cp = b & 0x1F;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
            min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            cp = b & 0x07;
            min = 0x10000;
        } else
            return false;
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cont = static_cast<unsigned char>(s[i + k]);
            if ((cont & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cont & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

void SendInfoData(const UsageServiceSettings& service, std::string_view path,
                  std::string_view endpoint, std::u16string_view body, std::u16string& reply,
                  int& error, bool post) {
    error = kHttpOk;
    try {
        if (!service.Configured()) {
            error = kHttpFailed;
            return;
        }
        const std::string url = service.scheme + "://" + service.host + ":" +
                                std::to_string(service.port) + std::string(path) +
                                std::string(endpoint);
        Exchange ex;
        ex.service = &service;
        error = Perform(service, url, platform::Utf16ToUtf8(body), post, ex);
        // A failed exchange or an empty reply leaves reply as the caller passed it.
        if (error != kHttpOk || ex.received.empty()) return;
        if (!IsValidUtf8(ex.received)) {
            error = kHttpFailed;
            return;
        }
        reply = platform::Utf8ToUtf16(ex.received);
    } catch (...) {
        error = kHttpFailed;
    }
}
