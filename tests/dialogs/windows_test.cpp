/*
 * Drives the agreement, about, Save Settings and preferences dialogs through their modal loops on
 * the headless window system. Each test queues one or more steps with Step before calling Run, and
 * those steps run inside that modal run. They read what the controls show into locals captured by
 * reference, then click a button to end the loop, or the test queues a close-box press instead.
 * Once Run returns, the test checks the stored preferences, the preferences file, the messages
 * shown and the host's counters.
 */
#include "dialogs/about_dialog.h"
#include "dialogs/agreement_dialog.h"
#include "dialogs/preferences_dialog.h"
#include "dialogs/save_dialog.h"
#include "tests/dialogs/window_fixture.h"
#include "toolkit/tabs.h"

namespace {

using namespace sk;

class WindowsTest : public DialogWindowTest {
  protected:
    // The parameter is a reference to a char array of exactly five elements, so only four-letter
    // literals such as "prDc" (plus the terminating NUL) compile.
    int Pref(const char (&id)[5]) { return host_->preferences.GetValue(ParamIdOf(id)); }
    void SetPref(const char (&id)[5], int v) {
        StorePreference(host_->preferences, ParamIdOf(id), v);
    }
    bool PreferencesFileExists() {
        return std::filesystem::exists(Settings() + "/Preferences.xml");
    }
};

// ---- agreement ----

TEST_F(WindowsTest, FirstRunAgreementStartsUntickedAndDeclineRecordsNothing) {
    // A fresh host has no consent answer yet, which reads as -1.
    ASSERT_EQ(Pref("prDc"), -1);
    CLicenseAgreementDialog d(*host_, false);
    std::u16string ok, cancel, okAfterTick;
    bool tickedAtStart = true, insideAll = false;
    // All reads and clicks sit in one step so they run inside Run while the dialog is up; the
    // Decline click ends the loop, so Run returns false.
    Step([&] {
        tickedAtStart = d.GetConsentBox()->IsChecked();
        ok = d.GetOKButton()->GetText();
        cancel = d.GetCancelButton()->GetText();
        insideAll = Inside(d, d.GetConsentBox()) && Inside(d, d.GetOKButton());
        d.GetConsentBox()->OnClick({});
        okAfterTick = d.GetOKButton()->GetText();
        d.GetCancelButton()->OnClick({});
    });
    EXPECT_FALSE(d.Run(nullptr));
    EXPECT_FALSE(tickedAtStart);
    EXPECT_TRUE(insideAll);
    EXPECT_EQ(ok, u"Accept");
    EXPECT_EQ(cancel, u"Decline");
    EXPECT_EQ(okAfterTick, u"Accept");  // differs from the stored -1
    EXPECT_EQ(Pref("prDc"), -1);
    EXPECT_FALSE(PreferencesFileExists());
    EXPECT_EQ(host_->discards, 0);
}

TEST_F(WindowsTest, FirstRunAcceptHandsTheTickedConsentBack) {
    // Each click toggles the box, so only one click leaves it ticked: 0 clicks answer 0, 1 answers
    // 1, 2 answer 0 again.
    for (int clicks : {0, 1, 2}) {
        CLicenseAgreementDialog d(*host_, false);
        Step([&] {
            for (int i = 0; i < clicks; ++i) d.GetConsentBox()->OnClick({});
            d.GetOKButton()->OnClick({});
        });
        EXPECT_TRUE(d.Run(nullptr));
        EXPECT_EQ(d.Consent().Answer(), clicks == 1 ? 1 : 0) << clicks;
        // The start-up sequence stores the answer; the dialog itself stored nothing.
        EXPECT_EQ(Pref("prDc"), -1);
    }
}

TEST_F(WindowsTest, ViewOnlyAgreementChangesTheConsentOnlyWithOk) {
    // Consent already given, so the view-only dialog opens ticked and has no Cancel button.
    SetPref("prDc", 1);
    {
        CLicenseAgreementDialog d(*host_, true);
        std::u16string before, after;
        Step([&] {
            EXPECT_EQ(d.GetCancelButton(), nullptr);
            EXPECT_TRUE(d.GetConsentBox()->IsChecked());
            before = d.GetOKButton()->GetText();
            d.GetConsentBox()->OnClick({});
            after = d.GetOKButton()->GetText();
        });
        // The step unticks the box, then the close box ends the run; the stored 1 must survive,
        // because only the OK path below stores.
        headless_->CloseBox();
        d.Run(nullptr);
        EXPECT_EQ(before, u"OK");
        EXPECT_EQ(after, u"Accept");
        EXPECT_EQ(Pref("prDc"), 1);
    }
    CLicenseAgreementDialog d(*host_, true);
    Step([&] {
        d.GetConsentBox()->OnClick({});
        d.GetOKButton()->OnClick({});
    });
    EXPECT_TRUE(d.Run(nullptr));
    EXPECT_EQ(Pref("prDc"), 0);
    EXPECT_TRUE(PreferencesFileExists());
    EXPECT_EQ(host_->discards, 1);  // withdrawn consent takes the logs at once
}

// ---- about ----

class ShowPreferencesHost : public FakeDialogHost {
  public:
    void ShowPreferences() override {
        ++shown;
        aboutOpenMeanwhile = openCheck ? openCheck() : false;
    }
    int shown = 0;
    bool aboutOpenMeanwhile = false;
    std::function<bool()> openCheck;
};

TEST_F(WindowsTest, AboutShowsTheVersionAndOpensPreferencesAfterClosing) {
    ShowPreferencesHost host;
    // Runs the stand-alone about box and the main variant in turn, resetting the host's count
    // between them.
    for (bool main : {false, true}) {
        host.shown = 0;
        std::unique_ptr<CAboutDialog> d =
            main ? std::make_unique<CMainAboutDialog>(host) : std::make_unique<CAboutDialog>(host);
        HWND window = 0;
        // Evaluated inside ShowPreferences, so it reports whether the about window was still shown
        // when Preferences opened; `window` is filled in by the step below.
        host.openCheck = [&] { return headless_->IsShown(window); };
        bool version = false;
        Step([&] {
            window = d->GetDialogWindow();
            version = FindByText(*d, u"v4.5 (build 4501-03)") != nullptr;
            FindByText(*d, u"Preferences")->OnClick({});
        });
        // For the main variant, a second queued step clicks OK.
        if (main) Step([&] { d->GetOKButton()->OnClick({}); });
        EXPECT_TRUE(d->Run(nullptr));
        EXPECT_TRUE(version);
        EXPECT_EQ(host.shown, 1);
        // The filter window's about box is closed first; the stand-alone one stays open.
        EXPECT_EQ(host.aboutOpenMeanwhile, main);
    }
}

// ---- Save Settings ----

// Each subset circle's tip names what it saves, not the empty range of its entry.
TEST_F(WindowsTest, SaveSettingsSubsetCirclesTellWhatTheySave) {
    CSaveParameterDialog d(*host_);
    std::vector<std::u16string> tips;
    Step([&] {
        // The qualified call skips virtual dispatch, so the base control's tooltip text is read
        // even if CImageCheckButton overrides it.
        for (CImageCheckButton* b : d.SubsetBoxes()) tips.push_back(b->CGenericControl::GetTooltipText({}));
        d.CancelAndClose();
    });
    d.Run(nullptr);
    EXPECT_EQ(tips, (std::vector<std::u16string>{
                        u"Save the Smoothing settings", u"Save the Portrait Fill Light settings",
                        u"Save the Masking settings", u"Save the Enhancements settings"}));
}

TEST_F(WindowsTest, AboutClosedWithOkWithoutConsentDiscardsTheLogs) {
    // Consent 0 is withdrawn consent, the case in which closing with OK discards the logs.
    SetPref("prDc", 0);
    {
        CAboutDialog d(*host_);
        // Leaving through the close box discards nothing; only the OK click below does.
        headless_->CloseBox();
        d.Run(nullptr);
        EXPECT_EQ(host_->discards, 0);
    }
    CAboutDialog d(*host_);
    std::vector<std::string> spawned;
    // g_Spawn is a global hook, so the recorder replaces it only for this run and the previous
    // hook is put back right after Run.
    auto previous = CGenericDialog::g_Spawn;
    CGenericDialog::g_Spawn = [&](const std::vector<std::string>& argv) {
        spawned.insert(spawned.end(), argv.begin(), argv.end());
        return true;
    };
    Step([&] {
        FindByText(d, u"Check for Updates")->OnClick({});
        d.GetOKButton()->OnClick({});
    });
    EXPECT_TRUE(d.Run(nullptr));
    CGenericDialog::g_Spawn = previous;
    EXPECT_EQ(host_->discards, 1);
    EXPECT_TRUE(spawned.empty());  // no updates host in the source tree
    // The click is not lost without an address: the user is told.
    EXPECT_EQ(messages_,
              std::vector<std::u16string>{u"This build has no address to check for updates."});
}

// ---- preferences ----

TEST_F(WindowsTest, PreferencesShowTheStoredValuesAndCancelRestoresThem) {
    SetPref("prMe", 1);
    // Non-default values, so the test can see that the dialog shows what is stored.
    SetPref("prPb", 21);
    CSKPreferencesDialog d(*host_);
    bool meChecked = true, brightnessBefore = false, brightnessAfter = true;
    std::u16string grey, quality;
    int tabs = 0;
    Rect tabBarRect;
    Step([&] {
        meChecked = static_cast<CGenericButton*>(d.FindBound(ParamIdOf("prMe")))->IsChecked();
        grey = d.GetGreyLabel()->GetText();
        quality = d.GetQualityLabel()->GetText();
        while (d.GetTabBar()->TabAt(tabs) != nullptr) ++tabs;
        tabBarRect = d.GetTabBar()->GetRect();
        brightnessBefore = d.GetBrightnessSlider()->IsEnabled();
        auto* theme = static_cast<CFilterDropDown*>(d.FindBound(ParamIdOf("prTm")));
        // Picking theme 1 and syncing it turns the brightness slider off inside the dialog, yet
        // Cancel must leave the stored prTm at 0.
        theme->SelectValue(1);
        theme->SyncValue();
        brightnessAfter = d.GetBrightnessSlider()->IsEnabled();
        d.GetCancelButton()->OnClick({});
    });
    EXPECT_FALSE(d.Run(nullptr));
    EXPECT_FALSE(meChecked);  // "Always Show Mask Preview" is the reverse of prMe
    EXPECT_EQ(grey, u"Dark Gray");
    EXPECT_EQ(quality, u"Very High");
    EXPECT_EQ(tabs, 4);
    EXPECT_EQ(tabBarRect.Height(), 35);
    EXPECT_TRUE(brightnessBefore);
    EXPECT_FALSE(brightnessAfter);
    EXPECT_EQ(Pref("prTm"), 0);
    EXPECT_FALSE(PreferencesFileExists());
}

TEST_F(WindowsTest, PreferencesOkWritesTheFileAndResetReturnsDefaults) {
    // Reset must also bring prTb from 70 back to the 20 that the written file shows.
    SetPref("prTb", 70);
    CSKPreferencesDialog d(*host_);
    Step([&] {
        static_cast<CGenericButton*>(d.FindBound(ParamIdOf("prMe")))->OnClick({});
        static_cast<CGenericButton*>(d.FindBound(ParamIdOf("prBo")))->OnClick({});
        // Reset sets prBo back to 0 and prMe back to 1; the following prMe click then stores 0.
        FindByText(d, u"Reset")->OnClick({});  // prBo back to 0, prMe back to 1
        static_cast<CGenericButton*>(d.FindBound(ParamIdOf("prMe")))->OnClick({});
        d.GetOKButton()->OnClick({});
    });
    EXPECT_TRUE(d.Run(nullptr));
    // A fresh CPreferences with the registered parameters, loaded from disk, so these checks read
    // what OK wrote rather than the host's copy.
    CPreferences stored;
    CSKApplicationMeta().RegisterPreferences(stored);
    CPreferencesFile().Load(stored);
    EXPECT_EQ(stored.GetValue(ParamIdOf("prMe")), 0);  // checking the box stores 0
    EXPECT_EQ(stored.GetValue(ParamIdOf("prBo")), 0);
    EXPECT_EQ(stored.GetValue(ParamIdOf("prTb")), 20);
    // One OK makes the host rebuild once.
    EXPECT_EQ(host_->rebuilds, 1);
}

}  // namespace
