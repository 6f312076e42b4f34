// A headless retouch of a photograph with faces whose jobs fail one after the other, each as an
// allocation without memory fails, on one processor and on eight; and one whose detection runs out
// of memory at one allocation of its arrays after the other, inside its jobs. Every run is the
// program in a process of its own (forked before the test starts any thread), so that each loads
// its networks and starts its jobs as the program does.
#include <cxxabi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "app/backends.h"
#include "app/program.h"
#include "app/sk_function.h"
#include "compute/thread_controller.h"
#include "detection/detection.h"
#include "images/standalone_image.h"
#include "kernels/kernel_registry.h"
#include "platform/system/system.h"
#include "platform/text/utf.h"
#include "settings/generic_file.h"
#include "tests/app/picture_measures.h"
#include "tests/app/program_scratch.h"
#include "tests/support/photos.h"

namespace fs = std::filesystem;

namespace {

// What fails in a run: the start of one job, or one allocation of detection's arrays.
enum class Failing { kJobStart, kArray };

// Said on standard error by a run whose job start, or array allocation, the hook failed.
constexpr char kFailed[] = "test: a job start failed\n";
constexpr char kArrayFailed[] = "test: an array allocation failed\n";
// Said last by every run, a line for each kind of thread: how many arrays it allocated.
constexpr char kArraysMade[] = "test: arrays made: ";

// The arrays are counted by the kind of job their thread runs: every job of one function of the
// program together (whichever face each took), the program's own thread before it runs a job,
// and the threads that run none (the networks' loads).
constexpr char kMainThread[] = "the program's thread";
constexpr char kLoads[] = "the loads";
thread_local const char* t_kind = kLoads;

std::atomic<int> g_starts{0};
std::mutex g_arraysMutex;
std::map<std::string, int> g_arrays;  // arrays allocated so far, by kind
Failing g_failing = Failing::kJobStart;
std::string g_failKind;
int g_failAt = -1;

// Fails as an allocation without memory fails: through the new handler in force, then as
// std::bad_alloc; says so first.
template <size_t N>
[[noreturn]] void FailForWantOfMemory(const char (&said)[N]) {
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, said, N - 1);
    if (std::new_handler handler = std::get_new_handler()) {
        handler();
    }
    throw std::bad_alloc();
}

// Fails the start of job g_failAt (counted from 0 over the run); what the job's thread allocates
// is counted as its function's.
void FailOneJobStart(const std::function<void()>& work) {
    t_kind = work.target_type().name();
    if (g_starts.fetch_add(1) == g_failAt && g_failing == Failing::kJobStart) {
        FailForWantOfMemory(kFailed);
    }
}

// Fails allocation g_failAt (counted from 0) of the arrays of the threads of kind g_failKind.
void FailOneArray() {
    int made = 0;
    {
        std::lock_guard<std::mutex> lock(g_arraysMutex);
        made = g_arrays[t_kind]++;
    }
    if (g_failing == Failing::kArray && made == g_failAt && g_failKind == t_kind) {
        FailForWantOfMemory(kArrayFailed);
    }
}

class Accept : public sk::AgreementPrompt {
  public:
    sk::AgreementAnswer Ask(int) override { return {true, 0}; }
};

// What fails in a run: job start `at`, or allocation `at` of the arrays of the threads of `kind`;
// none for -1.
struct Failure {
    Failing failing = Failing::kJobStart;
    int at = -1;
    std::string kind;
};

