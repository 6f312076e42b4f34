#include "app/program.h"
#include <optional>
#include "app/backends.h"
#include "app/standalone_application.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "compute/device.h"
#include "compute/ximage.h"
#include "engine/values/value_serializer.h"
#include "images/standalone_image.h"
#include "platform/text/utf.h"
#include "settings/generic_file.h"
#include "settings/parameter_schema.h"
#include "settings/presets.h"
#include "tests/app/large_photo.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/photos.h"
#include "usage/records.h"

namespace fs = std::filesystem;
using namespace sk;

namespace {

// What the fake images did, by path.
struct Disk {
    std::set<std::string> unreadable, unsavable, unwritable;
    std::set<std::string> damaged, changed, small;  // refused at load, at save; 300 x 200
    std::vector<std::string> saved, loaded;
    int live = 0;  // image objects alive
};

class FakeImage : public ImageFile {
  public:
    FakeImage(std::string path, Disk& disk, parallel_sdk::x_device* device)
        : path_(std::move(path)), disk_(disk), device_(device) {
        ++disk_.live;
    }
    ~FakeImage() override { --disk_.live; }
    const std::string& Path() const override { return path_; }
    bool Load() override {
        disk_.loaded.push_back(path_);
        if (disk_.unreadable.count(path_)) return false;
        if (!picture_) {
            picture_ = std::make_unique<xImage>(device_, nullptr, nullptr);
            if (disk_.small.count(path_)) {
                picture_->CreateOwned(300, 200, 1, true, true);
            } else {
                picture_->CreateOwned(400, 400, 1, true, true);
            }
        }
        return true;
    }
    xImage* FullPicture() override { return picture_.get(); }
    bool Save() override {
        refused_ = picture_ && disk_.changed.count(path_);
        if (!picture_ || disk_.unsavable.count(path_) || refused_) return false;
        disk_.saved.push_back(path_);
        return true;
    }
    void ReleaseFull() override { picture_.reset(); }
    std::string LastError() const override {
        return refused_ ? "changed on disk since it was opened" : "damaged file";
    }
    std::string WhyRefused() const override {
        return picture_ && disk_.damaged.count(path_)
                   ? "damaged JPEG data (Corrupt JPEG data: bad Huffman code)"
                   : "";
    }
    bool LastSaveRefused() const override { return refused_; }
    std::string WhyNotWritable() const override {
        return disk_.unwritable.count(path_) ? "only JPEG and TIFF files are written back" : "";
    }

  private:
    std::string path_;
    Disk& disk_;
    parallel_sdk::x_device* device_;
    std::unique_ptr<xImage> picture_;
    bool refused_ = false;
};

class FakeFunction : public CApplicationFunction {
  public:
    using CApplicationFunction::CApplicationFunction;
    const CSKApplicationMeta* GetMeta() const override { return &meta_; }
    bool BeginSession() override { return true; }
    bool RunOnCurrentImage(bool) override { return GetApplication()->GetSourceImage() != nullptr; }

  private:
    CSKApplicationMeta meta_;
};

class FixedPrompt : public AgreementPrompt {
  public:
    explicit FixedPrompt(bool accept) : accept_(accept) {}
    AgreementAnswer Ask(int) override {
        ++asked;
        whyAsked = whyAskedAgain_;
        return {accept_, 0};
    }
    const std::string& Command() const { return command_; }
    int asked = 0;
    std::string whyAsked;

  private:
    bool accept_;
};

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sk_program_XXXXXX";
        dir_ = mkdtemp(tmpl);
        SetApplicationDataFolder(platform::Utf8ToUtf16(dir_ + "/config"));
        fs::create_directories(dir_ + "/config");
        fs::create_directories(dir_ + "/run");
        chmod((dir_ + "/run").c_str(), 0700);
        device_.reset(parallel_sdk::CreateCpuDevice("test"));
        SetImageDevice(device_.get());  // the real image files decode on it
    }
    void TearDown() override {
        SetImageDevice(nullptr);
        SetApplicationDataFolder(u"");
        fs::remove_all(dir_);
    }

    // The window's answer (OK or Cancel) when a display is there; none without.
    std::optional<bool> windowAnswer_;
    int windowRuns_ = 0, windowPrompts_ = 0;

    int Run(std::vector<std::string> args, bool accept = true) {
        args.insert(args.begin(), argv0_);
        FixedPrompt prompt(accept);
        std::ostringstream progressOut;
        TerminalBatchProgress progress(progressOut);
        ProgramServices s;
        s.makeImage = [this](const std::string& path) {
            return std::make_unique<FakeImage>(path, disk_, device_.get());
        };
        if (realFiles_) s.makeImage = MakeImageFileFactory(device_.get());
        s.makeFunction = [](CApplication* app) { return std::make_unique<FakeFunction>(app); };
        s.agreement = terminal_ ? terminal_ : &prompt;
        s.progress = &progress;
        err_.str("");
        s.err = &err_;
        s.instance.runtime_dir = dir_ + "/run";
        s.instance.pause_before_send = false;
        s.instance.display = display_;
        s.instance.send_timeout_ms = sendTimeoutMs_;
        messages_.clear();
        if (windowAnswer_) {
            s.showMessage = [this](const std::string& text) { messages_.push_back(text); };
            s.openDisplay = [] { return true; };
            s.showFilterWindow = [this](CApplication& app) {
                ++windowRuns_;
                if (auto* files = dynamic_cast<CStandalonePluginApplication*>(&app))
                    windowCurrent_ = files->CurrentIndex();
                return *windowAnswer_;
            };
            s.windowAgreement = [this, accept](CApplication&) -> std::unique_ptr<AgreementPrompt> {
                ++windowPrompts_;
                return std::make_unique<FixedPrompt>(accept);
            };
        }
        const int status = RunProgram(args, s);
        asked_ = prompt.asked;
        whyAsked_ = prompt.whyAsked;
        command_ = prompt.Command();
        progress_ = progressOut.str();
        return status;
    }

    std::string Settings() const { return dir_ + "/config/Kestrivane/SK4/4.0/Settings"; }

    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Every file under the folder with its bytes.
    static std::map<std::string, std::string> Snapshot(const std::string& folder) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) {
                files[entry.path().string()] = "(folder)";
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return files;
    }

    std::string argv0_ = "silkenshade";
    std::string display_ = ":9";  // the display the launches are on
    // How long a launch waits for a running window's answer: only a case about a window that
    // does not answer waits briefly; a hand-over that must succeed waits as long as a hang guard.
    int sendTimeoutMs_ = 60000;
    AgreementPrompt* terminal_ = nullptr;  // instead of the fixed answer
    bool realFiles_ = false;               // the program's own image files, not the fakes
    std::string whyAsked_, command_;
    std::string dir_;
    std::unique_ptr<parallel_sdk::x_device> device_;
    Disk disk_;
    std::ostringstream err_;
    std::string progress_;
    int asked_ = 0;
    std::vector<std::string> messages_;
    int windowCurrent_ = -1;  // the image the window showed first
};

}  // namespace

