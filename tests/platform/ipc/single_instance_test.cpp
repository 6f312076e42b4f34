#include "platform/ipc/single_instance.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace platform::ipc;
using namespace std::chrono_literals;

namespace {

// The limit of a wait for something that must happen: it only keeps a hung case from stalling
// the suite, and a loaded machine never comes near it.
constexpr auto kHangGuard = 60s;
constexpr int kHangGuardMs = 60000;

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/sk_ipc_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const {
        const std::string p = path_ + "/" + name;
        std::ofstream(p) << "x";
        return p;
    }

  private:
    std::string path_;
};

// Collects what the server hands over, for a test to wait on.
struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> messages;

    void Add(std::vector<std::string> paths) {
        std::lock_guard lock(mutex);
        messages.push_back(std::move(paths));
        cv.notify_all();
    }
    // Copies under the lock: the server thread's later appends are ordered with the test only
    // through the socket, which the thread checker cannot see.
    std::vector<std::string> At(size_t i) {
        std::lock_guard lock(mutex);
        return messages.at(i);
    }
    std::vector<std::string> Last() {
        std::lock_guard lock(mutex);
        return messages.back();
    }
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = kHangGuard) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return messages.size() >= count; });
    }
};

// The exit status of the child `pid`, -1 when it did not exit by itself. A child that hangs
// (a lock another thread held at the fork, a server that never lets go) is killed at the hang
// guard and fails the case instead of stalling the suite.
int ExitOf(pid_t pid) {
    int status = 0;
    for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10) {
        if (waited_ms >= kHangGuardMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs fn in a child process and returns its exit status.
template <class Fn>
int InChild(Fn fn) {
    const pid_t pid = fork();
    if (pid == 0) _exit(fn());
    return ExitOf(pid);
}

// Whether the child `pid` still runs.
bool StillRuns(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// Waits for the byte `expected` on the pipe end `fd`.
bool Heard(int fd, char expected) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    return poll(&p, 1, kHangGuardMs) == 1 && read(fd, &c, 1) == 1 && c == expected;
}

// Whether a byte waits on the pipe end `fd` now.
bool Pending(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// Waits until the peer has read everything sent on the socket `fd` (nothing is left queued).
bool SentAllRead(int fd) {
    for (int waited_ms = 0; waited_ms < kHangGuardMs; ++waited_ms) {
        int queued = 0;
        if (ioctl(fd, SIOCOUTQ, &queued) != 0) return false;
        if (queued == 0) return true;
        usleep(1000);
    }
    return false;
}

// Waits until the peer of the socket `fd` hangs up, reading past what it sends.
bool WaitForHangUp(int fd) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kHangGuardMs) != 1) return false;
        char buffer[256];
        if (read(fd, buffer, sizeof buffer) <= 0) return true;
    }
}

