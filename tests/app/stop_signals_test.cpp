// Stop signals sent to the built program while it starts: from the first moment it answers
// signals, a stop ends it with exit status 1 and "cancelled", and nothing is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ipc/single_instance.h"
#include "tests/app/held_process.h"
#include "tests/app/program_fixture.h"
#include "tests/app/program_scratch.h"
#include "tests/support/photos.h"

namespace fs = std::filesystem;

namespace {

// Every file under `dir` (the runtime folder aside) with its content.
std::map<std::string, std::string> FilesUnder(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string path = e.path().string();
        if (path.rfind(dir + "/run", 0) == 0 || !e.is_regular_file()) continue;
        std::ifstream in(path, std::ios::binary);
        files[path.substr(dir.size())] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// One signal mask of /proc/<pid>/status ("SigCgt", "SigIgn"); none once the process is gone.
std::optional<unsigned long long> SignalMask(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 16);
    }
    return std::nullopt;
}

// Whether the process has ended (a zombie not yet waited for).
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() || text[end + 2] == 'Z' ||
           text[end + 2] == 'X';
}

// A writable copy of the sample portrait at `path`; the path, empty when it could not be made.
std::string CopyPortrait(const std::string& path) {
    return sk::test::CopyPhotoTo("portrait_grace_hopper_matplotlib.jpg", path);
}

// In a child process: runs the built program headless ("-h" and `args`) in the scratch folder
// `dir`, with its settings there, no standard input, its standard error into dir/stderr.txt,
// `environment` added and the stop signals at their defaults but `ignored` (none for 0).
// Returns only when the program cannot be run.
void ExecHeadless(const std::string& dir, const std::vector<std::string>& args,
                  const std::vector<std::pair<const char*, std::string>>& environment = {},
                  int ignored = 0) {
    const std::string cfg = dir + "/cfg", run = dir + "/run", err = dir + "/stderr.txt";
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || ::chdir(dir.c_str()) != 0) return;
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    for (const auto& [name, value] : environment) ::setenv(name, value.c_str(), 1);
    sk::test::DefaultStopSignals();
    if (ignored != 0) ::signal(ignored, SIG_IGN);
    std::vector<char*> argv = {const_cast<char*>(SK_PROGRAM), const_cast<char*>("-h")};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(SK_PROGRAM, argv.data());
}

bool Has(std::optional<unsigned long long> mask, int signal) {
    return mask && ((*mask >> (signal - 1)) & 1u);
}

class StopWhileStarting : public ProgramFixture {
  protected:
    // Starts the program headless on photo.jpg of the scratch folder and returns once it runs
    // the program's own code path (the exec has succeeded); its standard error goes to
    // stderr.txt.
    pid_t Launch() {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(ready[0]);
            ExecHeadless(dir_, {"photo.jpg"});
            const char failed = 1;
            [[maybe_unused]] ssize_t n = ::write(ready[1], &failed, 1);
            _exit(127);
        }
        ::close(ready[1]);
        char failed = 0;
        // End of file: the descriptor was closed by a successful exec.
        const ssize_t n = ::read(ready[0], &failed, 1);
        ::close(ready[0]);
        return n == 0 ? pid : -1;
    }
};