TEST_F(ProgramTest, WithoutHeadlessTheMissingWindowIsSaid) {
    EXPECT_EQ(Run({"/p/a.jpg"}), 2);
    EXPECT_NE(err_.str().find("no display"), std::string::npos);
    EXPECT_EQ(disk_.live, 0);
    EXPECT_EQ(Run({"-h"}), 2);
    EXPECT_NE(err_.str().find("usage"), std::string::npos);
}

TEST_F(ProgramTest, WithADisplayTheWindowDecidesAndTheAgreementIsAWindow) {
    windowAnswer_ = true;
    EXPECT_EQ(Run({"/p/a.jpg", "/p/b.jpg"}), 0);
    EXPECT_EQ(windowRuns_, 1);
    EXPECT_EQ(windowPrompts_, 1);
    EXPECT_EQ(asked_, 0);  // not the terminal form
    EXPECT_EQ(disk_.saved, (std::vector<std::string>{"/p/a.jpg", "/p/b.jpg"}));

    disk_.saved.clear();
    windowAnswer_ = false;  // Cancel
    EXPECT_EQ(Run({"/p/a.jpg"}), 1);
    EXPECT_TRUE(disk_.saved.empty());

    // -h keeps the terminal form and never opens the window.
    windowRuns_ = windowPrompts_ = 0;
    EXPECT_EQ(Run({"-h", "/p/a.jpg"}), 0);
    EXPECT_EQ(windowRuns_, 0);
    EXPECT_EQ(windowPrompts_, 0);
    EXPECT_EQ(disk_.live, 0);
}

TEST_F(ProgramTest, HeadlessRunSavesEveryImageAndNamesTheFailures) {
    disk_.unreadable = {"/p/b.jpg"};
    disk_.unsavable = {"/p/c.jpg"};
    EXPECT_EQ(Run({"-h", "/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"}), 1);
    EXPECT_EQ(disk_.saved, (std::vector<std::string>{"/p/a.jpg", "/p/d.jpg"}));
    EXPECT_NE(err_.str().find("/p/b.jpg: could not be opened"), std::string::npos);
    EXPECT_NE(err_.str().find("/p/c.jpg: could not be saved"), std::string::npos);
    EXPECT_EQ(err_.str().find("a.jpg"), std::string::npos);
    EXPECT_NE(progress_.find("Processing 3 of 3 d.jpg..."), std::string::npos) << progress_;
    EXPECT_EQ(disk_.live, 0);
    // The agreement was asked once and stored: the next run does not ask again.
    EXPECT_EQ(asked_, 1);
    EXPECT_TRUE(fs::exists(dir_ + "/config/Kestrivane/SK4/4.0/Settings/Preferences.xml"));
    EXPECT_EQ(Run({"-h", "/p/a.jpg"}), 0);
    EXPECT_EQ(asked_, 0);
    EXPECT_EQ(err_.str(), "");
    // The first run made the previous version's preset folder when it looked for its presets.
    EXPECT_TRUE(fs::is_directory(dir_ + "/config/Kestrivane/SK3/3.0/Settings"));
}

