#include "usage/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "tests/support/file_size_limit.h"
#include "tests/usage/usage_fixture.h"
#include "usage/json/json.h"

namespace {
std::string U8(const std::u16string& s) {
    return platform::Utf16ToUtf8(s);
}
const std::string kClose = R"({"utc":"20240131235959","ss_cl":1},)"
                           "\r\n";
const std::string kApp = R"({"utc":"20240131235959","evn":"sk_app","prm":{"je":"ok"}},)"
                         "\r\n";
}  // namespace

TEST(UsageRecords, GoldenTexts) {
    const std::u16string time = UsageTimeText(kFixedTime);
    EXPECT_EQ(U8(time), "20240131235959");
    EXPECT_EQ(U8(SessionCloseRecordText(time, 1)), R"({"utc":"20240131235959","ss_cl":1})");
    EXPECT_EQ(U8(SessionCloseRecordText(time, -3)), R"({"utc":"20240131235959","ss_cl":-3})");
    EXPECT_EQ(U8(EventRecordText(time, u"sk_app", {{u"je", u"ok"}})),
              R"({"utc":"20240131235959","evn":"sk_app","prm":{"je":"ok"}})");
    EXPECT_EQ(U8(EventRecordText(time, u"sk_app", {})),
              R"({"utc":"20240131235959","evn":"sk_app"})");
    EXPECT_EQ(U8(EventRecordText(time, u"e", {{u"b", u"true"}})),
              R"({"utc":"20240131235959","evn":"e","prm":{"b":true}})");
    EXPECT_EQ(U8(EventRecordText(time, u"e", {{u"n", u"12"}})),
              R"({"utc":"20240131235959","evn":"e","prm":{"n":"12"}})");
    EXPECT_EQ(U8(SessionOpenRecordText(time, u"id")), R"({"utc":"20240131235959","ss_op":"id"})");
    EXPECT_EQ(U8(UsageTimeText(0)), "19700101000000");
}

TEST(UsageRecords, SessionIdentifierIsARandomLowerCaseUuid) {
    const std::string a = U8(NewUuidString()), b = U8(NewUuidString());
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
}

TEST_F(UsageFolderTest, WritersAppendRecordsWithTheirSeparator) {
    const std::u16string log = platform::Utf8ToUtf16(Path("sub/log.sks"));  // folder made
    WriteSessionCloseRecord(log, 1);
    WriteEventRecord(log, u"sk_app", {{u"je", u"ok"}});
    EXPECT_EQ(ReadBytes(Path("sub/log.sks")), kClose + kApp);

    WriteSessionOpenRecord(log, true);  // empties the file first
    const std::string open = ReadBytes(Path("sub/log.sks"));
    EXPECT_TRUE(std::regex_match(
        open, std::regex(R"(\{"utc":"20240131235959","ss_op":"[0-9a-f-]{36}"\},\r\n)")))
        << open;
    WriteSessionOpenRecord(log, false);
    EXPECT_EQ(ReadBytes(Path("sub/log.sks")).size(), 2 * open.size());

    // A record that cannot be written is dropped without harm.
    WriteEventRecord(u"", u"sk_app", {{u"je", u"ok"}});
    WriteEventRecord(platform::Utf8ToUtf16(Path("sub/log.sks/x")), u"sk_app", {{u"je", u"ok"}});
}

TEST_F(UsageFolderTest, CopyLogToFile) {
    WriteBytes(Path("a"), kClose + kApp);
    std::u16string current = platform::Utf8ToUtf16(Path("a"));
    const std::u16string target = platform::Utf8ToUtf16(Path("b"));
    EXPECT_TRUE(CopyLogToFile(current, target, true));
    EXPECT_EQ(current, target);
    EXPECT_EQ(ReadBytes(Path("b")), kClose + kApp);
    EXPECT_EQ(ReadBytes(Path("a")), kClose + kApp);  // the source is left as it is

    current = platform::Utf8ToUtf16(Path("a"));
    EXPECT_TRUE(CopyLogToFile(current, target, false));
    EXPECT_EQ(ReadBytes(Path("b")), kClose + kApp + kClose + kApp);

    // A missing source: a truncating copy empties the target, an appending one keeps it.
    current = platform::Utf8ToUtf16(Path("missing"));
    EXPECT_TRUE(CopyLogToFile(current, target, false));
    EXPECT_EQ(ReadBytes(Path("b")).size(), 2 * (kClose + kApp).size());
    current = platform::Utf8ToUtf16(Path("missing"));
    EXPECT_TRUE(CopyLogToFile(current, target, true));
    EXPECT_EQ(ReadBytes(Path("b")), "");

    // A target that cannot be written reports that the text did not arrive.
    current = platform::Utf8ToUtf16(Path("a"));
    EXPECT_FALSE(CopyLogToFile(current, platform::Utf8ToUtf16(Path("a/x")), true));
}

