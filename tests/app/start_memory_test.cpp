// The program's start-up (its command line, the list file, the single instance, the photographs'
// headers and first decode, the settings) with one allocation on its thread failing as an
// allocation without memory fails, one after the other: each run ends with exit status 1 and
// "not enough memory" under the photograph being opened, or under no name when none was, and
// writes nothing; or the failure changes nothing and the start-up goes on as it would without
// it. Every run is the program in a process of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/backends.h"
#include "app/program.h"
#include "app/standalone_application.h"
#include "images/standalone_image.h"
#include "kernels/kernel_registry.h"
#include "platform/text/utf.h"
#include "settings/generic_file.h"
#include "settings/parameter_schema.h"
#include "settings/session.h"
#include "tests/app/program_scratch.h"
#include "tests/support/allocations.h"
#include "tests/support/photos.h"

namespace {

namespace fs = std::filesystem;

// The allocations through `new` of the run's own thread are numbered while it starts, and one of
// them fails (in the child process).
sk::test::FailingAllocations* g_failing = nullptr;

// A child that reached the end of the start-up exits with this status.
constexpr int kStarted = 42;

// The settings as the start-up left them, in a line: the preferences, the session's values and
// the number of presets.
std::string SettingsSeen(CApplication& app) {
    std::ostringstream seen;
    const auto values = [&seen](const CSDKValueList& list) {
        for (const CSDKValue& entry : list) {
            seen << entry.key << ":" << entry.currentIndex;
            for (const auto& [index, value] : entry.values) seen << "," << index << "=" << value;
            seen << ";";
        }
    };
    values(app.GetPreferences());
    seen << "|";
    values(*app.GetSession().GetValueList());
    seen << "|" << app.GetPresets().GetPresets().size();
    return seen.str();
}

// The end of the start-up: the settings seen are written to `resultPath` with how many
// allocations were counted, and the child ends.
[[noreturn]] void Started(const std::string& resultPath) {
    const int64_t counted = g_failing ? g_failing->End() : 0;
    std::ofstream out(resultPath);
    out << counted << "\n"
        << (g_Application ? SettingsSeen(*g_Application) : std::string()) << "\n";
    out.close();
    _exit(kStarted);
}

// Where the headless run's batch begins: the start-up is over.
class EndAtTheBatch : public sk::BatchProgress {
  public:
    explicit EndAtTheBatch(std::string resultPath) : resultPath_(std::move(resultPath)) {}
    void Start(int) override { Started(resultPath_); }
    void ImageStarted(int, int, const std::string&) override {}
    void SetImageProgress(int) override {}
    bool IsCancelled() override { return false; }
    void Finish() override {}

  private:
    std::string resultPath_;
};

class SchemaOnly : public CApplicationFunction {
  public:
    using CApplicationFunction::CApplicationFunction;
    const CSKApplicationMeta* GetMeta() const override { return &meta_; }
    bool BeginSession() override { return true; }

  private:
    CSKApplicationMeta meta_;
};

class Accept : public sk::AgreementPrompt {
  public:
    sk::AgreementAnswer Ask(int) override { return {true, 0}; }
};

struct Ended {
    bool exited = false;
    int status = -1;
    std::string err;
    int64_t counted = -1;  // allocations counted, when it started
    std::string settings;  // the settings seen, when it started
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under `dir` (the runtime folder and the run's own output aside) with its content.
std::map<std::string, std::string> FilesUnder(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string path = e.path().string();
        const std::string name = e.path().filename().string();
        if (path.rfind(dir + "/run", 0) == 0 || name == "stderr.txt" || name == "result.txt")
            continue;
        files[path.substr(dir.size())] = e.is_regular_file() ? ReadAll(path) : "(not a file)";
    }
    return files;
}

// The files that are not as they were: changed, new or gone.
std::string Changed(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after) {
    std::string names;
    for (const auto& [name, content] : after) {
        const auto was = before.find(name);
        if (was == before.end() || was->second != content) names += " " + name;
    }
    for (const auto& [name, content] : before)
        if (after.count(name) == 0) names += " " + name + " (gone)";
    return names;
}

class StartMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = sk::test::MakeProgramScratch("sk_start_memory");
        ASSERT_FALSE(dir_.empty());
        for (const char* name : {"first.jpg", "second.jpg"})
            ASSERT_FALSE(
                sk::test::CopyPhotoTo("portrait_grace_hopper_matplotlib.jpg", dir_ + "/" + name)
                    .empty());
        std::ofstream(dir_ + "/list.txt") << dir_ << "/first.jpg\n" << dir_ << "/second.jpg\n";
        // Last-used settings and a user preset to read.
        SetApplicationDataFolder(platform::Utf8ToUtf16(dir_ + "/cfg"));
        CSession session;
        CSKApplicationMeta().RegisterParameters(*session.GetValueList());
        const bool saved = session.SaveLastUsed();
        SetApplicationDataFolder(u"");
        ASSERT_TRUE(saved);
        ASSERT_TRUE(sk::test::WritePreset(u"Soft", u"Mine", sk::test::ScratchPresetFolder(dir_)));
    }
    void TearDown() override {
        if (!dir_.empty() && !std::getenv("SK_KEEP")) fs::remove_all(dir_);
    }

