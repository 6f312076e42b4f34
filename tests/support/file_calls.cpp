/*
 * Defines the C library's open family, fopen, freopen and pwrite under their own names, so calls
 * from this binary and its loaded libraries reach these first. Each one makes its check and then
 * calls the next definition, found through dlsym with RTLD_NEXT. Open counting is process-wide:
 * the wanted part and the count are globals shared by all threads, so an OpenCount sees opens from
 * any thread. Write failure is per thread: a FailingWrite arms only its own thread.
 */
#include "tests/support/file_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The buffer is fixed in size: snprintf cuts a longer part to 255 characters, and the match is
// then made on that.
char g_part[256];
std::atomic<bool> g_counting{false};
std::atomic<int> g_opens{0};
thread_local int t_failWith = 0;
thread_local bool t_failed = false;

void Seen(const char* name) {
    // A plain substring match on the name as passed, so a relative name is matched as written; a
    // null name is not counted.
    if (g_counting.load() && name && std::strstr(name, g_part)) g_opens.fetch_add(1);
}

template <typename F>
F Next(const char* symbol) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, symbol));
}

// The mode is read from the variable arguments only when the flags say one was passed. O_TMPFILE
// spans more than one bit, so all its bits must be set. Otherwise 0 is passed on.
mode_t ModeOf(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
               ? static_cast<mode_t>(va_arg(ap, unsigned))
               : 0;
}

}  // namespace

namespace sk::test {

// The count is cleared before counting is turned on, so opens from an earlier count are not
// carried over.
OpenCount::OpenCount(const std::string& part) {
    std::snprintf(g_part, sizeof g_part, "%s", part.c_str());
    g_opens.store(0);
    g_counting.store(true);
}

OpenCount::~OpenCount() {
    g_counting.store(false);
}

int OpenCount::Opens() const {
    return g_opens.load();
}

// t_failed is cleared so that this object's first pwrite on the thread fails even if an earlier
// one already fired; pwrite then sets it, letting later writes through.
FailingWrite::FailingWrite(int error) {
    t_failWith = error;
    t_failed = false;
}

// 0 means no failure, so later pwrites on this thread go through.
FailingWrite::~FailingWrite() {
    t_failWith = 0;
}

bool FailingWrite::Failed() const {
    return t_failed;
}

}  // namespace sk::test

// The mode is read first and passed on explicitly, because the next open can take it only through
// its own variable arguments. The next definition is looked up once, on the first call, and kept
// in a function-local static.
#define SK_OPEN(symbol)                                                         \
    extern "C" int symbol(const char* name, int flags, ...) {                   \
        va_list ap;                                                             \
        va_start(ap, flags);                                                    \
        const mode_t mode = ModeOf(flags, ap);                                  \
        va_end(ap);                                                             \
        Seen(name);                                                             \
        static const auto next = Next<int (*)(const char*, int, ...)>(#symbol); \
        return next(name, flags, mode);                                         \
    }
#define SK_OPENAT(symbol)                                                            \
    extern "C" int symbol(int dir, const char* name, int flags, ...) {               \
        va_list ap;                                                                  \
        va_start(ap, flags);                                                         \
        const mode_t mode = ModeOf(flags, ap);                                       \
        va_end(ap);                                                                  \
        Seen(name);                                                                  \
        static const auto next = Next<int (*)(int, const char*, int, ...)>(#symbol); \
        return next(dir, name, flags, mode);                                         \
    }
#define SK_FOPEN(symbol)                                                             \
    extern "C" FILE* symbol(const char* name, const char* how) {                     \
        Seen(name);                                                                  \
        static const auto next = Next<FILE* (*)(const char*, const char*)>(#symbol); \
        return next(name, how);                                                      \
    }
#define SK_FREOPEN(symbol)                                                                  \
    extern "C" FILE* symbol(const char* name, const char* how, FILE* stream) {              \
        Seen(name);                                                                         \
        static const auto next = Next<FILE* (*)(const char*, const char*, FILE*)>(#symbol); \
        return next(name, how, stream);                                                     \
    }

// The checked forms that _FORTIFY_SOURCE calls where the mode cannot be missing.
#define SK_OPEN_2(symbol)                                                  \
    extern "C" int symbol(const char* name, int flags) {                   \
        Seen(name);                                                        \
        static const auto next = Next<int (*)(const char*, int)>(#symbol); \
        return next(name, flags);                                          \
    }
#define SK_OPENAT_2(symbol)                                                     \
    extern "C" int symbol(int dir, const char* name, int flags) {               \
        Seen(name);                                                             \
        static const auto next = Next<int (*)(int, const char*, int)>(#symbol); \
        return next(dir, name, flags);                                          \
    }

// The fortified and 64-bit forms are defined too, since a call may reach any of them depending on
// how the calling code was built.
SK_OPEN_2(__open_2)
SK_OPEN_2(__open64_2)
SK_OPENAT_2(__openat_2)
SK_OPENAT_2(__openat64_2)
SK_OPEN(open)
SK_OPEN(open64)
SK_OPENAT(openat)
SK_OPENAT(openat64)
SK_FOPEN(fopen)
SK_FOPEN(fopen64)
SK_FREOPEN(freopen)
SK_FREOPEN(freopen64)

#define SK_PWRITE(symbol)                                                                     \
    extern "C" ssize_t symbol(int fd, const void* data, size_t size, off_t at) {              \
        if (t_failWith != 0 && !t_failed) {                                                   \
            t_failed = true;                                                                  \
            errno = t_failWith;                                                               \
            return -1;                                                                        \
        }                                                                                     \
        static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>(#symbol); \
        return next(fd, data, size, at);                                                      \
    }

SK_PWRITE(pwrite)
SK_PWRITE(pwrite64)