// A record that meets the file-size limit is written whole or not at all: the log ends at a
// record boundary, so its upload text (the log in square brackets) stays a JSON array.
TEST_F(UsageFolderTest, ARecordAtTheFileSizeLimitIsWrittenWholeOrNotAtAll) {
    const std::u16string time = UsageTimeText(kFixedTime);
    const UsageParams synced = {{u"gid", u"3"}};
    struct Kind {
        const char* what;
        size_t length;  // of the record without its separator
        std::function<void(const std::u16string&)> write;
    } kinds[] = {
        {"event", EventRecordText(time, u"sk_synced", synced).size(),
         [&](const std::u16string& log) { WriteEventRecord(log, u"sk_synced", synced); }},
        {"session open", SessionOpenRecordText(time, std::u16string(36, u'0')).size(),
         [](const std::u16string& log) { WriteSessionOpenRecord(log, false); }},
        {"session close", SessionCloseRecordText(time, -3).size(),
         [](const std::u16string& log) { WriteSessionCloseRecord(log, -3); }},
    };
    struct Limit {
        const char* what;
        int beyondRecord;  // bytes the limit allows after the record's own text
        bool fits;
    } limits[] = {
        {"cut inside the record", -1, false},  // the closing brace does not fit
        {"cut after the comma", 1, false},
        {"cut between CR and LF", 2, false},
        {"fits exactly", 3, true},
    };
    const std::string before = kClose + kApp;
    const std::string path = Path("log.sks");
    for (const Kind& kind : kinds) {
        for (const Limit& limit : limits) {
            SCOPED_TRACE(std::string(kind.what) + ", " + limit.what);
            WriteBytes(path, before);
            const rlim_t allowed = before.size() + kind.length + limit.beyondRecord;
            const sk::test::LimitedRun run =
                sk::test::RunUnderFileSizeLimit(allowed, [&](std::string*) {
                    kind.write(platform::Utf8ToUtf16(path));
                    return 0;
                });
            ASSERT_TRUE(run.exited) << "ended by signal " << run.code;
            const std::string log = ReadBytes(path);
            EXPECT_EQ(log.size(), before.size() + (limit.fits ? kind.length + 3 : 0));
            EXPECT_EQ(log.substr(0, before.size()), before);
            util::json::JsonParseStatus status;
            util::json::JsonValue upload;
            upload.Parse(platform::Utf8ToUtf16("[" + log + "]"), status);
            EXPECT_EQ(status.error, 0) << log;
            EXPECT_EQ(upload.Count(u""), limit.fits ? 3u : 2u) << log;
        }
    }
}

// A copy into a log that cannot take the whole text leaves the target as it was before the
// copy (emptied when the copy truncates) and says that the text did not arrive.
TEST_F(UsageFolderTest, ACopyThatDoesNotFitLeavesTheTargetAtARecordBoundary) {
    const std::string text = kClose + kApp + kClose;
    WriteBytes(Path("a"), text);
    for (const bool truncate : {true, false}) {
        SCOPED_TRACE(truncate ? "truncating" : "appending");
        WriteBytes(Path("b"), kApp);
        const sk::test::LimitedRun run =
            sk::test::RunUnderFileSizeLimit(text.size() - 1, [&](std::string*) {
                std::u16string current = platform::Utf8ToUtf16(Path("a"));
                return CopyLogToFile(current, platform::Utf8ToUtf16(Path("b")), truncate) ? 1 : 0;
            });
        ASSERT_TRUE(run.exited) << "ended by signal " << run.code;
        EXPECT_EQ(run.code, 0) << "the copy was reported as whole";
        EXPECT_EQ(ReadBytes(Path("b")), truncate ? "" : kApp);
    }
}
