#include "platform/system/system.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string WriteTemp(const std::string& text) {
    char name[] = "/tmp/sk_cpuinfo_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(name) << text;
    return name;
}

TEST(SystemInfo, ProcessorNameFromCpuinfo) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"processor\t: 0\nmodel name\t: Test CPU @ 3.00GHz\nflags\t: x\n", "Test CPU @ 3.00GHz"},
        {"processor\t: 0\nHardware\t: arm\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto path = WriteTemp(c.text);
        EXPECT_EQ(platform::ReadProcessorName(path), c.expected);
        std::remove(path.c_str());
    }
    EXPECT_EQ(platform::ReadProcessorName("/nonexistent/cpuinfo"), "");
}

TEST(SystemInfo, RealMachineFacts) {
    EXPECT_GT(platform::ReadTotalMemory(), 0u);
    EXPECT_GE(platform::ReadHardwareThreads(), 1u);
    EXPECT_NE(platform::ReadModulePath().find("test_platform_system"), std::string::npos);
}

TEST(SystemInfo, ThreadsAreTheProcessorsTheProcessMayUse) {
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(platform::ReadHardwareThreads(), unsigned(CPU_COUNT(&all)));
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(platform::ReadHardwareThreads(), 1u);
    sched_setaffinity(0, sizeof all, &all);
}

TEST(SystemInfo, ProviderIsInjectable) {
    platform::SystemInfoProvider fake;
    fake.processorName = [] { return std::string("Fake"); };
    fake.totalMemory = [] { return uint64_t{1} << 34; };
    fake.hardwareThreads = [] { return 0u; };
    auto previous = platform::SetSystemInfoProvider(fake);
    EXPECT_EQ(platform::ProcessorName(), "Fake");
    EXPECT_EQ(platform::TotalMemory(), uint64_t{1} << 34);
    EXPECT_EQ(platform::HardwareThreads(), 0u);    // passed on as reported; the callers set floors
    EXPECT_FALSE(platform::ModulePath().empty());  // unset member falls back to the machine
    platform::SetSystemInfoProvider(previous);
}

}  // namespace
