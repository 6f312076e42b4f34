#include "toolkit/param_group.h"

#include "toolkit/generic_dialog.h"

CFilterParamGroup::CFilterParamGroup(CGenericContainer* parent, const char16_t* caption)
    : CGenericContainer(parent, caption) {
    SetInset(5);
    SetFontId(3);
    if (caption != nullptr && caption[0] != 0) {
        caption_ = static_cast<CFilterParamGroupCaption*>(
            AddChildOrDelete(new CFilterParamGroupCaption(this)));
        if (caption_) caption_->SetHeight(0);
    }
}

CFilterParamGroup* CFilterParamGroup::AddGroup(const char16_t* caption) {
    return static_cast<CFilterParamGroup*>(AddChildOrDelete(new CFilterParamGroup(this, caption)));
}

CGenericControl* CFilterParamGroup::AddCaptionControl(CGenericControl* control) {
    if (caption_ == nullptr) {
        delete control;
        return nullptr;
    }
    return caption_->AddChildOrDelete(control);
}

const WindowClassSpec* CFilterParamGroup::GetWindowClass() const {
    static const WindowClassSpec request{u"STATIC", 0xD, 0};
    return &request;
}

int CFilterParamGroup::GetCaptionHeight() const {
    if (!draws_panel_ || GetText().empty()) return 0;
    switch (style_) {
        case 0:
            return 26;
        case 1:
            return 22;
        case 2:
            return caption_ != nullptr && caption_->GetFirstChild() != nullptr ? 32 : 26;
        case 3:
            return 0;
        case 4:
        case 6:
            return 56;
        case 5:
            return 48;
        default:
            return 0;
    }
}

void CFilterParamGroup::SetExpanded(bool on) {
    if (expanded_ == on) return;
    expanded_ = on;
    relayout_ = true;
    if (CGenericDialog* d = GetDialog()) d->RefitGroup();
}

void CFilterParamGroup::SetRect(const Rect& R) {
    CGenericDialog* dialog = GetDialog();
    bool is_root = dialog != nullptr && dialog->GetRootGroup() == this;
    if (!is_root && R == GetRect() && !relayout_) return;
    relayout_ = false;
    CGenericControl::SetRect(R);
    Rect I = R;
    if (direction_ == 0) I.top += leading_;
    if (direction_ == 1) I.left += leading_;
    if (HasFrameSpace()) {
        if (direction_ == 0) {
            I.left += side_padding_;
            I.right -= side_padding_;
        } else if (direction_ == 1) {
            I.top += side_padding_;
            I.bottom -= EndPaddingValue();
        }
    }
    int caption_height = GetCaptionHeight();
    I.top += caption_height;
    if (caption_ != nullptr) caption_->SetMoveDeferred(true);
    LayoutChildren(&I, direction_, spacing_);
    if (caption_ != nullptr) {
        Rect c = R;
        c.bottom = R.top + caption_height;
        if (style_ == 0) {
            c.top += 1;
            c.bottom -= 1;
            c.right -= 2;
        } else if (style_ == 2) {
            c.top += 3;
            c.bottom -= 4;
            c.right -= 1;
        }
        caption_->SetMoveDeferred(false);
        caption_->SetRect(c);
        caption_->LayoutChildren(&c, caption_->GetGroupStyle(), spacing_);
        caption_->Invalidate(false, false);
    }
    Invalidate(false, false);
}

Rect CFilterParamGroup::ChildrenExtent() const {
    Rect extent;
    Rect current = GetRect();
    const_cast<CFilterParamGroup*>(this)->LayoutChildren(&current, direction_, spacing_, &extent);
    return extent;
}

int CFilterParamGroup::GetLayoutHeight() const {
    if (!expanded_) return GetCaptionHeight();
    if (GetHeight() != 0) return GetHeight();
    if (direction_ == 0) {
        const Rect extent = ChildrenExtent();
        int h = extent.bottom >= extent.top ? extent.Height() : 0;
        int total = GetCaptionHeight() + h + leading_;
        if (HasFrameSpace()) total += EndPaddingValue();
        return total;
    }
    int best = GetCaptionHeight();
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        best = std::max(best, c->GetLayoutHeight() + 2 * c->GetInset());
    return best;
}

int CFilterParamGroup::GetLayoutWidth() const {
    if (GetWidth() != 0) return GetWidth();
    if (direction_ != 0) {
        const Rect extent = ChildrenExtent();
        int w = extent.right >= extent.left ? extent.Width() : 0;
        return w + leading_ + (HasFrameSpace() ? side_padding_ : 0);
    }
    int best = 0;
    bool any = false;
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        best = std::max(best, c->GetLayoutWidth() + 2 * c->GetInset());
        any = true;
    }
    if (!any) return 0;
    return best + (HasFrameSpace() ? spacing_ : 0);
}

COLORREF CFilterParamGroup::GetGroupBackgroundColor(ControlDraw& draw) {
    CGenericDialog* d = GetDialog();
    return d != nullptr && d->GetRootGroup() == this ? draw.GetThemeColor(0)
                                                     : draw.GetThemeColor(6);
}

COLORREF CFilterParamGroup::GetBackgroundColor(ControlDraw& draw) {
    COLORREF c = GetGroupBackgroundColor(draw);
    CGenericContainer* parent = GetParent();
    if (!draws_panel_ && parent != nullptr) c = parent->GetBackgroundColor(draw);
    if (style_ == 1 || style_ == 2 || style_ == 3 || style_ == 4 || style_ == 6) {
        CGenericDialog* d = GetDialog();
        CGenericContainer* root = d ? d->GetRootGroup() : nullptr;
        if (parent != nullptr && parent != d && parent != root)
            c = parent->GetBackgroundColor(draw);
    }
    if (style_ == 1) c = draw.GetThemeColor(8);
    if (style_ == 2 || style_ == 4) c = draw.GetThemeColor(7);
    return c;
}

void CFilterParamGroup::Paint(ControlDraw& draw) {
    // The panel itself; captions, frames and collapsing are drawn by the later layers.
    draw.BeginBuffer();
    Rect r = GetClientRect();
    r = r.Offset(-r.left, -r.top);
    draw.FillRect(r, GetBackgroundColor(draw));
    int caption_height = GetCaptionHeight();
    if (caption_height > 0 && !GetText().empty()) {
        Rect band{r.left, r.top, r.right, r.top + caption_height};
        if (style_ == 0) draw.FillRect(band, GetCaptionColor(draw));
        Rect text = band;
        text.left += 10;
        draw.DrawText(GetText(), GetFontId(), text,
                      IsEnabled() ? draw.GetTextColor() : draw.GetDisabledTextColor(),
                      GetTextAlignment(), false);
    }
    draw.EndBuffer();
}

void CFilterParamGroup::CreateWindows(bool refresh) {
    SetLayoutOptionA(1);
    CGenericControl::CreateWindows(false);
    CGenericContainer::CreateWindows(refresh);
    Show(IsVisible());
}
