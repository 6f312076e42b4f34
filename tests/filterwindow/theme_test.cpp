// The filter window's controls read in both colour themes, on the window's own pixels: the
// caption of every On/Off box and of the AutoMask box stands out from the face it is drawn on,
// checked or not, with the mouse over it or not; both matte buttons stand out from their row;
// and every list (the history, the presets, the Preset Manager's tree) is drawn in theme colour 4
// with readable rows.
#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

#include "dialogs/preset_manager_dialog.h"
#include "tests/filterwindow/preset_window_fixture.h"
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
    ThemeTest() { UseTheme(GetParam()); }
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

// The least, around a round face, of the largest grey difference from the row across the face's
// edge (from well inside its outline to just outside it): how plainly the face shows on its
// row all the way round. The face fills the button's box inside a padding of 3, less one
// pixel at the right and the bottom.
int EdgeContrast(cairo_surface_t* s, const Rect& button, int row) {
    const double cx = (button.left + button.right - 1) / 2.0;
    const double cy = (button.top + button.bottom - 1) / 2.0;
    const double radius = (button.Width() - 7) / 2.0;
    int least = 255;
    for (int a = 0; a < 36; ++a) {
        const double angle = a * 3.14159265358979 / 18.0;
        int most = 0;
        for (double d = radius - 4; d <= radius + 2.5; d += 0.5) {
            const int x = static_cast<int>(std::floor(cx + d * std::cos(angle)));
            const int y = static_cast<int>(std::floor(cy + d * std::sin(angle)));
            // The strongest of the pixel and its neighbours: a thin ring crossing the pixel
            // grid at a slant spreads over two pixels.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    most = std::max(most, std::abs(GreyAt(s, x + dx, y + dy) - row));
        }
        least = std::min(least, most);
    }
    return least;
}

// Plainly visible: well above what a face of the plain round style shows in a fixed colour close
// to its row (58 to 72 for the black matte on Black, 63 for the white one on Silver).
constexpr int kVisible = 96;

TEST_P(ThemeTest, BothMatteButtonsStandOutFromTheirRow) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        w.GetPanel(2)->SetExpanded(true);  // the Masking panel, so that the buttons paint
        CImageCheckbox* black = w.GetBlackMatte();
        CImageCheckbox* white = w.GetWhiteMatte();
        ASSERT_NE(black, nullptr);
        ASSERT_NE(white, nullptr);
        ASSERT_TRUE(black->IsEnabled());
        // No matte, the white one on, the black one on (Ctrl+Shift+N, W, B).
        for (ControlActionCode code : {131, 132, 133}) {
            w.OnControlAction(nullptr, nullptr, code);
            Ui()->PaintAll();
            cairo_surface_t* s = Ui()->Surface(w.GetDialogWindow());
            for (CImageCheckbox* b : {black, white}) {
                const Rect r = InClient(w, b);
                const int row = GreyAt(s, r.left + 1, r.top + 1);
                EXPECT_GE(EdgeContrast(s, r, row), kVisible)
                    << (b == black ? "black" : "white") << " matte, action " << code;
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Themes, ThemeTest, ::testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("Silver") : std::string("Black");
                         });

// ---- Lists ----

enum class List { History, Presets, PresetManager };

class ListThemeTest : public PresetWindowTest,
                      public ::testing::WithParamInterface<std::tuple<int, List>> {
  protected:
    ListThemeTest() { UseTheme(std::get<0>(GetParam())); }
    ~ListThemeTest() override { sk::SetThemePreferenceSource({}); }

    struct Look {
        int background = -1;  // the commonest grey of the list
        int contrast = 0;     // the largest difference from it (the rows' text)
    };
    // The list as its window shows it, with no row selected or under the pointer.
    static Look LookOf(CGenericDialog& window, CTreeControl* tree) {
        tree->SetSelectedItem(nullptr, false, false);
        tree->OnContentMouseLeave();
        tree->Invalidate(false, true);
        Ui()->PaintAll();
        cairo_surface_t* s = Ui()->Surface(window.GetDialogWindow());
        const Rect r = InClient(window, tree);
        std::map<int, int> counts;
        for (int y = r.top + 1; y < r.bottom - 1; ++y)
            for (int x = r.left + 1; x < r.right - 1; ++x) ++counts[GreyAt(s, x, y)];
        Look look;
        int most = 0;
        for (const auto& [grey, n] : counts)
            if (n > most) most = n, look.background = grey;
        for (const auto& [grey, n] : counts)
            look.contrast = std::max(look.contrast, std::abs(grey - look.background));
        return look;
    }
};

// Lists are theme colour 4 in both themes (240 on Silver, 224 on Black) with black rows.
TEST_P(ListThemeTest, ListsTakeThemeColour4WithReadableRows) {
    const auto [theme, list] = GetParam();
    const int listGrey = theme == 1 ? 240 : 224;
    AddUserPreset(u"Evening", u"Weddings", 40);
    AddUserPreset(u"Studio", u"Portraits", 30);
    TestFilterWindow w(host_);
    Look look;
    headless_->Call([&] {
        if (list == List::History) {
            Move(w.SliderOf(ParamIdOf("stvN")), 5);
            Later();
            Move(w.SliderOf(ParamIdOf("stlI")), 30);
            CUndoRedoDropDown* d = w.GetUndoRedo();
            d->ShowList(true);
            ASSERT_GE(d->GetTree()->GetRoot()->GetChildCount(), 3);
            look = LookOf(d->Popup(), d->GetTree());
            d->ShowList(false);
        } else if (list == List::Presets) {
            CFilterPresetDropDown* d = w.GetPresetDropDown();
            d->ShowList(true);
            look = LookOf(d->Popup(), d->GetTree());
            d->ShowList(false);
        } else {
            RunPresetManager(w, w.GetPresetDropDown());  // returns once the next step closed it
        }
    });
    if (list == List::PresetManager)
        headless_->Call([&] {
            auto* m = ActiveDialog<sk::CPresetManagerDialog>();
            ASSERT_NE(m, nullptr);
            ASSERT_EQ(m->GetTree()->GetRoot()->GetChildCount(), 2);
            look = LookOf(*m, m->GetTree());
            m->GetCancelButton()->OnClick({});
        });
    headless_->Call([&] { w.CancelAndClose(); });
    w.RunModal(nullptr, u"Silkenshade 4", true);
    EXPECT_EQ(look.background, listGrey);
    EXPECT_GE(look.contrast, kReadable);
}

std::string ListCaseName(const testing::TestParamInfo<std::tuple<int, List>>& info) {
    const char* const names[] = {"History", "Presets", "PresetManager"};
    return std::string(std::get<0>(info.param) == 1 ? "Silver" : "Black") +
           names[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(ThemesAndLists, ListThemeTest,
                         ::testing::Combine(::testing::Values(0, 1),
                                            ::testing::Values(List::History, List::Presets,
                                                              List::PresetManager)),
                         ListCaseName);

}  // namespace
