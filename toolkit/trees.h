// Scrollable views and trees: a view that draws a content area larger than itself with a
// vertical scroll bar, and the tree control on it: items in an indented list with open/closed
// arrows, a selected and a hover item, keyboard and wheel navigation, and in-place renaming.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/components.h"

class CTreeControl;
class TreeItem;

// Draws the open (pointing down) or closed (pointing right) arrow centred in the rectangle.
void DrawTreeArrow(ControlDraw& draw, const Rect& rect, bool expanded, COLORREF colour);

class CScrollableView : public CGenericButton {
  public:
    static constexpr int kBarWidth = 17;
    CScrollableView(CGenericContainer* parent, const char16_t* text);

    void SetContentSize(int width, int height);
    int GetContentWidth() const { return content_width_; }
    int GetContentHeight() const { return content_height_; }
    void UpdateScrollBars();
    void GetVisibleSize(int* width, int* height);
    void GetScrollOffset(int* x, int* y) const;
    Point ToContentPoint(Point p);
    void SetScrollPosition(int x, int y);
    CScrollBar& VerticalBar() { return v_bar_; }
    int GetVerticalMaximum() const { return v_pos_.maximum; }

    virtual void PaintContent(ControlDraw&, int, int, int, int) {}
    virtual void OnContentLeftButtonDown(Point, Point) {}
    virtual void OnContentLeftButtonUp(Point, Point) {}
    virtual void OnContentMouseMove(Point, Point) {}
    virtual void OnContentMouseEnter() {}
    virtual void OnContentMouseLeave() {}
    virtual void OnContentMouseDrag(Point, Point) {}
    virtual void OnContentDoubleClick(Point, Point) {}
    virtual void PaintBackground(ControlDraw&) {}

    void SetRect(const Rect& rect) override;
    void OnMouseMove(Point p) override;
    void OnMouseDrag(Point p) override;
    void OnLeftButtonDown(const Point* p) override;
    void OnLeftButtonUp(Point p) override;
    void OnMouseLeave() override;
    void OnMouseEnter() override;
    void OnDoubleClick(Point p) override;
    void Paint(ControlDraw& draw) override;

  protected:
    CScrollBar* BarAt(Point p);

  private:
    // A press or double click: to the scroll bar under the point, else to the content.
    void PressAt(Point p, bool double_click);

    int content_width_ = 0, content_height_ = 0;
    CSDKValue h_pos_, v_pos_;
    CValueHolder h_holder_, v_holder_;
    CScrollBar h_bar_, v_bar_;
    Point last_content_point_;
};

class CTreeItemDrawer {
  public:
    virtual ~CTreeItemDrawer() = default;
    virtual void Measure(CTreeControl* tree, TreeItem* item, int available, int* width,
                         int* height) = 0;
    virtual void Draw(CTreeControl* tree, TreeItem* item, ControlDraw& draw, const Rect& r,
                      COLORREF text, COLORREF second, COLORREF light) = 0;
    virtual void BeginPaint() {}
    virtual void EndPaint() {}
};

class CTreeItemFinder {
  public:
    virtual ~CTreeItemFinder() = default;
    virtual bool Accepts(TreeItem* item) = 0;
};

class TreeItem {
  public:
    TreeItem() = default;
    TreeItem(CTreeControl* tree, TreeItem* parent, std::u16string name, std::int64_t value)
        : user_value(value), name(std::move(name)), tree_(tree), parent_(parent) {}
    TreeItem(const TreeItem&) = delete;
    TreeItem& operator=(const TreeItem&) = delete;

    // Throws std::length_error("list too long") at the list's maximum size.
    TreeItem* AddChild(const std::u16string& text, std::int64_t value);
    // Deletes the children; a selection or hover item among them is cleared (no notification).
    void RemoveAllChildren();
    TreeItem* ChildAt(int index);
    int GetChildCount() const { return child_count_; }
    void SetGroup(bool expanded);
    bool IsExpanded() const { return expanded_; }
    void SetExpandedFlag(bool on) { expanded_ = on; }
    TreeItem* FindDescendant(CTreeItemFinder* finder);
    void CollectCheckedValues(std::vector<std::int64_t>* out, bool leaves_only);
    TreeItem* GetParent() const { return parent_; }
    CTreeControl* GetTree() const { return tree_; }
    std::list<TreeItem>& Children() { return children_; }
    bool Contains(const TreeItem* other) const;

    std::int64_t user_value = 0;
    bool selectable = true;
    bool separator = false;
    CTreeItemDrawer* drawer = nullptr;
    std::int32_t check_state = 0;
    std::u16string name;
    std::u16string description;

  private:
    friend class CTreeControl;
    CTreeControl* tree_ = nullptr;
    TreeItem* parent_ = nullptr;
    std::list<TreeItem> children_;
    int child_count_ = 0;
    bool expanded_ = false;
};

class CTreeControlEditBox : public CTextBox {
  public:
    CTreeControlEditBox(CGenericContainer* parent, CTreeControl* owner)
        : CTextBox(parent, u""), owner_(owner) {}
    bool OnKeyDown(std::uint32_t key) override;
    void OnFocusChanged(bool gained) override;
    // A click elsewhere commits, as losing the keyboard does; false while the commit is refused.
    bool OnPressElsewhere(CGenericControl* target, Point screen) override;

  private:
    CTreeControl* owner_;
};

class CTreeControl : public CScrollableView {
  public:
    struct Row {
        TreeItem* item = nullptr;
        int depth = 0;
        int top = 0, bottom = 0;
        int leading = 0;
    };
    static constexpr int kRowHeight = 20;
    static constexpr int kIndent = 20;
    // The heights of the in-place field for a name and for a description.
    static constexpr int kNameFieldHeight = 20;
    static constexpr int kNotesFieldHeight = 60;

