/*
 * Loads the detection networks from resources embedded in the program and deciphers the enciphered
 * head of each. LoadModelResource looks a resource up through a ModuleHandle, copies it into the
 * caller's vector and overwrites its first bytes with the output of DecipherModelBytes.
 * DecipherModelBytes builds the key from SK_MODEL_KEY and runs DecipherBlock over each 8-byte
 * block. ProgramModule hands out FindProgramResource, which registers the embedded model table
 * once per process before its first lookup.
 */
#include "detection/model_resources.h"

#include <cstring>
#include <mutex>
#include <string>

#include "detection/memory_failure.h"
#include "platform/resources/resources.h"
#include "resources/models.h"

#ifndef SK_MODEL_KEY
#error "SK_MODEL_KEY (32 hex digits) must be defined by the build"
#endif

namespace ks::cvmodel {

const char* const kFaceDetectorName = "/FDV1_256.onnx_e";
const char* const kFaceFeaturesName = "/ff.onnx_e";
const char* const kHumanDetectorName = "/hm.onnx_e";

namespace {

std::span<const uint8_t> FindProgramResource(std::string_view type, int id) {
    // call_once runs the registration exactly once, even when several threads load networks at the
    // same time; every later lookup goes straight to Find.
    static std::once_flag registered;
    std::call_once(registered, [] { platform::resources::Register_models(); });
    return platform::resources::Find(type, id);
}

// Characters that are not hex digits count as 0 rather than failing.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// The key is the build setting SK_MODEL_KEY, four big-endian hex words, assembled at run time.
void BuildKey(uint32_t key[4]) {
    const char* hex = SK_MODEL_KEY;
    const size_t n = std::strlen(hex);
    // Digits past the end of a short key are read as 0, so a key of fewer than 32 digits is
    // zero-filled at its end.
    for (int w = 0; w < 4; ++w) {
        uint32_t v = 0;
        for (int d = 0; d < 8; ++d) {
            const size_t i = static_cast<size_t>(w * 8 + d);
            v = (v << 4) | static_cast<uint32_t>(i < n ? HexDigit(hex[i]) : 0);
        }
        key[w] = v;
    }
}

std::string Narrow(std::u16string_view s) {
    std::string out;
    // Code units 0x80 and above become '?', so only ASCII type names pass through unchanged.
    for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace

ModuleHandle ProgramModule() {
    return &FindProgramResource;
}

void DecipherBlock(const uint32_t in[2], uint32_t out[2], const uint32_t key[4]) {
    uint32_t y = in[0], z = in[1];
    const uint32_t delta = 0x9E3779B9u;
    // sum starts at 32 times delta (mod 2^32) and falls by delta each cycle, which runs the 32
    // enciphering cycles backwards.
    uint32_t sum = 0xC6EF3720u;
    for (int i = 0; i < 32; ++i) {
        z -= (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
        sum -= delta;
        y -= (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
    }
    out[0] = y;
    out[1] = z;
}

std::unique_ptr<uint8_t[]> DecipherModelBytes(const uint8_t* data, size_t length) {
    if (data == nullptr || length == 0) return nullptr;
    uint32_t key[4];
    BuildKey(key);
    // Example: length 8192 gives 2048 words, an 8208-byte buffer and 1024 blocks of two words.
    // Rounding up to whole words and adding 16 spare zero bytes keeps the last block inside the
    // buffer when length is not a multiple of 8. That last block is then deciphered with zero
    // padding.
    const size_t words = (length + 3) / 4;
    const size_t size = words * 4 + 16;
    auto scratch = std::make_unique<uint8_t[]>(size);
    std::memset(scratch.get(), 0, size);
    std::memcpy(scratch.get(), data, length);
    for (size_t w = 0; w < words; w += 2) {
        uint8_t* p = scratch.get() + w * 4;
        uint32_t block[2] = {0, 0};
        for (int k = 0; k < 8; ++k) block[k / 4] |= static_cast<uint32_t>(p[k]) << (8 * (k % 4));
        uint32_t plain[2];
        DecipherBlock(block, plain, key);
        for (int k = 0; k < 8; ++k) p[k] = static_cast<uint8_t>(plain[k / 4] >> (8 * (k % 4)));
    }
    return scratch;
}

bool LoadModelResource(ModuleHandle module, int id, std::u16string_view type,
                       std::vector<uint8_t>& bytes, size_t decipherLength) {
    if (module == nullptr || type.empty()) return false;
    try {
        const std::span<const uint8_t> res = module(Narrow(type), id);
        // A resource shorter than the part to decipher is refused before bytes is touched.
        if (res.empty() || res.size() < decipherLength) return false;
        bytes.assign(res.begin(), res.end());
        // With decipherLength 0 the resource is returned as stored.
        if (decipherLength >= 1) {
            std::unique_ptr<uint8_t[]> plain = DecipherModelBytes(bytes.data(), decipherLength);
            if (plain) {
                // Only the first decipherLength bytes are copied back, so the padding bytes of the
                // scratch buffer stay out of the result.
                std::memcpy(bytes.data(), plain.get(), decipherLength);
                return true;
            }
        }
        return !bytes.empty();
    } catch (...) {
        PassOnMemoryFailure();
        return false;
    }
}

}  // namespace ks::cvmodel
