#include "tests/platform/imaging/test_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace imaging_test {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sk-imaging-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool HaveTestData() {
    return std::filesystem::is_directory(SK_TESTDATA_DIR);
}

std::string TestDataPath(const std::string& name) {
    return std::string(SK_TESTDATA_DIR) + "/" + name;
}

std::string CopySample(const ScratchDir& dir, const std::string& name) {
    const std::string to = dir.Path() + "/" + name;
    WriteBytes(to, ReadBytes(TestDataPath(name)));
    ::chmod(to.c_str(), 0644);
    return to;
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Decoded DecodeToBuffer(const std::string& path, const platform::imaging::DecodeOptions& options) {
    using platform::imaging::PixelLayout;
    Decoded d;
    d.result = platform::imaging::DecodeFile(path, options, [&](int w, int h, PixelLayout l) {
        return d.pixels.Allocate(w, h, l) ? d.pixels.View() : platform::imaging::PixelView{};
    });
    return d;
}

}  // namespace imaging_test
