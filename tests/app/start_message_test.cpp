// The filter window's start on real files, on the headless window system: every photograph
// that cannot be worked on is named in one message once the window runs, whatever its place on
// the command line, and its thumbnail's tooltip gives the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/backends.h"
#include "app/filter_window_run.h"
#include "app/program.h"
#include "compute/device.h"
#include "dialogs/dialog_host.h"
#include "filterwindow/filter_mob.h"
#include "images/standalone_image.h"
#include "platform/text/utf.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/window_system.h"
#include "settings/parameter_schema.h"
#include "tests/support/photos.h"
#include "toolkit/image_strip.h"

namespace fs = std::filesystem;

namespace {

class MetaOnlyFunction : public CApplicationFunction {
  public:
    using CApplicationFunction::CApplicationFunction;
    const CSKApplicationMeta* GetMeta() const override { return &meta_; }
    bool BeginSession() override { return true; }
    bool RunOnCurrentImage(bool) override { return false; }

  private:
    CSKApplicationMeta meta_;
};

class AcceptingPrompt : public sk::AgreementPrompt {
  public:
    sk::AgreementAnswer Ask(int) override { return {true, 0}; }
};

class StartMessageTest : public ::testing::Test {
  protected:
    StartMessageTest() : loop_(platform::ClockKind::Virtual) {}
    void SetUp() override {
        char pattern[] = "/tmp/sk_start_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ + "/config");
        fs::create_directories(dir_ + "/run");
        ::chmod((dir_ + "/run").c_str(), 0700);
        previousFolder_ = SetApplicationDataFolder(platform::Utf8ToUtf16(dir_ + "/config"));
        device_.reset(parallel_sdk::CreateCpuDevice("test"));
        SetImageDevice(device_.get());
        // A good photograph, one cut off inside its header's tables and an empty file.
        const std::string photo = sk::test::PhotoPath("group_face-api_sample1.jpg");
        ASSERT_FALSE(photo.empty());
        fs::copy_file(photo, dir_ + "/good.jpg");
        std::ifstream in(photo, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        std::ofstream(dir_ + "/truncated.jpg", std::ios::binary) << bytes.substr(0, 400);
        std::ofstream(dir_ + "/empty.jpg", std::ios::binary).close();
        sk::g_DialogMessageBox = [this](CGenericControl*, const std::u16string& text, unsigned) {
            messages_.push_back(platform::Utf16ToUtf8(text));
            return 1;
        };
    }
    void TearDown() override {
        sk::g_DialogMessageBox = nullptr;
        SetImageDevice(nullptr);
        SetApplicationDataFolder(previousFolder_);
        fs::remove_all(dir_);
    }

    // Runs the program with the window on the files; the window is cancelled once it has
    // shown its start message, after the tooltips of the strip's first items are read.
    void Start(const std::vector<std::string>& names) {
        messages_.clear();
        tooltips_.clear();
        std::vector<std::string> args{"silkenshade"};
        for (const std::string& name : names) args.push_back(dir_ + "/" + name);
        AcceptingPrompt prompt;
        std::ostringstream err;
        sk::ProgramServices s;
        s.makeImage = sk::MakeImageFileFactory(device_.get());
        s.makeFunction = [](CApplication* app) { return std::make_unique<MetaOnlyFunction>(app); };
        s.agreement = &prompt;
        s.err = &err;
        s.instance.runtime_dir = dir_ + "/run";
        s.instance.pause_before_send = false;
        std::unique_ptr<platform::WindowSystem> windows;
        platform::HeadlessBackend* headless = nullptr;
        s.openDisplay = [&] {
            auto backend = std::make_unique<platform::HeadlessBackend>();
            headless = backend.get();
            windows = std::make_unique<platform::WindowSystem>(std::move(backend), loop_);
            return true;
        };
        s.showFilterWindow = [&](CApplication& app) {
            headless->Call([&] {
                auto* window = dynamic_cast<CSilkenshadeFilterMob*>(sk::MainWindow());
                ASSERT_NE(window, nullptr);
                CImgBtnContainer* strip = window->GetImageStrip();
                ASSERT_NE(strip, nullptr);
                for (size_t i = 0; i < names.size(); ++i)
                    tooltips_.push_back(platform::Utf16ToUtf8(
                        strip->Button(static_cast<int>(i))->GetTooltipText({})));
                window->CancelAndClose();
            });
            return sk::RunFilterWindow(app);
        };
        sk::RunProgram(args, s);
    }

    platform::EventLoop loop_;
    std::unique_ptr<parallel_sdk::x_device> device_;
    std::string dir_;
    std::u16string previousFolder_;
    std::vector<std::string> messages_;
    std::vector<std::string> tooltips_;
};

TEST_F(StartMessageTest, EveryUnusablePhotographIsNamedInOneMessageWhateverItsPlace) {
    const std::vector<std::vector<std::string>> orders = {
        {"good.jpg", "truncated.jpg", "empty.jpg"},
        {"truncated.jpg", "good.jpg", "empty.jpg"},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order[0] + " " + order[1] + " " + order[2]);
        Start(order);
        ASSERT_EQ(messages_.size(), 1u);
        std::istringstream lines(messages_[0]);
        std::vector<std::string> named;
        for (std::string line; std::getline(lines, line);) named.push_back(line);
        ASSERT_EQ(named.size(), 2u) << messages_[0];
        size_t k = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            ASSERT_EQ(tooltips_.size(), order.size());
            if (order[i] == "good.jpg") {
                EXPECT_EQ(tooltips_[i], "good.jpg");
                continue;
            }
            // In command-line order, each with its reason; the tooltip gives the same.
            const std::string prefix = order[i] + ": could not be opened: ";
            EXPECT_EQ(named[k].rfind(prefix, 0), 0u) << named[k];
            EXPECT_GT(named[k].size(), prefix.size()) << "no reason given";
            EXPECT_EQ(tooltips_[i], order[i] + "\n" + named[k].substr(order[i].size() + 2));
            ++k;
        }
    }
}

}  // namespace