// The program as main runs it, without a window, on `processors` processors, with `failure`; its
// standard error goes to `errPath`. Runs in the child.
[[noreturn]] void RunInChild(const std::string& dir, const std::string& photo, unsigned processors,
                             const Failure& failure, const std::string& errPath) {
    alarm(60);  // a run that hangs ends here; the limit only guards a hang
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) _exit(99);
    platform::SystemInfoProvider facts;
    facts.hardwareThreads = [processors] { return processors; };
    platform::SetSystemInfoProvider(facts);
    t_kind = kMainThread;
    g_failing = failure.failing;
    g_failAt = failure.at;
    g_failKind = failure.kind;
    SetJobStartHook(FailOneJobStart);
    ks::fd::api::SetArrayAllocationHook(FailOneArray);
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
    {
        std::lock_guard<std::mutex> lock(g_arraysMutex);
        for (const auto& [kind, made] : g_arrays)
            std::cerr << kArraysMade << made << " " << kind << "\n";
    }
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

    // A kind of thread as the program's source names it, without the parameters of the
    // function whose job it is: "ks::fd::api::helper::BuildFeatureMaps(...)::{lambda()#5}".
    static std::string Demangled(const std::string& kind) {
        int status = 0;
        char* name = abi::__cxa_demangle(kind.c_str(), nullptr, nullptr, &status);
        std::string readable = status == 0 && name ? name : kind;
        std::free(name);
        const size_t open = readable.find('(');
        size_t close = open;
        for (int depth = 0; close < readable.size(); ++close) {
            depth += readable[close] == '(' ? 1 : readable[close] == ')' ? -1 : 0;
            if (depth == 0) {
                break;
            }
        }
        if (close < readable.size()) {
            readable.replace(open + 1, close - open - 1, "...");
        }
        return readable;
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
    // One run on the photograph at `photo_`.
    Ended Run(unsigned processors, const Failure& failure) {
        std::cout.flush();  // the child writes nothing of the test's own
        const pid_t pid = fork();
        if (pid == 0) {
            RunInChild(dir_, photo_, processors, failure, dir_ + "/stderr.txt");
        }
        Ended ended;
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return ended;
        ended.exited = WIFEXITED(status);
        ended.status = ended.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
        ended.err = ReadAll(dir_ + "/stderr.txt");
        return ended;
    }

    // Runs the program on a copy of `source` at `photo` on `processors` processors without a
    // failure, then with allocations of the arrays of each kind of thread failing in turn: the
    // first, the middle and the last (and the one before it, with `lastTwo`, but for the loads).
    void FailArraysInTurn(const std::string& source, const std::string& photo, unsigned processors,
                          bool lastTwo) {
        const std::string original = ReadAll(source);
        photo_ = photo;
        const std::string said = photo_ + ": could not be filtered: not enough memory";
        fs::remove(photo_);
        fs::copy_file(source, photo_);
        const Ended clean = Run(processors, {Failing::kArray, -1, {}});
        ASSERT_TRUE(clean.exited && clean.status == 0) << clean.err;
        const std::string retouched = ReadAll(photo_);
        ASSERT_TRUE(retouched != original);
        const std::map<std::string, int> made = ArraysMade(clean);
        // The faces' parses, the person mask and the faces' tilts are jobs of their own.
        ASSERT_GE(made.size(), 5u) << clean.err;
        ASSERT_EQ(made.count(kMainThread), 1u) << clean.err;
        int failedRuns = 0;
        for (const auto& [kind, count] : made) {
            const bool job = kind != kMainThread && kind != kLoads;
            std::vector<int> failing = {0, count / 2, count - 1};
            if (lastTwo && kind != kLoads) {
                failing.push_back(count - 2);
            }
            std::sort(failing.begin(), failing.end());
            failing.erase(std::unique(failing.begin(), failing.end()), failing.end());
            for (const int at : failing) {
                if (at < 0) {
                    continue;
                }
                SCOPED_TRACE(testing::Message()
                             << processors << " processors, array " << at << " of " << count
                             << " of " << Demangled(kind) << " failing");
                fs::remove(photo_);
                fs::copy_file(source, photo_);
                const Ended ended = Run(processors, {Failing::kArray, at, kind});
                ASSERT_TRUE(ended.exited) << "ended by signal " << -ended.status << "\n"
                                          << ended.err;
                const bool failed = ended.err.find(kArrayFailed) != std::string::npos;
                if (ended.status == 0) {
                    // Nothing failed (this run allocated fewer arrays there), or a load did and
                    // was made again.
                    EXPECT_TRUE(ReadAll(photo_) == retouched) << ended.err;
                    EXPECT_FALSE(failed && job) << "a job's failure went unsaid";
                } else {
                    EXPECT_TRUE(failed);
                    EXPECT_EQ(ended.status, 1) << ended.err;
                    EXPECT_NE(ended.err.find(said), std::string::npos) << ended.err;
                    EXPECT_TRUE(ReadAll(photo_) == original);
                    ++failedRuns;
                }
                if (HasFailure()) {
                    return;
                }
            }
        }
        EXPECT_GT(failedRuns, 0) << processors << " processors";
        RecordProperty("failed_runs_on_" + std::to_string(processors) + "_processors", failedRuns);
    }

    // How many arrays each kind of thread of a run allocated, as the run said.
    static std::map<std::string, int> ArraysMade(const Ended& ended) {
        std::map<std::string, int> made;
        std::istringstream said(ended.err);
        for (std::string line; std::getline(said, line);) {
            if (line.rfind(kArraysMade, 0) != 0) {
                continue;
            }
            std::istringstream counted(line.substr(sizeof kArraysMade - 1));
            int count = 0;
            std::string kind;
            if (counted >> count && std::getline(counted >> std::ws, kind)) {
                made[kind] = count;
            }
        }
        return made;
    }

    std::string dir_;
    std::string photo_;
};

