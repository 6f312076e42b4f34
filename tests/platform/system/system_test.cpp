/*
 * Checks the machine facts read by the platform layer: the processor name parsed from a
 * cpuinfo-style file, the total memory, the hardware threads as the processors the process may
 * use, the module path, and the cgroup memory limit. The cgroup limit is read from a fake proc and
 * cgroup layout under a temporary folder. A SystemInfoProvider installed in place of the readers
 * answers the public calls until the previous one is put back.
 */
#include "platform/system/system.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// mkstemp makes and opens a file under a unique name; the descriptor is closed and the file
// reopened by ofstream to write the text. The caller removes the file.
std::string WriteTemp(const std::string& text) {
    char name[] = "/tmp/sk_cpuinfo_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(name) << text;
    return name;
}

// Only a "model name" line gives a name, its value after ": ". A file without one, an empty file
// or a missing file gives "".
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
    // The module path names the running test binary.
    EXPECT_NE(platform::ReadModulePath().find("test_platform_system"), std::string::npos);
}

// The count follows the affinity mask, not the number of installed processors: pinned to one
// processor, it reads 1.
TEST(SystemInfo, ThreadsAreTheProcessorsTheProcessMayUse) {
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(platform::ReadHardwareThreads(), unsigned(CPU_COUNT(&all)));
    CPU_ZERO(&one);
    // Finds the lowest processor in the mask, so the narrowed mask holds exactly one that the
    // process may use.
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(platform::ReadHardwareThreads(), 1u);
    // Puts the full mask back so later tests run on every allowed processor.
    sched_setaffinity(0, sizeof all, &all);
}

// The cgroup limit as read from a folder laid out like /proc/self/cgroup beside /sys/fs/cgroup:
// the least limit on the process's group and those above it; none (0, never a limit of 0) when
// the files say none, are missing or hold no number.
TEST(SystemInfo, CgroupMemoryLimit) {
    namespace fs = std::filesystem;
    // 1 << 30 = 1073741824, the figure the "v2 number" and "v1 number" cases write.
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    const char* v2 = "0::/user.slice/app.scope\n";
    // In this v1 file only the "memory" line's group, /docker/c1, is used for the memory limit.
    const char* v1 = "12:cpu,cpuacct:/\n4:memory:/docker/c1\n0::/\n";
    struct Case {
        const char* what;
        const char* cgroup;                                      // /proc/self/cgroup; null: missing
        std::vector<std::pair<const char*, const char*>> files;  // under the root
        // Expected limit; 0 means none. For "v1 huge", 9223372036854771712 counts as none. For
        // "group above the namespace's root", "/../other" falls back to memory.max at the root,
        // giving 4096.
        uint64_t limit;
    } cases[] = {
        {"v2 number", v2, {{"user.slice/app.scope/memory.max", "1073741824\n"}}, kGiB},
        {"v2 max", v2, {{"user.slice/app.scope/memory.max", "max\n"}}, 0},
        {"v2 parent lower",
         v2,
         {{"user.slice/app.scope/memory.max", "max\n"}, {"user.slice/memory.max", "536870912\n"}},
         kGiB / 2},
        {"v2 own lower than parent",
         v2,
         {{"user.slice/app.scope/memory.max", "536870912"},
          {"user.slice/memory.max", "1073741824"}},
         kGiB / 2},
        {"v2 root of a namespace", "0::/\n", {{"memory.max", "2147483648\n"}}, 2 * kGiB},
        {"v1 number", v1, {{"memory/docker/c1/memory.limit_in_bytes", "1073741824\n"}}, kGiB},
        {"v1 huge", v1, {{"memory/docker/c1/memory.limit_in_bytes", "9223372036854771712\n"}}, 0},
        {"v1 mounted at the container's group",
         v1,
         {{"memory/memory.limit_in_bytes", "1073741824\n"}},
         kGiB},
        {"v1 wins over v2 beside it", v1, {{"memory.max", "536870912"}}, 0},
        {"missing cgroup file", nullptr, {{"memory.max", "536870912"}}, 0},
        {"missing limit files", v2, {}, 0},
        {"no memory controller", "3:cpu:/a\n", {{"memory/a/memory.limit_in_bytes", "4096"}}, 0},
        {"malformed number", v2, {{"user.slice/app.scope/memory.max", "12abc\n"}}, 0},
        {"negative", v2, {{"user.slice/app.scope/memory.max", "-1\n"}}, 0},
        {"empty", v2, {{"user.slice/app.scope/memory.max", ""}}, 0},
        {"zero", v2, {{"user.slice/app.scope/memory.max", "0\n"}}, 0},
        {"beyond 64 bits", v2, {{"user.slice/app.scope/memory.max", "99999999999999999999999"}}, 0},
        {"malformed cgroup lines", "garbage\n0:\n::\n", {{"memory.max", "4096"}}, 0},
        {"group above the namespace's root", "0::/../other\n", {{"memory.max", "4096"}}, 4096},
    };
    char name[] = "/tmp/sk_cgroup_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const fs::path dir = name;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty proc and fs folders, so no file from an earlier case is
        // read.
        fs::remove_all(dir / "proc");
        fs::remove_all(dir / "fs");
        fs::create_directories(dir / "proc");
        fs::create_directories(dir / "fs");
        // A null cgroup leaves the file unwritten, to test a missing /proc/self/cgroup.
        if (c.cgroup) {
            std::ofstream(dir / "proc/cgroup") << c.cgroup;
        }
        for (const auto& [path, text] : c.files) {
            // Makes the parent folders of nested paths such as user.slice/app.scope.
            fs::create_directories((dir / "fs" / path).parent_path());
            std::ofstream(dir / "fs" / path) << text;
        }
        EXPECT_EQ(
            platform::ReadCgroupMemoryLimit((dir / "proc/cgroup").string(), (dir / "fs").string()),
            c.limit);
    }
    fs::remove_all(dir);
    // The machine's figure is never above the limit of the group the tests run in.
    const uint64_t limit = platform::ReadCgroupMemoryLimit();
    if (limit != 0) {
        EXPECT_LE(platform::ReadTotalMemory(), limit);
    }
}

TEST(SystemInfo, ProviderIsInjectable) {
    platform::SystemInfoProvider fake;
    fake.processorName = [] { return std::string("Fake"); };
    fake.totalMemory = [] { return uint64_t{1} << 34; };
    fake.hardwareThreads = [] { return 0u; };
    // The previous provider is kept and put back afterwards, so later tests see the machine's
    // readings again.
    auto previous = platform::SetSystemInfoProvider(fake);
    EXPECT_EQ(platform::ProcessorName(), "Fake");
    EXPECT_EQ(platform::TotalMemory(), uint64_t{1} << 34);
    EXPECT_EQ(platform::HardwareThreads(), 0u);    // passed on as reported; the callers set floors
    EXPECT_FALSE(platform::ModulePath().empty());  // unset member falls back to the machine
    platform::SetSystemInfoProvider(previous);
}

}  // namespace
