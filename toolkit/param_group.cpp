/*
 * Implements parameter groups: containers that lay out their children in a column (direction 0) or
 * a row (direction 1) below a caption band, paint one of several caption styles, and when
 * collapsible switch between expanded and collapsed. A click on the arrow or a double click on the
 * caption starts a delayed toggle that a second such click cancels; SetExpanded then marks the
 * group and its group ancestors for relayout, has the dialog resize and persists the state.
 * Collapsible groups get a shared counter index in CreateWindows, whose bit in the "prCg"
 * preference records collapse across runs. A column group that wraps splits its children into two
 * columns when too tall.
 */
#include "toolkit/param_group.h"

#include "engine/values/value_list.h"
#include "toolkit/buttons.h"
#include "toolkit/generic_dialog.h"
#include "toolkit/toolkit_sources.h"
#include "toolkit/trees.h"

namespace {

// One bit per indexed group; a set bit means the group is collapsed.
constexpr ParamId kCollapsedGroups = ParamIdOf("prCg");
// Shared by every group; CreateWindows hands it out as group_index_ and the destructor of an
// indexed group resets it to 0.
int g_group_counter = 0;

}  // namespace

// SetExpanded resets timer_, which destroys this object, so nothing may touch this timer's members
// after the call. The toggle reads the state when it fires.
void CFilterParamGroupTimer::OnTimer() {
    // Setting the state deletes this timer.
    group_->SetExpanded(!group_->IsExpanded());
}

// Reports the index the next collapsible group would get, without taking it.
int CFilterParamGroup::NextGroupIndex() {
    return g_group_counter;
}

CFilterParamGroup::CFilterParamGroup(CGenericContainer* parent, const char16_t* caption)
    : CGenericContainer(parent, caption) {
    SetInset(5);
    SetFontId(3);
    // The caption band exists only for a non-empty caption, starting at height 0 until SetRect
    // gives it its rectangle.
    if (caption != nullptr && caption[0] != 0) {
        caption_ = static_cast<CFilterParamGroupCaption*>(
            AddChildOrDelete(new CFilterParamGroupCaption(this)));
        if (caption_) caption_->SetHeight(0);
    }
}

CFilterParamGroup::~CFilterParamGroup() {
    timer_.reset();
    if (group_index_ >= 0) g_group_counter = 0;
}

CFilterParamGroup* CFilterParamGroup::AddGroup(const char16_t* caption) {
    return static_cast<CFilterParamGroup*>(AddChildOrDelete(new CFilterParamGroup(this, caption)));
}

// The caller gives up the control either way: without a caption band it is deleted and null comes
// back.
CGenericControl* CFilterParamGroup::AddCaptionControl(CGenericControl* control) {
    if (caption_ == nullptr) {
        delete control;
        return nullptr;
    }
    return caption_->AddChildOrDelete(control);
}

// Null without a caption band; the button is 17 by 17 and vertically aligned in the band.
CImagePushButton* CFilterParamGroup::AddCaptionButton(ControlActionCode code, int image_id,
                                                      int disabled_image_id,
                                                      const char16_t* tooltip) {
    if (caption_ == nullptr) return nullptr;
    auto* button = new CImagePushButton(caption_, nullptr);
    button->SetActionCode(code);
    button->SetImageId(image_id);
    button->SetDisabledImageId(disabled_image_id);
    button->SetTooltipText(tooltip);
    button->SetWidth(17);
    button->SetHeight(17);
    button->SetVAlign(3);
    return static_cast<CImagePushButton*>(caption_->AddChildOrDelete(button));
}

// Walks the children from last to second (the first is never looked at), skipping non-groups and
// groups with option_b_ set. With recursive set, a child is first asked to collapse one of its own
// subgroups, one level deep. One call collapses at most one group, and only under an expanded
// parent, returning whether it did.
bool CFilterParamGroup::CollapseOneSubgroup(bool recursive) {
    std::vector<CGenericControl*> children;
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        children.push_back(c);
    for (std::size_t i = children.size(); i-- > 1;) {
        auto* child = dynamic_cast<CFilterParamGroup*>(children[i]);
        if (child == nullptr || child->option_b_) continue;
        if (recursive && child->CollapseOneSubgroup(false)) return true;
        if (child->collapsible_ && expanded_ && child->expanded_) {
            child->SetExpanded(false);
            return true;
        }
    }
    return false;
}

// One shared static spec serves every group.
const WindowClassSpec* CFilterParamGroup::GetWindowClass() const {
    static const WindowClassSpec request{u"STATIC", 0xD, 0};
    return &request;
}

