#include "platform/system/file_writes.h"

#include "platform/system/unfinished_writes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

namespace platform {

namespace {

// The bytes this thread keeps of its writes into a file, while it keeps any (WrittenBytes).
thread_local WrittenBytes* t_kept = nullptr;

// Whether an errno value of a file in memory says that memory ran out.
bool SaysNoMemory(int error) {
    return error == ENOMEM || error == ENOSPC || error == EFBIG;
}

}  // namespace

// What the writes and reads of a file tell the bytes kept of it.
struct WrittenBytesHooks {
    // The bytes kept of what this thread writes into `fd`: the only test the writes and reads
    // make where none are (not a FUSE file system).
    static WrittenBytes* For(int fd) {
        WrittenBytes* kept = t_kept;
        return kept && fd >= 0 && (fd == kept->fd_ || fd == kept->also_) ? kept : nullptr;
    }
    static void Written(int fd, const void* data, size_t size, uint64_t at) {
        if (WrittenBytes* kept = For(fd)) kept->Note(data, size, at);
    }
    // Written at the file's own place, which the write has moved past them.
    static void WrittenAtPlace(int fd, const void* data, size_t size) {
        WrittenBytes* kept = For(fd);
        if (!kept || size == 0) return;
        const int error = errno;
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end < 0 || static_cast<uint64_t>(end) < size) {
            kept->LetGo(false, end < 0 ? errno : EIO);
        } else {
            kept->Note(data, size, static_cast<uint64_t>(end) - size);
        }
        errno = error;
    }
    static void Cut(int fd, off_t size) {
        if (WrittenBytes* kept = For(fd)) kept->NoteCut(static_cast<uint64_t>(size));
    }
};

void IgnoreFileSizeSignal() {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
        current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
    }
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

namespace {

constexpr char kTempMark[] = ".sk-";
constexpr size_t kTempRandom = 6;

// The temporary file's name up to its six random characters.
std::string TemporaryPrefix(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    long limit = ::pathconf(FolderOf(target).c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    const size_t fixed = 1 + (sizeof kTempMark - 1) + kTempRandom;
    const size_t room = static_cast<size_t>(limit) > fixed ? static_cast<size_t>(limit) - fixed : 1;
    std::string prefix(1, '.');
    prefix.append(name, 0, std::min(name.size(), room));
    prefix.append(kTempMark);
    return prefix;
}

bool IsRandomPart(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string TemporaryPattern(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    return dir + TemporaryPrefix(target) + std::string(kTempRandom, 'X');
}

int MakeTemporary(std::string& pattern, mode_t mode, int* entry) {
    constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    *entry = -1;
    if (pattern.size() < kTempRandom ||
        pattern.compare(pattern.size() - kTempRandom, kTempRandom, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    // Known from before it exists, so that a forced end never misses it.
    *entry = ReserveTemporaryEntry();
    const size_t at = pattern.size() - kTempRandom;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned char random[kTempRandom];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            // No random bytes to be had: the clock and the attempt stand in.
            const uint64_t seed = static_cast<uint64_t>(::clock()) * 2654435761u +
                                  static_cast<uint64_t>(attempt) * 40503u + ::getpid();
            for (size_t i = 0; i < kTempRandom; ++i)
                random[i] = static_cast<unsigned char>(seed >> (8 * i));
        }
        for (size_t i = 0; i < kTempRandom; ++i)
            pattern[at + i] = kLetters[random[i] % (sizeof kLetters - 1)];
        const int fd = ::open(pattern.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            // One that cannot be known is left by a forced end, as a killed write leaves it.
            if (!NoteTemporary(*entry, pattern, fd)) {
                ForgetTemporary(*entry);
                *entry = -1;
            }
            return fd;
        }
        if (errno != EEXIST) break;
    }
    const int error = errno;
    ForgetTemporary(*entry);
    *entry = -1;
    errno = error;
    return -1;
}

void RemoveLeftoverTemporaries(const std::string& target) {
    const std::string prefix = TemporaryPrefix(target);
    DIR* dir = ::opendir(FolderOf(target).c_str());
    if (!dir) return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + kTempRandom ||
            name.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         IsRandomPart))
            continue;
        const int fd = ::openat(dirFd, name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Still the same file under the name (not replaced since it was opened).
            struct stat now {};
            if (::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                now.st_ino == st.st_ino && now.st_dev == st.st_dev)
                ::unlinkat(dirFd, name.c_str(), 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

std::string WriteTarget(const std::string& path, std::string* why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) {
        // A folder (or a FIFO, a device) at the end of the link cannot be replaced by a file.
        if (::stat(resolved, &st) != 0 || S_ISREG(st.st_mode)) return resolved;
        if (why)
            *why = S_ISDIR(st.st_mode)
                       ? "it is a symbolic link to a folder"
                       : "it is a symbolic link to a file that is not a regular file";
        return {};
    }
    const int error = errno;
    if (why)
        *why = error == ENOENT || error == ENOTDIR
                   ? "it is a symbolic link that names no file"
                   : std::string("it is a symbolic link that cannot be followed: ") +
                         std::strerror(error);
    return {};
}

bool IsReadOnly(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
           (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT);
}

bool FileHolds(const std::string& path, std::string_view bytes) {
    // Only a regular file is opened: opening a FIFO would let a writer waiting on it go on, and
    // opening a device can act on it.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
        static_cast<size_t>(named.st_size) != bytes.size())
        return false;
    // Non-blocking, so that a FIFO put in the file's place meanwhile cannot hold the program;
    // what was opened must be the very file looked at.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == named.st_dev &&
                st.st_ino == named.st_ino && static_cast<size_t>(st.st_size) == bytes.size();
    char buffer[65536];
    size_t done = 0;
    while (same) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) same = false;
        if (n <= 0) break;
        const auto got = static_cast<size_t>(n);
        same = got <= bytes.size() - done && bytes.compare(done, got, buffer, got) == 0;
        done += got;
    }
    ::close(fd);
    return same && done == bytes.size();
}