    CTreeControl(CGenericContainer* parent, const char16_t* text, bool fit_to_width, bool grid);
    ~CTreeControl() override;

    TreeItem* GetRoot() { return &root_; }
    TreeItem* GetSelectedItem() const { return selected_; }
    TreeItem* GetHoverItem() const { return hover_; }
    void SetSelectedItem(TreeItem* item, bool notify, bool closing);
    void InvalidateLayout();
    void EnsureLayout();
    void UpdateLayout();
    void LayoutItems(int width);
    void MoveSelection(int kind, bool notify, bool closing);
    void EnsureVisible(TreeItem* item);
    bool BeginRename(int mode);
    void EndRename(bool cancel);
    // A press outside the open rename's field commits the edit; true when it closed. A press on
    // this tree is then taken where it landed in the rows as they were shown.
    bool EndRenameForPress(CGenericControl* target, Point screen);
    TreeItem* ItemAtPoint(Point content, int* cell, int* group);
    const std::vector<Row>& Rows() const { return rows_; }
    bool IsFitToWidth() const { return fit_to_width_; }
    bool IsGridLayout() const { return grid_; }
    int GetRenameMode() const { return rename_mode_; }
    CTreeControlEditBox* GetRenameField() const { return rename_field_.get(); }
    // The row of an item, -1 when it has none.
    int RowOf(const TreeItem* item) const;
    // Grid layout: per group, the cell size and the content y of the group's header.
    const std::vector<int>& CellWidths() const { return cell_widths_; }
    const std::vector<int>& CellHeights() const { return cell_heights_; }
    const std::vector<int>& GroupTops() const { return group_tops_; }
    // Grid layout whose first top-level item has children: every top-level item is a group
    // with a 20-pixel header, its children the cells.
    bool IsGroupedGrid() const;

    virtual void OnSelectionChanged(bool) {}
    virtual void OnExpandChanged() {}
    virtual void OnItemDoubleClicked() {}
    virtual void OnItemsRebuilt() {}
    virtual bool AcceptRename(int) { return true; }
    virtual int GetItemLeadingWidth(TreeItem*) { return 0; }
    virtual int GetItemFontId(TreeItem*) { return 3; }

    void SetRect(const Rect& rect) override;
    Rect GetItemRectAt(int) const override;
    void CreateWindows(bool refresh) override;
    bool IsTabStop() const override { return true; }
    COLORREF GetBackgroundColor(ControlDraw& draw) override { return draw.GetThemeColor4(); }
    void OnMouseWheel(Point p, int delta) override;
    virtual void OnScrollStep(int step);
    using CGenericControl::OnScrollStep;
    bool OnKeyDown(std::uint32_t key) override;
    bool IsColorManaged() const override { return true; }
    void PaintContent(ControlDraw& draw, int sx, int sy, int vw, int vh) override;
    void OnLeftButtonUp(Point p) override;
    void OnContentLeftButtonUp(Point p, Point content) override;
    void OnContentMouseMove(Point p, Point content) override;
    void OnContentMouseLeave() override { hover_ = nullptr; }
    void OnContentDoubleClick(Point p, Point content) override;

  protected:
    void ForgetItems(const TreeItem* removed_from);
    // The rows moved under a pointer that rests on the view: the hover item and its tip become
    // those of the row now under it.
    void FollowPointer(Point p);

  private:
    friend class TreeItem;
    // The open rename's field over its item's row (the tree's rectangle when it has none).
    void PlaceRenameField();
    // The selection is about to move: an open rename commits first, so that the typed text goes
    // to the item it was typed for; false while it stays open (refused).
    bool EndRenameBeforeMoving();
    void AppendVisibleRows(TreeItem* item, int depth);
    void LayoutGrid();
    // The content rectangle of a grid item (a cell, or a group's header band); empty when none.
    Rect GridItemRect(const TreeItem* item) const;
    void PaintGrid(ControlDraw& draw, int sx, int sy, int vw, int vh, COLORREF bg,
                   COLORREF selected_fill, COLORREF hover_fill);
    // The text and second colour of a row: the brightness grey on the selected row and black
    // on the others, swapped for the second; black one step darker for both while the tree is
    // disabled.
    void RowTextColors(ControlDraw& draw, const TreeItem* item, COLORREF* text,
                       COLORREF* second) const;

    std::vector<Row> rows_;
    TreeItem root_;
    TreeItem* selected_ = nullptr;
    TreeItem* hover_ = nullptr;
    bool fit_to_width_;
    bool grid_;
    bool layout_valid_ = false;
    std::vector<int> cell_widths_, cell_heights_, group_tops_;
    std::unique_ptr<CTreeControlEditBox> rename_field_;
    int rename_mode_ = -1;
    // The item whose text the open rename edits. Its row opens below the name for the notes
    // field, so that the field covers no other row.
    TreeItem* rename_item_ = nullptr;
    // A press on the tree that ended an open edit: the item it landed on (null: below the rows)
    // and that row's top in the view then. Ending the edit lays the rows out anew before the
    // release that picks one (the notes row closes, the new text takes its room), so the release
    // is moved by as much as that row moved.
    struct EditEndingPress {
        bool active = false;
        TreeItem* item = nullptr;
        int view_top = 0;
    } edit_ending_press_;
    // Set while AcceptRename runs: the field losing the focus to a message it shows commits
    // nothing again.
    bool accepting_rename_ = false;
};
