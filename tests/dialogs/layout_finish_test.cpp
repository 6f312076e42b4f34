// Dialog layouts as a person sees them: labels keep the margin of the panel they sit in.
#include "dialogs/bracketing_dialog.h"
#include "dialogs/preferences_dialog.h"
#include "toolkit/draw/win_control_dc.h"
#include "tests/dialogs/window_fixture.h"

namespace {

class LayoutFinishTest : public DialogWindowTest {};

TEST_F(LayoutFinishTest, BracketingCaptionsLineUpWithTheCheckBoxInsideThePanel) {
    sk::CBracketingDialog d(*host_);
    Step([&] {
        CGenericControl* replace = FindByText(d, u"Replace open previews");
        ASSERT_NE(replace, nullptr);
        // The check box is the first control of the label's row; its face starts inside its padding.
        CGenericControl* box = replace->GetParent()->GetFirstChild();
        const int inner = box->GetWindowRect().left + box->GetPadding();
        const int panel = d.GetParameterDropDown()->GetParent()->GetWindowRect().left;
        EXPECT_GT(inner, panel + 5);
        for (CFilterDropDown* drop :
             {d.GetParameterDropDown(), d.GetPreviewsDropDown(), d.GetStepDropDown()}) {
            EXPECT_EQ(drop->GetWindowRect().left, inner) << drop->GetText().size();
            EXPECT_TRUE(Inside(d, drop));
        }
        d.CancelAndClose();
    });
    d.Run(nullptr);
}

// Every item of every preferences drop-down, in the capitals the field shows, fits the field
// beside the caption: R is the box less a pixel and the padding, the arrow column is as wide as
// R is high, and the text keeps 4 pixels on the left and 3 on the right.
TEST_F(LayoutFinishTest, PreferenceDropDownItemsFitTheirFields) {
    sk::CSKPreferencesDialog d(*host_);
    int checked = 0;
    Step([&] {
        for (int i = 0; i < d.Controls().Count(); ++i) {
            auto* drop = dynamic_cast<CFilterDropDown*>(d.Controls().At(i));
            if (drop == nullptr) continue;
            CValueDropDownBox* box = drop->GetValueBox();
            const Rect r = box->GetRect();
            const int pad = box->GetMargin();
            const int field = (r.Width() - 1 - 2 * pad) - (r.Height() - 1 - 2 * pad) - 7;
            const std::int32_t before = drop->GetValue();
            for (int k = 0; k < box->GetItemCount(); ++k) {
                box->SelectValue(box->GetItemValue(k));
                std::u16string text = box->GetCurrentText();
                for (char16_t& c : text)
                    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
                int width = 0;
                WinControlDC::MeasureTextUnscaled(text, drop->GetFontId(), &width, nullptr, false);
                EXPECT_LE(width, field) << drop->GetText().size() << " item " << k;
                ++checked;
            }
            box->SelectValue(before);
        }
        d.CancelAndClose();
    });
    d.Run(nullptr);
    EXPECT_GT(checked, 10);
}

}  // namespace
