/*
 * Gives each usage test a fresh temporary root. SetUp points the application-data folder under it
 * and pins the usage clock to kFixedTime. TearDown restores both in reverse order and then deletes
 * the folder.
 */
#pragma once
// A temporary application-data folder and a fixed clock for the usage tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "settings/generic_file.h"
#include "platform/text/utf.h"
#include "usage/records.h"

// 2024-01-31 23:59:59 UTC.
inline constexpr int64_t kFixedTime = 1706745599;

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string.
inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates any missing parent folders first, then replaces the file's contents.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class UsageFolderTest : public ::testing::Test {
  protected:
    // mkdtemp fills in the XXXXXX in place, so afterwards pattern holds the new folder's name.
    void SetUp() override {
        char pattern[] = "/tmp/sk_usage_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        previousFolder_ = SetApplicationDataFolder(platform::Utf8ToUtf16(root_ + "/data"));
        // The previous folder and clock are kept so that TearDown can put them back.
        previousClock_ = SetUsageClock([] { return kFixedTime; });
    }
    void TearDown() override {
        SetUsageClock(previousClock_);
        SetApplicationDataFolder(previousFolder_);
        std::filesystem::remove_all(root_);
    }
    std::string System() const { return root_ + "/data/Kestrivane/LRSK/4.0/System"; }
    std::string First() const { return System() + "/rtdcl.sks"; }
    std::string Second() const { return System() + "/ofdcl.sks"; }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    std::string root_;
    std::u16string previousFolder_;
    std::function<int64_t()> previousClock_;
};
