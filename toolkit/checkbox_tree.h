// A tree with a check box in front of every visible row. A box writes its item's check state,
// passes it to the item's direct children and recomputes the states of the item's ancestors
// (checked, unchecked or mixed). A press on the rows gives the tree the keyboard.
#pragma once

#include <vector>

#include "toolkit/trees.h"
#include "toolkit/value_controls.h"

class CCheckboxTreeControl;

class CTreeFilterCheckbox : public CFilterCheckbox {
  public:
    CTreeFilterCheckbox(CCheckboxTreeControl* tree, TreeItem* item);
    std::int32_t SyncValue() override;
    TreeItem* GetItem() const { return item_; }

  private:
    CCheckboxTreeControl* tree_;
    TreeItem* item_;
};

class CCheckboxTreeControl : public CTreeControl {
  public:
    CCheckboxTreeControl(CGenericContainer* parent, const char16_t* text);
    ~CCheckboxTreeControl() override;

    virtual void OnCheckStateChanged() {}
    const std::vector<CTreeFilterCheckbox*>& Checkboxes() const { return boxes_; }
    void PositionCheckboxes();

    void PaintContent(ControlDraw& draw, int sx, int sy, int vw, int vh) override;
    void OnContentLeftButtonDown(Point p, Point content) override;
    void OnContentLeftButtonUp(Point p, Point content) override;
    void OnContentMouseMove(Point p, Point content) override;
    void OnContentMouseLeave() override;
    void OnContentDoubleClick(Point p, Point content) override;
    void OnItemsRebuilt() override;
    int GetItemLeadingWidth(TreeItem*) override { return 20; }

  private:
    enum class Route { Down, Move, Up, Double };
    bool RouteToCheckbox(Point content, Route route);
    void DeleteCheckboxes();

    std::vector<CTreeFilterCheckbox*> boxes_;
};