bool WriteAll(int fd, const void* data, size_t size, size_t* written) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    WrittenBytesHooks::WrittenAtPlace(fd, data, done);
    if (written) *written = done;
    return ok;
}

namespace {

// Whether the name `path` itself (a link not followed) holds the file of `file`.
bool NameHolds(const std::string& path, const struct stat& file) {
    struct stat named {};
    return ::lstat(path.c_str(), &named) == 0 && named.st_dev == file.st_dev &&
           named.st_ino == file.st_ino;
}

// Whether the name `path` holds nothing at all.
bool NameIsFree(const std::string& path) {
    struct stat named {};
    return ::lstat(path.c_str(), &named) != 0 && errno == ENOENT;
}

void SyncFolderOf(const std::string& path) {
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Whether a rename or a hard link failed with `error` for what any change of a name in the
// folder meets (no room, no right to write there, a read-only disk, an I/O error, a name taken
// or gone), rather than for the call itself, or its flags, refused (a file system or a
// system-call filter without them: EINVAL, ENOSYS, EOPNOTSUPP, EPERM and the like), which
// another way to the same end gets round.
bool AnyRenameMeets(int error) {
    switch (error) {
        case EACCES:
        case EROFS:
        case ENOSPC:
        case EDQUOT:
        case EIO:
        case ENOMEM:
        case ENAMETOOLONG:
        case ELOOP:
        case EEXIST:
        case ENOENT:
        case ENOTDIR:
        case EISDIR:
        case EBUSY:
            return true;
        default:
            return false;
    }
}

// Renames `temp` to `target`, a name that held no file, where the file system can neither
// refuse to replace a file in a rename nor make a hard link: the name is first taken by a new
// empty file (which fails with EEXIST where any object has it), and the rename replaces that
// file only while the name still holds it. 0, or -1 with errno set; the name is free again
// after a failed rename.
int RenameOverReservation(const std::string& temp, const std::string& target) {
    const int fd = ::open(target.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return -1;
    struct stat reserved {};
    const bool known = ::fstat(fd, &reserved) == 0;
    const int error = errno;
    ::close(fd);
    if (!known) return errno = error, -1;
    // Taken from us meanwhile: whatever holds the name now is another's.
    if (!NameHolds(target, reserved)) return errno = EEXIST, -1;
    if (::rename(temp.c_str(), target.c_str()) == 0) return 0;
    const int failure = errno;
    if (NameHolds(target, reserved)) ::unlink(target.c_str());
    return errno = failure, -1;
}

}  // namespace

bool SetMode(int fd, mode_t mode) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) == (mode & 07777)) return true;
    return ::fchmod(fd, mode & 07777) == 0;
}

