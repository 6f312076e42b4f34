// Runs the JPEG decoder's damage check over photographs as they are, recoded (progressive,
// arithmetic, a restart marker every row, optimized tables), and each Huffman-coded one with its
// padding bits rewritten to 0 (after every scan and before every restart marker): a 0-padded
// file must decode without damage into the pixels of the file it was made from, unless zero
// bytes follow such padding in a byte that became zero, which cannot be told from lost data
// filled with zeros. Each version also loses its last 1 to 4,096 bytes to zeros (the end of
// image kept, or zeroed with them), counted by what the decoder makes of it. Not a test: a
// measurement run by hand over any number of files and folders (searched recursively).
//
//   jpeg_padding_survey [file-or-folder ...]   (default: the sample photographs' folders)
//
// Exits with 1 when a 0-padded file is refused or decodes into other pixels.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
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

// Zero-filled ends: how many bytes are lost, before the end of image or with it.
constexpr size_t kZeroedBytes[] = {1, 2, 4, 8, 64, 512, 4096};

// What the decoder made of the zero-filled ends of one kind of coding, by bytes zeroed.
struct ZeroedCounts {
    int refused = 0, same = 0, changed = 0;
};

// True when the frame header before the first scan says arithmetic coding.
bool ArithmeticCoded(const Bytes& jpeg) {
    for (size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xFF;) {
        const uint8_t marker = jpeg[i + 1];
        if (marker == 0xDA) break;
        if (marker >= 0xC9 && marker <= 0xCF && marker != 0xCC) return true;
        i += 2 + (size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
    }
    return false;
}

// The file with its last `n` bytes before the end of image (with `endToo`, its last `n` bytes)
// set to zero.
Bytes ZeroFilledEnd(const Bytes& jpeg, size_t n, bool endToo) {
    Bytes out = jpeg;
    const size_t end = endToo ? out.size() : out.size() - 2;
    if (n >= end) return {};
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(end - n),
              out.begin() + static_cast<std::ptrdiff_t>(end), 0x00);
    return out;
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
    int failures = 0, padded = 0, zeroFollowed = 0;
    // By Huffman or arithmetic coding, then by bytes zeroed.
    std::map<bool, std::map<size_t, ZeroedCounts>> zeroed;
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
                    // Zero bytes after 0 bits are taken for a lost end.
                    const bool lostEnd =
                        count.zeroBytesAfter > 0 && verdict.find("zero byte") != std::string::npos;
                    zeroFollowed += count.zeroBytesAfter > 0;
                    if (verdict != "saved" && !lostEnd && Verdict(source) == "saved") ++failures;
                    row += "; 0-padded (" + std::to_string(count.rewritten) + " of " +
                           std::to_string(count.stretches) + " stretches rewritten, " +
                           std::to_string(count.unstuffed) + " unstuffed, " +
                           std::to_string(count.zeroBytesAfter) +
                           " followed by zero bytes): " + verdict;
                }
            }
            if (Verdict(source) == "saved") {
                std::string ends;
                for (const size_t n : kZeroedBytes) {
                    for (const bool endToo : {false, true}) {
                        const Bytes lost = ZeroFilledEnd(jpeg, n, endToo);
                        if (lost.empty()) continue;
                        imaging_test::WriteBytes(path, lost);
                        const imaging_test::Decoded d = imaging_test::DecodeToBuffer(path, options);
                        ZeroedCounts& c = zeroed[ArithmeticCoded(jpeg)][n];
                        if (Verdict(d) != "saved") {
                            ++c.refused;
                            ends += '-';
                        } else if (imaging_test::SamePixels(d, source)) {
                            ++c.same;
                            ends += '=';
                        } else {
                            ++c.changed;
                            ends += '!';
                        }
                    }
                }
                row += "; zero-filled ends " + ends;
            }
            std::printf("%-56s %-12s %s\n", file.filename().c_str(), version.name, row.c_str());
        }
    }
    std::printf(
        "%zu files, %d 0-padded versions (%d with zero bytes after 0 bits), %d refused "
        "or changed\n",
        files.size(), padded, zeroFollowed, failures);
    // Per version and bytes zeroed, the end of image kept, then zeroed too: '-' refused, '='
    // saved with the same pixels, '!' saved with other pixels.
    for (const auto& [arithmetic, byBytes] : zeroed) {
        for (const auto& [n, c] : byBytes) {
            std::printf(
                "zero-filled ends, %s, %4zu bytes: refused %d, saved with the same pixels "
                "%d, saved with other pixels %d\n",
                arithmetic ? "arithmetic" : "Huffman", n, c.refused, c.same, c.changed);
        }
    }
    return failures == 0 ? 0 : 1;
}
