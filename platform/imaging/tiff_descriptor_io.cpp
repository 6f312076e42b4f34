/*
 * Lets libtiff read and write a descriptor at its own offset, `at_`, through positional reads and
 * writes. Open resets the offset and records the file's size before handing the callbacks to
 * TIFFClientOpenExt. Read and Write keep each first failure, and Map declines mapping so libtiff
 * reads through Read.
 */
#include "platform/imaging/tiff_descriptor_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/imaging/codec_internal.h"
#include "platform/system/file_writes.h"

namespace platform::imaging::detail {

TIFF* TiffOnDescriptor::Open(const char* name, const char* mode, TIFFOpenOptions* options) {
    at_ = 0;
    // Taken before libtiff reads, so Read can tell a short read inside the file from one past its
    // end.
    openedSize_ = Size(this);
    return TIFFClientOpenExt(name, mode, this, Read, Write, Seek, Close, Size, Map, Unmap, options);
}

tmsize_t TiffOnDescriptor::Read(thandle_t self, void* data, tmsize_t size) {
    auto* io = static_cast<TiffOnDescriptor*>(self);
    errno = 0;
    const size_t done =
        ReadAt(io->fd_, io->at_, static_cast<size_t>(size), static_cast<uint8_t*>(data));
    const toff_t end = io->at_ + static_cast<toff_t>(done);
    // With openedSize_ 100 and at_ 90, a 20-byte read getting 10 ends at 100 and is no error;
    // getting 5 ends at 95 and records one.
    if (done < static_cast<size_t>(size) && end < io->openedSize_ &&
        io->openedSize_ != static_cast<toff_t>(-1) && io->readError_ == 0)
        io->readError_ = errno != 0 ? errno : EIO;
    io->at_ = end;
    return static_cast<tmsize_t>(done);
}

tmsize_t TiffOnDescriptor::Write(thandle_t self, void* data, tmsize_t size) {
    auto* io = static_cast<TiffOnDescriptor*>(self);
    // After one failed write every later write fails too, so nothing lands beyond a gap.
    if (io->writeError_ != 0) {
        errno = io->writeError_;
        return -1;
    }
    if (!platform::WriteAllAt(io->fd_, data, static_cast<size_t>(size),
                              static_cast<off_t>(io->at_))) {
        io->writeError_ = errno != 0 ? errno : EIO;
        return -1;
    }
    io->at_ += static_cast<toff_t>(size);
    return size;
}

toff_t TiffOnDescriptor::Seek(thandle_t self, toff_t offset, int whence) {
    auto* io = static_cast<TiffOnDescriptor*>(self);
    toff_t base = 0;
    if (whence == SEEK_CUR) {
        base = io->at_;
    } else if (whence == SEEK_END) {
        base = Size(self);
        // A size that cannot be had fails the seek and leaves at_ unchanged.
        if (base == static_cast<toff_t>(-1)) return base;
    }
    io->at_ = base + offset;
    return io->at_;
}

int TiffOnDescriptor::Close(thandle_t) {
    return 0;
}

toff_t TiffOnDescriptor::Size(thandle_t self) {
    struct stat st {};
    if (::fstat(static_cast<TiffOnDescriptor*>(self)->fd_, &st) != 0)
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(st.st_size);
}

int TiffOnDescriptor::Map(thandle_t, void**, toff_t*) {
    return 0;
}

void TiffOnDescriptor::Unmap(thandle_t, void*, toff_t) {}

}  // namespace platform::imaging::detail
