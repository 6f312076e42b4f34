#include "app/stop_signals.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>

#include "platform/system/unfinished_writes.h"

namespace sk {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// How long a stopped run has to end itself before the watchdog ends it.
constexpr std::chrono::seconds kStopGrace{5};
// A save whose temporary file still grows is given more time, a second at a time, up to this.
constexpr std::chrono::seconds kStopGraceLongest{60};
// How long the watchdog waits for a rename in progress (with the folder's sync after it).
constexpr std::chrono::seconds kReplaceWait{30};
// The watchdog's stack: it calls nothing deep.
constexpr size_t kWatchdogStack = 256 * 1024;

// Everything the handler touches is lock-free and safe to use from a signal handler.
std::atomic<int> g_signal{0};
std::atomic<std::atomic<uint8_t>*> g_cancel{nullptr};
// What a stop says as it ends the program at once; null while a stop only asks the run to end.
std::atomic<const char*> g_atOnce{nullptr};
int g_wake[2] = {-1, -1};  // a pipe: written by the handler, watched by the window's loop
std::atomic<int> g_watchdogWake{-1};  // the write end of the watchdog's pipe
using GraceHook = void (*)();
GraceHook g_graceHook = nullptr;

constexpr char kNothingChanged[] = "silkenshade: cancelled; no image was changed.\n";
constexpr char kNotYetSaved[] = "silkenshade: cancelled; images not yet saved are unchanged.\n";

[[noreturn]] void EndAtOnce(const char* text) {
    size_t size = 0;
    while (text[size] != '\0') ++size;
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, text, size);
    ::_exit(1);
}

extern "C" void OnStopSignal(int signal) {
    const int saved = errno;
    g_signal.store(signal);
    if (std::atomic<uint8_t>* cancel = g_cancel.load()) cancel->store(1);
    if (const char* text = g_atOnce.load()) EndAtOnce(text);
    // Wakes the window's loop and the watchdog.
    for (const int fd : {g_wake[1], g_watchdogWake.load()}) {
        if (fd < 0) continue;
        const char byte = 1;
        [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

timespec MonotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec After(timespec from, std::chrono::seconds seconds) {
    from.tv_sec += static_cast<time_t>(seconds.count());
    return from;
}

void SleepUntil(const timespec& when) {
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

// The time a stopped run has to end itself: the grace period, and more while a save's
// temporary file grows (the save in hand is finished if it can be).
void WaitTheGrace() {
    if (g_graceHook) {
        g_graceHook();
        return;
    }
    const timespec stopped = MonotonicNow();
    uint64_t bytes = platform::KnownTemporaryBytes();
    for (auto waited = kStopGrace; waited <= kStopGraceLongest; waited += std::chrono::seconds(1)) {
        SleepUntil(After(stopped, waited));
        const uint64_t now = platform::KnownTemporaryBytes();
        if (now == bytes) return;
        bytes = now;
    }
}

void* Watch(void* readEnd) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(readEnd));
    ::pthread_setname_np(::pthread_self(), "sk-stopwatch");
    for (;;) {
        pollfd wake{fd, POLLIN, 0};
        const int ready = ::poll(&wake, 1, -1);
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) return nullptr;
    }
    WaitTheGrace();
    platform::EndUnfinishedWrites(kReplaceWait);
    EndAtOnce(kNotYetSaved);
}

}  // namespace

void StartStopWatchdog() {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_graceHook = reinterpret_cast<GraceHook>(::dlsym(RTLD_DEFAULT, "sk_stop_grace_for_tests"));
    // The stop signals are taken by the program's other threads, never by the watchdog.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, kWatchdogStack);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool running =
        ::pthread_create(&thread, &attributes, Watch,
                         reinterpret_cast<void*>(static_cast<intptr_t>(pipe[0]))) == 0;
    ::pthread_attr_destroy(&attributes);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!running) {
        // Without the thread a stop ends the run as the run ends itself, as it always did.
        ::close(pipe[0]);
        ::close(pipe[1]);
        return;
    }
    g_watchdogWake.store(pipe[1]);
    // A stop asked for before: its grace starts now.
    if (g_signal.load() != 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t written = ::write(pipe[1], &byte, 1);
    }
}

void InstallStopSignals(std::atomic<uint8_t>* cancel) {
    g_cancel.store(cancel);
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the program stops where it looks at the cancel.
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals) {
        // A signal ignored when the program started stays ignored, as nohup and a shell's
        // background jobs ask: the program never sets SIG_IGN itself, so a later call finds
        // either its own handler or the ignore it was started with.
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

int StopSignal() {
    return g_signal.load();
}

int StopSignalFd() {
    return g_wake[0];
}

void SetStopEndsAtOnce(bool atOnce) {
    g_atOnce.store(atOnce ? kNothingChanged : nullptr);
    if (atOnce && g_signal.load() != 0) EndAtOnce(kNothingChanged);
}

bool StopEndsTheEnd() {
    // The cancel byte belongs to the run, which is over.
    g_cancel.store(nullptr);
    // Set before the signal is looked at: a stop comes either before the look, which sees it,
    // or after the setting, whose handler ends the program.
    g_atOnce.store(kNotYetSaved);
    return g_signal.load() != 0;
}

}  // namespace sk
