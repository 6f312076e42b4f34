#pragma once
// Facts about the machine and the running program. Each fact can be replaced in tests
// through SetSystemInfoProvider.
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct SystemInfoProvider {
    std::function<std::string()> processorName;    // "model name" of /proc/cpuinfo, "" when absent
    std::function<uint64_t()> totalMemory;         // memory the process may use, in bytes
    std::function<unsigned()> hardwareThreads;     // 0 when the system does not say
    std::function<std::string()> modulePath;       // absolute path of the running executable
};

// Readers of the real machine; they never throw.
std::string ReadProcessorName(const std::string& cpuinfoPath = "/proc/cpuinfo");
// The machine's physical memory; 0 when unknown.
uint64_t ReadPhysicalMemory();
// The least of the physical memory and the memory limit of the process's control group (in a
// container, the container's limit rather than the host's memory); 0 when unknown.
uint64_t ReadTotalMemory();
// The tightest memory limit on the process's control group and the groups above it, in bytes;
// 0 when there is none or it cannot be read. `procCgroup` is the process's /proc/self/cgroup,
// `cgroupRoot` the folder the cgroup file systems are mounted under (/sys/fs/cgroup): the
// version 2 limit is <root><path>/memory.max ("max": none), the version 1 limit (a huge value:
// none) <root>/memory<path>/memory.limit_in_bytes.
uint64_t ReadCgroupMemoryLimit(const std::string& procCgroup = "/proc/self/cgroup",
                               const std::string& cgroupRoot = "/sys/fs/cgroup");
unsigned ReadHardwareThreads();
std::string ReadModulePath();

// The provider in force. Unset members fall back to the real readers.
std::string ProcessorName();
uint64_t TotalMemory();
uint64_t PhysicalMemory();  // the machine's, whatever limit its control group sets
unsigned HardwareThreads();  // as the system reports it: 0 when unknown, callers choose a floor
std::string ModulePath();

// Replaces the provider (tests); returns the previous one.
SystemInfoProvider SetSystemInfoProvider(SystemInfoProvider provider);

}  // namespace platform
