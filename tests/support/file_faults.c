// Loaded before the built program (LD_PRELOAD), or linked into a test program, makes the writes
// of one file meet what another user or a full quota does to them. The file is named by its
// name alone (SK_FAULT_NAME, e.g. "p.tif"); its temporary files are those named
// ".<name>.sk-XXXXXX". SK_FAULT says what happens:
//   swap-before  a rename of such a temporary file (rename, renameat2) first moves it aside (to
//                its name + ".aside") and puts another object under its name (SK_FAULT_KIND),
//                which is renamed;
//   swap-after   the rename is made, then the file's new name is moved aside and the other
//                object put in its place;
//   swap-old-after  the rename is made, then its first name (which holds the old file after an
//                exchange) is moved aside and the other object put there;
// (a swap is made once: a rename after it is left alone; a hard link of such a file, link, is
// taken for a rename);
//   quota        a write into such a temporary file (write, pwrite, writev, sendfile, fwrite)
//                fails with EDQUOT.
// With SK_FAULT_PLAIN_RENAMES set, renameat2 with flags fails with EINVAL, as on a file system
// without them.
// The mappings of the file named and of such a temporary file (see the block at the end):
//   nomap-shared a shared mapping (mmap with MAP_SHARED) of either fails with ENODEV, as on a
//                FUSE file system opened with direct_io;
//   nomap        any mapping of either fails so;
//   nospace      once it has been mapped, its SK_FAULT_COUNT-th write from then on (write,
//                pwrite, writev, ftruncate; counted from 1) fails with ENOSPC, and the file
//                SK_FAULT_FIRED is made when it does;
//   noperm       the same write fails with EPERM, as a write that FAT through FUSE refuses on a
//                full disk;
//   notruncate   every ftruncate of such a temporary file fails with EPERM, as FAT through FUSE
//                refuses any;
//   cut          right after the first mapping of the file named, the file is cut to 1024 bytes
//                (as another program may cut it), and the mapping is given as made: a page past
//                the cut cannot be read;
//   cut-new      the same after the first mapping of such a temporary file;
//   unreadable   a read of the file named (read, pread) gets its first SK_FAULT_READABLE bytes
//                (1024 when not set) and no more: a read from there on fails with EIO, as on a
//                failing memory card or a FUSE file system whose file cannot be read to the size
//                it gives;
//   fuse         the file named and such temporary files lie on a FUSE file system (fstatfs
//                says so), which stores and reads back what was written;
//   fuse-garbles the same, but it stores other bytes than were written: a read of such a
//                temporary file through a descriptor opened read-only gets its first byte
//                changed;
//   fuse-stale   the same, but it reads old bytes through a descriptor open for writing, before
//                the file is synced and after (as fusefat 0.1a does): a read of such a temporary
//                file through one gets zeros;
//   fuse-short   the same, but memory runs out for a file in memory (memfd_create): a write
//                into one fails with ENOSPC, as a full tmpfs refuses it.
// With SK_FAULT_MAP_LOG set, every shared mapping of a file that may be written through is
// recorded in that file, a line with the file's path each; under the fuse faults, so is every
// mapping of the file named and of such temporary files.
// SK_FAULT_KIND: "symlink" (to SK_FAULT_OTHER), "hardlink" (of SK_FAULT_OTHER), "file" (a new
// regular file holding "planted"), "fifo" or "none" (the name only moved aside). A test program
// that links this library sets the same through sk_file_faults_arm (NULL fault: none), and may
// swap a name itself at a moment of its choosing (sk_file_faults_swap).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

static char g_fault[32];
static char g_name[NAME_MAX + 1];
static char g_kind[16];
static char g_other[PATH_MAX];
static int g_plainRenames;

static void Copy(char* to, size_t size, const char* from) {
    snprintf(to, size, "%s", from != NULL ? from : "");
}

void sk_file_faults_arm(const char* fault, const char* name, const char* kind, const char* other) {
    Copy(g_fault, sizeof g_fault, fault);
    Copy(g_name, sizeof g_name, name);
    Copy(g_kind, sizeof g_kind, kind);
    Copy(g_other, sizeof g_other, other);
}

