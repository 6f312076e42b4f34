#pragma once
// What every writer of the program's files shares: the file-size limit met as a failed write,
// and the reason for a failed write in the user's terms.
#include <string>

namespace platform {

// A write past the file-size limit (ulimit -f) would end the process with SIGXFSZ, leaving the
// temporary file of a save behind. Ignored, the write fails with EFBIG like any failed write,
// and the writer cleans up and says so. Only the default action is replaced; call it before
// each save (a child process may have set it back).
void IgnoreFileSizeSignal();

// The reason for a failed write into a folder (an errno value), in the user's terms.
std::string WriteFailure(int error);

}  // namespace platform
