#pragma once
// Single instance of the program and the hand-over of image paths from a later launch.
//
// An exclusive flock() on a lock file in the runtime folder stands for the single-instance
// mutex; a Unix-domain stream socket (mode 0600) beside it carries the paths. The message is
// the 4-byte tag "SKH2", a 32-bit little-endian count, then per path a 32-bit little-endian
// length in UTF-16 code units and the UTF-16LE text without terminator. Paths are the system's
// bytes: valid UTF-8 is carried as its characters, every other byte b as the unpaired surrogate
// 0xDC00 + b, so every name the system allows arrives unchanged.
//
// A hand-over is taken in two steps, so that a sender that gave up waiting never has its paths
// opened by the server as well as by itself:
//   1. the server answers a complete message with the 32-bit little-endian number of paths it
//      would take (its offer);
//   2. the sender, if it still waits, answers with the single byte kTakeThem; only then does
//      the server take the paths, and it confirms with the same number. A sender that closes
//      the connection instead, or whose answer comes after the server's deadline, has its
//      message dropped, and the server closes the connection.
// The tag keeps a program of an earlier message layout from taking part: either end refuses
// the other's first bytes, and the sender then opens its images itself.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::ipc {

// Bounds that the receiver applies to a message and its peer.
struct Limits {
    uint32_t max_count = 4096;       // paths in one message
    uint32_t max_length = 4096;      // UTF-16 code units of one path
    int message_timeout_ms = 10000;  // a whole message must arrive within this time
};

// The folder for the lock file and the socket: $XDG_RUNTIME_DIR when it is set, absolute, ours
// and writable by nobody else; otherwise "silkenshade-<uid>" under $TMPDIR (or /tmp), created
// with mode 0700 and checked to be a real folder of this user that nobody else can enter.
// Empty when no such folder exists.
std::string RuntimeDir();

// The first four bytes of a message ("SKH2") and the sender's answer to the offer.
inline constexpr char kMessageTag[4] = {'S', 'K', 'H', '2'};
inline constexpr unsigned char kTakeThem = 1;

// One instance runs per user and per X display: the lock file and the socket are named after
// the display the launch belongs to (the text of $DISPLAY; empty for none). The name is
// "kestrivanesilkenshade-display-" followed by the display in its normal form, where the
// screen number is left out and a local display is written ":N" (so ":0", ":0.0",
// "unix:0" and "/tmp/.X11-unix/X0" are one display), with every byte other than a letter, a
// digit, "." and "-" written as "_" and two hex digits; a normal form too long for a file name
// is replaced by a hash of it. Launches without a display share the name
// "kestrivanesilkenshade-nodisplay". Whatever the display's text, the name is one file name.
std::string InstanceName(std::string_view display);
// The display in its normal form as above ("" for none).
std::string NormalDisplay(std::string_view display);
inline std::string LockFileName(std::string_view display) {
    return InstanceName(display) + ".lock";
}
inline std::string SocketFileName(std::string_view display) {
    return InstanceName(display) + ".sock";
}

// The wire form of a list of paths (the system's bytes in, UTF-16LE on the wire).
std::string EncodePathMessage(const std::vector<std::string>& paths);

// Reads one message as its bytes arrive, within the limits. Paths are decoded but not checked
// against the file system.
class PathMessageReader {
  public:
    enum class State { NeedMore, Done, Invalid };
    explicit PathMessageReader(Limits limits = {});
    // Takes the next bytes; Done once the message is complete (later bytes are only counted),
    // Invalid when it lacks the tag or breaks a limit.
    State Feed(const unsigned char* data, size_t size);
    State Current() const { return state_; }
    const std::vector<std::string>& Paths() const { return paths_; }
    // Bytes given after the message was complete.
    size_t Surplus() const { return surplus_; }

  private:
    Limits limits_;
    State state_ = State::NeedMore;
    bool have_tag_ = false;
    bool have_count_ = false;
    uint32_t count_ = 0;
    bool have_length_ = false;
    uint32_t length_ = 0;
    std::string pending_;  // bytes of the field being read
    std::vector<std::string> paths_;
    size_t surplus_ = 0;
};

