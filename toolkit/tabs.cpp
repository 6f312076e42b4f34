/*
 * Draws and drives a strip of tabs along the top of a page area. The bar holds its tabs as
 * children. Each tab can own a page group inside one shared group that the bar creates in its own
 * parent, and selecting a tab shows only that tab's page. Tab and close-button rectangles are
 * worked out during Paint and then used to test mouse hits, so hit tests follow the last paint. A
 * close-button press is tracked through the press, move and release handlers and reported through
 * OnTabCloseClicked with the tab's index.
 */
#include "toolkit/tabs.h"

#include "toolkit/generic_dialog.h"

namespace {

bool Holds(const Rect& r, Point p) {
    // Right and bottom edges are outside, so tabs placed 3 units apart never both hold one point.
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

CTabBar* AddTabBar(CGenericContainer* container) {
    if (container == nullptr) return nullptr;
    return static_cast<CTabBar*>(container->AddChildOrDelete(new CTabBar(container)));
}

// ---- Close button ----

CTabCloseButton::CTabCloseButton(CTabBar* bar, CTabStrip* tab)
    : CPushButton(bar, u"x"), owner(tab), bar_(bar) {
    // The close button gets no window of its own; the bar paints it in DrawTab and routes the
    // mouse to it.
    SetNeedsWindow(false);
}

bool CTabCloseButton::IsEnabled() const { return bar_ == nullptr || bar_->IsEnabled(); }

void CTabCloseButton::DrawContent(ControlDraw& draw, const Rect& in) {
    Rect r = pressed ? in.Offset(1, 1) : in;
    // Centres a 5-by-5 cross: in a rectangle 15 wide, d is left + 5. The hover outline reaches 3
    // units beyond the cross on each side, 12 units in all.
    const int d = r.left + (r.Width() - 5) / 2;
    const int e = r.top + (r.Height() - 5) / 2 - 1;
    const COLORREF c = IsEnabled() ? draw.GetTextColor() : draw.GetDisabledTextColor();
    draw.DrawSmoothLine({d, e}, {d + 5, e + 5}, c);
    draw.DrawSmoothLine({d + 5, e}, {d, e + 5}, c);
    if (hot) draw.DrawSmoothRectOutline({d - 3, e - 3, d + 9, e + 9}, c);
}

// ---- Tab ----

CTabStrip::CTabStrip(CTabBar* bar, const char16_t* text)
    : CGenericControl(bar, text), close_(bar, this) {}

void CTabStrip::Refresh() {
    if (page) page->Refresh();
}

// A tab shows, hides or enables only its page; the tab itself is drawn by the bar.
void CTabStrip::Show(bool on) {
    if (page) page->Show(on);
}

void CTabStrip::Enable(bool on) {
    if (page) page->Enable(on);
}

// ---- Bar ----

CTabBar::CTabBar(CGenericContainer* parent) : CGenericContainer(parent, nullptr) { SetHeight(35); }

const WindowClassSpec* CTabBar::GetWindowClass() const {
    static const WindowClassSpec request{u"STATIC", 0, 0};
    return &request;
}

CTabStrip* CTabBar::TabAt(int index) const { return static_cast<CTabStrip*>(GetChild(index)); }

CFilterParamGroup* CTabBar::GetOrCreatePageGroup() {
    // Created once, on the first tab that wants a page; it is a sibling of the bar, so it returns
    // null when the bar has no parent.
    if (page_group_ != nullptr) return page_group_;
    CGenericContainer* parent = GetParent();
    if (parent == nullptr) return nullptr;
    auto* g = new CFilterParamGroup(parent, u"");
    g->SetInset(0);
    g->SetDrawsPanel(false);
    g->SetDirection(2);
    g->SetHeight(page_height_);
    page_group_ = static_cast<CFilterParamGroup*>(parent->AddChildOrDelete(g));
    return page_group_;
}

void CTabBar::SetPageHeight(int h) {
    page_height_ = h;
    if (page_group_) page_group_->SetHeight(h);
}

CTabStrip* CTabBar::AddTab(const char16_t* text, void* data, const char16_t* tooltip,
                           bool with_page) {
    auto* tab = new CTabStrip(this, text);
    tab->data = data;
    tab->SetTooltipText(tooltip);
    if (with_page) {
        CFilterParamGroup* pages = GetOrCreatePageGroup();
        if (pages != nullptr) {
            tab->page = pages->AddGroup(u"");
            if (tab->page) {
                tab->page->SetHAlign(4);
                tab->page->SetVAlign(1);
                tab->page->SetDrawsPanel(false);
                tab->page->SetInset(0);
            }
        }
    }
    // The page made above stays in the shared group even when the tab is not added.
    if (!AddChild(tab)) {
        delete tab;
        return nullptr;
    }
    return tab;
}

bool CTabBar::SelectTab(int index) {
    const int count = GetChildCount();
    if (index < 0 || index >= count) return false;
    // All pages are hidden before the chosen one is shown, so at most one page is visible. An
    // index out of range changes nothing.
    for (int i = 0; i < count; ++i)
        if (CTabStrip* t = TabAt(i); t->page) t->page->Show(false);
    selected_ = index;
    if (CTabStrip* t = TabAt(index); t->page) {
        t->page->Show(true);
        t->page->Invalidate(false, false);
    }
    return true;
}

void* CTabBar::GetTabData(int index) const {
    CTabStrip* t = TabAt(index);
    return t ? t->data : nullptr;
}

std::u16string CTabBar::GetTabText(int index) const {
    CTabStrip* t = TabAt(index);
    return t ? t->GetText() : u"";
}

void CTabBar::SetRect(const Rect& r) {
    // The bar's own window covers only the strip's height, while the stored rectangle keeps the
    // full area it was given.
    CGenericControl::SetRect({r.left, r.top, r.right, r.top + GetHeight()});
    *GetRectRef() = r;
}

void CTabBar::CreateWindows(bool refresh) {
    CGenericContainer::CreateWindows(refresh);
    // Reapplies SetRect so the window, which now exists, gets the strip height.
    SetRect(GetRect());
}

void CTabBar::Show(bool on) {
    if (!on) {
        CGenericContainer::Show(false);
        return;
    }
    // Showing skips the container's Show, so pages of unselected tabs stay hidden; only the
    // selected tab's page is shown.
    CGenericControl::Show(true);
    if (CTabStrip* t = TabAt(selected_)) t->Show(true);
}

std::u16string CTabBar::GetTooltipText(Point p) const {
    if (CTabStrip* t = TabUnder(p)) return t->GetTooltipText(p);
    return CGenericControl::GetTooltipText(p);
}

Rect CTabBar::GetItemRectAt(int) const {
    // The index is ignored; the rectangle is that of the tab under the cursor, or the whole bar
    // when no tab is there.
    const Point p = CursorPointFor(const_cast<CTabBar*>(this));
    if (CTabStrip* t = TabUnder(p)) return t->GetRect();
    return GetRect();
}

CTabStrip* CTabBar::TabUnder(Point p) const {
    for (int i = 0; i < GetChildCount(); ++i)
        if (Holds(TabAt(i)->GetRect(), p)) return TabAt(i);
    return nullptr;
}

CTabStrip* CTabBar::CloseButtonUnder(Point p) const {
    for (int i = 0; i < GetChildCount(); ++i) {
        CTabCloseButton& b = TabAt(i)->CloseButton();
        if (b.shown && Holds(b.GetRect(), p)) return TabAt(i);
    }
    return nullptr;
}

int CTabBar::TabHeightValue(ControlDraw* draw) const {
    if (tab_height_ != 0) return tab_height_;
    int h = 0;
    // Without a fixed height, the text height plus 6 is used: text 16 high gives 22. With no draw
    // the result is 6.
    if (draw) draw->MeasureText(u"Ag", GetFontId(), nullptr, &h, false);
    return h + 6;
}

void CTabBar::PlaceTabs(ControlDraw& draw) {
    Rect C = GetClientRect();
    C = C.Offset(-C.left, -C.top);
    C.bottom = C.top + GetHeight();
    const int count = GetChildCount();
    const int d = TabHeightValue(&draw);
    std::vector<int> widths(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        draw.MeasureText(TabAt(i)->GetText(), GetFontId(), &widths[static_cast<std::size_t>(i)],
                         nullptr, false);
    bool all_fit = true;
    // Close buttons appear only when there are two or more tabs. If every tab cannot fit with a
    // button, only the selected tab shows one. For a strip 300 wide, no inset, d = 22 and text
    // widths 60, 80 and 90, the total is 314, so only the selected tab shows a button.
    const bool options = close_buttons_ && count > 1;
    if (options) {
        int total = first_inset_;
        for (int w : widths) total += w + d / 2 + 17;
        all_fit = C.Width() >= total;
    }
    int x = C.left + first_inset_;
    for (int i = 0; i < count; ++i) {
        CTabStrip* tab = TabAt(i);
        tab->CloseButton().shown = options && (all_fit || i == selected_);
        const int width = widths[static_cast<std::size_t>(i)] + (close_buttons_ ? 0 : 2) + d / 2 +
                          (tab->CloseButton().shown ? 15 : 0);
        // Tabs stand on the strip's bottom edge, 2 units lower than the tab height, with 3 units
        // between them.
        const int height = d - 2;
        *tab->GetRectRef() = {x, C.bottom - height, x + width, C.bottom};
        x += width + 3;
    }
}

void CTabBar::Paint(ControlDraw& draw) {
    draw.BeginBuffer();
    Rect C = GetClientRect();
    C = C.Offset(-C.left, -C.top);
    C.bottom = C.top + GetHeight();
    draw.SetClipRect(C);
    draw.FillRect({C.left, C.top, C.right, C.bottom - 1}, draw.GetThemeColor5());
    if (top_line_)
        draw.DrawSmoothLine({C.left, C.top}, {C.right, C.top},
                            ControlDraw::DarkenColor(draw.GetThemeColor5()));
    const int count = GetChildCount();
    if (count > 0) {
        PlaceTabs(draw);
        // Tabs are drawn from last to first so each one's fill covers the next. After the base
        // lines are drawn the selected tab is painted again, covering those lines under it so it
        // joins the page below.
        for (int i = count - 1; i >= 0; --i)
            DrawTab(draw, TabAt(i), TabAt(i)->GetText(), TabAt(i)->GetRect(), i == selected_, i);
    }
    draw.DrawSmoothLine({C.left, C.bottom - 1}, {C.right, C.bottom - 1}, draw.GetThemeColor10());
    if (IsEnabled())
        draw.DrawSmoothLine({C.left, C.bottom - 2}, {C.right, C.bottom - 2}, draw.GetCaptionColor());
    if (CTabStrip* t = TabAt(selected_))
        DrawTab(draw, t, t->GetText(), t->GetRect(), true, selected_);
    draw.EndBuffer();
}

void CTabBar::DrawTab(ControlDraw& draw, CTabStrip* tab, const std::u16string& text,
                      const Rect& r, bool selected, int) {
    const int L = r.left, T = r.top, R = r.right, B = r.bottom;
    CGenericContainer* parent = GetParent();
    // The fill uses the parent's background so the tab matches the page under it.
    draw.FillRect(r, parent ? parent->GetBackgroundColor(draw) : draw.GetThemeColor(0));
    const COLORREF outline = selected ? draw.GetThemeColor10() : draw.GetCaptionColor();
    draw.DrawSmoothPolyline({{L, B - 1}, {L, T}, {L + 1, T - 1}, {R - 1, T - 1}, {R, T}, {R, B - 1}},
                            outline);
    const bool raised = selected && IsEnabled();
    if (raised)
        draw.DrawSmoothPolyline({{L - 1, B - 2},
                                 {L - 1, T - 1},
                                 {L, T - 2},
                                 {R, T - 2},
                                 {R + 1, T - 1},
                                 {R + 1, B - 2}},
                                draw.GetCaptionColor());
    // The text leaves 15 units on the right for the close button when one is shown; a raised tab
    // moves its text up and left by one unit.
    Rect t{L + (close_buttons_ ? 5 : 2), T + 1, R, B};
    if (tab->CloseButton().shown) t.right -= 15;
    if (raised) t = t.Offset(-1, -1);
    draw.DrawText(text, GetFontId(), t,
                  IsEnabled() ? draw.GetTextColor() : draw.GetDisabledTextColor(), 1, false);
    if (tab->CloseButton().shown) {
        CTabCloseButton& b = tab->CloseButton();
        *b.GetRectRef() = {t.right, t.top, t.right + 15, t.bottom};
        b.DrawContent(draw, b.GetRect());
    }
}

void CTabBar::OnLeftButtonDown(const Point* p) {
    SetFocus();
    if (p == nullptr) return;
    if (close_buttons_) {
        // A press on a close button only marks it pressed and does not select the tab; the close
        // happens on release.
        if (CTabStrip* t = CloseButtonUnder(*p)) {
            t->CloseButton().pressed = true;
            Invalidate(false, false);
            return;
        }
    }
    for (int i = 0; i < GetChildCount(); ++i) {
        if (!Holds(TabAt(i)->GetRect(), *p)) continue;
        // A click on the tab that is already selected still reports a settings change to the
        // dialog.
        if (SelectTab(i)) {
            Invalidate(false, false);
            if (CGenericDialog* d = GetDialog()) d->OnSettingsChanged();
        }
        return;
    }
}

void CTabBar::OnLeftButtonUp(Point p) {
    if (!close_buttons_) return;
    CTabStrip* t = CloseButtonUnder(p);
    // A release away from the pressed button cancels it and clears every button's pressed and hot
    // state.
    if (t == nullptr || !t->CloseButton().pressed) {
        OnMouseLeave();
        return;
    }
    t->CloseButton().pressed = false;
    t->CloseButton().OnClick(p);  // released inside
    Invalidate(false, false);
    // The clicked flag, read after OnClick, decides whether the close is reported. It is cleared
    // so one click reports once.
    if (t->CloseButton().clicked) {
        t->CloseButton().clicked = false;
        for (int i = 0; i < GetChildCount(); ++i)
            if (TabAt(i) == t) OnTabCloseClicked(i);
        Invalidate(false, false);
    }
}

void CTabBar::OnMouseMove(Point p) {
    if (close_buttons_) {
        if (CTabStrip* t = CloseButtonUnder(p)) {
            t->CloseButton().hot = true;
            Invalidate(false, false);
        } else {
            OnMouseLeave();
        }
    }
    const std::u16string tip = GetTooltipText(p);
    // The tooltip text is changed only when the tab under the cursor has a tooltip that differs
    // from the bar's current one.
    if (tip != CGenericControl::GetTooltipText(p)) SetTooltipText(tip.c_str());
}

void CTabBar::OnMouseLeave() {
    bool any = false;
    for (int i = 0; i < GetChildCount(); ++i) {
        CTabCloseButton& b = TabAt(i)->CloseButton();
        // Repaints only when some button actually lost its pressed or hot state.
        any |= b.pressed || b.hot;
        b.pressed = b.hot = false;
    }
    if (any) Invalidate(false, false);
}

void CTabBar::OnRightButtonDown(Point p) {
    // A right click first selects the tab under it, as a left click does, and then goes on to the
    // container's own handling.
    OnLeftButtonDown(&p);
    CGenericContainer::OnRightButtonDown(p);
}