void DiscardTemporary(const std::string& temp, int entry, int held) {
    struct stat file {};
    if (held >= 0 && ::fstat(held, &file) == 0 && NameHolds(temp, file)) ::unlink(temp.c_str());
    ForgetTemporary(entry);
}

Replacement ReplaceWithTemporary(const std::string& temp, int entry, int held,
                                 const std::string& target, bool noReplace, const char* what,
                                 std::string* why) {
    const auto fail = [&](Replacement how, std::string reason) {
        if (why) *why = std::move(reason);
        return how;
    };
    // What became of the new file, by what the name it was under holds now: another object, or
    // nothing.
    const auto lost = [what](bool removed) {
        return std::string("the new file was ") + (removed ? "removed" : "replaced by another") +
               " before it could take " + what + "'s place";
    };
    const auto failed = [&](int error) {
        DiscardTemporary(temp, entry, held);
        return fail(Replacement::kNotBegun,
                    "the new file could not replace the old one: " + WriteFailure(error));
    };
    // Whole once begun: a forced end of the program waits for it.
    ReplaceSection replacing;
    struct stat file {};
    if (held < 0 || ::fstat(held, &file) != 0) return failed(held < 0 ? EBADF : errno);
    // The name must still hold the file written: whatever else is there now is another's, and
    // is neither renamed nor removed.
    if (!NameHolds(temp, file)) {
        ForgetTemporary(entry);
        return fail(Replacement::kNotBegun, lost(NameIsFree(temp)));
    }
    // A file there is exchanged with the new one rather than replaced, so that it can be put
    // back should the name turn out to hold another file than the one written (the temporary
    // name may be swapped during the call itself).
    struct stat old {};
    const bool exchange = !noReplace && ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    int renamed = -1;
    bool exchanged = false, linked = false;
    if (exchange) {
        renamed = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
        exchanged = renamed == 0;
    }
    // The exchange refused (or the file there gone meanwhile): a plain rename, with the same
    // checks before and after it, but nothing to put back.
    if (renamed != 0 && (!exchange || errno == ENOENT || !AnyRenameMeets(errno))) {
        if (!noReplace) {
            renamed = ::rename(temp.c_str(), target.c_str());
        } else {
            renamed =
                ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
            if (renamed != 0 && !AnyRenameMeets(errno)) {
                // A file system without that flag: a hard link never replaces a file either.
                renamed = ::link(temp.c_str(), target.c_str());
                linked = renamed == 0;
                // Nor hard links (FAT, exFAT): the name is reserved first.
                if (renamed != 0 && !AnyRenameMeets(errno))
                    renamed = RenameOverReservation(temp, target);
            }
        }
    }
    if (renamed != 0) {
        // Taken from under the rename: named by what the temporary name holds now.
        if (!NameHolds(temp, file)) {
            ForgetTemporary(entry);
            return fail(Replacement::kNotBegun, lost(NameIsFree(temp)));
        }
        return failed(errno);
    }
    if (!NameHolds(target, file)) {
        if (linked) {
            DiscardTemporary(temp, entry, held);
        } else {
            ForgetTemporary(entry);
        }
        // The old file goes back to its name, where the exchange allows it: exchanged with what
        // holds the name now, or renamed to it where it holds nothing.
        const bool removed = NameIsFree(target);
        if (exchanged && NameHolds(temp, old) &&
            ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(),
                        removed ? RENAME_NOREPLACE : RENAME_EXCHANGE) == 0 &&
            NameHolds(target, old))
            return fail(Replacement::kNotBegun, lost(removed));
        return fail(Replacement::kTargetGiven, lost(removed) + ": " + what + "'s name now holds " +
                                                   (removed ? "no file" : "another file"));
    }
    // The temporary name goes, after a hard link while it still holds the new file, after an
    // exchange while it holds the old one (nothing another put there).
    if (linked) {
        DiscardTemporary(temp, entry, held);
    } else {
        if (exchanged && NameHolds(temp, old)) ::unlink(temp.c_str());
        ForgetTemporary(entry);
    }
    SyncFolderOf(target);
    return Replacement::kDone;
}

