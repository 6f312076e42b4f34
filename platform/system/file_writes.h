#pragma once
// What every writer of the program's files shares: the file-size limit met as a failed write,
// the removal of temporary files that killed writes left, and the reason for a failed write in
// the user's terms.
#include <cstddef>
#include <string>

namespace platform {

// A write past the file-size limit (ulimit -f) would end the process with SIGXFSZ, leaving the
// temporary file of a save behind. Ignored, the write fails with EFBIG like any failed write,
// and the writer cleans up and says so. Only the default action is replaced; call it before
// each save (a child process may have set it back).
void IgnoreFileSizeSignal();

// Removes from the folder the temporary files that writes of one target left when their process
// was ended: regular files of this user named the prefix and then randomLength letters or digits
// (as mkstemp makes them). A write holds an exclusive lock on its temporary file from its
// creation to the rename, so a file that can be locked belongs to no running write.
void RemoveLeftoverTemporaries(const std::string& folder, const std::string& prefix,
                               size_t randomLength);

// The reason for a failed write into a folder (an errno value), in the user's terms.
std::string WriteFailure(int error);

}  // namespace platform
