#pragma once
// Scratch folders and writable copies of the shared sample photographs.

#include <string>
#include <vector>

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

}  // namespace imaging_test
