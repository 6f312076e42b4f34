#pragma once
// libjpeg error handling: errors jump back to the caller instead of ending the process.

#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

namespace platform::imaging::detail {

struct JpegError {
    jpeg_error_mgr mgr;  // first, so that the library's pointer is also ours
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

// Sets up `error` for `common`: errors longjmp to error->jump; a premature end of data is noted.
void InstallJpegError(jpeg_common_struct* common, JpegError* error);

}  // namespace platform::imaging::detail
