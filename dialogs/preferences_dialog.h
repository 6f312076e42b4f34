#pragma once
// The Preferences dialog: four tabs of controls bound straight to the preference entries, so
// every change shows at once; OK writes the preferences file, Cancel restores the values the
// dialog opened with, Reset returns a fixed set to the registered defaults.
#include <memory>

#include "dialogs/dialog_parts.h"
#include "dialogs/preference_rules.h"

class CTabBar;

namespace sk {

class CSKPreferencesDialog : public CGenericDialog {
  public:
    CSKPreferencesDialog(DialogHost& host, void* application = nullptr);
    ~CSKPreferencesDialog() override;

    // Runs modally with the title "Preferences" over the owner; true for OK.
    bool Run(CGenericControl* owner);
    void Reset();

    CTabBar* GetTabBar() const { return tabBar_; }
    CFilterSlider* GetBrightnessSlider() const { return brightness_; }
    CFilterLabel* GetGreyLabel() const { return greyLabel_; }
    CFilterLabel* GetQualityLabel() const { return qualityLabel_; }
    CGenericControl* FindBound(ParamId id) const;

    void CreateContent() override;
    void CreateWindows(bool refresh) override;
    void OnValuesChanged(CGenericControl* control, int code, bool now) override;
    void OnClosedWithOK() override;
    bool OnOK() override;
    bool OnCancel(bool fromClose) override;

  private:
    void BuildLayout(CFilterParamGroup* container);
    CSDKValue* Entry(const char (&id)[5]) const;
    CFilterParamGroup* AddPage(const char16_t* title);
    CFilterParamGroup* AddBox(CFilterParamGroup* page, const char16_t* caption);
    CFilterSlider* AddSlider(CFilterParamGroup* group, const char (&id)[5], int kind);
    CFilterDropDown* AddDropDown(CFilterParamGroup* group, const char (&id)[5], int fieldWidth,
                                 int width = 230);
    void AddCheck(CFilterParamGroup* group, const char (&id)[5], const char16_t* label,
                  bool reversed);

    DialogHost& host_;
    std::unique_ptr<PreferencesSession> session_;
    CTabBar* tabBar_ = nullptr;
    CFilterSlider* brightness_ = nullptr;
    CFilterLabel* greyLabel_ = nullptr;
    CFilterLabel* qualityLabel_ = nullptr;
    std::vector<std::pair<ParamId, CGenericControl*>> bound_;
};

}  // namespace sk