// An exclusive lock on a file, the stand-in for the named mutex. Released by Unlock or when
// the object goes away.
class InstanceLock {
  public:
    explicit InstanceLock(std::string path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool TryLock();
    // Waits at most `timeout` for the lock; false when it could not be had in time.
    bool LockFor(std::chrono::milliseconds timeout);
    // Waits for the lock without a time limit; false only when the lock file cannot be opened.
    bool Lock();
    void Unlock();
    bool Held() const { return held_; }

  private:
    bool Open();
    std::string path_;
    int fd_ = -1;
    bool held_ = false;
};

// Receives path messages on its own thread. For each complete message it offers to take its
// acceptable paths, and hands them to the callback (on that thread) only when the sender
// answers the offer in time; then it confirms them. Only peers of the expected uid are served;
// only absolute paths are accepted (the receiver names those that cannot be opened, as the
// start does); sizes are bounded by the limits.
// Several peers are served at once, each exchange within one deadline (Limits::
// message_timeout_ms from the connection's acceptance), so a slow peer delays nobody else.
class PathServer {
  public:
    using Callback = std::function<void(std::vector<std::string> paths)>;

    PathServer(std::string socket_path, Callback callback, Limits limits = {});
    ~PathServer();
    PathServer(const PathServer&) = delete;
    PathServer& operator=(const PathServer&) = delete;

    // The uid a peer must have; the process's own by default.
    void SetExpectedUid(uid_t uid) { expected_uid_ = uid; }
    // Listens and starts the thread; returns once the socket accepts connections. False when
    // the socket could not be made (the program then runs without receiving paths).
    bool Start();
    // Ends the thread (also in the middle of a message) and removes the socket.
    void Stop();
    bool Running() const { return thread_.joinable(); }

  private:
    void Serve();
    std::string socket_path_;
    Callback callback_;
    Limits limits_;
    uid_t expected_uid_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;  // eventfd that ends the thread
    ino_t socket_inode_ = 0;
    std::thread thread_;
};

// How a hand-over ended.
enum class HandOverOutcome {
    Delivered,    // the server took the paths and confirmed them
    NoServer,     // nothing listens at the socket (no running window)
    OtherUser,    // the socket's server runs as another user: it gets nothing
    NoAnswer,     // a server is there but busy: no offer in time; the sender gave up and the
                  // server will not take the paths
    Failed,       // the connection broke, or the server refused or dropped the message
    Unconfirmed,  // the sender took the offer but the server, stopped in between, confirmed
                  // nothing in time: it may have the paths, so they must not open again
};

// Sends the paths and waits at most `timeout_ms` from the start for the server's offer, takes
// it, and waits at most `timeout_ms` again for the confirmation.
HandOverOutcome HandOver(const std::string& socket_path, const std::vector<std::string>& paths,
                         uid_t server_uid, int timeout_ms);

// Hands the paths over to the server at socket_path. True only when a server of `server_uid`
// (this process's own by default) took and confirmed them; false for every other outcome.
bool SendPaths(const std::string& socket_path, const std::vector<std::string>& paths,
               int timeout_ms = 10000);
bool SendPathsTo(const std::string& socket_path, const std::vector<std::string>& paths,
                 uid_t server_uid, int timeout_ms);

// Outcome of the single-instance step of a launch with image paths.
enum class InstanceRole {
    HandedOver,   // a running instance took the paths; this process has nothing to do
    Owner,        // this process is the first instance and holds the lock
    Alone,        // open the images here, without single-instance behaviour
    Unconfirmed,  // a running instance may have taken the paths: open nothing (notice says so)
};

struct InstanceStep {
    InstanceRole role = InstanceRole::Alone;
    std::unique_ptr<InstanceLock> lock;  // set for Owner
    std::string socket_path;             // for Owner: where its server listens with the window
    // For Alone when a running instance was there but did not take the paths: why this launch
    // works on them itself; for Unconfirmed, why it opens nothing (for the user). Empty
    // otherwise.
    std::string notice;
};

struct InstanceOptions {
    std::string runtime_dir;  // empty: RuntimeDir()
    // The X display the launch belongs to, as $DISPLAY names it; unset: $DISPLAY itself. Empty
    // (as an unset or empty $DISPLAY): no display.
    std::optional<std::string> display;
    bool pause_before_send = true;  // the 200..399 ms pause before sending
    int send_timeout_ms = 10000;
    // The launch opens a window when it works alone; without one (-h) the notices speak of no
    // window.
    bool window = true;
};

// The launch-time step: take the lock of the launch's display and become the first instance,
// or hand the paths (made absolute first) to the running instance of that display, or fall
// back to working alone. Launches without a display only wait for each other: no window
// listens on their socket.
InstanceStep SingleInstanceStep(const std::vector<std::string>& paths,
                                const InstanceOptions& options = {});

}  // namespace platform::ipc
