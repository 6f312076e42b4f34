#include "platform/ipc/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// A socket connected to the server listening at `path`, or -1. A positive `send_timeout_ms`
// bounds both a busy server's full backlog (connect) and a server that stops reading.
int ConnectTo(const std::string& path, int send_timeout_ms) {
    sockaddr_un addr;
    if (!FillAddress(path, addr)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (send_timeout_ms > 0) {
        timeval tv{send_timeout_ms / 1000, (send_timeout_ms % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

enum class ReadStatus { Ok, TimedOut, Closed, Stopped };

// Reads exactly `size` bytes, waiting at most timeout_ms in all; gives up when stop_fd fires.
ReadStatus ReadExact(int fd, int stop_fd, unsigned char* out, size_t size, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t done = 0;
    while (done < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return ReadStatus::TimedOut;
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        const int n = poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ReadStatus::Closed;
        }
        if (n == 0) return ReadStatus::TimedOut;
        if (fds[1].revents) return ReadStatus::Stopped;
        const ssize_t got = read(fd, out + done, size - done);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return ReadStatus::Closed;
        done += static_cast<size_t>(got);
    }
    return ReadStatus::Ok;
}

bool AcceptablePath(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') return xdg;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string dir = base + "/silkenshade-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return PrivateFolder(dir) ? dir : std::string();
}

std::string EncodePathMessage(const std::vector<std::string>& paths) {
    std::string out;
    PutU32(out, static_cast<uint32_t>(paths.size()));
    for (const std::string& path : paths) {
        const std::u16string text = Utf8ToUtf16(path);
        PutU32(out, static_cast<uint32_t>(text.size()));
        for (char16_t unit : text) {
            out.push_back(static_cast<char>(unit & 0xFF));
            out.push_back(static_cast<char>(unit >> 8));
        }
    }
    return out;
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
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return false;
    // A socket file left by an instance that ended without cleaning up is replaced.
    struct stat st {};
    if (lstat(socket_path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(socket_path_.c_str());
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool ok = stop_fd_ >= 0 &&
              bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              chmod(socket_path_.c_str(), 0600) == 0 && listen(listen_fd_, 16) == 0 &&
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

void PathServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        try {
            ServeClient(client);
        } catch (...) {
            // A failed callback or allocation loses this message only.
        }
        close(client);
    }
}

void PathServer::ServeClient(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != expected_uid_)
        return;
    const int timeout = limits_.field_timeout_ms;
    unsigned char word[4];
    if (ReadExact(fd, stop_fd_, word, 4, timeout) != ReadStatus::Ok) return;
    const uint32_t count = GetU32(word);
    if (count > limits_.max_count) return;

    std::vector<std::string> paths;
    std::vector<unsigned char> bytes;
    for (uint32_t i = 0; i < count; ++i) {
        if (ReadExact(fd, stop_fd_, word, 4, timeout) != ReadStatus::Ok) break;
        const uint32_t units = GetU32(word);
        if (units > limits_.max_length) break;
        const uint64_t size = uint64_t{units} * 2;
        bytes.resize(static_cast<size_t>(size));
        if (size > 0 &&
            ReadExact(fd, stop_fd_, bytes.data(), bytes.size(), timeout) != ReadStatus::Ok)
            break;
        std::u16string text;
        for (uint64_t k = 0; k < size; k += 2) {
            const char16_t unit = static_cast<char16_t>(bytes[k] | (bytes[k + 1] << 8));
            if (unit == 0) break;  // the path ends at its first zero unit
            text.push_back(unit);
        }
        std::string path = Utf16ToUtf8(text);
        if (AcceptablePath(path)) paths.push_back(std::move(path));
    }
    if (callback_) callback_(std::move(paths));
}

// ---- sender ----

bool SendPaths(const std::string& socket_path, const std::vector<std::string>& paths,
               int timeout_ms) {
    const int fd = ConnectTo(socket_path, timeout_ms);
    if (fd < 0) return false;
    const std::string message = EncodePathMessage(paths);
    const bool ok = WriteAll(fd, message.data(), message.size());
    close(fd);
    return ok;
}

namespace {

bool ServerAnswers(const std::string& socket_path) {
    const int fd = ConnectTo(socket_path, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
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
    const std::string socket_path = JoinPath(dir, kSocketName);
    auto lock = std::make_unique<InstanceLock>(JoinPath(dir, kLockName));

    bool had_to_wait = false;
    if (!lock->TryLock()) {
        had_to_wait = true;
        if (!lock->LockFor(options.lock_wait)) return step;  // open the images here
    }
    // Holding the lock. A running instance that shows its window answers on the socket.
    if (!had_to_wait && !ServerAnswers(socket_path)) {
        step.role = InstanceRole::Owner;
        step.lock = std::move(lock);
        return step;
    }
    if (options.pause_before_send) {
        std::mt19937 rng(std::random_device{}());
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + rng() % 200));
    }
    if (SendPaths(socket_path, AbsolutePaths(paths), options.send_timeout_ms))
        step.role = InstanceRole::HandedOver;
    lock->Unlock();
    return step;
}

}  // namespace platform::ipc
