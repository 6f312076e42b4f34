/*
 * Gives each settings test its own temporary folder, set as the application-data folder, together
 * with a clock that reads a fixed time. SetUp swaps the folder, the clock and the value-list id
 * counter, and TearDown puts all three back before the folder is deleted. The static helpers read
 * and write raw bytes and convert between UTF-8 and UTF-16.
 */
#pragma once
// A private application-data folder and a fixed clock for each test.
#include "settings/generic_file.h"
#include "engine/values/value_clock.h"
#include "engine/values/value_list.h"
#include "platform/text/utf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class SettingsFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/sk_settings_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The previous folder and clock are kept so that TearDown can restore them for later
        // tests.
        previousFolder_ = SetApplicationDataFolder(platform::Utf8ToUtf16(root_ + "/config"));
        // The lambda captures this, so a test that changes now_ moves the clock for everything
        // after.
        previousClock_ = SetSettingsClock([this] { return now_; });
        // Reset so that ids handed out in one test do not depend on tests that ran before it.
        ResetValueListIdCounter();
    }
    void TearDown() override {
        SetApplicationDataFolder(previousFolder_);
        SetSettingsClock(previousClock_);
        ResetValueListIdCounter();
        // Gives the owner full rights on root_ again before removal; errors from remove_all are
        // collected in ec and ignored.
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string Settings() const { return root_ + "/config/Kestrivane/SK4/4.0/Settings"; }
    static std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }
    static std::string N(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void WriteBytes(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    // Writes each unit low byte first with no byte-order mark, so u"a" becomes the bytes 'a', 0.
    static std::string Utf16Bytes(const std::u16string& text) {
        std::string bytes;
        for (char16_t c : text) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        return bytes;
    }

    std::string root_;
    uint64_t now_ = 1700000000000;
    std::u16string previousFolder_;
    std::function<uint64_t()> previousClock_;
};
