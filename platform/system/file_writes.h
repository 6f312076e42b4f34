#pragma once
// What every writer of the program's files shares: the file-size limit met as a failed write,
// the names of temporary files and the removal of those that killed writes left, and the reason
// for a failed write in the user's terms.
#include <cstddef>
#include <string>

namespace platform {

// A write past the file-size limit (ulimit -f) would end the process with SIGXFSZ, leaving the
// temporary file of a save behind. Ignored, the write fails with EFBIG like any failed write,
// and the writer cleans up and says so. Only the default action is replaced; call it before
// each save (a child process may have set it back).
void IgnoreFileSizeSignal();

// Every write of a file goes through a temporary file beside it, renamed over the target when
// complete. Its name carries a mark of the program's own, so that only files a write made are
// ever taken for leftovers: "." + the target's name + ".sk-" + six letters or digits (as mkstemp
// makes them). The name part is shortened (by bytes) so that the whole name fits the folder's
// file-name limit, however long the target's own name is.
//
// The mkstemp pattern of the temporary file for a write of the target (a path).
std::string TemporaryPattern(const std::string& target);

// Removes the temporary files that writes of the target left when their process was ended: the
// regular files of this user in the target's folder named exactly as TemporaryPattern makes them
// (the six characters letters or digits). A write holds an exclusive lock on its temporary file
// from its creation to the rename, so a file that can be locked belongs to no running write.
// Nothing else is touched: not the target, not a folder or link, not a file of another user,
// not a name of any other form.
void RemoveLeftoverTemporaries(const std::string& target);

// The reason for a failed write into a folder (an errno value), in the user's terms.
std::string WriteFailure(int error);

}  // namespace platform
