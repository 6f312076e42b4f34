// Loaded before the built program (LD_PRELOAD), makes one of its calls on one file hang, as a
// call that never comes back: SK_STUCK_CALL names the call, SK_STUCK_NAME the file, and
// SK_STUCK_MARKER the file made when the call is reached (the test's moment to send a stop).
//   open    an open of the file named SK_STUCK_NAME never returns;
//   fsync   a sync of a save's temporary file of it (".<name>.sk-XXXXXX") never returns;
//   rename  a rename (or exchange) of such a temporary file over it is done only a second after
//           the program's watchdog has ended its grace period (its rename is then in progress).
// With SK_STUCK_HOLD set, the call only waits there until the test removes the marker, and is
// then made (the test holds the program still at that moment and sends its signal).
// The program's watchdog calls sk_stop_grace_for_tests in place of its grace period: here the
// grace ends at once (unless built with SK_WITHOUT_GRACE_HOOK, for the program's own grace).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static atomic_int g_graceOver;

#ifndef SK_WITHOUT_GRACE_HOOK
void sk_stop_grace_for_tests(void) {
    atomic_store(&g_graceOver, 1);
}
#endif

static int Mode(const char* call) {
    const char* mode = getenv("SK_STUCK_CALL");
    return mode != NULL && strcmp(mode, call) == 0;
}

static const char* BaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static int IsStuckFile(const char* path) {
    const char* name = getenv("SK_STUCK_NAME");
    return path != NULL && name != NULL && strcmp(BaseName(path), name) == 0;
}

// Whether `path` names a save's temporary file of the stuck file.
static int IsStuckTemporary(const char* path) {
    const char* name = getenv("SK_STUCK_NAME");
    if (path == NULL || name == NULL) return 0;
    const char* base = BaseName(path);
    const size_t length = strlen(name);
    return base[0] == '.' && strncmp(base + 1, name, length) == 0 &&
           strncmp(base + 1 + length, ".sk-", 4) == 0;
}

static void Mark(void) {
    const char* marker = getenv("SK_STUCK_MARKER");
    if (marker == NULL) return;
    int (*realOpen)(const char*, int, ...) = dlsym(RTLD_NEXT, "open");
    const int fd = realOpen(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
}

static void Nap(long milliseconds) {
    const struct timespec step = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&step, NULL);
}

static void Stick(void) {
    Mark();
    const char* marker = getenv("SK_STUCK_MARKER");
    if (getenv("SK_STUCK_HOLD") != NULL && marker != NULL) {
        while (access(marker, F_OK) == 0) Nap(10);
        return;
    }
    for (;;) pause();
}

static mode_t ModeArgument(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(args, mode_t) : 0;
}

#define OPEN_LIKE(name)                                               \
    int name(const char* path, int flags, ...) {                      \
        va_list args;                                                 \
        va_start(args, flags);                                        \
        const mode_t mode = ModeArgument(flags, args);                \
        va_end(args);                                                 \
        if (Mode("open") && IsStuckFile(path)) Stick();               \
        int (*real)(const char*, int, ...) = dlsym(RTLD_NEXT, #name); \
        return real(path, flags, mode);                               \
    }
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(name)                                                  \
    int name(int dir, const char* path, int flags, ...) {                  \
        va_list args;                                                      \
        va_start(args, flags);                                             \
        const mode_t mode = ModeArgument(flags, args);                     \
        va_end(args);                                                      \
        if (Mode("open") && IsStuckFile(path)) Stick();                    \
        int (*real)(int, const char*, int, ...) = dlsym(RTLD_NEXT, #name); \
        return real(dir, path, flags, mode);                               \
    }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

#define FOPEN_LIKE(name)                                                   \
    FILE* name(const char* path, const char* how) {                        \
        if (Mode("open") && IsStuckFile(path)) Stick();                    \
        FILE* (*real)(const char*, const char*) = dlsym(RTLD_NEXT, #name); \
        return real(path, how);                                            \
    }
FOPEN_LIKE(fopen)
FOPEN_LIKE(fopen64)

// The name the descriptor was opened under.
static int DescriptorPath(int fd, char* path, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, size - 1);
    if (n < 0) return 0;
    path[n] = '\0';
    return 1;
}

#define SYNC_LIKE(name)                                                                       \
    int name(int fd) {                                                                        \
        char path[4096];                                                                      \
        if (Mode("fsync") && DescriptorPath(fd, path, sizeof path) && IsStuckTemporary(path)) \
            Stick();                                                                          \
        int (*real)(int) = dlsym(RTLD_NEXT, #name);                                           \
        return real(fd);                                                                      \
    }
SYNC_LIKE(fsync)
SYNC_LIKE(fdatasync)

static void BeforeRename(const char* from, const char* to) {
    if (Mode("rename") && IsStuckFile(to) && IsStuckTemporary(from) && getenv("SK_STUCK_HOLD")) {
        Stick();
    } else if (Mode("rename") && IsStuckFile(to) && IsStuckTemporary(from)) {
        Mark();
        while (!atomic_load(&g_graceOver)) Nap(10);
        // The watchdog has gone on from its grace: it now waits for this rename.
        Nap(1000);
    }
}

int rename(const char* from, const char* to) {
    BeforeRename(from, to);
    int (*real)(const char*, const char*) = dlsym(RTLD_NEXT, "rename");
    return real(from, to);
}

// The program exchanges a file there with its temporary file (and puts the old one back by the
// same call, which is not held again).
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    static atomic_int held;
    if (fromDir == AT_FDCWD && toDir == AT_FDCWD && IsStuckFile(to) && IsStuckTemporary(from) &&
        atomic_exchange(&held, 1) == 0)
        BeforeRename(from, to);
    int (*real)(int, const char*, int, const char*, unsigned) = dlsym(RTLD_NEXT, "renameat2");
    return real(fromDir, from, toDir, to, flags);
}