// The progress counts the photographs processed, from 1 to their number: not one the window
// shows padlocked (it cannot be written back), nor, from its turn on, one that does not open.
TEST_F(ProgramTest, TheProgressCountsThePhotographsProcessed) {
    const struct {
        const char* what;
        bool window;
        std::set<std::string> unwritable, unreadable;
        std::vector<std::string> lines;
    } cases[] = {
        {"the window, the second padlocked",
         true,
         {"/p/b.jpg"},
         {},
         {"Processing 1 of 3 a.jpg...", "Processing 2 of 3 c.jpg...",
          "Processing 3 of 3 d.jpg..."}},
        {"the window, the first padlocked",
         true,
         {"/p/a.jpg"},
         {},
         {"Processing 1 of 3 b.jpg...", "Processing 2 of 3 c.jpg...",
          "Processing 3 of 3 d.jpg..."}},
        {"headless, the third does not open",
         false,
         {},
         {"/p/c.jpg"},
         {"Processing 1 of 4 a.jpg...", "Processing 2 of 4 b.jpg...",
          "Processing 3 of 3 d.jpg..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        windowAnswer_.reset();
        if (c.window) windowAnswer_ = true;
        disk_.unwritable = c.unwritable;
        disk_.unreadable = c.unreadable;
        std::vector<std::string> args = {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"};
        if (!c.window) args.insert(args.begin(), "-h");
        EXPECT_EQ(Run(args), 1) << err_.str();
        std::vector<std::string> lines;
        std::istringstream progress(progress_);
        for (std::string line; std::getline(progress, line);)
            if (line.rfind("Processing", 0) == 0) lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << progress_;
        EXPECT_EQ(disk_.saved.size(), 3u);
        disk_.saved.clear();
    }
}

TEST_F(ProgramTest, AFirstImageThatDoesNotOpenStartsNothing) {
    disk_.unreadable = {"/p/a.jpg"};
    EXPECT_EQ(Run({"-h", "/p/a.jpg", "/p/b.jpg"}), 1);
    EXPECT_NE(err_.str().find("/p/a.jpg: could not be opened: damaged file"), std::string::npos);
    EXPECT_TRUE(disk_.saved.empty());
    EXPECT_EQ(asked_, 0);
}

// With the window, a first photograph that does not open opens nothing: no window, one
// message naming it, status 1. One that opens but cannot be retouched is named in the window,
// which shows the next one; when none can, a message says why before the program ends.
TEST_F(ProgramTest, WithTheWindowAFirstPhotographThatDoesNotOpenOpensNothing) {
    windowAnswer_ = true;
    disk_.unreadable = {"/p/a.jpg"};
    disk_.small = {"/p/s.jpg"};
    EXPECT_EQ(Run({"/p/a.jpg", "/p/b.jpg"}), 1);
    EXPECT_EQ(windowRuns_ + windowPrompts_, 0);
    EXPECT_EQ(messages_, (std::vector<std::string>{
                             "a.jpg: could not be opened: damaged file\n"
                             "The first photograph could not be opened, so none was opened.\n"}));
    EXPECT_EQ(err_.str(),
              "silkenshade: /p/a.jpg: could not be opened: damaged file\n"
              "silkenshade: /p/b.jpg: not retouched: the first photograph could not be opened, so "
              "none was\n");
    EXPECT_EQ(disk_.loaded, (std::vector<std::string>{"/p/a.jpg"}));
    EXPECT_TRUE(disk_.saved.empty());
    EXPECT_EQ(disk_.live, 0);

    // The first opens but is too small: the window shows the second and names the first.
    EXPECT_EQ(Run({"/p/s.jpg", "/p/b.jpg"}), 1);
    EXPECT_EQ(windowRuns_, 1);
    EXPECT_EQ(windowCurrent_, 1);
    EXPECT_EQ(disk_.saved, (std::vector<std::string>{"/p/b.jpg"}));

    windowRuns_ = 0;
    disk_.saved.clear();
    EXPECT_EQ(Run({"/p/s.jpg"}), 1);
    EXPECT_EQ(windowRuns_, 0);
    EXPECT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].rfind("s.jpg: could not be filtered: the picture is 300 x 200", 0), 0u)
        << messages_[0];
    EXPECT_EQ(disk_.live, 0);
}

TEST_F(ProgramTest, DeclinedAgreementFiltersNothing) {
    EXPECT_EQ(Run({"-h", "/p/a.jpg"}, false), 1);
    EXPECT_NE(err_.str().find("agreement was not accepted"), std::string::npos);
    EXPECT_TRUE(disk_.saved.empty());
    // Nothing of the agreement was stored: the next run asks again.
    EXPECT_EQ(Run({"-h", "/p/a.jpg"}, false), 1);
    EXPECT_EQ(asked_, 1);
}

TEST_F(ProgramTest, ListFileGivesThePaths) {
    const std::string list = dir_ + "/list.txt";
    std::ofstream(list) << "first\t/p/x.jpg\n\n/p/y.jpg\n";
    EXPECT_EQ(Run({"-h", "-l", list}), 0);
    EXPECT_EQ(disk_.saved, (std::vector<std::string>{"/p/x.jpg", "/p/y.jpg"}));
    // Photographs beside a list file would be left out: refused before anything is opened.
    disk_.saved.clear();
    disk_.loaded.clear();
    EXPECT_EQ(Run({"-h", "-l", list, "/p/ignored.jpg"}), 2);
    EXPECT_NE(err_.str().find("silkenshade: -l " + list +
                              " and photographs on the command line cannot be used together"),
              std::string::npos)
        << err_.str();
    EXPECT_TRUE(disk_.loaded.empty());
    EXPECT_TRUE(disk_.saved.empty());
    EXPECT_EQ(Run({"-h", "-l", dir_ + "/missing.txt"}), 1);
    EXPECT_NE(err_.str().find("the list file could not be opened: No such file"),
              std::string::npos);
}

TEST_F(ProgramTest, APhotographNamedSeveralWaysIsRetouchedOnce) {
    const std::string a = dir_ + "/a.jpg", b = dir_ + "/b.jpg";
    for (const auto& p : {a, b}) std::ofstream(p) << "x";
    fs::create_directory(dir_ + "/sub");
    fs::create_symlink(a, dir_ + "/link.jpg");
    fs::create_hard_link(a, dir_ + "/hard.jpg");
    EXPECT_EQ(Run({"-h", a, dir_ + "/sub/../a.jpg", b, dir_ + "/link.jpg", dir_ + "/hard.jpg", b}),
              0);
    EXPECT_EQ(disk_.saved, (std::vector<std::string>{a, b}));
}

TEST_F(ProgramTest, AnImageThatCannotBeWrittenBackIsRefusedBeforeFiltering) {
    disk_.unwritable = {"/p/b.png"};
    EXPECT_EQ(Run({"-h", "/p/a.jpg", "/p/b.png", "/p/c.jpg"}), 1);
    EXPECT_NE(err_.str().find("/p/b.png: could not be saved: only JPEG and TIFF files are written "
                              "back"),
              std::string::npos);
    EXPECT_EQ(std::count(disk_.loaded.begin(), disk_.loaded.end(), "/p/b.png"), 0);
    EXPECT_EQ(disk_.saved, (std::vector<std::string>{"/p/a.jpg", "/p/c.jpg"}));
    // Alone, nothing is started at all.
    EXPECT_EQ(Run({"-h", "/p/b.png"}), 1);
    EXPECT_EQ(asked_, 0);
    // First, it opens: the run goes on without it.
    disk_.saved.clear();
    EXPECT_EQ(Run({"-h", "/p/b.png", "/p/c.jpg"}), 1);
    EXPECT_EQ(err_.str(),
              "silkenshade: /p/b.png: could not be saved: only JPEG and TIFF files are written "
              "back\n");
    EXPECT_EQ(disk_.saved, (std::vector<std::string>{"/p/c.jpg"}));
}

// Without its first photograph nothing is retouched: the photographs after it are named as
// not retouched, and why, so that the run does not read as one failure among photographs done.
TEST_F(ProgramTest, PhotographsAfterAFirstThatDoesNotOpenAreNamedAsNotRetouched) {
    const std::string notDone =
        ": not retouched: the first photograph could not be opened, so none was\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-h", "/p/a.jpg", "/p/b.jpg", "/p/c.jpg"},
         "silkenshade: /p/a.jpg: could not be opened: damaged file\n"
         "silkenshade: /p/b.jpg" +
             notDone + "silkenshade: /p/c.jpg" + notDone},
        {{"-h", "/p/a.jpg"}, "silkenshade: /p/a.jpg: could not be opened: damaged file\n"},
        // Also one that could not be written back.
        {{"-h", "/p/a.jpg", "/p/x.png", "/p/c.jpg"},
         "silkenshade: /p/a.jpg: could not be opened: damaged file\n"
         "silkenshade: /p/x.png" +
             notDone + "silkenshade: /p/c.jpg" + notDone},
    };
    disk_.unreadable = {"/p/a.jpg"};
    disk_.unwritable = {"/p/x.png"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " ... " + c.args.back());
        disk_.loaded.clear();
        EXPECT_EQ(Run(c.args), 1);
        EXPECT_EQ(err_.str(), c.err);
        EXPECT_EQ(disk_.loaded, (std::vector<std::string>{"/p/a.jpg"}));
        EXPECT_TRUE(disk_.saved.empty());
        EXPECT_EQ(asked_, 0);
    }
}

