// The container control: the layout of its children along a direction and the state calls it
// passes on to them.
#include <algorithm>

#include "toolkit/generic_control.h"
#include "toolkit/generic_dialog.h"

// ---- Container ----

CGenericContainer::CGenericContainer(CGenericContainer* parent, const char16_t* text)
    : CGenericControl(parent, text) {}

// Places each child inside area_in, or the container's size rect at 0,0 when it is null. Direction
// 0 stacks children down from the top, 3 up from the bottom, 1 right from the left and 4 left from
// the right; 2 aligns children on both axes without stacking them. With out_bounds set, no child
// moves and the union of the rects that would be set is returned instead. When only is given, the
// pass is limited to the listed children.
void CGenericContainer::LayoutChildren(const Rect* area_in, int direction, int spacing,
                                       Rect* out_bounds, const std::vector<CGenericControl*>* only,
                                       bool reverse) {
    // Starts from inverted extremes so the first rect taken sets every side. If no child is
    // placed, the bounds stay inverted, with left greater than right.
    if (out_bounds != nullptr) *out_bounds = {32767, 32767, -32767, -32767};
    std::vector<CGenericControl*> children;
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        children.push_back(c);
    if (children.empty()) return;
    Rect area = area_in ? *area_in : GetSizeRect();
    bool backwards = direction == 3 || direction == 4;
    // Reversing for 3 and 4 keeps the first child topmost or leftmost while packing from the
    // bottom or right edge; reverse swaps that, so the first child lands against the far edge.
    if (reverse) backwards = !backwards;
    if (backwards) std::reverse(children.begin(), children.end());
    const int L = area.left, T = area.top, R = area.right, B = area.bottom;
    // Both passes use this one skip test, so the heights summed for the overflow are exactly the
    // ones laid out. It skips controls that are deferred themselves or through an ancestor,
    // children not in only, and align 99 on an axis this direction aligns.
    auto skipped = [&](CGenericControl* child) {
        if (child->IsMoveDeferred()) return true;
        if (only && std::find(only->begin(), only->end(), child) == only->end()) return true;
        if (child->GetHAlign() == 99 && (direction == 0 || direction == 2 || direction == 3))
            return true;
        return child->GetVAlign() == 99 && (direction == 1 || direction == 2 || direction == 4);
    };
    // A column taller than its area: the controls that can give up height do so, first come
    // first, until the column fits or none can give more (a measure keeps the full heights).
    // The heights summed here are the ones laid out below: a group's height is a measure of
    // its own controls, not taken twice.
    std::vector<int> shrink(children.size(), 0), heights;
    // heights stays empty otherwise, which tells the placing loop to ask each child for its height
    // again.
    if (out_bounds == nullptr && (direction == 0 || direction == 3)) {
        heights.assign(children.size(), 0);
        int total = 0, count = 0;
        for (std::size_t k = 0; k < children.size(); ++k) {
            if (skipped(children[k])) continue;
            heights[k] = children[k]->GetLayoutHeight();
            total += heights[k];
            ++count;
        }
        // Example: an area 100 high with heights 40, 40 and 30 and spacing 5 gives 110 + 10 - 100
        // = 20 too many. If the first child can spare 8 and the second 20, they give 8 and 12 and
        // the third keeps its height. Zero or negative overflow shrinks nothing.
        int overflow = total + spacing * std::max(0, count - 1) - (B - T);
        for (std::size_t k = 0; k < children.size() && overflow > 0; ++k) {
            if (skipped(children[k])) continue;
            shrink[k] = std::min(overflow, children[k]->GetSpareHeight());
            overflow -= shrink[k];
        }
    }
    int offset = 0;
    for (std::size_t k = 0; k < children.size(); ++k) {
        CGenericControl* child = children[k];
        if (skipped(child)) continue;
        // h is the child's height less its share of the shrink. i is the inset that alignments 0,
        // 1, 2 and 4 keep from the edges.
        const int w = child->GetLayoutWidth(),
                  h = (heights.empty() ? child->GetLayoutHeight() : heights[k]) - shrink[k],
                  i = child->GetInset();
        Rect r = area;
        auto align = [&](int a, int lo, int hi, int size, int margin_lo, int margin_hi, int* out_lo,
                         int* out_hi) {
            // Code 0 stretches over the span less the inset, 1 sits at the low edge after inset
            // and low margin, and 2 sits at the high edge before inset and high margin. Code 4
            // stretches between inset plus each margin, and any other code takes the whole span.
            switch (a) {
                case 0:
                    *out_lo = lo + i;
                    *out_hi = hi - i;
                    break;
                case 1:
                    *out_lo = lo + i + margin_lo;
                    *out_hi = *out_lo + size;
                    break;
                case 2:
                    *out_hi = hi - (i + margin_hi);
                    *out_lo = *out_hi - size;
                    break;
                // Centres size and ignores inset and margins. Example: span 0 to 100 and size 30
                // give (100 - 30) / 2 = 35, so 35 to 65; an odd leftover of 1 is dropped by the
                // integer division.
                case 3:
                    *out_lo = lo + (hi - lo - size) / 2;
                    *out_hi = *out_lo + size;
                    break;
                case 4:
                    *out_lo = lo + i + margin_lo;
                    *out_hi = hi - (i + margin_hi);
                    break;
                default:
                    *out_lo = lo;
                    *out_hi = hi;
            }
        };
        if (direction == 0 || direction == 2 || direction == 3)
            align(child->GetHAlign(), L, R, w, child->GetLeftMargin(), child->GetRightMargin(),
                  &r.left, &r.right);
        if (direction == 1 || direction == 2 || direction == 4) {
            // Taller than the area across: it comes down as far as it can.
            int across = h;
            // Example: an area 60 high with inset 2 and margins 3 and 3 leaves room 50. A child 70
            // high that can spare 30 gets max(50, 40) = 50; one that can spare only 10 gets 60.
            const int room = B - T - 2 * i - child->GetTopMargin() - child->GetBottomMargin();
            if (out_bounds == nullptr && across > room)
                across = std::max(room, across - child->GetSpareHeight());
            align(child->GetVAlign(), T, B, across, child->GetTopMargin(), child->GetBottomMargin(),
                  &r.top, &r.bottom);
        }
        // The main axis is set last and replaces the area's span on that axis. offset grows by
        // each placed size plus spacing, and skipped children take no room; direction 2 keeps the
        // aligned rect.
        switch (direction) {
            case 0:
                r.top = T + offset;
                r.bottom = r.top + h;
                offset += h + spacing;
                break;
            case 3:
                r.bottom = B - offset;
                r.top = r.bottom - h;
                offset += h + spacing;
                break;
            case 1:
                r.left = L + offset;
                r.right = r.left + w;
                offset += w + spacing;
                break;
            case 4:
                r.right = R - offset;
                r.left = r.right - w;
                offset += w + spacing;
                break;
            default:
                break;
        }
        if (out_bounds != nullptr) {
            out_bounds->left = std::min(out_bounds->left, r.left);
            out_bounds->top = std::min(out_bounds->top, r.top);
            out_bounds->right = std::max(out_bounds->right, r.right);
            out_bounds->bottom = std::max(out_bounds->bottom, r.bottom);
        } else {
            child->SetRect(r);
        }
    }
}

