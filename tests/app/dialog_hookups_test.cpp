// The application's commands that open dialogs (Preferences, About, help, bracketing) and the
// batch under its progress dialog, on the headless window system with a virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/dialog_host.h"
#include "settings/parameter_schema.h"
#include "settings/ui_texts.h"
#include "dialogs/about_dialog.h"
#include "dialogs/preferences_dialog.h"
#include "dialogs/progress_dialog.h"
#include "platform/system/system.h"
#include "platform/text/utf.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window_system.h"
#include "toolkit/dropdowns.h"
#include "toolkit/value_controls.h"

namespace {

// Stands for the filter window as the main window: counts repaints and mode updates.
class MainWindowStandIn : public CGenericDialog {
  public:
    // No parent and no content, since only the hooks below matter.
    MainWindowStandIn() : CGenericDialog(nullptr) {}
    void CreateContent() override {}
    // Counts the repaint, then forwards it so the window system still sees the invalidation.
    void Invalidate(bool now, bool erase) override {
        ++repaints;
        CGenericDialog::Invalidate(now, erase);
    }
    void UpdateModeControls() override { ++modeUpdates; }
    int repaints = 0, modeUpdates = 0;
};

class DialogHookupsTest : public ::testing::Test {
  protected:
    // loop_ is declared before ws_, so it exists when WindowSystem takes it. headless_ keeps a raw
    // pointer to the backend, which ws_ then owns.
    DialogHookupsTest() : loop_(platform::ClockKind::Virtual) {
        auto backend = std::make_unique<platform::HeadlessBackend>();
        headless_ = backend.get();
        ws_ = std::make_unique<platform::WindowSystem>(std::move(backend), loop_);
    }
    void SetUp() override {
        char pattern[] = "/tmp/sk_hookups_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        previous_ = SetApplicationDataFolder(platform::Utf8ToUtf16(root_));
        CSKApplicationMeta().RegisterPreferences(app_.GetPreferences());
        sk::SetMainWindow(&main_);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order, so no test leaves its main window or data folder behind.
        sk::SetMainWindow(nullptr);
        SetApplicationDataFolder(previous_);
        std::filesystem::remove_all(root_);
    }
    // Each test queues its steps before the blocking Show call, so the steps act on that call's
    // dialog while it is up.
    void Step(std::function<void()> step) { headless_->Call(std::move(step)); }
    int Pref(const char (&id)[5]) { return app_.GetPreferences().GetValue(ParamIdOf(id)); }
    // Loads a fresh CPreferences from the file on disk, and gives nullopt when nothing loads. This
    // separates what was written from what is only in memory.
    std::optional<int> Stored(const char (&id)[5]) {
        CPreferences prefs;
        CSKApplicationMeta().RegisterPreferences(prefs);
        if (!CPreferencesFile().Load(prefs)) return std::nullopt;
        return prefs.GetValue(ParamIdOf(id));
    }
    // The modal dialog now on top, as the application shows it.
    template <class T = CGenericDialog>
    static T* Top() {
        platform::WindowSystem* ui = Ui();
        // The active window's user data is read as the dialog. dynamic_cast then gives nullptr
        // when the top dialog is of another kind.
        auto* d = reinterpret_cast<CGenericDialog*>(ui->GetUserData(ui->GetActiveWindow()));
        return dynamic_cast<T*>(d);
    }

