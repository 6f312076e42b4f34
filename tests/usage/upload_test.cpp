/*
 * Tests the usage-upload client against a LoopbackServer that plays back scripted HTTP replies. It
 * covers the cipher helpers that turn the server's challenge into an answer, and the parsing of
 * the group text. It then runs RunUsageUpload whole: a GET for the challenge, then a POST with the
 * answer and the log. Last comes SendInfoData on its own, with its error codes, time-outs and
 * abort flag. The number of requests a server records shows how far a run got.
 */
#include "usage/upload.h"

#include <gtest/gtest.h>

#include "platform/text/utf.h"
#include "tests/usage/loopback_server.h"
#include "usage/http.h"

namespace {

// EncipherChallenge takes this text as its key; as the ChallengeKeyWords check shows, only its
// first 16 bytes become cipher key words.
const std::string kKey = "0123456789abcdefGHIJKLMNOPQR";  // the key of LoopbackService

// Status 200 sent at once with no stall afterwards, so the server closes the connection as soon as
// the body is out.
LoopbackReply Ok(const std::string& body) {
    return {0, HttpReply(200, body), 0};
}

}  // namespace

TEST(UsageCipher, XteaAndChallengeAnswer) {
    // The published XTEA vector: key 00010203 04050607 08090a0b 0c0d0e0f, 41424344 45464748.
    std::array<uint32_t, 2> block = {0x41424344, 0x45464748};
    // Enciphers the two words in place with the four key words.
    EncipherBlock(block, {0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f});
    EXPECT_EQ(block[0], 0x497df3d0u);
    EXPECT_EQ(block[1], 0x72612cb5u);

    // The key words are the first 16 bytes read as little-endian words: bytes 01 02 03 04 give
    // 0x04030201, and bytes past the 16th are not used.
    EXPECT_EQ(ChallengeKeyWords("\x01\x02\x03\x04"
                                "abcdefghijkl"
                                "ignored"),
              (std::array<uint32_t, 4>{0x04030201, 0x64636261, 0x68676665, 0x6c6b6a69}));
    const uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
    EXPECT_EQ(HexEncodeUpper(bytes, 4), "000FA5FF");

    // 1 to 8 bytes give 16 digits, 9 give 32; blocks are enciphered on their own, zero-padded.
    for (size_t n = 1; n <= 9; ++n)
        EXPECT_EQ(EncipherChallenge(std::string(n, 'x'), kKey).size(), n <= 8 ? 16u : 32u);
    // A short challenge is zero-padded to a whole 8-byte block, so "abc" and "abc" followed by
    // five NULs give the same digits; the std::string length is given because the literal holds
    // NULs.
    EXPECT_EQ(EncipherChallenge("abc", kKey),
              EncipherChallenge(std::string("abc\0\0\0\0\0", 8), kKey));
    // Two equal blocks give equal halves, so no block depends on the one before it.
    const std::string two = EncipherChallenge("abcdefghabcdefgh", kKey);
    EXPECT_EQ(two.substr(0, 16), two.substr(16));
    // Rebuilds the first block by hand: "abcdefgh" read little-endian is 0x64636261, 0x68676665;
    // enciphered, then printed byte by byte little-endian in upper-case hex.
    std::array<uint32_t, 2> first = {0x64636261, 0x68676665};
    EncipherBlock(first, ChallengeKeyWords(kKey));
    char expected[17];
    const uint8_t le[8] = {uint8_t(first[0]),       uint8_t(first[0] >> 8), uint8_t(first[0] >> 16),
                           uint8_t(first[0] >> 24), uint8_t(first[1]),      uint8_t(first[1] >> 8),
                           uint8_t(first[1] >> 16), uint8_t(first[1] >> 24)};
    snprintf(expected, sizeof expected, "%02X%02X%02X%02X%02X%02X%02X%02X", le[0], le[1], le[2],
             le[3], le[4], le[5], le[6], le[7]);
    EXPECT_EQ(two.substr(0, 16), expected);
}

