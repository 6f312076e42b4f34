/*
 * Checks that embedded resources are found by type and number or by type and name, with bytes
 * equal to the source files under SK_RES_DIR. A type, number or name with no entry gives an empty
 * span, and a second registration under the same type and number replaces the first. Each test
 * registers before it looks up, so none relies on another having run.
 */
#include "platform/resources/resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "resources/test_set.h"

namespace {

namespace res = platform::resources;

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector, which then
// fails the comparison.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the span into a vector so EXPECT_EQ compares the contents and prints them on a mismatch.
std::vector<uint8_t> Bytes(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

TEST(Resources, EmbeddedFilesAreFoundByIdAndByName) {
    res::Register_test_set();
    EXPECT_EQ(Bytes(res::Find("TEXT", 7)), ReadFile(SK_RES_DIR "/hello.txt"));
    EXPECT_EQ(Bytes(res::Find("BLOB", "agreement")), ReadFile(SK_RES_DIR "/blob.bin"));
}

TEST(Resources, MissingResourcesAreEmpty) {
    res::Register_test_set();
    EXPECT_TRUE(res::Find("TEXT", 8).empty());
    EXPECT_TRUE(res::Find("MODEL", 7).empty());
    EXPECT_TRUE(res::Find("BLOB", "").empty());
    EXPECT_TRUE(res::Find("BLOB", "other").empty());
}

TEST(Resources, LaterRegistrationReplacesEntry) {
    static const uint8_t data[] = {1, 2, 3};
    // The entry spans data through data + 3, so Find reports three bytes; the replacement at the
    // next registration spans one.
    const res::Entry entries[] = {{"TEXT", 9, "", data, data + 3}};
    res::Register(entries);
    EXPECT_EQ(res::Find("TEXT", 9).size(), 3u);
    const res::Entry shorter[] = {{"TEXT", 9, "", data, data + 1}};
    res::Register(shorter);
    EXPECT_EQ(res::Find("TEXT", 9).size(), 1u);
}

}  // namespace