void sk_file_faults_plain_renames(int plain) {
    g_plainRenames = plain;
}

__attribute__((constructor)) static void ArmFromEnvironment(void) {
    sk_file_faults_arm(getenv("SK_FAULT"), getenv("SK_FAULT_NAME"), getenv("SK_FAULT_KIND"),
                       getenv("SK_FAULT_OTHER"));
    sk_file_faults_plain_renames(getenv("SK_FAULT_PLAIN_RENAMES") != NULL);
}

// Calls refused as a file system or a system-call filter without them refuses them, each with
// its errno value (0: made as usual): SK_FAULT_EXCHANGE, every renameat2 with RENAME_EXCHANGE;
// SK_FAULT_LINK, a hard link of a temporary file of the file named; SK_FAULT_CHMOD, fchmod of
// such a temporary file. A linked test program sets them through sk_file_faults_refuse.
static int g_exchangeError, g_linkError, g_chmodError;

void sk_file_faults_refuse(int exchange, int link, int chmod) {
    g_exchangeError = exchange;
    g_linkError = link;
    g_chmodError = chmod;
}

static int ErrorFromEnvironment(const char* name) {
    const char* value = getenv(name);
    return value != NULL ? atoi(value) : 0;
}

__attribute__((constructor)) static void RefuseFromEnvironment(void) {
    sk_file_faults_refuse(ErrorFromEnvironment("SK_FAULT_EXCHANGE"),
                          ErrorFromEnvironment("SK_FAULT_LINK"),
                          ErrorFromEnvironment("SK_FAULT_CHMOD"));
}

static int Armed(const char* fault) {
    return g_name[0] != '\0' && strcmp(g_fault, fault) == 0;
}

// Whether `path` names a temporary file of the file named.
static int IsTemporary(const char* path) {
    if (path == NULL) return 0;
    const char* slash = strrchr(path, '/');
    const char* base = slash != NULL ? slash + 1 : path;
    const size_t length = strlen(g_name);
    return base[0] == '.' && strncmp(base + 1, g_name, length) == 0 &&
           strncmp(base + 1 + length, ".sk-", 4) == 0;
}

static int (*RealRename(void))(const char*, const char*) {
    return (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
}

// Moves what `path` names aside and puts the other object under its name.
static void Swap(const char* path);

void sk_file_faults_swap(const char* path, const char* kind, const char* other) {
    Copy(g_kind, sizeof g_kind, kind);
    Copy(g_other, sizeof g_other, other);
    Swap(path);
}

static void Swap(const char* path) {
    char aside[PATH_MAX];
    snprintf(aside, sizeof aside, "%s.aside", path);
    if (RealRename()(path, aside) != 0) return;
    if (strcmp(g_kind, "none") == 0) {
        return;
    } else if (strcmp(g_kind, "symlink") == 0) {
        if (symlink(g_other, path) != 0) perror("file_faults: symlink");
    } else if (strcmp(g_kind, "hardlink") == 0) {
        if (link(g_other, path) != 0) perror("file_faults: link");
    } else if (strcmp(g_kind, "fifo") == 0) {
        if (mkfifo(path, 0644) != 0) perror("file_faults: mkfifo");
    } else {
        const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, "planted", 7) != 7) perror("file_faults: file");
        if (fd >= 0) close(fd);
    }
}

// A rename (from and to relative to the working folder) with the swap asked for around it, the
// first one only (what is swapped is not swapped again when it is put back).
static int SwappedRename(const char* from, const char* to,
                         int (*rename)(const char*, const char*, void*), void* context) {
    if (!IsTemporary(from)) return rename(from, to, context);
    const int before = Armed("swap-before"), after = Armed("swap-after"),
              oldAfter = Armed("swap-old-after");
    if (before || after || oldAfter) g_fault[0] = '\0';
    if (before) Swap(from);
    const int renamed = rename(from, to, context);
    if (renamed == 0 && (after || oldAfter)) {
        const int error = errno;
        Swap(after ? to : from);
        errno = error;
    }
    return renamed;
}