// Leading blanks and a sign are accepted and trailing letters end the number; texts past int32
// range or without a leading digit give no level.
TEST(UsageGroup, Parsing) {
    struct Case {
        const char16_t* text;
        std::optional<int32_t> level;
    } cases[] = {{u"3", 3},
                 {u" \t-2", -2},
                 {u"+7", 7},
                 {u"3abc", 3},
                 {u"0", 0},
                 {u"2147483647", 2147483647},
                 {u"-2147483648", INT32_MIN},
                 {u"2147483648", std::nullopt},
                 {u"99999999999999999999", std::nullopt},
                 {u"", std::nullopt},
                 {u"true", std::nullopt},
                 {u"-", std::nullopt},
                 {u"a3", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(ParseUsageGroup(c.text), c.level) << platform::Utf16ToUtf8(c.text);
}

// The challenge reply holds an escaped é and an unused field; the report's group 3 is what
// RunUsageUpload returns.
TEST(UsageUpload, RequestsCarryMethodPathHeadersAndBody) {
    LoopbackServer server({Ok(R"({"other":1,"ds":"h\u00e9llo"})"), Ok(R"({"group":3})")});
    const std::u16string log = u"{\"utc\":\"1\",\"ss_cl\":1},\r\n";
    EXPECT_EQ(RunUsageUpload(LoopbackService(server), log, "3f1c2a9e-0000-4000-8000-000000000001"),
              3);

    const std::vector<LoopbackRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const LoopbackRequest& r : requests) {
        EXPECT_EQ(r.headers.at("user-agent"), "SEND INFO");
        EXPECT_EQ(r.headers.at("content-type"), "application/json");
        EXPECT_EQ(r.headers.at("accept"), "application/json");
        EXPECT_EQ(r.headers.count("expect"), 0u);
    }
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/agreementinfoapi/api/ds");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/agreementinfoapi/api/sr");
    // The challenge is enciphered as its UTF-8 bytes.
    const std::string answer = EncipherChallenge("h\xC3\xA9llo", kKey);
    // The log is wrapped in square brackets and sent as a JSON string, so its quotes and CR LF go
    // out escaped.
    EXPECT_EQ(
        requests[1].body,
        R"({"ds":")" + answer +
            R"(","name":"SK3LR-01","iid":"3f1c2a9e-0000-4000-8000-000000000001","log":"[{\"utc\":\"1\",\"ss_cl\":1},\r\n]"})");
}

TEST(UsageUpload, ReplyLevels) {
    // A report nested 70 objects deep, which is read like a report that is not JSON and gives
    // level 1.
    const std::string deep = [] {
        std::string s = R"({"group":5,"x":)";
        for (int i = 0; i < 70; ++i) s += R"({"a":)";
        s += "1";
        for (int i = 0; i < 70; ++i) s += "}";
        return s + "}";
    }();
    // From the cases: a challenge that arrives but is unusable stops after one request with level
    // 0, while a failed transfer gives 1; an unreadable report gives 1, and an empty report falls
    // back to the challenge reply's group.
    struct Case {
        const char* what;
        std::vector<LoopbackReply> replies;
        int32_t level;
        size_t requests;
        int timeOutMs = 0;  // a short transfer time-out where the case is about one
    } cases[] = {
        {"an error status is read like any reply",
         {{0, HttpReply(500, R"({"ds":"c"})"), 0}, {0, HttpReply(404, R"({"group":"4"})"), 0}},
         4,
         2},
        {"group 0 leaves no outcome", {Ok(R"({"ds":"c"})"), Ok(R"({"group":0})")}, 0, 2},
        {"group 1", {Ok(R"({"ds":"c"})"), Ok(R"({"group":1})")}, 1, 2},
        {"group with trailing letters", {Ok(R"({"ds":"c"})"), Ok(R"({"group":"3abc"})")}, 3, 2},
        {"group true", {Ok(R"({"ds":"c"})"), Ok(R"({"group":true})")}, 1, 2},
        {"group missing", {Ok(R"({"ds":"c"})"), Ok(R"({"level":2})")}, 1, 2},
        {"group out of range", {Ok(R"({"ds":"c"})"), Ok(R"({"group":4294967296})")}, 1, 2},
        {"report not JSON", {Ok(R"({"ds":"c"})"), Ok("<html>")}, 1, 2},
        {"report nested too deep", {Ok(R"({"ds":"c"})"), Ok(deep)}, 1, 2},
        {"report empty: the challenge reply is read", {Ok(R"({"ds":"c"})"), Ok("")}, 1, 2},
        {"report empty, challenge reply had a group",
         {Ok(R"({"ds":"c","group":2})"), Ok("")},
         2,
         2},
        {"report not UTF-8", {Ok(R"({"ds":"c"})"), Ok("{\"group\":\"\xC0\xAF\"}")}, 1, 2},
        {"challenge empty", {Ok("")}, 0, 1},
        {"challenge not JSON", {Ok("challenge")}, 0, 1},
        {"challenge without ds", {Ok(R"({"dx":"c"})")}, 0, 1},
        {"challenge ds empty", {Ok(R"({"ds":""})")}, 0, 1},
        {"challenge connection closed without reply", {{0, "", 0}}, 1, 1},
        {"challenge cut short", {{0, HttpReply(200, R"({"ds":"c"})").substr(0, 100), 0}}, 1, 1},
        {"challenge too large", {Ok(R"({"ds":")" + std::string(70000, 'c') + R"("})")}, 1, 1},
        {"report server silent", {Ok(R"({"ds":"c"})"), {0, "", kForever}}, 1, 2, 1000},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server(c.replies);
        UsageServiceSettings s = LoopbackService(server);
        // Without the short time-out the run would wait out the long default on a server that
        // never answers.
        if (c.timeOutMs > 0) s.transferTimeoutMs = c.timeOutMs;
        EXPECT_EQ(RunUsageUpload(s, u"", "iid"), c.level);
        EXPECT_EQ(server.Requests().size(), c.requests);
    }
}