void CGenericContainer::EnableChildren(bool on) {
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling()) c->Enable(on);
}

// Children get their windows first. A positive update code is then copied to every child, and the
// container re-registers with its dialog after them unless it is the dialog itself; no window of
// its own is created here.
void CGenericContainer::CreateWindows(bool refresh) {
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        c->CreateWindows(refresh);
    if (GetUpdateCode() > 0)
        for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
            c->SetUpdateCode(GetUpdateCode());
    if (CGenericDialog* d = GetDialog(); d != nullptr && d != this) {
        d->UnregisterControl(this);
        d->RegisterControl(this);
    }
}

void CGenericContainer::Refresh() {
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling()) c->Refresh();
}

void CGenericContainer::RefreshBoundControls() {
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        c->RefreshBoundControls();
}

void CGenericContainer::Show(bool on) {
    CGenericControl::Show(on);
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling()) c->Show(on);
}

// Calls the base Show rather than this class's, so hidden children are not forced visible and each
// child reapplies its own flag.
void CGenericContainer::ReapplyVisibility() {
    if (!IsVisible()) return;
    CGenericControl::Show(true);
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        c->ReapplyVisibility();
}

void CGenericContainer::Enable(bool on) {
    CGenericControl::Enable(on);
    EnableChildren(on);
}

void CGenericContainer::SetRedraw(bool on) {
    CGenericControl::SetRedraw(on);
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        c->SetRedraw(on);
}

// Only the container's own call passes erase on; every child is invalidated without erasing.
void CGenericContainer::Invalidate(bool update_now, bool erase) {
    CGenericControl::Invalidate(update_now, erase);
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        c->Invalidate(update_now, false);
}

// The flag is cleared down the whole subtree, because IsMoveDeferred also reads a child's own
// flag, not just its ancestors'.
void CGenericContainer::ClearMoveDeferred() {
    SetMoveDeferred(false);
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        c->ClearMoveDeferred();
}

void CGenericContainer::NotifyReset() {
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        c->NotifyReset();
}
