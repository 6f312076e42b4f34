#pragma once
// The upload of the usage log: a GET of the challenge, then a POST of the report with the
// enciphered answer, the installation identifier, the product code and the log; the reply's
// "group" becomes the reporting level.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "usage/service.h"

inline constexpr std::u16string_view kUsageProductCode = u"SK3LR-01";

// Reporting levels with a meaning of their own; the service assigns the others.
inline constexpr int32_t kUsageLevelNone = 0;    // no outcome (yet)
inline constexpr int32_t kUsageLevelFailed = 1;  // the last upload failed

// XTEA, encipher direction, 32 cycles; v[0] is the first half.
void EncipherBlock(std::array<uint32_t, 2>& v, const std::array<uint32_t, 4>& key);
// The four key words: the key's first 16 bytes, each word read little-endian. Needs 16 bytes.
std::array<uint32_t, 4> ChallengeKeyWords(std::string_view key);
// Two upper-case hexadecimal digits per byte.
std::string HexEncodeUpper(const uint8_t* bytes, size_t count);
// The bytes padded with zeros to a multiple of 8, each block enciphered on its own (little-
// endian halves), as upper-case hexadecimal.
std::string EncipherChallenge(std::string_view bytes, std::string_view key);

// A decimal 32-bit number: leading white space, an optional sign, digits up to the first other
// character. None without digits or outside the 32-bit range.
std::optional<int32_t> ParseUsageGroup(std::u16string_view text);

// The whole exchange, synchronously; the level it ends with. `uploadText` is the first log's
// text (enclosed in brackets here), `installationId` an ASCII text. With no service configured
// nothing is sent and the level is 1.
int32_t RunUsageUpload(const UsageServiceSettings& service, std::u16string_view uploadText,
                       std::string_view installationId);

// The thread body: level 0, the exchange, then its outcome (1 on any exception).
void UsageUploadThread(UsageServiceSettings service, std::u16string uploadText,
                       std::string installationId, std::atomic<int32_t>& level);
