// The filter window fitted into a screen smaller than its smallest size: every button of the
// row over the preview, and of the zoom band under it, is shown where it takes its clicks, and
// a click in it reaches its command.
#include <cmath>
#include <functional>
#include <string>

#include "tests/filterwindow/filter_window_fixture.h"
#include "toolkit/spin_dropdown.h"
#include "viewer/sk_view.h"
#include "viewer/zoom_bar.h"

namespace {

struct Squeezed {
    int width, height, dpi;
    bool undoRedoFits;  // the row has room for undo and redo beside OK, Cancel and About
};

class SqueezedWindowTest : public FilterWindowTest, public ::testing::WithParamInterface<Squeezed> {
  protected:
    void SetUp() override {
        const Squeezed s = GetParam();
        headless_->SetScreenDpi(s.dpi);
        const Rect screen{0, 0, s.width, s.height};
        headless_->SetMonitors({platform::MonitorInfo{screen, screen, s.dpi, true, {}}});
        g_LastClosedWorkArea.valid = false;  // no earlier window's screen
    }

    // The window's client area on the screen.
    static Rect ClientOnScreen(CGenericDialog& w) {
        Rect client;
        Ui()->GetClientRect(w.GetDialogWindow(), &client);
        const Point o = Ui()->ClientToScreen(w.GetDialogWindow(), {0, 0});
        return client.Offset(o.x, o.y);
    }

    // The control is shown whole (on the client area, cut by none of the windows it lies in),
    // painted, and the window under its centre and near each of its corners is its own.
    static void ExpectShownWhereItTakesClicks(CGenericDialog& w, CGenericControl* c,
                                              const std::string& name) {
        SCOPED_TRACE(name);
        ASSERT_NE(c, nullptr);
        const HWND own = c->GetWindowHandle();
        ASSERT_NE(own, 0u);
        EXPECT_TRUE(Ui()->IsWindowVisible(own));
        const Rect r = c->GetWindowRect();
        auto holds = [](const Rect& outer, const Rect& inner) {
            return inner.left >= outer.left && inner.top >= outer.top &&
                   inner.right <= outer.right && inner.bottom <= outer.bottom;
        };
        EXPECT_TRUE(holds(ClientOnScreen(w), r));
        for (HWND p = Ui()->GetParent(own); p != 0 && p != w.GetDialogWindow();
             p = Ui()->GetParent(p)) {
            Rect pr;
            Ui()->GetWindowRect(p, &pr);
            EXPECT_TRUE(holds(pr, r)) << "cut by a window it lies in";
        }
        const std::vector<uint32_t> pixels = PixelsOf(w, c);
        ASSERT_FALSE(pixels.empty());
        EXPECT_NE(std::count(pixels.begin(), pixels.end(), pixels.front()),
                  static_cast<std::ptrdiff_t>(pixels.size()))
            << "nothing painted";
        const int dx = std::max(2, r.Width() / 5), dy = std::max(2, r.Height() / 5);
        const Point points[] = {{(r.left + r.right) / 2, (r.top + r.bottom) / 2},
                                {r.left + dx, r.top + dy},
                                {r.right - dx, r.top + dy},
                                {r.left + dx, r.bottom - dy},
                                {r.right - dx, r.bottom - dy}};
        for (const Point p : points) {
            HWND under = Ui()->ChildWindowFromPoint(w.GetDialogWindow(), p);
            while (under != 0 && under != own && under != w.GetDialogWindow())
                under = Ui()->GetParent(under);
            EXPECT_EQ(under, own) << "a click at " << p.x << "," << p.y << " goes elsewhere";
        }
    }