// A file that is not there, or is not a file, is named for what it is, whatever its name's
// extension; an existing file that is not JPEG or TIFF is not written back.
TEST_F(ProgramTest, AHeadlessRunNamesWhatAFileIs) {
    realFiles_ = true;
    fs::create_directory(dir_ + "/folder");
    fs::create_directory(dir_ + "/folder.jpg");
    std::ofstream(dir_ + "/notes.png") << "text";
    sk::test::CopyPhotoTo("portrait_astronaut_skimage.png", dir_ + "/face.png");
    const struct {
        const char* name;
        const char* why;
    } cases[] = {
        {"missing.png", "could not be opened: not found"},
        {"missing.jpg", "could not be opened: not found"},
        {"folder", "could not be opened: not a regular file"},
        {"folder.jpg", "could not be opened: not a regular file"},
        {"no/such/folder/a.tif", "could not be opened: not found"},
        {"notes.png", "could not be opened: not an image format this program reads"},
        {"face.png", "could not be saved: only JPEG and TIFF files are written back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ + "/" + c.name;
        EXPECT_EQ(Run({"-h", path}), 1);
        EXPECT_EQ(err_.str(), "silkenshade: " + path + ": " + c.why + "\n");
    }
    EXPECT_EQ(asked_, 0);
}

TEST_F(ProgramTest, AFailedSaveSaysWhy) {
    disk_.unsavable = {"/p/a.jpg"};
    EXPECT_EQ(Run({"-h", "/p/a.jpg"}), 1);
    EXPECT_NE(err_.str().find("/p/a.jpg: could not be saved: damaged file"), std::string::npos);
}

// Files left alone on purpose say so after the reason; a picture too small names the minimum;
// names are shown with their control bytes escaped.
TEST_F(ProgramTest, FilesLeftAsTheyAreSayWhyAndNamesCannotDriveTheTerminal) {
    disk_.damaged = {"/p/damaged.jpg"};
    disk_.changed = {"/p/changed.jpg"};
    disk_.small = {"/p/small.jpg"};
    disk_.unwritable = {"/p/\x1b[2J\x1b]0;x\x07.png"};
    EXPECT_EQ(Run({"-h", "/p/a.jpg", "/p/damaged.jpg", "/p/changed.jpg", "/p/small.jpg",
                   "/p/\x1b[2J\x1b]0;x\x07.png", "/p/\x1b[31m.jpg"}),
              1);
    const std::string err = err_.str();
    for (const char* line :
         {"silkenshade: /p/damaged.jpg: damaged JPEG data (Corrupt JPEG data: bad Huffman code): "
          "not saved\n",
          "silkenshade: /p/changed.jpg: changed on disk since it was opened: not saved\n",
          "silkenshade: /p/small.jpg: could not be filtered: the picture is 300 x 200 pixels, "
          "smaller than the 320 x 320 pixels the filter needs\n",
          "silkenshade: /p/\\x1b[2J\\x1b]0;x\\x07.png: could not be saved: only JPEG and TIFF "
          "files are written back\n"}) {
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    }
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_EQ(progress_.find('\x1b'), std::string::npos) << progress_;
    EXPECT_NE(progress_.find("Processing 3 of 3 \\x1b[31m.jpg..."), std::string::npos) << progress_;
    // Neither the damaged nor the small picture was filtered; only the good ones were saved.
    EXPECT_EQ(progress_.find("damaged.jpg"), std::string::npos) << progress_;
    EXPECT_EQ(progress_.find("small.jpg"), std::string::npos) << progress_;
    EXPECT_EQ(disk_.saved, (std::vector<std::string>{"/p/a.jpg", "/p/\x1b[31m.jpg"}));
}

TEST_F(ProgramTest, AListLineWithANulByteRefusesTheList) {
    const std::string list = dir_ + "/list.txt";
    std::ofstream(list) << "/p/a.jpg\n" << std::string("/p/photo.png\0.jpg\n", 18);
    EXPECT_EQ(Run({"-h", "-l", list}), 1);
    EXPECT_NE(err_.str().find("list.txt: a line holds a NUL byte, which no file name can contain"),
              std::string::npos)
        << err_.str();
    EXPECT_TRUE(disk_.loaded.empty());
}

TEST_F(ProgramTest, HandedOverPathsReachTheOpenImagesOnTheMainThread) {
    const std::string socket = dir_ + "/run/" + platform::ipc::SocketFileName(display_);
    auto lock = std::make_unique<platform::ipc::InstanceLock>(dir_ + "/run/lock");
    ASSERT_TRUE(lock->TryLock());
    OpenImageList images;
    const auto make = [this](const std::string& path) -> std::unique_ptr<ImageFile> {
        return std::make_unique<FakeImage>(path, disk_, device_.get());
    };
    const std::string a = dir_ + "/a.jpg", b = dir_ + "/b.jpg", B = dir_ + "/B.jpg";
    for (const auto& p : {a, b, B}) std::ofstream(p) << "x";
    images.push_back(make(a));
    CAddableStandalonePluginApplication app(&images, -1, false, std::move(lock), socket, make);
    app.Initialise(nullptr);
    EXPECT_EQ(app.RecordCount(), 1);

    app.BeforeMainDialog();  // serves the socket and releases the lock
    platform::ipc::InstanceLock other(dir_ + "/run/lock");
    EXPECT_TRUE(other.TryLock());
    other.Unlock();
    // Nothing is added behind the main thread's back, only when it takes the paths up.
    // A file that is not there, or is a folder, is taken up too, for the window to name.
    const std::string missing = dir_ + "/missing.jpg", folder = dir_ + "/config";
    ASSERT_TRUE(platform::ipc::SendPaths(socket, {a, b, B, b, missing, folder}));
    ASSERT_TRUE(platform::ipc::SendPaths(socket, {missing, folder}));
    for (int i = 0; i < 200 && images.size() == 1; ++i) usleep(5000);
    EXPECT_EQ(images.size(), 1u);
    app.AfterMainDialog();  // takes up what arrived
    // The open path is skipped; another capitalisation is another file; a path sent twice
    // (also one naming no file) is added once.
    ASSERT_EQ(images.size(), 5u);
    EXPECT_EQ(images[1]->Path(), b);
    EXPECT_EQ(images[2]->Path(), B);
    EXPECT_EQ(images[3]->Path(), missing);
    EXPECT_EQ(images[4]->Path(), folder);
    EXPECT_EQ(app.RecordCount(), 5);
    EXPECT_FALSE(fs::exists(socket));
}

// A launch with -h whose photographs went to a window open on its display says so (the exit
// status stays 0); one without a display never hands over; and a failed hand-over under -h
// speaks of no window.
TEST_F(ProgramTest, AHeadlessLaunchSaysWhereItsPhotographsWent) {
    const std::string a = dir_ + "/a.jpg";
    std::ofstream(a) << "x";
    std::vector<std::vector<std::string>> received;
    std::mutex mutex;
    platform::ipc::PathServer server(dir_ + "/run/" + platform::ipc::SocketFileName(":9"),
                                     [&](std::vector<std::string> p) {
                                         std::lock_guard lock(mutex);
                                         received.push_back(std::move(p));
                                     });
    ASSERT_TRUE(server.Start());

    display_ = "unix:9.0";
    EXPECT_EQ(Run({"-h", a}), 0);
    EXPECT_EQ(err_.str(),
              "silkenshade: the images went to the filter window already open on this display; "
              "they are retouched there when it is closed with OK, not by this command.\n");
    EXPECT_TRUE(disk_.loaded.empty());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(received, std::vector<std::vector<std::string>>{{a}});
    }

    // Without a display the launch retouches its photograph itself.
    display_ = "";
    EXPECT_EQ(Run({"-h", a}), 0);
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(disk_.saved, std::vector<std::string>{a});
    server.Stop();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(received.size(), 1u);
    }

    // A window that does not answer: the launch retouches its photograph itself and says so,
    // naming no window of its own.
    display_ = ":9";
    const sockaddr_un address = [&] {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = dir_ + "/run/" + platform::ipc::SocketFileName(":9");
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        return addr;
    }();
    const int silent = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    sendTimeoutMs_ = 1000;
    EXPECT_EQ(Run({"-h", a}), 0);
    EXPECT_EQ(err_.str(),
              "silkenshade: the running instance did not answer within 1 s (it is busy with "
              "other connections or not responding); the images are retouched by this "
              "command\n");
    EXPECT_EQ(disk_.saved.size(), 2u);
    close(silent);
}