bool OnFuse(int fd) {
    constexpr decltype(statfs::f_type) kFuse = 0x65735546;
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == kFuse;
}

WrittenBytes::WrittenBytes(int fd, int also) : fd_(fd), also_(also), outer_(t_kept) {
    kept_ = fd >= 0 && OnFuse(fd);
    if (!kept_) return;
    memory_ = ::memfd_create("silkenshade-written", MFD_CLOEXEC);
    if (memory_ < 0) LetGo(SaysNoMemory(errno), errno);
    t_kept = this;
}

WrittenBytes::~WrittenBytes() {
    if (!kept_) return;
    t_kept = outer_;
    if (memory_ >= 0) ::close(memory_);
}

void WrittenBytes::LetGo(bool ranShort, int failure) noexcept {
    if (!ranShort_ && failure_ == 0) {
        ranShort_ = ranShort;
        failure_ = ranShort ? 0 : failure;
    }
    // The memory is given back at once.
    if (memory_ >= 0) {
        [[maybe_unused]] const int emptied = ::ftruncate(memory_, 0);
    }
}

void WrittenBytes::Note(const void* data, size_t size, uint64_t at) noexcept {
    if (ranShort_ || failure_ != 0) return;
    if (!WriteAllAt(memory_, data, size, static_cast<off_t>(at)))
        return LetGo(SaysNoMemory(errno), errno);
    size_ = std::max<uint64_t>(size_, at + size);
}

void WrittenBytes::NoteCut(uint64_t size) noexcept {
    if (ranShort_ || failure_ != 0) return;
    if (::ftruncate(memory_, static_cast<off_t>(size)) != 0)
        return LetGo(SaysNoMemory(errno), errno);
    size_ = size;
}

