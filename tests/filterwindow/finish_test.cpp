// The window's finish: the logo shows, captions fit their boxes, a slider's value box is an
// editor only while the slider holds the focus.
#include "tests/filterwindow/filter_window_fixture.h"
#include "toolkit/components.h"
#include "toolkit/draw/win_control_dc.h"
#include "viewer/sk_view.h"

namespace {

CStaticBox* FindStaticBox(CGenericControl* root, int image_id) {
    for (CGenericControl* c = root->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        if (auto* box = dynamic_cast<CStaticBox*>(c); box != nullptr && box->GetImageId() == image_id)
            return box;
        if (CStaticBox* found = FindStaticBox(c, image_id)) return found;
    }
    return nullptr;
}

TEST_F(FilterWindowTest, TheLogoHasItsOwnWindowAndPaintsItsImage) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        CStaticBox* logo = FindStaticBox(&w, 10001);
        ASSERT_NE(logo, nullptr);
        EXPECT_NE(logo->GetWindowHandle(), 0u);
        EXPECT_TRUE(Ui()->IsWindowVisible(logo->GetWindowHandle()));
        const Rect r = InClient(w, logo);
        EXPECT_EQ(r.Width(), 200);
        EXPECT_GE(r.Height(), 38);
    });
}

TEST_F(FilterWindowTest, EveryReadoutCaptionFitsItsBox) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        for (int i = 0; i < 6; ++i) {
            CFilterLabel* value = w.GetReadoutLabel(i);
            ASSERT_NE(value, nullptr) << i;
            CGenericControl* caption = value->GetParent()->GetFirstChild();
            ASSERT_NE(caption, value) << i;
            int width = 0;
            WinControlDC::MeasureTextUnscaled(caption->GetText(), caption->GetFontId(), &width,
                                              nullptr, false);
            EXPECT_LE(width, caption->GetLayoutWidth()) << i;
            EXPECT_GT(width, 0) << i;
        }
    });
}

TEST_F(FilterWindowTest, APressElsewhereTakesTheFocusFromASlider) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        CFilterSlider* fine = w.SliderOf(ParamIdOf("stvN"));
        ASSERT_NE(fine, nullptr);
        Rect screen = fine->GetWindowRect();
        Point at = Ui()->ScreenToClient(w.GetDialogWindow(),
                                        {screen.left + 10, (screen.top + screen.bottom) / 2});
        headless_->Click(0, at.x, at.y);
        headless_->Call([&] {
            EXPECT_TRUE(fine->HasFocus());
            EXPECT_TRUE(fine->GetValueBox()->IsEditing());
        });
        // The preview is a button window: a press on it takes the focus, and its release
        // hands it to the window, so the value box goes back to its plain look.
        screen = w.GetPreview()->GetWindowRect();
        at = Ui()->ScreenToClient(w.GetDialogWindow(), {(screen.left + screen.right) / 2,
                                                        (screen.top + screen.bottom) / 2});
        headless_->Click(0, at.x, at.y);
        headless_->Call([&] {
            EXPECT_FALSE(fine->HasFocus());
            EXPECT_FALSE(fine->GetValueBox()->IsEditing());
        });
    });
}

}  // namespace
