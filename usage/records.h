#pragma once
// The local usage logs: record texts, the time and session-identifier texts in them, and how a
// log file is written and carried into another.
//
// A log is a run of records, each a JSON object without white space followed by ",\r\n". Records
// hold ASCII in practice; any other character is stored as UTF-8. A record (or a copied text) is
// written whole or not at all, so a log always ends at a record boundary.
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

// The parameters of one usage event, ascending by key in UTF-16 code-unit order.
using UsageParams = std::map<std::u16string, std::u16string>;

inline constexpr std::u16string_view kUsageRecordSeparator = u",\r\n";

// The time text: UTC as "%Y%m%d%H%M%S" (fourteen digits); empty when it cannot be formatted.
std::u16string UsageTimeText(int64_t secondsSince1970);
// The time text of now, from the clock in force.
std::u16string CurrentUsageTimeText();
// Replaces the clock (seconds since 1970) for tests; an empty function restores the system's.
// Returns the previous one.
std::function<int64_t()> SetUsageClock(std::function<int64_t()> clock);

// A new random UUID as 36 lower-case characters; empty when it cannot be made.
std::u16string NewUuidString();

// Record texts, without the separator.
std::u16string EventRecordText(std::u16string_view time, std::u16string_view name,
                               const UsageParams& params);
std::u16string SessionOpenRecordText(std::u16string_view time, std::u16string_view sessionId);
std::u16string SessionCloseRecordText(std::u16string_view time, int32_t number);

// A file of the usage folder opened as a stream: at the end of its content when `append`, else
// emptied; the file is created when missing. The stream is not open when the file cannot be
// opened.
using UsageLogStream = std::shared_ptr<std::ofstream>;
UsageLogStream OpenUsageLogStream(const std::u16string& path, bool append);

// Append one record (the session-open record empties the file first when `truncate`). A record
// that cannot be written whole (the file-size limit, a full disk) is dropped, and the file is
// cut back to its length before it.
void WriteEventRecord(const std::u16string& path, std::u16string_view name,
                      const UsageParams& params);
void WriteSessionOpenRecord(const std::u16string& path, bool truncate);
void WriteSessionCloseRecord(const std::u16string& path, int32_t number);

// Reads the log at `current` byte by byte, makes `target` the current log and writes the bytes
// into it (emptied first when `truncate`, else appended). True when the target received the
// text in full (or there was nothing to carry); a text that cannot be written whole leaves the
// target at its length before the copy. The old file is left as it is.
bool CopyLogToFile(std::u16string& current, const std::u16string& target, bool truncate);
