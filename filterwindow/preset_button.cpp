/*
 * Preset buttons that reapply their preset on each press and draw their face in the text colour
 * while checked.
 */
#include "filterwindow/preset_button.h"

#include "filterwindow/preset_dropdown.h"

CFilterPresetButton::CFilterPresetButton(CGenericContainer* parent, const char16_t* text,
                                         std::int32_t* variable)
    : CFilterCheckbox(parent, text, variable) {
    SetTextAlignment(1);
}

void CFilterPresetButton::OnClick(Point point) {
    // The preset is applied only when the button is enabled and bound to a radio value other than
    // -1. The window is then notified with no sender and no redraw, and the base click selects the
    // button.
    if (IsEnabled() && GetRadioValue() != -1) {
        // Pressing the button of the selected preset applies it again, over later changes.
        CGenericDialog* window = GetDialog();
        ApplySessionPreset(window, GetRadioValue());
        if (window != nullptr) window->OnValuesChanged(nullptr, 0, false);
    }
    CFilterCheckbox::OnClick(point);
}

void CFilterPresetButton::Paint(ControlDraw& draw) {
    // -1 drops the custom colour while unchecked.
    SetCustomColor(IsChecked() ? static_cast<int>(draw.GetTextColor()) : -1);
    CGenericButton::Paint(draw);
}
