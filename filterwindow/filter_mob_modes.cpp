// The filter window's mattes, view and pick modes, the enabled and checked states of its
// commands, and the dispatch of its actions and shortcut keys.
#include "filterwindow/filter_mob.h"
#include "filterwindow/preset_dropdown.h"
#include "viewer/sk_view.h"

// Clears both the pick and the expand mode and puts the preview's pick mode back to 0. It then
// repaints both picker buttons, either of which may be null, so that they show the cleared state.
void CSilkenshadeFilterMob::CancelColorPick() {
    pickMode_ = 0;
    expandMode_ = 0;
    if (previewLink_.preview != nullptr) previewLink_.preview->SetPickMode(0);
    for (CPickerButton* b : {pickButton_, expandButton_})
        if (b != nullptr) b->Invalidate(false, false);
}

bool CSilkenshadeFilterMob::IsCommandEnabled(ControlActionCode code) {
    // Without a preview the zoom counts as 100, so both zoom commands stay enabled. Zooming in is
    // allowed below 400 and zooming out above 10, the same limits that the base class checks
    // before it calls ZoomIn or ZoomOut.
    const int zoom = previewLink_.preview ? previewLink_.preview->GetZoomPercent() : 100;
    if (code == 40038) return zoom < 400;
    if (code == 40039) return zoom > 10;
    return true;
}

bool CSilkenshadeFilterMob::IsCommandChecked(ControlActionCode code) {
    switch (code) {
        case 102:
            return pickMode_ == 1;
        case 103:
            return expandMode_ == 1;
        case 111:
        case 112:
        case 113:
            // Codes 111 to 113 stand for view modes 0 to 2 (for example, 112 is mode 1), the same
            // mapping the base class uses when it sets the mode.
            return GetViewMode() == static_cast<int32_t>(code - 111);
        case 131:
            return matteNone_ == 1;
        case 132:
            return matteWhite_ == 1;
        case 133:
            return matteBlack_ == 1;
        default:
            return false;
    }
}

int32_t CSilkenshadeFilterMob::GetMaskPreviewMode() {
    // Whenever the entry's value is 0, the answer is 0 and neither the matte nor the toggle
    // matters. White wins over black if both flags are set; for example, white with the toggle on
    // gives mode 1 and then returns 0.
    if (CopyParameterEntry(ParamIdOf("skMk")).GetValue() == 0) return 0;
    const int32_t mode = matteWhite_ == 1 ? 1 : matteBlack_ == 1 ? 2 : 0;
    // The mask-preview toggle inverts it as a truth value: none shows the mask, a matte hides it.
    if (maskToggle_) return mode == 0 ? 1 : 0;
    return mode;
}

void CSilkenshadeFilterMob::SetViewMode(int32_t mode) {
    // Only records the split mode in previewLink_; refreshing the buttons and the viewer is left
    // to callers such as SetViewModeFromCommand.
    previewLink_.splitMode = mode;
}

void CSilkenshadeFilterMob::UpdateMatteImages() {
    // A checked matte box gets its own image and the shared disabled image; an unchecked box gets
    // id 0 for both.
    if (blackMatteCheckBox_ != nullptr) {
        blackMatteCheckBox_->SetImageId(matteBlack_ == 1 ? 30004 : 0);
        blackMatteCheckBox_->SetDisabledImageId(matteBlack_ == 1 ? 20004 : 0);
    }
    if (whiteMatteCheckBox_ != nullptr) {
        whiteMatteCheckBox_->SetImageId(matteWhite_ == 1 ? 31004 : 0);
        whiteMatteCheckBox_->SetDisabledImageId(matteWhite_ == 1 ? 20004 : 0);
    }
}

void CSilkenshadeFilterMob::SetMatte(int32_t matte) {
    // Matte 0, 1 or 2 sets exactly one flag; any other value clears all three but is still written
    // to the entry. RecordValues at the end puts the change into history and the preview.
    matteNone_ = matte == 0;
    matteWhite_ = matte == 1;
    matteBlack_ = matte == 2;
    if (CSDKValue* e = FindParameterEntry(ParamIdOf("skSa"))) e->SetValue(matte);
    UpdateMatteImages();
    for (CImageCheckbox* b : {blackMatteCheckBox_, whiteMatteCheckBox_})
        if (b != nullptr) b->Invalidate(false, false);
    RecordValues(0, true, true);
}

bool CSilkenshadeFilterMob::OnControlAction(CGenericControl* sender, void* data,
                                            ControlActionCode code) {
    // Every action ends with the preview's cursor mode and the mask preview setting.
    struct AfterEveryAction {
        CSilkenshadeFilterMob* window;
        ~AfterEveryAction() { window->AfterAction(); }
    } after{this};
    if (OnImageAction(code)) return true;
    if (OnWindowAction(sender, code)) return true;
    switch (code) {
        case 104:
            if (CanUndo()) {
                Undo();
                RestoreFocus();
            }
            return true;
        case 105:
            if (CanRedo()) {
                Redo();
                RestoreFocus();
            }
            return true;
        case 131:
            SetMatte(0);
            return true;
        case 132:
        case 232:
            // The button has already toggled its own value.
            SetMatte(code == 132 ? (matteWhite_ == 1 ? 0 : 1) : (matteWhite_ == 1 ? 1 : 0));
            return true;
        case 133:
        case 233:
            // Same for black, which is matte 2.
            SetMatte(code == 133 ? (matteBlack_ == 1 ? 0 : 2) : (matteBlack_ == 1 ? 2 : 0));
            return true;
        case 40001:
            // This is also the code that Ctrl+S sends from the base class's shortcut handling.
            RunSaveSettings(*this, presetDropDown_);
            return true;
        default:
            return CGenericFilterMob::OnControlAction(sender, data, code);
    }
}

bool CSilkenshadeFilterMob::OnShortcutKey(bool ctrl, bool shift, bool alt, std::uint32_t key) {
    // The base class sees keys first. It takes only Ctrl without Shift for N, so Ctrl+Shift+N
    // reaches this handler.
    if (CGenericFilterMob::OnShortcutKey(ctrl, shift, alt, key)) return true;
    if (ctrl && shift && !alt && (key == 'N' || key == 'W' || key == 'B')) {
        // Going through OnControlAction makes the after-action step run, and W and B toggle their
        // matte as the buttons do.
        OnControlAction(nullptr, nullptr, key == 'N' ? 131 : key == 'W' ? 132 : 133);
        return true;
    }
    return false;
}
