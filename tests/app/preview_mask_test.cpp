// The preview's mask preview mode comes from the filter window that holds it, and its matte
// fills the after pane only while the preference "Match Background with Mask Color" is set.
#include <gtest/gtest.h>

#include <memory>

#include "app/filter_window_run.h"
#include "app/preview_bridge.h"
#include "settings/parameter_schema.h"
#include "filterwindow/filter_mob.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/window_system.h"
#include "viewer/sk_view.h"

namespace {

TEST(PreviewMask, TheBridgeAsksTheWindowThatHoldsTheViewer) {
    platform::EventLoop loop(platform::ClockKind::Virtual);
    auto backend = std::make_unique<platform::HeadlessBackend>();
    platform::HeadlessBackend* headless = backend.get();
    platform::WindowSystem ws(std::move(backend), loop);

    CApplication application;
    CSKApplicationMeta meta;
    meta.RegisterParameters(*application.GetSession().GetValueList());
    meta.RegisterPreferences(application.GetPreferences());
    application.GetSession().GetHistory()->SetTarget(application.GetSession().GetValueList());
    CPreviewBridge bridge(&application);
    CApplicationFilterWindowHost host(application);
    CSilkenshadeFilterMob window(host);
    CSDKValueList* values = application.GetSession().GetValueList();
    CSDKValue* match = application.GetPreferences().Find(ParamIdOf("prMm"));
    ASSERT_NE(match, nullptr);

    headless->Call([&] {
        CImageSKView* preview = window.GetPreview();
        ASSERT_NE(preview, nullptr);
        values->SetValue(ParamIdOf("skMk"), 1);
        EXPECT_EQ(bridge.GetMaskPreviewMode(preview), 0);
        window.OnControlAction(nullptr, nullptr, 132);  // white matte
        EXPECT_EQ(bridge.GetMaskPreviewMode(preview), 1);
        window.OnControlAction(nullptr, nullptr, 133);  // black matte
        EXPECT_EQ(bridge.GetMaskPreviewMode(preview), 2);
        values->SetValue(ParamIdOf("skMk"), 0);  // no mask applied: no mask preview
        EXPECT_EQ(bridge.GetMaskPreviewMode(preview), 0);
        // A viewer outside a filter window has none.
        CImageViewer loose(nullptr, u"");
        EXPECT_EQ(bridge.GetMaskPreviewMode(&loose), 0);
        EXPECT_EQ(bridge.GetMaskPreviewMode(nullptr), 0);

        EXPECT_EQ(match->GetValue(), 1);  // on by default
        EXPECT_TRUE(bridge.MatchBackgroundWithMask());
        match->SetValue(0);
        EXPECT_FALSE(bridge.MatchBackgroundWithMask());
        window.CancelAndClose();
    });
    window.RunModal(nullptr, u"Silkenshade 4", true);
}

}  // namespace
