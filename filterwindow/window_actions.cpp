// The filter window's own actions (pick and expand modes, the image strip, the automatic mask),
// the steps that follow every action, and closing with the usage events of the window's end.
#include <optional>

#include "filterwindow/filter_mob.h"
#include "toolkit/image_strip.h"
#include "usage/events.h"
#include "viewer/mask/mask_view.h"
#include "viewer/sk_view.h"

void CAutoMaskCheckBox::OnClick(Point point) {
    // A disabled box ignores clicks.
    if (!IsEnabled()) return;
    // In radio mode a click first moves the box to its radio value; after that, and outside radio
    // mode, 1 becomes 2 and any other value becomes 1.
    if (IsRadioMode() && GetValue() != GetRadioValue())
        SetValue(GetRadioValue());
    else
        SetValue(GetValue() == 1 ? 2 : 1);
    // The chosen state is recorded before SyncValue announces it.
    chosen_ = GetValue();
    SyncValue();
    CGenericButton::OnClick(point);
}

bool CSilkenshadeFilterMob::OnWindowAction(CGenericControl* sender, ControlActionCode code) {
    switch (code) {
        case 102:
        case 2103:
            // The mode toggles: 1 becomes 0, any other value becomes 1.
            pickMode_ = pickMode_ == 1 ? 0 : 1;
            PickSteps(true);
            return true;
        case 2101:
            // Reapplies the pick steps without toggling the mode.
            PickSteps(true);
            return true;
        case 103:
            expandMode_ = expandMode_ == 1 ? 0 : 1;
            PickSteps(false);
            return true;
        case 2102:
            PickSteps(false);
            return true;
        case 134:
        case 135:
            OnValuesChanged(nullptr, 1, true);
            return true;
        case 2110:
            ApplyAutoMask(sender);
            return true;
        case 40002:
            // Claimed as handled with no action.
            return true;
        case 40103:
        case 40104:
            // Without an image strip the code is still claimed as handled.
            if (imageStrip_ != nullptr) {
                if (code == 40103)
                    imageStrip_->PageBack();
                else
                    imageStrip_->PageForward();
                UpdatePagingButtons();
            }
            return true;
        default:
            // Unhandled codes return false.
            return false;
    }
}

void CSilkenshadeFilterMob::PickSteps(bool pick) {
    // Picking and expanding exclude each other.
    (pick ? expandMode_ : pickMode_) = 0;
    const bool on = (pick ? pickMode_ : expandMode_) == 1;
    RestoreFocus();
    UpdateControlStates(true);
    RedrawPreviews();
    if (maskPreviewGroup_ == nullptr) return;
    // With the preference set, the mask preview group follows the mode and the mask thumbnail
    // renders when on; otherwise the mask group stays open and the readout group follows the mode.
    if (Host().GetPreferences().GetValue(ParamIdOf("prMe")) != 0) {
        if (maskPreviewGroup_->IsExpanded() != on) maskPreviewGroup_->SetExpanded(on);
        if (on && maskThumbnail_ != nullptr) maskThumbnail_->RequestRender();
    } else {
        if (!maskPreviewGroup_->IsExpanded()) maskPreviewGroup_->SetExpanded(true);
        if (readoutGroup_ != nullptr && readoutGroup_->IsExpanded() != on)
            readoutGroup_->SetExpanded(on);
    }
}

void CSilkenshadeFilterMob::ApplyAutoMask(CGenericControl* sender) {
    // Announcing the box's new state re-checks the mask colours, which still are the picked
    // ones and so would make the status "Custom" again before the automatic values are
    // applied: the state the user chose is what is applied.
    if (sender != nullptr && sender == autoMaskCheckBox_ && autoMaskCheckBox_->ChosenValue() != 0)
        if (CSDKValue* status = Values()->Find(ParamIdOf("skMn"))) {
            const int32_t chosen = autoMaskCheckBox_->ChosenValue();
            status->SetValue(chosen);
            status->ValueSlot(-1) = chosen;
        }
    // The automatic settings are applied after the status is written, then controls refresh and
    // the window takes the values over.
    Host().ApplyAutoMaskSettings();
    RefreshBoundControls();
    OnValuesChanged(nullptr, 1, true);
}

void CSilkenshadeFilterMob::AfterAction() {
    if (previewLink_.preview != nullptr)
        previewLink_.preview->SetPickMode(pickMode_ == 1 ? 1 : expandMode_ == 1 ? 2 : 0);
    if (CSDKValue* matte = Values()->Find(ParamIdOf("skSa"))) matte->SetValue(GetMaskPreviewMode());
}

// ---- Closing ----

bool CSilkenshadeFilterMob::OnOK() {
    // The end is reported before the base handles OK.
    ReportWindowEnd(true, false);
    return CGenericFilterMob::OnOK();
}

bool CSilkenshadeFilterMob::OnCancel(bool closing) {
    // In its "Reset" mode the Cancel button keeps the window open: the window has not ended.
    if (closing || !IsAltResetMode()) ReportWindowEnd(false, closing);
    return CGenericFilterMob::OnCancel(closing);
}

void CSilkenshadeFilterMob::ReportWindowEnd(bool accepted, bool closing) {
    CFilterWindowHost& host = Host();
    const CSDKValueList& values = *Values();
    // Events whose parameters come back empty are not sent.
    auto send = [&host](const char16_t* name, const UsageParams& params) {
        if (!params.empty()) host.ReportUsageEvent(name, params);
    };
    // Which events are sent, and in what order, comes from UsageEndSequence for the usage level
    // and the outcome.
    for (UsageEndEvent event : UsageEndSequence(host.UsageLevel(), accepted)) {
        switch (event) {
            case UsageEndEvent::HardwareInfo:
                send(u"sk_hw_inf", HardwareInfoParams(ProcessorCount(), TotalMemoryGB()));
                break;
            case UsageEndEvent::ImageInfo: {
                UsageImageFacts facts;
                if (host.GetImageFacts(&facts)) send(u"sk_img_inf", ImageInfoParams(facts));
                break;
            }
            case UsageEndEvent::OsInfo:
                // The OS facts go out under the same event name as the hardware facts.
                send(u"sk_hw_inf", OsInfoParams(GetOSVersionName()));
                break;
            case UsageEndEvent::ImageFeatures: {
                size_t entries = 0;
                const std::vector<UsageFace> faces = host.GetFaces(&entries);
                send(u"sk_img_feat", ImageFeaturesParams(entries, faces));
                break;
            }
            case UsageEndEvent::FilterSettings:
                send(u"sk_fltrs", FilterSettingsParams(values, host.RootParameterId()));
                break;
            case UsageEndEvent::UiState: {
                // collapsed stays empty when the preference is missing; zoom is 0 without a
                // preview.
                std::optional<int32_t> collapsed;
                if (const CSDKValue* e = host.GetPreferences().Find(ParamIdOf("prCg")))
                    collapsed = e->GetValue();
                const int32_t zoom =
                    previewLink_.preview ? previewLink_.preview->GetZoomPercent() : 0;
                send(u"sk_ui", UiStateParams(&values, collapsed, zoom, GetViewMode()));
                break;
            }
            case UsageEndEvent::App:
                // "close" is sent only for a Cancel that closes the window.
                send(u"sk_app", {{u"je", accepted ? u"ok" : closing ? u"close" : u"cancel"}});
                break;
        }
    }
}
