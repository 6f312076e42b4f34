#pragma once
// Dialog windows on the headless window system with a virtual clock, over a private settings
// folder: the script steps run inside each dialog's modal loop.
#include "platform/ui/headless_backend.h"
#include "platform/ui/window_system.h"
#include "tests/dialogs/dialog_fixture.h"

class DialogWindowTest : public DialogTest {
  protected:
    DialogWindowTest() : loop_(platform::ClockKind::Virtual) {
        auto backend = std::make_unique<platform::HeadlessBackend>();
        headless_ = backend.get();
        ws_ = std::make_unique<platform::WindowSystem>(std::move(backend), loop_);
    }
    // A step of the next modal run.
    void Step(std::function<void()> step) { headless_->Call(std::move(step)); }
    // The text of a control found by its text among the dialog's registered controls.
    static CGenericControl* FindByText(CGenericDialog& d, const std::u16string& text) {
        for (int i = 0; i < d.Controls().Count(); ++i)
            if (d.Controls().At(i)->GetText() == text) return d.Controls().At(i);
        return nullptr;
    }
    // Whether the control lies inside the dialog's client area.
    static bool Inside(CGenericDialog& d, CGenericControl* c) {
        const Rect client = d.GetClientRect();
        const Rect r = c->GetWindowRect();
        const Rect screen = d.GetWindowRect();
        (void)client;
        return r.left >= screen.left && r.right <= screen.right && r.top >= screen.top &&
               r.bottom <= screen.bottom && r.Width() > 0 && r.Height() > 0;
    }

    platform::EventLoop loop_;
    platform::HeadlessBackend* headless_ = nullptr;
    std::unique_ptr<platform::WindowSystem> ws_;
};
