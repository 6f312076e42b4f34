/*
 * Provides a scrollable view that routes mouse input between two scroll bars and its content, a
 * tree of items held as nested child lists, and a tree control that shows those items either as
 * indented rows or as a grid of cells, optionally in groups, with in-place editing of an item's
 * name or notes. The control flattens its shown items into rows_ lazily: anything that changes
 * structure or expansion calls InvalidateLayout, and EnsureLayout rebuilds rows and sizes before
 * they are read. Layout sets the content size, which resizes the scroll bars; painting,
 * hit-testing and keyboard moves read the same row tops or grid cells in content coordinates,
 * shifted by the scroll offset. One shared text field serves renaming, opened by BeginRename and
 * closed by EndRename through AcceptRename.
 */
#include "toolkit/trees.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "toolkit/generic_dialog.h"

// Draws a solid triangle centred on r: pointing down, 10 wide, when expanded, and pointing right,
// 10 tall, when collapsed.
void DrawTreeArrow(ControlDraw& draw, const Rect& r, bool expanded, COLORREF colour) {
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    std::vector<Point> shape =
        expanded ? std::vector<Point>{{cx - 5, cy - 2}, {cx + 5, cy - 2}, {cx, cy + 3}}
                 : std::vector<Point>{{cx - 2, cy - 5}, {cx - 2, cy + 5}, {cx + 3, cy}};
    draw.FillPolygon(shape, colour);
    // Repeating the first vertex closes the outline, so the polyline also draws the third side.
    shape.push_back(shape.front());
    draw.DrawPolyline(shape, colour);
}

// ---- Scrollable view ----

CScrollableView::CScrollableView(CGenericContainer* parent, const char16_t* text)
    : CGenericButton(parent, text),
      h_holder_(&h_pos_, 0),
      v_holder_(&v_pos_, 0),
      h_bar_(this, &h_holder_, true),
      v_bar_(this, &v_holder_, false) {}

// Setting the content size recomputes the scroll bars at once, so callers need nothing further.
void CScrollableView::SetContentSize(int width, int height) {
    content_width_ = width;
    content_height_ = height;
    UpdateScrollBars();
}

// The width loses kBarWidth only when the content is taller than the client area, the same rule
// UpdateScrollBars uses for the vertical bar; neither size goes below 0.
void CScrollableView::GetVisibleSize(int* width, int* height) {
    const Rect c = GetClientRect();
    int w = c.Width(), h = c.Height();
    if (h < content_height_) w -= kBarWidth;
    if (width) *width = std::max(0, w);
    if (height) *height = std::max(0, h);
}

void CScrollableView::GetScrollOffset(int* x, int* y) const {
    if (x) *x = h_pos_.GetValue();
    if (y) *y = v_pos_.GetValue();
}

// Converts a view point to content coordinates and caches it in last_content_point_; with client
// left 2, top 3 and vertical offset 40, the point (10, 20) becomes (8, 57).
Point CScrollableView::ToContentPoint(Point p) {
    const Rect c = GetClientRect();
    last_content_point_ = {p.x + h_pos_.GetValue() - c.left, p.y + v_pos_.GetValue() - c.top};
    return last_content_point_;
}

// std::max keeps the upper bound at least 0, so std::clamp always receives lo <= hi even before
// any layout has run.
void CScrollableView::SetScrollPosition(int x, int y) {
    h_pos_.SetValue(std::clamp(x, 0, std::max(0, h_pos_.maximum)));
    v_pos_.SetValue(std::clamp(y, 0, std::max(0, v_pos_.maximum)));
}

void CScrollableView::UpdateScrollBars() {
    const Rect c = GetClientRect();
    const int W = c.Width(), H = c.Height();
    const int visible_w = std::max(0, H >= content_height_ ? W : W - kBarWidth);
    const int visible_h = std::max(0, H);
    h_pos_.minimum = 0;
    h_pos_.maximum = 0;
    h_pos_.scaleA = visible_w;
    v_pos_.minimum = 0;
    v_pos_.scaleA = visible_h;
    // The vertical range is the overflow: content 500 high in a client 200 high gives a maximum of
    // 300.
    v_pos_.maximum = content_height_ > visible_h ? content_height_ - visible_h : 0;
    if (h_pos_.GetValue() > 0) h_pos_.SetValue(h_pos_.maximum);
    // A position past the new maximum, as after content shrinks, is pulled back so the view does
    // not show empty space below the content.
    if (v_pos_.GetValue() > v_pos_.maximum) v_pos_.SetValue(v_pos_.maximum);
    const Rect own = GetRect();
    h_bar_.SetRect(h_pos_.maximum != 0 ? Rect{0, visible_h, visible_w, own.Height()} : Rect{});
    // A bar whose maximum is 0 gets an empty rect, which BarAt treats as absent.
    v_bar_.SetRect(v_pos_.maximum != 0 ? Rect{visible_w, 0, own.Width(), visible_h} : Rect{});
}

// The client size drives the visible size, so the bars are recomputed after every move or resize.
void CScrollableView::SetRect(const Rect& rect) {
    CGenericControl::SetRect(rect);
    UpdateScrollBars();
}

// Bars with empty rects are skipped, so a bar that is not shown never takes a hit.
CScrollBar* CScrollableView::BarAt(Point p) {
    for (CScrollBar* bar : {&h_bar_, &v_bar_})
        if (!bar->GetRect().Empty() && bar->HitTest(p)) return bar;
    return nullptr;
}

// A press goes to a bar first; only outside the bars does the content get it, with both the view
// point and the content point.
void CScrollableView::PressAt(Point p, bool double_click) {
    if (CScrollBar* bar = BarAt(p)) {
        bar->OnMouseDown(&p);
    } else if (double_click) {
        OnContentDoubleClick(p, ToContentPoint(p));
    } else {
        OnContentLeftButtonDown(p, ToContentPoint(p));
    }
    Invalidate(false, false);
}

