// The list file of "-l", read through the same reader as the program, from a file and from a
// stream.
#include <cstdint>
#include <sstream>
#include <string>

#include "app/command_line.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::WriteScratch("list", data, size);
    std::string error;
    const auto fromFile = sk::ReadListFile(path, &error);
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const auto fromStream = sk::ReadListLines(in);
    // Both readers agree, and no path they give is longer than the bound or holds a NUL.
    if (fromFile.has_value() != fromStream.has_value()) __builtin_trap();
    if (fromFile) {
        if (*fromFile != *fromStream) __builtin_trap();
        for (const std::string& p : *fromFile) {
            if (p.empty() || p.size() > sk::kMaxListPathBytes) __builtin_trap();
            // A NUL byte would make the file opened another than the one checked.
            if (p.find('\0') != std::string::npos) __builtin_trap();
        }
    }
    return 0;
}