sockaddr_un Address(const std::string& socket_path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

int RawConnect(const std::string& socket_path) {
    const sockaddr_un addr = Address(socket_path);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A socket listening at socket_path that accepts nothing by itself; -1 when it cannot be made.
int RawListen(const std::string& socket_path, int backlog) {
    const sockaddr_un addr = Address(socket_path);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends raw bytes from a child process, keeping the connection open for hold_ms.
int SendRaw(const std::string& socket_path, const std::string& bytes, int hold_ms = 0) {
    return InChild([&] {
        const int fd = RawConnect(socket_path);
        if (fd < 0) return 1;
        if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            return 2;
        usleep(hold_ms * 1000);
        close(fd);
        return 0;
    });
}

std::string U32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
    return s;
}

// The display of the launches in these tests, and their socket in a runtime folder.
constexpr const char* kDisplay = ":7";
std::string SocketIn(const std::string& dir, std::string_view display = kDisplay) {
    return dir + "/" + SocketFileName(display);
}

// A launch on kDisplay in `dir` that sends at once and waits at most `answer_ms` for each
// answer: briefly where its giving up is the point, otherwise as long as the hang guard.
InstanceOptions QuickLaunch(const std::string& dir, int answer_ms = kHangGuardMs) {
    InstanceOptions options;
    options.runtime_dir = dir;
    options.display = kDisplay;
    options.pause_before_send = false;
    options.send_timeout_ms = answer_ms;
    return options;
}

const std::string kTag(kMessageTag, sizeof kMessageTag);
const std::string kTake(1, char(kTakeThem));

// Reads exactly `n` bytes (or until the peer closes); what arrived.
std::string ReadN(int fd, size_t n) {
    std::string out;
    char buffer[4096];
    while (out.size() < n) {
        const ssize_t got = read(fd, buffer, std::min(sizeof buffer, n - out.size()));
        if (got <= 0) break;
        out.append(buffer, size_t(got));
    }
    return out;
}

}  // namespace

TEST(PathMessage, LayoutIsCountThenLengthAndUtf16PerPath) {
    const std::string m = EncodePathMessage({"/a", "/\xC3\xA9"});
    const std::string expected =
        "SKH2" + U32(2) + U32(2) + std::string("/\0a\0", 4) + U32(2) + std::string("/\0\xE9\0", 4);
    EXPECT_EQ(m, expected);
    EXPECT_EQ(EncodePathMessage({}), "SKH2" + U32(0));
    // Bytes that are not UTF-8 travel as 0xDC00 + byte; characters beyond 16 bits as pairs.
    EXPECT_EQ(EncodePathMessage({"/\xE9"}),
              "SKH2" + U32(1) + U32(2) + std::string("/\0\xE9\xDC", 4));
}

TEST(PathMessage, EveryNameTheSystemAllowsReadsBackAsItsBytes) {
    const std::vector<std::string> paths = {
        "/photos/caf\xC3\xA9.jpg", "/old disk/portr\xE4t.jpg",
        "/\xF0\x9F\x98\x80.tif",   "/\xED\xA0\x80 encoded surrogate.jpg",
        "/\xC0\xAF overlong.jpg",  "/a\xFF\xFE"};
    const std::string message = EncodePathMessage(paths);
    // Fed in pieces of every size: the same paths.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, message.size()}) {
        PathMessageReader reader;
        PathMessageReader::State state = PathMessageReader::State::NeedMore;
        for (size_t at = 0; at < message.size(); at += piece) {
            state = reader.Feed(reinterpret_cast<const unsigned char*>(message.data()) + at,
                                std::min(piece, message.size() - at));
        }
        ASSERT_EQ(state, PathMessageReader::State::Done);
        EXPECT_EQ(reader.Paths(), paths);
        EXPECT_EQ(reader.Surplus(), 0u);
    }
    // Bytes after the message are counted, not read as part of it.
    PathMessageReader reader;
    const std::string more = message + kTake;
    EXPECT_EQ(reader.Feed(reinterpret_cast<const unsigned char*>(more.data()), more.size()),
              PathMessageReader::State::Done);
    EXPECT_EQ(reader.Surplus(), 1u);
    // Limits: too many paths, a path too long.
    PathMessageReader few(Limits{1, 64, 1000});
    EXPECT_EQ(few.Feed(reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              PathMessageReader::State::Invalid);
    const std::string longPath = EncodePathMessage({std::string(65, 'a')});
    PathMessageReader shortOnes(Limits{4, 64, 1000});
    EXPECT_EQ(
        shortOnes.Feed(reinterpret_cast<const unsigned char*>(longPath.data()), longPath.size()),
        PathMessageReader::State::Invalid);
}

TEST(RuntimeDirTest, UsesXdgRuntimeDirOrOwnPrivateFolder) {
    TempDir tmp;
    const char* old_xdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_xdg = old_xdg ? old_xdg : "";
    const char* old_tmp = std::getenv("TMPDIR");
    const std::string saved_tmp = old_tmp ? old_tmp : "";

    setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
    EXPECT_EQ(RuntimeDir(), tmp.path());
    // A runtime folder others can write to is not used: another user could listen on the
    // socket's name there.
    setenv("TMPDIR", tmp.path().c_str(), 1);
    const std::string open_to_all = tmp.path() + "/shared";
    mkdir(open_to_all.c_str(), 0777);
    chmod(open_to_all.c_str(), 0777);
    setenv("XDG_RUNTIME_DIR", open_to_all.c_str(), 1);
    EXPECT_EQ(RuntimeDir(), tmp.path() + "/silkenshade-" + std::to_string(geteuid()));
    rmdir((tmp.path() + "/silkenshade-" + std::to_string(geteuid())).c_str());

    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp.path().c_str(), 1);
    const std::string own = RuntimeDir();
    EXPECT_EQ(own, tmp.path() + "/silkenshade-" + std::to_string(geteuid()));
    struct stat st {};
    ASSERT_EQ(stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder of that name that others can enter is not used.
    chmod(own.c_str(), 0755);
    EXPECT_EQ(RuntimeDir(), "");

    if (old_xdg) setenv("XDG_RUNTIME_DIR", saved_xdg.c_str(), 1);
    if (old_tmp)
        setenv("TMPDIR", saved_tmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(InstanceLockTest, ExcludesOtherHoldersUntilReleased) {
    TempDir tmp;
    const std::string path = tmp.path() + "/lock";
    InstanceLock first(path);
    ASSERT_TRUE(first.TryLock());
    EXPECT_EQ(InChild([&] { return InstanceLock(path).TryLock() ? 1 : 0; }), 0);
    InstanceLock second(path);
    EXPECT_FALSE(second.LockFor(50ms));
    first.Unlock();
    EXPECT_TRUE(second.LockFor(kHangGuard));
}

// The server's deadline is the hang guard unless a case is about the deadline itself.
class PathServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        socket_ = SocketIn(tmp_.path());
        Use(Limits{16, 64, kHangGuardMs});
    }
    // Replaces the server (stopped first) by one with these limits, not yet started.
    void Use(Limits limits) {
        if (server_) server_->Stop();
        server_ = std::make_unique<PathServer>(
            socket_, [this](std::vector<std::string> p) { received_.Add(std::move(p)); }, limits);
    }
    // Hands `paths` over from another process to a server whose short deadline a loaded machine
    // may miss, trying again until the server takes them. A try the server drops takes nothing
    // (the sender took no offer), so one hand-over is counted. False when none was taken.
    bool SendUntilTaken(const std::vector<std::string>& paths) {
        const auto until = std::chrono::steady_clock::now() + kHangGuard;
        do {
            if (InChild([&] { return SendPaths(socket_, paths, kHangGuardMs) ? 0 : 1; }) == 0)
                return true;
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    TempDir tmp_;
    std::string socket_;
    Received received_;
    std::unique_ptr<PathServer> server_;
};

TEST_F(PathServerTest, SocketIsPrivateAndRemovedOnStop) {
    ASSERT_TRUE(server_->Start());
    struct stat st {};
    ASSERT_EQ(lstat(socket_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    server_->Stop();
    EXPECT_FALSE(fs::exists(socket_));
}

// A folder or a missing file is passed on for the window to name; a path that is not whole
// (no sender makes one) is not.
TEST_F(PathServerTest, AnotherProcessHandsOverWholePathsOnly) {
    ASSERT_TRUE(server_->Start());
    const std::string a = tmp_.File("a.jpg");
    const std::string b = tmp_.File("b.jpg");
    const std::string folder = tmp_.path() + "/folder", missing = tmp_.path() + "/missing.jpg";
    fs::create_directory(folder);
    const std::vector<std::string> sent = {a, "relative.jpg", folder, missing, "", b, a};
    EXPECT_EQ(InChild([&] { return SendPaths(socket_, sent) ? 0 : 1; }), 0);
    ASSERT_TRUE(received_.WaitFor(1));
    // Duplicates within one message are the receiver's to judge; the server passes them on.
    EXPECT_EQ(received_.At(0), (std::vector<std::string>{a, folder, missing, b, a}));
}

TEST_F(PathServerTest, EmptyMessageStillReachesTheCallback) {
    ASSERT_TRUE(server_->Start());
    EXPECT_EQ(InChild([&] { return SendPaths(socket_, {}) ? 0 : 1; }), 0);
    ASSERT_TRUE(received_.WaitFor(1));
    EXPECT_TRUE(received_.At(0).empty());
}

TEST_F(PathServerTest, HostileSizesAreRefusedWithoutHarm) {
    ASSERT_TRUE(server_->Start());
    const std::string a = tmp_.File("a.jpg");
    const std::string good = EncodePathMessage({a}).substr(8);  // one length + text
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"huge count", kTag + U32(0xFFFFFFFFu) + good},
        {"count over the bound", kTag + U32(17) + good},
        {"wrapping length after a good path", kTag + U32(2) + good + U32(0xFFFFFFFFu)},
        {"length over the bound", kTag + U32(1) + U32(65) + std::string(130, 'a')},
        {"announced more than sent", kTag + U32(3) + good},
        {"no tag (an earlier layout)", U32(1) + good},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SendRaw(socket_, c.bytes), 0);
        // Nothing of an incomplete or refused message is handed over; the next client is
        // still served and confirmed.
        EXPECT_EQ(InChild([&] { return SendPaths(socket_, {a}) ? 0 : 1; }), 0);
        ASSERT_TRUE(received_.WaitFor(++n));
        EXPECT_EQ(received_.Last(), std::vector<std::string>{a});
    }
}

// Only a sender that still waits when the offer comes, and answers it in time, hands its paths
// over; every other exchange is dropped without taking anything, and the next sender is served.
TEST_F(PathServerTest, OnlyATimelyAnswerToTheOfferHandsOver) {
    Use(Limits{16, 64, 300});
    ASSERT_TRUE(server_->Start());  // each exchange must end within 300 ms
    const std::string a = tmp_.File("a.jpg");
    const std::string message = EncodePathMessage({a});
    struct Case {
        const char* what;
        std::string sent;    // first bytes sent
        bool waitForOffer;   // then reads the offer
        bool late;           // then waits until the server hangs up at its deadline
        std::string answer;  // then answers (empty: closes the connection)
    } cases[] = {
        {"gave up before the offer", message, false, false, ""},
        {"gave up after the offer", message, true, false, ""},
        {"answered before the offer", message + kTake, false, false, ""},
        {"answered with another byte", message, true, false, "\x02"},
        {"answered after the deadline", message, true, true, kTake},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int rc = InChild([&] {
            const int fd = RawConnect(socket_);
            if (fd < 0 || write(fd, c.sent.data(), c.sent.size()) != ssize_t(c.sent.size()))
                return 1;
            if (c.waitForOffer && ReadN(fd, 4) != U32(1)) return 2;
            if (c.late && !WaitForHangUp(fd)) return 4;
            const bool answered = !c.answer.empty() || c.sent.size() > message.size();
            if (!c.answer.empty()) send(fd, c.answer.data(), c.answer.size(), MSG_NOSIGNAL);
            // No confirmation: the server closes the connection.
            const bool confirmed = answered && !ReadN(fd, 4).empty();
            close(fd);
            return confirmed ? 3 : 0;
        });
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(received_.WaitFor(n + 1, 200ms));
        EXPECT_TRUE(SendUntilTaken({a}));
        ASSERT_TRUE(received_.WaitFor(++n));
    }
    EXPECT_FALSE(received_.WaitFor(n + 1, 200ms));
}

// A peer that connects and sends nothing holds up nobody, and is dropped at its deadline
// although it never hangs up itself.
TEST_F(PathServerTest, SilentPeerIsDroppedAndNextClientServed) {
    const std::string a = tmp_.File("a.jpg");
    int news[2];
    ASSERT_EQ(pipe(news), 0);
    // Says "c" once connected (ahead of any later peer) and "d" once the server hung up.
    const auto silentPeer = [&] {
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = RawConnect(socket_);
            if (fd < 0 || write(news[1], "c", 1) != 1) _exit(1);
            char c = 0;
            while (read(fd, &c, 1) > 0) {
            }
            if (write(news[1], "d", 1) != 1) _exit(1);
            for (;;) pause();
        }
        return pid;
    };

    // The next client is served while the silent peer still holds its connection.
    ASSERT_TRUE(server_->Start());
    pid_t silent = silentPeer();
    ASSERT_TRUE(Heard(news[0], 'c'));
    EXPECT_EQ(InChild([&] { return SendPaths(socket_, {a}, kHangGuardMs) ? 0 : 1; }), 0);
    ASSERT_TRUE(received_.WaitFor(1));
    EXPECT_FALSE(Pending(news[0])) << "the silent peer was dropped before the next was served";
    EXPECT_TRUE(StillRuns(silent));
    kill(silent, SIGKILL);
    waitpid(silent, nullptr, 0);

    // With a short deadline the server hangs up on it.
    Use(Limits{16, 64, 300});
    ASSERT_TRUE(server_->Start());
    silent = silentPeer();
    ASSERT_TRUE(Heard(news[0], 'c'));
    EXPECT_TRUE(Heard(news[0], 'd'));
    kill(silent, SIGKILL);
    waitpid(silent, nullptr, 0);
    close(news[0]);
    close(news[1]);
}

TEST_F(PathServerTest, PeerOfAnotherUserIsRefused) {
    server_->SetExpectedUid(geteuid() + 1);
    ASSERT_TRUE(server_->Start());
    const std::string a = tmp_.File("a.jpg");
    InChild([&] { return SendPaths(socket_, {a}) ? 0 : 1; });  // may see the refusal
    EXPECT_FALSE(received_.WaitFor(1, 500ms));
}

TEST_F(PathServerTest, StopEndsAMessageInProgress) {
    ASSERT_TRUE(server_->Start());  // the message could take the hang guard's time
    int news[2];
    ASSERT_EQ(pipe(news), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = RawConnect(socket_);
        const std::string start = kTag + U32(2);
        if (fd < 0 || write(fd, start.data(), start.size()) != ssize_t(start.size())) _exit(1);
        // Once the server has read the start of the message, the writer stalls for good.
        if (!SentAllRead(fd) || write(news[1], "r", 1) != 1) _exit(1);
        for (;;) pause();
    }
    ASSERT_TRUE(Heard(news[0], 'r'));
    // Stop returns while the stalled writer still runs; only a server that waits for it needs
    // the writer killed to return.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        server_->Stop();
        stopped = true;
    });
    for (int waited_ms = 0; !stopped && waited_ms < kHangGuardMs; waited_ms += 10) usleep(10000);
    EXPECT_TRUE(stopped) << "Stop waited for the stalled writer";
    EXPECT_TRUE(StillRuns(pid));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    stopper.join();
    EXPECT_FALSE(fs::exists(socket_));
    close(news[0]);
    close(news[1]);
}

