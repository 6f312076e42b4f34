/*
 * Keeps the filter window's controls in step with its value list. UpdateControlStates enables or
 * disables the mask controls by skMk. It also expands or collapses the mask preview and readout
 * groups by the picking state and the prMe preference, enables the panel bodies, writes the matte
 * mode into skSa and marks the automatic mask "Custom". Refilling the undo/redo list goes through
 * one timer, made on first use, which each change restarts, so a burst of changes refills the list
 * once. The file also builds the colour readout texts and sets the paging buttons' visibility.
 */
#include "filterwindow/control_states.h"

#include <algorithm>
#include <cstdio>

#include "filterwindow/color_picking.h"
#include "filterwindow/filter_mob.h"
#include "filterwindow/preset_dropdown.h"
#include "settings/ui_texts.h"
#include "toolkit/image_strip.h"
#include "viewer/mask/mask_view.h"
#include "viewer/mask/show_mask.h"
#include "viewer/sk_view.h"

namespace {

// Widens each byte to the char16_t of the same value, which keeps the text as written for ASCII
// input such as the snprintf outputs here.
std::u16string Ascii(const char* text) {
    std::u16string out;
    for (const char* p = text; *p != 0; ++p) out.push_back(static_cast<char16_t>(*p));
    return out;
}

// "%3d" pads on the left to three places: 7 gives "  7" and 255 gives "255". Wider numbers are not
// cut, so 1000 gives "1000".
std::u16string ThreeDigits(int v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%3d", v);
    return Ascii(buffer);
}

// v x factor / the entry's second scale factor, at most its maximum; 0 without either.
int Scaled(const CSDKValueList& values, const char (&id)[5], int v, int factor) {
    const CSDKValue* e = values.Find(ParamIdOf(id));
    if (e == nullptr || e->scaleB == 0) return 0;
    // The product is taken in 64 bits before dividing. For example, with a scaleB of 64, v 128 and
    // factor 100, the result is 128 x 100 / 64 = 200, then lowered to the entry's maximum if that
    // is smaller.
    return std::min(static_cast<int>(static_cast<int64_t>(v) * factor / e->scaleB), e->maximum);
}

// Expands or collapses a group only when that changes it (a change lays the window out).
void SetExpandedIfChanged(CFilterParamGroup* group, bool expanded) {
    if (group != nullptr && group->IsExpanded() != expanded) group->SetExpanded(expanded);
}

// The mask settings whose controls work only while the skin-colour mask is applied.
constexpr ParamId kMaskSliders[] = {ParamIdOf("skSh"), ParamIdOf("skSs"), ParamIdOf("skSt"),
                                    ParamIdOf("skSr"), ParamIdOf("skLw"), ParamIdOf("skSx"),
                                    ParamIdOf("skSb"), ParamIdOf("skHw"), ParamIdOf("skSo")};

// Enabling repaints at once: only a change of state is applied, so that dragging a slider
// does not repaint every control of the window for each step.
void EnableIfChanged(CGenericControl* c, bool on) {
    if (c != nullptr && c->IsEnabled() != on) c->Enable(on);
}

// Enables everything of a panel but its caption, where its on/off box stays usable.
void EnablePanelBody(CFilterParamGroup* panel, bool on) {
    if (panel == nullptr) return;
    // Only the panel's direct children are visited.
    for (CGenericControl* c = panel->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        if (c != panel->GetCaption()) EnableIfChanged(c, on);
}

// Marks every value-bound control under c for repainting, where it shows its setting anew.
// The paints follow once the input waiting has been handled, so that the steps of a drag that
// arrive together repaint the window once, not once each.
void InvalidateBoundControls(CGenericControl* c) {
    // Depth-first over the whole tree, starting with c itself.
    if (c->IsValueBound()) c->Invalidate(false, false);
    for (CGenericControl* child = c->GetFirstChild(); child != nullptr;
         child = child->GetNextSibling())
        InvalidateBoundControls(child);
}

}  // namespace

ColorReadout ComputeColorReadout(int32_t colour, const CSDKValueList& values) {
    ColorReadout out;
    const int red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
    const Hsl16 hsl = ToHsl16(red, green, blue);
    // The shift keeps the top byte of each 16-bit component, so 0x8040 becomes 0x80 = 128.
    out.h = hsl.h >> 8;
    out.s = hsl.s >> 8;
    out.l = hsl.l >> 8;
    out.skin = IsSkinHue(colour);

    if (!out.skin) {
        // For a non-skin colour the saturation and luminance texts stay empty.
        out.texts[0] = g_UiTexts(369);
    } else {
        // The hue goes back to a 16-bit scale, is shifted by 4608, wraps by subtracting 65535, and
        // anything above 49152 becomes 0. For example, h 10 gives 7168, h 240 gives 66048 and then
        // 513, and h 200 gives 55808 and then 0.
        int v = out.h * 256 + 4608;
        if (v > 65535) v -= 65535;
        if (v > 49152) v = 0;
        char buffer[32];
        // The angle is h x 360 / 255 with one decimal, so h 10 reads "14.1". The bracket is closed
        // after the degree sign.
        std::snprintf(buffer, sizeof buffer, "%3d (%3.1f", Scaled(values, "skSh", v, 100),
                      out.h * 360.0 / 255.0);
        out.texts[0] = Ascii(buffer) + kDegreeSign + u")";
        out.texts[1] = ThreeDigits(Scaled(values, "skSs", out.s, 25600));
        out.texts[2] = ThreeDigits(Scaled(values, "skSt", out.l, 25600));
    }
    // Red, green and blue are filled for every colour, skin or not.
    out.texts[3] = ThreeDigits(red);
    out.texts[4] = ThreeDigits(green);
    out.texts[5] = ThreeDigits(blue);
    return out;
}

void CSilkenshadeFilterMobPostUpdateTimer::OnTimer() {
    ++ticks_;
    if (owner_ != nullptr) owner_->OnPostUpdateTick();
    // Stopping after the single tick makes the timer one-shot. A direct call from
    // ScheduleHistoryRefresh also ends here.
    Stop();
}

// ---- The window ----

void CSilkenshadeFilterMob::UpdateControlStates(bool refreshBound) {
    // Nothing is updated while GetAuxValue() is false.
    if (!GetAuxValue()) return;
    CSDKValueList& values = *Values();
    // The mask controls count as on only while skMk is exactly 1.
    const bool on = values.GetValue(ParamIdOf("skMk")) == 1;

    EnableIfChanged(showMaskLabel_, on);
    EnableIfChanged(autoMaskCheckBox_, on);
    for (CImageCheckbox* b : std::initializer_list<CImageCheckbox*>{
             pickButton_, expandButton_, blackMatteCheckBox_, whiteMatteCheckBox_})
        if (b != nullptr) {
            EnableIfChanged(b, on);
            // Refresh runs on every call, not only when the enabled state changed.
            b->Refresh();
        }
    for (ParamId id : kMaskSliders) EnableIfChanged(SliderOf(id), on);
    EnableIfChanged(maskPreviewGroup_, on);

    const bool autoExpand = Host().GetPreferences().GetValue(ParamIdOf("prMe")) != 0;
    if (on) {
        if (maskPreviewGroup_ != nullptr) {
            const bool picking = IsPickingColor();
            // With prMe set, the mask preview opens only while picking; without it, the preview
            // stays open. The readout always follows picking.
            SetExpandedIfChanged(maskPreviewGroup_, autoExpand ? picking : true);
            SetExpandedIfChanged(readoutGroup_, picking);
        }
    } else {
        if (maskPreviewGroup_ != nullptr) {
            // With the mask off and prMe clear, the preview stays open and the readout closes.
            // With prMe set, only the preview closes and the readout is left as it is.
            if (!autoExpand) {
                SetExpandedIfChanged(maskPreviewGroup_, true);
                SetExpandedIfChanged(readoutGroup_, false);
            } else {
                SetExpandedIfChanged(maskPreviewGroup_, false);
            }
        }
        // Picking needs the mask: both modes end.
        pickMode_ = 0;
        expandMode_ = 0;
        for (CPickerButton* b : {pickButton_, expandButton_})
            if (b != nullptr) b->Refresh();
    }
    if (previewLink_.preview != nullptr)
        previewLink_.preview->SetPickMode(pickMode_ == 1 ? 1 : expandMode_ == 1 ? 2 : 0);

    const bool enhancements = values.GetValue(ParamIdOf("skEe")) == 1;
    // Only panel bodies are switched, so each caption's on/off box stays usable to turn its panel
    // back on.
    EnablePanelBody(panels_[3], enhancements);
    EnableIfChanged(enhancementPresetDropDown_, enhancements);
    EnablePanelBody(panels_[1], values.GetValue(ParamIdOf("stlF")) == 1);

    // skSa takes the current matte mode on every call, when the entry exists.
    if (CSDKValue* matte = values.Find(ParamIdOf("skSa"))) matte->SetValue(GetMaskPreviewMode());

    // Mask colours that differ from the detected ones make the automatic mask "Custom".
    int32_t detected = 0;
    if (Host().GetDetectedMaskValue(ParamIdOf("skSh"), &detected) &&
        colorPicker_->StoreCustomMaskValues())
        if (CSDKValue* status = values.Find(ParamIdOf("skMn"))) status->ValueSlot(-1) = 2;
    colorPicker_->UpdatePresetSelection();

    // Without refreshBound, value-bound controls are not marked for repainting here.
    if (refreshBound) InvalidateBoundControls(this);
    if (undoRedoDropDown_ != nullptr) undoRedoDropDown_->UpdateButtonStates();
    if (presetDropDown_ != nullptr) presetDropDown_->FillList();
    ShowPagingButtons();
}

void CSilkenshadeFilterMob::ScheduleHistoryRefresh(bool now) {
    if (!postUpdateTimer_)
        postUpdateTimer_ = std::make_unique<CSilkenshadeFilterMobPostUpdateTimer>(this);
    // Stopping first drops any pending tick. A call within 50 ms of the last one therefore pushes
    // the refill back by another 50 ms.
    postUpdateTimer_->Stop();
    if (now)
        postUpdateTimer_->OnTimer();
    else
        postUpdateTimer_->Start(50);
}

void CSilkenshadeFilterMob::OnPostUpdateTick() {
    if (undoRedoDropDown_ == nullptr) return;
    undoRedoDropDown_->FillList();
    undoRedoDropDown_->Invalidate(true, false);
    undoRedoDropDown_->UpdateButtonStates();
}

// All three parts must exist, otherwise nothing changes, not even the repaint.
void CSilkenshadeFilterMob::UpdateModeControls() {
    if (maskPreviewGroup_ == nullptr || maskThumbnail_ == nullptr || readoutGroup_ == nullptr)
        return;
    const bool picking = IsPickingColor();
    if (Host().GetPreferences().GetValue(ParamIdOf("prMe")) != 0) {
        SetExpandedIfChanged(maskPreviewGroup_, picking);
        // The thumbnail is rendered only when its group is open for picking. Without prMe, it is
        // rendered when the group is reopened.
        if (picking) maskThumbnail_->RequestRender();
    } else if (!maskPreviewGroup_->IsExpanded()) {
        maskPreviewGroup_->SetExpanded(true);
        maskThumbnail_->RequestRender();
    }
    SetExpandedIfChanged(readoutGroup_, picking);
    Invalidate(true, true);
}

void CSilkenshadeFilterMob::OnWindowCreated() {
    if (CImageSKView* preview = previewLink_.preview) {
        // The best-fit zoom is truncated to an integer before it is applied.
        preview->SetZoom(static_cast<int32_t>(preview->GetBestFitZoom()), nullptr, true);
        preview->SetDisplayEnabled(true);
        preview->UpdateView();
    }
    if (maskThumbnail_ != nullptr) maskThumbnail_->Invalidate(true, false);
    // A null colour goes to the colour picker's UpdateColorReadout.
    UpdateColorReadout(nullptr);
}

void CSilkenshadeFilterMob::ApplyParameterSet(const CSDKValueDataList& set) {
    for (CSDKValue& entry : *Values())
        if (const CSDKValueData* from = set.Find(entry.key)) entry.ValueSlot(-1) = from->GetValue();
}

void CSilkenshadeFilterMob::RestoreFocus() {
    if (previewLink_.preview != nullptr) previewLink_.preview->SetFocus();
}

void CSilkenshadeFilterMob::SetMaskToggle(bool on) {
    // Setting the same state again does nothing, so no redraw is triggered.
    if (maskToggle_ == on) return;
    maskToggle_ = on;
    OnValuesChanged(nullptr, 1, true);  // notify code 1: redraw at once
}

void CSilkenshadeFilterMob::RefreshViewerImage(bool restart) {
    const xImage* image = Host().GetWorkingImage();
    // Without a working image, neither the preview nor the zoom changes.
    if (image == nullptr) return;
    if (previewLink_.preview != nullptr) previewLink_.preview->SetImage(image);
    // The restart re-fits the zoom and redraws through OnWindowCreated.
    if (restart) OnWindowCreated();
}

void CSilkenshadeFilterMob::UpdateColorReadout(const int32_t* colour) {
    colorPicker_->UpdateColorReadout(colour);
}

void CSilkenshadeFilterMob::ShowPagingButtons() {
    if (imageStrip_ == nullptr) return;
    const int count = Host().ImageCount();
    if (previousButton_ != nullptr)
        previousButton_->Show(count >= 1 && !imageStrip_->IsItemShown(0));
    if (nextButton_ != nullptr)
        nextButton_->Show(count >= 1 && !imageStrip_->IsItemShown(count - 1));
}

void CSilkenshadeFilterMob::UpdatePagingButtons() {
    if (imageStrip_ == nullptr) return;
    ShowPagingButtons();
    for (CPushButton* b : {previousButton_, nextButton_})
        if (b != nullptr) b->Refresh();
    imageStrip_->Refresh();
}
