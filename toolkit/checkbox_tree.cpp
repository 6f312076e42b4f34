/*
 * Builds a tree whose rows each carry a windowless filter checkbox bound to its item's
 * check_state. A rebuild of the items discards the boxes and makes one per row, in the same order
 * as Rows(). Boxes are placed from their row's depth and the scroll offset before each paint, and
 * painted over the tree content. Mouse events in content coordinates are tested against the boxes
 * first, and reach the tree only when no box is hit. Checking a box pushes its state to the item's
 * children, recomputes its ancestors, repaints the tree and reports the change.
 */
#include "toolkit/checkbox_tree.h"

CTreeFilterCheckbox::CTreeFilterCheckbox(CCheckboxTreeControl* tree, TreeItem* item)
    : CFilterCheckbox(nullptr, u"", &item->check_state), tree_(tree), item_(item) {
    SetNeedsWindow(false);
}

std::int32_t CTreeFilterCheckbox::SyncValue() {
    const std::int32_t state = item_->check_state;
    // Only the item's direct children take the new state; grandchildren keep theirs.
    for (TreeItem& child : item_->Children()) child.check_state = state;
    // Ancestors are recomputed from the nearest one upward, so each sees its children's updated
    // states. The topmost node, which has no parent, is never changed. For example, children at 1,
    // 1 and 0 give their parent -1, which marks a mixed state.
    for (TreeItem* a = item_->GetParent(); a != nullptr && a->GetParent() != nullptr;
         a = a->GetParent()) {
        bool all0 = true, all1 = true;
        for (TreeItem& child : a->Children()) {
            all0 &= child.check_state == 0;
            all1 &= child.check_state == 1;
        }
        a->check_state = all0 ? 0 : all1 ? 1 : -1;
    }
    tree_->Invalidate(false, false);
    tree_->OnCheckStateChanged();
    return state;
}

CCheckboxTreeControl::CCheckboxTreeControl(CGenericContainer* parent, const char16_t* text)
    : CTreeControl(parent, text, true, false) {}

CCheckboxTreeControl::~CCheckboxTreeControl() { DeleteCheckboxes(); }

void CCheckboxTreeControl::DeleteCheckboxes() {
    for (CTreeFilterCheckbox* box : boxes_) delete box;
    boxes_.clear();
}

void CCheckboxTreeControl::OnItemsRebuilt() {
    DeleteCheckboxes();
    // Box i belongs to Rows()[i]. Any change to the rows has to come through a rebuild, or boxes
    // and rows fall out of step.
    for (const Row& row : Rows()) boxes_.push_back(new CTreeFilterCheckbox(this, row.item));
    PositionCheckboxes();
}

void CCheckboxTreeControl::PositionCheckboxes() {
    const Rect c = GetClientRect();
    int sx = 0, sy = 0;
    GetScrollOffset(&sx, &sy);
    for (std::size_t i = 0; i < boxes_.size() && i < Rows().size(); ++i) {
        const Row& row = Rows()[i];
        const int h = boxes_[i]->GetHeight();
        // Each box is a square as wide as its own height, indented one step beyond its row's depth
        // and centred in the row. With a row 24 high and a box 16 high, the box sits 4 below the
        // row's top. The scroll offset is subtracted, so boxes move with the content.
        const int left = c.left + (row.depth + 1) * kIndent - sx;
        const int top = c.top + row.top + (kRowHeight - h) / 2 - sy;
        // The base SetRect is called directly, bypassing any override in the checkbox classes.
        boxes_[i]->CGenericControl::SetRect({left, top, left + h, top + h});
    }
}

void CCheckboxTreeControl::PaintContent(ControlDraw& draw, int sx, int sy, int vw, int vh) {
    CTreeControl::PaintContent(draw, sx, sy, vw, vh);
    // The boxes are placed again here, so a scroll since the last layout is applied before
    // painting.
    PositionCheckboxes();
    const Rect c = GetClientRect();
    for (CTreeFilterCheckbox* box : boxes_) {
        const Rect r = box->GetRect();
        // Only boxes that overlap the client area vertically are painted, at a position relative
        // to the client area's origin.
        if (r.bottom >= c.top && r.top < c.bottom)
            box->PaintAt(draw, r.Offset(-c.left, -c.top));
    }
}

bool CCheckboxTreeControl::RouteToCheckbox(Point content, Route route) {
    const Rect c = GetClientRect();
    int sx = 0, sy = 0;
    GetScrollOffset(&sx, &sy);
    // Content coordinates are mapped back into the space that PositionCheckboxes used: remove the
    // scroll, then add the client origin.
    const Point p{content.x - sx + c.left, content.y - sy + c.top};
    for (CTreeFilterCheckbox* box : boxes_) {
        const Rect r = box->GetRect();
        // Edges count as inside. A press, move or double click over a box is swallowed here, so
        // the tree does not act on it.
        if (!(p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom)) continue;
        // The box takes the event; only a release inside it is a click (a double click is
        // not a second one).
        if (route == Route::Up) box->OnClick(p);
        return true;
    }
    return false;
}

void CCheckboxTreeControl::OnContentLeftButtonDown(Point, Point content) {
    // A press on the list (a row, its box or below the rows) gives it the keyboard, so that
    // the arrow keys go on from the row clicked; a press on its scroll bar does not.
    SetFocus();
    // The result is not used: a press never goes on to the tree's own handler.
    RouteToCheckbox(content, Route::Down);
}

void CCheckboxTreeControl::OnContentLeftButtonUp(Point p, Point content) {
    if (!RouteToCheckbox(content, Route::Up)) CTreeControl::OnContentLeftButtonUp(p, content);
}

void CCheckboxTreeControl::OnContentMouseMove(Point p, Point content) {
    if (!RouteToCheckbox(content, Route::Move)) CTreeControl::OnContentMouseMove(p, content);
}

void CCheckboxTreeControl::OnContentMouseLeave() {
    CTreeControl::OnContentMouseLeave();
}

void CCheckboxTreeControl::OnContentDoubleClick(Point p, Point content) {
    if (!RouteToCheckbox(content, Route::Double)) CTreeControl::OnContentDoubleClick(p, content);
}
