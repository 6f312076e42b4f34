#include "usage/records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <ctime>
#include <filesystem>
#include <mutex>

#include "platform/system/file_writes.h"
#include "platform/text/utf.h"
#include "settings/generic_file.h"
#include "usage/json/json.h"

namespace {

std::mutex g_clockMutex;
std::function<int64_t()> g_clock;

std::string NarrowPath(const std::u16string& path) {
    return platform::Utf16ToUtf8(path);
}

// Writes the bytes at the end of the file (emptied first unless `append`; made when missing),
// whole or not at all: a write that fails or stops short, at the file-size limit or on a full
// disk, cuts the file back to its length before it, so a log never ends inside a record. True
// when every byte was written.
bool WriteWhole(const std::u16string& path, bool append, std::string_view bytes) {
    if (path.empty()) return false;
    // A log that reaches the file-size limit stops growing; it never ends the program.
    platform::IgnoreFileSizeSignal();
    const std::filesystem::path file(NarrowPath(path));
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) return false;
    struct stat before {};
    bool whole = ::fstat(fd, &before) == 0;
    size_t done = 0;
    whole = whole && platform::WriteAll(fd, bytes.data(), bytes.size(), &done);
    if (!whole && done > 0) {
        // Shrinking a file is not held by the limit; were it refused, nothing more could be done.
        [[maybe_unused]] const bool cut = platform::CutFile(fd, before.st_size);
    }
    ::close(fd);
    return whole;
}

// A record written as UTF-8 (ASCII unchanged), then the separator.
void WriteRecord(const std::u16string& path, bool append, const std::u16string& record) {
    std::string bytes = platform::Utf16ToUtf8(record);
    bytes += ",\r\n";
    WriteWhole(path, append, bytes);
}

}  // namespace

std::u16string UsageTimeText(int64_t secondsSince1970) {
    const std::time_t t = static_cast<std::time_t>(secondsSince1970);
    std::tm parts{};
    if (!gmtime_r(&t, &parts)) return {};
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts);
    return std::u16string(text, text + n);
}

std::u16string CurrentUsageTimeText() {
    std::function<int64_t()> clock;
    {
        std::lock_guard lock(g_clockMutex);
        clock = g_clock;
    }
    return UsageTimeText(clock ? clock() : static_cast<int64_t>(std::time(nullptr)));
}

std::function<int64_t()> SetUsageClock(std::function<int64_t()> clock) {
    std::lock_guard lock(g_clockMutex);
    std::swap(clock, g_clock);
    return clock;
}

std::u16string NewUuidString() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37] = {};
    uuid_unparse_lower(id, text);
    return std::u16string(text, text + 36);
}

std::u16string EventRecordText(std::u16string_view time, std::u16string_view name,
                               const UsageParams& params) {
    util::json::JsonValue record;
    record.Member(u"utc").SetText(time);
    record.Member(u"evn").SetText(name);
    if (!params.empty()) {
        util::json::JsonValue& prm = record.Member(u"prm");
        for (const auto& [key, value] : params) prm.SetMemberText(key, value);
    }
    return record.ToText();
}

std::u16string SessionOpenRecordText(std::u16string_view time, std::u16string_view sessionId) {
    util::json::JsonValue record;
    record.Member(u"utc").SetText(time);
    record.Member(u"ss_op").SetText(sessionId);
    return record.ToText();
}

std::u16string SessionCloseRecordText(std::u16string_view time, int32_t number) {
    util::json::JsonValue record;
    record.Member(u"utc").SetText(time);
    const std::string digits = std::to_string(number);
    record.Member(u"ss_cl").SetRawText(std::u16string(digits.begin(), digits.end()));
    return record.ToText();
}

UsageLogStream OpenUsageLogStream(const std::u16string& path, bool append) {
    auto stream = std::make_shared<std::ofstream>();
    if (path.empty()) return stream;
    // A log that reaches the file-size limit stops growing; it never ends the program.
    platform::IgnoreFileSizeSignal();
    // The usage folder is made when its first file is written.
    const std::filesystem::path file(NarrowPath(path));
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    stream->open(file,
                 std::ios::binary | std::ios::out | (append ? std::ios::app : std::ios::trunc));
    return stream;
}

void WriteEventRecord(const std::u16string& path, std::u16string_view name,
                      const UsageParams& params) {
    WriteRecord(path, true, EventRecordText(CurrentUsageTimeText(), name, params));
}

void WriteSessionOpenRecord(const std::u16string& path, bool truncate) {
    WriteRecord(path, !truncate, SessionOpenRecordText(CurrentUsageTimeText(), NewUuidString()));
}

void WriteSessionCloseRecord(const std::u16string& path, int32_t number) {
    WriteRecord(path, true, SessionCloseRecordText(CurrentUsageTimeText(), number));
}

bool CopyLogToFile(std::u16string& current, const std::u16string& target, bool truncate) {
    std::u16string text;
    CGenericFile source;
    source.AssignPath(current);
    if (current.empty() || !source.ReadText8(text)) text.clear();
    current = target;
    // Each unit came from one byte and goes back as that byte. A text that does not fit whole
    // leaves the target as it was before the copy (emptied when truncating).
    const std::string bytes(text.begin(), text.end());
    return WriteWhole(target, !truncate, bytes) || text.empty();
}