TEST_F(ProgramTest, PresetOptionIsAppliedWhenTheLastUsedSettingsAreLoaded) {
    OpenImageList images;
    images.push_back(std::make_unique<FakeImage>("/p/a.jpg", disk_, device_.get()));
    for (int option : {-1, int(ParamIdOf("setC"))}) {
        SCOPED_TRACE(option);
        CStandalonePluginApplication app(&images, option, true);
        app.Initialise(std::make_unique<FakeFunction>(&app));
        app.LoadPresets(true);
        const CSDKValueList before = *app.GetSession().GetValueList();
        app.LoadLastUsed();
        EXPECT_TRUE(app.IsHeadless());
        const CSDKValueList& values = *app.GetSession().GetValueList();
        const CPreset* preset = app.GetPresets().FindPresetById(option);
        if (option == -1) {
            EXPECT_EQ(preset, nullptr);
            continue;
        }
        ASSERT_NE(preset, nullptr);
        EXPECT_EQ(values.Find(kRootParameterId)->GetDefaultValue(), option);
        int differing = 0;
        for (const CSDKValueData& d : preset->Entries()) {
            const CSDKValue* e = values.Find(d.key);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->GetValue(), d.GetValue());
            if (before.Find(d.key)->GetValue() != d.GetValue()) ++differing;
        }
        EXPECT_GT(differing, 0);  // the preset changed something
        // The snapshot for "Use Last Params" holds the preset's values.
        const CSDKValueData* first =
            app.GetSession().GetValueDataList()->Find(preset->Entries().front().key);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->GetValue(), preset->Entries().front().GetValue());
    }
}

// A Preferences.xml that cannot be read is named, its bytes stay in the settings folder, and the
// agreement says why it is asked for again: on the terminal, and in the window's message.
TEST_F(ProgramTest, UnreadablePreferencesAreNamedAndKept) {
    ASSERT_EQ(Run({"-h", "/p/a.jpg"}), 0);
    const std::string prefs = Settings() + "/Preferences.xml";
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window);
        std::ifstream in(prefs, std::ios::binary);
        const std::string whole(std::istreambuf_iterator<char>(in), {});
        ASSERT_GT(whole.size(), 1000u);
        const std::string half = whole.substr(0, whole.size() / 2);
        std::ofstream(prefs, std::ios::binary | std::ios::trunc) << half;
        if (window) windowAnswer_ = true;
        EXPECT_EQ(Run(window ? std::vector<std::string>{"/p/a.jpg"}
                             : std::vector<std::string>{"-h", "/p/a.jpg"}),
                  0);
        const std::string err = err_.str();
        EXPECT_NE(err.find("silkenshade: " + prefs +
                           ": could not be read: it is incomplete: it ends before its closing "
                           "</rdf:RDF> tag; its bytes were kept beside it as Preferences.xml."
                           "unreadable-"),
                  std::string::npos)
            << err;
        int kept = 0, intact = 0;
        for (const auto& [path, bytes] : Snapshot(Settings())) {
            if (path.find("Preferences.xml.unreadable-") == std::string::npos) continue;
            ++kept;
            intact += bytes == half;
        }
        EXPECT_EQ(kept, window ? 2 : 1);  // an earlier one is never replaced
        EXPECT_GE(intact, 1);
        if (window) {
            EXPECT_EQ(windowPrompts_, 1);
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_NE(messages_[0].find(prefs + ": could not be read"), std::string::npos);
            EXPECT_NE(messages_[0].find("So the licence agreement is asked for again."),
                      std::string::npos);
        } else {
            EXPECT_EQ(asked_, 1);
            EXPECT_EQ(whyAsked_, "the preferences could not be read (see above)");
        }
    }
    // Read again, the new file asks nothing and says nothing.
    EXPECT_EQ(Run({"-h", "/p/a.jpg"}), 0);
    EXPECT_EQ(asked_, 0);
    EXPECT_EQ(err_.str(), "");
}

// An element left open inside a whole Preferences.xml reads as missing: the rest is read, the
// agreement is not asked again, nothing is said and the file stays in place.
TEST_F(ProgramTest, PreferencesWithAnElementLeftOpenStayInPlace) {
    ASSERT_EQ(Run({"-h", "/p/a.jpg"}), 0);
    const std::string prefs = Settings() + "/Preferences.xml";
    std::string bytes = ReadAll(prefs);
    // The end tag of the window width's first item, as UTF-16 bytes.
    const std::u16string element = u"<cgs:" + ValueElementName(ParamIdOf("prWw")) + u">";
    const auto utf16 = [](std::u16string_view text) {
        std::string out;
        for (char16_t c : text) out += {char(c & 0xFF), char(c >> 8)};
        return out;
    };
    const size_t at = bytes.find(utf16(u"</rdf:_1>"), bytes.find(utf16(element)));
    ASSERT_NE(at, std::string::npos);
    bytes.erase(at, utf16(u"</rdf:_1>").size());
    std::ofstream(prefs, std::ios::binary | std::ios::trunc) << bytes;
    const auto before = Snapshot(Settings());
    EXPECT_EQ(Run({"-h", "/p/a.jpg"}), 0);
    EXPECT_EQ(asked_, 0);
    EXPECT_EQ(err_.str(), "");
    for (const auto& [path, kept] : Snapshot(Settings()))
        EXPECT_EQ(path.find(".unreadable-"), std::string::npos) << path;
    EXPECT_EQ(Snapshot(Settings()).size(), before.size());
}

// An unreadable last-used file or preset is named; the run goes on.
TEST_F(ProgramTest, UnreadableLastUsedAndPresetFilesAreNamed) {
    ASSERT_EQ(Run({"-h", "/p/a.jpg"}), 0);
    std::ofstream(Settings() + "/LastUsed.xml") << "";
    std::ofstream(Settings() + "/Mine_Warm.xml") << "<rdf:RDF>";
    EXPECT_EQ(Run({"-h", "/p/a.jpg"}), 0);
    EXPECT_NE(err_.str().find(Settings() + "/LastUsed.xml: could not be read: it is empty; its "
                                           "bytes were kept beside it as LastUsed.xml.unreadable-"),
              std::string::npos)
        << err_.str();
    EXPECT_NE(
        err_.str().find(Settings() + "/Mine_Warm.xml: could not be read: it is incomplete: it ends "
                                     "before its closing </rdf:RDF> tag; the preset is left out"),
        std::string::npos)
        << err_.str();
    EXPECT_EQ(asked_, 0);
    EXPECT_EQ(disk_.saved.size(), 2u);
}

// "-p" with an id that names no preset, or a preset file that cannot be read, is refused with
// the usage status before anything is opened or written.
TEST_F(ProgramTest, APresetOptionNamingNoPresetChangesNothing) {
    ASSERT_EQ(Run({"-h", "/p/a.jpg"}), 0);
    auto preset = [](const std::string& id) {
        return "<rdf:RDF><cgs:ID>" + id +
               "</cgs:ID><cgs:Name>Mine</cgs:Name><cgs:V_1937012302>3</cgs:V_1937012302>"
               "</rdf:RDF>";
    };
    std::ofstream(Settings() + "/G_Mine.xml") << preset("777");
    std::ofstream(Settings() + "/G_Cut.xml") << preset("888").substr(0, 40);
    std::ofstream(Settings() + "/Preferences.xml") << "";  // named, and only read: it stays
    windowAnswer_ = true;
    const auto before = Snapshot(dir_ + "/config");
    struct Case {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"-h", "-p", "12345", "/p/a.jpg"}, "-p 12345: no preset has this id"},
        {{"-h", "-p", "word", "/p/a.jpg"}, "-p word: no preset has this id"},
        {{"-h", "-p", "-2", "/p/a.jpg"}, "-p -2: no preset has this id"},
        {{"-p", "888", "/p/a.jpg"}, "/G_Cut.xml: could not be read: it is incomplete"},
        {{"-h", "-p", "12345", "-l", dir_ + "/absent.txt"}, "-p 12345: no preset has this id"},
    };
    disk_.loaded.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        EXPECT_EQ(Run(c.args), 2);
        EXPECT_NE(err_.str().find(c.said), std::string::npos) << err_.str();
        EXPECT_NE(
            err_.str().find(Settings() + "/Preferences.xml: could not be read: it is empty\n"),
            std::string::npos)
            << err_.str();
        EXPECT_NE(err_.str().find("\n  1936028737  Default\n  1936028738  Smoothing: Normal\n"),
                  std::string::npos)
            << err_.str();
        EXPECT_TRUE(disk_.loaded.empty());
        EXPECT_EQ(asked_ + windowPrompts_ + windowRuns_, 0);
        EXPECT_TRUE(Snapshot(dir_ + "/config") == before);
    }
    // A factory preset's id and a user preset's id are taken.
    windowAnswer_.reset();
    EXPECT_EQ(Run({"-h", "-p", "1936028739", "/p/a.jpg"}), 0) << err_.str();
    EXPECT_EQ(Run({"-h", "-p", "777", "/p/a.jpg"}), 0) << err_.str();
}