ssize_t WrittenBytes::ReadKept(uint64_t at, size_t n, void* out) const {
    if (ranShort_ || failure_ != 0) {
        errno = ranShort_ ? ENOMEM : failure_;
        return 0;
    }
    if (at >= size_) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - at));
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(memory_, static_cast<uint8_t*>(out) + done, n - done,
                                  static_cast<off_t>(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

ssize_t WrittenBytes::Read(int fd, uint64_t at, size_t n, void* out) {
    const WrittenBytes* kept = WrittenBytesHooks::For(fd);
    return kept ? kept->ReadKept(at, n, out) : -1;
}

int WrittenBytes::MemoryOf(int fd, uint64_t* size) {
    const WrittenBytes* kept = WrittenBytesHooks::For(fd);
    if (!kept || kept->ranShort_ || kept->failure_ != 0) return -1;
    *size = kept->size_;
    return kept->memory_;
}

std::string WrittenBytes::WhyNotStored(int fd, const std::string& path) const {
    if (!kept_) return {};
    if (ranShort_) return "not enough memory";
    const auto unread = [](int error) {
        return std::string("the new file could not be read back: ") + std::strerror(error);
    };
    if (failure_ != 0) return unread(failure_);
    const int other = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (other < 0) return unread(errno);
    std::string why;
    struct stat a {};
    struct stat b {};
    if (::fstat(fd, &a) != 0 || ::fstat(other, &b) != 0) {
        why = unread(errno);
    } else if (a.st_dev != b.st_dev || a.st_ino != b.st_ino ||
               static_cast<uint64_t>(b.st_size) != size_) {
        why = kStoredOtherwise;
    }
    // The file read through the new descriptor, piece by piece beside what was written.
    constexpr size_t kPiece = size_t{1} << 20;
    const std::unique_ptr<uint8_t[]> pieces(why.empty() ? new (std::nothrow) uint8_t[2 * kPiece]
                                                        : nullptr);
    if (why.empty() && !pieces) why = "not enough memory";
    uint8_t* const stored = pieces.get();
    uint8_t* const written = stored + kPiece;
    for (uint64_t at = 0; why.empty() && at < size_; at += kPiece) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, size_ - at));
        size_t got = 0;
        int error = 0;
        while (got < n) {
            const ssize_t r = ::pread(other, stored + got, n - got, static_cast<off_t>(at + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) error = errno;
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        errno = 0;
        if (got < n) {
            why = error != 0 ? unread(error) : kStoredOtherwise;
        } else if (ReadKept(at, n, written) != static_cast<ssize_t>(n)) {
            why = unread(errno != 0 ? errno : EIO);
        } else if (std::memcmp(stored, written, n) != 0) {
            why = kStoredOtherwise;
        }
    }
    ::close(other);
    return why;
}

bool WriteThroughTemporary(const std::string& target, mode_t newMode, bool keepNewcomer,
                           const std::function<std::string(int fd)>& fill, std::string* why,
                           bool* targetGiven) {
    const auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    if (targetGiven) *targetGiven = false;
    IgnoreFileSizeSignal();
    struct stat before {};
    const bool existed = ::stat(target.c_str(), &before) == 0;
    // What the user protects, or what is no file, stays as it is: a rename would get round the
    // missing write bit, or put a file in a folder's place.
    if (existed && !S_ISREG(before.st_mode))
        return fail(S_ISDIR(before.st_mode) ? "a folder has its name"
                                            : "a file that is not a regular file has its name");
    if (existed && IsReadOnly(target)) return fail("it is read-only");
    RemoveLeftoverTemporaries(target);
    std::string temp = TemporaryPattern(target);
    int entry = -1;
    const int fd = MakeTemporary(temp, newMode, &entry);
    if (fd < 0) return fail("no new file could be made beside it: " + WriteFailure(errno));
    // Marks the write in progress until the rename (see RemoveLeftoverTemporaries); a second
    // descriptor keeps the lock once the first is closed, and tells the file written from any
    // other put under its name.
    ::flock(fd, LOCK_EX);
    const int held = ::dup(fd);
    const auto failed = [&fail](const char* what) {
        return fail(std::string(what) + WriteIntoFileFailure(errno != 0 ? errno : EIO));
    };
    if (held < 0) {
        failed("the new file could not be written: ");
        DiscardTemporary(temp, entry, fd);
        ::close(fd);
        return false;
    }
    // On a FUSE file system the bytes written are kept, to be compared with what it stored.
    const WrittenBytes written(fd, held);
    errno = 0;
    std::string reason = fill(fd);
    bool ok = reason.empty() || fail(std::move(reason));
    struct stat st {};
    if (ok && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ok = SetMode(fd, st.st_mode) ||
             fail(std::string("the permissions could not be kept: ") + std::strerror(errno));
        if (ok && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) [[maybe_unused]]
            const int ignored = ::fchown(fd, st.st_uid, st.st_gid);
    }
    ok = ok && (::fsync(fd) == 0 || failed("the new file could not be written: "));
    if (::close(fd) != 0 && ok) ok = failed("the new file could not be written: ");
    if (ok) {
        std::string why = written.WhyNotStored(held, temp);
        ok = why.empty() || fail(std::move(why));
    }
    if (ok) {
        const Replacement how = ReplaceWithTemporary(temp, entry, held, target,
                                                     keepNewcomer && !existed, "the file", why);
        ok = how == Replacement::kDone;
        if (targetGiven) *targetGiven = how == Replacement::kTargetGiven;
    } else {
        DiscardTemporary(temp, entry, held);
    }
    ::close(held);
    return ok;
}

std::string WriteFailure(int error) {
    switch (error) {
        case ENOSPC:
            return "the disk is full";
        case EDQUOT:
            return "the disk quota is used up";
        case EACCES:
        case EPERM:
            return "the folder is not writable";
        case EROFS:
            return "the disk is read-only";
        case EFBIG:
            return "the file would be too large";
        default:
            return std::strerror(error);
    }
}

std::string WriteIntoFileFailure(int error) {
    return error == EPERM ? std::strerror(error) : WriteFailure(error);
}

bool WriteAllAt(int fd, const void* data, size_t size, off_t offset) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        const ssize_t n =
            ::pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done > 0) {
        const int error = errno;
        WrittenBytesHooks::Written(fd, data, done, static_cast<uint64_t>(offset));
        errno = error;
    }
    return ok;
}

bool CutFile(int fd, off_t size) {
    int result;
    while ((result = ::ftruncate(fd, size)) != 0 && errno == EINTR) {
    }
    if (result == 0) WrittenBytesHooks::Cut(fd, size);
    return result == 0;
}

}  // namespace platform
