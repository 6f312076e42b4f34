/*
 * Implements the usage client over three files in the usage folder: two logs and the installation
 * identifier. The constructor sets the paths so that records start in the second log and uploads
 * read the first. Each session starts one upload thread, which shares this object's level and
 * abort flags. The first record operation after the outcome is known flushes the current log into
 * the upload log. Every start, wait, stop and the destructor join the previous thread first, so at
 * most one upload runs at a time.
 */
#include "usage/client.h"

#include <filesystem>
#include <functional>
#include <system_error>

#include "settings/generic_file.h"
#include "platform/text/utf.h"
#include "usage/upload.h"

namespace fs = std::filesystem;

namespace {

// A file of the usage folder: <application data>/Kestrivane/LRSK/4.0/System/<name>.sks; empty
// when there is no application-data folder. The folder is made when a record is first written.
std::u16string UsageFilePath(std::u16string_view name) {
    // An empty path here makes every later size, read, write and delete of that file do nothing.
    std::u16string path = ApplicationDataFolder();
    if (path.empty()) return path;
    for (std::u16string_view part : {u"Kestrivane", u"LRSK", u"4.0", u"System"})
        AppendPathName(path, part);
    AppendPathName(path, name);
    path += u".sks";
    return path;
}

// Gives -1 for an empty path or any error such as a missing file, so a missing log never reaches a
// limit.
int64_t FileSize(const std::u16string& path) {
    if (path.empty()) return -1;
    std::error_code ec;
    const auto size = fs::file_size(fs::path(platform::Utf16ToUtf8(path)), ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

void DeleteFile(const std::u16string& path) {
    if (!path.empty()) CGenericFile().Delete(path);
}

// Accepts only 36 lowercase hex characters with hyphens at 8, 13, 18 and 23. An uppercase or
// braced form fails, and a new identifier replaces it.
bool IsInstallationId(const std::u16string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

std::u16string DecimalText(int32_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

CUsageClient::CUsageClient(UsageServiceSettings service) : m_service(std::move(service)) {
    // The upload thread works on a copy of these settings, but the copied pointer still reaches
    // this object's flag, which lets StopAndDeleteLogs cut an upload short.
    m_service.abort = &m_abort;
    m_firstLogPath = UsageFilePath(u"rtdcl");
    m_uploadLogPath = m_firstLogPath;
    m_secondLogPath = UsageFilePath(u"ofdcl");
    m_currentLog = m_secondLogPath;
    m_installationIdPath = UsageFilePath(u"iid");
    // Checked once at construction; a missing file counts as -1 and never triggers the deletion.
    if (LogsReachedSize(kUsageLogLimit)) {
        DeleteFile(m_firstLogPath);
        DeleteFile(m_secondLogPath);
    }
}

CUsageClient::~CUsageClient() {
    JoinUpload();
}

void CUsageClient::JoinUpload() {
    if (m_uploadThread.joinable()) m_uploadThread.join();
}

bool CUsageClient::LogsReachedSize(int64_t limit) const {
    return FileSize(m_firstLogPath) >= limit || FileSize(m_secondLogPath) >= limit;
}

std::u16string CUsageClient::ReadLog() const {
    CGenericFile file;
    file.AssignPath(m_uploadLogPath);
    std::u16string units;
    // A failed read and a path-less folder both give empty text, and that empty text is then
    // uploaded.
    if (m_uploadLogPath.empty() || !file.ReadText8(units)) return {};
    // The log holds UTF-8 bytes, one per unit here.
    return platform::Utf8ToUtf16(std::string(units.begin(), units.end()));
}

std::string CUsageClient::InstallationId() {
    CGenericFile file;
    file.AssignPath(m_installationIdPath);
    std::u16string stored;
    if (!m_installationIdPath.empty() && file.ReadText8(stored) && IsInstallationId(stored))
        return std::string(stored.begin(), stored.end());
    // When storing fails, the identifier lasts only for this upload, and a later call makes
    // another.
    const std::u16string made = NewUuidString();
    if (!m_installationIdPath.empty()) {
        UsageLogStream stream = OpenUsageLogStream(m_installationIdPath, false);
        if (stream->is_open()) *stream << std::string(made.begin(), made.end());
    }
    return std::string(made.begin(), made.end());
}

void CUsageClient::StartUpload() {
    // The previous thread must be joined before m_uploadThread is assigned, since assigning over a
    // joinable std::thread ends the program.
    JoinUpload();
    if (!m_service.Configured()) {
        m_level.store(kUsageLevelFailed);  // no service to send to: nothing is sent
        return;
    }
    m_uploadText = ReadLog();
    m_abort.store(false);
    // Level None holds back FlushIfDue(false) until the thread stores an outcome through the
    // reference below.
    m_level.store(kUsageLevelNone);
    try {
        // The identifier is read or made here on the calling thread before the thread starts,
        // while the settings and text are copied into the thread.
        m_uploadThread = std::thread(UsageUploadThread, m_service, m_uploadText, InstallationId(),
                                     std::ref(m_level));
    } catch (...) {
        m_level.store(kUsageLevelFailed);  // no thread: this upload counts as failed
    }
}

void CUsageClient::WaitForUpload() {
    JoinUpload();
}

void CUsageClient::StopAndDeleteLogs() {
    // The flag is set before joining so that a running upload can stop early, and it is cleared
    // afterwards so the next upload is not aborted.
    m_abort.store(true);
    JoinUpload();
    m_abort.store(false);
    DeleteFile(m_firstLogPath);
    DeleteFile(m_secondLogPath);
    DeleteFile(m_installationIdPath);
}

void CUsageClient::Flush(bool truncate) {
    FlushAt(truncate, m_level.load());
}

void CUsageClient::FlushAt(bool truncate, int32_t level) {
    // CopyLogToFile receives m_currentLog and may move it, so comparing against this copy shows
    // whether writing switched logs.
    const std::u16string old = m_currentLog;
    // The old log is emptied once its text arrived, so that it is never carried twice.
    if (CopyLogToFile(m_currentLog, m_uploadLogPath, truncate) && old != m_currentLog &&
        FileSize(old) > 0)
        OpenUsageLogStream(old, false);
    m_flushPending = false;
    // Goes into the log now current, possibly the one just switched to, recording the level the
    // flush saw.
    WriteEventRecord(m_currentLog, u"sk_synced", {{u"gid", DecimalText(level)}});
}

void CUsageClient::FlushIfDue(bool evenAtLevelNone) {
    if (!m_flushPending) return;
    const int32_t level = m_level.load();
    if (level == kUsageLevelNone && !evenAtLevelNone) return;
    // Only a real outcome truncates. Level 3 truncates the upload log, while level 1 appends, so
    // the unsent text is carried to the next upload; a forced flush at level None also appends.
    FlushAt(level != kUsageLevelNone && level != kUsageLevelFailed, level);
}

void CUsageClient::BeginSession() {
    // StartUpload runs first. With no service it sets level 1 at once, so this flush happens now
    // without truncating; otherwise the level is None and the flush waits.
    StartUpload();
    FlushIfDue(false);
    WriteSessionOpenRecord(m_currentLog, m_flushPending);
}

void CUsageClient::RecordEvent(std::u16string_view name, const UsageParams& params) {
    // An empty parameter map writes nothing and causes no flush.
    if (params.empty()) return;
    FlushIfDue(false);
    WriteEventRecord(m_currentLog, name, params);
}

void CUsageClient::EndSession(int number) {
    // The session's last chance to flush, taken even while the outcome is unknown, so its records
    // reach the upload log without truncating it.
    FlushIfDue(true);
    WriteSessionCloseRecord(m_currentLog, number);
}
