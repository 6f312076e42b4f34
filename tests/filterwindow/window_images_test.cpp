// The filter window's open images and finished look, on the headless window system: the image
// strip filled from the application, switching images from the strip (1481), images handed
// over by a later launch (user code 0), the panels closed at opening, and the captions of the
// smoothing preset buttons at 96 and 144 dpi, and the view-mode boxes.
#include <cmath>
#include <cwctype>
#include <thread>

#include "tests/filterwindow/filter_window_fixture.h"
#include "toolkit/image_strip.h"
#include "viewer/sk_view.h"

namespace {

// An application with open image files: each image keeps its own "Fine" value, which the
// switch puts into the session as the real application restores an image's settings.
class ImagesHost : public FakeFilterWindowHost, public CImageStripSource {
  public:
    CImageStripSource* GetImageStripSource() override { return this; }
    int ImageCount() override { return static_cast<int>(fine.size()); }
    int CurrentImageIndex() override { return current; }
    bool SelectImage(int index) override {
        selects.push_back(index);
        if (index == refused || index < 0 || index >= ImageCount()) return false;
        fine[static_cast<size_t>(current)] = FineValue()->GetValue();
        current = index;
        FineValue()->SetValue(fine[static_cast<size_t>(index)]);
        session.GetHistory()->Trim(-1);
        return true;
    }
    void ApplyAutoMaskSettings() override { ++autoMasks; }
    int TakeHandedOverImages() override {
        const int added = pending;
        fine.resize(fine.size() + static_cast<size_t>(pending), 0);
        pending = 0;
        return added;
    }
    // What the window shows when it names the refused images: the strip's item count.
    void NameRefusedHandedOverImages() override {
        namedWithItems.push_back(strip != nullptr ? strip->GetItemCount() : -1);
    }

    // CImageStripSource: no thumbnails (the strip draws none), no window of its own.
    SKAPIEX::CImage* CreateImageForIndex(int32_t) override { return nullptr; }
    SKAPIEX::CImage* MakeThumbnail(const SKAPIEX::CImage*, int32_t) override { return nullptr; }
    bool HasImageRecord(int32_t i) override { return i >= 0 && i < ImageCount(); }
    std::u16string ImageName(int32_t) override { return u"photo.jpg"; }
    void DrawThumbnail(ControlDraw&, int32_t, SKAPIEX::CImage*, const RectF&) override {}
    CControlActionHandler* MainWindow() override { return window; }

    CSDKValue* FineValue() { return session.GetValueList()->Find(ParamIdOf("stvN")); }

    std::vector<int> fine{0, 9};
    int current = 0;
    int refused = -1;
    int pending = 0;
    int autoMasks = 0;
    std::vector<int> selects;
    CControlActionHandler* window = nullptr;
    CImgBtnContainer* strip = nullptr;
    std::vector<int> namedWithItems;
};

class WindowImagesTest : public FilterWindowTest {
  protected:
    ImagesHost images_;
};

// Picks an item of the strip as a click on its thumbnail does.
void Pick(CImgBtnContainer* strip, int index) {
    strip->SetSelected(index);
    strip->GetSource()->MainWindow()->OnControlAction(strip, nullptr, kImageSelectedAction);
}

}  // namespace

TEST_F(WindowImagesTest, TheStripShowsTheOpenImagesAndSwitchesTheCurrentOne) {
    TestFilterWindow w(images_);
    images_.window = &w;
    RunWindow(w, [&] {
        CImgBtnContainer* strip = w.GetImageStrip();
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(strip->GetItemCount(), 2);
        EXPECT_EQ(strip->GetSelected(), 0);
        EXPECT_EQ(strip->GetSource(), &images_);

        // A change on the first image, then the second image: the slider shows the second
        // image's own value, and undo cannot bring the first image's change onto it.
        CFilterSlider* fine = w.SliderOf(ParamIdOf("stvN"));
        Move(fine, 4);
        EXPECT_TRUE(w.CanUndo());
        Pick(strip, 1);
        EXPECT_EQ(images_.selects, std::vector<int>{1});
        EXPECT_EQ(images_.current, 1);
        EXPECT_EQ(fine->GetValue(), 9);
        EXPECT_EQ(images_.fine[0], 4);
        EXPECT_EQ(images_.autoMasks, 1);
        EXPECT_FALSE(w.CanUndo());
        Move(fine, 1);
        ASSERT_TRUE(w.CanUndo());
        w.Undo();
        EXPECT_EQ(images_.FineValue()->GetValue(), 9);

        // Picking the current image switches nothing but resets the controls all the same.
        Pick(strip, 1);
        EXPECT_EQ(images_.selects.size(), 1u);
        EXPECT_EQ(images_.autoMasks, 2);

        // An image that cannot be opened: the strip goes back to the current one.
        images_.refused = 0;
        Pick(strip, 0);
        EXPECT_EQ(images_.current, 1);
        EXPECT_EQ(strip->GetSelected(), 1);
    });
}