// The first photograph decides by whether it opens, whatever its name or kind, also as the first
// line of a list file: when it does not, nothing is retouched (the later files keep their bytes)
// and each later one is named as not retouched. One that opens starts the run, also when it
// cannot be written back: it is named, and the others are retouched.
TEST_F(ProgramTest, TheFirstPhotographDecidesByWhetherItOpensWhateverItsKind) {
    realFiles_ = true;
    const std::string d = dir_ + "/";
    ASSERT_TRUE(sk::test::WriteLargePhoto(d + "b.jpg", 400, 400));
    ASSERT_TRUE(sk::test::WriteLargePhoto(d + "c.jpg", 400, 400));
    sk::test::CopyPhotoTo("portrait_astronaut_skimage.png", d + "face.png");
    fs::create_directory(d + "folder");
    std::ofstream(d + "empty.png").close();
    std::ofstream(d + "notes.txt") << "eggs, flour, milk";
    const std::vector<std::string> later = {d + "b.jpg", d + "face.png", d + "c.jpg"};
    std::map<std::string, std::string> bytes;
    for (const std::string& path : later) bytes[path] = ReadAll(path);
    const struct {
        const char* first;
        const char* why;
        bool listed;  // the first line of a list file, the others after it
    } cases[] = {
        {"missing.png", "not found", false},
        {"missing.jpg", "not found", false},
        {"folder", "not a regular file", false},
        {"empty.png", "the file is empty", false},
        {"notes.txt", "not an image format this program reads", false},
        {"missing.png", "not found", true},
        {"folder", "not a regular file", true},
        {"empty.png", "the file is empty", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + (c.listed ? " (listed)" : ""));
        std::vector<std::string> args{"-h"};
        if (c.listed) {
            std::ofstream list(d + "list.txt");
            list << d + c.first << "\n";
            for (const std::string& path : later) list << path << "\n";
            args.insert(args.end(), {"-l", d + "list.txt"});
        } else {
            args.push_back(d + c.first);
            args.insert(args.end(), later.begin(), later.end());
        }
        EXPECT_EQ(Run(args), 1);
        std::string expected =
            "silkenshade: " + d + c.first + ": could not be opened: " + c.why + "\n";
        for (const std::string& path : later)
            expected += "silkenshade: " + path +
                        ": not retouched: the first photograph could not be opened, so none was\n";
        EXPECT_EQ(err_.str(), expected);
        for (const std::string& path : later) EXPECT_TRUE(ReadAll(path) == bytes[path]) << path;
        EXPECT_EQ(asked_, 0);
    }

    EXPECT_EQ(Run({"-h", d + "face.png", d + "b.jpg"}), 1);
    EXPECT_EQ(err_.str(), "silkenshade: " + d +
                              "face.png: could not be saved: only JPEG and TIFF files are written "
                              "back\n");
    EXPECT_TRUE(ReadAll(d + "face.png") == bytes[d + "face.png"]);
    EXPECT_FALSE(ReadAll(d + "b.jpg") == bytes[d + "b.jpg"]) << "b.jpg was not retouched";
    EXPECT_TRUE(ReadAll(d + "c.jpg") == bytes[d + "c.jpg"]);
}

// "-p -1" asks for no preset: the run goes on with the last-used settings as they are, with and
// without the window. Other ids that name no preset are refused.
TEST_F(ProgramTest, PresetIdMinusOneAppliesNone) {
    ASSERT_EQ(Run({"-h", "/p/a.jpg"}), 0);
    const std::string lastUsed = Settings() + "/LastUsed.xml";
    const std::string plain = ReadAll(lastUsed);
    ASSERT_FALSE(plain.empty());
    const struct {
        std::vector<std::string> args;
        bool window;
        int status;
    } cases[] = {
        {{"-h", "-p", "-1", "/p/a.jpg"}, false, 0},
        {{"-p", "-1", "/p/a.jpg"}, true, 0},
        {{"-h", "-p", "-1", "-l", dir_ + "/list.txt"}, false, 0},
        {{"-h", "-p", "-2", "/p/a.jpg"}, false, 2},
        {{"-h", "-p", "0", "/p/a.jpg"}, false, 2},
        {{"-h", "-p", "none", "/p/a.jpg"}, false, 2},
    };
    std::ofstream(dir_ + "/list.txt") << "/p/a.jpg\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2] + (c.window ? " (window)" : ""));
        if (c.window) {
            windowAnswer_ = true;
        } else {
            windowAnswer_.reset();
        }
        disk_.saved.clear();
        EXPECT_EQ(Run(c.args), c.status) << err_.str();
        if (c.status == 0) {
            EXPECT_EQ(err_.str(), "");
            EXPECT_EQ(disk_.saved, (std::vector<std::string>{"/p/a.jpg"}));
        } else {
            EXPECT_NE(err_.str().find("no preset has this id"), std::string::npos) << err_.str();
            EXPECT_TRUE(disk_.saved.empty());
        }
        EXPECT_TRUE(ReadAll(lastUsed) == plain) << "the settings changed";
    }
    // A preset's id does change them.
    windowAnswer_.reset();
    EXPECT_EQ(Run({"-h", "-p", "1936028741", "/p/a.jpg"}), 0);
    EXPECT_FALSE(ReadAll(lastUsed) == plain);
}