    // The program on `args` in a child process, allocation `failAt` of its start-up failing
    // (none for -1).
    Ended Run(const std::vector<std::string>& args, int64_t failAt) {
        const std::string result = dir_ + "/result.txt", errPath = dir_ + "/stderr.txt";
        fs::remove(result);
        std::cout.flush();
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(60);  // only guards a hang
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err < 0 || ::dup2(err, STDERR_FILENO) < 0 || ::chdir(dir_.c_str()) != 0) _exit(99);
            SetApplicationDataFolder(platform::Utf8ToUtf16(dir_ + "/cfg"));
            std::unique_ptr<parallel_sdk::x_device> device(CreateKernelDevice(u"SKLR"));
            SetImageDevice(device.get());
            Accept agreement;
            EndAtTheBatch progress(result);
            sk::ProgramServices services;
            services.makeImage = sk::MakeImageFileFactory(device.get());
            services.makeFunction = [](CApplication* app) {
                return std::make_unique<SchemaOnly>(app);
            };
            services.agreement = &agreement;
            services.progress = &progress;
            services.err = &std::cerr;
            services.instance.runtime_dir = dir_ + "/run";
            services.instance.display = "";
            services.instance.pause_before_send = false;
            // The window's start ends where the window would open.
            services.openDisplay = [] { return true; };
            services.showFilterWindow = [result](CApplication&) -> bool { Started(result); };
            services.showMessage = [](const std::string&) {};
            sk::test::FailingAllocations failing(failAt);
            g_failing = &failing;
            int status = 98;  // an exception that came out of the run
            try {
                status = sk::RunProgram(args, services);
            } catch (...) {
            }
            failing.End();
            std::cerr.flush();
            _exit(status);
        }
        Ended ended;
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return ended;
        ended.exited = WIFEXITED(status);
        ended.status = ended.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
        ended.err = ReadAll(errPath);
        std::istringstream said(ReadAll(result));
        if (said >> ended.counted) std::getline(said >> std::ws, ended.settings);
        return ended;
    }

    std::string dir_;
};

// Whether every line of `err` is one that a run out of memory at its start says: the memory
// under the photograph's (or the list file's) name or none, nothing filtered, the others not
// retouched.
bool SaysOnlyNotEnoughMemory(const std::string& err) {
    std::istringstream lines(err);
    bool memory = false;
    for (std::string line; std::getline(lines, line);) {
        const bool named = line == "silkenshade: not enough memory" ||
                           (line.rfind("silkenshade: ", 0) == 0 &&
                            (line.ends_with(".jpg: could not be opened: not enough memory") ||
                             line.ends_with("list.txt: not enough memory")));
        memory = memory || named;
        if (!named && line != "silkenshade: no image was filtered." &&
            !line.ends_with(": not retouched: the first photograph could not be opened, so none "
                            "was"))
            return false;
    }
    return memory;
}

// Allocations through the start-up fail one at a time, some 150 of them spread evenly over it
// (the first and the last among them), for each way of starting: photographs on the command
// line, a list file with a preset, and the window's start.
TEST_F(StartMemory, MemoryThatRunsOutAtTheStartIsNamedAndWritesNothing) {
    const struct {
        const char* what;
        std::vector<std::string> args;
    } starts[] = {
        {"headless", {"silkenshade", "-h", "first.jpg", "second.jpg"}},
        {"list file and preset", {"silkenshade", "-h", "-p", "1936028738", "-l", "list.txt"}},
        {"window", {"silkenshade", "first.jpg", "second.jpg"}},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.what);
        // The first start writes what the settings lack (the presets' migration); the next
        // ones find it there.
        ASSERT_EQ(Run(start.args, -1).status, kStarted);
        const std::map<std::string, std::string> before = FilesUnder(dir_);
        const Ended clean = Run(start.args, -1);
        ASSERT_TRUE(clean.exited && clean.status == kStarted) << clean.status << clean.err;
        ASSERT_EQ(clean.err, "");
        ASSERT_GT(clean.counted, 100);
        ASSERT_EQ(Changed(before, FilesUnder(dir_)), "");
        std::vector<int64_t> failing;
        for (int64_t at = 0; at < clean.counted; at += std::max<int64_t>(1, clean.counted / 150))
            failing.push_back(at);
        if (failing.back() != clean.counted - 1) failing.push_back(clean.counted - 1);
        int named = 0;
        for (const int64_t at : failing) {
            SCOPED_TRACE(testing::Message() << "allocation " << at << " of " << clean.counted);
            const Ended ended = Run(start.args, at);
            ASSERT_TRUE(ended.exited) << "ended by signal " << -ended.status << "\n" << ended.err;
            if (ended.status == kStarted) {
                // The failure was met and made up for: nothing of it shows.
                EXPECT_EQ(ended.err, "");
                EXPECT_EQ(ended.settings, clean.settings) << "the settings were read otherwise";
            } else {
                EXPECT_EQ(ended.status, 1) << ended.err;
                EXPECT_TRUE(SaysOnlyNotEnoughMemory(ended.err)) << ended.err;
                ++named;
            }
            EXPECT_EQ(Changed(before, FilesUnder(dir_)), "") << "written at the start";
            if (HasFailure()) return;
        }
        EXPECT_GT(named, 0);
    }
}

}  // namespace