// A missing host or key, a host with path or query characters, or a non-HTTP scheme each fail
// before any connection, which the empty request list shows.
TEST(UsageUpload, NothingIsSentWithoutHostOrKey) {
    LoopbackServer server({Ok(R"({"ds":"c"})")});
    UsageServiceSettings noHost = LoopbackService(server), noKey = LoopbackService(server),
                         badHost = LoopbackService(server), badScheme = LoopbackService(server);
    noHost.host.clear();
    noKey.key.clear();
    badHost.host = "127.0.0.1/x?";
    badScheme.scheme = "file";
    for (const UsageServiceSettings& s : {noHost, noKey, badHost, badScheme})
        EXPECT_EQ(RunUsageUpload(s, u"", "iid"), kUsageLevelFailed);
    EXPECT_TRUE(server.Requests().empty());
}

// An error status with a body still counts as kHttpOk. Silence before the headers gives
// kHttpFailed; a stall partway through the body gives kHttpReadTimedOut; a close partway through
// it gives kHttpFailed.
TEST(UsageHttp, ErrorCodesAndReply) {
    // The headers promise 40 body bytes, so a shorter body that then stalls or closes is an
    // incomplete read.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n";
    struct Case {
        const char* what;
        LoopbackReply reply;
        int error;
        const char16_t* reply16;  // the reply afterwards
        int timeOutMs = 0;        // a short transfer time-out where the case is about one
    } cases[] = {
        {"body with an error status", {0, HttpReply(404, "gone"), 0}, kHttpOk, u"gone"},
        {"no body: reply unchanged", {0, HttpReply(200, ""), 0}, kHttpOk, u"before"},
        {"silent before the headers", {0, "", kForever}, kHttpFailed, u"before", 1000},
        {"stalls after part of the body",
         {0, head + "{\"ds\":", kForever},
         kHttpReadTimedOut,
         u"before",
         1000},
        {"closes after part of the body", {0, head + "{\"ds\":", 0}, kHttpFailed, u"before"},
        {"answers after a delay", {150, HttpReply(200, "late"), 0}, kHttpOk, u"late"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server({c.reply});
        // Starts non-empty so an untouched reply can be told from one overwritten.
        std::u16string reply = u"before";
        int error = -1;
        UsageServiceSettings s = LoopbackService(server);
        if (c.timeOutMs > 0) s.transferTimeoutMs = c.timeOutMs;
        SendInfoData(s, "/p/", "e", u"", reply, error, false);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(reply, c.reply16);
    }
}

// The abort flag is set before the call, so SendInfoData gives up during the server's 3-second
// delay, well inside the 10-second time-out.
TEST(UsageHttp, AbortEndsARequestInFlight) {
    LoopbackServer server({{3000, HttpReply(200, "late"), 0}});  // would answer in time
    std::atomic<bool> abort{true};
    UsageServiceSettings s = LoopbackService(server);
    s.transferTimeoutMs = 10000;
    s.abort = &abort;
    std::u16string reply;
    int error = 0;
    SendInfoData(s, "/p/", "e", u"", reply, error, false);
    EXPECT_EQ(error, kHttpFailed);
    EXPECT_EQ(reply, u"");
}
