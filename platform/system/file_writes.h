#pragma once
// What every writer of the program's files shares: the file-size limit met as a failed write,
// the names of temporary files and the removal of those that killed writes left, the file a
// write through a symbolic link replaces, the loop that writes every byte (and, on a FUSE file
// system, keeps it to be compared with what was stored), and the reason for a failed write in
// the user's terms.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// A write past the file-size limit (ulimit -f) would end the process with SIGXFSZ, leaving the
// temporary file of a save behind. Ignored, the write fails with EFBIG like any failed write,
// and the writer cleans up and says so. Only the default action is replaced; call it before
// each save (a child process may have set it back).
void IgnoreFileSizeSignal();

// Every write of a file goes through a temporary file beside it, renamed over the target when
// complete. Its name carries a mark of the program's own, so that only files a write made are
// ever taken for leftovers: "." + the target's name + ".sk-" + six letters or digits (as mkstemp
// makes them). The name part is shortened (by bytes) so that the whole name fits the folder's
// file-name limit, however long the target's own name is.
//
// The mkstemp pattern of the temporary file for a write of the target (a path).
std::string TemporaryPattern(const std::string& target);

// Makes the temporary file of the pattern (its last six characters "XXXXXX"), as mkostemp does,
// but with the mode that the umask (and a default ACL of the folder) leaves of `mode`, as for
// any new file. The pattern's X's are replaced by the name made. The descriptor (close-on-exec),
// or -1 with errno set. The file is known to a forced end of the program (unfinished_writes.h)
// by `entry` (-1 when it is not) until the caller's ForgetTemporary(*entry), once it has
// renamed or removed the file.
int MakeTemporary(std::string& pattern, mode_t mode, int* entry);

// Removes the temporary files that writes of the target left when their process was ended: the
// regular files of this user in the target's folder named exactly as TemporaryPattern makes them
// (the six characters letters or digits). A write holds an exclusive lock on its temporary file
// from its creation to the rename, so a file that can be locked belongs to no running write.
// Nothing else is touched: not the target, not a folder or link, not a file of another user,
// not a name of any other form.
void RemoveLeftoverTemporaries(const std::string& target);

// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path);

// The file a write of `path` replaces: the path itself, or, when it is a symbolic link, the file
// the link names (through every link on the way), so that the write goes beside that file and
// the link stays a link. Empty, with the reason in `why` (when given), for a link that names no
// file, cannot be followed (a loop) or leads to a folder or another file that is not a regular
// file (nothing a write could replace).
std::string WriteTarget(const std::string& path, std::string* why);

// Whether the existing file at `path` (a link followed) must be left as it is by a write: it has
// no write bit, which counts for root as well (as for photographs), or this user may not write
// it. False when there is no file.
bool IsReadOnly(const std::string& path);

// How ReplaceWithTemporary ended.
enum class Replacement {
    kDone,         // the target's name holds the temporary file
    kNotBegun,     // nothing was renamed: the target is as it was
    kTargetGiven,  // the rename was done, but the target's name holds another file now
};

// Puts the temporary file `temp` (made by MakeTemporary, known by `entry`) in the place of
// `target`: the last step of every write through a temporary file. `held` is a descriptor open
// on the file written, which is what counts: the file is known by its name alone otherwise, and
// in a folder that others may write, another user may move it aside and put an object of theirs
// (a link, a file, a FIFO) under its name. So the temporary name must hold that very file (its
// device and inode) just before the rename, and the target's name just after it; only then is
// the write done, and the folder is synced. A file at `target` is exchanged with the new one
// (renameat2's RENAME_EXCHANGE; a plain rename where the exchange is refused, as by a file
// system or a system-call filter without it) and removed from the temporary name once the
// target's name holds the new file, so that when it does not (the temporary name swapped
// during the rename itself) the old file is put back. With `noReplace`, a file at `target` is
// never replaced (RENAME_NOREPLACE; where that is refused, a hard link; where that is refused
// too, a rename over an empty file that first took the name, while the name still holds it).
// The temporary file is forgotten either way; it is removed by its name only after checking
// that the name holds it (another's object is not removed, nor renamed but to put the old file
// back). A failure's reason goes to `why`, in the user's terms, naming the target as `what`
// ("the photograph"), and saying whether the new file was replaced by another or removed. The
// whole step is a ReplaceSection (unfinished_writes.h).
Replacement ReplaceWithTemporary(const std::string& temp, int entry, int held,
                                 const std::string& target, bool noReplace, const char* what,
                                 std::string* why);

// Gives the open file the permission bits of `mode`, unless it has them already: a file system
// that cannot change modes (FAT through FUSE) still takes a file whose mode is right. False with
// errno set.
bool SetMode(int fd, mode_t mode);

// Gives up the temporary file `temp` of a write that failed before its replace: removes it by
// its name while the name still holds the file open as `held` (another's object put there is
// left alone), and forgets it (ForgetTemporary(entry)).
void DiscardTemporary(const std::string& temp, int entry, int held);

