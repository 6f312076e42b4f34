#include <gtest/gtest.h>

#include <filesystem>

#include "app/dialog_host.h"
#include "settings/parameter_schema.h"
#include "platform/text/utf.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/window_system.h"

namespace {

// The first-run agreement as a window in the run sequence, on the headless window system.
class WindowAgreementTest : public ::testing::Test {
  protected:
    WindowAgreementTest() : loop_(platform::ClockKind::Virtual) {
        auto backend = std::make_unique<platform::HeadlessBackend>();
        headless_ = backend.get();
        ws_ = std::make_unique<platform::WindowSystem>(std::move(backend), loop_);
    }
    void SetUp() override {
        char pattern[] = "/tmp/sk_agreement_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        previous_ = SetApplicationDataFolder(platform::Utf8ToUtf16(root_));
    }
    void TearDown() override {
        SetApplicationDataFolder(previous_);
        std::filesystem::remove_all(root_);
    }
    // One run of the sequence up to the window, with the agreement's buttons scripted.
    bool RunWith(bool accept) {
        CApplication app;
        CSKApplicationMeta().RegisterPreferences(app.GetPreferences());
        sk::WindowAgreementPrompt prompt(app);
        app.SetAgreementPrompt(&prompt);
        // Enter presses "Accept", Esc "Decline".
        headless_->Key(accept ? platform::VK_RETURN : platform::VK_ESCAPE);
        app.Run();
        return !app.AgreementDeclined();
    }
    std::optional<int> Stored(const char (&id)[5]) {
        CPreferences prefs;
        CSKApplicationMeta().RegisterPreferences(prefs);
        if (!CPreferencesFile().Load(prefs)) return std::nullopt;
        return prefs.GetValue(ParamIdOf(id));
    }

    platform::EventLoop loop_;
    platform::HeadlessBackend* headless_ = nullptr;
    std::unique_ptr<platform::WindowSystem> ws_;
    std::string root_;
    std::u16string previous_;
};

TEST_F(WindowAgreementTest, DeclineStoresNothingAndAcceptWithTheBoxEmptyStoresNoConsent) {
    EXPECT_FALSE(RunWith(false));
    // The first start's preset migration writes the preferences; the agreement added nothing.
    EXPECT_EQ(Stored("prDc"), -1);
    EXPECT_EQ(Stored("prLa"), 0);
    EXPECT_TRUE(RunWith(true));
    EXPECT_EQ(Stored("prLa"), 1);
    EXPECT_EQ(Stored("prDc"), 0);  // the box was never ticked
}

}  // namespace
