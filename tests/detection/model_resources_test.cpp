/*
 * Tests loading network bytes from a module's resource table and deciphering their leading part
 * with a 64-bit block cipher. It checks the single-block routine against a known vector, the
 * embedded networks against the committed files, refused arguments, a zero decipher length and a
 * tail shorter than one block.
 */
#include "detection/model_resources.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace ks::cvmodel {
namespace {

// A resource table of one test: id 7 holds `g_resource`.
std::vector<uint8_t> g_resource;
// Serves as a module handle: it returns g_resource for type MODEL and id 7, and an empty span for
// anything else.
std::span<const uint8_t> TestModule(std::string_view type, int id) {
    if (type == "MODEL" && id == 7) return g_resource;
    return {};
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, and the callers assert against that.
    return {std::istreambuf_iterator<char>(f), {}};
}

TEST(ModelResources, DecipherBlockReversesPublishedXteaVector) {
    // Key 00010203 04050607 08090a0b 0c0d0e0f enciphers 41424344 45464748 to 497df3d0 72612cb5.
    const uint32_t key[4] = {0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f};
    const uint32_t cipher[2] = {0x497df3d0, 0x72612cb5};
    uint32_t plain[2];
    // One block is two 32-bit words, deciphered with a four-word key.
    DecipherBlock(cipher, plain, key);
    EXPECT_EQ(plain[0], 0x41424344u);
    EXPECT_EQ(plain[1], 0x45464748u);
}

TEST(ModelResources, EmbeddedNetworksDecipherToTheCommittedFiles) {
    const std::pair<int, const char*> models[] = {{kFaceDetectorResource, "fd.onnx"},
                                                  {kHumanDetectorResource, "hm.onnx"},
                                                  {kFaceFeaturesResource, "ff.onnx"}};
    for (const auto& [id, file] : models) {
        std::vector<uint8_t> bytes;
        // Each resource is read from the program's own module as type MODEL, with its first
        // kModelDecipherLength bytes deciphered. The result must equal the committed file byte for
        // byte.
        ASSERT_TRUE(LoadModelResource(ProgramModule(), id, u"MODEL", bytes, kModelDecipherLength));
        const std::vector<uint8_t> want =
            ReadFile(std::string(SK_SOURCE_DIR) + "/resources/models/" + file);
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(bytes == want) << file;
        // The stored head really is enciphered.
        const auto stored = ProgramModule()("MODEL", id);
        EXPECT_NE(std::memcmp(stored.data(), want.data(), 64), 0) << file;
        EXPECT_EQ(std::memcmp(stored.data() + kModelDecipherLength,
                              want.data() + kModelDecipherLength, 64),
                  0);
    }
}

TEST(ModelResources, RefusalsLeaveTheBytesUnchanged) {
    // The resource holds 100 bytes of 0xAB.
    g_resource.assign(100, 0xAB);
    // bytes starts non-empty, so a refusal that cleared or resized it would show in the
    // comparison.
    const std::vector<uint8_t> before = {1, 2, 3};
    struct Case {
        ModuleHandle module;
        int id;
        std::u16string_view type;
        size_t length;
    };
    const Case cases[] = {
        {nullptr, 7, u"MODEL", 0},        // no module
        {&TestModule, 7, u"", 0},         // empty type
        {&TestModule, 8, u"MODEL", 0},    // missing id
        {&TestModule, 7, u"MODEL", 101},  // shorter than the decipher length
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so one refusal cannot hide another.
        std::vector<uint8_t> bytes = before;
        EXPECT_FALSE(LoadModelResource(c.module, c.id, c.type, bytes, c.length));
        EXPECT_EQ(bytes, before);
    }
}

TEST(ModelResources, ZeroDecipherLengthReturnsTheStoredBytes) {
    g_resource = {9, 8, 7, 6, 5};
    std::vector<uint8_t> bytes;
    // A length of 0 copies the stored bytes unchanged and succeeds.
    EXPECT_TRUE(LoadModelResource(&TestModule, 7, u"MODEL", bytes, 0));
    EXPECT_EQ(bytes, g_resource);
}

TEST(ModelResources, PartialWordsAreDecipheredAsZeroPadded) {
    // 6 bytes: one block from the bytes plus two zero bytes; the result keeps 6 bytes.
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    // Six bytes are not a whole block, so the tail is deciphered as zero-padded and the result
    // keeps only six bytes. Its head therefore equals the first six bytes of deciphering the
    // padded eight.
    auto out = DecipherModelBytes(data, 6);
    ASSERT_TRUE(out);
    uint8_t padded[8] = {1, 2, 3, 4, 5, 6, 0, 0};
    auto full = DecipherModelBytes(padded, 8);
    EXPECT_EQ(std::memcmp(out.get(), full.get(), 6), 0);
    // A null pointer or a zero length gives an empty result.
    EXPECT_FALSE(DecipherModelBytes(nullptr, 8));
    EXPECT_FALSE(DecipherModelBytes(data, 0));
}

}  // namespace
}  // namespace ks::cvmodel
