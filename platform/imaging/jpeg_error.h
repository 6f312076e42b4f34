#pragma once
// libjpeg error handling: errors jump back to the caller instead of ending the process.

#include <csetjmp>
#include <cstdio>

// jpeglib.h first: the message codes of jerror.h depend on its configuration.
#include <jpeglib.h>
// (kept after jpeglib.h)
#include <jerror.h>

namespace platform::imaging::detail {

struct JpegError {
    jpeg_error_mgr mgr;  // first, so that the library's pointer is also ours
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
    // The first warning that means picture data was lost or made up (empty when none).
    char damage[JMSG_LENGTH_MAX];
};

// Sets up `error` for `common`: errors longjmp to error->jump; a premature end of data and
// warnings about lost picture data are noted.
void InstallJpegError(jpeg_common_struct* common, JpegError* error);

}  // namespace platform::imaging::detail
