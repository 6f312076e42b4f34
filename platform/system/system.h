#pragma once
// Facts about the machine and the running program. Each fact can be replaced in tests
// through SetSystemInfoProvider.
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct SystemInfoProvider {
    std::function<std::string()> processorName;    // "model name" of /proc/cpuinfo, "" when absent
    std::function<uint64_t()> totalMemory;         // physical memory in bytes
    std::function<unsigned()> hardwareThreads;     // 0 when the system does not say
    std::function<std::string()> modulePath;       // absolute path of the running executable
};

// Readers of the real machine; they never throw.
std::string ReadProcessorName(const std::string& cpuinfoPath = "/proc/cpuinfo");
uint64_t ReadTotalMemory();
unsigned ReadHardwareThreads();
std::string ReadModulePath();

// The provider in force. Unset members fall back to the real readers.
std::string ProcessorName();
uint64_t TotalMemory();
unsigned HardwareThreads();  // as the system reports it: 0 when unknown, callers choose a floor
std::string ModulePath();

// Replaces the provider (tests); returns the previous one.
SystemInfoProvider SetSystemInfoProvider(SystemInfoProvider provider);

}  // namespace platform
