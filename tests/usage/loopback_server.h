#pragma once
// A small HTTP server on 127.0.0.1 at an ephemeral port, for the upload tests. It answers a fixed
// number of connections, one scripted reply each, in order; every wait ends when the server goes
// away.
#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "usage/service.h"

// A delay or stall that lasts until Release() or until the server goes away.
inline constexpr int kForever = INT_MAX;

struct LoopbackReply {
    int delayMs = 0;    // wait before replying
    std::string bytes;  // sent as they are
    int stallMs = 0;    // wait after sending, before closing
};

struct LoopbackRequest {
    std::string method, path, body;
    std::map<std::string, std::string> headers;  // names in lower case
};

// A complete reply with the status and the body.
std::string HttpReply(int status, const std::string& body);

class LoopbackServer {
  public:
    explicit LoopbackServer(std::vector<LoopbackReply> replies);
    ~LoopbackServer();
    int Port() const { return port_; }
    // The requests received so far.
    std::vector<LoopbackRequest> Requests() const;
    // Ends the next (or current) delay or stall that lasts any time, so a test lets the reply
    // go once it has seen what it waits for.
    void Release() { release_ = true; }

  private:
    void Serve();
    bool Wait(int ms);  // false when stopped meanwhile

    std::vector<LoopbackReply> replies_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> release_{false};
    mutable std::mutex mutex_;
    std::vector<LoopbackRequest> requests_;
    std::thread thread_;
};

// The usage service at the server: a test key, no proxy, and time-outs a loaded machine never
// meets (a case about a time-out sets a short one and a server that stalls for good).
UsageServiceSettings LoopbackService(const LoopbackServer& server);
