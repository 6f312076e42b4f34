#include "platform/ipc/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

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
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return messages.size() >= count; });
    }
};

// Runs fn in a child process and returns its exit status.
template <class Fn>
int InChild(Fn fn) {
    const pid_t pid = fork();
    if (pid == 0) _exit(fn());
    // A child that hangs (a lock another thread held at the fork) fails the case instead of
    // stalling the suite.
    int status = 0;
    for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10) {
        if (waited_ms >= 60000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

// A launch on kDisplay in `dir` that sends at once and waits at most 300 ms for each answer.
InstanceOptions QuickLaunch(const std::string& dir) {
    InstanceOptions options;
    options.runtime_dir = dir;
    options.display = kDisplay;
    options.pause_before_send = false;
    options.send_timeout_ms = 300;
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
    EXPECT_TRUE(second.LockFor(1s));
}

class PathServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        socket_ = SocketIn(tmp_.path());
        server_ = std::make_unique<PathServer>(
            socket_, [this](std::vector<std::string> p) { received_.Add(std::move(p)); },
            Limits{16, 64, 300});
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
    ASSERT_TRUE(server_->Start());  // each exchange must end within 300 ms
    const std::string a = tmp_.File("a.jpg");
    const std::string message = EncodePathMessage({a});
    struct Case {
        const char* what;
        std::string sent;    // first bytes sent
        bool waitForOffer;   // then reads the offer
        int pauseMs;         // then waits
        std::string answer;  // then answers (empty: closes the connection)
    } cases[] = {
        {"gave up before the offer", message, false, 0, ""},
        {"gave up after the offer", message, true, 0, ""},
        {"answered before the offer", message + kTake, false, 0, ""},
        {"answered with another byte", message, true, 0, "\x02"},
        {"answered after the deadline", message, true, 500, kTake},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int rc = InChild([&] {
            const int fd = RawConnect(socket_);
            if (fd < 0 || write(fd, c.sent.data(), c.sent.size()) != ssize_t(c.sent.size()))
                return 1;
            if (c.waitForOffer && ReadN(fd, 4) != U32(1)) return 2;
            usleep(c.pauseMs * 1000);
            const bool answered = !c.answer.empty() || c.sent.size() > message.size();
            if (!c.answer.empty()) send(fd, c.answer.data(), c.answer.size(), MSG_NOSIGNAL);
            // No confirmation: the server closes the connection.
            const bool confirmed = answered && !ReadN(fd, 4).empty();
            close(fd);
            return confirmed ? 3 : 0;
        });
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(received_.WaitFor(n + 1, 200ms));
        EXPECT_EQ(InChild([&] { return SendPaths(socket_, {a}) ? 0 : 1; }), 0);
        ASSERT_TRUE(received_.WaitFor(++n));
    }
}

TEST_F(PathServerTest, SilentPeerIsDroppedAndNextClientServed) {
    ASSERT_TRUE(server_->Start());
    const std::string a = tmp_.File("a.jpg");
    const pid_t silent = fork();
    if (silent == 0) {
        const int fd = RawConnect(socket_);
        sleep(3);
        _exit(fd < 0);
    }
    usleep(50 * 1000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(InChild([&] { return SendPaths(socket_, {a}) ? 0 : 1; }), 0);
    ASSERT_TRUE(received_.WaitFor(1, 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    kill(silent, SIGKILL);
    waitpid(silent, nullptr, 0);
}

TEST_F(PathServerTest, PeerOfAnotherUserIsRefused) {
    server_->SetExpectedUid(geteuid() + 1);
    ASSERT_TRUE(server_->Start());
    const std::string a = tmp_.File("a.jpg");
    InChild([&] { return SendPaths(socket_, {a}) ? 0 : 1; });  // may see the refusal
    EXPECT_FALSE(received_.WaitFor(1, 500ms));
}

TEST_F(PathServerTest, StopEndsAMessageInProgress) {
    Limits slow{16, 64, 60000};
    PathServer server(
        socket_, [this](auto p) { received_.Add(std::move(p)); }, slow);
    ASSERT_TRUE(server.Start());
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = RawConnect(socket_);
        const std::string start = kTag + U32(2);
        [[maybe_unused]] ssize_t w = write(fd, start.data(), start.size());
        sleep(5);
        _exit(0);
    }
    usleep(100 * 1000);
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST_F(PathServerTest, ServerOfAnotherUserOrWithoutConfirmationGetsNoHandOver) {
    ASSERT_TRUE(server_->Start());
    const std::string a = tmp_.File("a.jpg");
    // The sender checks the server's uid too: a listener of another user gets nothing.
    EXPECT_FALSE(SendPathsTo(socket_, {a}, geteuid() + 1, 1000));
    EXPECT_FALSE(received_.WaitFor(1, 300ms));
    server_->Stop();

    // A listener that takes the message but never confirms it: no success.
    const int fd = RawListen(socket_, 4);
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendPaths(socket_, {a}, 300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    close(fd);
}

TEST_F(PathServerTest, ASlowPeerDelaysNobodyAndMeetsOneDeadline) {
    ASSERT_TRUE(server_->Start());  // messages must arrive within 300 ms
    const std::string a = tmp_.File("a.jpg");
    const std::string message = EncodePathMessage({a});
    // Each byte well inside any per-field limit, the whole far beyond the deadline.
    const pid_t slow = fork();
    if (slow == 0) {
        const int fd = RawConnect(socket_);
        for (char c : message) {
            if (write(fd, &c, 1) != 1) _exit(1);
            usleep(50 * 1000);
        }
        _exit(0);
    }
    usleep(50 * 1000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(InChild([&] { return SendPaths(socket_, {a}) ? 0 : 1; }), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_TRUE(received_.WaitFor(1));
    int status = 0;
    waitpid(slow, &status, 0);
    // The slow message was dropped at its deadline, not delivered.
    EXPECT_FALSE(received_.WaitFor(2, 200ms));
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
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HandOver(socket_path, {a}, geteuid(), 300), HandOverOutcome::NoAnswer);
    EXPECT_EQ(HandOver(socket_path, {a}, geteuid() + 1, 300), HandOverOutcome::OtherUser);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    const InstanceOptions options = QuickLaunch(tmp.path());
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
        std::thread receiver([&] {
            if (c.script == Script::OfferLate) std::this_thread::sleep_for(600ms);
            const int peer = accept(listener, nullptr, nullptr);
            ReadN(peer, size);
            if (c.script != Script::CloseAfterMessage) {
                send(peer, U32(1).data(), 4, MSG_NOSIGNAL);
                heard = ReadN(peer, 1);
                if (c.script == Script::SilentAfterTake) std::this_thread::sleep_for(600ms);
                if (c.script == Script::Confirm) send(peer, U32(1).data(), 4, MSG_NOSIGNAL);
            }
            close(peer);
        });
        EXPECT_EQ(HandOver(socket_path, {a}, geteuid(), 300), c.expected);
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

    const InstanceOptions options = QuickLaunch(tmp.path());
    const InstanceStep gaveUp = SingleInstanceStep({a}, options);
    EXPECT_EQ(gaveUp.role, InstanceRole::Alone);
    EXPECT_NE(gaveUp.notice.find("did not answer within 1 s"), std::string::npos);

    kill(server, SIGCONT);  // it now reads the abandoned message
    pollfd nothing{delivered[0], POLLIN, 0};
    EXPECT_EQ(poll(&nothing, 1, 500), 0);

    // Answering again, it takes a launch's photographs as before.
    EXPECT_EQ(SingleInstanceStep({a}, options).role, InstanceRole::HandedOver);
    char n = 0;
    EXPECT_EQ(read(delivered[0], &n, 1), 1);
    EXPECT_EQ(n, 1);
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    for (int fd : {delivered[0], delivered[1], ready[0], ready[1]}) close(fd);
}
