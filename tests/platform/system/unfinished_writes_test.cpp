// A forced end of the program while writes are stuck or in progress: each case runs in a child
// process of its own, as the end is for good.
#include "platform/system/unfinished_writes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "platform/system/file_writes.h"
#include "tests/platform/system/target_folder.h"

namespace fs = std::filesystem;

namespace {

class UnfinishedWrites : public TargetFolder {
  protected:
    // Runs `body` in a child process; its exit status, or -1 when it did not end in a minute.
    static int InChild(const std::function<int()>& body) {
        const pid_t pid = ::fork();
        if (pid == 0) _exit(body());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static void WaitFor(const std::atomic<bool>& flag) {
        while (!flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    [[noreturn]] static void Hang() {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }

    std::string Content() const {
        std::ifstream in(target_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    size_t Temporaries() const {
        size_t count = 0;
        for (const auto& e : fs::directory_iterator(dir_))
            count += e.path().filename().string().find(".sk-") != std::string::npos;
        return count;
    }

    // Makes a temporary file of the target holding "new"; its entry in `entry`.
    std::string MakeNew(int* entry) const {
        std::string temp = platform::TemporaryPattern(target_);
        const int fd = platform::MakeTemporary(temp, 0600, entry);
        if (fd < 0 || !platform::WriteAll(fd, "new", 3)) return {};
        ::close(fd);
        return temp;
    }
};

TEST_F(UnfinishedWrites, TheSizeOfTheKnownTemporaryFiles) {
    int entry = -1;
    const std::string temp = MakeNew(&entry);
    ASSERT_FALSE(temp.empty());
    EXPECT_GE(entry, 0);
    EXPECT_EQ(platform::KnownTemporaryBytes(), 3u);
    ::unlink(temp.c_str());
    platform::ForgetTemporary(entry);
    EXPECT_EQ(platform::KnownTemporaryBytes(), 0u);
}

// A write stuck while it fills its temporary file: the end removes the file, and the target
// stays as it was.
TEST_F(UnfinishedWrites, AnEndRemovesTheTemporaryFileOfAStuckWrite) {
    const int status = InChild([this] {
        std::atomic<bool> filling{false};
        std::thread([&] {
            platform::WriteThroughTemporary(
                target_, 0600, false,
                [&](int fd) {
                    platform::WriteAll(fd, "new", 3);
                    filling = true;
                    Hang();
                    return std::string();
                },
                nullptr);
        }).detach();
        WaitFor(filling);
        if (Temporaries() != 1) return 2;
        platform::EndUnfinishedWrites(std::chrono::seconds(30));
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Content(), "old");
    EXPECT_EQ(Temporaries(), 0u);
}

// A rename begun before the end is waited for: the target is wholly the new file.
TEST_F(UnfinishedWrites, AnEndWaitsForAReplaceInProgress) {
    const int status = InChild([this] {
        std::atomic<bool> replacing{false}, renamed{false};
        std::thread([&] {
            int entry = -1;
            const std::string temp = MakeNew(&entry);
            platform::ReplaceSection section;
            replacing = true;
            // Slow enough for the end to have come to the section.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            renamed = ::rename(temp.c_str(), target_.c_str()) == 0;
            platform::ForgetTemporary(entry);
        }).detach();
        WaitFor(replacing);
        platform::EndUnfinishedWrites(std::chrono::seconds(30));
        return renamed.load() ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Content(), "new");
    EXPECT_EQ(Temporaries(), 0u);
}

// A replace that never ends is waited for only so long; its temporary file goes all the same.
TEST_F(UnfinishedWrites, AnEndWaitsForAStuckReplaceOnlySoLong) {
    const int status = InChild([this] {
        std::atomic<bool> replacing{false};
        std::thread([&] {
            int entry = -1;
            MakeNew(&entry);
            platform::ReplaceSection section;
            replacing = true;
            Hang();
        }).detach();
        WaitFor(replacing);
        platform::EndUnfinishedWrites(std::chrono::milliseconds(200));
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Content(), "old");
    EXPECT_EQ(Temporaries(), 0u);
}

}  // namespace
