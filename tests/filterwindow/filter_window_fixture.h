#pragma once
// The filter window on the headless window system with a virtual clock, over an application
// stand-in that holds a session with the registered settings and the preferences.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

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

// The client pixels under a control, as painted so far (pending paints are done first).
inline std::vector<uint32_t> PixelsOf(CGenericDialog& d, CGenericControl* c) {
    Ui()->PaintAll();
    cairo_surface_t* s = Ui()->Surface(d.GetDialogWindow());
    cairo_surface_flush(s);
    const Rect r = c->GetWindowRect();
    const Point o = Ui()->ScreenToClient(d.GetDialogWindow(), {r.left, r.top});
    // Only the part inside the window's client area.
    const int right = std::min(o.x + r.Width(), cairo_image_surface_get_width(s));
    const int bottom = std::min(o.y + r.Height(), cairo_image_surface_get_height(s));
    std::vector<uint32_t> out;
    for (int y = std::max(o.y, 0); y < bottom; ++y) {
        const unsigned char* row = cairo_image_surface_get_data(s) +
                                   static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(s);
        for (int x = std::max(o.x, 0); x < right; ++x)
            out.push_back(*reinterpret_cast<const uint32_t*>(row + static_cast<ptrdiff_t>(x) * 4));
    }
    return out;
}

// Whether the control shows what it holds now: its pixels as they stand equal those of a paint
// made afresh. A control that was not repainted after its setting changed fails.
inline bool ShowsWhatItHolds(CGenericDialog& d, CGenericControl* c) {
    const std::vector<uint32_t> shown = PixelsOf(d, c);
    c->Invalidate(false, false);
    return PixelsOf(d, c) == shown;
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
