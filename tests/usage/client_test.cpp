/*
 * Tests of CUsageClient on the fixture's log folder, which holds a first and a second log, and
 * against a loopback HTTP server whose replies are scripted per request and can be held until
 * Release. Expected log text is built from JSON records, each ending in ",\r\n" and sharing one
 * fixed utc stamp. The tests check where records go while an upload runs and after it succeeds,
 * fails or gives no outcome. They also cover when logs are deleted or truncated, that the
 * installation id persists, and that withdrawal aborts an upload in flight.
 */
#include "usage/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "tests/usage/loopback_server.h"
#include "tests/usage/usage_fixture.h"
#include "usage/upload.h"

namespace fs = std::filesystem;

namespace {

const std::string kTime = R"("utc":"20240131235959")";
// For example, Event("sk_app", R"("je":"ok")") gives
// {"utc":…,"evn":"sk_app","prm":{"je":"ok"}},\r\n, which is kOkRecord.
std::string Event(const std::string& name, const std::string& prm) {
    return "{" + kTime + R"(,"evn":")" + name + R"(","prm":{)" + prm + "}},\r\n";
}
// The record that follows an upload, with the level in gid: a reply with group 3 leads to
// Synced(3).
std::string Synced(int gid) {
    return Event("sk_synced", R"("gid":")" + std::to_string(gid) + "\"");
}
const std::string kClose = "{" + kTime +
                           R"(,"ss_cl":1},)"
                           "\r\n";
// A session-open record. Its id is 36 hex digits and dashes that differ per run, so it is matched
// by pattern rather than compared.
const std::regex kOpen(R"(\{"utc":"20240131235959","ss_op":"[0-9a-f-]{36}"\},\r\n)");
const UsageParams kOk = {{u"je", u"ok"}};
const std::string kOkRecord = Event("sk_app", R"("je":"ok")");

// The text between the brackets of the uploaded "log" member, unescaped.
std::string UploadedLog(const LoopbackRequest& report) {
    // Skips the 8 characters of "log":"[ and drops the body's last 3 characters. A backslash keeps
    // the next character, with r and n turned into CR and LF, so the text comes back as the log
    // file held it.
    const size_t at = report.body.find(R"("log":"[)");
    if (at == std::string::npos) return "<none>";
    std::string escaped = report.body.substr(at + 8, report.body.size() - at - 8 - 3);
    std::string out;
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            out += escaped[i];
            continue;
        }
        const char c = escaped[++i];
        out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    }
    return out;
}

class UsageClientTest : public UsageFolderTest {};

}  // namespace

TEST_F(UsageClientTest, LogsLieInTheSystemFolderAndAreMadeOnlyWhenWritten) {
    CUsageClient client(UsageServiceSettings{});
    EXPECT_EQ(platform::Utf16ToUtf8(client.FirstLogPath()), First());
    EXPECT_EQ(platform::Utf16ToUtf8(client.SecondLogPath()), Second());
    EXPECT_EQ(client.CurrentLogPath(), client.SecondLogPath());
    EXPECT_FALSE(fs::exists(root_ + "/data"));  // constructing writes nothing
    EXPECT_EQ(client.Level(), 0);
}

TEST_F(UsageClientTest, SizeRuleAtConstruction) {
    // Each size is tried in each log. At kUsageLogLimit both logs are deleted on construction; at
    // one byte less, both stay.
    for (int64_t size : {kUsageLogLimit - 1, kUsageLogLimit}) {
        for (bool inFirst : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (inFirst ? " first" : " second"));
            WriteBytes(First(), inFirst ? std::string(size_t(size), 'x') : "a");
            WriteBytes(Second(), inFirst ? "b" : std::string(size_t(size), 'x'));
            CUsageClient client(UsageServiceSettings{});
            const bool deleted = size >= kUsageLogLimit;
            EXPECT_EQ(fs::exists(First()), !deleted);
            EXPECT_EQ(fs::exists(Second()), !deleted);
        }
    }
}