TEST_F(PathServerTest, ServerOfAnotherUserOrWithoutConfirmationGetsNoHandOver) {
    ASSERT_TRUE(server_->Start());
    const std::string a = tmp_.File("a.jpg");
    // The sender checks the server's uid too: a listener of another user gets nothing.
    EXPECT_FALSE(SendPathsTo(socket_, {a}, geteuid() + 1, 1000));
    EXPECT_FALSE(received_.WaitFor(1, 300ms));
    server_->Stop();

    // A listener that takes the message but never answers it: the sender gives up, with no
    // success.
    const int fd = RawListen(socket_, 4);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(InChild([&] { return SendPaths(socket_, {a}, 300) ? 1 : 0; }), 0);
    close(fd);
}

// A peer that sends its message a byte every 50 ms, each field arriving well inside the deadline
// and the whole far beyond it, delays nobody and is dropped at the one deadline of its exchange.
TEST_F(PathServerTest, ASlowPeerDelaysNobodyAndMeetsOneDeadline) {
    const std::string a = tmp_.File("a.jpg");
    // 1000 paths of 2 characters: fields of 4 bytes, 8008 bytes in all (400 s at this pace).
    const std::string message = EncodePathMessage(std::vector<std::string>(1000, "/x"));
    int news[2];
    ASSERT_EQ(pipe(news), 0);
    // Says "r" once the server has read its first byte; exits with 0 once the server hung up.
    const auto slowPeer = [&] {
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = RawConnect(socket_);
            if (fd < 0) _exit(2);
            for (size_t i = 0; i < message.size(); ++i) {
                if (send(fd, &message[i], 1, MSG_NOSIGNAL) != 1) _exit(0);
                if (i == 0 && (!SentAllRead(fd) || write(news[1], "r", 1) != 1)) _exit(2);
                usleep(50 * 1000);
            }
            _exit(1);
        }
        return pid;
    };

    // The next client is served while the slow peer still sends.
    Use(Limits{4096, 64, kHangGuardMs});
    ASSERT_TRUE(server_->Start());
    pid_t slow = slowPeer();
    ASSERT_TRUE(Heard(news[0], 'r'));
    EXPECT_EQ(InChild([&] { return SendPaths(socket_, {a}, kHangGuardMs) ? 0 : 1; }), 0);
    ASSERT_TRUE(received_.WaitFor(1));
    EXPECT_TRUE(StillRuns(slow)) << "the slow peer was not served beside the next one";
    kill(slow, SIGKILL);
    waitpid(slow, nullptr, 0);

    // Its deadline counts from the connection, not from its last byte or field.
    Use(Limits{4096, 64, 300});
    ASSERT_TRUE(server_->Start());
    slow = slowPeer();
    ASSERT_TRUE(Heard(news[0], 'r'));
    EXPECT_EQ(ExitOf(slow), 0) << "the slow peer was not dropped at its deadline";
    EXPECT_FALSE(received_.WaitFor(2, 200ms));
    close(news[0]);
    close(news[1]);
}