int CFilterParamGroup::GetCaptionHeight() const {
    // No height without a panel or caption text; style 2 is taller when its caption band holds
    // controls.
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

// The order matters: the timer goes first, since it may be the caller, then the state, then Show,
// which hides the children of a collapsed group. The relayout_ flags on this group and each group
// ancestor make their SetRect redo a layout for an unchanged rectangle while the dialog resizes,
// and are cleared afterwards.
void CFilterParamGroup::SetExpanded(bool on) {
    timer_.reset();
    expanded_ = on;
    Show(IsVisible());
    CGenericDialog* dialog = GetDialog();
    std::vector<CFilterParamGroup*> chain;
    for (CGenericControl* c = this; c != nullptr; c = c->GetParent())
        if (auto* g = dynamic_cast<CFilterParamGroup*>(c)) chain.push_back(g);
    for (CFilterParamGroup* g : chain) g->relayout_ = true;
    if (dialog != nullptr) {
        const Rect size = dialog->GetSizeRect();
        dialog->OnSizeChanged(size.Width(), size.Height());
    }
    for (CFilterParamGroup* g : chain) g->relayout_ = false;
    if (group_index_ >= 0) {
        CSDKValueList* prefs = sk::PreferenceList(dialog ? dialog->GetApplication() : nullptr);
        CSDKValue* entry = prefs ? prefs->Find(kCollapsedGroups) : nullptr;
        if (entry != nullptr) {
            auto bits = static_cast<std::uint32_t>(entry->GetValue());
            // The bit is the index mod 32: index 3 is 0x8, cleared when expanding and set when
            // collapsing. Nothing is written when the preference has no such entry.
            const std::uint32_t bit = 1u << (group_index_ % 32);
            bits = on ? bits & ~bit : bits | bit;
            entry->SetValue(static_cast<std::int32_t>(bits));
        }
    }
    if (dialog != nullptr) dialog->RefitGroup(this);
}

// A second click before the timer fires cancels the toggle, leaving the state as it was; the
// repaint lets the arrow show the pending state.
void CFilterParamGroup::StartOrCancelToggle() {
    if (timer_) {
        timer_.reset();
    } else {
        timer_ = std::make_unique<CFilterParamGroupTimer>(this);
        timer_->Start(200);
    }
    Invalidate(true, false);
}

void CFilterParamGroup::OnLeftButtonUp(Point p) {
    if (!collapsible_) return;
    // Half-open test against the arrow rectangle recorded by the last paint; it is empty for
    // non-collapsible groups.
    if (p.x >= arrow_rect_.left && p.x < arrow_rect_.right && p.y >= arrow_rect_.top &&
        p.y < arrow_rect_.bottom)
        StartOrCancelToggle();
}

void CFilterParamGroup::OnDoubleClick(Point p) {
    if (!collapsible_ || caption_ == nullptr) return;
    // The band is the caption's size placed at the origin, tested with inclusive edges.
    const Rect band{0, 0, caption_->GetRect().Width(), caption_->GetRect().Height()};
    if (p.x >= band.left && p.x <= band.right && p.y >= band.top && p.y <= band.bottom)
        StartOrCancelToggle();
}

// A collapsed group shows itself but hides every child but the caption; the caption follows the
// requested state in every case.
void CFilterParamGroup::Show(bool on) {
    if (expanded_) {
        CGenericContainer::Show(on);
    } else {
        CGenericControl::Show(on);
        for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
            if (c != caption_) c->Show(false);
    }
    if (caption_ != nullptr) caption_->Show(on);
}

void CFilterParamGroup::Enable(bool on) {
    // A group that is not interactive stays disabled whatever is asked.
    CGenericContainer::Enable(on && IsInteractive());
    if (caption_ != nullptr) caption_->Enable(on && IsInteractive());
}

void CFilterParamGroup::Refresh() {
    CGenericContainer::Refresh();
    if (caption_ != nullptr) caption_->Refresh();
}

void CFilterParamGroup::Invalidate(bool update_now, bool erase) {
    CGenericContainer::Invalidate(update_now, erase);
    if (caption_ != nullptr) caption_->Invalidate(update_now, erase);
}

// An unchanged rectangle is skipped, except for the dialog's root group or while SetExpanded has
// set relayout_. The inner rectangle loses the leading space on its leading side and, with frame
// space, the side padding and end padding.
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
            I.bottom -= EndPaddingValue();  // the column's own end (see GetLayoutHeight)
        } else if (direction_ == 1) {
            I.top += side_padding_;
            I.bottom -= EndPaddingValue();
        }
    }
    int caption_height = GetCaptionHeight();
    shrunk_caption_ = -1;
    // A column group with a least caption height gives up caption height to cover the layout's
    // shortfall, down to that least: caption 56, least 40 and a 300 layout in 290 give 46; a
    // shortfall of 30 gives 40. PaintOverlay draws with the shrunk value.
    if (least_caption_ >= 0 && caption_height > least_caption_ && direction_ == 0) {
        const int deficit = GetLayoutHeight() - R.Height();
        if (deficit > 0) {
            caption_height -= std::min(deficit, caption_height - least_caption_);
            shrunk_caption_ = caption_height;
        }
    }
    I.top += caption_height;
    // The caption's move is held back while the children are laid out, then it gets the band at
    // the top of the full rectangle.
    if (caption_ != nullptr) caption_->SetMoveDeferred(true);
    std::vector<CGenericControl*> first, second;
    int lead = 0;
    // Wrapping splits the inner rectangle down the middle; the right column starts lower by the
    // lead that SplitColumns measured.
    if (wraps_ && direction_ == 0 && GetLayoutHeight() > R.Height() &&
        SplitColumns(&first, &second, &lead)) {
        const int middle = I.left + I.Width() / 2;
        Rect left{I.left, I.top, middle, I.bottom}, right{middle, I.top + lead, I.right, I.bottom};
        LayoutChildren(&left, 0, spacing_, nullptr, &first);
        LayoutChildren(&right, 0, spacing_, nullptr, &second);
    } else {
        LayoutChildren(&I, direction_, spacing_);
    }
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

