// The filter window's caption controls read in both colour themes: on the window's own pixels,
// the caption of every On/Off box and of the AutoMask box stands out from the face it is drawn
// on, checked or not, with the mouse over it or not.
#include <cairo.h>

#include <cstdlib>
#include <vector>

#include "tests/filterwindow/filter_window_fixture.h"
#include "toolkit/toolkit_sources.h"

namespace {

void CollectOnOffBoxes(CGenericControl* c, std::vector<COnOffCheckBox*>* out) {
    if (auto* box = dynamic_cast<COnOffCheckBox*>(c)) out->push_back(box);
    if (auto* group = dynamic_cast<CGenericContainer*>(c))
        for (int i = 0; i < group->GetChildCount(); ++i) CollectOnOffBoxes(group->GetChild(i), out);
}

// Grey level (green channel) of a client pixel of the window's image.
int GreyAt(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const unsigned char* row = cairo_image_surface_get_data(s) +
                               static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(s);
    const auto px = *reinterpret_cast<const uint32_t*>(row + static_cast<ptrdiff_t>(x) * 4);
    return static_cast<int>((px >> 8) & 0xFF);
}

struct Look {
    int face = 0;      // grey of the face beside the caption
    int contrast = 0;  // largest difference between a caption pixel and the face
};

// The face is sampled `faceInset` pixels inside the box's left edge at mid-height; the caption
// is searched in a band of `halfWidth` pixels either side of the centre.
Look LookOf(CGenericDialog& d, CGenericControl* c, int faceInset, int halfWidth) {
    Ui()->PaintAll();
    cairo_surface_t* s = Ui()->Surface(d.GetDialogWindow());
    const Rect r = InClient(d, c);
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    Look look;
    look.face = GreyAt(s, r.left + faceInset, cy);
    for (int y = cy - 4; y <= cy + 4; ++y)
        for (int x = cx - halfWidth; x <= cx + halfWidth; ++x)
            look.contrast = std::max(look.contrast, std::abs(GreyAt(s, x, y) - look.face));
    return look;
}

class ThemeTest : public FilterWindowTest, public ::testing::WithParamInterface<int> {
  protected:
    ThemeTest() {
        sk::SetThemePreferenceSource([theme = GetParam()] {
            sk::ThemePreferences p;
            p.theme = theme;
            return p;
        });
    }
    ~ThemeTest() override { sk::SetThemePreferenceSource({}); }
};

// Enough for an 11-pixel caption to be read at a glance; the toolkit's plain caption of a checked
// round box (the inverse of the band's colour) comes nowhere near it on either theme's face.
constexpr int kReadable = 110;

TEST_P(ThemeTest, OnOffCaptionsReadOnTheirFaces) {
    const bool silver = GetParam() == 1;
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        std::vector<COnOffCheckBox*> boxes;
        CollectOnOffBoxes(w.GetRootGroup(), &boxes);
        ASSERT_EQ(boxes.size(), 3u);  // Portrait Fill Light, Masking, Enhancements
        for (COnOffCheckBox* box : boxes) {
            SCOPED_TRACE(testing::Message()
                         << "box at " << InClient(w, box).left << "," << InClient(w, box).top);
            ASSERT_TRUE(box->IsChecked());
            const Look on = LookOf(w, box, 8, 7);
            // Checked, the round face takes the text colour: black in Silver, light in Black.
            if (silver) {
                EXPECT_EQ(on.face, 0);
            } else {
                EXPECT_GT(on.face, 200);
            }
            EXPECT_GE(on.contrast, kReadable) << "On";

            box->SetHovered(true);
            box->Invalidate(false, true);
            EXPECT_GE(LookOf(w, box, 8, 7).contrast, kReadable) << "On, mouse over";
            box->SetHovered(false);

            box->OnClick({});
            ASSERT_FALSE(box->IsChecked());
            box->Invalidate(false, true);
            const Look off = LookOf(w, box, 8, 7);
            // Unchecked, the face is the band it stands on: light in Silver, dark in Black.
            EXPECT_EQ(off.face > 128, silver);
            EXPECT_GE(off.contrast, kReadable) << "Off";
            box->OnClick({});
            EXPECT_TRUE(box->IsChecked());
        }
    });
}

TEST_P(ThemeTest, AutoMaskCaptionReadsOnItsFace) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        CAutoMaskCheckBox* autoMask = w.GetAutoMaskCheckBox();
        ASSERT_NE(autoMask, nullptr);
        ASSERT_TRUE(autoMask->IsChecked());
        EXPECT_GE(LookOf(w, autoMask, 8, 30).contrast, kReadable) << "AutoMask On";
        autoMask->SetHovered(true);
        autoMask->Invalidate(false, true);
        EXPECT_GE(LookOf(w, autoMask, 8, 30).contrast, kReadable) << "AutoMask On, mouse over";
    });
}

TEST_P(ThemeTest, PressedPickButtonsTakeTheirSilverImages) {
    const bool silver = GetParam() == 1;
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        CPickerButton* pick = w.GetPickButton();
        CPickerButton* expand = w.GetExpandButton();
        ASSERT_NE(pick, nullptr);
        ASSERT_NE(expand, nullptr);
        w.GetPanel(2)->SetExpanded(true);          // the Masking panel, so that the buttons paint
        w.OnControlAction(nullptr, nullptr, 102);  // Pick on
        ASSERT_TRUE(pick->IsChecked());
        Ui()->PaintAll();
        EXPECT_EQ(pick->GetImageId(), silver ? 11008 : 10008);
        EXPECT_EQ(expand->GetImageId(), 10009);
        w.OnControlAction(nullptr, nullptr, 103);  // Expand on, Pick off
        Ui()->PaintAll();
        EXPECT_EQ(pick->GetImageId(), 10008);
        EXPECT_EQ(expand->GetImageId(), silver ? 11009 : 10009);
    });
}

INSTANTIATE_TEST_SUITE_P(Themes, ThemeTest, ::testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("Silver") : std::string("Black");
                         });

}  // namespace
