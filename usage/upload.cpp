/*
 * Answers the usage service's challenge and then sends the log. RunUsageUpload first requests the
 * challenge and takes its "ds" text. EncipherChallenge splits that text into zero-padded 8-byte
 * blocks. Each block goes through EncipherBlock under the four words ChallengeKeyWords reads from
 * the settings key, and the result is written as upper-case hex. The report then carries the
 * answer, the installation identifier, the product code and the bracketed log, and the reply's
 * "group" is read with ParseUsageGroup. UsageUploadThread wraps the exchange for a worker thread
 * and publishes the level through an atomic.
 */
#include "usage/upload.h"

#include <cstring>
#include <limits>
#include <vector>

#include "platform/text/utf.h"
#include "usage/http.h"
#include "usage/json/json.h"

void EncipherBlock(std::array<uint32_t, 2>& v, const std::array<uint32_t, 4>& key) {
    // Both halves are worked on in locals and stored back only after all 32 iterations, so v keeps
    // its old value until the end.
    uint32_t v0 = v[0], v1 = v[1], sum = 0;
    constexpr uint32_t kDelta = 0x9E3779B9u;
    for (int i = 0; i < 32; ++i) {
        // Each iteration updates v0 with the key word picked by the low two bits of sum, then
        // advances sum, then updates v1 with the word picked by bits 11 and 12 of the new sum;
        // v1's step reads the updated v0, so this order is required.
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        sum += kDelta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    v = {v0, v1};
}

namespace {
uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void WriteLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

std::array<uint32_t, 4> ChallengeKeyWords(std::string_view key) {
    std::array<uint8_t, 16> bytes{};
    // A key shorter than 16 bytes leaves the remaining bytes zero, and bytes past the sixteenth
    // are ignored.
    std::memcpy(bytes.data(), key.data(), std::min<size_t>(key.size(), 16));
    return {ReadLe32(&bytes[0]), ReadLe32(&bytes[4]), ReadLe32(&bytes[8]), ReadLe32(&bytes[12])};
}

std::string HexEncodeUpper(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

std::string EncipherChallenge(std::string_view bytes, std::string_view key) {
    const std::array<uint32_t, 4> words = ChallengeKeyWords(key);
    // The length is rounded up to a multiple of 8: a 13-byte challenge gives a 16-byte buffer
    // whose last 3 bytes stay zero, so the answer is 32 hex digits.
    std::vector<uint8_t> buffer((bytes.size() + 7) / 8 * 8, 0);
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    for (size_t at = 0; at < buffer.size(); at += 8) {
        std::array<uint32_t, 2> block = {ReadLe32(&buffer[at]), ReadLe32(&buffer[at + 4])};
        EncipherBlock(block, words);
        WriteLe32(&buffer[at], block[0]);
        WriteLe32(&buffer[at + 4], block[1]);
    }
    return HexEncodeUpper(buffer.data(), buffer.size());
}

std::optional<int32_t> ParseUsageGroup(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= 0x09 && text[i] <= 0x0D))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    int64_t value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        digits = true;
        value = value * 10 + (text[i] - u'0');
        // Checked after every digit, so value never passes one more than the int32 maximum; that
        // value is kept so "-2147483648" can be negated into range, and the check after the sign
        // rejects it when positive.
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
    }
    if (!digits) return std::nullopt;
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(value);
}

int32_t RunUsageUpload(const UsageServiceSettings& service, std::u16string_view uploadText,
                       std::string_view installationId) {
    if (!service.Configured()) return kUsageLevelFailed;
    std::u16string log = u"[";
    log += uploadText;
    log += u"]";

    std::u16string reply;
    int error = 0;
    SendInfoData(service, service.path, service.challengeEndpoint, u"", reply, error, false);
    // A transport error gives level 1, while an empty reply (no challenge) gives level 0.
    if (error != 0) return kUsageLevelFailed;
    if (reply.empty()) return kUsageLevelNone;

    util::json::JsonValue value;
    util::json::JsonParseStatus status;
    value.Parse(reply, status);
    const std::u16string challenge = value.Member(u"ds").ToText();
    if (challenge.empty()) return kUsageLevelNone;

    const std::string answer = EncipherChallenge(platform::Utf16ToUtf8(challenge), service.key);
    // The same object is cleared and reused, so the report body holds only the four members set
    // below.
    value.Reset();
    value.Member(u"ds").SetText(std::u16string(answer.begin(), answer.end()));
    value.Member(u"iid").SetText(std::u16string(installationId.begin(), installationId.end()));
    value.Member(u"name").SetText(kUsageProductCode);
    value.Member(u"log").SetText(log);
    const std::u16string body = value.ToText();

    // An empty reply leaves the challenge reply in place, as the service's protocol expects.
    SendInfoData(service, service.path, service.reportEndpoint, body, reply, error, true);
    if (error != 0) return kUsageLevelFailed;
    value.Parse(reply, status);
    // A group text with no digits, or one outside the 32-bit range, yields level 1.
    return ParseUsageGroup(value.Member(u"group").ToText()).value_or(kUsageLevelFailed);
}

void UsageUploadThread(UsageServiceSettings service, std::u16string uploadText,
                       std::string installationId, std::atomic<int32_t>& level) {
    try {
        // The level reads 0 while the exchange runs, so readers see no outcome instead of the
        // previous one; an exception sets 1.
        level.exchange(kUsageLevelNone);
        level.exchange(RunUsageUpload(service, uploadText, installationId));
    } catch (...) {
        level.exchange(kUsageLevelFailed);
    }
}
