#pragma once
// Helpers shared by the fuzz targets: a private scratch folder per process and writing an
// input into a file there, since the parsers under test read files as the program does.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fuzz {

inline std::string& ScratchFolderName() {
    static std::string name;
    return name;
}

inline void RemoveScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(ScratchFolderName(), ec);
}

// A folder made once per process and removed with its files at exit.
inline const std::string& ScratchFolder() {
    static const std::string& folder = [] () -> const std::string& {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base && base[0] == '/' ? base : "/tmp") + "/skfuzz.XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        ScratchFolderName() = pattern;
        std::atexit(RemoveScratchFolder);
        return ScratchFolderName();
    }();
    return folder;
}

// Replaces the file `name` in the scratch folder by `data`; its path.
inline std::string WriteScratch(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = ScratchFolder() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace fuzz
