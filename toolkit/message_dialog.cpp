/*
 * Builds and runs the toolkit's modal message box. The constructor fixes the caption from a kind
 * prefix and the title; CreateContent builds nested groups (content, body, a row with an optional
 * icon column and a text column), then the OK and Cancel buttons chosen by buttons_ and an
 * optional copy button. CreateWindows sizes the client area from the message label and lays the
 * dialog out, and Run shows it modally under the caption. The label's height comes from LineCount,
 * an estimate from the text's length and line feeds rather than a measurement.
 */
#include "toolkit/message_dialog.h"

#include <algorithm>

#include "toolkit/toolkit_sources.h"

namespace {

// A fixed-size spacer.
struct CBlank : CGenericControl {
    // A windowless control that only takes layout space.
    CBlank(CGenericContainer* p, int w, int h) : CGenericControl(p, nullptr) {
        SetWidth(w);
        SetHeight(h);
        SetNeedsWindow(false);
    }
};

}  // namespace

// The base click runs first; the copy only happens when the owning dialog is a CMessageDialog.
void CCopyToClipboardButton::OnClick(Point point) {
    CGenericButton::OnClick(point);
    if (auto* d = dynamic_cast<CMessageDialog*>(GetDialog())) d->CopyToClipboard();
}

// A null container yields null; the new button is deleted when the container refuses it.
CCopyToClipboardButton* AddCopyToClipboardButton(CGenericContainer* container,
                                                 const char16_t* text) {
    if (container == nullptr) return nullptr;
    return static_cast<CCopyToClipboardButton*>(
        container->AddChildOrDelete(new CCopyToClipboardButton(container, text)));
}

CMessageDialog::CMessageDialog(const std::u16string& message, const std::u16string& title,
                               int kind, int buttons, void* application, bool copy_button)
    : CGenericDialog(application),
      message_(message),
      buttons_(buttons),
      kind_(kind),
      copy_button_(copy_button) {
    // Only the three named kinds get a prefix text; kNone or any other value leaves the caption as
    // the bare title.
    const int prefix = kind == kError ? 6 : kind == kWarning ? 7 : kind == kInfo ? 8 : 0;
    caption_ = (prefix ? sk::UiText(prefix) : u"") + title;
}

// The flag is not used; the caption is the one built in the constructor.
bool CMessageDialog::Run(CGenericControl* owner, bool) {
    return RunModal(owner, caption_.c_str(), false);
}

// Copies the raw message, without the caption.
void CMessageDialog::CopyToClipboard() {
    if (Ui() != nullptr) Ui()->SetClipboardText(message_);
}

int CMessageDialog::LineCount() const {
    // The width is the estimate of 6 units per character, not a measured one.
    const int width = 6 * static_cast<int>(message_.size());
    // Rounds up per 350 units: 100 characters estimate 600 units, giving (600 + 349) / 350 = 2
    // wraps; with one line feed LineCount is 3. An empty message gives 0.
    const int wraps = (width + 349) / 350;
    const int feeds = static_cast<int>(std::count(message_.begin(), message_.end(), u'\n'));
    return wraps + feeds;
}

