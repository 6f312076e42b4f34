#include "platform/imaging/file_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/imaging/codec_internal.h"
#include "platform/system/file_writes.h"

namespace platform::imaging::detail {

namespace {

// 0 when the pages of `n` bytes of the file open as `fd`, from `from` on, mapped at `at`, can be
// read; otherwise an errno value (EIO where the mapping would have given SIGBUS). The pages are
// read into the mapping's page tables (the file's own pages, no memory of this process); where
// the system cannot do that, the bytes are read through.
int UnreadableRun(int fd, uint8_t* at, size_t from, size_t n) {
    int result;
    while ((result = ::madvise(at + from, n, MADV_POPULATE_READ)) != 0 && errno == EINTR) {
    }
    if (result == 0) return 0;
    if (errno == ENOMEM) return ENOMEM;
    if (errno != EINVAL && errno != ENOSYS)
        return errno == EFAULT || errno == EHWPOISON ? EIO : errno;
    constexpr size_t kPiece = size_t{128} << 10;
    const auto piece = std::make_unique_for_overwrite<uint8_t[]>(kPiece);
    for (size_t done = 0; done < n; done += kPiece) {
        const size_t part = std::min(kPiece, n - done);
        errno = 0;
        if (ReadAt(fd, from + done, part, piece.get()) != part) return errno != 0 ? errno : EIO;
    }
    return 0;
}

// 0 when every page of the `size` bytes of the file open as `fd`, mapped at `at`, can be read;
// otherwise an errno value. A page the system holds in memory (as a decode or a write of the
// file leaves it) can be read, but for a page past the file's end when it is cut: the file's
// size is asked again. The pages it does not hold are read (UnreadableRun).
int Unreadable(int fd, void* at, size_t size) {
    const size_t page = PageSize();
    const size_t pages = (size + page - 1) / page;
    std::vector<unsigned char> held(pages);
    auto* bytes = static_cast<uint8_t*>(at);
    if (::mincore(at, size, held.data()) != 0) std::fill(held.begin(), held.end(), 0);
    for (size_t p = 0; p < pages;) {
        if (held[p] & 1) {
            ++p;
            continue;
        }
        size_t end = p + 1;
        while (end < pages && !(held[end] & 1)) ++end;
        const size_t from = p * page;
        if (const int error = UnreadableRun(fd, bytes, from, std::min(end * page, size) - from))
            return error;
        p = end;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    return static_cast<uint64_t>(st.st_size) < size ? EIO : 0;
}

}  // namespace

FileView::FileView(int fd, Use use) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error_ = errno;
        return;
    }
    const int access = use == Use::kChange ? PROT_READ | PROT_WRITE : PROT_READ;
    onFuse_ = platform::OnFuse(fd);
    if (onFuse_) {
        ReadIntoMemory(st.st_size, access);
        return;
    }
    if (st.st_size <= 0) return;
    size_ = static_cast<size_t>(st.st_size);
    void* at = ::mmap(nullptr, size_, access, MAP_PRIVATE, fd, 0);
    if (at != MAP_FAILED) {
        // A page of the mapping that cannot be read (a read error of the medium or of a network
        // file system, a file cut since its size was taken) would end the process with SIGBUS
        // when exiv2 first touches it: every page is checked readable first.
        if (const int error = Unreadable(fd, at, size_); error != 0) {
            ::munmap(at, size_);
            if (error == ENOMEM) throw std::bad_alloc();
            error_ = error;
            return;
        }
        data_ = static_cast<uint8_t*>(at);
        mapped_ = true;
        return;
    }
    if (errno == ENOMEM) throw std::bad_alloc();
    // A file system that maps no file: the bytes are read into memory.
    ReadCopy();
}

