#pragma once
// The detection networks travel as embedded resources of type "MODEL" whose first bytes are
// enciphered with XTEA; this reads one into memory and deciphers its head.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace ks::cvmodel {

// Where resources are looked up: the program's embedded resources, or a table of a test.
using ModuleHandle = std::span<const uint8_t> (*)(std::string_view type, int id);

// The program's own embedded resources.
ModuleHandle ProgramModule();

constexpr int kFaceDetectorResource = 301;
constexpr int kHumanDetectorResource = 501;
constexpr int kFaceFeaturesResource = 601;
constexpr size_t kModelDecipherLength = 8192;

// Names the networks are known by; the loader does not use them.
extern const char* const kFaceDetectorName;
extern const char* const kFaceFeaturesName;
extern const char* const kHumanDetectorName;

// Replaces `bytes` by the resource with its first `decipherLength` bytes deciphered. False (and
// `bytes` unchanged) without a module, with an empty type, for a missing or empty resource, and
// for a resource shorter than `decipherLength`.
bool LoadModelResource(ModuleHandle module, int id, std::u16string_view type,
                       std::vector<uint8_t>& bytes, size_t decipherLength);

// The first `length` bytes of `data` deciphered, in a buffer of at least `length` bytes; null
// when `data` is null or `length` is 0.
std::unique_ptr<uint8_t[]> DecipherModelBytes(const uint8_t* data, size_t length);

// One XTEA block (32 cycles) deciphered: in and out are two words, key four words.
void DecipherBlock(const uint32_t in[2], uint32_t out[2], const uint32_t key[4]);

}  // namespace ks::cvmodel
