// The base of every control (windowed or drawn by an ancestor) and the container that holds
// child controls: the tree, geometry in unscaled units, state, layout, action routing, and
// the window side (window class, creation, scaling, the shared window procedure).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/types.h"
#include "platform/ui/window_system.h"
#include "toolkit/control_draw.h"

using HWND = platform::Hwnd;
using ControlActionCode = std::uint32_t;

class CGenericContainer;
class CGenericDialog;
class CContextMenuProvider;

// Scale factors from units of 96 dpi to device pixels; set when a modal dialog starts.
extern float g_DpiScaleX;
extern float g_DpiScaleY;
int ToPixelsX(int units);
int ToPixelsY(int units);
int ToUnitsX(int pixels);
int ToUnitsY(int pixels);

// Keyboard state.
bool IsAltKeyDown();
bool IsCtrlKeyDown();
bool IsShiftKeyDown();
bool IsKeyDown(std::uint32_t vk);

// The current thread's window system (every toolkit call runs on the UI thread).
platform::WindowSystem* Ui();

struct WindowClassSpec {
    const char16_t* class_name;
    std::uint32_t style;
    std::uint32_t ex_style;
};

class CControlActionHandler {
  public:
    virtual bool OnControlAction(CGenericControl* sender, void* data, ControlActionCode code) = 0;
    virtual ~CControlActionHandler() = default;
};

class CGenericControl : public CControlActionHandler {
  public:
    CGenericControl(CGenericContainer* parent, const char16_t* text);
    ~CGenericControl() override;
    CGenericControl(const CGenericControl&) = delete;
    CGenericControl& operator=(const CGenericControl&) = delete;

    bool OnControlAction(CGenericControl* sender, void* data, ControlActionCode code) override;

    // Tree.
    virtual int GetMaxChildren() const { return 40; }
    virtual bool AddChild(CGenericControl* child);
    virtual CGenericControl* AddChildOrDelete(CGenericControl* child);
    virtual bool InsertChildBefore(CGenericControl* before, CGenericControl* child);
    virtual CGenericControl* InsertChildBeforeOrDelete(CGenericControl* before,
                                                       CGenericControl* child);
    virtual CGenericControl* DetachChild(int index);
    virtual bool DeleteChild(int index);
    virtual CGenericControl* GetChild(int index) const;
    virtual int GetChildCount() const;
    virtual CGenericControl* GetFirstChild() const { return first_child_; }
    virtual void SetFirstChild(CGenericControl* child) { first_child_ = child; }
    CGenericControl* GetNextSibling() const { return next_sibling_; }
    CGenericContainer* GetParent() const { return parent_; }

    virtual void SetMoveDeferred(bool on) { move_deferred_ = on; }
    virtual bool IsMoveDeferred() const;
    virtual void ClearMoveDeferred() { SetMoveDeferred(false); }

    // Window side.
    virtual const WindowClassSpec* GetWindowClass() const { return nullptr; }
    virtual void CreateControlWindow();
    virtual const platform::WndProc& GetOriginalWindowProc() const { return original_proc_; }
    virtual bool NeedsWindow() const { return GetWindowClass() != nullptr && creates_window_; }
    virtual void SetNeedsWindow(bool on) { creates_window_ = on; }
    virtual bool PaintsItself() const { return true; }

    // Geometry (units).
    virtual void SetRect(const Rect& rect);
    virtual void SetSize(int width, int height);
    virtual void MoveTo(int x, int y);
    virtual void MoveBy(int dx, int dy);
    virtual Rect* GetRectRef() { return &rect_; }
    const Rect& GetRect() const { return rect_; }
    virtual void SetText(const char16_t* text);
    virtual const std::u16string& GetText() const { return text_; }
    virtual void SetTooltipText(const char16_t* text);
    virtual std::u16string GetTooltipText(Point) const { return tooltip_; }
    virtual Rect GetItemRectAt(int) const { return rect_; }
    virtual int GetTextWidth() const { return 6 * static_cast<int>(text_.size()); }
    virtual int GetDialogItemId() const { return dialog_item_id_; }
    void SetDialogItemId(int id) { dialog_item_id_ = id; }

