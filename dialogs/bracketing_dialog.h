#pragma once
// The Parameter Bracketing dialog: a parameter, the number of previews, the step and whether
// the new previews replace the open ones, stored as four preferences on OK.
#include "dialogs/bracketing.h"
#include "dialogs/dialog_parts.h"

namespace sk {

class CBracketingDialog : public CGenericDialog {
  public:
    CBracketingDialog(DialogHost& host, void* application = nullptr);

    // Runs modally with the title "Parameter Bracketing"; true for OK.
    bool Run(CGenericControl* owner);
    const BracketingChoices& Choices();
    CFilterDropDown* GetParameterDropDown() const { return parameterDropDown_; }
    CFilterDropDown* GetPreviewsDropDown() const { return previewsDropDown_; }
    CFilterDropDown* GetStepDropDown() const { return stepDropDown_; }

    void CreateContent() override;
    void CreateWindows(bool refresh) override;
    void OnValuesChanged(CGenericControl* control, int code, bool now) override;
    bool OnOK() override;

  private:
    void BuildLayout(CFilterParamGroup* group);

    DialogHost& host_;
    BracketingChoices choices_;
    std::int32_t previews_ = 3;
    std::int32_t step_ = 2;
    std::int32_t parameter_ = 0;
    std::int32_t replace_ = 1;
    CFilterDropDown* previewsDropDown_ = nullptr;
    CFilterDropDown* stepDropDown_ = nullptr;
    CFilterDropDown* parameterDropDown_ = nullptr;
    CImageCheckButton* replaceCheckBox_ = nullptr;
};

}  // namespace sk