    platform::EventLoop loop_;
    platform::HeadlessBackend* headless_ = nullptr;
    std::unique_ptr<platform::WindowSystem> ws_;
    std::string root_;
    std::u16string previous_;
    CApplication app_;
    MainWindowStandIn main_;
};

TEST_F(DialogHookupsTest, PreferencesTakeEffectAtOnceAndReachTheFileOnOk) {
    int repaintsAfterTheme = 0, themeWhileOpen = -1;
    Step([&] {
        // Changes the theme and the quality while the dialog is open, records the repaints the
        // theme causes, then presses OK.
        auto* d = Top<sk::CSKPreferencesDialog>();
        ASSERT_NE(d, nullptr);
        auto* theme = static_cast<CFilterDropDown*>(d->FindBound(ParamIdOf("prTm")));
        const int before = main_.repaints;
        theme->SelectValue(1);
        theme->SyncValue();
        repaintsAfterTheme = main_.repaints - before;
        themeWhileOpen = Pref("prTm");
        auto* quality = static_cast<CFilterSlider*>(d->FindBound(ParamIdOf("prJp")));
        quality->StepValue(1);
        quality->SyncValue();
        d->GetOKButton()->OnClick({});
    });
    // Only after OK are the values found in the file and the mode controls updated once.
    EXPECT_TRUE(sk::ShowPreferences(app_));
    EXPECT_GT(repaintsAfterTheme, 0);  // the window behind shows the theme at once
    EXPECT_EQ(themeWhileOpen, 1);
    EXPECT_EQ(Stored("prTm"), 1);
    EXPECT_EQ(Stored("prJp"), 12);
    EXPECT_EQ(app_.GetPreferences().JpegQuality(), 1.0f);  // what the next save uses
    EXPECT_EQ(main_.modeUpdates, 1);
}

TEST_F(DialogHookupsTest, PreferencesCancelRestoresAndRepaints) {
    Step([&] {
        auto* d = Top<sk::CSKPreferencesDialog>();
        ASSERT_NE(d, nullptr);
        // Changes the thread choice, clears the repaint count, then cancels.
        auto* threads = static_cast<CFilterDropDown*>(d->FindBound(ParamIdOf("prTc")));
        threads->SelectValue(4);
        threads->SyncValue();
        main_.repaints = 0;
        d->GetCancelButton()->OnClick({});
    });
    EXPECT_FALSE(sk::ShowPreferences(app_));
    // Cancel puts prTc back, repaints the main window again, leaves the mode controls alone and
    // writes no file.
    EXPECT_EQ(Pref("prTc"), 0);
    EXPECT_GT(main_.repaints, 0);
    EXPECT_EQ(main_.modeUpdates, 0);
    EXPECT_FALSE(Stored("prTc").has_value());  // nothing written
}

TEST_F(DialogHookupsTest, TheWindowsAboutBoxClosesBeforePreferencesOpen) {
    bool aboutOpenUnderPreferences = true;
    // The first step asks the About box to open Preferences. The second runs under the dialog that
    // results and checks that About is no longer on top.
    Step([&] {
        auto* about = Top<sk::CAboutDialog>();
        ASSERT_NE(about, nullptr);
        about->ShowPreferences();
    });
    Step([&] {
        aboutOpenUnderPreferences = Top<sk::CAboutDialog>() != nullptr;
        auto* preferences = Top<sk::CSKPreferencesDialog>();
        ASSERT_NE(preferences, nullptr);
        preferences->GetCancelButton()->OnClick({});
    });
    sk::ShowAbout(app_);
    EXPECT_FALSE(aboutOpenUnderPreferences);
}

TEST_F(DialogHookupsTest, TheStandAloneAboutBoxIsTheMainWindowWhileItRuns) {
    bool aboutIsMain = false;
    // While ShowMainAbout runs, the about dialog itself is reported as the main window. Afterwards
    // main_ is restored.
    Step([&] {
        ASSERT_NE(Top<sk::CMainAboutDialog>(), nullptr);
        aboutIsMain = sk::MainWindow() == Top<sk::CMainAboutDialog>();
        Top<sk::CMainAboutDialog>()->GetOKButton()->OnClick({});
    });
    EXPECT_TRUE(sk::ShowMainAbout(app_));
    EXPECT_TRUE(aboutIsMain);
    EXPECT_EQ(sk::MainWindow(), &main_);
}

TEST_F(DialogHookupsTest, HelpOpensTheGuideBesideTheProgramOrWarns) {
    std::vector<std::vector<std::string>> spawned;
    std::vector<std::u16string> messages;
    unsigned flags = 0;
    // Both hooks are replaced so nothing is launched and no box is shown. g_Spawn is saved and put
    // back at the end.
    auto savedSpawn = CGenericDialog::g_Spawn;
    CGenericDialog::g_Spawn = [&](const std::vector<std::string>& argv) {
        spawned.push_back(argv);
        return true;
    };
    sk::g_DialogMessageBox = [&](CGenericControl*, const std::u16string& text, unsigned f) {
        messages.push_back(text);
        flags = f;
        return 1;
    };
    std::string folder = platform::ModulePath();
    // The guide is looked for in the folder of the running module. It is removed first so the
    // first call takes the warning path.
    folder = folder.substr(0, folder.find_last_of('/'));
    const std::string guide = folder + "/Silkenshade 4PluginUsersGuide.pdf";
    std::filesystem::remove(guide);

    sk::ShowHelp(app_);
    EXPECT_TRUE(spawned.empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], u"Unable to locate help file");
    // The mask keeps only the icon part of the flags, compared with MB_ICONWARNING.
    EXPECT_EQ(flags & 0xF0u, static_cast<unsigned>(platform::MB_ICONWARNING));

    // With the guide present, it is opened through xdg-open, and no further message is added.
    std::ofstream(guide) << "%PDF-1.4\n";
    sk::ShowHelp(app_);
    std::filesystem::remove(guide);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0], (std::vector<std::string>{"xdg-open", guide}));
    EXPECT_EQ(messages.size(), 1u);
    CGenericDialog::g_Spawn = savedSpawn;
    sk::g_DialogMessageBox = nullptr;
}

TEST_F(DialogHookupsTest, BracketingStoresItsChoicesOnOk) {
    Step([&] { Top()->GetOKButton()->OnClick({}); });
    // The session's parameters are registered before the dialog opens. The queued step just
    // presses OK on whatever dialog is on top.
    CSKApplicationMeta().RegisterParameters(*app_.GetSession().GetValueList());
    EXPECT_TRUE(sk::ShowBracketing(app_, &main_));
    EXPECT_EQ(Stored("prBr"), 3);
    EXPECT_TRUE(Stored("prBp").has_value());
}

