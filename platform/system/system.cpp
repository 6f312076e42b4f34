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

// The limit a cgroup memory file holds, or 0 for none: "max", a value beyond any machine (version
// 1 says "no limit" with the largest page count, 9223372036854771712), a missing file, or text
// that is not a number.
uint64_t ReadLimitFile(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!std::getline(in, text)) return 0;
    text = Trim(text);
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    const uint64_t value = std::stoull(text);
    return value < (uint64_t{1} << 62) ? value : 0;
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

uint64_t ReadCgroupMemoryLimit(const std::string& procCgroup, const std::string& cgroupRoot) {
    // Lines "<id>:<controllers>:<path>": version 1 names its memory controller among the
    // controllers, version 2 is the line "0::<path>". A version 1 memory controller wins, as on
    // systems with both its limits are the ones in force.
    std::ifstream in(procCgroup);
    std::string line, v1Path, v2Path;
    while (std::getline(in, line)) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) v2Path = path;
        if (("," + controllers + ",").find(",memory,") != std::string::npos) v1Path = path;
    }
    const bool v1 = !v1Path.empty();
    std::string path = v1 ? v1Path : v2Path;
    if (path.empty() || path.front() != '/') return 0;
    const std::string base = v1 ? cgroupRoot + "/memory" : cgroupRoot;
    const char* file = v1 ? "/memory.limit_in_bytes" : "/memory.max";
    // A group's limit binds every group below it: the least on the way up to the root counts.
    // Inside a container the path may name groups above the container's root, which its file
    // system does not show; their limits are left out (the container's own root still counts).
    uint64_t least = 0;
    for (;;) {
        const bool above = (path + "/").find("/../") != std::string::npos;
        const uint64_t limit = above ? 0 : ReadLimitFile(base + (path == "/" ? "" : path) + file);
        if (limit != 0 && (least == 0 || limit < least)) least = limit;
        if (path == "/") break;
        const auto slash = path.rfind('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return least;
}

uint64_t ReadPhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
                                     : 0;
}

uint64_t ReadTotalMemory() {
    const uint64_t physical = ReadPhysicalMemory();
    const uint64_t limit = ReadCgroupMemoryLimit();
    return limit != 0 && (physical == 0 || limit < physical) ? limit : physical;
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

uint64_t PhysicalMemory() {
    auto p = Current();
    return p.totalMemory ? p.totalMemory() : ReadPhysicalMemory();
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
