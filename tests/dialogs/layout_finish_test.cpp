// Dialog layouts as a person sees them: labels keep the margin of the panel they sit in.
#include "dialogs/bracketing_dialog.h"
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

}  // namespace