TEST_F(StopWhileStarting, EndsWithTheCancelledStatusAndWritesNothing) {
    const std::string photo = dir_ + "/photo.jpg";
    ASSERT_FALSE(CopyPortrait(photo).empty());
    const std::map<std::string, std::string> before = FilesUnder(dir_);
    const std::string lock = LockFile();

    // "Caught": as soon as the program catches the signal, which is before the linked
    // libraries' initialisers and its own start-up run. "Lock": once it holds the instance
    // lock, as /proc/locks shows; it is then held still and looked at, and the signal goes
    // before it runs on.
    const struct {
        const char* what;
        int signal;
        bool atLock;  // else as soon as caught
    } cases[] = {
        {"SIGTERM as soon as caught", SIGTERM, false},
        {"SIGINT as soon as caught", SIGINT, false},
        {"SIGHUP as soon as caught", SIGHUP, false},
        {"SIGTERM once it holds the instance lock", SIGTERM, true},
        {"SIGHUP once it holds the instance lock", SIGHUP, true},
    };
    int beforeStartUp = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lock);
        const pid_t pid = Launch();
        ASSERT_GT(pid, 0);
        int status = 0;
        bool held = false;
        if (c.atLock) {
            while (!Ended(pid) && sk::test::FlockOn(pid, lock) != sk::test::FlockState::kHeld)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            held = sk::test::HoldStill(pid, &status);
        } else {
            std::optional<unsigned long long> caught;
            while ((caught = SignalMask(pid, "SigCgt")) && !Has(caught, c.signal) && !Ended(pid))
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        // A test held up by a busy machine past the program's start-up cannot stop it there:
        // that case tells nothing. Its photograph goes back for the cases after it.
        const bool pastStartUp =
            held && ReadAll(dir_ + "/stderr.txt").find("Processing") != std::string::npos;
        if (c.atLock && (!held || pastStartUp)) {
            if (held) {
                sk::test::Resume(pid, c.signal);
                ::waitpid(pid, &status, 0);
            }
            CopyPortrait(photo);
            GTEST_LOG_(INFO) << c.what << ": the program was past its start-up";
            continue;
        }
        // The program's start-up ignores SIGPIPE; caught before it, the stop ends a program
        // that has not begun its own work.
        if (!c.atLock && !Has(SignalMask(pid, "SigIgn"), SIGPIPE)) ++beforeStartUp;
        if (held) {
            sk::test::Resume(pid, c.signal);
        } else {
            ::kill(pid, c.signal);
        }
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string err = ReadAll(dir_ + "/stderr.txt");
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << err;
        EXPECT_EQ(WEXITSTATUS(status), 1) << err;
        EXPECT_NE(err.find("cancelled"), std::string::npos) << err;
        // The photograph and its folder are as they were; so are the settings when the stop came
        // before the program's own work (later, a cancelled run keeps its settings as usual).
        std::map<std::string, std::string> after = FilesUnder(dir_);
        after.erase("/stderr.txt");
        std::map<std::string, std::string> expected = before;
        if (c.atLock) {
            const auto settings = [](const auto& f) { return f.first.rfind("/cfg/", 0) == 0; };
            std::erase_if(after, settings);
            std::erase_if(expected, settings);
        }
        for (const auto& [name, content] : after) {
            const auto was = expected.find(name);
            EXPECT_TRUE(was != expected.end() && was->second == content) << name << " written";
        }
        EXPECT_EQ(after.size(), expected.size());
        EXPECT_EQ(ReadAll(photo), before.at("/photo.jpg"));
    }
    // The handlers are there before the start-up: at least one of the three launches finds it
    // so (the initialisers take tens of milliseconds, which a poll now and then misses).
    EXPECT_GT(beforeStartUp, 0);
}

// A launch waits for the running instance as long as it runs (here the test holds its lock):
// it waits in a blocking lock request, which has no deadline, as /proc/locks shows. A stop ends
// the wait at once: by the handler's own message, with the lock still held.
TEST_F(StopWhileStarting, AStopEndsTheWaitForTheRunningInstanceAtOnce) {
    ASSERT_FALSE(CopyPortrait(dir_ + "/photo.jpg").empty());
    fs::create_directories(dir_ + "/run");
    platform::ipc::InstanceLock running(LockFile());
    ASSERT_TRUE(running.TryLock());
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const pid_t pid = Launch();
        ASSERT_GT(pid, 0);
        while (!Ended(pid) && sk::test::FlockOn(pid, LockFile()) != sk::test::FlockState::kWaiting)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0)
            << "ended without waiting: " << ReadAll(dir_ + "/stderr.txt");
        ::kill(pid, signal);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string err = ReadAll(dir_ + "/stderr.txt");
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << err;
        EXPECT_EQ(WEXITSTATUS(status), 1) << err;
        EXPECT_EQ(err, "silkenshade: cancelled; no image was changed.\n");
    }
}

