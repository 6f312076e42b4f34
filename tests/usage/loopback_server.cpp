#include "tests/usage/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace {

// Limits that only keep a hung case from stalling the suite.
constexpr int kAcceptWaitMs = 60000;  // per connection, then the server gives up
constexpr int kReadWaitMs = 60000;

// Reads what arrives next; false when the peer closed, the server stops or time ran out.
bool ReadSome(int fd, std::string& into, const std::atomic<bool>& stop) {
    // Polls in 20 ms slices, so a stop request is noticed within one slice instead of only after
    // the full wait.
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    for (int waited = 0; ready == 0 && waited < kReadWaitMs && !stop; waited += 20)
        ready = poll(&p, 1, 20);
    // A poll error and a timeout both end reading, just like a closed peer.
    if (ready <= 0) return false;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
}

LoopbackRequest ReadRequest(int fd, const std::atomic<bool>& stop) {
    LoopbackRequest r;
    std::string data;
    size_t end;
    // Reads until the blank line that ends the headers. A peer that closes earlier leaves an empty
    // request, which Serve still records.
    while ((end = data.find("\r\n\r\n")) == std::string::npos)
        if (!ReadSome(fd, data, stop)) return r;
    const std::string head = data.substr(0, end);
    std::string rest = data.substr(end + 4);
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    // The path is whatever lies between the first two spaces of the request line.
    const size_t s1 = first.find(' '), s2 = first.find(' ', s1 + 1);
    r.method = first.substr(0, s1);
    r.path = first.substr(s1 + 1, s2 - s1 - 1);
    // Walks the header lines; for the last one next is npos, so substr takes the rest of the head.
    // A repeated header name keeps its last value.
    while (lineEnd != std::string::npos) {
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line = head.substr(lineEnd + 2, next - lineEnd - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            r.headers[name] = line.substr(v);
        }
        lineEnd = next;
    }
    const auto length = r.headers.find("content-length");
    // Without content-length the body is whatever already followed the headers; a non-numeric
    // length makes stoul throw.
    const size_t want = length == r.headers.end() ? 0 : std::stoul(length->second);
    // Reading stops once want bytes are present, but any bytes that arrived beyond them stay in
    // the body.
    while (rest.size() < want)
        if (!ReadSome(fd, rest, stop)) break;
    r.body = rest;
    return r;
}

}  // namespace

std::string HttpReply(int status, const std::string& body) {
    // Connection: close matches the server closing each socket after its single reply.
    return "HTTP/1.1 " + std::to_string(status) +
           " Reply\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

LoopbackServer::LoopbackServer(std::vector<LoopbackReply> replies) : replies_(std::move(replies)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
    // Setting stop first makes every polling loop and Wait return, so join does not wait out the
    // 60 second limits.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
}

// Returns a copy taken under the lock, so callers can inspect it while the thread is still
// appending.
std::vector<LoopbackRequest> LoopbackServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Returns true when release_ was raised, clearing it, and false on stop; when the time runs out it
// returns true unless stopped. With 0 ms the loop is skipped and only the stop flag decides.
bool LoopbackServer::Wait(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (stop_) return false;
        if (release_.exchange(false)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stop_;
}

void LoopbackServer::Serve() {
    for (const LoopbackReply& reply : replies_) {
        int fd = -1;
        // If no client connects in time, Serve returns and the remaining replies are never used.
        for (int waited = 0; fd < 0 && waited < kAcceptWaitMs && !stop_; waited += 20) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0) return;
        LoopbackRequest request = ReadRequest(fd, stop_);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
        }
        // The reply is sent only if the delay was not ended by stop. An empty reply sends nothing,
        // so the client sees only the close.
        if (Wait(reply.delayMs) && !reply.bytes.empty())
            (void)!send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
        // The stall keeps the connection open after the reply, before closing it.
        Wait(reply.stallMs);
        close(fd);
    }
}

UsageServiceSettings LoopbackService(const LoopbackServer& server) {
    UsageServiceSettings s;
    s.host = "127.0.0.1";
    s.port = server.Port();
    s.key = "0123456789abcdefGHIJKLMNOPQR";  // 28 characters, test only
    s.noProxy = "127.0.0.1";
    // Both timeouts equal the server's own 60 second limits.
    s.connectTimeoutMs = 60000;
    s.transferTimeoutMs = 60000;
    return s;
}
