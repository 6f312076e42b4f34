#include "platform/ipc/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/text/utf.h"

namespace platform::ipc {
namespace {

void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A folder that is ours alone: a real folder (no link), owned by us, closed to others.
bool PrivateFolder(const std::string& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// A folder of ours that nobody else can write to (others may enter it).
bool OwnUnwritableFolder(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// A socket connected to the server listening at `path`, or -1. A positive `send_timeout_ms`
// bounds both a busy server's full backlog (connect) and a server that stops reading. When no
// connection was made, `busy` (if given) tells a server that did not take it in time from no
// server at all.
int ConnectTo(const std::string& path, int send_timeout_ms, bool* busy = nullptr) {
    if (busy) *busy = false;
    sockaddr_un addr;
    if (!FillAddress(path, addr)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (send_timeout_ms > 0) {
        timeval tv{send_timeout_ms / 1000, (send_timeout_ms % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (busy) *busy = errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT;
        close(fd);
        return -1;
    }
    return fd;
}

// Only whole paths are taken; whether the file opens, the receiver finds out and says.
bool AcceptablePath(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string JoinPath(const std::string& dir, const char* name) {
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

std::string RuntimeDir() {
    // Another user who can write into the folder could listen on the socket's name there.
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/' && OwnUnwritableFolder(xdg)) return xdg;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string dir = base + "/silkenshade-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return PrivateFolder(dir) ? dir : std::string();
}

std::string NormalDisplay(std::string_view display) {
    if (display.empty()) return {};
    const std::string whole(display);
    std::string host;
    std::string_view number;
    // A local server's socket named by its path.
    constexpr std::string_view kLocalSocket = "/tmp/.X11-unix/X";
    if (display.starts_with(kLocalSocket)) {
        number = display.substr(kLocalSocket.size());
    } else {
        const size_t colon = display.rfind(':');
        if (colon == std::string_view::npos) return whole;
        std::string_view name = display.substr(0, colon);
        number = display.substr(colon + 1);
        // "protocol/host": a local server reached through its socket is the local display.
        std::string protocol;
        if (const size_t slash = name.find('/'); slash != std::string_view::npos) {
            protocol = name.substr(0, slash);
            name = name.substr(slash + 1);
        }
        host = name;
        for (std::string* text : {&protocol, &host})
            for (char& c : *text)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (protocol.empty() || protocol == "unix") {
            if (host == "unix") host.clear();
            if (host.empty()) protocol.clear();
        }
        if (!protocol.empty()) host = protocol + "/" + host;
    }
    // The display number, then an optional screen number, which does not count.
    const size_t dot = number.find('.');
    const std::string_view screen =
        dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
    number = number.substr(0, dot);
    const auto digits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (number.empty() || number.size() > 9 || !digits(number) || !digits(screen) ||
        (dot != std::string_view::npos && screen.empty()))
        return whole;
    return host + ":" + std::to_string(std::stol(std::string(number)));
}

std::string InstanceName(std::string_view display) {
    const std::string normal = NormalDisplay(display);
    if (normal.empty()) return "kestrivanesilkenshade-nodisplay";
    std::string encoded;
    for (const char c : normal) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == '.' || byte == '-') {
            encoded.push_back(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            encoded += {'_', kHex[byte >> 4], kHex[byte & 15]};
        }
    }
    // Short enough that the socket's whole path fits the address a socket may have.
    constexpr size_t kLongest = 40;
    if (encoded.size() <= kLongest) return "kestrivanesilkenshade-display-" + encoded;
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : normal) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("kestrivanesilkenshade-displayhash-") + hex;
}

std::string EncodePathMessage(const std::vector<std::string>& paths) {
    std::string out(kMessageTag, sizeof kMessageTag);
    PutU32(out, static_cast<uint32_t>(paths.size()));
    for (const std::string& path : paths) {
        const std::u16string text = BytesToUtf16Escaped(path);
        PutU32(out, static_cast<uint32_t>(text.size()));
        for (char16_t unit : text) {
            out.push_back(static_cast<char>(unit & 0xFF));
            out.push_back(static_cast<char>(unit >> 8));
        }
    }
    return out;
}

// ---- PathMessageReader ----

PathMessageReader::PathMessageReader(Limits limits) : limits_(limits) {}

PathMessageReader::State PathMessageReader::Feed(const unsigned char* data, size_t size) {
    while (state_ == State::NeedMore && size > 0) {
        // The field being read: the tag, the count, a length, or the text of `length_` units.
        const size_t want = !have_tag_ || !have_count_ || !have_length_ ? 4 : size_t{length_} * 2;
        const size_t take = std::min(want - pending_.size(), size);
        pending_.append(reinterpret_cast<const char*>(data), take);
        data += take;
        size -= take;
        if (pending_.size() < want) break;
        const auto* bytes = reinterpret_cast<const unsigned char*>(pending_.data());
        if (!have_tag_) {
            have_tag_ = true;
            if (pending_.compare(0, 4, kMessageTag, sizeof kMessageTag) != 0) {
                state_ = State::Invalid;
                break;
            }
            pending_.clear();
            continue;
        }
        if (!have_count_) {
            have_count_ = true;
            count_ = GetU32(bytes);
            if (count_ > limits_.max_count) state_ = State::Invalid;
        } else if (!have_length_) {
            have_length_ = true;
            length_ = GetU32(bytes);
            if (length_ > limits_.max_length) state_ = State::Invalid;
            pending_.clear();
            if (state_ == State::Invalid || length_ > 0) continue;
        }
        if (have_length_) {
            std::u16string text;
            for (size_t k = 0; k + 1 < pending_.size(); k += 2) {
                const char16_t unit = static_cast<char16_t>(bytes[k] | (bytes[k + 1] << 8));
                if (unit == 0) break;  // the path ends at its first zero unit
                text.push_back(unit);
            }
            paths_.push_back(Utf16EscapedToBytes(text));
            have_length_ = false;
        }
        pending_.clear();
        if (state_ == State::NeedMore && paths_.size() == count_) state_ = State::Done;
    }
    if (state_ == State::Done) surplus_ += size;
    return state_;
}

// ---- InstanceLock ----

InstanceLock::InstanceLock(std::string path) : path_(std::move(path)) {}

InstanceLock::~InstanceLock() {
    Unlock();
    if (fd_ >= 0) close(fd_);
}

bool InstanceLock::Open() {
    if (fd_ >= 0) return true;
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return fd_ >= 0;
}

bool InstanceLock::TryLock() {
    if (held_) return true;
    if (!Open()) return false;
    held_ = flock(fd_, LOCK_EX | LOCK_NB) == 0;
    return held_;
}

bool InstanceLock::LockFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!TryLock()) {
        if (fd_ < 0 || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool InstanceLock::Lock() {
    if (held_) return true;
    if (!Open()) return false;
    int rc;
    do {
        rc = flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    held_ = rc == 0;
    return held_;
}

void InstanceLock::Unlock() {
    if (held_ && fd_ >= 0) flock(fd_, LOCK_UN);
    held_ = false;
}

// ---- PathServer ----

PathServer::PathServer(std::string socket_path, Callback callback, Limits limits)
    : socket_path_(std::move(socket_path)),
      callback_(std::move(callback)),
      limits_(limits),
      expected_uid_(geteuid()) {}

PathServer::~PathServer() {
    Stop();
}

bool PathServer::Start() {
    if (Running()) return true;
    sockaddr_un addr;
    if (!FillAddress(socket_path_, addr)) return false;
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) return false;
    // A socket file left by an instance that ended without cleaning up is replaced.
    struct stat st {};
    if (lstat(socket_path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(socket_path_.c_str());
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool ok = stop_fd_ >= 0 &&
              bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              chmod(socket_path_.c_str(), 0600) == 0 && listen(listen_fd_, SOMAXCONN) == 0 &&
              lstat(socket_path_.c_str(), &st) == 0;
    if (ok) {
        socket_inode_ = st.st_ino;
        try {
            thread_ = std::thread([this] { Serve(); });
        } catch (...) {
            ok = false;
        }
    }
    if (!ok) {
        if (socket_inode_ != 0) unlink(socket_path_.c_str());
        socket_inode_ = 0;
        close(listen_fd_);
        listen_fd_ = -1;
        if (stop_fd_ >= 0) close(stop_fd_);
        stop_fd_ = -1;
    }
    return ok;
}

void PathServer::Stop() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(stop_fd_, &one, sizeof one);
    thread_.join();
    // Remove the socket file only while it is still the one this server made.
    struct stat st {};
    if (lstat(socket_path_.c_str(), &st) == 0 && st.st_ino == socket_inode_)
        unlink(socket_path_.c_str());
    close(listen_fd_);
    close(stop_fd_);
    listen_fd_ = stop_fd_ = -1;
    socket_inode_ = 0;
}

namespace {

// Peers served at once; more wait in the listen queue.
constexpr size_t kMaxPeers = 64;

struct Peer {
    int fd = -1;
    std::chrono::steady_clock::time_point deadline;
    PathMessageReader reader;
    bool offered = false;               // the offer is sent; the sender's answer is awaited
    std::vector<std::string> accepted;  // the paths offered
};

bool SendU32(int fd, uint32_t value) {
    std::string bytes;
    PutU32(bytes, value);
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

}  // namespace

void PathServer::Serve() {
    using Clock = std::chrono::steady_clock;
    std::vector<Peer> peers;
    const auto drop = [&peers](size_t i) {
        close(peers[i].fd);
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
    };
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({stop_fd_, POLLIN, 0});
        fds.push_back({listen_fd_, static_cast<short>(peers.size() < kMaxPeers ? POLLIN : 0), 0});
        for (const Peer& p : peers) fds.push_back({p.fd, POLLIN, 0});
        int wait_ms = -1;
        const auto now = Clock::now();
        for (const Peer& p : peers) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now).count();
            const int ms = static_cast<int>(std::max<int64_t>(0, left)) + 1;
            wait_ms = wait_ms < 0 ? ms : std::min(wait_ms, ms);
        }
        if (poll(fds.data(), fds.size(), wait_ms) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            for (int k = 0; k < 16 && peers.size() < kMaxPeers; ++k) {
                const int client =
                    accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (client < 0) break;
                ucred cred{};
                socklen_t len = sizeof cred;
                if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
                    cred.uid != expected_uid_) {
                    close(client);
                    continue;
                }
                Peer peer;
                peer.fd = client;
                peer.deadline =
                    Clock::now() + std::chrono::milliseconds(limits_.message_timeout_ms);
                peer.reader = PathMessageReader(limits_);
                peers.push_back(std::move(peer));
            }
        }
        // Read what has arrived; peers accepted in this round are polled next time.
        const size_t polled = fds.size() - 2;
        std::vector<bool> done(peers.size(), false);
        for (size_t i = 0; i < polled; ++i) {
            if (!fds[i + 2].revents) continue;
            Peer& p = peers[i];
            unsigned char buffer[4096];
            const ssize_t got = read(p.fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // Closed (also a sender that gave up waiting for the offer): nothing is taken.
            if (got <= 0) {
                done[i] = true;
                continue;
            }
            if (!p.offered) {
                const PathMessageReader::State state =
                    p.reader.Feed(buffer, static_cast<size_t>(got));
                if (state == PathMessageReader::State::NeedMore) continue;
                // A refused message, or an answer sent before the offer: dropped.
                if (state != PathMessageReader::State::Done || p.reader.Surplus() > 0) {
                    done[i] = true;
                    continue;
                }
                for (const std::string& path : p.reader.Paths()) {
                    if (AcceptablePath(path)) p.accepted.push_back(path);
                }
                p.offered = SendU32(p.fd, static_cast<uint32_t>(p.accepted.size()));
                done[i] = !p.offered;
                continue;
            }
            // The sender's answer to the offer, within the deadline, or nothing is taken.
            done[i] = true;
            if (got != 1 || buffer[0] != kTakeThem || Clock::now() >= p.deadline) continue;
            const auto count = static_cast<uint32_t>(p.accepted.size());
            try {
                if (callback_) callback_(std::move(p.accepted));
            } catch (...) {
                continue;  // a failed callback or allocation loses this message only
            }
            SendU32(p.fd, count);
        }
        const auto after = Clock::now();
        for (size_t i = peers.size(); i-- > 0;) {
            if ((i < done.size() && done[i]) || peers[i].deadline <= after) drop(i);
        }
    }
    for (size_t i = peers.size(); i-- > 0;) drop(i);
}

// ---- sender ----

namespace {

enum class Reply { Got, Closed, Late };

// Reads a 32-bit number from `fd` until `deadline`.
Reply ReadU32Until(int fd, std::chrono::steady_clock::time_point deadline, uint32_t* value) {
    unsigned char bytes[4];
    size_t got = 0;
    while (got < sizeof bytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd{fd, POLLIN, 0};
        const int n = left > 0 ? poll(&pfd, 1, static_cast<int>(left)) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Reply::Late;
        const ssize_t r = read(fd, bytes + got, sizeof bytes - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return Reply::Closed;
        got += static_cast<size_t>(r);
    }
    *value = GetU32(bytes);
    return Reply::Got;
}

HandOverOutcome Exchange(int fd, const std::vector<std::string>& paths, int timeout_ms,
                         std::chrono::steady_clock::time_point deadline) {
    const std::string message = EncodePathMessage(paths);
    if (!WriteAll(fd, message.data(), message.size())) {
        // A server that stops reading lets the write time out; one that went away breaks it.
        return errno == EAGAIN || errno == EWOULDBLOCK ? HandOverOutcome::NoAnswer
                                                       : HandOverOutcome::Failed;
    }
    // The offer. Without it in time this launch gives up, and closing the connection tells the
    // server not to take the paths when it comes to them later.
    uint32_t count = 0;
    switch (ReadU32Until(fd, deadline, &count)) {
        case Reply::Late:
            return HandOverOutcome::NoAnswer;
        case Reply::Closed:
            return HandOverOutcome::Failed;
        case Reply::Got:
            break;
    }
    const char take = static_cast<char>(kTakeThem);
    if (!WriteAll(fd, &take, 1)) return HandOverOutcome::Failed;
    // From here the server decides. It confirms at once when it takes the paths, and closes
    // the connection when it does not (its deadline passed). Past the same time again its
    // deadline has passed too, so a server that confirms nothing was stopped after taking them
    // or will refuse them: this launch cannot tell, and must not open them a second time.
    switch (ReadU32Until(
        fd, std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 1)),
        &count)) {
        case Reply::Late:
            return HandOverOutcome::Unconfirmed;
        case Reply::Closed:
            return HandOverOutcome::Failed;
        case Reply::Got:
            break;
    }
    return HandOverOutcome::Delivered;
}

}  // namespace

HandOverOutcome HandOver(const std::string& socket_path, const std::vector<std::string>& paths,
                         uid_t server_uid, int timeout_ms) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 1));
    bool busy = false;
    const int fd = ConnectTo(socket_path, timeout_ms, &busy);
    if (fd < 0) return busy ? HandOverOutcome::NoAnswer : HandOverOutcome::NoServer;
    // Anyone able to bind the name could be listening: only our own server gets the paths.
    ucred cred{};
    socklen_t len = sizeof cred;
    HandOverOutcome outcome = HandOverOutcome::OtherUser;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == server_uid)
        outcome = Exchange(fd, paths, timeout_ms, deadline);
    close(fd);
    return outcome;
}

bool SendPathsTo(const std::string& socket_path, const std::vector<std::string>& paths,
                 uid_t server_uid, int timeout_ms) {
    return HandOver(socket_path, paths, server_uid, timeout_ms) == HandOverOutcome::Delivered;
}

bool SendPaths(const std::string& socket_path, const std::vector<std::string>& paths,
               int timeout_ms) {
    return SendPathsTo(socket_path, paths, geteuid(), timeout_ms);
}

namespace {

// A server listens at the socket (also one too busy to take the connection in time).
bool ServerListens(const std::string& socket_path, int timeout_ms) {
    bool busy = false;
    const int fd = ConnectTo(socket_path, timeout_ms, &busy);
    if (fd < 0) return busy;
    close(fd);
    return true;
}

// Why this launch works on its images itself although a running instance was there; a launch
// without a window (-h) is told of no window of its own.
std::string NoticeFor(HandOverOutcome outcome, int timeout_ms, bool window) {
    const std::string seconds = std::to_string((timeout_ms + 999) / 1000);
    const std::string running = window ? "the running window" : "the running instance";
    const std::string here =
        window ? "open in a window of their own" : "are retouched by this command";
    switch (outcome) {
        case HandOverOutcome::NoAnswer:
            return running + " did not answer within " + seconds +
                   " s (it is busy with other connections or not responding); the images " + here;
        case HandOverOutcome::OtherUser:
            return "the hand-over socket belongs to another user; the images " + here;
        case HandOverOutcome::Failed:
            return running + " did not take the images (the connection broke); they " + here;
        case HandOverOutcome::Unconfirmed:
            return running + " did not confirm within " + seconds +
                   " s that it took the images; they " +
                   (window ? "do not open here as well (open them again if they do not "
                             "appear there)"
                           : "are not retouched here as well (run the command again if they "
                             "do not appear there)");
        default:
            return {};
    }
}

std::vector<std::string> AbsolutePaths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const std::string& path : paths) {
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(path, ec);
        out.push_back(ec ? path : abs.lexically_normal().string());
    }
    return out;
}

}  // namespace

