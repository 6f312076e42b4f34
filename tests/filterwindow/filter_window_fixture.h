#pragma once
// The filter window on the headless window system with a virtual clock, over an application
// stand-in that holds a session with the registered settings and the preferences.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "dialogs/dialog_host.h"
#include "filterwindow/filter_mob.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/window_system.h"
#include "settings/parameter_schema.h"
#include "toolkit/toolkit_sources.h"

// A rectangle of screen pixels in the window's client area, in unscaled units.
inline Rect ClientUnits(CGenericDialog& d, const Rect& screen) {
    const Point origin = Ui()->ClientToScreen(d.GetDialogWindow(), {0, 0});
    auto unscale = [](int v, float s) { return static_cast<int>(std::lround(v / s)); };
    return {unscale(screen.left - origin.x, g_DpiScaleX),
            unscale(screen.top - origin.y, g_DpiScaleY),
            unscale(screen.right - origin.x, g_DpiScaleX),
            unscale(screen.bottom - origin.y, g_DpiScaleY)};
}
// A control's rectangle in the window's client area, in unscaled units.
inline Rect InClient(CGenericDialog& d, CGenericControl* c) {
    return ClientUnits(d, c->GetWindowRect());
}

// The toolkit draws in the theme (0 Black, 1 Silver) until sk::SetThemePreferenceSource({}).
inline void UseTheme(int theme) {
    sk::SetThemePreferenceSource([theme] {
        sk::ThemePreferences p;
        p.theme = theme;
        return p;
    });
}

class FakeFilterWindowHost : public CFilterWindowHost {
  public:
    FakeFilterWindowHost() {
        meta.RegisterParameters(*session.GetValueList());
        meta.RegisterPreferences(preferences);
        session.GetHistory()->SetTarget(session.GetValueList());
    }
    CSession& GetSession() override { return session; }
    CPreferences& GetPreferences() override { return preferences; }
    int UsageLevel() override { return usageLevel; }
    void ReportUsageEvent(std::u16string_view name,
                          const std::map<std::u16string, std::u16string>& params) override {
        std::u16string text(name);
        for (const auto& [k, v] : params) text += u" " + k + u"=" + v;
        events.push_back(text);
    }
    void ShowAbout() override { ++abouts; }
    sk::DialogHost* GetDialogHost() override { return dialogHost; }
    // As the application does: presets come from the dialog host's store when there is one.
    const CPreset* FindPresetById(int64_t id) override {
        return dialogHost != nullptr ? dialogHost->Presets().FindPresetById(id) : nullptr;
    }

    CSKApplicationMeta meta;
    CSession session;
    CPreferences preferences;
    int usageLevel = 0;
    std::vector<std::u16string> events;
    int abouts = 0;
    sk::DialogHost* dialogHost = nullptr;
};

// The window with its preview runs counted.
class TestFilterWindow : public CSilkenshadeFilterMob {
  public:
    using CSilkenshadeFilterMob::CSilkenshadeFilterMob;
    void RefreshPreview(const CSDKValueDataList& values) override {
        ++previewRuns;
        CSilkenshadeFilterMob::RefreshPreview(values);
    }
    int previewRuns = 0;
};

class FilterWindowTest : public ::testing::Test {
  protected:
    FilterWindowTest() : loop_(platform::ClockKind::Virtual) {
        auto backend = std::make_unique<platform::HeadlessBackend>();
        headless_ = backend.get();
        ws_ = std::make_unique<platform::WindowSystem>(std::move(backend), loop_);
    }
    ~FilterWindowTest() override { g_DpiScaleX = g_DpiScaleY = 1.0f; }

    // Runs the window modally; the steps run inside its loop, then the window is cancelled.
    void RunWindow(TestFilterWindow& w, std::function<void()> steps) {
        headless_->Call([&] {
            steps();
            w.CancelAndClose();
        });
        w.RunModal(nullptr, u"Silkenshade 4", true);
    }
    // Moves a slider as a drag does: the clamped value is stored, then announced.
    static void Move(CFilterSlider* slider, int delta) {
        slider->StepValue(delta);
        slider->SyncValue();
    }
    int Value(const char (&id)[5]) { return host_.session.GetValueList()->GetValue(ParamIdOf(id)); }

    platform::EventLoop loop_;
    platform::HeadlessBackend* headless_ = nullptr;
    std::unique_ptr<platform::WindowSystem> ws_;
    FakeFilterWindowHost host_;
};