// The first-run advice names the program as it was started, so that it can be run as shown.
TEST_F(ProgramTest, TheAdviceNamesTheProgramAsItWasStarted) {
    fs::remove_all(dir_ + "/config");
    std::istringstream in;
    std::ostringstream out;
    TerminalAgreementPrompt terminal("AGREEMENT", in, out, false);
    terminal_ = &terminal;
    struct Case {
        std::string argv0, command;
    } cases[] = {
        {"/opt/sk/build/app/silkenshade", "/opt/sk/build/app/silkenshade"},
        {"./build/app/silkenshade", "./build/app/silkenshade"},
        {"/my photos/sk", "'/my photos/sk'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv0);
        argv0_ = c.argv0;
        out.str("");
        EXPECT_EQ(Run({"-h", "/p/a.jpg"}), 1);
        EXPECT_NE(out.str().find("\n    " + c.command + " -h photo.jpg\n"), std::string::npos)
            << out.str();
    }
    // A bare name that does not start this program on the PATH is replaced by its path.
    argv0_ = "silkenshade-not-on-the-path";
    terminal_ = nullptr;
    Run({"-h", "/p/a.jpg"}, false);
    EXPECT_EQ(command_, fs::read_symlink("/proc/self/exe").string());
    // The presets are migrated before the agreement is asked for.
    EXPECT_TRUE(fs::is_directory(dir_ + "/config/Kestrivane/SK3/3.0/Settings"));
}

// Preferences without the usage-data consent count it as refused: an agreement accepted before
// is not asked for again, so a run without a terminal goes on. An undecided consent (-1) still
// asks, and the message says that only the usage-data question is open.
TEST_F(ProgramTest, PreferencesWithoutTheConsentDoNotAskTheAgreementAgain) {
    std::istringstream in;
    std::ostringstream out;
    TerminalAgreementPrompt terminal("AGREEMENT", in, out, false);  // no terminal to ask on
    terminal_ = &terminal;
    const std::u16string element = ValueElementName(ParamIdOf("prDc"));
    struct Case {
        const char* what;
        std::optional<int> prLa, prDc;  // nothing: the element is taken out of the file
        bool asked;
        const char* said;  // the start of the message when asked
    } cases[] = {
        {"accepted, no consent in the file", 1, std::nullopt, false, ""},
        {"accepted, consent refused", 1, 0, false, ""},
        {"accepted, consent given", 1, 1, false, ""},
        {"accepted, consent not asked yet", 1, -1, true,
         "silkenshade: the licence agreement has been accepted, but the question on sending "
         "usage data has not been answered yet, and there is no terminal to ask.\n"},
        {"nothing in the file", std::nullopt, std::nullopt, true,
         "silkenshade: the licence agreement has not been accepted yet, and there is no "
         "terminal to ask.\n"},
        {"not accepted, no consent in the file", 0, std::nullopt, true,
         "silkenshade: the licence agreement has not been accepted yet, and there is no "
         "terminal to ask.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPreferences prefs;
        CSKApplicationMeta().RegisterPreferences(prefs);
        prefs.SetValue(ParamIdOf("prIm"), 1);
        prefs.SetValue(ParamIdOf("prLa"), c.prLa.value_or(0));
        prefs.SetValue(ParamIdOf("prDc"), c.prDc.value_or(0));
        ASSERT_TRUE(CPreferencesFile().Save(prefs));
        const std::string path = Settings() + "/Preferences.xml";
        std::u16string text;
        CGenericFile raw;
        raw.AssignPath(platform::Utf8ToUtf16(path));
        ASSERT_TRUE(raw.ReadText16(text));
        for (const auto& [id, value] :
             {std::pair{ParamIdOf("prLa"), c.prLa}, std::pair{ParamIdOf("prDc"), c.prDc}}) {
            if (value) continue;
            const std::u16string name = ValueElementName(id);
            const size_t begin = text.find(u"<cgs:" + name + u">");
            const std::u16string close = u"</cgs:" + name + u">\r\n";
            const size_t end = text.find(close);
            ASSERT_TRUE(begin != std::u16string::npos && end != std::u16string::npos);
            text.erase(begin, end + close.size() - begin);
        }
        ASSERT_TRUE(raw.WriteText(text));
        out.str("");
        disk_.saved.clear();
        EXPECT_EQ(Run({"-h", "/p/a.jpg"}), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(out.str().rfind(c.said, 0), 0u) << out.str();
            // Nobody was asked, so nothing was refused: the run does not say it was.
            EXPECT_EQ(err_.str(), "silkenshade: no image was filtered.\n");
        } else
            EXPECT_EQ(out.str().find("licence agreement"), std::string::npos) << out.str();
        EXPECT_EQ(disk_.saved,
                  c.asked ? std::vector<std::string>{} : std::vector<std::string>{"/p/a.jpg"});
    }
}

// A settings file that cannot be written ends no run by a signal and leaves nothing behind: it
// is named like a photograph that could not be saved, and the exit status says the run failed,
// whether or not its photographs were saved.
// The user's own copies beside the settings files are never taken for the program's leftovers;
// only a temporary file a killed write left behind goes.
TEST_F(ProgramTest, TheUsersCopiesBesideTheSettingsFilesSurviveRuns) {
    ASSERT_EQ(Run({"-h", "/p/a.jpg"}), 0);
    const std::string folder = Settings() + "/";
    const std::string lastUsed = ReadAll(folder + "LastUsed.xml");
    ASSERT_FALSE(lastUsed.empty());
    const std::vector<std::string> copies = {"Preferences.xml.backup", "LastUsed.xml.backup",
                                             "LastUsed.xml.old",       "LastUsed.xml.copy01",
                                             "LastUsed.xml.Ab3xYz",    ".LastUsed.xml.backup",
                                             ".LastUsed.xml.Ab3xYz"};
    for (const std::string& name : copies) std::ofstream(folder + name) << lastUsed;
    std::ofstream(folder + ".LastUsed.xml.sk-Ab3xYz") << "left by a killed write";
    // Another preset's settings, so that LastUsed.xml is written again (a file that would not
    // change is not written, and its leftovers stay until it is).
    for (int run = 0; run < 2; ++run) ASSERT_EQ(Run({"-h", "-p", "1936028741", "/p/a.jpg"}), 0);
    for (const std::string& name : copies) EXPECT_EQ(ReadAll(folder + name), lastUsed) << name;
    EXPECT_FALSE(fs::exists(folder + ".LastUsed.xml.sk-Ab3xYz"));
}

TEST_F(ProgramTest, ASettingsFileThatCannotBeWrittenIsNamed) {
    ASSERT_EQ(Run({"-h", "/p/a.jpg"}), 0);
    const std::string lastUsed = Settings() + "/LastUsed.xml";
    const auto before = Snapshot(Settings());
    for (const bool photographSaved : {false, true}) {
        SCOPED_TRACE(photographSaved ? "the photograph saved" : "the only photograph refused");
        if (photographSaved)
            disk_.unsavable.clear();
        else
            disk_.unsavable.insert("/p/a.jpg");
        // The file-size limit is the process's: the run goes on in a child. Another preset's
        // settings make new contents for LastUsed.xml.
        const sk::test::LimitedRun run =
            sk::test::RunUnderFileSizeLimit(1024, [&](std::string* said) {
                const int status = Run({"-h", "-p", "1936028741", "/p/a.jpg"});
                *said = err_.str();
                return status;
            });
        ASSERT_TRUE(run.exited) << "ended by signal " << run.code;
        EXPECT_EQ(run.code, 1);
        const std::string& said = run.said;
        EXPECT_NE(said.find("silkenshade: " + lastUsed +
                            ": could not be saved: the new file could not be written: the file "
                            "would be too large; the file is left as it was\n"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("/p/a.jpg") != std::string::npos, !photographSaved) << said;
        EXPECT_TRUE(Snapshot(Settings()) == before);  // nothing left behind, nothing changed
    }

    // A settings folder that cannot be made: a regular file has its name (whoever runs the
    // test). Every settings file is named once, on standard error and in the window's message.
    disk_.unsavable.clear();
    fs::remove_all(Settings());
    std::ofstream(Settings()) << "not a folder";
    const std::string why = ": could not be saved: the folder " + Settings() +
                            " could not be made: a file that is not a folder has its name\n";
    const std::string named =
        Settings() + "/Preferences.xml" + why + Settings() + "/LastUsed.xml" + why;
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "with the window" : "headless");
        if (window) windowAnswer_ = true;
        EXPECT_EQ(Run(window ? std::vector<std::string>{"/p/a.jpg"}
                             : std::vector<std::string>{"-h", "/p/a.jpg"}),
                  1);
        std::string said = err_.str();
        for (size_t at = 0; (at = said.find("silkenshade: ", at)) != std::string::npos;)
            said.erase(at, 13);
        EXPECT_EQ(said, named);
        if (window) {
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_EQ(messages_[0], named);
        }
        EXPECT_EQ(ReadAll(Settings()), "not a folder");
    }
}

// A settings file kept as a symbolic link that leads to no file (a loop, or a link that names
// nothing) or to a folder is read as missing and left as it is: the photograph is retouched with
// the defaults, the link is named as a settings file that could not be saved, and the run fails,
// with the window as without. A preset file of that kind is neither read nor written, so nothing
// is said. A read-only settings file, or a link to one, is read, named in the same way and left
// byte for byte, when the run would change its bytes (here a line break after its end); one
// that holds just what the run writes is left alone and nothing fails.
TEST_F(ProgramTest, SettingsLinksThatLeadNowhereAreNamedAndLeft) {
    ASSERT_EQ(Run({"-h", "/p/a.jpg"}), 0);
    std::map<std::string, std::string> written;  // the settings files as a run writes them
    for (const std::string name : {"Preferences.xml", "LastUsed.xml"})
        written[name] = ReadAll(Settings() + "/" + name);
    // Each name in the settings folder, with the text of a link ("" for anything else).
    const auto names = [this] {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::directory_iterator(Settings()))
            found[entry.path().filename().string()] =
                entry.is_symlink() ? fs::read_symlink(entry.path()).string() : "";
        return found;
    };
    enum class Shape { kLoop, kDangling, kLinkToFolder, kReadOnly, kLinkToReadOnly, kUnchanged };
    const struct Way {
        Shape shape;
        const char* what;
        std::string why;
    } ways[] = {
        {Shape::kLoop, "loop",
         "it is a symbolic link that cannot be followed: Too many levels of symbolic links"},
        {Shape::kDangling, "dangling", "it is a symbolic link that names no file"},
        {Shape::kLinkToFolder, "link to a folder", "it is a symbolic link to a folder"},
        {Shape::kReadOnly, "read-only", "it is read-only; the file is left as it was"},
        {Shape::kLinkToReadOnly, "link to a read-only file",
         "it is read-only; the file is left as it was"},
        {Shape::kUnchanged, "read-only, as the run writes it", ""},
    };
    const std::string elsewhere = dir_ + "/dotfiles";
    for (const std::string kind : {"Preferences.xml", "LastUsed.xml", "Mine_Warm.xml"}) {
        const std::string link = Settings() + "/" + kind;
        const bool preset = kind == "Mine_Warm.xml";
        for (const Way& way : ways) {
            const bool unchanged = way.shape == Shape::kUnchanged;
            const bool readOnly =
                way.shape == Shape::kReadOnly || way.shape == Shape::kLinkToReadOnly || unchanged;
            if (preset && readOnly) {
                continue;  // a run writes no preset
            }
            for (const bool window : {false, true}) {
                SCOPED_TRACE(kind + ", " + way.what +
                             (window ? ", with the window" : ", headless"));
                fs::remove(link);
                fs::remove(link + ".loop");
                fs::remove_all(elsewhere);
                fs::create_directories(elsewhere);
                // The file a read-only row keeps: the settings file itself, or the one linked.
                const std::string file =
                    way.shape == Shape::kReadOnly || unchanged ? link : elsewhere + "/" + kind;
                // A line break (UTF-16) after the document's end: read the same, other bytes.
                const std::string kept =
                    unchanged ? written[kind] : written[kind] + std::string("\r\0\n\0", 4);
                switch (way.shape) {
                    case Shape::kLoop:
                        fs::create_symlink(kind + ".loop", link);
                        fs::create_symlink(kind, link + ".loop");
                        break;
                    case Shape::kDangling:
                        fs::create_symlink("missing/" + kind, link);
                        break;
                    case Shape::kLinkToFolder:
                        fs::create_symlink(elsewhere, link);
                        break;
                    case Shape::kReadOnly:
                    case Shape::kLinkToReadOnly:
                    case Shape::kUnchanged:
                        std::ofstream(file, std::ios::binary) << kept;
                        ::chmod(file.c_str(), 0444);
                        if (way.shape == Shape::kLinkToReadOnly) {
                            fs::create_symlink(file, link);
                        }
                        break;
                }
                const auto before = names();
                windowAnswer_.reset();
                if (window) {
                    windowAnswer_ = true;
                }
                disk_.saved.clear();
                // Preferences that were read have nothing new to write without the window.
                const bool saved =
                    !preset && !unchanged && (window || !readOnly || kind != "Preferences.xml");
                EXPECT_EQ(Run(window ? std::vector<std::string>{"/p/a.jpg"}
                                     : std::vector<std::string>{"-h", "/p/a.jpg"}),
                          saved ? 1 : 0);
                const std::string named =
                    saved ? link + ": could not be saved: " + way.why + "\n" : "";
                EXPECT_EQ(err_.str(), saved ? "silkenshade: " + named : "");
                if (window) {
                    EXPECT_EQ(messages_, saved ? std::vector<std::string>{named}
                                               : std::vector<std::string>{});
                }
                EXPECT_EQ(names(), before);
                if (readOnly) {
                    EXPECT_TRUE(ReadAll(file) == kept);
                }
                if (way.shape == Shape::kLinkToFolder) {
                    EXPECT_TRUE(fs::is_empty(elsewhere));
                }
                EXPECT_EQ(disk_.saved, std::vector<std::string>{"/p/a.jpg"});
            }
        }
        fs::remove(link);
        fs::remove(link + ".loop");
        if (written.count(kind)) std::ofstream(link, std::ios::binary) << written[kind];
    }
}

// The usage log is written by a writer of its own: at the file-size limit it stops growing and
// the program goes on.
TEST_F(ProgramTest, AUsageLogAtTheFileSizeLimitDoesNotEndTheProgram) {
    const std::u16string log = platform::Utf8ToUtf16(dir_ + "/usage/log.txt");
    const sk::test::LimitedRun run = sk::test::RunUnderFileSizeLimit(256, [&](std::string*) {
        for (int i = 0; i < 20; ++i) WriteEventRecord(log, u"event", {});
        return 0;
    });
    ASSERT_TRUE(run.exited) << "ended by signal " << run.code;
    EXPECT_EQ(run.code, 0);
    EXPECT_LE(fs::file_size(dir_ + "/usage/log.txt"), 256u);
}