void CMessageDialog::CreateContent() {
    // The root group is created on first need, so this works whether or not the dialog made one
    // already.
    if (GetRootGroup() == nullptr) CreateRootGroup();
    content_ = GetRootGroup()->AddGroup(u"");
    if (content_ == nullptr) return;
    content_->SetGroupStyle(4);
    content_->SetVAlign(4);
    content_->SetHAlign(0);
    content_->SetInset(5);
    content_->SetTopMargin(0);
    content_->SetBottomMargin(50);
    content_->AddChildOrDelete(new CBlank(content_, 3, 3));
    CFilterParamGroup* body = content_->AddGroup(u"");
    body->SetGroupStyle(5);
    body->SetInset(0);
    body->SetSidePadding(10);
    CFilterParamGroup* row = body->AddGroup(u"");
    row->SetDirection(1);
    row->SetDrawsPanel(false);
    // The icon exists only for the three named kinds; kImages is indexed by kind - 1, so the index
    // is 0 to 2 inside this test.
    if (kind_ >= kError && kind_ <= kInfo) {
        CFilterParamGroup* icon_column = row->AddGroup(u"");
        icon_column->SetDirection(1);
        icon_column->SetDrawsPanel(false);
        icon_column->SetDirection(2);
        icon_column->SetWidth(50);
        static const int kImages[] = {2108, 10023, 10003};
        auto* icon = new CMessageButton(icon_column, nullptr);
        icon->SetStyle(3);
        icon->SetHAlign(3);
        icon->SetVAlign(3);
        icon->SetWidth(50);
        icon->SetHeight(50);
        icon->SetInset(0);
        icon->SetPadding(3);
        icon->SetImageMargin(2);
        icon->SetImageId(kImages[kind_ - 1]);
        // The tooltip text entry follows the kind: 9, 10 or 11.
        icon->SetTooltipText(sk::UiText(8 + kind_).c_str());
        icon_button_ = static_cast<CMessageButton*>(icon_column->AddChildOrDelete(icon));
    } else {
        row->SetDirection(2);
    }
    CFilterParamGroup* text_column = row->AddGroup(u"");
    text_column->SetDirection(1);
    text_column->SetDrawsPanel(false);
    text_column->SetDirection(2);
    auto* label = new CFilterLabel(text_column, message_.c_str());
    label->SetWidth(350);
    // Zero or one line keeps the label's single-line height; more lines multiply it, so 3 lines of
    // height 18 make 54.
    const int lines = LineCount();
    label->SetMultiLine(lines > 1);
    if (lines > 1) label->SetHeight(lines * label->GetHeight());
    label->SetHAlign(3);
    label->SetVAlign(3);
    label->SetTextAlignment(1);
    message_label_ = static_cast<CFilterLabel*>(text_column->AddChildOrDelete(label));
    // The column is 80 units taller than the label.
    if (message_label_) text_column->SetHeight(message_label_->GetHeight() + 80);

    // kOk gives OK only, kCancel Cancel only, kOkCancel and kYesNo both, kClose Cancel only; any
    // other value adds neither.
    const bool has_ok = buttons_ == kOk || buttons_ == kOkCancel || buttons_ == kYesNo;
    const bool has_cancel =
        buttons_ == kCancel || buttons_ == kOkCancel || buttons_ == kClose || buttons_ == kYesNo;
    auto style = [](CPushButton* b) {
        b->SetStyle(4);
        b->SetHeight(34);
        b->SetPadding(3);
        b->SetCustomColor(0xFFFFFF);
    };
    auto label_button = [](CPushButton* b, const std::u16string& text) {
        if (b == nullptr || text.empty()) return;
        b->SetText(text.c_str());
        b->SetTooltipText(text.c_str());
    };
    CPushButton* ok = has_ok ? AddOKButton() : nullptr;
    CPushButton* cancel = has_cancel ? AddCancelButton() : nullptr;
    if (ok) style(ok);
    if (cancel) style(cancel);
    // Close and Yes/No only relabel the existing OK and Cancel buttons, so their results stay
    // those of OK and Cancel.
    if (buttons_ == kClose) label_button(cancel, sk::UiText(12));
    if (buttons_ == kYesNo) {
        label_button(ok, sk::UiText(13));
        label_button(cancel, sk::UiText(14));
    }
    // Applied last, so texts set through SetOkText and SetCancelText override the Close, Yes and
    // No labels; empty ones change nothing.
    label_button(ok, ok_text_);
    label_button(cancel, cancel_text_);
    if (copy_button_) {
        // The copy button joins the dialog's button area when it has one, the dialog itself
        // otherwise, and is listed among its extra buttons.
        CGenericContainer* parent = GetButtonParent() ? GetButtonParent() : this;
        copy_ = AddCopyToClipboardButton(parent, sk::UiText(15).c_str());
        if (copy_) {
            copy_->SetWidth(90);
            copy_->SetHeight(22);
            ExtraButtons().push_back(copy_);
            copy_->SetStyle(4);
            copy_->SetHeight(34);
            copy_->SetWidth(140);
            copy_->SetPadding(3);
            copy_->SetTextAlignment(1);
        }
    }
    SetAuxValue(true);
}

void CMessageDialog::CreateWindows(bool refresh) {
    CGenericDialog::CreateWindows(refresh);
    // Without a label the size falls back to 350 by 18; the client area is the label plus 100
    // across and 160 down.
    const int w = message_label_ ? message_label_->GetWidth() : 350;
    const int h = message_label_ ? message_label_->GetHeight() : 18;
    SetClientSize(w + 100, h + 160, true);
    LayoutDialog(2, 0, nullptr, false);
}
