#pragma once
// The usage client: keeps the two local usage logs, writes session and event records and starts
// the upload of the accumulated log once per session.
//
// Records of a session first go into the second log ("ofdcl") while the upload runs; once its
// outcome is known, the first record operation flushes: the second log's text moves into the
// first log ("rtdcl"), which is truncated first when the service took the previous text, and
// every later record goes straight into the first log. The first log is what the next session
// uploads. Both logs lie under the application-data folder in Kestrivane/LRSK/4.0/System.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "usage/service.h"
#include "usage/usage_session.h"

// Both logs are deleted at start-up when either holds this much or more.
inline constexpr int64_t kUsageLogLimit = 0x300000;

class CUsageClient : public CUsageSessionClient {
  public:
    explicit CUsageClient(UsageServiceSettings service = UsageServiceSettings::FromBuild());
    ~CUsageClient() override;
    CUsageClient(const CUsageClient&) = delete;
    CUsageClient& operator=(const CUsageClient&) = delete;

    void BeginSession() override;
    void EndSession(int number) override;
    void RecordEvent(std::u16string_view name, const UsageParams& params) override;
    int32_t Level() const override { return m_level.load(); }
    void WaitForUpload() override;
    void StopAndDeleteLogs() override;

    // Moves the current log's text into the upload log (truncated first when `truncate`),
    // empties the old log once its text arrived, and writes "sk_synced" with the level.
    void Flush(bool truncate);
    // The upload log's text; empty when it cannot be read.
    std::u16string ReadLog() const;
    // Waits for the previous upload, reads the upload log and starts the upload thread. The
    // level is 0 from here until the outcome is known; 1 at once when no service is configured
    // or no thread can be started.
    void StartUpload();
    bool LogsReachedSize(int64_t limit) const;

    const std::u16string& FirstLogPath() const { return m_firstLogPath; }
    const std::u16string& SecondLogPath() const { return m_secondLogPath; }
    const std::u16string& CurrentLogPath() const { return m_currentLog; }
    const std::u16string& InstallationIdPath() const { return m_installationIdPath; }
    bool FlushPending() const { return m_flushPending; }

  private:
    // A flush is due while pending; it truncates when the level is neither 0 nor 1.
    void FlushIfDue(bool evenAtLevelNone);
    void FlushAt(bool truncate, int32_t level);
    // The installation identifier, made and stored on first use.
    std::string InstallationId();
    void JoinUpload();

    UsageServiceSettings m_service;
    std::u16string m_uploadText;
    std::atomic<int32_t> m_level{0};
    std::atomic<bool> m_abort{false};
    std::u16string m_currentLog;
    std::u16string m_firstLogPath;
    std::u16string m_secondLogPath;
    std::u16string m_uploadLogPath;
    std::u16string m_installationIdPath;
    bool m_flushPending = true;
    std::thread m_uploadThread;
};
