#pragma once
// What an end of the program that cannot wait for its writers must know of their writes: the
// temporary files made and not yet renamed or removed, and the replacing of a file by its
// temporary file (the rename and what must follow it for the file to be whole), which such an
// end waits for. Everything here is usable from a thread that ends the program while any other
// thread is stuck anywhere: the table of files is lock-free, and its entries are held only for
// a copy of a name, never across a call into the system.
#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

// The temporary files known at once; a file made while all places are taken is not known (a
// forced end then leaves it, as a killed write does, for the next write's clean-up).
constexpr int kKnownTemporariesMax = 64;

// Takes a place for a temporary file about to be made; -1 when all are taken. After
// EndUnfinishedWrites has begun it never returns: no file is made any more.
int ReserveTemporaryEntry();
// The file has been made under `path` (as the program names it, relative to the working
// folder or absolute), `fd` open on it; it is known until ForgetTemporary. False when it cannot
// be known (-1, a name too long): the entry is then still the caller's to forget.
bool NoteTemporary(int entry, const std::string& path, int fd);
// The file was renamed or removed (or never made): a forced end leaves its name alone. Call it
// only once the rename or removal has been done. Nothing for -1.
void ForgetTemporary(int entry);

// The total size of the temporary files known now: a size that still changes tells a write in
// progress.
uint64_t KnownTemporaryBytes();

// Held around the replacing of a file by its temporary file: the rename and what must follow
// for the file to be whole (the removal of the temporary name after a hard link, the sync of
// the folder), with ForgetTemporary after the rename. A forced end waits for it. After
// EndUnfinishedWrites has begun none begins: the constructor then never returns.
class ReplaceSection {
  public:
    ReplaceSection();
    ~ReplaceSection();
    ReplaceSection(const ReplaceSection&) = delete;
    ReplaceSection& operator=(const ReplaceSection&) = delete;
};

// For an end of the program that cannot wait for its writers, once, just before it ends the
// process: waits up to `replaceWait` for a replacing in progress to finish, then lets no other
// begin and no temporary file be made, and removes every temporary file still known under its
// name (only while the name still leads to the file that was made). Writers never go on
// normally after it; the threads that try wait for the end of the process.
void EndUnfinishedWrites(std::chrono::milliseconds replaceWait);

}  // namespace platform