// Writes the file `target` (a path that is no symbolic link: see WriteTarget) through a
// temporary file beside it: leftovers of killed writes are removed first, the temporary file
// (made with the mode the umask leaves of `newMode`) is locked until the rename, `fill` writes
// its content (returning empty, or the reason it failed), an existing target's mode and, where
// allowed, owner are kept, and the file is synced and renamed over the target. With
// `keepNewcomer`, a target that was not there when the write began is never replaced by a file
// made there meanwhile. A target that is read-only (IsReadOnly) or is no regular file (a folder)
// is never replaced. The file is in place through ReplaceWithTemporary (the file written, and no
// other, takes the target's name). A failure leaves no temporary file of the write's own, and
// the target as it was, except where another file took the target's name after the rename
// (then `targetGiven`, when given, is set); false with the reason in `why`, in the user's terms.
bool WriteThroughTemporary(const std::string& target, mode_t newMode, bool keepNewcomer,
                           const std::function<std::string(int fd)>& fill, std::string* why,
                           bool* targetGiven = nullptr);

// Whether the file open as `fd` lies on a FUSE file system.
bool OnFuse(int fd);

// The bytes written into a new file, kept where it lies on a FUSE file system, so that the file
// is read as it was written and compared with what the file system stored before it takes the
// old one's place. There a file may hold other bytes than were written (fusefat 0.1a garbles a
// small write that follows another near it), and a read through the descriptor written may give
// other bytes than the file holds (fusefat 0.1a serves old ones to it): what was written is known
// only as it is written. From its making until its end, every byte that this thread writes into
// the file open as `fd` or `also` (a duplicate of it; -1 for none) through WriteAll, WriteAllAt
// or CutFile is kept in a file in memory, and Read serves this thread's reads of that file from
// it; on any other file system nothing is kept (the writes and reads pay one test of a thread's
// own variable). A shortage of memory while keeping them throws nothing (the writes may be made
// from a C library's callbacks): what was kept is let go, the file's reads fail with ENOMEM, and
// WhyNotStored says so.
class WrittenBytes {
  public:
    WrittenBytes(int fd, int also);
    ~WrittenBytes();
    WrittenBytes(const WrittenBytes&) = delete;
    WrittenBytes& operator=(const WrittenBytes&) = delete;

    // Empty when the new file open as `fd` (synced), named `path`, holds the bytes written,
    // read through a descriptor opened anew (which reads what the file system stored), or when
    // nothing was kept (not a FUSE file system); otherwise the reason in the user's terms:
    // kStoredOtherwise, "not enough memory", or why it could not be read.
    std::string WhyNotStored(int fd, const std::string& path) const;

    // Reads up to `n` bytes at `at` of the file open as `fd` from what this thread wrote into
    // it, where that is kept: the number read (fewer past the end written; 0 with errno set where
    // what was kept was let go), or -1 where nothing of the file is kept.
    static ssize_t Read(int fd, uint64_t at, size_t n, void* out);

    // The file in memory that holds what this thread wrote into the file open as `fd`, and
    // its size in `size`; -1 where nothing of the file is kept, or no longer. Valid while this
    // thread keeps the file's writes; its bytes are not to be changed but by writes of the file.
    static int MemoryOf(int fd, uint64_t* size);

  private:
    friend struct WrittenBytesHooks;
    // Keeps the `size` bytes at `data`, written at `at` of the file.
    void Note(const void* data, size_t size, uint64_t at) noexcept;
    // The file cut to `size` bytes.
    void NoteCut(uint64_t size) noexcept;
    // What was kept is let go: memory ran out (`ranShort`), or another errno value (`failure`).
    void LetGo(bool ranShort, int failure) noexcept;
    // Reads up to `n` bytes at `at` of what was kept (see Read).
    ssize_t ReadKept(uint64_t at, size_t n, void* out) const;

    int fd_, also_;
    bool kept_ = false;
    bool ranShort_ = false;
    int failure_ = 0;
    int memory_ = -1;
    uint64_t size_ = 0;
    WrittenBytes* outer_;
};

// The reason given when a new file on a FUSE file system does not hold what was written.
inline constexpr char kStoredOtherwise[] =
    "the new file could not be written: the file system stored other bytes than were written";

// Whether the file at `path` (a link followed) is a regular file that holds exactly `bytes`.
// False when it differs, is missing or cannot be read whole: only a file read back the same
// counts. Anything else in its place (a FIFO, a device) is not opened.
bool FileHolds(const std::string& path, std::string_view bytes);

// Writes every byte, going on after a short write or an interrupted one. False with errno set
// when a write fails (EIO when it writes nothing); `written` (when given) gets the bytes written.
bool WriteAll(int fd, const void* data, size_t size, size_t* written = nullptr);

// The reason for a failed write into a folder (an errno value), in the user's terms.
std::string WriteFailure(int error);

// The reason for a failed write, sync or cut of a file already open (an errno value), in the
// user's terms: as WriteFailure, but EPERM, which says nothing of the folder there (a FUSE file
// system gives it for a write it refuses, on a full disk say), is given in the system's words.
std::string WriteIntoFileFailure(int error);

// Writes every byte at `offset` of the file, as WriteAll does, with pwrite (the file's own place
// is left where it was). False with errno set when a write fails (EIO when it writes nothing).
bool WriteAllAt(int fd, const void* data, size_t size, off_t offset);

// Cuts (or lengthens) the file to `size` bytes, as ftruncate does, going on after an interrupted
// call. False with errno set when it fails.
bool CutFile(int fd, off_t size);

}  // namespace platform