    // A click at the control's centre, through the window system's input.
    void ClickCentre(CGenericDialog& w, CGenericControl* c) {
        const Rect r = c->GetWindowRect();
        const Point at = Ui()->ScreenToClient(w.GetDialogWindow(),
                                              {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        headless_->Click(0, at.x, at.y);
    }
};

TEST_P(SqueezedWindowTest, EveryButtonOfTheTopRowTakesClicksWhereItIsShown) {
    TestFilterWindow w(host_);
    bool closedByOK = true;
    // Each step clicks, then queues the next one, which runs after the click.
    auto then = [&](std::function<void()> step) { headless_->Call(std::move(step)); };
    headless_->Call([&] {
        const Rect client = ClientOnScreen(w);
        // The window is squeezed: narrower than its smallest width of 1150 units.
        EXPECT_LT(std::lround(client.Width() / g_DpiScaleX), 1150);
        ExpectShownWhereItTakesClicks(w, w.GetAboutButton(), "About");
        ExpectShownWhereItTakesClicks(w, w.GetCancelButton(), "Cancel");
        ExpectShownWhereItTakesClicks(w, w.GetOKButton(), "OK");
        // Undo and redo (a disabled button takes no clicks): a change, then a click on each.
        CUndoRedoDropDown* undoRedo = w.GetUndoRedo();
        ASSERT_NE(undoRedo, nullptr);
        Move(w.SliderOf(ParamIdOf("stvN")), 4);
        EXPECT_EQ(Value("stvN"), 4);
        if (!GetParam().undoRedoFits) {
            // No room: not shown at all, so nothing is drawn that does not take its clicks.
            EXPECT_FALSE(Ui()->IsWindowVisible(undoRedo->GetBackButton()->GetWindowHandle()));
            EXPECT_FALSE(Ui()->IsWindowVisible(undoRedo->GetForwardButton()->GetWindowHandle()));
            w.Undo();
            w.Redo();
        } else {
            ExpectShownWhereItTakesClicks(w, undoRedo->GetBackButton(), "undo");
            ClickCentre(w, undoRedo->GetBackButton());
        }
        then([&] {
            if (GetParam().undoRedoFits) {
                EXPECT_EQ(Value("stvN"), 0) << "the click on undo did not undo";
                ExpectShownWhereItTakesClicks(w, w.GetUndoRedo()->GetForwardButton(), "redo");
                ClickCentre(w, w.GetUndoRedo()->GetForwardButton());
            }
            then([&] {
                EXPECT_EQ(Value("stvN"), 4) << "the click on redo did not redo";
                ClickCentre(w, w.GetAboutButton());
                then([&] {
                    EXPECT_EQ(host_.abouts, 1) << "the click on About did not open About";
                    ClickCentre(w, w.GetOKButton());
                    then([&] {
                        // Still open: the click missed OK.
                        if (Ui()->IsWindow(w.GetDialogWindow())) {
                            closedByOK = false;
                            w.CancelAndClose();
                        }
                    });
                });
            });
        });
    });
    EXPECT_TRUE(w.RunModal(nullptr, u"Silkenshade 4", true));
    EXPECT_TRUE(closedByOK) << "the click on OK did not close the window";

    // Cancel, in a window of its own.
    TestFilterWindow again(host_);
    bool closedByCancel = true;
    headless_->Call([&] {
        ClickCentre(again, again.GetCancelButton());
        then([&] {
            if (Ui()->IsWindow(again.GetDialogWindow())) {
                closedByCancel = false;
                again.CancelAndClose();
            }
        });
    });
    EXPECT_FALSE(again.RunModal(nullptr, u"Silkenshade 4", true));
    EXPECT_TRUE(closedByCancel) << "the click on Cancel did not close the window";
}

// The band under the preview: the zoom buttons and the view-mode buttons lie side by side, each
// shown where it takes its clicks, and a click on each reaches its command.
TEST_P(SqueezedWindowTest, TheZoomAndViewButtonsTakeClicksWhereTheyAreShown) {
    TestFilterWindow w(host_);
    int zoomBefore = 0;
    auto then = [&](std::function<void()> step) { headless_->Call(std::move(step)); };
    headless_->Call([&] {
        CImageViewerZoom* zoom = w.GetPreviewLink().zoomBar;
        ASSERT_NE(zoom, nullptr);
        ExpectShownWhereItTakesClicks(w, zoom->ZoomOutButton(), "zoom out");
        ExpectShownWhereItTakesClicks(w, zoom->ZoomInButton(), "zoom in");
        // The slider and the combo are shown where they take clicks, or not at all.
        for (CGenericControl* c : {static_cast<CGenericControl*>(zoom->Slider()),
                                   static_cast<CGenericControl*>(zoom->Combo())})
            if (Ui()->IsWindowVisible(c->GetWindowHandle()))
                ExpectShownWhereItTakesClicks(w, c, "slider or combo");
        const PreviewLink& link = w.GetPreviewLink();
        ExpectShownWhereItTakesClicks(w, link.fullWindow, "full window");
        ExpectShownWhereItTakesClicks(w, link.splitHorizontal, "split horizontally");
        ExpectShownWhereItTakesClicks(w, link.splitVertical, "split vertically");
        zoomBefore = w.GetPreview()->GetZoomPercent();
        ClickCentre(w, zoom->ZoomOutButton());
        then([&] {
            EXPECT_LT(w.GetPreview()->GetZoomPercent(), zoomBefore)
                << "the click on zoom out did not zoom out";
            ClickCentre(w, w.GetPreviewLink().splitVertical);
            then([&] {
                EXPECT_EQ(w.GetViewMode(), 2) << "the click on the view mode did not reach it";
                w.CancelAndClose();
            });
        });
    });
    w.RunModal(nullptr, u"Silkenshade 4", true);
}

INSTANTIATE_TEST_SUITE_P(Screens, SqueezedWindowTest,
                         ::testing::Values(Squeezed{800, 600, 96, true},
                                           Squeezed{1280, 720, 192, false}),
                         [](const ::testing::TestParamInfo<Squeezed>& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height) + "_" +
                                    std::to_string(info.param.dpi);
                         });

}  // namespace