    virtual void SetActionCode(ControlActionCode code) { action_code_ = code; }
    virtual ControlActionCode GetActionCode() const { return action_code_; }
    virtual HWND GetWindowHandle() const { return window_; }
    virtual bool HasWindow() const { return window_ != 0; }
    virtual void SetFontId(int id) { font_id_ = id; }
    virtual int GetFontId() const { return font_id_; }
    virtual void SetTextAlignment(int a) { text_alignment_ = a; }
    virtual int GetTextAlignment() const { return text_alignment_; }
    virtual HWND GetDialogWindow() const;
    virtual HWND GetDialogOwnerWindow() const;
    virtual CGenericDialog* GetDialog();
    virtual void* GetDialogApplication();
    virtual CGenericControl* GetWindowedAncestor();

    virtual Rect GetSizeRect();
    virtual Rect GetWindowRect();
    virtual Rect GetClientRect();
    virtual Rect GetScreenRect();
    virtual void CreateWindows(bool refresh);
    virtual void DestroyControlWindow();
    virtual void Refresh() {}
    virtual void RefreshBoundControls();

    // State.
    virtual void Show(bool on);
    virtual void ReapplyVisibility();
    virtual void Enable(bool on);
    virtual void SetInteractive(bool on) { interactive_ = on; }
    virtual bool IsInteractive() const { return interactive_; }
    virtual void SetRedraw(bool on);
    virtual bool IsRedrawEnabled() const;
    virtual void Invalidate(bool update_now, bool erase);
    virtual void SetResourceCursor(int id);
    virtual bool IsVisible() const { return visible_; }
    virtual bool IsEnabled() const { return enabled_; }
    virtual bool IsHighlighted() const { return IsHovered(); }
    virtual bool HasFocus() const;
    virtual void SetFocus();
    virtual bool ContainsPoint(Point p) const;

    virtual bool IsValueBound() const { return false; }
    virtual bool IsTabStop() const { return false; }
    virtual int GetLayoutHeight() const { return height_; }
    // The height the control can give up when the column it is laid out in is too short for
    // it: down to its least height (see SetLeastHeight); none when it has no least height.
    virtual int GetSpareHeight() const {
        return least_height_ > 0 ? std::max(0, GetLayoutHeight() - least_height_) : 0;
    }
    virtual int GetLayoutWidth() const { return width_; }
    virtual bool AcceptsMouse() const { return false; }
    virtual bool HasOwnTooltip() const { return false; }
    virtual bool HasCapture();
    virtual void CaptureMouse();
    virtual void ReleaseMouse();
    virtual bool IsHovered() const { return hovered_ != 0; }
    virtual void SetHovered(bool on) { hovered_ = on ? 1 : 0; }
    virtual int GetTag() const { return tag_; }
    virtual void SetTag(int tag) { tag_ = tag; }
    // Shows the attached provider's menu at a point in pixels of the control's window (the
    // dialog's for a control without one of its own); nothing without a provider.
    virtual void ShowContextMenu(Point client_pixels);
    // Attaches a shared provider (the control holds one use of it) and releases the one it held.
    void SetContextMenuProvider(CContextMenuProvider* provider);
    CContextMenuProvider* GetContextMenuProvider() const { return context_menu_provider_; }
    virtual bool IsMenuItemEnabled(int) const { return true; }
    virtual bool IsMenuItemChecked(int) const { return false; }
    virtual bool GetMenuItemText(int, std::u16string*) const { return false; }
    virtual COLORREF GetBackgroundColor(ControlDraw& draw);
    virtual void SetUpdateCode(int code) { update_code_ = code; }
    int GetUpdateCode() const { return update_code_; }

