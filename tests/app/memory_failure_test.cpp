// A headless retouch of a photograph with faces whose jobs fail one after the other, each as an
// allocation without memory fails, on one processor and on eight. Every run is the program in a
// process of its own (forked before the test starts any thread), so that each loads its networks
// and starts its jobs as the program does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "app/backends.h"
#include "app/program.h"
#include "app/sk_function.h"
#include "compute/thread_controller.h"
#include "images/standalone_image.h"
#include "kernels/kernel_registry.h"
#include "platform/system/system.h"
#include "platform/text/utf.h"
#include "settings/generic_file.h"
#include "tests/app/program_scratch.h"
#include "tests/support/photos.h"

namespace fs = std::filesystem;

namespace {

// Said on standard error by a run whose job start the hook failed.
constexpr char kFailed[] = "test: a job start failed\n";

std::atomic<int> g_starts{0};
int g_failAt = -1;

// Fails the start of job g_failAt (counted from 0 over the run) as an allocation without memory
// fails: through the new handler in force, then as std::bad_alloc.
void FailOneJobStart() {
    if (g_starts.fetch_add(1) != g_failAt) return;
    const char* said = kFailed;
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, said, sizeof kFailed - 1);
    if (std::new_handler handler = std::get_new_handler()) handler();
    throw std::bad_alloc();
}

class Accept : public sk::AgreementPrompt {
  public:
    sk::AgreementAnswer Ask(int) override { return {true, 0}; }
};

// The program as main runs it, without a window, on `processors` processors, with the start of
// job `failAt` failing (none for -1); its standard error goes to `errPath`. Runs in the child.
[[noreturn]] void RunInChild(const std::string& dir, const std::string& photo, unsigned processors,
                             int failAt, const std::string& errPath) {
    alarm(60);  // a run that hangs ends here; the limit only guards a hang
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) _exit(99);
    platform::SystemInfoProvider facts;
    facts.hardwareThreads = [processors] { return processors; };
    platform::SetSystemInfoProvider(facts);
    g_failAt = failAt;
    SetJobStartHook(FailOneJobStart);
    SetApplicationDataFolder(platform::Utf8ToUtf16(dir + "/cfg"));
    std::unique_ptr<parallel_sdk::x_device> device(CreateKernelDevice(u"SKLR"));
    SetImageDevice(device.get());
    auto engine = sk::MakeEngineBackend();
    std::shared_ptr<sk::FaceDetection> detection;
    Accept agreement;
    sk::TerminalBatchProgress progress(std::cerr);
    sk::ProgramServices services;
    services.makeImage = sk::MakeImageFileFactory(device.get());
    services.beforeOpening = [&detection] { detection = sk::MakeDetectionBackend(); };
    services.makeFunction = [engine, &detection](CApplication* app) {
        return std::make_unique<CSKFunction>(app, engine, detection);
    };
    services.agreement = &agreement;
    services.progress = &progress;
    services.err = &std::cerr;
    services.instance.runtime_dir = dir + "/run";
    services.instance.display = "";
    services.instance.pause_before_send = false;
    const std::vector<std::string> args = {"silkenshade", "-h", photo};
    const int status = sk::RunProgram(args, services);
    std::cerr.flush();
    _exit(status);
}

class MemoryFailure : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = sk::test::MakeProgramScratch("sk_memory_failure");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (!dir_.empty() && !std::getenv("SK_KEEP")) fs::remove_all(dir_);
    }

    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    struct Ended {
        bool exited = false;  // not ended by a signal (the hang guard's among them)
        int status = -1;
        std::string err;
    };
    // One run on a fresh copy of the photograph at `photo`.
    Ended Run(unsigned processors, int failAt) {
        std::cout.flush();  // the child writes nothing of the test's own
        const pid_t pid = fork();
        if (pid == 0) RunInChild(dir_, photo_, processors, failAt, dir_ + "/stderr.txt");
        Ended ended;
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return ended;
        ended.exited = WIFEXITED(status);
        ended.status = ended.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
        ended.err = ReadAll(dir_ + "/stderr.txt");
        return ended;
    }

    std::string dir_;
    std::string photo_;
};

// Each job of the run fails in turn, as far as the run has jobs: the run never hangs, ends
// with exit status 1 and "not enough memory" under the photograph's name, and leaves the
// photograph byte for byte. The run whose jobs all start retouches the photograph.
TEST_F(MemoryFailure, EachJobThatFailsForWantOfMemoryEndsTheRunAsNotEnoughMemory) {
    const std::string source = sk::test::PhotoPath("group_face-api_sample1.jpg");
    ASSERT_FALSE(source.empty());
    const std::string original = ReadAll(source);
    photo_ = dir_ + "/group.jpg";
    const std::string said = photo_ + ": could not be filtered: not enough memory";
    for (const unsigned processors : {1u, 8u}) {
        int failAt = 0;
        for (;; ++failAt) {
            SCOPED_TRACE(testing::Message()
                         << processors << " processors, job " << failAt << " failing");
            fs::remove(photo_);
            fs::copy_file(source, photo_);
            const Ended ended = Run(processors, failAt);
            ASSERT_TRUE(ended.exited) << "ended by signal " << -ended.status << "\n" << ended.err;
            if (ended.err.find(kFailed) == std::string::npos) {
                // Fewer jobs than failAt + 1: nothing failed.
                EXPECT_EQ(ended.status, 0) << ended.err;
                EXPECT_TRUE(ReadAll(photo_) != original);
                break;
            }
            EXPECT_EQ(ended.status, 1) << ended.err;
            EXPECT_NE(ended.err.find(said), std::string::npos) << ended.err;
            EXPECT_TRUE(ReadAll(photo_) == original);
            if (HasFailure()) return;
        }
        // A photograph with faces runs jobs beside one another in detection and in the skin
        // statistics.
        EXPECT_GE(failAt, 4) << processors << " processors";
        RecordProperty("jobs_on_" + std::to_string(processors) + "_processors", failAt);
    }
}

}  // namespace