TEST_F(WindowImagesTest, HandedOverImagesJoinTheStripAndRaiseTheWindow) {
    TestFilterWindow w(images_);
    images_.window = &w;
    images_.pending = 2;
    // The pipe server's thread posts the code; the window takes it up on its own thread.
    headless_->Call([&] {
        std::thread server([&] { EXPECT_TRUE(w.PostUserCode(0)); });
        server.join();
    });
    headless_->Call([&] {
        EXPECT_EQ(w.GetImageStrip()->GetItemCount(), 4);
        w.CancelAndClose();
    });
    w.RunModal(nullptr, u"Silkenshade 4", true);
    EXPECT_EQ(images_.pending, 0);
}

TEST_F(WindowImagesTest, UserCodeZeroTakesUpImagesAndComesToTheFront) {
    TestFilterWindow w(images_);
    images_.window = &w;
    images_.pending = 1;
    RunWindow(w, [&] {
        Ui()->SetActiveWindow(0);
        w.OnUserCode(0);
        EXPECT_EQ(w.GetImageStrip()->GetItemCount(), 3);
        EXPECT_EQ(Ui()->GetActiveWindow(), w.GetDialogWindow());
        // A message that names no new photograph still brings the window forward.
        Ui()->SetActiveWindow(0);
        w.OnUserCode(0);
        EXPECT_EQ(w.GetImageStrip()->GetItemCount(), 3);
        EXPECT_EQ(Ui()->GetActiveWindow(), w.GetDialogWindow());
    });
}

// One photograph open, seven handed over: the strip pages as with eight at the start, and the
// refused ones are named once all eight are in the strip.
TEST_F(WindowImagesTest, HandedOverImagesPageTheStrip) {
    images_.fine = {0};
    TestFilterWindow w(images_);
    images_.window = &w;
    RunWindow(w, [&] {
        CImgBtnContainer* strip = w.GetImageStrip();
        images_.strip = strip;
        EXPECT_FALSE(w.GetPreviousButton()->IsVisible());
        EXPECT_FALSE(w.GetNextButton()->IsVisible());
        images_.pending = 7;
        w.OnUserCode(0);
        ASSERT_EQ(strip->GetItemCount(), 8);
        EXPECT_EQ(images_.namedWithItems, std::vector<int>{8});
        ASSERT_TRUE(strip->IsItemShown(0));
        ASSERT_FALSE(strip->IsItemShown(7)) << "the test needs a strip shorter than 8 items";
        EXPECT_FALSE(w.GetPreviousButton()->IsVisible());
        EXPECT_TRUE(w.GetNextButton()->IsVisible());
        // Next pages to the last items; Previous back to the first.
        w.OnControlAction(nullptr, nullptr, 40104);
        EXPECT_TRUE(strip->IsItemShown(7));
        EXPECT_FALSE(strip->IsItemShown(0));
        EXPECT_TRUE(w.GetPreviousButton()->IsVisible());
        EXPECT_FALSE(w.GetNextButton()->IsVisible());
        w.OnControlAction(nullptr, nullptr, 40103);
        EXPECT_TRUE(strip->IsItemShown(0));
        EXPECT_FALSE(w.GetPreviousButton()->IsVisible());
        EXPECT_TRUE(w.GetNextButton()->IsVisible());
    });
}

TEST_F(FilterWindowTest, WithoutImageFilesTheStripKeepsOneItemAndNoSource) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        EXPECT_EQ(w.GetImageStrip()->GetItemCount(), 1);
        EXPECT_EQ(w.GetImageStrip()->GetSource(), nullptr);
        w.OnUserCode(0);  // nothing to take up
        EXPECT_EQ(w.GetImageStrip()->GetItemCount(), 1);
    });
}

class FinishedLookTest : public FilterWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(FinishedLookTest, PanelsThatFitStayOpenAndPresetCaptionsFitTheirButtons) {
    headless_->SetScreenDpi(GetParam());
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        // At the smallest size the last two panels close, so that the column fits; SMOOTHING
        // and Portrait Fill Light stay open.
        EXPECT_TRUE(w.GetPanel(0)->IsExpanded());
        EXPECT_TRUE(w.GetPanel(1)->IsExpanded());
        EXPECT_FALSE(w.GetPanel(2)->IsExpanded());
        EXPECT_FALSE(w.GetPanel(3)->IsExpanded());
        // Settling again at a size where the column fits closes nothing more.
        w.OnSizeSettled();
        EXPECT_TRUE(w.GetPanel(1)->IsExpanded());

