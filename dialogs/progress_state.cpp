/*
 * Holds the batch progress that the worker thread writes and the dialog's timer reads, so every
 * member function takes the one mutex before touching the fields. Start resets everything for a
 * new run, ImageStarted and SetImageProgress record where the batch is, Cancel and Finish end it,
 * and Tick turns the fields into a ProgressView. Tick rebuilds the time texts only once per new
 * whole second of the clock passed in.
 */
#include "dialogs/progress_state.h"

#include <cstdio>

#include "platform/text/utf.h"
#include "settings/ui_texts.h"

namespace sk {

namespace {

std::u16string Number(int64_t n) {
    return platform::Utf8ToUtf16(std::to_string(n));
}

}  // namespace

// Splits seconds into hours, minutes and seconds, each number followed by its unit text. For 3725,
// the hours are 3725 / 3600 = 1, the minutes 3725 / 60 - 60 = 2 and the seconds 3725 % 60 = 5.
// Below 60 only the seconds are shown, and from 3600 on the minutes always appear, even as 0.
std::u16string ProgressTimeText(int64_t s) {
    std::u16string text;
    if (s >= 60) {
        if (s >= 3600) text += Number(s / 3600) + g_UiTexts(415);
        text += Number(s / 60 - 60 * (s / 3600)) + g_UiTexts(416);
        s %= 60;
    }
    return text + Number(s) + g_UiTexts(417);
}

void BatchProgressState::Start(int imageCount, uint64_t nowMs) {
    std::lock_guard lock(mutex_);
    count_ = imageCount;
    index_ = 0;
    percent_ = 0;
    running_ = true;
    cancelled_ = false;
    cancelByte_.store(0);
    finished_ = false;
    status_.clear();
    // Both start at the same second, so a Tick in the start's own second produces no time texts;
    // elapsed time counts whole seconds from here.
    startSecond_ = lastSecond_ = static_cast<int64_t>(nowMs / 1000);
}

void BatchProgressState::ImageStarted(int index, int count, const std::u16string& fileName) {
    char head[100];
    // The text is built before the lock is taken, so the lock covers only the assignments. The
    // index is shown 1-based.
    std::snprintf(head, sizeof head, "Processing %d of %d ", index + 1, count);
    std::u16string status = platform::Utf8ToUtf16(head) + fileName + u"...";
    std::lock_guard lock(mutex_);
    index_ = index;
    count_ = count;
    status_ = std::move(status);
}

// Scales the current image's percent into the whole batch. With 4 images, image 1 at 50 gives 100
// / 4 + 50 / 4 = 37. At 100 the exact end of the image is used instead, so the last of 3 images
// reaches 300 / 3 = 100 and not 66 + 33 = 99.
void BatchProgressState::SetImageProgress(int p) {
    std::lock_guard lock(mutex_);
    if (count_ > 1) {
        if (p == 100)
            p = (index_ * 100 + 100) / count_;
        else
            p = index_ * 100 / count_ + p / count_;
    }
    // The overall percent only rises; a lower or late report leaves the bar where it is.
    if (p > percent_) percent_ = p;
}

void BatchProgressState::Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // The byte is set with the flag so that the engine, which polls the byte without the mutex,
    // sees the cancel too.
    cancelByte_.store(1);
}

bool BatchProgressState::IsCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void BatchProgressState::Finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
}

bool BatchProgressState::IsFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

ProgressView BatchProgressState::Tick(uint64_t nowMs) {
    std::lock_guard lock(mutex_);
    ProgressView view;
    view.percent = percent_;
    view.status = status_;
    view.finished = finished_;
    const int64_t second = static_cast<int64_t>(nowMs / 1000);
    // Within the same second the view keeps textsChanged false and empty time texts; only the bar
    // and the status are current.
    if (second == lastSecond_) return view;
    lastSecond_ = second;
    const int64_t elapsed = second - startSecond_;
    view.textsChanged = true;
    view.elapsed = g_UiTexts(418) + ProgressTimeText(elapsed);
    // The remaining time scales the elapsed time by the part not yet done: 25 percent after 20 s
    // gives 75 * 20 / 25 = 60 s. A percent of 0 yields no estimate and avoids dividing by zero.
    if (percent_ > 0 && running_)
        view.remaining = g_UiTexts(419) + ProgressTimeText((100 - percent_) * elapsed / percent_);
    return view;
}

}  // namespace sk
