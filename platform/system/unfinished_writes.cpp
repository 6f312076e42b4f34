#include "platform/system/unfinished_writes.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace platform {
namespace {

// An entry's state. Its name and identity are written only by the writer that reserved it,
// before the entry becomes known; while known they are only read, by one who holds it as
// kReading (a copy of the name) or has taken it for good (kTaken).
enum : int { kFree, kReserved, kKnown, kReading, kTaken };

struct Entry {
    std::atomic<int> state{kFree};
    dev_t device = 0;
    ino_t inode = 0;
    char path[PATH_MAX] = {};
};

Entry g_entries[kKnownTemporariesMax];
std::atomic<bool> g_ending{false};
pthread_mutex_t g_replace = PTHREAD_MUTEX_INITIALIZER;

[[noreturn]] void WaitForTheEnd() {
    for (;;) ::pause();
}

void Pause(long nanoseconds) {
    const timespec step{0, nanoseconds};
    ::nanosleep(&step, nullptr);
}

// Copies the name of a known entry into `path` (PATH_MAX bytes) with its identity; false when
// the entry is not known.
bool CopyKnown(Entry& entry, char* path, dev_t* device, ino_t* inode) {
    int known = kKnown;
    if (!entry.state.compare_exchange_strong(known, kReading)) return false;
    std::memcpy(path, entry.path, PATH_MAX);
    *device = entry.device;
    *inode = entry.inode;
    entry.state.store(kKnown);
    return true;
}

}  // namespace

int ReserveTemporaryEntry() {
    for (int i = 0; i < kKnownTemporariesMax; ++i) {
        int free = kFree;
        if (!g_entries[i].state.compare_exchange_strong(free, kReserved)) continue;
        // An end that has begun may already have looked at this entry: no file is made.
        if (g_ending.load()) WaitForTheEnd();
        return i;
    }
    if (g_ending.load()) WaitForTheEnd();
    return -1;
}

bool NoteTemporary(int entry, const std::string& path, int fd) {
    if (entry < 0 || entry >= kKnownTemporariesMax) return false;
    Entry& e = g_entries[entry];
    struct stat st {};
    if (path.size() >= sizeof e.path || ::fstat(fd, &st) != 0) return false;
    std::memcpy(e.path, path.c_str(), path.size() + 1);
    e.device = st.st_dev;
    e.inode = st.st_ino;
    e.state.store(kKnown);
    return true;
}

void ForgetTemporary(int entry) {
    if (entry < 0 || entry >= kKnownTemporariesMax) return;
    std::atomic<int>& state = g_entries[entry].state;
    for (;;) {
        int now = state.load();
        // Taken by an end of the program: it stays so.
        if (now == kTaken || now == kFree) return;
        // Being read: for the copy of a name.
        if (now == kReading) {
            sched_yield();
            continue;
        }
        if (state.compare_exchange_weak(now, kFree)) return;
    }
}

uint64_t KnownTemporaryBytes() {
    uint64_t bytes = 0;
    char path[PATH_MAX];
    for (Entry& entry : g_entries) {
        dev_t device = 0;
        ino_t inode = 0;
        if (!CopyKnown(entry, path, &device, &inode)) continue;
        struct stat st {};
        if (::lstat(path, &st) == 0 && st.st_dev == device && st.st_ino == inode)
            bytes += static_cast<uint64_t>(st.st_size);
    }
    return bytes;
}

ReplaceSection::ReplaceSection() {
    ::pthread_mutex_lock(&g_replace);
    // An end that gave up waiting for a stuck replacing has begun: this one does not start.
    if (g_ending.load()) WaitForTheEnd();
}

ReplaceSection::~ReplaceSection() {
    ::pthread_mutex_unlock(&g_replace);
}

void EndUnfinishedWrites(std::chrono::milliseconds replaceWait) {
    // A replacing in progress is finished first; the section is kept, so that none begins.
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(replaceWait).count();
    deadline.tv_sec += static_cast<time_t>(wait / 1000000000);
    deadline.tv_nsec += static_cast<long>(wait % 1000000000);
    if (deadline.tv_nsec >= 1000000000) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000;
    }
    int locked = 0;
    do {
        locked = ::pthread_mutex_clocklock(&g_replace, CLOCK_MONOTONIC, &deadline);
    } while (locked == EINTR);
    // Past the wait the replacing is left to itself: a rename is whole or not done, and
    // removing its temporary name either finds nothing or keeps it from happening.
    g_ending.store(true);
    for (Entry& entry : g_entries) {
        // A file being made now is known a moment later (its maker is not stuck in between
        // unless the making itself hangs, which a second bounds).
        for (int waited = 0; entry.state.load() == kReserved && waited < 1000; ++waited)
            Pause(1000000);
        // Taken for good: its writer leaves it as it is from now on.
        int known = kKnown;
        if (!entry.state.compare_exchange_strong(known, kTaken)) continue;
        struct stat st {};
        if (::lstat(entry.path, &st) == 0 && st.st_dev == entry.device && st.st_ino == entry.inode)
            ::unlink(entry.path);
    }
}

}  // namespace platform
