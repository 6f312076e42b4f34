#pragma once
// Pieces every dialog of this folder uses: spacers, the content group, the look of the OK and
// Cancel buttons, push buttons that run an action, and the image check box with its row.
#include <functional>

#include "toolkit/buttons.h"
#include "toolkit/generic_dialog.h"
#include "toolkit/param_group.h"
#include "toolkit/value_controls.h"

namespace sk {

// A fixed-size empty space.
class CBlankSpace : public CGenericControl {
  public:
    CBlankSpace(CGenericContainer* parent, int width, int height);
};
// Adds a blank space to the container; the space, or null when it could not be added.
CGenericControl* AddSpace(CGenericContainer* container, int width, int height);

// The dialog's root group with its one content group (group style 4, aligned to fill, inset 5,
// bottom margin 50 for the button row).
CFilterParamGroup* AddContentGroup(CGenericDialog* dialog);
// A group without a panel whose children stand side by side.
CFilterParamGroup* AddRow(CFilterParamGroup* parent);
// OK and Cancel (or any bottom-row button): button style 4, 34 high, padding 3, white text; a
// tab stop.
void StyleDialogButton(CPushButton* button);
// Adds the dialog's OK and, when asked, Cancel button with that look.
void AddDialogButtons(CGenericDialog* dialog, bool withCancel);

// An embedded image on the dialog's background, without a button face.
class CImageBox : public CGenericButton {
  public:
    CImageBox(CGenericContainer* parent, int imageId, int width, int height);
    void DrawFace(ControlDraw& draw, const Rect& rect, bool enabled, const float* ticks) override;
    bool AcceptsMouse() const override { return false; }
};
CImageBox* AddImageBox(CGenericContainer* parent, int imageId, int width, int height);

// A push button that runs an action when clicked (or pressed with Space or Enter: a tab stop).
class CDialogPushButton : public CPushButton {
  public:
    CDialogPushButton(CGenericContainer* parent, const char16_t* text,
                      std::function<void()> action);
    void OnClick(Point point) override;

  private:
    std::function<void()> action_;
};
CDialogPushButton* AddPushButton(CGenericContainer* parent, const char16_t* text, int width,
                                 int height, std::function<void()> action);

// A check box drawn as a button that shows the check image (10004, 20004 when disabled) only
// while checked; `reversed` checks it while the bound value is not 1.
class CImageCheckButton : public CFilterCheckbox {
  public:
    CImageCheckButton(CGenericContainer* parent, std::int32_t* variable, bool reversed = false);
    CImageCheckButton(CGenericContainer* parent, CSDKValue* entry, bool reversed = false);
    bool IsChecked() const override;
    void Paint(ControlDraw& draw) override;

  private:
    void Shape();
    bool reversed_;
};
// A check row: the check button (32 x 32), a 3-pixel space and a left-aligned label.
CImageCheckButton* AddCheckRow(CFilterParamGroup* parent, CImageCheckButton* button,
                               const char16_t* label, int labelWidth);

}  // namespace sk