TEST_F(UsageClientTest, FailedUploadKeepsTheLogAndMovesTheSessionIntoIt) {
    WriteBytes(First(), "old,\r\n");
    // Closes without a reply once released: the upload fails.
    LoopbackServer server({{kForever, "", 0}});
    {
        // The single reply waits until Release and then closes without data.
        CUsageClient client(LoopbackService(server));
        client.BeginSession();
        // While the upload runs the open record goes into the emptied second log.
        EXPECT_TRUE(std::regex_match(ReadBytes(Second()), kOpen));
        server.Release();
        client.WaitForUpload();
        EXPECT_EQ(client.Level(), kUsageLevelFailed);
        client.RecordEvent(u"sk_empty", {});  // no parameters: nothing, no flush
        EXPECT_TRUE(client.FlushPending());
        client.RecordEvent(u"sk_app", kOk);
        EXPECT_FALSE(client.FlushPending());
        // Once the upload has failed, the current log switches from the second to the first.
        EXPECT_EQ(client.CurrentLogPath(), client.FirstLogPath());
        client.EndSession(1);
    }
    const std::string first = ReadBytes(First());
    ASSERT_EQ(first.rfind("old,\r\n", 0), 0u) << first;  // appended behind the undelivered text
    const std::string rest = first.substr(6);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rest, m, kOpen));
    EXPECT_EQ(m.position(), 0);
    // The expected order in the first log is the old text, then the open record, then Synced(1),
    // the ok record and the close.
    EXPECT_EQ(rest.substr(size_t(m.length())), Synced(1) + kOkRecord + kClose);
    // The second log was emptied once its text arrived, so it is never carried twice.
    EXPECT_EQ(ReadBytes(Second()), "");
    {
        // A client that never begins a session still appends Synced(0) and a close when it ends.
        CUsageClient later(LoopbackService(server));
        later.EndSession(1);  // a later run without a session
    }
    EXPECT_EQ(ReadBytes(First()), first + Synced(0) + kClose);
}

TEST_F(UsageClientTest, WithoutAServiceTheUploadFailsAtOnce) {
    CUsageClient client(UsageServiceSettings{});
    client.BeginSession();  // level 1 before the open record: the flush comes first
    EXPECT_EQ(client.Level(), kUsageLevelFailed);
    client.EndSession(1);
    const std::string first = ReadBytes(First());
    ASSERT_EQ(first.rfind(Synced(1), 0), 0u) << first;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first, m, kOpen));
    EXPECT_EQ(first.substr(size_t(m.position() + m.length())), kClose);
    // With no service, no installation id file is made.
    EXPECT_FALSE(fs::exists(platform::Utf16ToUtf8(client.InstallationIdPath())));
}

TEST_F(UsageClientTest, DeliveredUploadTruncatesTheLog) {
    WriteBytes(First(), "delivered,\r\n");
    // The report is answered once released.
    LoopbackServer server(
        {{0, HttpReply(200, R"({"ds":"c"})"), 0}, {kForever, HttpReply(200, R"({"group":3})"), 0}});
    {
        // The first reply comes at once and the second only after Release, so sk_early is recorded
        // while the upload is still running.
        CUsageClient client(LoopbackService(server));
        client.BeginSession();
        // While the upload runs (level 0) events go into the second log.
        client.RecordEvent(u"sk_early", {{u"a", u"1"}});
        EXPECT_TRUE(client.FlushPending());
        server.Release();
        client.WaitForUpload();
        EXPECT_EQ(client.Level(), 3);
        client.RecordEvent(u"sk_app", kOk);
        client.EndSession(1);
    }
    const std::vector<LoopbackRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second request carries the log, whose text is exactly what the first log held before.
    EXPECT_EQ(UploadedLog(requests[1]), "delivered,\r\n");
    const std::string first = ReadBytes(First());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first, m, kOpen));
    EXPECT_EQ(m.position(), 0);  // the delivered text is gone
    // sk_early has moved from the second log into the first, after the open record and before
    // Synced(3) from the group 3 reply.
    EXPECT_EQ(first.substr(size_t(m.length())),
              Event("sk_early", R"("a":"1")") + Synced(3) + kOkRecord + kClose);
    EXPECT_EQ(ReadBytes(Second()), "");
}