TEST_F(PathServerTest, ManySimultaneousPeersAreAllServed) {
    ASSERT_TRUE(server_->Start());
    const std::string a = tmp_.File("a.jpg");
    constexpr int kPeers = 300;
    // All connect first, then all send: the server holds every connection at once.
    const int served = InChild([&] {
        std::vector<int> fds;
        for (int i = 0; i < kPeers; ++i) fds.push_back(RawConnect(socket_));
        const std::string message = EncodePathMessage({a});
        int confirmed = 0;
        for (int fd : fds) {
            if (fd >= 0 && write(fd, message.data(), message.size()) == ssize_t(message.size()))
                continue;
        }
        for (int fd : fds) {
            if (fd >= 0 && ReadN(fd, 4) == U32(1) && write(fd, kTake.data(), 1) == 1 &&
                ReadN(fd, 4) == U32(1))
                ++confirmed;
            close(fd);
        }
        return confirmed == kPeers ? 0 : 1;
    });
    EXPECT_EQ(served, 0);
    EXPECT_TRUE(received_.WaitFor(kPeers));
}

TEST(InstanceNameTest, OneNamePerDisplayAndAlwaysOneSafeFileName) {
    const struct {
        const char* display;
        const char* name;
    } cases[] = {
        {"", "kestrivanesilkenshade-nodisplay"},
        {":0", "kestrivanesilkenshade-display-_3A0"},
        {":0.0", "kestrivanesilkenshade-display-_3A0"},
        {"unix:0", "kestrivanesilkenshade-display-_3A0"},
        {"unix/:0.1", "kestrivanesilkenshade-display-_3A0"},
        {"/tmp/.X11-unix/X0", "kestrivanesilkenshade-display-_3A0"},
        {":00", "kestrivanesilkenshade-display-_3A0"},
        {":1", "kestrivanesilkenshade-display-_3A1"},
        {":12.3", "kestrivanesilkenshade-display-_3A12"},
        // Another host's display (also the local host's, over the network) is another one.
        {"localhost:10.0", "kestrivanesilkenshade-display-localhost_3A10"},
        {"Host.Example:1", "kestrivanesilkenshade-display-host.example_3A1"},
        {"tcp/host:1", "kestrivanesilkenshade-display-tcp_2Fhost_3A1"},
        {"[::1]:2", "kestrivanesilkenshade-display-_5B_3A_3A1_5D_3A2"},
        // Text that names no display in a known form is taken as it is, encoded.
        {":", "kestrivanesilkenshade-display-_3A"},
        {"../../x", "kestrivanesilkenshade-display-.._2F.._2Fx"},
        {":0/../../etc/passwd", "kestrivanesilkenshade-display-_3A0_2F.._2F.._2Fetc_2Fpasswd"},
        {"_3A0", "kestrivanesilkenshade-display-_5F3A0"},
        {"a\nb\x01", "kestrivanesilkenshade-display-a_0Ab_01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(InstanceName(c.display), c.name);
        EXPECT_EQ(LockFileName(c.display), std::string(c.name) + ".lock");
        EXPECT_EQ(SocketFileName(c.display), std::string(c.name) + ".sock");
    }
    // A long display name gives a short name of its own, distinct from a neighbour's.
    const std::string longName(300, 'h');
    const std::string a = InstanceName(longName + ":0"), b = InstanceName(longName + ":1");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("kestrivanesilkenshade-displayhash-", 0), 0u) << a;
    EXPECT_LE(a.size(), 70u);
    EXPECT_EQ(a, InstanceName(longName + ":0.0"));
    // Every byte a display's text may hold gives one name that is a plain file name.
    for (int byte = 1; byte < 256; ++byte) {
        const std::string name = InstanceName(std::string(1, char(byte)) + ":0");
        EXPECT_EQ(name.find('/'), std::string::npos) << byte;
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789._-"),
                  std::string::npos)
            << byte;
    }
}

