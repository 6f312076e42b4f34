#pragma once
// The bytes of a file open as a descriptor, for exiv2 to read or to change in place, without a
// byte of the file ever written through a mapping of it. A file mapped shared and written takes
// its disk room when a page is first written, where a full disk (on a copy-on-write file system)
// ends the process with SIGBUS; and some file systems refuse shared mappings. So the file is
// mapped privately (a page that is changed becomes memory of this process, the file stays as it
// was) or, where it cannot be mapped at all, read into memory; the bytes changed are then put
// into the file through checked writes. A file on a FUSE file system is never mapped (see
// FileView).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::imaging::detail {

class FileView {
  public:
    enum class Use { kRead, kChange };

    // The bytes of the file open as `fd`, to be read only or changed as `use` says. Not Ok()
    // when the file is empty or cannot be read to the size it has (Error() then says why: an
    // errno value, 0 for an empty file); a shortage of memory throws std::bad_alloc. On a FUSE
    // file system a page of a mapping checked readable may be dropped and then fail to be read
    // again (SIGBUS), and fusefat 0.1a gives old bytes to reads through the descriptor of a file
    // written: there the file is read into memory with checked reads, and the new file of a
    // save is seen as it was written (platform::WrittenBytes), through a private mapping of the
    // file in memory that holds those bytes (whose pages the system tells changed, as for a
    // mapping of the file itself).
    FileView(int fd, Use use);
    ~FileView();
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    bool Ok() const { return data_ != nullptr; }
    int Error() const { return error_; }
    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }

    // Puts the bytes changed through Data() (a view for kChange) into the file at their places,
    // each run of changed pages with one checked write. The file is not read again on a FUSE
    // file system. False with errno set when a write fails.
    bool WriteBack() const;

  private:
    // The view of a file of `size` bytes on a FUSE file system, for `access`.
    void ReadIntoMemory(off_t size, int access);
    // The view as a copy of the file's `size_` bytes.
    void ReadCopy();

    int fd_;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
    bool onFuse_ = false;
    int memory_ = -1;  // the file in memory mapped privately as the view, or -1
    std::unique_ptr<uint8_t[]> copy_;
    int error_ = 0;
};

// The size of a page of memory.
size_t PageSize();

// Which of the `pages` pages of the private mapping of a file at `data` this process has written,
// as /proc/self/pagemap tells: a page present or swapped out that is no longer the file's own
// page. Empty when pagemap cannot be read.
std::vector<bool> WrittenPages(const void* data, size_t pages);

// Which pages of the `size` bytes at `data` differ from the file open as `fd` from its start; a
// page that cannot be read from the file counts as differing.
std::vector<bool> DifferingPages(int fd, const uint8_t* data, size_t size);

}  // namespace platform::imaging::detail
