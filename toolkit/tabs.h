// A tab bar: a row of tabs standing on the bottom of a 35-pixel band, each optionally owning a
// page (a group in a page group beside the bar) that is shown while its tab is selected, and
// optionally a small close button per tab.
#pragma once

#include "toolkit/buttons.h"
#include "toolkit/param_group.h"

class CTabBar;
class CTabStrip;

class CTabCloseButton : public CPushButton {
  public:
    CTabCloseButton(CTabBar* bar, CTabStrip* tab);
    bool IsEnabled() const override;
    bool IsHighlighted() const override { return hot; }
    bool IsPressed() override { return pressed; }
    void OnClick(Point) override { clicked = true; }
    void DrawContent(ControlDraw& draw, const Rect& r) override;

    CTabStrip* owner;
    bool pressed = false, hot = false, clicked = false;
    bool shown = false;

  private:
    CTabBar* bar_;
};

class CTabStrip : public CGenericControl {
  public:
    CTabStrip(CTabBar* bar, const char16_t* text);
    void* data = nullptr;
    CFilterParamGroup* page = nullptr;
    CTabCloseButton& CloseButton() { return close_; }

    void CreateWindows(bool) override {}
    void Refresh() override;
    void Show(bool on) override;
    void Enable(bool on) override;

  private:
    CTabCloseButton close_;
};

class CTabBar : public CGenericContainer {
  public:
    explicit CTabBar(CGenericContainer* parent);

    bool GetTabOptionA() const { return close_buttons_; }
    void SetTabOptionA(bool on) { close_buttons_ = on; }
    bool GetTabOptionB() const { return top_line_; }
    void SetTabOptionB(bool on) { top_line_ = on; }
    CFilterParamGroup* GetPageGroup() const { return page_group_; }
    void SetPageGroup(CFilterParamGroup* g) { page_group_ = g; }
    virtual void OnTabCloseClicked(int) {}
    virtual void DrawTab(ControlDraw& draw, CTabStrip* tab, const std::u16string& text,
                         const Rect& r, bool selected, int index);
    virtual CFilterParamGroup* GetOrCreatePageGroup();
    virtual void SetPageHeight(int h);
    virtual CTabStrip* AddTab(const char16_t* text, void* data, const char16_t* tooltip,
                              bool with_page);
    virtual bool SelectTab(int index);
    void* GetTabData(int index) const;
    std::u16string GetTabText(int index) const;
    int GetSelectedTab() const { return selected_; }
    void SetSelectedTab(int i) { selected_ = i; }
    virtual void ScrollToTab(int, bool) {}
    CTabStrip* TabAt(int index) const;
    // Places the tabs on the bar's bottom edge and decides which close buttons show.
    void PlaceTabs(ControlDraw& draw);

    const WindowClassSpec* GetWindowClass() const override;
    void SetRect(const Rect& r) override;
    std::u16string GetTooltipText(Point p) const override;
    Rect GetItemRectAt(int) const override;
    void CreateWindows(bool refresh) override;
    void Show(bool on) override;
    bool AcceptsMouse() const override { return true; }
    void OnMouseMove(Point p) override;
    void OnLeftButtonDown(const Point* p) override;
    void OnLeftButtonUp(Point p) override;
    void OnRightButtonDown(Point p) override;
    void OnMouseLeave() override;
    void Paint(ControlDraw& draw) override;

  private:
    int TabHeightValue(ControlDraw* draw) const;
    CTabStrip* TabUnder(Point p) const;
    CTabStrip* CloseButtonUnder(Point p) const;

    bool close_buttons_ = false;
    bool top_line_ = true;
    CFilterParamGroup* page_group_ = nullptr;
    int selected_ = 0;
    int first_inset_ = 6;
    int tab_height_ = 32;
    int page_height_ = 0;
};

// Appends a new tab bar to the container; null when the container refuses it.
CTabBar* AddTabBar(CGenericContainer* container);