// The base handler always runs; a null point reaches only the base, not the bars or content.
void CScrollableView::OnLeftButtonDown(const Point* p) {
    CGenericButton::OnLeftButtonDown(p);
    if (p != nullptr) PressAt(*p, false);
}

void CScrollableView::OnDoubleClick(Point p) {
    PressAt(p, true);
}

// A release outside both bars still goes to a bar whose thumb is being dragged, so a drag ending
// off the bar finishes there instead of turning into a content click.
void CScrollableView::OnLeftButtonUp(Point p) {
    CScrollBar* bar = BarAt(p);
    if (bar == nullptr) {
        for (CScrollBar* b : {&h_bar_, &v_bar_})
            if (b->IsThumbDragged()) bar = b;
    }
    if (bar != nullptr) {
        bar->OnMouseUp(&p);
    } else {
        OnContentLeftButtonUp(p, ToContentPoint(p));
    }
    Invalidate(false, false);
}

// While a thumb is dragged it takes every drag move; only otherwise does the content see the drag.
void CScrollableView::OnMouseDrag(Point p) {
    CScrollBar* dragged = nullptr;
    for (CScrollBar* b : {&h_bar_, &v_bar_})
        if (b->IsThumbDragged()) dragged = b;
    if (dragged != nullptr) {
        dragged->OnMouseDrag(&p);
    } else {
        OnContentMouseDrag(p, ToContentPoint(p));
    }
    Invalidate(false, false);
}

// Over a bar the content gets a leave, so any hover it shows is cleared.
void CScrollableView::OnMouseMove(Point p) {
    CGenericButton::OnMouseMove(p);
    if (BarAt(p) != nullptr) {
        OnContentMouseLeave();
    } else {
        OnContentMouseMove(p, ToContentPoint(p));
    }
    Invalidate(false, false);
}

void CScrollableView::OnMouseEnter() {
    CGenericButton::OnMouseEnter();
    OnContentMouseEnter();
    Invalidate(false, false);
}

void CScrollableView::OnMouseLeave() {
    CGenericButton::OnMouseLeave();
    OnContentMouseLeave();
    Invalidate(false, false);
}

// Content is painted with the scroll offset and visible size so it draws only what shows; the bars
// are painted last so they lie over it.
void CScrollableView::Paint(ControlDraw& draw) {
    PaintBackground(draw);
    draw.BeginBuffer();
    // The view's own window clips the content to its client rectangle.
    int vw = 0, vh = 0, sx = 0, sy = 0;
    GetVisibleSize(&vw, &vh);
    GetScrollOffset(&sx, &sy);
    PaintContent(draw, sx, sy, vw, vh);
    // The keyboard's place: a dotted frame just inside the rows' area, in the rows' text colour.
    if (ShowsFocus()) draw.DrawLine({1, 1, vw - 1, vh - 1}, draw.GetFallbackColor());
    h_bar_.Paint(draw);
    v_bar_.Paint(draw);
    draw.EndBuffer();
}

// ---- Items ----

TreeItem* TreeItem::AddChild(const std::u16string& text, std::int64_t value) {
    // Throws std::length_error instead of growing the list past its max_size.
    if (children_.size() >= children_.max_size()) throw std::length_error("list too long");
    children_.emplace_back(tree_, this, text, value);
    // child_count_ is kept separately from children_; AddChild and RemoveAllChildren keep the two
    // equal.
    ++child_count_;
    // Invalidating the layout makes the new child appear in the rows on the next EnsureLayout.
    if (tree_ != nullptr) tree_->InvalidateLayout();
    return &children_.back();
}

// Walks up from other through its parents, so an item contains itself and all its descendants, and
// a null other gives false.
bool TreeItem::Contains(const TreeItem* other) const {
    for (const TreeItem* p = other; p != nullptr; p = p->parent_)
        if (p == this) return true;
    return false;
}

void TreeItem::RemoveAllChildren() {
    // The tree drops its pointers into the children before they are destroyed; the item itself
    // stays.
    if (tree_ != nullptr) tree_->ForgetItems(this);
    children_.clear();
    child_count_ = 0;
    if (tree_ != nullptr) tree_->InvalidateLayout();
}

// Walks the list from the start, so the cost grows with index; an index outside 0..child_count_-1
// gives null.
TreeItem* TreeItem::ChildAt(int index) {
    if (index < 0 || index >= child_count_) return nullptr;
    auto it = children_.begin();
    std::advance(it, index);
    return &*it;
}

void TreeItem::SetGroup(bool expanded) {
    expanded_ = expanded;
    if (tree_ != nullptr) tree_->InvalidateLayout();
}

// Searches depth-first in pre-order: a child is tested before its own descendants and before its
// later siblings; the item itself is never tested.
TreeItem* TreeItem::FindDescendant(CTreeItemFinder* finder) {
    for (TreeItem& child : children_) {
        if (finder->Accepts(&child)) return &child;
        if (TreeItem* found = child.FindDescendant(finder)) return found;
    }
    return nullptr;
}

// Recurses into every child whatever its check state, so checked items under unchecked parents are
// collected too; with leaves_only, items that have children are skipped but still searched.
void TreeItem::CollectCheckedValues(std::vector<std::int64_t>* out, bool leaves_only) {
    for (TreeItem& child : children_) {
        if (child.check_state != 0 && (!leaves_only || child.child_count_ == 0))
            out->push_back(child.user_value);
        child.CollectCheckedValues(out, leaves_only);
    }
}

// ---- Rename field ----

