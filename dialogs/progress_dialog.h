#pragma once
// The batch progress dialog: which image of how many, the overall progress bar, the elapsed
// time and the estimate of the time left on a monotonic clock, and Cancel. The batch runs on a
// worker thread and reports through the dialog; the dialog's 500 ms timer shows the state and
// closes the dialog once the batch has ended.
#include <functional>
#include <thread>

#include "compute/timer.h"
#include "dialogs/dialog_parts.h"
#include "dialogs/progress_state.h"

class CGenericProgress;

namespace sk {

class CGenericProgressDialog;

class CGenericProgressTimer : public CTimer {
  public:
    explicit CGenericProgressTimer(CGenericProgressDialog* dialog) : dialog_(dialog) {}
    ~CGenericProgressTimer() override { EndTicks(); }
    void OnTimer() override;

  private:
    CGenericProgressDialog* dialog_;
};

class CGenericProgressDialog : public CGenericDialog {
  public:
    explicit CGenericProgressDialog(void* application = nullptr);
    ~CGenericProgressDialog() override;

    CFilterLabel* GetStatusLabel() const { return statusLabel_; }
    CFilterLabel* GetElapsedLabel() const { return elapsedLabel_; }
    CFilterLabel* GetRemainingLabel() const { return remainingLabel_; }
    CGenericProgress* GetProgressBar() const { return progressBar_; }
    BatchProgressState& State() { return state_; }

    void CreateContent() override;
    void CreateWindows(bool refresh) override;
    bool OnOK() override;
    virtual void StartProgress();
    virtual void OnProgressTick();

  protected:
    // Ticks at the given period from now on (a cancel watches for the worker's end closely).
    void SetTickPeriod(uint32_t periodMs);

    int imageCount_ = 0;

  private:
    CGenericProgressTimer timer_{this};
    BatchProgressState state_;
    CFilterLabel* statusLabel_ = nullptr;
    CFilterLabel* elapsedLabel_ = nullptr;
    CFilterLabel* remainingLabel_ = nullptr;
    CGenericProgress* progressBar_ = nullptr;
};

// The batch over all open images. `work` runs on a worker thread and reports through the
// dialog: ImageStarted, SetImageProgress, and IsCancelled to stop early.
class CFilterProgressDialog : public CGenericProgressDialog {
  public:
    using Work = std::function<void(CFilterProgressDialog& progress)>;
    CFilterProgressDialog(int imageCount, Work work, void* application = nullptr);
    ~CFilterProgressDialog() override;

    // Runs the batch under the dialog (title "Silkenshade"); true unless it was cancelled.
    bool RunBatch(CGenericControl* owner);

    void ImageStarted(int index, int count, const std::u16string& fileName) {
        State().ImageStarted(index, count, fileName);
    }
    void SetImageProgress(int percent) { State().SetImageProgress(percent); }
    bool IsCancelled() const;

    bool IsTopLevel() const override { return true; }
    void StartProgress() override;
    bool OnOK() override;
    bool OnCancel(bool fromClose) override;

  private:
    Work work_;
    std::thread worker_;
};

}  // namespace sk
