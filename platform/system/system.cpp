#include "platform/system/system.h"

#include <sched.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <mutex>
#include <thread>

namespace platform {
namespace {

std::mutex g_mutex;
SystemInfoProvider g_provider;

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

SystemInfoProvider Current() {
    std::lock_guard lock(g_mutex);
    return g_provider;
}

}  // namespace

std::string ReadProcessorName(const std::string& cpuinfoPath) {
    std::ifstream in(cpuinfoPath);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (Trim(line.substr(0, colon)) == "model name") return Trim(line.substr(colon + 1));
    }
    return {};
}

uint64_t ReadTotalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

unsigned ReadHardwareThreads() {
    // The processors this process may run on (a run limited to some of them, as by taskset,
    // shares its work among those), else the machine's as the system reports them.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::thread::hardware_concurrency();
}

std::string ReadModulePath() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string ProcessorName() {
    auto p = Current();
    return p.processorName ? p.processorName() : ReadProcessorName();
}

uint64_t TotalMemory() {
    auto p = Current();
    return p.totalMemory ? p.totalMemory() : ReadTotalMemory();
}

unsigned HardwareThreads() {
    auto p = Current();
    return p.hardwareThreads ? p.hardwareThreads() : ReadHardwareThreads();
}

std::string ModulePath() {
    auto p = Current();
    return p.modulePath ? p.modulePath() : ReadModulePath();
}

SystemInfoProvider SetSystemInfoProvider(SystemInfoProvider provider) {
    std::lock_guard lock(g_mutex);
    std::swap(provider, g_provider);
    return provider;
}

}  // namespace platform
