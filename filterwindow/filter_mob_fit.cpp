// The filter window's fit of its panels to the window: the layout on resize, the row over the
// preview on a squeezed window, and the collapse of a settings panel that no longer fits.
#include <algorithm>

#include "filterwindow/filter_mob.h"
#include "filterwindow/filter_mob_internal.h"
#include "viewer/zoom_bar.h"

using filter_mob_internal::kDialogButtonWidth;

void CSilkenshadeFilterMob::OnSizeChanged(int, int) {
    Rect own = GetSizeRect();
    RestoreCaptionRow();
    LayoutChildren(&own, 2, 0);
    FitCaptionRow();
    FitZoomBand();
    Invalidate(false, true);
}

void CSilkenshadeFilterMob::RestoreCaptionRow() {
    for (CaptionPart* part : {&undoPart_, &logoPart_, &buttonsPart_, &aboutPart_}) {
        if (part->group == nullptr) continue;
        part->group->SetWidth(part->width);
        if (!part->group->IsVisible()) part->group->CGenericControl::Show(true);
    }
    for (CGenericControl* b : {static_cast<CGenericControl*>(GetOKButton()),
                               static_cast<CGenericControl*>(GetCancelButton())})
        if (b != nullptr) b->SetWidth(kDialogButtonWidth);
}

namespace {

// The width a group of the row needs: its own width less the room its children leave free at
// the end they do not start from (a row of children placed from the right leaves its left).
int NeededWidth(CFilterParamGroup* g) {
    const Rect r = g->GetRect();
    int left = r.right, right = r.left;
    for (CGenericControl* c = g->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        left = std::min(left, c->GetRect().left);
        right = std::max(right, c->GetRect().right);
    }
    if (left >= right) return 0;
    if (g->GetDirection() == 4) return r.right - left + g->GetInset();
    if (g->GetDirection() == 1) return right - r.left + g->GetInset();
    return right - left + 2 * g->GetInset();
}

Rect Span(const Rect& r, int left, int right) {
    return {left, r.top, right, r.bottom};
}

}  // namespace

// The row's groups are laid over one band, each by its align at the width it was made with:
// undo and redo at the left, the logo in the middle, OK and Cancel, then About at the right.
// A window narrower than its smallest size (fitted into a small screen) makes them overlap,
// and a group over another takes the clicks on the buttons drawn under it. Such a row is
// laid out side by side instead: About and the OK group keep the right end (OK and Cancel
// narrower when even they do not fit at their width), undo and redo come at the left and the
// logo between them when there is room for each; a group without room is hidden, so that
// nothing is shown that does not take its clicks.
void CSilkenshadeFilterMob::FitCaptionRow() {
    CFilterParamGroup* undo = undoPart_.group;
    CFilterParamGroup* logo = logoPart_.group;
    CFilterParamGroup* buttons = buttonsPart_.group;
    CFilterParamGroup* about = aboutPart_.group;
    CFilterParamGroupCaption* caption =
        previewAreaGroup_ != nullptr ? previewAreaGroup_->GetCaption() : nullptr;
    if (caption == nullptr || undo == nullptr || logo == nullptr || buttons == nullptr ||
        about == nullptr)
        return;
    // The groups as made, whether or not the band moved since the last layout.
    Rect band = caption->GetRect();
    caption->LayoutChildren(&band, caption->GetGroupStyle(), previewAreaGroup_->GetSpacing());
    if (undo->GetRect().right <= logo->GetRect().left &&
        logo->GetRect().right <= buttons->GetRect().left &&
        buttons->GetRect().right <= about->GetRect().left)
        return;  // the row fits as it is made

    const int start = band.left + undo->GetInset();
    const int end = about->GetRect().left;
    int need = NeededWidth(buttons);
    if (need > end - start) {
        // OK and Cancel share what is left, each at least as wide as its caption needs.
        COKButton* ok = GetOKButton();
        CCancelButton* cancel = GetCancelButton();
        if (ok != nullptr && cancel != nullptr) {
            const int spacing = buttons->GetSpacing(), inset = buttons->GetInset();
            int least = 0;
            for (CGenericControl* b :
                 {static_cast<CGenericControl*>(ok), static_cast<CGenericControl*>(cancel)}) {
                int w = 0, h = 0;
                CGenericControl::MeasureText(b->GetText(), b->GetFontId(), &w, &h, false);
                least = std::max(least, w + 2 * b->GetPadding() + 12);
            }
            const int each =
                std::clamp((end - start - 2 * inset - spacing) / 2, least, kDialogButtonWidth);
            ok->SetWidth(each);
            cancel->SetWidth(each);
            need = 2 * inset + spacing + 2 * each;
        }
    }
    buttons->SetWidth(need);
    buttons->SetRect(Span(buttons->GetRect(), end - need, end));
    const int free = buttons->GetRect().left;

    const int undoNeed = NeededWidth(undo);
    int left = start;
    if (start + undoNeed <= free) {
        undo->SetWidth(undoNeed);
        undo->SetRect(Span(undo->GetRect(), start, start + undoNeed));
        left = start + undoNeed;
    } else {
        undo->CGenericControl::Show(false);
    }

    const int logoNeed = NeededWidth(logo);
    if (left + logoNeed <= free) {
        // In the middle of the band when it can be, else in the middle of the room it has.
        int at = (band.left + band.right - logoNeed) / 2;
        if (at < left || at + logoNeed > free) at = (left + free - logoNeed) / 2;
        logo->SetWidth(logoNeed);
        logo->SetRect(Span(logo->GetRect(), at, at + logoNeed));
    } else {
        logo->CGenericControl::Show(false);
    }
}