static int PlainRename(const char* from, const char* to, void* context) {
    (void)context;
    return RealRename()(from, to);
}

int rename(const char* from, const char* to) {
    return SwappedRename(from, to, PlainRename, NULL);
}

typedef int (*Renameat2)(int, const char*, int, const char*, unsigned);

static int FlaggedRename(const char* from, const char* to, void* context) {
    const Renameat2 real = (Renameat2)dlsym(RTLD_NEXT, "renameat2");
    return real(AT_FDCWD, from, AT_FDCWD, to, *(unsigned*)context);
}

// The program's renames name their files from the working folder.
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (g_plainRenames && flags != 0) return errno = EINVAL, -1;
    if (g_exchangeError != 0 && (flags & RENAME_EXCHANGE)) return errno = g_exchangeError, -1;
    if (fromDir != AT_FDCWD || toDir != AT_FDCWD)
        return ((Renameat2)dlsym(RTLD_NEXT, "renameat2"))(fromDir, from, toDir, to, flags);
    return SwappedRename(from, to, FlaggedRename, &flags);
}

static int PlainLink(const char* from, const char* to, void* context) {
    (void)context;
    return ((int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link"))(from, to);
}

int link(const char* from, const char* to) {
    if (g_linkError != 0 && IsTemporary(from)) return errno = g_linkError, -1;
    return SwappedRename(from, to, PlainLink, NULL);
}

// Whether the descriptor is open on a temporary file of the file named.
static int OnTemporary(int fd) {
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    return IsTemporary(path);
}

// Whether the descriptor is open on a temporary file of the file named (quota fault only).
static int QuotaFor(int fd) {
    return Armed("quota") && OnTemporary(fd);
}

// Whether a fault puts the file named and its temporary files on a FUSE file system.
static int OnFuseFault(void) {
    return g_name[0] != '\0' && strncmp(g_fault, "fuse", 4) == 0;
}

// Whether the descriptor is open on a file in memory that has no room (fuse-short fault only).
static int ShortFor(int fd) {
    char link[64], path[PATH_MAX];
    if (!Armed("fuse-short")) return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    return strncmp(path, "/memfd:", 7) == 0;
}

#define SK_NEXT(name, type) ((type)dlsym(RTLD_NEXT, name))

int fchmod(int fd, mode_t mode) {
    if (g_chmodError != 0 && OnTemporary(fd)) return errno = g_chmodError, -1;
    return SK_NEXT("fchmod", int (*)(int, mode_t))(fd, mode);
}

// Whether a write into the descriptor is the one that meets a full disk (nospace and noperm
// faults only), and the errno value it fails with.
static int NoSpaceFor(int fd);
static int NoSpaceError(void) {
    return Armed("noperm") ? EPERM : ENOSPC;
}

ssize_t write(int fd, const void* data, size_t size) {
    if (QuotaFor(fd)) return errno = EDQUOT, -1;
    if (ShortFor(fd)) return errno = ENOSPC, -1;
    if (NoSpaceFor(fd)) return errno = NoSpaceError(), -1;
    return SK_NEXT("write", ssize_t(*)(int, const void*, size_t))(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
    if (QuotaFor(fd)) return errno = EDQUOT, -1;
    if (ShortFor(fd)) return errno = ENOSPC, -1;
    if (NoSpaceFor(fd)) return errno = NoSpaceError(), -1;
    return SK_NEXT("pwrite", ssize_t(*)(int, const void*, size_t, off_t))(fd, data, size, at);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t at) {
    if (QuotaFor(fd)) return errno = EDQUOT, -1;
    if (ShortFor(fd)) return errno = ENOSPC, -1;
    if (NoSpaceFor(fd)) return errno = NoSpaceError(), -1;
    return SK_NEXT("pwrite64", ssize_t(*)(int, const void*, size_t, off_t))(fd, data, size, at);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    if (QuotaFor(fd)) return errno = EDQUOT, -1;
    if (NoSpaceFor(fd)) return errno = NoSpaceError(), -1;
    return SK_NEXT("writev", ssize_t(*)(int, const struct iovec*, int))(fd, parts, count);
}

ssize_t sendfile(int to, int from, off_t* at, size_t size) {
    if (QuotaFor(to)) return errno = EDQUOT, -1;
    return SK_NEXT("sendfile", ssize_t(*)(int, int, off_t*, size_t))(to, from, at, size);
}

ssize_t sendfile64(int to, int from, off_t* at, size_t size) {
    if (QuotaFor(to)) return errno = EDQUOT, -1;
    return SK_NEXT("sendfile64", ssize_t(*)(int, int, off_t*, size_t))(to, from, at, size);
}

// A library's writes through a stream (the C library's own writes under it are not seen here).
size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    if (size > 0 && count > 0 && QuotaFor(fileno(stream))) return errno = EDQUOT, 0;
    return SK_NEXT("fwrite", size_t(*)(const void*, size_t, size_t, FILE*))(data, size, count,
                                                                            stream);
}

// ---- mappings of the temporary file ----

static int g_mapped;        // whether the temporary file was mapped
static long g_writesAfter;  // its writes since

// The path of the file open as `fd` in `path`; false when it has none.
static int PathOf(int fd, char* path, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, size - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    return 1;
}

static int IsTemporaryFd(int fd) {
    char path[PATH_MAX];
    return fd >= 0 && g_name[0] != '\0' && PathOf(fd, path, sizeof path) && IsTemporary(path);
}

// Whether the descriptor is open on the file named itself.
static int IsNamedFd(int fd) {
    char path[PATH_MAX];
    if (fd < 0 || g_name[0] == '\0' || !PathOf(fd, path, sizeof path)) return 0;
    const char* slash = strrchr(path, '/');
    return strcmp(slash != NULL ? slash + 1 : path, g_name) == 0;
}

static void LogMapping(int fd) {
    const char* log = getenv("SK_FAULT_MAP_LOG");
    char path[PATH_MAX];
    if (log == NULL || !PathOf(fd, path, sizeof path)) return;
    const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0) return;
    const size_t length = strlen(path);
    path[length] = '\n';
    SK_NEXT("write", ssize_t(*)(int, const void*, size_t))(out, path, length + 1);
    close(out);
}

static int NoSpaceFor(int fd) {
    if ((!Armed("nospace") && !Armed("noperm")) || !g_mapped || !IsTemporaryFd(fd)) return 0;
    const char* count = getenv("SK_FAULT_COUNT");
    if (++g_writesAfter != (count != NULL ? atol(count) : 1)) return 0;
    const char* fired = getenv("SK_FAULT_FIRED");
    if (fired != NULL) close(open(fired, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    return 1;
}

typedef void* (*Mmap)(void*, size_t, int, int, int, off_t);

static void* FaultedMmap(const char* real, void* at, size_t size, int access, int flags, int fd,
                         off_t offset) {
    const int shared = (flags & MAP_SHARED) != 0 && (flags & MAP_ANONYMOUS) == 0 && fd >= 0;
    const int temporary = IsTemporaryFd(fd);
    if ((shared && (access & PROT_WRITE) != 0) || (OnFuseFault() && (temporary || IsNamedFd(fd))))
        LogMapping(fd);
    if ((temporary || IsNamedFd(fd)) && (Armed("nomap") || (Armed("nomap-shared") && shared)))
        return errno = ENODEV, MAP_FAILED;
    if (temporary) g_mapped = 1;
    void* mapped = ((Mmap)dlsym(RTLD_NEXT, real))(at, size, access, flags, fd, offset);
    if (mapped != MAP_FAILED && Armed(temporary ? "cut-new" : "cut") &&
        (temporary || IsNamedFd(fd))) {
        g_fault[0] = '\0';  // once
        char path[PATH_MAX];
        if (PathOf(fd, path, sizeof path) && truncate(path, 1024) != 0)
            perror("file_faults: truncate");
    }
    return mapped;
}

void* mmap(void* at, size_t size, int access, int flags, int fd, off_t offset) {
    return FaultedMmap("mmap", at, size, access, flags, fd, offset);
}

void* mmap64(void* at, size_t size, int access, int flags, int fd, off_t offset) {
    return FaultedMmap("mmap64", at, size, access, flags, fd, offset);
}

// Whether a cut of the descriptor is refused (notruncate fault only).
static int NoTruncateFor(int fd) {
    return Armed("notruncate") && IsTemporaryFd(fd);
}

int ftruncate(int fd, off_t size) {
    if (NoSpaceFor(fd)) return errno = NoSpaceError(), -1;
    if (NoTruncateFor(fd)) return errno = EPERM, -1;
    return SK_NEXT("ftruncate", int (*)(int, off_t))(fd, size);
}

int ftruncate64(int fd, off_t size) {
    if (NoSpaceFor(fd)) return errno = NoSpaceError(), -1;
    if (NoTruncateFor(fd)) return errno = EPERM, -1;
    return SK_NEXT("ftruncate64", int (*)(int, off_t))(fd, size);
}

// ---- reads of the file named ----

// The bytes a read of `size` bytes at `at` of the descriptor may get (unreadable fault only:
// those before the readable size), or `size`.
static size_t Readable(int fd, off_t at, size_t size) {
    if (size == 0 || !Armed("unreadable") || !IsNamedFd(fd)) return size;
    const char* given = getenv("SK_FAULT_READABLE");
    const off_t readable = given != NULL ? atol(given) : 1024;
    if (at >= readable) return 0;
    return at + (off_t)size > readable ? (size_t)(readable - at) : size;
}

static ssize_t Garbled(int fd, void* data, ssize_t got, off_t at);

ssize_t read(int fd, void* data, size_t size) {
    const int error = errno;
    const off_t at = Armed("unreadable") || Armed("fuse-garbles") ? lseek(fd, 0, SEEK_CUR) : -1;
    errno = error;
    const size_t n = Armed("unreadable") ? Readable(fd, at, size) : size;
    if (n == 0 && size > 0) return errno = EIO, -1;
    return Garbled(fd, data, SK_NEXT("read", ssize_t(*)(int, void*, size_t))(fd, data, n), at);
}

// A read through a read-only descriptor of a temporary file with its first byte changed
// (fuse-garbles fault only), or through one open for writing with zeros (fuse-stale fault only).
static ssize_t Garbled(int fd, void* data, ssize_t got, off_t at) {
    if (got <= 0 || (!Armed("fuse-garbles") && !Armed("fuse-stale"))) return got;
    const int error = errno;
    if (IsTemporaryFd(fd)) {
        const int readOnly = (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
        if (at == 0 && readOnly && Armed("fuse-garbles")) ((unsigned char*)data)[0] ^= 0xFF;
        if (!readOnly && Armed("fuse-stale")) memset(data, 0, (size_t)got);
    }
    errno = error;
    return got;
}

ssize_t pread(int fd, void* data, size_t size, off_t at) {
    const size_t n = Readable(fd, at, size);
    if (n == 0 && size > 0) return errno = EIO, -1;
    return Garbled(fd, data,
                   SK_NEXT("pread", ssize_t(*)(int, void*, size_t, off_t))(fd, data, n, at), at);
}

ssize_t pread64(int fd, void* data, size_t size, off_t at) {
    const size_t n = Readable(fd, at, size);
    if (n == 0 && size > 0) return errno = EIO, -1;
    return Garbled(fd, data,
                   SK_NEXT("pread64", ssize_t(*)(int, void*, size_t, off_t))(fd, data, n, at), at);
}

static void AsFuse(int fd, struct statfs* fs, int result) {
    if (result == 0 && OnFuseFault() && (IsTemporaryFd(fd) || IsNamedFd(fd)))
        fs->f_type = 0x65735546;
}

int fstatfs(int fd, struct statfs* fs) {
    const int result = SK_NEXT("fstatfs", int (*)(int, struct statfs*))(fd, fs);
    AsFuse(fd, fs, result);
    return result;
}