InstanceStep SingleInstanceStep(const std::vector<std::string>& paths,
                                const InstanceOptions& options) {
    InstanceStep step;
    const std::string dir = options.runtime_dir.empty() ? RuntimeDir() : options.runtime_dir;
    if (dir.empty()) return step;
    std::string display;
    if (options.display) {
        display = *options.display;
    } else if (const char* env = std::getenv("DISPLAY")) {
        display = env;
    }
    const std::string socket_path = JoinPath(dir, SocketFileName(display).c_str());
    auto lock = std::make_unique<InstanceLock>(JoinPath(dir, LockFileName(display).c_str()));

    // A later launch waits for the running instance as long as it takes (a stop signal ends
    // the wait); a lock file that cannot be opened leaves this launch alone.
    bool had_to_wait = false;
    if (!lock->TryLock()) {
        had_to_wait = true;
        if (!lock->Lock()) return step;
    }
    // Holding the lock. A running instance that shows its window answers on the socket.
    if (!had_to_wait && !ServerListens(socket_path, options.send_timeout_ms)) {
        step.role = InstanceRole::Owner;
        step.lock = std::move(lock);
        step.socket_path = socket_path;
        return step;
    }
    if (options.pause_before_send) {
        std::mt19937 rng(std::random_device{}());
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + rng() % 200));
    }
    const HandOverOutcome outcome =
        HandOver(socket_path, AbsolutePaths(paths), geteuid(), options.send_timeout_ms);
    if (outcome == HandOverOutcome::Delivered) step.role = InstanceRole::HandedOver;
    if (outcome == HandOverOutcome::Unconfirmed) step.role = InstanceRole::Unconfirmed;
    step.notice = NoticeFor(outcome, options.send_timeout_ms, options.window);
    lock->Unlock();
    return step;
}

}  // namespace platform::ipc
