/*
 * Drives the batch progress dialog and the bracketing dialog through their real windows. Each test
 * gives the dialog a worker, queues scripted steps that run inside the dialog's loop, and checks
 * the labels, the bar, the result of the run and what reached the preferences file. The worker and
 * the steps meet through promises and atomics. A step reads the controls only after the worker has
 * reported, and the worker ends only after the step has read them.
 */
#include <atomic>
#include <chrono>
#include <future>

#include "dialogs/bracketing_dialog.h"
#include "dialogs/progress_dialog.h"
#include "tests/dialogs/window_fixture.h"
#include "toolkit/standard_window_controls.h"

namespace {

using namespace sk;

class BatchWindowsTest : public DialogWindowTest {};

// ---- batch progress ----

TEST_F(BatchWindowsTest, ProgressShowsTheImageTheBarAndTheTimesThenClosesWhenDone) {
    // reported tells the step that the worker has set the image and the percent. release holds the
    // worker until the labels are read, so the dialog cannot finish first.
    std::promise<void> reported, release;
    // The worker waits on this shared copy of release's future.
    std::shared_future<void> go = release.get_future().share();
    CFilterProgressDialog d(3, [&](CFilterProgressDialog& p) {
        p.ImageStarted(1, 3, u"b.jpg");
        p.SetImageProgress(50);
        reported.set_value();
        go.wait();
    });
    std::u16string status, elapsed, remaining;
    int bar = -1;
    Step([&] { reported.get_future().wait(); });
    // One second of dialog time passes before the read, which is what makes the elapsed label read
    // 1sec.
    headless_->Wait(1000);
    Step([&] {
        status = d.GetStatusLabel()->GetText();
        elapsed = d.GetElapsedLabel()->GetText();
        remaining = d.GetRemainingLabel()->GetText();
        bar = d.GetProgressBar()->GetPosition();
        // The worker is let go only after the labels are read. The spin then holds this step until
        // the state reports finished, so the dialog closes at its next tick.
        release.set_value();
        while (!d.State().IsFinished()) std::this_thread::yield();
    });
    headless_->Wait(500);
    // RunBatch returns true because the batch ran to its end with no cancel.
    EXPECT_TRUE(d.RunBatch(nullptr));
    EXPECT_EQ(status, u"Processing 2 of 3 b.jpg...");
    EXPECT_EQ(bar, 49);
    EXPECT_EQ(elapsed, u"Elapsed time: 1sec.");
    EXPECT_EQ(remaining, u"Estimated time left: 1sec.");  // 51 x 1 / 49
}

TEST_F(BatchWindowsTest, CancelStopsTheBatchAndReportsIt) {
    std::atomic<int> saved{0};
    std::promise<void> started;
    CFilterProgressDialog d(3, [&](CFilterProgressDialog& p) {
        for (int i = 0; i < 3; ++i) {
            p.ImageStarted(i, 3, u"x.jpg");
            // The step waits on this before it clicks, so the first two images count as saved and
            // the cancel lands during the third.
            if (i == 2) started.set_value();
            while (i == 2 && !p.IsCancelled()) std::this_thread::yield();
            if (p.IsCancelled()) return;  // the image in hand is not saved
            ++saved;
        }
    });
    Step([&] {
        started.get_future().wait();
        d.GetCancelButton()->OnClick({});
        while (!d.State().IsFinished()) std::this_thread::yield();
    });
    headless_->Wait(100);  // the dialog closes at its next tick after the worker's end
    EXPECT_FALSE(d.RunBatch(nullptr));
    // Images 0 and 1 passed the cancel check, and image 2 returned on it.
    EXPECT_EQ(saved.load(), 2);
}

// Cancel sets the byte the engine polls, and the dialog keeps answering until the run in hand
// has stopped; then it closes by itself.
TEST_F(BatchWindowsTest, CancelStopsTheEngineRunAndTheDialogKeepsAnswering) {
    std::promise<void> started;
    std::atomic<bool> release{false};
    CFilterProgressDialog d(1, [&](CFilterProgressDialog& p) {
        p.ImageStarted(0, 1, u"x.jpg");
        started.set_value();
        // The engine's run: it ends when its cancel byte is set, and a moment later.
        while (p.State().CancelByte()->load() == 0) std::this_thread::yield();
        // A 60-second bound keeps the worker from hanging the test if the release never comes.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!release.load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
    });
    bool answered = false;
    Step([&] {
        started.get_future().wait();
        d.GetCancelButton()->OnClick({});
    });
    Step([&] {
        // This step can run only if the dialog keeps dispatching its script while the worker,
        // already cancelled, still waits for release.
        answered = true;  // the dialog's loop runs while the worker still stops
        release = true;
        while (!d.State().IsFinished()) std::this_thread::yield();
    });
    headless_->Wait(200);
    EXPECT_FALSE(d.RunBatch(nullptr));
    EXPECT_TRUE(answered) << "the dialog waited for the worker on its own thread";
}

// ---- bracketing ----

TEST_F(BatchWindowsTest, BracketingListsParametersAndStoresItsChoicesOnOk) {
    // With prBr stored as 4, the previews drop-down is expected to read 3.
    StorePreference(host_->preferences, ParamIdOf("prBr"), 4);
    CBracketingDialog d(*host_);
    int previews = 0, steps = -1, listSteps = -1;
    bool stepEnabledForList = true;
    Step([&] {
        previews = d.GetPreviewsDropDown()->GetValue();
        steps = d.GetStepDropDown()->GetItemCount();
        // A list parameter: no steps, step and previews disabled.
        CSDKValue* list = nullptr;
        // Picks the last list-kind parameter that has none of the mask's bits set, matching the
        // rule that offered items carry none of them.
        for (CSDKValue& e : host_->values)
            if (e.category == kCategoryParameter && e.kind == kKindList &&
                (e.flags & 0x810000u) == 0)
                list = &e;
        ASSERT_NE(list, nullptr);
        d.GetParameterDropDown()->SetValue(static_cast<std::int32_t>(list->key));
        // SyncValue makes the dialog act on the new selection, and only after it is the step
        // drop-down rebuilt for the list kind.
        d.GetParameterDropDown()->SyncValue();
        listSteps = d.GetStepDropDown()->GetItemCount();
        stepEnabledForList = d.GetStepDropDown()->IsEnabled();
        d.GetOKButton()->OnClick({});
    });
    EXPECT_TRUE(d.Run(nullptr));
    EXPECT_EQ(previews, 3);
    EXPECT_GT(steps, 0);
    EXPECT_EQ(listSteps, 0);
    EXPECT_FALSE(stepEnabledForList);
    CPreferences stored;
    CSKApplicationMeta().RegisterPreferences(stored);
    CPreferencesFile().Load(stored);
    // prBr is stored as the 3 read at opening, not the 4 set before the dialog opened.
    EXPECT_EQ(stored.GetValue(ParamIdOf("prBr")), 3);
    EXPECT_EQ(stored.GetValue(ParamIdOf("prBp")), d.Choices().parameter);
}

TEST_F(BatchWindowsTest, BracketingCancelWritesNothing) {
    CBracketingDialog d(*host_);
    Step([&] { d.GetCancelButton()->OnClick({}); });
    EXPECT_FALSE(d.Run(nullptr));
    // Cancel leaves the private settings folder without any preferences file.
    EXPECT_FALSE(std::filesystem::exists(Settings() + "/Preferences.xml"));
}

}  // namespace