TEST_F(UsageClientTest, NoOutcomeLeavesTheLogForTheNextUpload) {
    WriteBytes(First(), "kept,\r\n");
    LoopbackServer server({{0, HttpReply(200, ""), 0}});  // empty challenge: level 0
    {
        CUsageClient client(LoopbackService(server));
        client.BeginSession();
        client.WaitForUpload();
        EXPECT_EQ(client.Level(), 0);
        client.RecordEvent(u"sk_app", kOk);  // level 0: no flush yet
        EXPECT_TRUE(client.FlushPending());
        client.EndSession(1);  // flushes by appending
    }
    const std::string first = ReadBytes(First());
    EXPECT_EQ(first.rfind("kept,\r\n", 0), 0u);
    // After a level-0 outcome nothing is removed: the kept text stays first and the new records
    // follow it.
    EXPECT_NE(first.find(kOkRecord + Synced(0) + kClose), std::string::npos) << first;
}

TEST_F(UsageClientTest, InstallationIdIsKeptAndDeletedWithTheLogs) {
    LoopbackServer server({{0, HttpReply(200, R"({"ds":"c"})"), 0},
                           {0, HttpReply(200, R"({"group":2})"), 0},
                           {0, HttpReply(200, R"({"ds":"c"})"), 0},
                           {0, HttpReply(200, R"({"group":2})"), 0}});
    // Skips the 7 characters of "iid":" and takes the 36 after them.
    auto iidOf = [](const LoopbackRequest& r) {
        const size_t at = r.body.find(R"("iid":")");
        return at == std::string::npos ? std::string() : r.body.substr(at + 7, 36);
    };
    // Two runs of two requests each use up the four replies in order.
    for (int run = 0; run < 2; ++run) {
        CUsageClient client(LoopbackService(server));
        client.BeginSession();
        client.WaitForUpload();
        client.EndSession(1);
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_TRUE(std::regex_match(iidOf(requests[1]), std::regex("[0-9a-f-]{36}")));
    // The id sent in the second run equals the first run's, so it was kept on disk between the two
    // clients.
    EXPECT_EQ(iidOf(requests[1]), iidOf(requests[3]));

    CUsageClient client(UsageServiceSettings{});
    ASSERT_TRUE(fs::exists(platform::Utf16ToUtf8(client.InstallationIdPath())));
    client.StopAndDeleteLogs();
    EXPECT_FALSE(fs::exists(First()));
    EXPECT_FALSE(fs::exists(Second()));
    EXPECT_FALSE(fs::exists(platform::Utf16ToUtf8(client.InstallationIdPath())));
}

TEST_F(UsageClientTest, WithdrawalEndsAnUploadInFlight) {
    // Never answers nor closes while the test runs; its time-out lies beyond the hang guard.
    LoopbackServer server({{0, "", kForever}});
    UsageServiceSettings s = LoopbackService(server);
    // 120000 ms is two minutes, beyond the 60-second guards, so within the test only the
    // withdrawal can end the request.
    s.transferTimeoutMs = 120000;
    CUsageClient client(s);
    client.BeginSession();
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits up to a minute for the request to reach the server before withdrawing.
    while (server.Requests().empty() && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.Requests().size(), 1u);
    // The withdrawal returns while the server still holds the request: only the abort ends it.
    std::atomic<bool> returned{false};
    std::thread withdraw([&] {
        client.StopAndDeleteLogs();
        returned = true;
    });
    // returned is polled so that a blocking withdrawal is reported after a minute; join still
    // waits for the thread.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!returned && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(returned) << "the withdrawal waited for the upload";
    withdraw.join();
    // After the abort, the level reads as failed and the second log is gone.
    EXPECT_EQ(client.Level(), kUsageLevelFailed);
    EXPECT_FALSE(fs::exists(Second()));
}