bool CTreeControlEditBox::OnKeyDown(std::uint32_t key) {
    // Enter ends a name's edit; the notes take it as a line break and end on Ctrl+Enter.
    if (key == platform::VK_RETURN && (IsCtrlKeyDown() || owner_->GetRenameMode() == 0)) {
        // Enter commits: a name ends on plain Enter, notes only on Ctrl+Enter.
        owner_->EndRename(false);
        return true;
    }
    if (key == platform::VK_ESCAPE) {
        // Escape cancels, leaving the item's text as it was.
        owner_->EndRename(true);
        return true;
    }
    // Other keys are left to the field's own handling.
    return false;
}

void CTreeControlEditBox::OnFocusChanged(bool gained) {
    // Losing focus commits; if AcceptRename rejects the text, EndRename gives the focus back to
    // the field.
    if (!gained) owner_->EndRename(false);
}

bool CTreeControlEditBox::OnPressElsewhere(CGenericControl* target, Point screen) {
    // The answer tells the caller whether the edit ended; it is false when a rejected edit goes
    // on.
    return owner_->EndRenameForPress(target, screen);
}

// ---- Tree ----

CTreeControl::CTreeControl(CGenericContainer* parent, const char16_t* text, bool fit_to_width,
                           bool grid)
    : CScrollableView(parent, text),
      root_(this, nullptr, u"", 0),
      fit_to_width_(fit_to_width),
      grid_(grid),
      rename_field_(std::make_unique<CTreeControlEditBox>(parent, this)) {
    // The field is created in the tree's parent container, not inside the tree, and stays hidden
    // until BeginRename places and shows it.
    rename_field_->Show(false);
}

CTreeControl::~CTreeControl() {
    // The field goes first, then the item pointers are cleared before the items themselves are
    // destroyed with root_.
    rename_field_.reset();
    selected_ = hover_ = nullptr;
}

// removed_from itself survives, so a pointer equal to it is kept; only pointers to items strictly
// below it are cleared. hover_ is always cleared, since the next pointer move sets it again.
void CTreeControl::ForgetItems(const TreeItem* removed_from) {
    // The items below removed_from are going; pointers into them must not outlive them.
    if (selected_ != nullptr && selected_ != removed_from && removed_from->Contains(selected_))
        selected_ = nullptr;
    if (rename_item_ != nullptr && rename_item_ != removed_from &&
        removed_from->Contains(rename_item_))
        rename_item_ = nullptr;
    if (edit_ending_press_.item != nullptr && edit_ending_press_.item != removed_from &&
        removed_from->Contains(edit_ending_press_.item))
        edit_ending_press_ = {};
    hover_ = nullptr;
}

void CTreeControl::CreateWindows(bool refresh) {
    // The rename field is a separate control, so it gets its windows alongside the view's.
    CScrollableView::CreateWindows(refresh);
    rename_field_->CreateWindows(refresh);
}

void CTreeControl::SetSelectedItem(TreeItem* item, bool notify, bool closing) {
    // Notification is sent even when the selection does not change; only a real change repaints.
    const bool changed = item != selected_;
    selected_ = item;
    if (notify) OnSelectionChanged(closing);
    if (changed) Invalidate(false, false);
}

void CTreeControl::InvalidateLayout() {
    layout_valid_ = false;
    // The hovered item may no longer be shown after the rows are rebuilt, so hover is dropped
    // until the pointer moves again.
    hover_ = nullptr;
}

// Adds rows in pre-order, descending only into expanded children; root's children have depth 0.
// Top, bottom and leading stay 0 here and are set by LayoutItems.
void CTreeControl::AppendVisibleRows(TreeItem* item, int depth) {
    for (TreeItem& child : item->children_) {
        rows_.push_back({&child, depth, 0, 0, 0});
        if (child.expanded_) AppendVisibleRows(&child, depth + 1);
    }
}

// The grid counts as grouped only when the first top-level item has children; every top-level item
// is then treated as a group.
bool CTreeControl::IsGroupedGrid() const {
    return grid_ && !root_.children_.empty() && root_.children_.front().child_count_ > 0;
}

// Tree mode lists the expanded rows; a grouped grid lists the children of every group, expanded or
// not, at depth 1, without the groups themselves; a flat grid lists the top-level items at depth
// 0.
void CTreeControl::EnsureLayout() {
    if (layout_valid_) return;
    rows_.clear();
    if (!grid_) {
        AppendVisibleRows(&root_, 0);
    } else if (IsGroupedGrid()) {
        for (TreeItem& group : root_.children_)
            for (TreeItem& child : group.children_) rows_.push_back({&child, 1, 0, 0, 0});
    } else {
        for (TreeItem& child : root_.children_) rows_.push_back({&child, 0, 0, 0, 0});
    }
    // The flag is set before UpdateLayout because LayoutItems calls EnsureLayout, which would
    // otherwise rebuild again and recurse.
    layout_valid_ = true;
    UpdateLayout();
    OnItemsRebuilt();
}

// Lays out at the full width first; if fit_to_width is set and that content is taller than the
// view, it lays out again kBarWidth narrower so wrapped text fits beside the vertical bar.
void CTreeControl::UpdateLayout() {
    const int width = GetRect().Width();
    LayoutItems(width);
    int vh = 0;
    GetVisibleSize(nullptr, &vh);
    if (fit_to_width_ && vh < GetContentHeight()) LayoutItems(width - kBarWidth);
}