    // Input and painting (points in units).
    virtual void OnMouseMove(Point) {}
    virtual void OnMouseDrag(Point) {}
    virtual void OnLeftButtonDown(const Point*) {}
    virtual void OnLeftButtonUp(Point) {}
    virtual void OnRightButtonDown(Point);
    virtual void OnRightButtonUp(Point) {}
    virtual void OnMouseLeave() {}
    virtual void OnMouseEnter() {}
    virtual void OnDoubleClick(Point) {}
    virtual void OnMouseWheel(Point, int) {}
    virtual void OnScrollStep() {}
    virtual void OnClick(Point) {}
    virtual bool OnKeyDown(std::uint32_t) { return false; }
    virtual bool OnKeyUp(std::uint32_t) { return false; }
    virtual bool OnSetCursor(Point);
    virtual void Paint(ControlDraw&) {}
    virtual void PaintPanel(ControlDraw&) {}
    virtual void OnMonitorChanged() {}

    virtual bool IsColorManaged() const { return false; }
    virtual int MonitorFromPoint(Point screen) const;
    int GetMonitor() const { return monitor_; }
    void SetMonitor(int monitor) { monitor_ = monitor; }
    void SetOpenHandCursor() { SetResourceCursor(129); }
    void SetMoveCursor() { SetResourceCursor(129); }
    void SetGrabbingHandCursor() { SetResourceCursor(130); }
    void SetLinkCursor() { SetResourceCursor(128); }
    void SetCrosshairCursor() { SetResourceCursor(132); }
    void SetZoomInCursor() { SetResourceCursor(133); }
    void SetZoomOutCursor() { SetResourceCursor(134); }
    void SetMagnifierCursor() { SetResourceCursor(136); }
    void SetHorizontalResizeCursor() { SetResourceCursor(137); }
    void SetVerticalResizeCursor() { SetResourceCursor(138); }
    void SetPickerCursor() { SetResourceCursor(139); }
    void SetPickerAddCursor() { SetResourceCursor(140); }
    void SetPickerBlockedCursor() { SetResourceCursor(141); }
    void SetArrowCursor();
    void SetWaitCursor();
    void SetTextCursor();
    int GetCursorId() const { return cursor_id_; }

    virtual void NotifyReset() {}
    virtual void OnFocusChanged(bool) {}
    // The keyboard's Tab (or Shift+Tab) has just given this control the focus.
    virtual void OnTabbedInto() {}
    virtual void OnDialogClicked() {}
    // A press of the mouse in the dialog outside this control while it has the keyboard, on the
    // target (null: none) at a screen point; false keeps the press from reaching the target.
    virtual bool OnPressElsewhere(CGenericControl*, Point) { return true; }

    // Layout fields.
    int GetHAlign() const { return halign_; }
    void SetHAlign(int v) { halign_ = v; }
    int GetVAlign() const { return valign_; }
    void SetVAlign(int v) { valign_ = v; }
    int GetWidth() const { return width_; }
    void SetWidth(int v) { width_ = v; }
    int GetHeight() const { return height_; }
    void SetHeight(int v) { height_ = v; }
    // A control that scrolls what it shows (a text view, a list) or has room to spare may be
    // laid out shorter than its height, down to this one, so that the controls below it stay
    // on a window that the screen made smaller than asked. 0: it keeps its height.
    int GetLeastHeight() const { return least_height_; }
    void SetLeastHeight(int v) { least_height_ = v; }
    int GetInset() const { return inset_; }
    void SetInset(int v) { inset_ = v; }
    int GetPadding() const { return padding_; }
    void SetPadding(int v) { padding_ = v; }
    int GetLeftMargin() const { return left_margin_; }
    void SetLeftMargin(int v) { left_margin_ = v; }
    int GetTopMargin() const { return top_margin_; }
    void SetTopMargin(int v) { top_margin_ = v; }
    int GetRightMargin() const { return right_margin_; }
    void SetRightMargin(int v) { right_margin_ = v; }
    int GetBottomMargin() const { return bottom_margin_; }
    void SetBottomMargin(int v) { bottom_margin_ = v; }
    Point GetOrigin() const { return origin_; }
    void SetOrigin(Point p) { origin_ = p; }
    bool GetFlagA() const { return flag_a_; }
    void SetFlagA(bool v) { flag_a_ = v; }
    bool GetFlagB() const { return flag_b_; }
    void SetFlagB(bool v) { flag_b_ = v; }
    bool GetFlagC() const { return flag_c_; }
    void SetFlagC(bool v) { flag_c_ = v; }
    CControlActionHandler* GetActionHandler() const { return action_handler_; }
    void SetActionHandler(CControlActionHandler* h) { action_handler_ = h; }
    int GetNativeAlignment() const { return native_alignment_; }
    void SetNativeAlignment(int v) { native_alignment_ = v; }