void FileView::ReadIntoMemory(off_t size, int access) {
    uint64_t written = 0;
    const int memory = platform::WrittenBytes::MemoryOf(fd_, &written);
    if (memory < 0) {
        size_ = static_cast<size_t>(std::max<off_t>(size, 0));
        if (size_ > 0) ReadCopy();
        return;
    }
    // The new file of a save: what was written into it, kept in memory (platform::WrittenBytes).
    size_ = static_cast<size_t>(written);
    if (size_ == 0) return;
    memory_ = ::dup(memory);
    void* at = memory_ < 0 ? MAP_FAILED : ::mmap(nullptr, size_, access, MAP_PRIVATE, memory_, 0);
    if (at == MAP_FAILED) {
        if (errno == ENOMEM) throw std::bad_alloc();
        error_ = errno;
        return;
    }
    data_ = static_cast<uint8_t*>(at);
    mapped_ = true;
}

void FileView::ReadCopy() {
    copy_ = std::make_unique_for_overwrite<uint8_t[]>(size_);
    errno = 0;
    if (ReadAt(fd_, 0, size_, copy_.get()) != size_) {
        error_ = errno != 0 ? errno : EIO;
        copy_.reset();
        if (error_ == ENOMEM) throw std::bad_alloc();
        return;
    }
    data_ = copy_.get();
}

FileView::~FileView() {
    if (mapped_) ::munmap(data_, size_);
    if (memory_ >= 0) ::close(memory_);
}

bool FileView::WriteBack() const {
    const size_t page = PageSize();
    const size_t pages = (size_ + page - 1) / page;
    std::vector<bool> changed;
    if (mapped_) changed = WrittenPages(data_, pages);
    // Where the system does not tell: the pages that differ from the bytes as they were read.
    // On a FUSE file system the file itself is not read for them (a read through the descriptor
    // written may give old bytes there): without the bytes written, every page is put back.
    if (changed.size() != pages) {
        if (memory_ >= 0) {
            changed = DifferingPages(memory_, data_, size_);
        } else if (!onFuse_) {
            changed = DifferingPages(fd_, data_, size_);
        } else {
            changed.assign(pages, true);
        }
    }
    for (size_t p = 0; p < pages;) {
        if (!changed[p]) {
            ++p;
            continue;
        }
        size_t end = p + 1;
        while (end < pages && changed[end]) ++end;
        const size_t from = p * page, to = std::min(end * page, size_);
        if (!platform::WriteAllAt(fd_, data_ + from, to - from, static_cast<off_t>(from)))
            return false;
        p = end;
    }
    return true;
}

size_t PageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::vector<bool> WrittenPages(const void* data, size_t pages) {
    const Fd pagemap(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC));
    if (pagemap.get() < 0) return {};
    // One 64-bit entry a page: bit 63 present, 62 swapped out, 61 a page of a file (or shared).
    constexpr size_t kBatch = 4096;
    std::vector<uint64_t> entries(std::min(pages, kBatch));
    std::vector<bool> written(pages);
    const uint64_t first = reinterpret_cast<uintptr_t>(data) / PageSize();
    for (size_t i = 0; i < pages; i += kBatch) {
        const size_t n = std::min(kBatch, pages - i);
        const size_t bytes = n * sizeof(uint64_t);
        if (ReadAt(pagemap.get(), (first + i) * sizeof(uint64_t), bytes,
                   reinterpret_cast<uint8_t*>(entries.data())) != bytes)
            return {};
        for (size_t k = 0; k < n; ++k) {
            const uint64_t e = entries[k];
            const bool present = (e >> 63) & 1, swapped = (e >> 62) & 1, file = (e >> 61) & 1;
            written[i + k] = (present || swapped) && !file;
        }
    }
    return written;
}

std::vector<bool> DifferingPages(int fd, const uint8_t* data, size_t size) {
    const size_t page = PageSize();
    const size_t pages = (size + page - 1) / page;
    constexpr size_t kChunkPages = 256;
    std::vector<uint8_t> chunk(std::min(pages, kChunkPages) * page);
    std::vector<bool> differ(pages, true);
    for (size_t p = 0; p < pages; p += kChunkPages) {
        const size_t from = p * page;
        const size_t got = ReadAt(fd, from, std::min(chunk.size(), size - from), chunk.data());
        for (size_t at = 0; at < got; at += page) {
            const size_t n = std::min(page, size - from - at);
            if (at + n > got) break;
            differ[p + at / page] = std::memcmp(chunk.data() + at, data + from + at, n) != 0;
        }
    }
    return differ;
}

}  // namespace platform::imaging::detail
