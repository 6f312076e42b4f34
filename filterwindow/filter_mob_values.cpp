// The filter window's value bindings: its parameter list, copies of entries as the controls
// see them, the bound controls, and what follows a change of values.
#include "filterwindow/color_picking.h"
#include "filterwindow/filter_mob.h"

CSDKValueList* CSilkenshadeFilterMob::Values() const {
    return Host().GetSession().GetValueList();
}

CSDKValue CSilkenshadeFilterMob::CopyParameterEntry(uint64_t key) const {
    const CSDKValue* e = Values()->Find(key);
    if (e == nullptr) return CSDKValue();
    CSDKValue out = *e;
    if (boundIds_.count(key) != 0 && out.currentIndex != -1)
        out.values[out.currentIndex] = out.GetDefaultValue();
    return out;
}

CFilterSlider* CSilkenshadeFilterMob::Bind(CFilterSlider* slider, int notify) {
    if (slider == nullptr) return nullptr;
    slider->SetUpdateCode(0);
    if (notify != 0) slider->SetNotifyCode(notify);
    boundControls_.push_back(slider);
    if (slider->GetEntry() != nullptr) boundIds_.insert(slider->GetEntry()->key);
    return slider;
}

CFilterSlider* CSilkenshadeFilterMob::SliderOf(uint64_t key) const {
    for (CGenericControl* c : boundControls_)
        if (auto* s = dynamic_cast<CFilterSlider*>(c))
            if (s->GetEntry() != nullptr && s->GetEntry()->key == key) return s;
    return nullptr;
}

void CSilkenshadeFilterMob::RefreshValues() {
    refreshing_ = true;
    colorPicker_->UpdatePresetSelection();
    RecordValues(0, true, true);
    refreshing_ = false;
    CGenericDialog::RefreshValues();
}

void CSilkenshadeFilterMob::OnValuesChanged(CGenericControl*, int code, bool) {
    // Value-bound controls pass their notify code: 1 asks for the previews to be redrawn.
    if (GetAuxValue()) RecordValues(0, code != 0, true);
    ScheduleHistoryRefresh(code != 0);
}

void CSilkenshadeFilterMob::AfterValuesRecorded() {
    if (undoRedoDropDown_ != nullptr) undoRedoDropDown_->HistoryChanged();
}