// Within one group every cell has the same size, the largest width and height measured among its
// children; a collapsed group gets a 0 by 0 cell and adds only its header height. Cells run in a
// single line per group, so the content width is the widest group's child count times its cell
// width.
void CTreeControl::LayoutGrid() {
    cell_widths_.clear();
    cell_heights_.clear();
    group_tops_.clear();
    // Every item of a grid has a drawer; one without is measured as an empty cell.
    auto measure = [this](TreeItem* item, int* w, int* h) {
        *w = *h = 0;
        if (item->drawer != nullptr) item->drawer->Measure(this, item, -1, w, h);
    };
    int content_w = 0, y = 0;
    if (IsGroupedGrid()) {
        for (TreeItem& group : root_.children_) {
            group_tops_.push_back(y);
            int cw = 0, ch = 0;
            if (group.expanded_) {
                for (TreeItem& child : group.children_) {
                    int w = 0, h = 0;
                    measure(&child, &w, &h);
                    cw = std::max(cw, w);
                    ch = std::max(ch, h);
                }
                content_w = std::max(content_w, group.child_count_ * cw);
            }
            cell_widths_.push_back(cw);
            cell_heights_.push_back(ch);
            // Each group takes its kRowHeight header plus one cell height; a collapsed group's 0
            // cell height leaves just the header.
            y += ch + kRowHeight;
        }
    } else {
        int cw = 0, ch = 0;
        for (TreeItem& item : root_.children_) {
            int w = 0, h = 0;
            measure(&item, &w, &h);
            cw = std::max(cw, w);
            ch = std::max(ch, h);
        }
        cell_widths_.push_back(cw);
        cell_heights_.push_back(ch);
        group_tops_.push_back(0);
        // A flat grid is a single line of equal cells with no header, ch tall.
        content_w = cw * root_.child_count_;
        y = ch;
    }
    SetContentSize(content_w, y);
}

// A group item maps to its header strip across the whole content width (at least 1, so the rect is
// never empty); child j of a group sits at j times the cell width below the header, so with cell
// width 40, j 2 spans x 80..120. Items that are not found give an empty rect.
Rect CTreeControl::GridItemRect(const TreeItem* item) const {
    if (item == nullptr || cell_widths_.empty()) return {};
    if (IsGroupedGrid()) {
        int g = 0;
        for (const TreeItem& group : root_.children_) {
            const auto gi = static_cast<std::size_t>(g);
            if (&group == item)
                return {0, group_tops_[gi], std::max(GetContentWidth(), 1),
                        group_tops_[gi] + kRowHeight};
            int j = 0;
            for (const TreeItem& child : group.children_) {
                if (&child == item) {
                    const int top = group_tops_[gi] + kRowHeight;
                    return {j * cell_widths_[gi], top, (j + 1) * cell_widths_[gi],
                            top + cell_heights_[gi]};
                }
                ++j;
            }
            ++g;
        }
        return {};
    }
    int j = 0;
    for (const TreeItem& child : root_.children_) {
        if (&child == item)
            return {j * cell_widths_[0], 0, (j + 1) * cell_widths_[0], cell_heights_[0]};
        ++j;
    }
    return {};
}

// In tree mode f is the space taken before and after a row's text: its leading width, its indent,
// the 24-pixel arrow column and a 4-pixel right margin, matching the text rect in PaintContent.
void CTreeControl::LayoutItems(int width) {
    EnsureLayout();
    if (grid_) {
        LayoutGrid();
        return;
    }
    // With fit_to_width the content width is fixed at width and each row is measured against c -
    // f; otherwise the width starts at 0 and grows to the widest row plus its f.
    int c = fit_to_width_ ? width : 0;
    int y = 0;
    for (Row& row : rows_) {
        TreeItem* item = row.item;
        row.leading = GetItemLeadingWidth(item);
        row.top = y;
        const int f = row.leading + row.depth * kIndent + 28;
        int row_height = kRowHeight, row_width = 0;
        if (item->drawer != nullptr) {
            item->drawer->Measure(this, item, fit_to_width_ ? c - f : -1, &row_width, &row_height);
        } else {
            int h = 0;
            MeasureText(item->name, GetItemFontId(item), &row_width, &h, false);
            if (!item->description.empty()) {
                int dw = fit_to_width_ ? c - f : 0, dh = 0;
                MeasureText(item->description, 7, &dw, &dh, fit_to_width_);
                // A description adds its wrapped height plus 4 below the name line.
                row_height = kRowHeight + dh + 4;
                row_width = std::max(row_width, dw);
            }
        }
        // The row being edited in notes mode grows to hold the notes field below its name line.
        if (item == rename_item_ && rename_mode_ == 1)
            row_height = std::max(row_height, kRowHeight + kNotesFieldHeight);
        if (!fit_to_width_) c = std::max(c, row_width + f);
        y += row_height;
        row.bottom = y;
    }
    SetContentSize(c, y);
}

void CTreeControl::SetRect(const Rect& rect) {
    CScrollableView::SetRect(rect);
    // Only fit-to-width trees wrap to the width, so only they need relaying out when resized.
    if (fit_to_width_ && !grid_) UpdateLayout();
}

// Linear search; -1 when the item is not a row, such as null, a collapsed child or a grid group
// header.
int CTreeControl::RowOf(const TreeItem* item) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].item == item) return static_cast<int>(i);
    return -1;
}

// In a grouped grid a point in a group's band, header plus cell height, gives the group itself on
// the header or when collapsed, otherwise the child at x divided by the cell width: with cells 40
// wide, x 95 gives cell 2. A flat grid uses the single line of cells; tree mode finds the row band
// holding y.
TreeItem* CTreeControl::ItemAtPoint(Point content, int* cell, int* group) {
    if (cell) *cell = -1;
    if (group) *group = -1;
    if (grid_) {
        if (cell_widths_.empty()) return nullptr;
        if (IsGroupedGrid()) {
            int g = 0;
            for (TreeItem& item : root_.children_) {
                const auto gi = static_cast<std::size_t>(g);
                const int top = group_tops_[gi];
                if (top <= content.y && content.y < top + cell_heights_[gi] + kRowHeight) {
                    if (group) *group = g;
                    if (!item.expanded_ || content.y - top < kRowHeight) return &item;
                    if (cell_widths_[gi] <= 0 || content.x < 0) return nullptr;
                    const int index = content.x / cell_widths_[gi];
                    if (index >= item.child_count_) return nullptr;
                    if (cell) *cell = index;
                    return item.ChildAt(index);
                }
                ++g;
            }
            return nullptr;
        }
        const int cw = cell_widths_[0], ch = cell_heights_[0];
        if (cw == 0 || ch == 0 || content.y < 0 || content.y >= ch || content.x < 0) return nullptr;
        const int index = content.x / cw;
        if (index >= root_.child_count_) return nullptr;
        if (cell) *cell = index;
        if (group) *group = 0;
        return root_.ChildAt(index);
    }
    for (const Row& row : rows_)
        if (row.top <= content.y && content.y < row.bottom) return row.item;
    return nullptr;
}

