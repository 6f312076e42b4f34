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
};

// Sets up `error` for `common`: errors longjmp to error->jump with their message; warnings and
// messages are dropped (a decoder installs its own emit_message to watch them).
void InstallJpegError(jpeg_common_struct* common, JpegError* error);

}  // namespace platform::imaging::detail
