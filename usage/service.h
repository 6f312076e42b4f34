#pragma once
// Where the usage service is and how requests to it are made. The host, port, scheme and the
// challenge key are build settings (CMake cache variables SK_USAGE_HOST, SK_USAGE_PORT,
// SK_USAGE_SCHEME, SK_USAGE_KEY) with no value in the source tree: with no host or no key,
// nothing is sent.
#include <atomic>
#include <string>

struct UsageServiceSettings {
    std::string scheme = "http";  // "http" or "https"
    std::string host;
    int port = 80;
    std::string key;  // challenge key; its first 16 bytes are the cipher key
    std::string path = "/agreementinfoapi/api/";
    std::string challengeEndpoint = "ds";
    std::string reportEndpoint = "sr";
    // Connecting, and any wait without progress while sending or receiving.
    long connectTimeoutMs = 10000;
    long transferTimeoutMs = 10000;
    // Replies are two small JSON objects; a larger one is a failure.
    size_t maxReplyBytes = 64 * 1024;
    // Hosts reached without the environment's proxy (libcurl's no-proxy list); empty: none.
    std::string noProxy;
    // When set and true, a request in flight is abandoned (error 4000).
    const std::atomic<bool>* abort = nullptr;

    // The values the program was built with.
    static UsageServiceSettings FromBuild();
    // Whether requests may be made at all: a host, a key of 16 bytes or more, a known scheme.
    bool Configured() const;
};