// The band under the preview: the zoom bar, 300 wide in the middle, and the view-mode buttons
// at the right end. Where the band cannot hold both side by side, the view-mode buttons keep
// the right end at the width they need and the zoom bar takes the room left of them (it leaves
// out what does not fit), so that neither lies over the other.
void CSilkenshadeFilterMob::FitZoomBand() {
    CImageViewerZoom* zoom = previewLink_.zoomBar;
    CFilterParamGroup* modes =
        previewLink_.fullWindow != nullptr
            ? dynamic_cast<CFilterParamGroup*>(previewLink_.fullWindow->GetParent())
            : nullptr;
    auto* band = zoom != nullptr ? dynamic_cast<CFilterParamGroup*>(zoom->GetParent()) : nullptr;
    if (band == nullptr || modes == nullptr || modes->GetParent() != band) return;
    if (modesWidth_ == 0) modesWidth_ = modes->GetWidth();
    const Rect area = band->GetRect();
    const Rect bar = zoom->GetRect();
    const Rect view = modes->GetRect();
    const int barLeft = (area.left + area.right - zoom->GetWidth()) / 2;
    if (barLeft + zoom->GetWidth() <= view.right - modesWidth_) {
        // Room as made: back to it when the band was squeezed before.
        if (view.Width() != modesWidth_) {
            modes->SetWidth(modesWidth_);
            modes->SetRect({view.right - modesWidth_, view.top, view.right, view.bottom});
            zoom->SetRect({area.left, bar.top, area.right, bar.bottom});
        }
        return;
    }
    const int need = NeededWidth(modes);
    modes->SetWidth(need);
    modes->SetRect({view.right - need, view.top, view.right, view.bottom});
    zoom->SetRect({area.left + band->GetInset(), bar.top, view.right - need, bar.bottom});
}

void CSilkenshadeFilterMob::OnSizeSettled() {
    CFilterParamGroup* column = settingsColumnGroup_;
    if (column == nullptr || !column->IsExpanded() || column->GetHeight() != 0 ||
        previewAreaGroup_ == nullptr)
        return;
    CGenericControl* last = nullptr;
    for (CGenericControl* c = column->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        last = c;
    if (last == nullptr) return;
    // A size below the window's limits is a passing one (the window system reports the size
    // the window was made with after the limits apply): the column is not judged by it.
    const Rect size = GetSizeRect();
    auto below = [](int unscaled, float scale, int limit) {
        return static_cast<int>(static_cast<float>(unscaled) * scale + 0.5f) + 1 < limit;
    };
    if (below(size.Width(), g_DpiScaleX, GetMinWidth()) ||
        below(size.Height(), g_DpiScaleY, GetMinHeight()))
        return;
    const int childBottom = last->GetWindowRect().bottom;
    const int areaBottom = previewAreaGroup_->GetWindowRect().bottom;
    if (childBottom != 0 && childBottom > areaBottom - 10) column->CollapseOneSubgroup(false);
    OnSizeChanged(size.Width(), size.Height());
}

void CSilkenshadeFilterMob::RefitGroup(CFilterParamGroup* group) {
    // While the window is being made, its content has no size yet; its start settles it.
    if (!IsReady()) return;
    if (group == nullptr) {
        OnSizeSettled();
        return;
    }
    const bool remembered = group->GetLayoutOptionB();
    std::vector<CFilterParamGroup*> chain;
    for (CGenericControl* c = group; c != nullptr; c = c->GetParent())
        if (auto* g = dynamic_cast<CFilterParamGroup*>(c)) chain.push_back(g);
    for (CFilterParamGroup* g : chain) g->SetLayoutOptionB(true);
    OnSizeSettled();
    for (CFilterParamGroup* g : chain) g->SetLayoutOptionB(remembered);
}
