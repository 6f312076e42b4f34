/*
 * Lays out the Parameter Bracketing dialog and keeps its three drop-downs and its check box bound
 * to int32 fields. BuildLayout reads the preferences, settles the parameter and seeds the bound
 * fields before the controls that bind to them exist. OnValuesChanged refills the step list for
 * the kind of the chosen parameter, and OnOK copies the fields back through Choices and stores
 * them. The step drop-down starts empty and gets its items only when CreateWindows calls
 * OnValuesChanged.
 */
#include "dialogs/bracketing_dialog.h"

namespace sk {

namespace {
// The rows' own inset plus the check button's padding.
constexpr int kCaptionIndent = 8;
}  // namespace

CBracketingDialog::CBracketingDialog(DialogHost& host, void* application)
    : CGenericDialog(application), host_(host) {}

bool CBracketingDialog::Run(CGenericControl* owner) {
    return RunModal(owner, u"Parameter Bracketing", false);
}

const BracketingChoices& CBracketingDialog::Choices() {
    // The controls write into the int32 fields, not into choices_, so choices_ is brought up to
    // date here on every call.
    choices_.parameter = parameter_;
    choices_.previews = previews_;
    choices_.step = step_;
    choices_.replace = replace_;
    return choices_;
}

void CBracketingDialog::CreateContent() {
    CFilterParamGroup* content = AddContentGroup(this);
    content->SetGroupStyle(2);
    content->SetLeadingOffset(1);
    content->SetSidePadding(1);
    content->SetSpacing(1);
    BuildLayout(content);
    AddDialogButtons(this, true);
}

void CBracketingDialog::BuildLayout(CFilterParamGroup* group) {
    choices_ = BracketingChoices::FromPreferences(host_.Preferences());
    // ParameterItems may replace the stored parameter with the first listed one, so parameter_ is
    // taken from choices_ after this call.
    const std::vector<BracketingItem> parameters = choices_.ParameterItems(host_.CurrentValues());
    parameter_ = static_cast<std::int32_t>(choices_.parameter);
    previews_ = choices_.previews;
    step_ = choices_.step;
    replace_ = choices_.replace;

    CFilterParamGroup* head = AddRow(group);
    AddImageBox(head, 202, 42, 42);
    AddSpace(head, 5, 5);
    auto* text = new CFilterLabel(
        head,
        u"Bracketing will create a series of \"Preview\" tabs with specified \"Bracketing "
        u"Step\" for the selected \"Parameter\". When you select \"Replace open "
        u"previews\", all currently open previews will be replaced with new ones.");
    text->SetWidth(280);
    text->SetHeight(80);
    text->SetFontId(7);
    head->AddChildOrDelete(text);
    AddSpace(group, 20, 20);

    // Each drop-down writes its selection into the int32 field passed as value.
    auto addDrop = [&](const char16_t* caption, const char16_t* tip, std::int32_t* value) {
        auto* drop = new CFilterDropDown(group, caption, value);
        drop->SetTooltipText(tip);
        drop->SetFieldWidth(130);
        drop->SetWidth(250);
        drop->SetHAlign(1);
        // The caption starts where the picture and the check box's face start.
        drop->SetLeftMargin(kCaptionIndent);
        return static_cast<CFilterDropDown*>(group->AddChildOrDelete(drop));
    };
    parameterDropDown_ = addDrop(u"Parameter: ", u"Select the parameter", &parameter_);
    // AddChildOrDelete's result may be null, so each list is filled only when its drop-down
    // exists.
    if (parameterDropDown_) {
        for (const BracketingItem& item : parameters) {
            if (item.separator)
                parameterDropDown_->AddSeparator();
            else
                parameterDropDown_->AddItem(item.text, static_cast<std::int32_t>(item.value), true);
        }
    }
    previewsDropDown_ =
        addDrop(u"Number of Previews: ", u"Select the number of generated previews", &previews_);
    if (previewsDropDown_)
        for (int n : {3, 5, 7}) previewsDropDown_->AddItem(DecimalText(n), n, true);
    // No items yet: the step list depends on the kind of the parameter.
    stepDropDown_ = addDrop(u"Bracketing Step: ", u"Select the bracketing step", &step_);
    for (int i = 0; i < 5; ++i) AddSpace(group, 3, 3);
    replaceCheckBox_ =
        AddCheckRow(group, new CImageCheckButton(group, &replace_), u"Replace open previews", 300);
    AddSpace(group, 3, 3);
    AddSpace(group, 3, 3);
}

void CBracketingDialog::CreateWindows(bool refresh) {
    CGenericDialog::CreateWindows(refresh);
    SetClientSize(410, 360, true);
    if (parameterDropDown_) parameterDropDown_->Refresh();
    // Called once with no control, to fill the step list for the initial parameter before the
    // layout runs.
    OnValuesChanged(nullptr, 0, true);
    LayoutDialog(2, 2, nullptr, false);
}

void CBracketingDialog::OnValuesChanged(CGenericControl*, int, bool) {
    if (stepDropDown_ == nullptr) return;
    // An unknown parameter leaves the step list and the enabled states as they were.
    const CSDKValue* entry = host_.CurrentValues().Find(static_cast<uint32_t>(parameter_));
    if (entry != nullptr) {
        stepDropDown_->ClearItems();
        for (const BracketingItem& item : StepItems(entry->kind))
            stepDropDown_->AddItem(item.text, static_cast<std::int32_t>(item.value), true);
        // A list parameter gets no step items, and both the step and previews drop-downs are
        // disabled for it.
        const bool list = entry->kind == kKindList;
        stepDropDown_->Enable(!list);
        if (previewsDropDown_) previewsDropDown_->Enable(!list);
    }
    stepDropDown_->Refresh();
}

bool CBracketingDialog::OnOK() {
    // Choices() first copies in the controls' values. Store's result is not checked, and OK goes
    // ahead either way.
    Choices().Store(host_);
    return CGenericDialog::OnOK();
}

}  // namespace sk
