#pragma once
// Scratch folders, writable copies of the shared sample photographs, and decoding into memory.

#include <string>
#include <vector>

#include "platform/imaging/decoder.h"
#include "platform/imaging/pixels.h"

namespace imaging_test {

// A fresh folder under the temporary directory, removed with everything in it on destruction.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

bool HaveTestData();
std::string TestDataPath(const std::string& name);
// Copies a sample into `dir` (writable by its owner) and returns the copy's path.
std::string CopySample(const ScratchDir& dir, const std::string& name);
std::vector<unsigned char> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);

// What a decode returned and the pixels it wrote.
struct Decoded {
    platform::imaging::DecodeResult result;
    platform::imaging::PixelBuffer pixels;
};

// Decodes `path` into a buffer of the size and layout the decoder asks for.
Decoded DecodeToBuffer(const std::string& path, const platform::imaging::DecodeOptions& options);

}  // namespace imaging_test