// The index is ignored: the rect is for the item under the cursor, in the coordinates of GetRect,
// a tree row spanning the visible width; the whole control's rect is the fallback.
Rect CTreeControl::GetItemRectAt(int) const {
    auto* self = const_cast<CTreeControl*>(this);
    const Point p = CursorPointFor(self);
    int sx = 0, sy = 0, vw = 0;
    GetScrollOffset(&sx, &sy);
    self->GetVisibleSize(&vw, nullptr);
    const Rect c = self->GetClientRect();
    const Point content{p.x + sx - c.left, p.y + sy - c.top};
    if (grid_) {
        const Rect r = GridItemRect(self->ItemAtPoint(content, nullptr, nullptr));
        if (r.Width() <= 0) return GetRect();
        return {GetRect().left + r.left - sx, GetRect().top + r.top - sy,
                GetRect().left + r.right - sx, GetRect().top + r.bottom - sy};
    }
    for (const Row& row : rows_)
        if (row.top <= content.y && content.y < row.bottom)
            return {GetRect().left, GetRect().top + row.top - sy, GetRect().left + vw,
                    GetRect().top + row.bottom - sy};
    return GetRect();
}

// True when no edit was open or it ended; false when AcceptRename rejected the text and the field
// stays open, so callers must not move away from it.
bool CTreeControl::EndRenameBeforeMoving() {
    if (rename_mode_ == -1) return true;
    EndRename(false);
    return rename_mode_ == -1 || !rename_field_->IsVisible();
}

// Kind 0 starts one row above the selection and searches upward, kind 1 one row below and searches
// downward, kind 2 searches down from the first row and any other kind up from the last.
// Non-selectable rows are skipped; if none is found the selection stays as it was and nothing is
// notified.
void CTreeControl::MoveSelection(int kind, bool notify, bool closing) {
    if (!EndRenameBeforeMoving()) return;
    EnsureLayout();
    // With no rows at all the selection is cleared.
    if (rows_.empty()) {
        const bool had = selected_ != nullptr;
        selected_ = nullptr;
        if (notify) OnSelectionChanged(closing);
        if (had) Invalidate(false, false);
        return;
    }
    const int c = RowOf(selected_);
    const int d = static_cast<int>(rows_.size()) - 1;
    int start = 0;
    switch (kind) {
        case 0:
            // With nothing selected, kind 0 tests only row 0, because its search runs upward from
            // there.
            start = c == -1 ? 0 : std::clamp(c - 1, 0, d);
            break;
        case 1:
            start = c == -1 ? 0 : std::clamp(c + 1, 0, d);
            break;
        case 2:
            start = 0;
            break;
        default:
            start = d;
            break;
    }
    const int direction = kind == 1 || kind == 2 ? 1 : -1;
    for (int i = start; i >= 0 && i <= d; i += direction) {
        TreeItem* item = rows_[static_cast<std::size_t>(i)].item;
        if (!item->selectable) continue;
        if (item != selected_) SetSelectedItem(item, notify, closing);
        break;
    }
    Invalidate(false, false);
    EnsureVisible(nullptr);
}

// Does nothing for items that are not rows. In a grid an item starting before the offset is
// scrolled to its start, and one ending past the view is scrolled so its end shows, but never past
// its start: offset 0, view 100, cell 150..190 gives min(150, 90) = 90. A flat grid scrolls only
// horizontally.
void CTreeControl::EnsureVisible(TreeItem* item) {
    if (item == nullptr) item = selected_;
    const int i = RowOf(item);
    if (i < 0) return;
    if (grid_) {
        const Rect r = GridItemRect(item);
        if (r.Width() <= 0) return;
        int sx = 0, sy = 0, vw = 0, vh = 0;
        GetScrollOffset(&sx, &sy);
        GetVisibleSize(&vw, &vh);
        auto bring = [](int offset, int from, int to, int visible) {
            if (from < offset) return from;
            if (offset + visible < to) return std::min(from, to - visible);
            return offset;
        };
        const int x = bring(sx, r.left, r.right, vw);
        const int y = IsGroupedGrid() ? bring(sy, r.top, r.bottom, vh) : sy;
        if (x == sx && y == sy) return;
        SetScrollPosition(x, y);
        Invalidate(false, false);
        return;
    }
    const Row& row = rows_[static_cast<std::size_t>(i)];
    int sx = 0, sy = 0, vh = 0;
    GetScrollOffset(&sx, &sy);
    GetVisibleSize(nullptr, &vh);
    int y = sy;
    if (row.top < sy) {
        y = row.top;
    } else if (sy + vh < row.bottom) {
        // A row taller than the view shows its top rather than its bottom.
        y = std::min(row.top, row.bottom - vh);
    } else {
        return;
    }
    SetScrollPosition(sx, y);
    Invalidate(false, false);
}