TEST(SingleInstance, FirstOwnsLaterWaitsThenHandsOver) {
    TempDir tmp;
    const std::string a = tmp.File("a.jpg");
    InstanceOptions options = QuickLaunch(tmp.path());

    // No other instance: this one owns the lock.
    InstanceStep first = SingleInstanceStep({a}, options);
    ASSERT_EQ(first.role, InstanceRole::Owner);
    ASSERT_TRUE(first.lock && first.lock->Held());
    EXPECT_EQ(first.socket_path, SocketIn(tmp.path()));

    // The owner is still before its window (the agreement): a later launch waits for it.
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    const pid_t later = fork();
    if (later == 0) {
        if (chdir(tmp.path().c_str()) != 0) _exit(9);
        const char role = char(SingleInstanceStep({"a.jpg"}, options).role);
        _exit(write(result[1], &role, 1) == 1 ? 0 : 1);
    }
    pollfd waiting{result[0], POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 1500), 0) << "the later launch did not wait";

    // The owner's window opens: server up, lock released. The waiting launch hands over its
    // paths, made absolute.
    Received received;
    PathServer server(first.socket_path, [&](auto p) { received.Add(std::move(p)); });
    ASSERT_TRUE(server.Start());
    first.lock->Unlock();
    char role = -1;
    EXPECT_EQ(read(result[0], &role, 1), 1);
    EXPECT_EQ(role, char(InstanceRole::HandedOver));
    int status = 0;
    EXPECT_EQ(waitpid(later, &status, 0), later);
    close(result[0]);
    close(result[1]);
    ASSERT_TRUE(received.WaitFor(1));
    EXPECT_EQ(received.At(0), std::vector<std::string>{a});

    // After the window: no server, lock free: the new launch becomes the owner itself.
    server.Stop();
    EXPECT_EQ(InChild([&] { return int(SingleInstanceStep({a}, options).role); }),
              int(InstanceRole::Owner));
}

