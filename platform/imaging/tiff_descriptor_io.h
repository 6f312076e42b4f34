#pragma once
// libtiff on a file open as a descriptor that it does not own, read and written at its own place
// through pread and pwrite: every write is checked whole, the first failure's cause is kept, and
// no write goes in after it, so that a file with a gap is never taken for written.

#include <tiffio.h>

namespace platform::imaging::detail {

class TiffOnDescriptor {
  public:
    explicit TiffOnDescriptor(int fd) : fd_(fd) {}
    TiffOnDescriptor(const TiffOnDescriptor&) = delete;
    TiffOnDescriptor& operator=(const TiffOnDescriptor&) = delete;

    // libtiff's handle of the file in `mode` ("wl", "wb", "r+"), as TIFFClientOpenExt gives it
    // (null when it cannot open it; WriteError() then says whether a write failed). Closing it
    // leaves the descriptor open. One handle at a time.
    TIFF* Open(const char* name, const char* mode, TIFFOpenOptions* options);

    // The errno value of the first write that failed (a short write that wrote nothing: EIO);
    // 0 when none did.
    int WriteError() const { return writeError_; }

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
    int writeError_ = 0;
};

}  // namespace platform::imaging::detail
