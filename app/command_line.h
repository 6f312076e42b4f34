#pragma once
// The program's command line and the list file.
//
// Options are single letters after "-", read while the arguments begin with "-"; only the
// letter right after the dash counts. "-l FILE" names a list file, "-p N" the preset to apply
// when the last-used settings are loaded, "-h" runs without the filter window. Reading stops at
// the first argument that does not begin with "-": it and every argument after it are image
// paths.
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

struct CommandLine {
    int presetId = -1;               // "-p"; -1: none
    bool headless = false;           // "-h"
    bool listMode = false;           // "-l" was given with its argument
    std::string listFile;            // the last "-l" argument
    std::vector<std::string> paths;  // image path arguments (ignored in list mode)
};

// Reads the arguments; args[0] is the program's own name.
CommandLine ParseCommandLine(std::span<const std::string> args);

// Decimal text with an optional leading minus, as far as it goes; text that does not begin
// with a number gives 0. Out-of-range values wrap to 32 bits.
int ParseDecimal(std::string_view text);

// The paths of a list file: one per line, the text after the first tab (or the whole line),
// without its line ending. Lines are read whole, whatever their length; empty paths are
// skipped. nullopt when the file cannot be opened.
std::optional<std::vector<std::string>> ReadListFile(const std::string& path);
std::vector<std::string> ReadListLines(std::istream& in);

}  // namespace sk
