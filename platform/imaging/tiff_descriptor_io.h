#pragma once
// libtiff on a file open as a descriptor that it does not own, read and written at its own place
// through pread and pwrite, never through a mapping: every write is checked whole, the first
// failure's cause is kept, and no write goes in after it, so that a file with a gap is never
// taken for written; a read that does not get the bytes the file held when it was opened is
// kept too, so that a file that cannot be read is not taken for a damaged one.

#include <tiffio.h>

namespace platform::imaging::detail {

class TiffOnDescriptor {
  public:
    explicit TiffOnDescriptor(int fd) : fd_(fd) {}
    TiffOnDescriptor(const TiffOnDescriptor&) = delete;
    TiffOnDescriptor& operator=(const TiffOnDescriptor&) = delete;

    // libtiff's handle of the file in `mode` ("rm", "wl", "wb", "r+"), as TIFFClientOpenExt
    // gives it (null when it cannot open it; WriteError() and ReadError() then say whether a
    // write or a read failed). Closing it leaves the descriptor open. One handle at a time.
    TIFF* Open(const char* name, const char* mode, TIFFOpenOptions* options);

    // The errno value of the first write that failed (a short write that wrote nothing: EIO);
    // 0 when none did.
    int WriteError() const { return writeError_; }

    // The errno value of the first read that failed or came short inside the size the file had
    // when it was opened (one that found fewer bytes there: EIO); 0 when none did. A read past
    // that size is no failure of the file's: libtiff names it as damage.
    int ReadError() const { return readError_; }

    // The size the file had when it was last opened; -1 when it could not be had.
    toff_t OpenedSize() const { return openedSize_; }

  private:
    static tmsize_t Read(thandle_t self, void* data, tmsize_t size);
    static tmsize_t Write(thandle_t self, void* data, tmsize_t size);
    static toff_t Seek(thandle_t self, toff_t offset, int whence);
    static int Close(thandle_t self);
    static toff_t Size(thandle_t self);
    static int Map(thandle_t self, void** base, toff_t* size);
    static void Unmap(thandle_t self, void* base, toff_t size);

    int fd_;
    toff_t at_ = 0;
    toff_t openedSize_ = 0;
    int writeError_ = 0;
    int readError_ = 0;
};

}  // namespace platform::imaging::detail
