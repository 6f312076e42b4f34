// The toolkit's modal message box: a kind icon beside a centred, word-wrapped message, a
// caption of a kind prefix and a title, a set of buttons and optionally "Copy to Clipboard".
#pragma once

#include <string>

#include "toolkit/buttons.h"
#include "toolkit/generic_dialog.h"
#include "toolkit/param_group.h"
#include "toolkit/value_controls.h"

// The icon holder: always drawn highlighted, never pressed.
class CMessageButton : public CGenericButton {
  public:
    using CGenericButton::CGenericButton;
    bool IsHighlighted() const override { return true; }
    bool IsPressed() override { return false; }
};

class CCopyToClipboardButton : public CGenericButton {
  public:
    using CGenericButton::CGenericButton;
    void OnClick(Point point) override;
};

// Appends a copy button to the container (deleted when refused).
CCopyToClipboardButton* AddCopyToClipboardButton(CGenericContainer* container,
                                                 const char16_t* text);

class CMessageDialog : public CGenericDialog {
  public:
    enum Kind { kNone = 0, kError = 1, kWarning = 2, kInfo = 3 };
    enum Buttons { kOk = 0, kCancel = 1, kOkCancel = 2, kClose = 3, kYesNo = 4 };

    CMessageDialog(const std::u16string& message, const std::u16string& title, int kind,
                   int buttons, void* application, bool copy_button);

    // Runs the dialog modally; true when it ended with OK (or Yes).
    bool Run(CGenericControl* owner, bool flag);
    virtual void CopyToClipboard();
    void SetOkText(const std::u16string& t) { ok_text_ = t; }
    void SetCancelText(const std::u16string& t) { cancel_text_ = t; }
    const std::u16string& GetCaption() const { return caption_; }
    CFilterLabel* GetMessageLabel() const { return message_label_; }
    CMessageButton* GetIconButton() const { return icon_button_; }
    CCopyToClipboardButton* GetCopyButton() const { return copy_; }
    // The label's line count: the estimated width over 350 units, plus the line feeds.
    int LineCount() const;

    void CreateContent() override;
    void CreateWindows(bool refresh) override;

  private:
    CFilterParamGroup* content_ = nullptr;
    CMessageButton* icon_button_ = nullptr;
    CFilterLabel* message_label_ = nullptr;
    CCopyToClipboardButton* copy_ = nullptr;
    std::u16string message_;
    std::u16string caption_;
    int buttons_;
    int kind_;
    std::u16string ok_text_;
    std::u16string cancel_text_;
    bool copy_button_;
};