    // Measures text in unscaled units with the font of the id.
    static void MeasureText(const std::u16string& text, int font_id, int* width, int* height,
                            bool wrap);

    // The procedure every control window runs.
    static platform::LResult ControlWindowProc(HWND hwnd, std::uint32_t message,
                                               platform::WParam wp, platform::LParam lp);

  protected:
    void SetWindowHandle(HWND hwnd) { window_ = hwnd; }
    HWND second_window_ = 0;
    // A point of the cursor for a target control, in units of that control's coordinates.
    static Point CursorPointFor(CGenericControl* target);
    // A screen point for a target control, in units of that control's coordinates.
    static Point ScreenPointFor(CGenericControl* target, Point screen);

  private:
    friend class CGenericContainer;
    HWND window_ = 0;
    int cursor_id_ = 0;
    ControlActionCode action_code_ = 0;
    int dialog_item_id_ = 0;
    Rect rect_;
    std::u16string text_;
    std::u16string tooltip_;
    int text_alignment_ = 0;
    int font_id_ = 0;
    bool visible_ = true, enabled_ = true, interactive_ = true, redraw_ = true;
    int monitor_ = 0;
    int native_alignment_ = 3;
    bool move_deferred_ = false;
    int tag_ = 0;
    int update_code_ = 0;
    int hovered_ = 0;
    CGenericControl* first_child_ = nullptr;
    CGenericContainer* parent_ = nullptr;
    CGenericControl* next_sibling_ = nullptr;
    bool creates_window_ = true;
    platform::WndProc original_proc_;
    int halign_ = 0, valign_ = 0, width_ = 0, height_ = 0, inset_ = 0, padding_ = 0;
    int left_margin_ = 0, top_margin_ = 0, right_margin_ = 0, bottom_margin_ = 0;
    int least_height_ = 0;
    Point origin_;
    bool flag_a_ = false, flag_b_ = false, flag_c_ = false;
    CControlActionHandler* action_handler_ = nullptr;
    CContextMenuProvider* context_menu_provider_ = nullptr;
};

class CGenericContainer : public CGenericControl {
  public:
    CGenericContainer(CGenericContainer* parent, const char16_t* text);

    virtual CGenericControl* GetCapturedControl() const { return captured_; }
    virtual void SetCapturedControl(CGenericControl* c) { captured_ = c; }
    // Places the children in `area` (or the own size rectangle); see the direction codes:
    // 0 column down, 1 row right, 2 overlay, 3 column up, 4 row left. With out_bounds nothing
    // moves and the union of the rectangles the children would get is returned there.
    virtual void LayoutChildren(const Rect* area, int direction, int spacing,
                                Rect* out_bounds = nullptr,
                                const std::vector<CGenericControl*>* only = nullptr,
                                bool reverse = false);
    virtual void EnableChildren(bool on);

    void CreateWindows(bool refresh) override;
    void Refresh() override;
    void RefreshBoundControls() override;
    void Show(bool on) override;
    void ReapplyVisibility() override;
    void Enable(bool on) override;
    void SetRedraw(bool on) override;
    void Invalidate(bool update_now, bool erase) override;
    void ClearMoveDeferred() override;
    void NotifyReset() override;

  private:
    CGenericControl* captured_ = nullptr;
};