// Each job of the run fails in turn, as far as the run has jobs: the run never hangs, ends
// with exit status 1 and "not enough memory" under the photograph's name, and leaves the
// photograph byte for byte. The run whose jobs all start retouches the photograph.
TEST_F(MemoryFailure, EachJobThatFailsForWantOfMemoryEndsTheRunAsNotEnoughMemory) {
    const std::string source =
        sk::test::CopyPhotoTo("group_face-api_sample1.jpg", dir_ + "/source.jpg");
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
            const Ended ended = Run(processors, {Failing::kJobStart, failAt, {}});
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

// Detection's arrays (the networks' layers, the masks made on the way) cannot be allocated, one
// after the other, inside its jobs: the run never hangs, and ends either with exit status 1 and
// "not enough memory" under the photograph's name, the photograph left byte for byte, or with the
// very bytes a run without the failure saves (a network whose load failed on its own thread is
// loaded again when it is waited for). A failure inside a job always ends the run.
//
// Which allocations fail: a run without a failure tells how many arrays each kind of job
// allocated (all the jobs of one function together), the program's own thread and the loads'
// threads; of each, the first, the middle and the last two fail in turn (of the loads, the first,
// the middle and the last). A job's first array starts its network's pass, and the last two of
// the job that finished the last face are that face's hair; so every kind of job fails: the face
// detection (on the program's thread), the faces' parses, the person mask, the hair, each face's
// tilt and nose (the levels allocate no arrays). Every allocation would be some 2,000 runs.
TEST_F(MemoryFailure, EachArrayThatCannotBeAllocatedInDetectionEndsTheRunOrChangesNothing) {
    const std::string source =
        sk::test::CopyPhotoTo("group_face-api_sample1.jpg", dir_ + "/source.jpg");
    ASSERT_FALSE(source.empty());
    for (const unsigned processors : {1u, 8u}) {
        FailArraysInTurn(source, dir_ + "/group.jpg", processors, true);
        if (HasFailure()) {
            return;
        }
    }
}

// The same at 16 bits, detected on in an 8-bit session of its own before the run's session
// detects again: a failure in either ends the run. Of each kind of thread, the first array (the
// first detection's), the middle and the last (the second's) fail.
TEST_F(MemoryFailure, AnArrayThatCannotBeAllocatedInEitherDetectionOfADeepPictureEndsTheRun) {
    namespace img = platform::imaging;
    const sk::test::PhotoCopy copy("group_face-api_sample1.jpg");
    const sk::test::Picture group = sk::test::Decode(copy.path());
    ASSERT_TRUE(group.ok());
    img::PixelBuffer deep;
    ASSERT_TRUE(deep.Allocate(group.width(), group.height(), img::PixelLayout::kRgb16));
    const img::ConstPixelView from = group.pixels.View();
    for (int y = 0; y < from.height; ++y) {
        auto* to = reinterpret_cast<uint16_t*>(deep.View().Row(y));
        for (int x = 0; x < 3 * from.width; ++x) {
            to[x] = static_cast<uint16_t>(from.Row(y)[x] * 257 + y % 7);
        }
    }
    img::SaveOptions tiff;
    tiff.format = img::SaveFormat::kTiff;
    const std::string source = dir_ + "/source.tif";
    ASSERT_TRUE(img::SaveFile(source, deep.View(), tiff).ok);
    FailArraysInTurn(source, dir_ + "/deep.tif", 8, false);
}

}  // namespace