// The extent is collected from a layout pass over the current rectangle.
Rect CFilterParamGroup::ChildrenExtent() const {
    Rect extent;
    Rect current = GetRect();
    const_cast<CFilterParamGroup*>(this)->LayoutChildren(&current, direction_, spacing_, &extent);
    return extent;
}

// Collapsed is the caption alone and a fixed height wins. A column adds caption, children extent,
// leading and end padding; a row takes its tallest child with insets on both sides, at least the
// caption.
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

// Skips the caption and controls with horizontal alignment 99. With 5 windowed controls the first
// column takes (5 + 1) / 2 = 3; the fourth windowed control opens the second column and everything
// after it follows. Windowless controls go with the column being filled, and those before the
// first windowed control add their heights and spacing to lead.
bool CFilterParamGroup::SplitColumns(std::vector<CGenericControl*>* first,
                                     std::vector<CGenericControl*>* second, int* lead) const {
    std::vector<CGenericControl*> all;
    int windowed = 0;
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        if (c == caption_ || c->GetHAlign() == 99) continue;
        all.push_back(c);
        windowed += c->NeedsWindow();
    }
    if (windowed < 2) return false;
    // The first column takes the first half of the controls with a window and the blank
    // space after them; the second starts with its first control at the height of the
    // first column's first control.
    *lead = 0;
    bool leading = true;
    int taken = 0;
    for (CGenericControl* c : all) {
        if (c->NeedsWindow()) {
            leading = false;
            if (taken == (windowed + 1) / 2) {
                second->push_back(c);
                continue;
            }
            ++taken;
        }
        if (!second->empty()) {
            second->push_back(c);
        } else {
            first->push_back(c);
            if (leading) *lead += c->GetLayoutHeight() + spacing_;
        }
    }
    return true;
}

// Each column sums heights and spacing, dropping the last spacing; the taller of the first column
// and lead plus the second decides, capped at the unwrapped height. Columns of 100 and 20 + 70
// give 100 plus caption and leading.
int CFilterParamGroup::WrappedHeight() const {
    std::vector<CGenericControl*> first, second;
    int lead = 0;
    if (!SplitColumns(&first, &second, &lead)) return GetLayoutHeight();
    auto column = [&](const std::vector<CGenericControl*>& list) {
        int h = 0;
        for (CGenericControl* c : list) h += c->GetLayoutHeight() + spacing_;
        return list.empty() ? 0 : h - spacing_;
    };
    int h = std::max(column(first), lead + column(second)) + GetCaptionHeight() + leading_;
    if (HasFrameSpace()) h += EndPaddingValue();
    return std::min(h, GetLayoutHeight());
}