bool CTreeControl::OnKeyDown(std::uint32_t key) {
    // Only keys from VK_END to VK_DOWN are handled and reported as consumed; every other key
    // returns false so the caller can handle it.
    if (key < platform::VK_END || key > platform::VK_DOWN) return false;
    switch (key) {
        case platform::VK_END:
            MoveSelection(3, true, false);
            break;
        case platform::VK_HOME:
            MoveSelection(2, true, false);
            break;
        case platform::VK_UP:
            MoveSelection(0, true, false);
            break;
        case platform::VK_DOWN:
            MoveSelection(1, true, false);
            break;
        default:
            if (grid_) {  // Left and Right step through the cells
                MoveSelection(key == platform::VK_LEFT ? 0 : 1, true, false);
                break;
            }
            // In tree mode Right expands and Left collapses the selected item, which sets the flag
            // even on an item without children.
            if (selected_ != nullptr) {
                selected_->expanded_ = key == platform::VK_RIGHT;
                InvalidateLayout();
                OnExpandChanged();
                Invalidate(false, false);
            }
            break;
    }
    return true;
}

void CTreeControl::OnScrollStep(int step) {
    // A positive step moves the selection up, a negative one down.
    if (step != 0) MoveSelection(step > 0 ? 0 : 1, true, false);
}

void CTreeControl::OnMouseWheel(Point p, int delta) {
    if (delta == 0) return;
    if (IsShiftKeyDown()) {
        MoveSelection(delta > 0 ? 0 : 1, true, false);
    } else {
        int sx = 0, sy = 0, vw = 0;
        GetScrollOffset(&sx, &sy);
        GetVisibleSize(&vw, nullptr);
        // Without Shift each notch scrolls 16 content pixels, up for a positive delta; a grid
        // wider than the view scrolls horizontally instead.
        const int step = delta > 0 ? -16 : 16;
        if (grid_ && vw < GetContentWidth())
            SetScrollPosition(sx + step, sy);
        else
            SetScrollPosition(sx, sy + step);
    }
    if (rename_mode_ != -1) PlaceRenameField();  // the field goes with its row
    // The content under a still pointer has changed, so hover is recomputed.
    FollowPointer(p);
    Invalidate(false, false);
}

void CTreeControl::FollowPointer(Point p) {
    // Nothing happens unless the pointer is over the view and not over a bar.
    if (!IsHovered() || BarAt(p) != nullptr) return;
    // The tree's own hover rule, also where a subclass routes moves over a row's parts elsewhere.
    CTreeControl::OnContentMouseMove(p, ToContentPoint(p));
}

void CTreeControl::OnLeftButtonUp(Point p) {
    // std::exchange reads and clears the pending flag in one step. The release is moved by how far
    // the pressed item's row shifted since the press, which can happen when the press ended an
    // edit, so it lands on the same item: a row at view top 120 at the press and 60 now moves p.y
    // up by 60.
    if (std::exchange(edit_ending_press_.active, false)) {
        EnsureLayout();
        int sx = 0, sy = 0;
        GetScrollOffset(&sx, &sy);
        const int i = RowOf(edit_ending_press_.item);
        if (edit_ending_press_.item == nullptr) {
            // A press below every row is kept below the rows' new end, so it still hits empty
            // space and clears the selection.
            p.y = std::max(p.y, GetClientRect().top + GetContentHeight() - sy);  // below the rows
        } else if (i >= 0) {
            p.y += rows_[static_cast<std::size_t>(i)].top - sy - edit_ending_press_.view_top;
        }
        edit_ending_press_.item = nullptr;
    }
    CScrollableView::OnLeftButtonUp(p);
}

// Selection happens on release. On an item with children, a release in the kIndent-wide arrow
// column at its depth toggles it as a double click does; in a grid that column starts at x 0.
void CTreeControl::OnContentLeftButtonUp(Point, Point content) {
    if (!EndRenameBeforeMoving()) return;
    EnsureLayout();
    TreeItem* item = ItemAtPoint(content, nullptr, nullptr);
    // A release on empty space clears the selection and always notifies.
    if (item == nullptr) {
        const bool had = selected_ != nullptr;
        selected_ = nullptr;
        OnSelectionChanged(false);
        if (had) Invalidate(false, false);
        return;
    }
    if (item->child_count_ > 0) {
        const int i = RowOf(item);
        const int box = grid_ || i < 0 ? 0 : rows_[static_cast<std::size_t>(i)].depth * kIndent;
        if (content.x >= box && content.x < box + kIndent) {
            OnContentDoubleClick(content, content);
            return;
        }
    }
    if (!item->selectable) return;
    TreeItem* target = item;
    // Ctrl on the selected item deselects it; OnSelectionChanged(true) is sent even when nothing
    // changes.
    if (item == selected_ && IsCtrlKeyDown()) target = nullptr;
    const bool changed = target != selected_;
    selected_ = target;
    OnSelectionChanged(true);
    if (changed) Invalidate(false, false);
}

void CTreeControl::OnContentDoubleClick(Point, Point content) {
    EnsureLayout();
    TreeItem* item = ItemAtPoint(content, nullptr, nullptr);
    // Only items with children toggle; OnItemDoubleClicked is still called for any item or empty
    // space.
    if (item != nullptr && item->child_count_ > 0) {
        item->expanded_ = !item->expanded_;
        InvalidateLayout();
        OnExpandChanged();
        Invalidate(false, false);
    }
    OnItemDoubleClicked();
}

void CTreeControl::OnContentMouseMove(Point, Point content) {
    EnsureLayout();
    hover_ = ItemAtPoint(content, nullptr, nullptr);
    const std::u16string tip = hover_ ? hover_->name : u"";
    // The tip is reset only when it differs, so moves within one item do not keep setting it.
    if (GetTooltipText({}) != tip) SetTooltipText(tip.c_str());
}

void CTreeControl::RowTextColors(ControlDraw& draw, const TreeItem* item, COLORREF* text,
                                 COLORREF* second) const {
    // A selected item swaps the two colours, grey main text and black second text, over its darker
    // fill; a disabled tree uses darkened black for both.
    const bool selected = item == selected_;
    const COLORREF black = draw.GetFallbackColor(), grey = draw.GetBrightnessGrey();
    *text = selected ? grey : black;
    *second = selected ? black : grey;
    if (!IsEnabled()) *text = *second = ControlDraw::DarkenColor(black);
}

