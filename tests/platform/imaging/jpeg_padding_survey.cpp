// Runs the JPEG decoder's damage check over photographs as they are, recoded (progressive,
// arithmetic, a restart marker every row, optimized tables), and each Huffman-coded one with its
// padding bits rewritten to 0 (after every scan and before every restart marker): a 0-padded
// file must decode without damage into the pixels of the file it was made from. Not a test: a
// measurement run by hand over any number of files and folders (searched recursively).
//
//   jpeg_padding_survey [file-or-folder ...]   (default: the sample photographs' folders)
//
// Exits with 1 when a 0-padded file is refused or decodes into other pixels.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/imaging/decoder.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/jpeg_mutants.h"
#include "tests/support/jpeg_padding.h"
#include "tests/support/photos.h"

namespace {

namespace fs = std::filesystem;
using Bytes = sk::test::JpegBytes;

bool IsJpeg(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif";
}

void Collect(const fs::path& path, std::vector<fs::path>* out) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        for (const auto& e : fs::recursive_directory_iterator(path, ec))
            if (e.is_regular_file(ec) && IsJpeg(e.path())) out->push_back(e.path());
    } else if (fs::is_regular_file(path, ec)) {
        out->push_back(path);
    }
}

// "saved" for a file decoded without damage, the reason otherwise.
std::string Verdict(const imaging_test::Decoded& d) {
    if (!d.result.ok) return "refused: " + d.result.error;
    if (!d.result.damage.empty()) return "damage: " + d.result.damage;
    return "saved";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) Collect(argv[i], &files);
    } else {
        for (const char* dir : sk::test::kPhotoFolders) Collect(dir, &files);
    }
    std::sort(files.begin(), files.end());
    const struct {
        const char* name;
        sk::test::Recoding how;
        bool recode;
    } versions[] = {
        {"as is", {}, false},
        {"progressive", {.progressive = true}, true},
        {"arithmetic", {.arithmetic = true}, true},
        {"restart 1", {.restartRows = 1}, true},
        {"optimize", {.optimize = true}, true},
    };
    imaging_test::ScratchDir dir;
    const std::string path = dir.Path() + "/survey.jpg";
    platform::imaging::DecodeOptions options;
    options.readMetadata = true;
    int failures = 0, padded = 0;
    for (const fs::path& file : files) {
        const Bytes original = imaging_test::ReadBytes(file.string());
        for (const auto& version : versions) {
            const Bytes jpeg = version.recode ? sk::test::Recode(original, version.how) : original;
            if (jpeg.empty()) {
                std::printf("%-56s %-12s cannot be recoded\n", file.filename().c_str(),
                            version.name);
                continue;
            }
            imaging_test::WriteBytes(path, jpeg);
            const imaging_test::Decoded source = imaging_test::DecodeToBuffer(path, options);
            std::string row = Verdict(source);
            if (!version.how.arithmetic) {
                sk::test::RepadCount count;
                const Bytes zeros = sk::test::Repadded(jpeg, {true, true, 0x00}, &count);
                if (zeros.empty()) {
                    row += "; cannot be re-padded";
                } else {
                    ++padded;
                    imaging_test::WriteBytes(path, zeros);
                    const imaging_test::Decoded d = imaging_test::DecodeToBuffer(path, options);
                    std::string verdict = Verdict(d);
                    if (verdict == "saved" && source.result.ok &&
                        !imaging_test::SamePixels(d, source))
                        verdict = "other pixels";
                    if (verdict != "saved" && Verdict(source) == "saved") ++failures;
                    row += "; 0-padded (" + std::to_string(count.rewritten) + " of " +
                           std::to_string(count.stretches) + " stretches rewritten, " +
                           std::to_string(count.unstuffed) + " unstuffed): " + verdict;
                }
            }
            std::printf("%-56s %-12s %s\n", file.filename().c_str(), version.name, row.c_str());
        }
    }
    std::printf("%zu files, %d 0-padded versions, %d refused or changed\n", files.size(), padded,
                failures);
    return failures == 0 ? 0 : 1;
}
