/*
 * Shows a progress window that a timer keeps up to date: each tick asks state_ for a ProgressView,
 * copies the percent and texts onto the bar and labels where they changed, and closes the dialog
 * once the view reports finished. CFilterProgressDialog runs its work on a worker thread started
 * along with the progress and marks the state finished when the work returns. Cancel sets the
 * state's cancel flag and keeps the dialog open, ticking faster, until the worker ends; OnOK,
 * RunBatch and the destructor each join the worker.
 */
#include "dialogs/progress_dialog.h"

#include "platform/ui/event_loop.h"
#include "toolkit/standard_window_controls.h"

namespace sk {

void CGenericProgressTimer::OnTimer() {
    dialog_->OnProgressTick();
}

CGenericProgressDialog::CGenericProgressDialog(void* application) : CGenericDialog(application) {}

// Stopping the timer keeps it from calling OnProgressTick on a dialog being destroyed.
CGenericProgressDialog::~CGenericProgressDialog() {
    timer_.Stop();
}

void CGenericProgressDialog::CreateContent() {
    CFilterParamGroup* content = AddContentGroup(this);
    content->SetGroupStyle(2);
    AddSpace(content, 3, 3);
    auto addLabel = [&](int font) {
        auto* label = new CFilterLabel(content, u"");
        label->SetWidth(350);
        label->SetMultiLine(false);
        if (font) label->SetFontId(font);
        return static_cast<CFilterLabel*>(content->AddChildOrDelete(label));
    };
    statusLabel_ = addLabel(0);
    elapsedLabel_ = addLabel(7);
    remainingLabel_ = addLabel(7);
    progressBar_ = new CGenericProgress(content, u"");
    progressBar_->SetHeight(16);
    progressBar_->SetRange(0, 100);
    progressBar_ = static_cast<CGenericProgress*>(content->AddChildOrDelete(progressBar_));
    if (CCancelButton* cancel = AddCancelButton()) {
        StyleDialogButton(cancel);
        cancel->SetCustomColor(-1);
    }
    SetAuxValue(true);
}

void CGenericProgressDialog::CreateWindows(bool refresh) {
    CGenericDialog::CreateWindows(refresh);
    SetClientSize(450, 145, true);
    StartProgress();
    LayoutDialog(2, 0, nullptr, false);
}

void CGenericProgressDialog::StartProgress() {
    state_.Start(imageCount_, platform::TickCountMs());
    timer_.Start(500);
}

void CGenericProgressDialog::OnProgressTick() {
    const ProgressView view = state_.Tick(platform::TickCountMs());
    // Each widget is updated only when its value differs, so an unchanged tick draws nothing.
    if (progressBar_ && view.percent != progressBar_->GetPosition())
        progressBar_->SetPosition(view.percent);
    auto show = [](CFilterLabel* label, const std::u16string& text) {
        if (label == nullptr || label->GetText() == text) return;
        label->SetText(text.c_str());
        label->Invalidate(true, true);
    };
    show(statusLabel_, view.status);
    // An empty remaining text leaves the last estimate on screen.
    if (view.textsChanged) {
        show(elapsedLabel_, view.elapsed);
        if (!view.remaining.empty()) show(remainingLabel_, view.remaining);
    }
    // The dialog ends with result 1 only when OnOK agrees; OnOK also stops the timer, so no
    // further tick follows.
    if (view.finished && OnOK()) EndWithResult(1);
}

void CGenericProgressDialog::SetTickPeriod(uint32_t periodMs) {
    timer_.Stop();
    timer_.Start(periodMs);
}

bool CGenericProgressDialog::OnOK() {
    timer_.Stop();
    return CGenericDialog::OnOK();
}

CFilterProgressDialog::CFilterProgressDialog(int imageCount, Work work, void* application)
    : CGenericProgressDialog(application), work_(std::move(work)) {
    imageCount_ = imageCount;
}

// The thread captures this, so it is cancelled and joined before the members it uses go away.
CFilterProgressDialog::~CFilterProgressDialog() {
    if (worker_.joinable()) {
        State().Cancel();
        worker_.join();
    }
}

bool CFilterProgressDialog::RunBatch(CGenericControl* owner) {
    RunModal(owner, u"Silkenshade", false);
    // The modal loop can end before the worker does; joining here means the result reflects the
    // finished run.
    if (worker_.joinable()) worker_.join();
    return !IsCancelled();
}

bool CFilterProgressDialog::IsCancelled() const {
    // State() is not const, hence the cast.
    return const_cast<CFilterProgressDialog*>(this)->State().IsCancelled();
}

void CFilterProgressDialog::StartProgress() {
    CGenericProgressDialog::StartProgress();
    // A worker that is still running or not yet joined blocks a second thread when StartProgress
    // runs again.
    if (worker_.joinable()) return;
    try {
        worker_ = std::thread([this] {
            if (work_) work_(*this);
            // Finish is called even when no work was given, so the next tick still closes the
            // dialog.
            State().Finish();
        });
    } catch (...) {
        // No thread to be had: the dialog closes at its next tick without having run the work
        // (its owner then runs it without the dialog).
        State().Finish();
    }
}

bool CFilterProgressDialog::OnOK() {
    // The batch stops at its next cancel check when the dialog is closed.
    if (worker_.joinable()) {
        // A finished run is not marked cancelled, so RunBatch still reports success for it.
        if (!State().IsFinished()) State().Cancel();
        worker_.join();
    }
    return CGenericProgressDialog::OnOK();
}

bool CFilterProgressDialog::OnCancel(bool) {
    // The cancel byte stops the engine's run in hand; the dialog stays and keeps answering
    // until the worker has ended, and the next tick closes it.
    State().Cancel();
    if (worker_.joinable() && !State().IsFinished()) {
        // The faster tick lets the dialog close soon after the worker ends.
        SetTickPeriod(50);
        return false;
    }
    return OnOK();
}

}  // namespace sk