// A window open on one display takes the paths of launches on that display only: a launch on
// another display, or without one, becomes an instance of its own.
TEST(SingleInstance, OnlyALaunchOnTheWindowsDisplayHandsOver) {
    TempDir tmp;
    const std::string a = tmp.File("a.jpg");
    Received received;
    PathServer server(SocketIn(tmp.path(), ":7"), [&](auto p) { received.Add(std::move(p)); });
    ASSERT_TRUE(server.Start());
    const struct {
        const char* display;
        InstanceRole role;
    } cases[] = {
        {":7", InstanceRole::HandedOver},     {"unix:7.0", InstanceRole::HandedOver},
        {":8", InstanceRole::Owner},          {"", InstanceRole::Owner},
        {"otherhost:7", InstanceRole::Owner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        InstanceOptions options = QuickLaunch(tmp.path());
        options.display = c.display;
        EXPECT_EQ(InChild([&] { return int(SingleInstanceStep({a}, options).role); }), int(c.role));
    }
    EXPECT_TRUE(received.WaitFor(2));
    // Without a display given, the launch is on $DISPLAY's display.
    const char* env = std::getenv("DISPLAY");
    const std::string saved = env ? env : "";
    for (const char* display : {"unix:7", ""}) {
        SCOPED_TRACE(display);
        setenv("DISPLAY", display, 1);
        InstanceOptions options = QuickLaunch(tmp.path());
        options.display.reset();
        EXPECT_EQ(InChild([&] { return int(SingleInstanceStep({a}, options).role); }),
                  int(*display ? InstanceRole::HandedOver : InstanceRole::Owner));
    }
    if (env)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
    EXPECT_TRUE(received.WaitFor(3));

    // Launches without a display still wait for each other.
    InstanceOptions none = QuickLaunch(tmp.path());
    none.display = "";
    InstanceStep owner = SingleInstanceStep({a}, none);
    ASSERT_EQ(owner.role, InstanceRole::Owner);
    EXPECT_EQ(InChild([&] {
                  InstanceLock other(tmp.path() + "/" + LockFileName(""));
                  return other.TryLock() ? 1 : 0;
              }),
              0);
}

// A running window too busy to answer is told from none at all: the later launch says why it
// opens a window of its own instead of doing so silently.
TEST(SingleInstance, ABusyServerIsToldFromNoServer) {
    TempDir tmp;
    const std::string a = tmp.File("a.jpg");
    const std::string socket_path = SocketIn(tmp.path());
    EXPECT_EQ(HandOver(socket_path, {a}, geteuid(), 300), HandOverOutcome::NoServer);

    // A server that takes connections into its queue but never serves them, as one whose
    // every slot is held by idle peers.
    const int fd = RawListen(socket_path, 16);
    ASSERT_GE(fd, 0);
    // The sender gives up (in a child: one that never does fails at the hang guard).
    EXPECT_EQ(InChild([&] { return int(HandOver(socket_path, {a}, geteuid(), 300)); }),
              int(HandOverOutcome::NoAnswer));
    EXPECT_EQ(HandOver(socket_path, {a}, geteuid() + 1, 300), HandOverOutcome::OtherUser);

    const InstanceOptions options = QuickLaunch(tmp.path(), 300);
    const InstanceStep step = SingleInstanceStep({a}, options);
    EXPECT_EQ(step.role, InstanceRole::Alone);
    EXPECT_EQ(step.notice,
              "the running window did not answer within 1 s (it is busy with other connections "
              "or not responding); the images open in a window of their own");
    // A launch without a window of its own (-h) speaks of none.
    InstanceOptions headless = options;
    headless.window = false;
    EXPECT_EQ(SingleInstanceStep({a}, headless).notice,
              "the running instance did not answer within 1 s (it is busy with other "
              "connections or not responding); the images are retouched by this command");
    close(fd);

    // Nobody there: this launch owns the lock, and says nothing.
    const InstanceStep alone = SingleInstanceStep({a}, options);
    EXPECT_EQ(alone.role, InstanceRole::Owner);
    EXPECT_EQ(alone.notice, "");
}

// The sender against receivers that answer in each way: it gives up (and its paths are never
// taken) when no offer comes in time, opens its own window only when the receiver cannot have
// taken the paths, and tells a confirmed hand-over from one it cannot know about.
TEST(HandOverTest, TheSenderTakesTheOfferOnlyWhileItWaits) {
    enum class Script { OfferLate, CloseAfterMessage, CloseAfterTake, SilentAfterTake, Confirm };
    struct Case {
        const char* what;
        Script script;
        HandOverOutcome expected;
        bool takes;  // the receiver hears the sender take the offer
    } cases[] = {
        {"offer after the sender gave up", Script::OfferLate, HandOverOutcome::NoAnswer, false},
        {"closed after the message", Script::CloseAfterMessage, HandOverOutcome::Failed, false},
        {"closed after the sender took it", Script::CloseAfterTake, HandOverOutcome::Failed, true},
        {"silent after the sender took it", Script::SilentAfterTake, HandOverOutcome::Unconfirmed,
         true},
        {"confirmed", Script::Confirm, HandOverOutcome::Delivered, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const std::string a = tmp.File("a.jpg");
        const std::string socket_path = SocketIn(tmp.path());
        const int listener = RawListen(socket_path, 4);
        ASSERT_GE(listener, 0);
        const size_t size = EncodePathMessage({a}).size();
        std::string heard;  // what the receiver read after its offer
        // The receiver's late or missing answers come only once the sender has given up and
        // hung up; only there does the sender wait briefly.
        const bool givesUp = c.script == Script::OfferLate || c.script == Script::SilentAfterTake;
        std::thread receiver([&] {
            const int peer = accept(listener, nullptr, nullptr);
            ReadN(peer, size);
            if (c.script == Script::OfferLate) WaitForHangUp(peer);
            if (c.script != Script::CloseAfterMessage) {
                send(peer, U32(1).data(), 4, MSG_NOSIGNAL);
                heard = ReadN(peer, 1);
                if (c.script == Script::SilentAfterTake) WaitForHangUp(peer);
                if (c.script == Script::Confirm) send(peer, U32(1).data(), 4, MSG_NOSIGNAL);
            }
            close(peer);
        });
        EXPECT_EQ(HandOver(socket_path, {a}, geteuid(), givesUp ? 300 : kHangGuardMs), c.expected);
        receiver.join();
        close(listener);
        EXPECT_EQ(heard, c.takes ? kTake : std::string());
    }
}

// A running window whose server is stopped while a later launch waits (swapping, a debugger):
// the launch gives up and opens its own window, and the server, once it runs again, does not
// add the same photographs as well.
TEST(SingleInstance, AHandOverItsSenderGaveUpIsNeverDelivered) {
    TempDir tmp;
    const std::string a = tmp.File("a.jpg");
    int delivered[2], ready[2];
    ASSERT_EQ(pipe(delivered), 0);
    ASSERT_EQ(pipe(ready), 0);
    const pid_t server = fork();
    if (server == 0) {
        PathServer s(SocketIn(tmp.path()), [&](std::vector<std::string> p) {
            const char n = char(p.size());
            [[maybe_unused]] ssize_t w = write(delivered[1], &n, 1);
        });
        if (!s.Start() || write(ready[1], "r", 1) != 1) _exit(1);
        for (;;) pause();
    }
    char r = 0;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    kill(server, SIGSTOP);
    int stopped = 0;  // the stop has taken effect
    ASSERT_EQ(waitpid(server, &stopped, WUNTRACED), server);
    ASSERT_TRUE(WIFSTOPPED(stopped));

    const InstanceStep gaveUp = SingleInstanceStep({a}, QuickLaunch(tmp.path(), 300));
    EXPECT_EQ(gaveUp.role, InstanceRole::Alone);
    EXPECT_NE(gaveUp.notice.find("did not answer within 1 s"), std::string::npos);

    kill(server, SIGCONT);  // it now reads the abandoned message
    pollfd nothing{delivered[0], POLLIN, 0};
    EXPECT_EQ(poll(&nothing, 1, 500), 0);

    // Answering again, it takes a launch's photographs as before.
    EXPECT_EQ(SingleInstanceStep({a}, QuickLaunch(tmp.path())).role, InstanceRole::HandedOver);
    char n = 0;
    EXPECT_EQ(read(delivered[0], &n, 1), 1);
    EXPECT_EQ(n, 1);
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    for (int fd : {delivered[0], delivered[1], ready[0], ready[1]}) close(fd);
}
