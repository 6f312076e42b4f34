#include "platform/system/file_writes.h"

#include <signal.h>

#include <cerrno>
#include <cstring>

namespace platform {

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

std::string WriteFailure(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return "no space left on the disk";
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

}  // namespace platform
