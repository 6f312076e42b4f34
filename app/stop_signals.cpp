#include "app/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace sk {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Everything the handler touches is lock-free and safe to use from a signal handler.
std::atomic<int> g_signal{0};
std::atomic<std::atomic<uint8_t>*> g_cancel{nullptr};
std::atomic<bool> g_atOnce{false};
int g_wake[2] = {-1, -1};  // a pipe: written by the handler, watched by the window's loop

[[noreturn]] void EndAtOnce() {
    static const char kText[] = "silkenshade: cancelled; no image was changed.\n";
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, kText, sizeof kText - 1);
    ::_exit(1);
}

extern "C" void OnStopSignal(int signal) {
    const int saved = errno;
    g_signal.store(signal);
    if (std::atomic<uint8_t>* cancel = g_cancel.load()) cancel->store(1);
    if (g_atOnce.load()) EndAtOnce();
    if (g_wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t written = ::write(g_wake[1], &byte, 1);
    }
    errno = saved;
}

}  // namespace

void InstallStopSignals(std::atomic<uint8_t>* cancel) {
    g_cancel.store(cancel);
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the program stops where it looks at the cancel.
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
}

void RemoveStopSignals() {
    for (int signal : kStopSignals) std::signal(signal, SIG_DFL);
    g_cancel.store(nullptr);
}

int StopSignal() {
    return g_signal.load();
}

int StopSignalFd() {
    return g_wake[0];
}

void SetStopEndsAtOnce(bool atOnce) {
    g_atOnce.store(atOnce);
    if (atOnce && g_signal.load() != 0) EndAtOnce();
}

}  // namespace sk