// Height the group could give up. A wrapping column with no fixed height offers what wrapping
// saves; a fixed or least height defers to the base rule; otherwise a column sums its own caption
// slack and each child's spare.
int CFilterParamGroup::GetSpareHeight() const {
    if (!expanded_) return 0;
    if (wraps_ && direction_ == 0 && GetHeight() == 0) return GetLayoutHeight() - WrappedHeight();
    if (GetHeight() != 0 || GetLeastHeight() > 0) return CGenericContainer::GetSpareHeight();
    int spare = 0;
    if (direction_ == 0) {
        if (least_caption_ >= 0) spare += std::max(0, GetCaptionHeight() - least_caption_);
        for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
            if (c != caption_) spare += c->GetSpareHeight();
        return spare;
    }
    // Side by side: the child that needs the most height when all come down decides.
    int need = GetCaptionHeight();
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        if (c == caption_) continue;
        need = std::max(need, c->GetLayoutHeight() - c->GetSpareHeight() + 2 * c->GetInset());
    }
    return std::max(0, GetLayoutHeight() - need);
}

// A fixed width wins; a row measures its children's extent plus leading and side padding, a column
// its widest child with insets plus spacing with frame space. No children gives 0.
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
    // The dialog's root group takes a different theme colour from nested groups.
    return d != nullptr && d->GetRootGroup() == this ? draw.GetThemeColor(0)
                                                     : draw.GetThemeColor(6);
}

// A group without its own panel takes its parent's colour; several styles take it too unless the
// parent is the dialog or its root, then styles 1, 2 and 4 override with theme colours.
COLORREF CFilterParamGroup::GetBackgroundColor(ControlDraw& draw) {
    COLORREF c = GetGroupBackgroundColor(draw);
    CGenericContainer* parent = GetParent();
    // A group that only lays out the controls of a panel's caption band sits on that band:
    // the panel's colour while it is open, its parent's otherwise.
    if (!draws_panel_ && dynamic_cast<CFilterParamGroupCaption*>(parent) != nullptr) {
        auto* panel = dynamic_cast<CFilterParamGroup*>(parent->GetParent());
        if (panel != nullptr && panel->style_ == 5) {
            CGenericContainer* outer = panel->GetParent();
            // Checked before the parent rule below, so these caption-band groups follow the panel,
            // not the band's own colour.
            if (panel->collapsible_ && panel->expanded_) return panel->GetBackgroundColor(draw);
            if (outer != nullptr) return outer->GetBackgroundColor(draw);
        }
    }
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
    if (IsVisible()) PaintOverlay(draw);
}

void CFilterParamGroup::DrawCaptionArrow(ControlDraw& draw, const Rect& band, bool half,
                                         COLORREF colour, Rect* text) {
    // Records the arrow rectangle that OnLeftButtonUp tests; a non-collapsible group clears it so
    // clicks miss, and its text starts 10 units in.
    if (collapsible_) {
        const int side = half ? band.Height() / 2 : band.Height();
        arrow_rect_ = {band.left, band.top, band.left + side, band.bottom};
        // While a toggle is pending the arrow already shows the coming state.
        const bool shown = timer_ ? !expanded_ : expanded_;
        DrawTreeArrow(draw, arrow_rect_, shown, colour);
        text->left = arrow_rect_.right;
    } else {
        arrow_rect_ = {};
        text->left = band.left + 10;
    }
}