// A stop signal ignored when the program is started (nohup ignores SIGHUP, a shell's background
// job SIGINT) stays ignored: sent while the batch works, the run goes on and saves every
// photograph. SIGTERM still stops such a run after the photograph in hand. The signal is sent
// once the program names its first photograph ("Processing 1 of 4"); it is held still there
// and looked at, and the signal goes before it runs on.
TEST_F(ProgramFixture, AStopSignalIgnoredAtStartStaysIgnored) {
    const std::vector<std::string> args = {"-p",     "1936028737", "p0.jpg",
                                           "p1.jpg", "p2.jpg",     "p3.jpg"};
    const struct {
        const char* what;
        int ignored, sent;
        bool stops;
    } cases[] = {
        {"SIGHUP ignored, SIGHUP sent", SIGHUP, SIGHUP, false},
        {"SIGINT ignored, SIGINT sent", SIGINT, SIGINT, false},
        {"SIGHUP ignored, SIGTERM sent", SIGHUP, SIGTERM, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string original;
        for (size_t i = 2; i < args.size(); ++i)
            original = ReadAll(CopyPortrait(dir_ + "/" + args[i]));
        ASSERT_FALSE(original.empty());
        fs::remove(dir_ + "/stderr.txt");  // what the run before said is not this run's
        const pid_t pid = fork();
        if (pid == 0) {
            ExecHeadless(dir_, args, {}, c.ignored);
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        while (!Ended(pid) &&
               ReadAll(dir_ + "/stderr.txt").find("Processing 1 of 4") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int status = 0;
        ASSERT_TRUE(sk::test::HoldStill(pid, &status))
            << "ended before the signal: " << ReadAll(dir_ + "/stderr.txt");
        const bool lastBegun =
            ReadAll(dir_ + "/stderr.txt").find("Processing 4 of 4") != std::string::npos;
        sk::test::Resume(pid, c.sent);
        const int exit = sk::test::WaitForExit(pid, std::chrono::minutes(5));
        const std::string err = ReadAll(dir_ + "/stderr.txt");
        if (!c.stops) {
            EXPECT_EQ(exit, 0) << err;
            EXPECT_EQ(err.find("cancelled"), std::string::npos) << err;
            for (size_t i = 2; i < args.size(); ++i)
                EXPECT_TRUE(ReadAll(dir_ + "/" + args[i]) != original) << args[i] << " not saved";
            continue;
        }
        EXPECT_EQ(exit, 1) << err;
        EXPECT_NE(err.find("cancelled"), std::string::npos) << err;
        if (!lastBegun) {
            EXPECT_TRUE(ReadAll(dir_ + "/" + args.back()) == original) << "the last was saved";
        }
    }
}

}  // namespace

#if defined(SK_STUCK_CALLS)
namespace {

using namespace std::chrono_literals;

// Runs of the built program with a library loaded before it (stuck_calls.c) that makes one of
// its calls on a photograph hang, as a call that never comes back: a stop ends the run all the
// same, with the cancelled status, leaving the photograph as it was or wholly written and no
// temporary file.
class StopWhileStuck : public ProgramFixture {
  protected:
    // Starts the program headless on `photo` of the scratch folder with `shim` making `call`
    // hang on it; its standard error goes to stderr.txt.
    pid_t Launch(const char* shim, const char* call, const std::string& photo) {
        fs::remove(Marker());
        const std::vector<std::pair<const char*, std::string>> environment = {
            {"LD_PRELOAD", shim},
            {"SK_STUCK_CALL", call},
            {"SK_STUCK_NAME", photo},
            {"SK_STUCK_MARKER", Marker()}};
        const pid_t pid = fork();
        if (pid == 0) {
            ExecHeadless(dir_, {photo}, environment);
            _exit(127);
        }
        return pid;
    }

    std::string Marker() const { return dir_ + "/stuck.marker"; }

    // Waits until the shim says the call is reached; false when the program ended first (its
    // status in `status`) or nothing came for minutes.
    bool WaitUntilStuck(pid_t pid, int* status) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!fs::exists(Marker())) {
            if (::waitpid(pid, status, WNOHANG) == pid) return false;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The temporary files of writes anywhere in the scratch folder.
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            if (name.find(".sk-") != std::string::npos) found.push_back(e.path().string());
        }
        return found;
    }

    // Runs the program with `call` of `photo` stuck (through the library `shim`), sends `signal`
    // once it is stuck and gives its exit status (-1 when it did not end within `limit`), its
    // standard error in stderr_. `whileStuck` looks at the folder before the signal.
    int StopWhenStuck(const char* shim, const char* call, const char* photo, int signal,
                      std::chrono::seconds limit, const std::function<void()>& whileStuck = {}) {
        const pid_t pid = Launch(shim, call, photo);
        if (pid <= 0) {
            ADD_FAILURE() << "the program did not start";
            return -1;
        }
        int status = 0;
        if (!WaitUntilStuck(pid, &status)) {
            ADD_FAILURE() << "never stuck: " << ReadAll(dir_ + "/stderr.txt");
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        if (whileStuck) whileStuck();
        ::kill(pid, signal);
        const int exit = sk::test::WaitForExit(pid, limit);
        stderr_ = ReadAll(dir_ + "/stderr.txt");
        return exit;
    }

    std::string CopyPortrait(const std::string& as) {
        const std::string path = dir_ + "/" + as;
        ::CopyPortrait(path);
        return ReadAll(path);
    }
};

// An open of the photograph that never returns: each stop signal ends the run.
TEST_F(StopWhileStuck, AnOpenThatNeverReturnsEndsAtAStop) {
    const std::string before = CopyPortrait("stuck.jpg");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        EXPECT_EQ(StopWhenStuck(SK_STUCK_CALLS, "open", "stuck.jpg", signal, 60s), 1) << stderr_;
        EXPECT_NE(stderr_.find("silkenshade: cancelled; images not yet saved are unchanged.\n"),
                  std::string::npos)
            << stderr_;
        EXPECT_TRUE(ReadAll(dir_ + "/stuck.jpg") == before) << "the photograph was changed";
        EXPECT_TRUE(Temporaries().empty());
    }
}

// The same without the tests' hook: the program's own grace period ends it.
TEST_F(StopWhileStuck, TheGracePeriodEndsARunThatAStopDidNotEnd) {
    const std::string before = CopyPortrait("stuck.jpg");
    EXPECT_EQ(StopWhenStuck(SK_STUCK_CALLS_OWN_GRACE, "open", "stuck.jpg", SIGTERM, 120s), 1)
        << stderr_;
    EXPECT_NE(stderr_.find("cancelled"), std::string::npos) << stderr_;
    EXPECT_TRUE(ReadAll(dir_ + "/stuck.jpg") == before) << "the photograph was changed";
}

// A save stuck after its temporary file was made (its sync never returns): the run ends, the
// temporary file goes and the photograph is as it was.
TEST_F(StopWhileStuck, AStuckSaveLeavesNoTemporaryFile) {
    const std::string before = CopyPortrait("photo.jpg");
    EXPECT_EQ(StopWhenStuck(SK_STUCK_CALLS, "fsync", "photo.jpg", SIGTERM, 60s,
                            [this] { EXPECT_EQ(Temporaries().size(), 1u); }),
              1)
        << stderr_;
    EXPECT_NE(stderr_.find("cancelled"), std::string::npos) << stderr_;
    EXPECT_TRUE(ReadAll(dir_ + "/photo.jpg") == before) << "the photograph was changed";
    EXPECT_TRUE(Temporaries().empty());
}

// A rename of the saved photograph over the old one that is in progress when the grace period
// ends is finished: the photograph is wholly the new one.
TEST_F(StopWhileStuck, ARenameInProgressIsFinished) {
    const std::string before = CopyPortrait("photo.jpg");
    ASSERT_EQ(RunProgram({"photo.jpg"}), 0) << stderr_;
    const std::string retouched = ReadAll(dir_ + "/photo.jpg");
    ASSERT_FALSE(retouched == before);
    CopyPortrait("photo.jpg");

    EXPECT_EQ(StopWhenStuck(SK_STUCK_CALLS, "rename", "photo.jpg", SIGTERM, 60s), 1) << stderr_;
    EXPECT_NE(stderr_.find("cancelled"), std::string::npos) << stderr_;
    EXPECT_TRUE(ReadAll(dir_ + "/photo.jpg") == retouched) << "not the retouched photograph";
    EXPECT_TRUE(Temporaries().empty());
}

// A stop while the last-used settings are written, after the photograph was saved: the write
// is finished whole, and the run ends with exit status 1 and "cancelled" as any stopped run
// does. The moment is the write's sync of its complete temporary file, or its rename; the
// program is held still there and the signal goes before it runs on. The program's own grace
// period stands (a stopped run that ends itself in time ends as it says).
TEST_F(StopWhileStuck, AStopDuringTheLastSettingsWriteEndsTheRunAsCancelled) {
    const std::string before = CopyPortrait("photo.jpg");
    const std::string lastUsed = sk::test::ScratchPresetFolder(dir_) + "/LastUsed.xml";
    ASSERT_EQ(RunProgram({"photo.jpg"}), 0) << stderr_;
    const std::string retouched = ReadAll(dir_ + "/photo.jpg");
    const std::string settings = ReadAll(lastUsed);
    ASSERT_FALSE(retouched == before);
    ASSERT_FALSE(settings.empty());

    const struct {
        const char* call;
        int signal;
    } cases[] = {{"fsync", SIGTERM}, {"fsync", SIGINT}, {"rename", SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.call << ", signal " << c.signal);
        CopyPortrait("photo.jpg");
        fs::remove(lastUsed);  // a file that would stay the same is not written at all
        fs::remove(Marker());
        const pid_t pid = fork();
        if (pid == 0) {
            ExecHeadless(dir_, {"photo.jpg"},
                         {{"LD_PRELOAD", SK_STUCK_CALLS_OWN_GRACE},
                          {"SK_STUCK_CALL", c.call},
                          {"SK_STUCK_NAME", "LastUsed.xml"},
                          {"SK_STUCK_MARKER", Marker()},
                          {"SK_STUCK_HOLD", "1"}});
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_TRUE(WaitUntilStuck(pid, &status)) << ReadAll(dir_ + "/stderr.txt");
        ASSERT_TRUE(sk::test::HoldStill(pid, &status));
        EXPECT_TRUE(ReadAll(dir_ + "/photo.jpg") == retouched) << "not saved before the stop";
        fs::remove(Marker());
        sk::test::Resume(pid, c.signal);
        EXPECT_EQ(sk::test::WaitForExit(pid, 120s), 1) << ReadAll(dir_ + "/stderr.txt");
        const std::string err = ReadAll(dir_ + "/stderr.txt");
        EXPECT_NE(err.find("silkenshade: cancelled; images not yet saved are unchanged.\n"),
                  std::string::npos)
            << err;
        EXPECT_TRUE(ReadAll(lastUsed) == settings) << "the settings write was not finished";
        EXPECT_TRUE(ReadAll(dir_ + "/photo.jpg") == retouched);
        EXPECT_TRUE(Temporaries().empty());
    }
}

}  // namespace
#endif
