// Holding a child process still, to read what it has done at one moment and to send it a
// signal that it takes at that very moment.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace sk::test {

// In a child before it runs the program: SIGHUP, SIGINT and SIGTERM at their defaults. A test
// run started under nohup, or as a shell's background job, has some of them ignored, and the
// program keeps a stop signal ignored at its start.
inline void DefaultStopSignals() {
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) ::signal(signal, SIG_DFL);
}

// Stops the child `pid` (SIGSTOP) and waits until every thread of it stands still. What its
// files and output show then is all it has done, and a signal sent before Resume() is taken
// before it goes on: the first of its threads to run again takes it. False when the child had
// ended before it was held; `status` then tells how.
inline bool HoldStill(pid_t pid, int* status) {
    if (::kill(pid, SIGSTOP) != 0) return false;
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WUNTRACED);
        if (r == pid) return WIFSTOPPED(*status);
        if (r < 0 && errno != EINTR) return false;
    }
}

// Sends `signal` (none for 0) to a held child and lets it run on.
inline void Resume(pid_t pid, int signal) {
    if (signal != 0) ::kill(pid, signal);
    ::kill(pid, SIGCONT);
}

// The identity of a file (0 when there is none): a save that renames a new file over it
// changes it.
inline ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The exit status once the process has ended within the time (128 plus the signal for a
// process ended by one), else -1 (the process is then killed).
inline int WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

enum class FlockState { kNone, kHeld, kWaiting };

// Whether process `pid` holds, or waits for, a flock on the file `path`, as /proc/locks shows.
inline FlockState FlockOn(pid_t pid, const std::string& path) {
    const ino_t inode = InodeOf(path);
    if (inode == 0) return FlockState::kNone;
    std::ifstream locks("/proc/locks");
    std::string line;
    FlockState state = FlockState::kNone;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter has "->" after the number.
        std::istringstream fields(line);
        std::string number, kind, mode, access, device;
        long owner = 0;
        fields >> number >> kind;
        const bool waiting = kind == "->";
        if (waiting) fields >> kind;
        fields >> mode >> access >> owner >> device;
        if (kind != "FLOCK" || owner != pid) continue;
        const size_t colon = device.rfind(':');
        if (colon == std::string::npos ||
            std::strtoull(device.c_str() + colon + 1, nullptr, 10) != inode)
            continue;
        if (!waiting) return FlockState::kHeld;
        state = FlockState::kWaiting;
    }
    return state;
}

}  // namespace sk::test
