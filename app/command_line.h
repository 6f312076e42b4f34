#pragma once
// The program's command line and the list file.
//
// Options are single letters after "-", read while the arguments begin with "-"; only the
// letter right after the dash counts. "-l FILE" names a list file, "-p N" the preset to apply
// when the last-used settings are loaded (-1: none), "-h" runs without the filter window.
// Reading stops at the first argument that does not begin with "-", or after "--": every
// argument from there on is an image path.
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

// The preset id that names no preset: "-p" with it changes nothing.
inline constexpr int kNoPreset = -1;

struct CommandLine {
    int presetId = kNoPreset;        // "-p"
    bool presetGiven = false;        // "-p" was given with its argument
    std::string presetText;          // that argument as it was typed
    bool headless = false;           // "-h"
    bool listMode = false;           // "-l" was given with its argument
    std::string listFile;            // the last "-l" argument
    std::vector<std::string> paths;  // image path arguments (ignored in list mode)
};

// Reads the arguments; args[0] is the program's own name.
CommandLine ParseCommandLine(std::span<const std::string> args);

// The command that starts this program again, for messages that tell the user what to run: the
// name it was started with (argv[0]) when that holds a slash or finds this very program on the
// PATH, else the program's own path; quoted for a POSIX shell when it needs to be. `path` is the
// search path and `self` the running program's file.
std::string ProgramCommand(const std::string& argv0, const std::string& path,
                           const std::string& self);

// Decimal text with an optional leading minus, as far as it goes; text that does not begin
// with a number gives 0. Out-of-range values wrap to 32 bits.
int ParseDecimal(std::string_view text);

// Bounds of a list file: the path of a line is at most the longest path the system allows;
// the whole file is at most kMaxListFileBytes.
inline constexpr size_t kMaxListPathBytes = 4096;
inline constexpr size_t kMaxListFileBytes = 64u << 20;

// The paths of a list file: one per line, the text after the first tab (or the whole line),
// without its line ending; empty paths are skipped. nullopt, with `error` saying why, when the
// file cannot be opened, is not a regular file or pipe, breaks a bound, or has a path holding
// a NUL byte, or memory ran out ("not enough memory"). The file is opened
// without blocking (a FIFO with no writer yet is waited for only while reading).
std::optional<std::vector<std::string>> ReadListFile(const std::string& path,
                                                     std::string* error = nullptr);
std::optional<std::vector<std::string>> ReadListLines(std::istream& in,
                                                      std::string* error = nullptr);

}  // namespace sk