void CTreeControl::PaintContent(ControlDraw& draw, int sx, int sy, int vw, int vh) {
    const COLORREF bg = GetBackgroundColor(draw);
    COLORREF selected_fill = bg;
    // The selected fill is the background darkened four times; the hover fill blends the
    // background darkened once with the background itself by 0.3.
    for (int i = 0; i < 4; ++i) selected_fill = ControlDraw::DarkenColor(selected_fill);
    const COLORREF hover_fill = ControlDraw::BlendColors(ControlDraw::DarkenColor(bg), bg, 0.3f);
    const Rect c = GetClientRect();
    // The client rect is moved to the origin because painting happens in the view's own
    // coordinates.
    const Rect client = c.Offset(-c.left, -c.top);
    draw.FillRect({client.left, client.top, client.left + vw, client.top + vh}, bg);
    EnsureLayout();
    if (grid_) {
        PaintGrid(draw, sx, sy, vw, vh, bg, selected_fill, hover_fill);
        return;
    }
    // Each drawer gets BeginPaint once, before its first shown item, and EndPaint once after all
    // rows, however many rows it draws.
    std::vector<CTreeItemDrawer*> begun;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        const int top = row.top - sy, bottom = row.bottom - sy;
        // Rows wholly above or below the view are skipped.
        if (bottom <= 0 || top >= vh) continue;
        TreeItem* item = row.item;
        // No separator is drawn above the first row.
        if (i > 0 && item->separator) {
            draw.FillRect({0, top, vw, top + 1}, ControlDraw::DarkenColor(bg));
            draw.FillRect({0, top + 1, vw, top + 2}, ControlDraw::LightenColor(bg));
        }
        if (item == selected_) {
            draw.FillRect({0, top, vw, bottom}, selected_fill);
        } else if (item == hover_) {
            draw.FillRect({0, top, vw, bottom}, hover_fill);
        }
        COLORREF text = 0, second = 0;
        RowTextColors(draw, item, &text, &second);
        const COLORREF light = ControlDraw::LightenColor(text);
        // The text starts 24 pixels after the indent, past the arrow column, and ends 4 pixels
        // short of the content width, the same 28 pixels LayoutItems reserves.
        const Rect text_rect{row.leading + row.depth * kIndent + 24 - sx, top,
                             GetContentWidth() - 4 - sx, bottom};
        if (item->drawer != nullptr) {
            if (std::find(begun.begin(), begun.end(), item->drawer) == begun.end()) {
                item->drawer->BeginPaint();
                begun.push_back(item->drawer);
            }
            item->drawer->Draw(this, item, draw, text_rect, text, second, light);
        } else {
            // A name longer than the row is cut with an ellipsis; the tip shows it whole.
            const int font = GetItemFontId(item);
            draw.DrawText(draw.FitText(item->name, font, text_rect.Width()), font,
                          {text_rect.left, top, text_rect.right, top + kRowHeight}, text, 0, false);
            if (!item->description.empty())
                draw.DrawText(item->description, 7,
                              {text_rect.left, top + kRowHeight, text_rect.right, bottom}, light, 0,
                              true);
        }
        if (item->child_count_ > 0) {
            // The arrow sits in the kIndent-wide column at the row's depth, the spot
            // OnContentLeftButtonUp tests for toggling.
            const int x = row.depth * kIndent - sx;
            DrawTreeArrow(draw, {x, top, x + kIndent, bottom}, item->expanded_, text);
        }
    }
    for (CTreeItemDrawer* d : begun) d->EndPaint();
}

// Cells off the view are skipped; items without a drawer get only their selected or hover fill.
// Group headers are drawn at x 0 whatever the horizontal offset, with a separator above every
// group but the first, and cells are drawn only for expanded groups.
void CTreeControl::PaintGrid(ControlDraw& draw, int sx, int sy, int vw, int vh, COLORREF bg,
                             COLORREF selected_fill, COLORREF hover_fill) {
    std::vector<CTreeItemDrawer*> begun;
    const COLORREF black = draw.GetFallbackColor();
    auto paint_cell = [&](TreeItem* item, const Rect& content) {
        const Rect r = content.Offset(-sx, -sy);
        if (r.right <= 0 || r.left >= vw || r.bottom <= 0 || r.top >= vh) return;
        if (item == selected_) {
            draw.FillRect(r, selected_fill);
        } else if (item == hover_) {
            draw.FillRect(r, hover_fill);
        }
        COLORREF text = 0, second = 0;
        RowTextColors(draw, item, &text, &second);
        if (item->drawer == nullptr) return;
        if (std::find(begun.begin(), begun.end(), item->drawer) == begun.end()) {
            item->drawer->BeginPaint();
            begun.push_back(item->drawer);
        }
        item->drawer->Draw(this, item, draw, r, text, second, ControlDraw::LightenColor(text));
    };
    if (IsGroupedGrid()) {
        std::size_t g = 0;
        for (TreeItem& group : root_.children_) {
            const int top = group_tops_[g] - sy;
            if (top < vh && top + kRowHeight > 0) {
                if (g > 0) {
                    draw.FillRect({0, top, vw, top + 1}, ControlDraw::DarkenColor(bg));
                    draw.FillRect({0, top + 1, vw, top + 2}, ControlDraw::LightenColor(bg));
                }
                const COLORREF header = IsEnabled() ? black : ControlDraw::DarkenColor(black);
                DrawTreeArrow(draw, {0, top, kIndent, top + kRowHeight}, group.expanded_, header);
                draw.DrawText(group.name, GetItemFontId(&group), {24, top, vw, top + kRowHeight},
                              header, 0, false);
            }
            if (group.expanded_) {
                int j = 0;
                for (TreeItem& child : group.children_) {
                    const int x = j * cell_widths_[g], y = group_tops_[g] + kRowHeight;
                    paint_cell(&child, {x, y, x + cell_widths_[g], y + cell_heights_[g]});
                    ++j;
                }
            }
            ++g;
        }
    } else if (!cell_widths_.empty()) {
        int j = 0;
        for (TreeItem& item : root_.children_) {
            paint_cell(&item,
                       {j * cell_widths_[0], 0, (j + 1) * cell_widths_[0], cell_heights_[0]});
            ++j;
        }
    }
    for (CTreeItemDrawer* d : begun) d->EndPaint();
}