void CFilterParamGroup::PaintOverlay(ControlDraw& draw) {
    draw.BeginBuffer();
    Rect R = GetClientRect();
    R = R.Offset(-R.left, -R.top);
    const COLORREF B = GetBackgroundColor(draw);
    // Uses the caption height SetRect shrank to, when it did, so the painted band matches the
    // layout.
    const int C = shrunk_caption_ >= 0 ? shrunk_caption_ : GetCaptionHeight();
    const COLORREF text_colour = IsEnabled() ? draw.GetTextColor() : draw.GetDisabledTextColor();
    const bool has_caption = !GetText().empty();
    CGenericContainer* parent = GetParent();
    const COLORREF parent_colour =
        parent != nullptr ? parent->GetBackgroundColor(draw) : GetGroupBackgroundColor(draw);
    // Upper-cases ASCII letters only; other characters pass unchanged.
    auto upper = [](std::u16string s) {
        for (char16_t& c : s)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        return s;
    };
    auto shift_text = [](Rect* t) { *t = t->Offset(-1, -1); };
    switch (style_) {
        case 0:
        case 3:
            if (has_caption) {
                const COLORREF caption = GetCaptionColor(draw);
                draw.DrawSmoothRectOutline(R, ControlDraw::DarkenColor(caption));
                Rect inner{R.left, R.top, R.right - 1, R.bottom - 1};
                draw.FillRect(inner, B);
                draw.FillRect(
                    {R.left, R.top, R.right, R.top + 1},
                    ControlDraw::BlendColors(caption, ControlDraw::LightenColor(caption), 0.5f));
                // The band stops one unit short when collapsed.
                Rect band{R.left, R.top + 1, R.right, R.top + C - (expanded_ ? 0 : 1)};
                draw.FillRect(band, caption);
                Rect text = band;
                DrawCaptionArrow(draw, band, false, text_colour, &text);
                draw.DrawText(GetText(), GetFontId(), text, text_colour, GetTextAlignment(), false);
            } else {
                draw.FillRect(R, B);
                if (style_ == 3 && frame_line_)
                    draw.DrawSmoothRectOutline(R, draw.GetFallbackColor());
            }
            break;
        case 1:
            draw.FillRect(R, B);
            if (has_caption) {
                Rect band{R.left, R.top, R.right, R.top + C};
                draw.FillRect(band, parent_colour);
                Rect text = band;
                DrawCaptionArrow(draw, band, false, text_colour, &text);
                shift_text(&text);
                draw.DrawText(GetText(), GetFontId(), text, text_colour, GetTextAlignment(), false);
                if (expanded_) {
                    Rect frame = R;
                    draw.FillControlBackground(&frame, true, true, &parent_colour);
                }
            }
            break;
        case 2:
        case 4:
            draw.FillRect(R, B);
            if (has_caption) {
                Rect band{R.left + 10, R.top + 1, R.right, R.top + C};
                Rect text = band;
                DrawCaptionArrow(draw, band, false, text_colour, &text);
                shift_text(&text);
                draw.DrawText(style_ == 4 ? upper(GetText()) : GetText(), 4, text, text_colour,
                              GetTextAlignment(), false);
                if (style_ == 2 || frame_line_) {
                    Rect etched{R.left, R.top, R.right, R.top + C - 1};
                    if (expanded_) draw.DrawSmoothRectOutline(etched, ControlDraw::DarkenColor(B));
                    etched.bottom += 1;
                    draw.DrawSmoothRectOutline(etched, ControlDraw::LightenColor(B));
                }
            }
            if (draws_panel_ && (style_ == 2 || frame_line_))
                draw.DrawSmoothRectOutline(
                    R, ControlDraw::DarkenColor(ControlDraw::DarkenColor(draw.GetThemeColor(10))));
            break;
        case 5: {
            draw.FillRect(R, B);
            if (collapsible_ && expanded_) {
                // The corner radius is scaled by the horizontal DPI factor; below 1 unit a square
                // outline is drawn.
                const int corner =
                    static_cast<int>(static_cast<float>(corner_radius_) * g_DpiScaleX);
                if (corner >= 1) {
                    draw.FillRect(R, parent_colour);
                    draw.FillRoundRect(R, B, corner, false);
                    draw.DrawRoundRectOutline({R.left, R.top, R.right - 1, R.bottom - 1},
                                              draw.GetThemeColor(10), corner);
                } else {
                    draw.DrawSmoothRectOutline(R, draw.GetThemeColor(10));
                }
            }
            if (has_caption) {
                Rect band{R.left, R.top, R.right, R.top + C};
                if (!(collapsible_ && expanded_)) draw.FillRect(band, parent_colour);
                Rect text = band;
                DrawCaptionArrow(draw, band, true, text_colour, &text);
                shift_text(&text);
                draw.DrawText(upper(GetText()), GetFontId(), text, text_colour, GetTextAlignment(),
                              false);
            }
            break;
        }
        default:
            break;
    }
    draw.EndBuffer();
}

void CFilterParamGroup::CreateWindows(bool refresh) {
    // An index is assigned once, only to collapsible groups, while the counter is below 31, so
    // indices run from 0 to 30. A stored set bit starts the group collapsed before its windows
    // exist.
    if (collapsible_ && group_index_ < 0 && g_group_counter < 31) {
        group_index_ = g_group_counter++;
        CGenericDialog* dialog = GetDialog();
        CSDKValueList* prefs = sk::PreferenceList(dialog ? dialog->GetApplication() : nullptr);
        const CSDKValue* entry = prefs ? prefs->Find(kCollapsedGroups) : nullptr;
        const auto bits = entry ? static_cast<std::uint32_t>(entry->GetValue()) : 0u;
        if (bits & (1u << group_index_)) expanded_ = false;
    }
    SetLayoutOptionA(1);
    CGenericControl::CreateWindows(false);
    CGenericContainer::CreateWindows(refresh);
    // Runs after the children's windows are created, so a collapsed group's children are hidden
    // again.
    Show(IsVisible());
}