// ---- the batch under its progress dialog ----

TEST_F(DialogHookupsTest, TheBatchRunsUnderItsDialogAndCancelStopsIt) {
    std::atomic<int> saved{0};
    std::promise<void> third;
    bool dialogIsMain = false;
    Step([&] {
        // Blocks the UI step until the job reaches its third image. Then it checks the progress
        // dialog is the main window, presses Cancel, and waits for the job's state to finish.
        third.get_future().wait();
        dialogIsMain = sk::MainWindow() == Top<sk::CFilterProgressDialog>() && sk::MainWindow();
        Top<sk::CFilterProgressDialog>()->GetCancelButton()->OnClick({});
        while (!Top<sk::CFilterProgressDialog>()->State().IsFinished()) std::this_thread::yield();
    });
    headless_->Wait(100);  // the dialog closes at its next tick after the job's end
    // The job sets `third` on its third image, index 2, and spins until cancelled. It then breaks
    // before counting that image, so only two are saved.
    const sk::BatchResult result = sk::RunBatchWindow(app_, 3, [&](sk::BatchProgress& progress) {
        sk::BatchResult r;
        for (int i = 0; i < 3; ++i) {
            progress.ImageStarted(i, 3, "photo.jpg");
            progress.SetImageProgress(50);
            if (i == 2) third.set_value();
            while (i == 2 && !progress.IsCancelled()) std::this_thread::yield();
            if (progress.IsCancelled()) break;  // the image in hand is not saved
            ++saved;
        }
        r.saved = saved;
        r.cancelled = progress.IsCancelled();
        return r;
    });
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.saved, 2);
    EXPECT_TRUE(dialogIsMain);
    EXPECT_EQ(sk::MainWindow(), &main_);
}

TEST_F(DialogHookupsTest, TheBatchDialogShowsTheImageAndClosesWhenDone) {
    std::u16string status;
    std::promise<void> reported, release;
    // The first step holds the UI until the job has reported its image. The second, after a wait,
    // reads the status label and only then releases the job.
    Step([&] {
        reported.get_future().wait();
    });
    headless_->Wait(600).Call([&] {
        auto* d = Top<sk::CFilterProgressDialog>();
        status = d->GetStatusLabel()->GetText();
        release.set_value();
        while (!d->State().IsFinished()) std::this_thread::yield();
    });
    headless_->Wait(600);
    const sk::BatchResult result = sk::RunBatchWindow(app_, 2, [&](sk::BatchProgress& progress) {
        progress.ImageStarted(1, 2, "b.jpg");
        reported.set_value();
        release.get_future().wait();
        sk::BatchResult r;
        r.saved = 2;
        return r;
    });
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.saved, 2);
    // ImageStarted(1, 2, ...) shows the index one-based, as "2 of 2".
    EXPECT_EQ(status, u"Processing 2 of 2 b.jpg...");
}

// Two presets sharing an id (a user's copy of a preset file keeps it), in both list orders: the
// dialogs' host applies the very preset handed to it, while a lookup by the id (as `-p` and the
// stored settings do) finds the first listed.
TEST_F(DialogHookupsTest, APresetHandedToTheHostAppliesItsOwnValuesWhateverItsId) {
    CSKApplicationMeta().RegisterParameters(*app_.GetSession().GetValueList());
    // Builds a preset holding a single strength value, with an id shared by both presets.
    auto preset = [](const std::u16string& name, int32_t strength) {
        CSDKValueDataList values;
        CSDKValueData data;
        data.key = ParamIdOf("stvB");
        data.values = {{-1, strength}};
        values.Add(data);
        CPreset made(nullptr, name, u"", u"", &values);
        made.SetId(424242);
        return made;
    };
    CApplicationDialogHost host(app_);
    const auto strength = [&] {
        return app_.GetSession().GetValueList()->GetValue(ParamIdOf("stvB"));
    };
    for (const bool copyFirst : {false, true}) {
        SCOPED_TRACE(copyFirst ? "the copy listed first" : "the original listed first");
        std::vector<CPreset>& presets = app_.GetPresets().GetPresets();
        presets = {preset(u"ORIGINAL", 20), preset(u"EDITED COPY", 60)};
        if (copyFirst) std::swap(presets[0], presets[1]);
        // Alternating indices 1, 0, 1 makes each apply change the strength, so a lookup by id
        // would show up as a wrong value.
        for (const size_t index : {1u, 0u, 1u}) {
            host.ApplyPreset(presets[index]);
            EXPECT_EQ(strength(), presets[index].Find(ParamIdOf("stvB"))->GetValue());
        }
        // By id, the first preset listed wins: 60 when the copy is listed first, 20 otherwise.
        EXPECT_TRUE(host.ApplyPresetById(424242));
        EXPECT_EQ(strength(), copyFirst ? 60 : 20);
    }
}

}  // namespace
