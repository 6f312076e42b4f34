#pragma once
// A process's memory figures from /proc/<pid>/status, and the reset of its peak.

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace sk::test {

// The path of `file` under /proc for process `pid` (0: this process).
inline std::string ProcFile(pid_t pid, const char* file) {
    return (pid == 0 ? std::string("/proc/self/") : "/proc/" + std::to_string(pid) + "/") + file;
}

// The kilobytes of `field` ("VmRSS", "VmHWM", "RssAnon"...) in the status of process `pid` (0:
// this process); -1 when it is not there.
inline long StatusKib(const char* field, pid_t pid = 0) {
    std::FILE* status = std::fopen(ProcFile(pid, "status").c_str(), "re");
    if (!status) return -1;
    char line[256];
    long kib = -1;
    const std::string format = std::string(field) + ": %ld kB";
    while (kib < 0 && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, format.c_str(), &kib) != 1) kib = -1;
    std::fclose(status);
    return kib;
}

// Resets the peak resident size (VmHWM) of process `pid` (0: this process) to what it holds
// now; false when it could not be.
inline bool ResetPeak(pid_t pid = 0) {
    std::FILE* reset = std::fopen(ProcFile(pid, "clear_refs").c_str(), "we");
    if (!reset) return false;
    const bool written = std::fputs("5", reset) >= 0;
    return std::fclose(reset) == 0 && written;
}

}  // namespace sk::test
