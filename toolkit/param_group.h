// The layout container of every dialog: stacks its children along one axis with a leading
// offset, spacing and paddings, reports its preferred size, and reserves a caption band.
#pragma once

#include <memory>

#include "compute/timer.h"
#include "toolkit/generic_control.h"

class CFilterParamGroup;
class CImagePushButton;

// The delayed toggle of a collapsible group.
class CFilterParamGroupTimer : public CTimer {
  public:
    explicit CFilterParamGroupTimer(CFilterParamGroup* group) : group_(group) {}
    ~CFilterParamGroupTimer() override { EndTicks(); }
    void OnTimer() override;

  private:
    CFilterParamGroup* group_;
};

class CFilterParamGroupCaption : public CGenericContainer {
  public:
    explicit CFilterParamGroupCaption(CGenericContainer* parent)
        : CGenericContainer(parent, nullptr) {}
    int GetGroupStyle() const { return direction_; }
    void SetGroupStyle(int d) { direction_ = d; }

  private:
    int direction_ = 4;
};

class CFilterParamGroup : public CGenericContainer {
  public:
    CFilterParamGroup(CGenericContainer* parent, const char16_t* caption);
    ~CFilterParamGroup() override;

    CFilterParamGroup* AddGroup(const char16_t* caption);

    int GetGroupStyle() const { return style_; }
    void SetGroupStyle(int s) { style_ = s; }
    int GetCornerRadius() const { return corner_radius_; }
    void SetCornerRadius(int r) { corner_radius_ = r; }
    int GetLeadingOffset() const { return leading_; }
    void SetLeadingOffset(int v) { leading_ = v; }
    int GetSpacing() const { return spacing_; }
    void SetSpacing(int v) { spacing_ = v; }
    int GetSidePadding() const { return side_padding_; }
    void SetSidePadding(int v) { side_padding_ = v; }
    int GetEndPadding() const { return end_padding_; }
    void SetEndPadding(int v) { end_padding_ = v; }
    int GetDirection() const { return direction_; }
    void SetDirection(int v) { direction_ = v; }
    int GetLayoutOptionA() const { return option_a_; }
    void SetLayoutOptionA(int v) { option_a_ = v; }
    CFilterParamGroupCaption* GetCaption() const { return caption_; }
    bool IsCollapsible() const { return collapsible_; }
    void SetCollapsible(bool on) { collapsible_ = on; }
    bool HasFrameLine() const { return frame_line_; }
    void SetFrameLine(bool on) { frame_line_ = on; }
    bool GetLayoutOptionB() const { return option_b_; }
    void SetLayoutOptionB(bool on) { option_b_ = on; }
    bool DrawsPanel() const { return draws_panel_; }
    void SetDrawsPanel(bool on) { draws_panel_ = on; }
    void SetKeepFrameSpace(bool on) { keep_frame_space_ = on; }
    // A top-to-bottom group that is laid out shorter than its controls need goes on in a
    // second column beside the first (half of its controls in each).
    bool WrapsIntoColumns() const { return wraps_; }
    // The caption band may come down to this height when the group is laid out shorter than
    // it needs (-1: it keeps its height).
    void SetLeastCaptionHeight(int h) { least_caption_ = h; }
    void SetWrapsIntoColumns(bool on) { wraps_ = on; }
    bool IsExpanded() const { return expanded_; }
    void SetExpanded(bool on);
    void SetCaptionGroupStyle(int direction) {
        if (caption_) caption_->SetGroupStyle(direction);
    }
    CGenericControl* AddCaptionControl(CGenericControl* control);
    // A 17 x 17 image button in the caption row; null without a caption row or when the row
    // is full.
    CImagePushButton* AddCaptionButton(ControlActionCode code, int image_id, int disabled_image_id,
                                       const char16_t* tooltip);
    // Collapses the last collapsible expanded child group (searching inside child groups first
    // when recursive); never the first child.
    bool CollapseOneSubgroup(bool recursive);
    int GetGroupIndex() const { return group_index_; }
    bool IsTogglePending() const { return timer_ != nullptr; }
    const Rect& GetArrowRect() const { return arrow_rect_; }
    // The process-wide counter of collapsible-group indexes (bits of prCg).
    static int NextGroupIndex();

    virtual int GetCaptionHeight() const;
    COLORREF GetGroupBackgroundColor(ControlDraw& draw);
    COLORREF GetCaptionColor(ControlDraw& draw) { return draw.GetThemeColor(9); }

    const WindowClassSpec* GetWindowClass() const override;
    void SetRect(const Rect& rect) override;
    int GetLayoutHeight() const override;
    int GetSpareHeight() const override;
    int GetLayoutWidth() const override;
    COLORREF GetBackgroundColor(ControlDraw& draw) override;
    void Paint(ControlDraw& draw) override;
    void CreateWindows(bool refresh) override;
    void Show(bool on) override;
    void Enable(bool on) override;
    void Refresh() override;
    void Invalidate(bool update_now, bool erase) override;
    bool AcceptsMouse() const override { return true; }
    void SetTag(int) override {}
    void OnLeftButtonUp(Point point) override;
    void OnDoubleClick(Point point) override;
    virtual void PaintOverlay(ControlDraw& draw);

  private:
    friend class CFilterParamGroupTimer;
    void StartOrCancelToggle();
    void DrawCaptionArrow(ControlDraw& draw, const Rect& band, bool half, COLORREF colour,
                          Rect* text);

    bool HasFrameSpace() const { return draws_panel_ || keep_frame_space_; }
    // What the children cover when laid out in the group's current rectangle.
    Rect ChildrenExtent() const;
    // The controls of each column when the group wraps, and how far down the first column's
    // first control with a window starts (where the second column starts); false when there
    // is nothing to wrap.
    bool SplitColumns(std::vector<CGenericControl*>* first, std::vector<CGenericControl*>* second,
                      int* lead) const;
    // The height of the taller column when the group wraps.
    int WrappedHeight() const;
    int EndPaddingValue() const { return end_padding_ == -1 ? side_padding_ : end_padding_; }

    int style_ = 0;
    int corner_radius_ = 0;
    int leading_ = 0;
    int spacing_ = 2;
    int side_padding_ = 5;
    int end_padding_ = -1;
    int direction_ = 0;
    int option_a_ = 0;
    CFilterParamGroupCaption* caption_ = nullptr;
    bool collapsible_ = false;
    bool frame_line_ = true;
    bool option_b_ = false;
    bool draws_panel_ = true;
    bool keep_frame_space_ = false;
    bool wraps_ = false;
    int least_caption_ = -1;
    int shrunk_caption_ = -1;  // the caption band's height while it is laid out shorter
    bool expanded_ = true;
    bool relayout_ = false;
    int group_index_ = -1;
    Rect arrow_rect_;
    std::unique_ptr<CFilterParamGroupTimer> timer_;
};