bool CTreeControl::BeginRename(int mode) {
    // Refuses when nothing is selected or an edit is already open. Mode 0 edits the name, mode 1
    // the notes.
    if (selected_ == nullptr || rename_mode_ != -1) return false;
    rename_mode_ = mode;
    rename_item_ = selected_;
    CGenericDialog* dialog = GetDialog();
    // Paired with SetKeepTitleActive(false) in EndRename; both are skipped while the dialog's
    // deactivation is suspended.
    if (dialog != nullptr && !dialog->IsDeactivationSuspended()) dialog->SetKeepTitleActive(true);
    CTextBox* field = rename_field_.get();
    // The field is shared by the name and the notes: it starts anew each time, the caret at the
    // end of the text and a name selected whole, so that typing replaces it.
    const std::u16string& text = mode == 0 ? selected_->name : selected_->description;
    field->SetTextCaretAtEnd(text);
    if (mode == 0) field->SelectAll();
    // The row, opened for the notes field, is brought into view with it.
    if (mode == 1) InvalidateLayout();
    // The layout must be current before EnsureVisible and PlaceRenameField, which both read row
    // positions.
    EnsureLayout();
    EnsureVisible(selected_);
    PlaceRenameField();
    field->Show(true);
    field->SetFocus();
    Invalidate(false, false);
    return true;
}

// Places the field in the coordinates of GetRect: the name field over the row's text, the notes
// field one row lower, kept vertically inside the control. With top 50, row top 100, offset 80 and
// mode 1, it starts at 70 + kRowHeight. An item that is not a row gets the whole control.
void CTreeControl::PlaceRenameField() {
    const Rect R = GetRect();
    Rect r = R;
    const int i = RowOf(rename_item_);
    if (i >= 0) {
        const Row& row = rows_[static_cast<std::size_t>(i)];
        int sx = 0, sy = 0, vw = 0;
        GetScrollOffset(&sx, &sy);
        GetVisibleSize(&vw, nullptr);
        int top = R.top + row.top - sy + (rename_mode_ == 1 ? kRowHeight : 0);
        top = std::clamp(top, R.top, R.bottom);
        const int height = rename_mode_ == 0 ? kNameFieldHeight : kNotesFieldHeight;
        r = {std::max(R.left, R.left + row.leading + row.depth * kIndent - sx + 24), top,
             R.left + vw, std::min(top + height, R.bottom)};
    }
    // The qualified call uses CGenericControl's SetRect directly, bypassing any override in the
    // field's class.
    rename_field_->CGenericControl::SetRect(r);
}

// For a press on the tree outside the bars, the item under it and its view top are recorded before
// the edit ends, because ending can relayout the rows; OnLeftButtonUp then keeps the release on
// that item. A rejected edit returns false and leaves no pending press.
bool CTreeControl::EndRenameForPress(CGenericControl* target, Point screen) {
    EditEndingPress press;
    if (target == this) {
        const Point p = ScreenPointFor(this, screen);
        if (BarAt(p) == nullptr) {
            EnsureLayout();
            int sx = 0, sy = 0;
            GetScrollOffset(&sx, &sy);
            press.active = true;
            press.item = ItemAtPoint(ToContentPoint(p), nullptr, nullptr);
            const int i = RowOf(press.item);
            if (i >= 0) press.view_top = rows_[static_cast<std::size_t>(i)].top - sy;
        }
    }
    EndRename(false);
    if (rename_mode_ != -1) return false;
    edit_ending_press_ = press;
    return true;
}

void CTreeControl::EndRename(bool cancel) {
    CTextBox* field = rename_field_.get();
    // accepting_rename_ blocks re-entry, since AcceptRename may take the focus away and so call
    // EndRename again through the field.
    if (!field->IsVisible() || rename_mode_ == -1 || accepting_rename_) return;
    if (!cancel && selected_ != nullptr) {
        std::u16string& target = rename_mode_ == 0 ? selected_->name : selected_->description;
        std::u16string old = target;
        // The new text is stored in the item before AcceptRename runs, so the handler sees it; a
        // rejection puts back the old text.
        target = field->ReadAllText();
        accepting_rename_ = true;
        const bool accepted = AcceptRename(rename_mode_);
        accepting_rename_ = false;
        if (!accepted) {
            target = old;
            // The edit goes on in the field, whatever took the focus away (Tab, a click, the
            // message that said why): a name is selected whole again, so that typing replaces
            // it.
            if (field->IsVisible() && rename_mode_ != -1) {
                field->SetFocus();
                if (rename_mode_ == 0) field->SelectAll();
            }
            return;
        }
    }
    // Reached on cancel, on acceptance, or when nothing is selected; the edit state is cleared and
    // the focus returns to the tree.
    rename_mode_ = -1;
    rename_item_ = nullptr;
    // The new text, or the row closed again after the notes field.
    InvalidateLayout();
    Invalidate(false, false);
    field->Show(false);
    SetFocus();
    CGenericDialog* dialog = GetDialog();
    if (dialog != nullptr && !dialog->IsDeactivationSuspended()) dialog->SetKeepTitleActive(false);
}