        // Each caption fits inside its button's face with room at the rounded ends, and the
        // three buttons leave the panel's caption readable.
        const Rect panel = w.GetPanel(0)->GetWindowRect();
        int caption = 0, h = 0;
        CGenericControl::MeasureText(u"SMOOTHING", w.GetPanel(0)->GetFontId(), &caption, &h, false);
        int leftmost = panel.right;
        for (const char16_t* text : {u"NORMAL", u"MEDIUM", u"STRONG"}) {
            CGenericButton* button = nullptr;
            for (CGenericControl* c : w.BoundControls()) {
                std::u16string upper = c->GetText();
                for (char16_t& ch : upper) ch = static_cast<char16_t>(std::towupper(ch));
                if (upper == text && dynamic_cast<CFilterPresetButton*>(c) != nullptr)
                    button = dynamic_cast<CGenericButton*>(c);
            }
            ASSERT_NE(button, nullptr) << static_cast<int>(text[0]);
            const Rect r = button->GetWindowRect();
            int width = 0;
            CGenericControl::MeasureText(text, 7, &width, &h, false);
            const float face =
                static_cast<float>(r.Width()) / g_DpiScaleX - 2 * button->GetPadding();
            EXPECT_LE(width + 8, face) << static_cast<int>(text[0]);
            leftmost =
                std::min(leftmost, r.left + static_cast<int>(button->GetPadding() * g_DpiScaleX));
        }
        // The caption starts one pixel before the end of the arrow (half the 48-unit band) at
        // the panel's left, and ends before the first button's face.
        const float captionEnd = static_cast<float>(panel.left - 1) + (24 + caption) * g_DpiScaleX;
        EXPECT_LE(captionEnd, static_cast<float>(leftmost));
    });
}

// Every slider inside a panel, at any depth.
static void CollectSliders(CGenericControl* c, std::vector<CFilterSlider*>& out) {
    for (CGenericControl* k = c->GetFirstChild(); k != nullptr; k = k->GetNextSibling()) {
        if (auto* s = dynamic_cast<CFilterSlider*>(k)) out.push_back(s);
        CollectSliders(k, out);
    }
}

TEST_P(FinishedLookTest, AnOpenedPanelClosesOthersUntilItFits) {
    headless_->SetScreenDpi(GetParam());
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        Rect client;
        Ui()->GetClientRect(w.GetDialogWindow(), &client);
        const int bottom = static_cast<int>(std::lround(client.Height() / g_DpiScaleY));
        auto expectInside = [&](int panel) {
            std::vector<CFilterSlider*> sliders;
            CollectSliders(w.GetPanel(panel), sliders);
            ASSERT_FALSE(sliders.empty());
            for (CFilterSlider* s : sliders) {
                const Rect r = InClient(w, s);
                EXPECT_GT(r.Height(), 0) << panel;
                EXPECT_LE(r.bottom, bottom) << panel << " " << r.top;
            }
        };
        ASSERT_FALSE(w.GetPanel(2)->IsExpanded());
        w.GetPanel(2)->SetExpanded(true);  // Masking
        EXPECT_TRUE(w.GetPanel(2)->IsExpanded());
        expectInside(2);
        w.GetPanel(3)->SetExpanded(true);  // Enhancements, below it
        EXPECT_TRUE(w.GetPanel(3)->IsExpanded());
        EXPECT_FALSE(w.GetPanel(2)->IsExpanded());
        expectInside(3);
        // Opening the first panel again closes panels below it rather than itself.
        w.GetPanel(0)->SetExpanded(false);
        w.GetPanel(0)->SetExpanded(true);
        EXPECT_TRUE(w.GetPanel(0)->IsExpanded());
        expectInside(0);
        // The option that shields the opened panel is given back afterwards.
        for (int i = 0; i < 4; ++i) EXPECT_FALSE(w.GetPanel(i)->GetLayoutOptionB()) << i;
    });
}

INSTANTIATE_TEST_SUITE_P(Dpi, FinishedLookTest, ::testing::Values(96, 144));

TEST_F(FilterWindowTest, ViewModeBoxesSplitThePreview) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        const PreviewLink& link = w.GetPreviewLink();
        link.splitVertical->OnClick({});
        EXPECT_EQ(w.GetPreview()->GetSplitMode(), 2);
        link.splitHorizontal->OnClick({});
        EXPECT_EQ(w.GetPreview()->GetSplitMode(), 1);
        link.fullWindow->OnClick({});
        EXPECT_EQ(w.GetPreview()->GetSplitMode(), 0);
    });
}
