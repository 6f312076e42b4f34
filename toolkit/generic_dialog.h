// The base of every dialog: a container whose window is a top-level window driven by the
// toolkit's own modal loop and dialog procedure. It keeps the collection of its controls
// (hit-testing, focus, tab order), the root group, the OK and Cancel buttons with their
// layout, the closing decisions, the user codes other threads post to it, and the timer
// that notices a move to another monitor.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "compute/timer.h"
#include "engine/values/value_list.h"
#include "toolkit/generic_control.h"

class CGenericButton;
class COKButton;
class CCancelButton;
class CFilterParamGroup;
class CGenericDialog;

// The live dialogs, in creation order.
class OpenDialogList {
  public:
    void Add(CGenericDialog* d);
    void Remove(CGenericDialog* d);
    bool IsOpenDialog(const void* p) const;

  private:
    mutable std::mutex mutex_;
    std::vector<CGenericDialog*> dialogs_;
};
extern OpenDialogList g_OpenDialogList;

// The controls of one dialog that have been through CreateWindows, in registration order.
// Not an owner. It grows as needed.
class CDialogControlCollection {
  public:
    int RegisterControl(CGenericControl* c);
    int UnregisterControl(CGenericControl* c);
    int Count() const { return static_cast<int>(controls_.size()); }
    CGenericControl* At(int i) const { return controls_[static_cast<std::size_t>(i)]; }
    int IndexOf(const CGenericControl* c) const;
    void Clear() { controls_.clear(); }

  private:
    std::vector<CGenericControl*> controls_;
};

class CDialogMoveTimer : public CTimer {
  public:
    explicit CDialogMoveTimer(CGenericDialog* dialog) : dialog_(dialog) {}
    ~CDialogMoveTimer() override { EndTicks(); }
    void OnTimer() override;

  private:
    CGenericDialog* dialog_;
};

// The work area where the last dialog was closed; a later fitted dialog is centred on it.
struct LastClosedWorkArea {
    Rect area;
    bool valid = false;
};
extern LastClosedWorkArea g_LastClosedWorkArea;

// The application's main window (the filter window, the batch's progress dialog, the
// stand-alone About box) as the application names it; null when there is none. A fitted dialog
// that is not top-level is centred on the main window's monitor.
CGenericDialog* ApplicationMainWindow();
void SetApplicationMainWindow(CGenericDialog* window);

class CGenericDialog : public CGenericContainer {
  public:
    explicit CGenericDialog(void* application);
    ~CGenericDialog() override;

    // Overrides of the control.
    CGenericDialog* GetDialog() override { return this; }
    HWND GetDialogWindow() const override { return dialog_window_; }
    HWND GetDialogOwnerWindow() const override { return owner_window_; }
    COLORREF GetBackgroundColor(ControlDraw& draw) override;
    bool OnSetCursor(Point p) override;
    void MoveBy(int x, int y) override;
    Rect GetSizeRect() override;
    Rect GetWindowRect() override;
    void CreateWindows(bool refresh) override;
    void DestroyControlWindow() override;
    void EnableChildren(bool on) override;

    // Dialog operations.
    virtual void Undo() {}
    virtual void Redo() {}
    virtual void SelectHistoryState(int) {}
    virtual int RegisterControl(CGenericControl* c) { return controls_.RegisterControl(c); }
    virtual int UnregisterControl(CGenericControl* c) { return controls_.UnregisterControl(c); }
    virtual void CreateContent() = 0;
    virtual void OnSettingsChanged() {}
    virtual void OnMove();
    virtual void OnSize(int width, int height);
    virtual void OnSizeSettled() {}
    // After a group opened or closed (null: no particular group), a chance to re-fit the
    // content to the window.
    virtual void RefitGroup(CFilterParamGroup*) {}
    virtual bool IsMaximized() const;
    virtual void Maximize();
    virtual void OnSizeChanged(int, int) {}
    virtual void SetClientSize(int width, int height, bool fit);
    virtual void MoveToPoint(int x, int y);
    virtual void SetSizeLimits(int min_width, int min_height, int third, int fourth);
    virtual void EndWithResult(int code);
    virtual void OnInitDialog();
    virtual void CancelBackgroundWork() {}
    virtual bool GetAuxOption() const { return aux_option_; }
    virtual bool RunModal(CGenericControl* owner, const char16_t* title, bool resizable);
    virtual bool CreateModeless(CGenericControl* owner, const char16_t* title, bool resizable);
    virtual void ActivateOwner();
    virtual void ForceForeground();
    virtual void RefreshValues() { OnValuesChanged(nullptr, 0, true); }
    virtual void OnValuesChanged(CGenericControl*, int, bool) {}
    virtual void OnFirstShown() {}
    virtual void OnClosedWithOK() {}
    virtual void OnClosedWithCancel() {}
    virtual bool IsTopLevel() const { return false; }
    virtual bool IsSystemModal() const { return false; }
    virtual void OnWindowCreated() {}
    virtual bool OnOK();
    virtual bool OnCancel(bool from_close);
    virtual void OnCommand3() {}
    virtual void OnCommand4() {}
    virtual void OnCommand5() {}
    virtual void OnCommand6() {}
    virtual void OnCommand7() {}
    virtual void UpdateModeControls() {}
    // Opens a path or address with the desktop's opener (no shell involved).
    virtual bool OpenFileA(const std::string& path_or_address);
    // Opens a file that lives beside the executable (or in its parent folder).
    virtual bool OpenUrl(const std::u16string& file_name);
    virtual void OnActivate(bool active) {
        OnAltKeyUp();
        (void)active;
    }
    virtual void RestoreFocus() {}
    virtual bool CanUndo() const { return true; }
    virtual bool CanRedo() const { return true; }
    // The enabled and checked states of a command's menu items.
    virtual bool IsCommandEnabled(ControlActionCode) { return true; }
    virtual bool IsCommandChecked(ControlActionCode) { return false; }
    virtual bool OnShortcutKey(bool ctrl, bool shift, bool alt, std::uint32_t key) { return false; }
    virtual CGenericControl* GetFocusedControl();
    virtual CGenericControl* ControlAtPoint(Point screen);
    virtual void CreateRootGroup();
    virtual void OnAltKeyDown() {}
    virtual void OnAltKeyUp() {}
    virtual CGenericContainer* GetButtonParent();
    virtual void LayoutButtons(const Rect* area, bool column);
    virtual COKButton* AddOKButton();
    virtual CCancelButton* AddCancelButton();
    virtual void LayoutDialog(int direction, int spacing, const Rect* margins, bool column);
    virtual bool ReversesButtonOrder() const { return false; }
    virtual bool ErasesBackground() const { return true; }
    virtual void OnUserCode(unsigned code) {}
    virtual CFilterParamGroup* GetRootGroup() const { return root_group_; }
    virtual void SetRootGroup(CFilterParamGroup* g) { root_group_ = g; }
    virtual bool GetAuxValue() const { return aux_value_; }
    virtual void SetAuxValue(bool v) { aux_value_ = v; }
    virtual void* GetApplication() const { return application_; }
    virtual void SetApplication(void* a) { application_ = a; }
    // The setting with this key in the current value list of the application's session: a copy
    // (an empty entry when there is none), or the entry itself (null when there is none).
    virtual CSDKValue CopyParameterEntry(uint64_t key) const;
    virtual CSDKValue* FindParameterEntry(uint64_t key) const;

    void CloseWithOK();
    void CancelAndClose();
    void FocusNextTabStop(bool backwards);
    // Moves the focus to the next (or previous) stop after `from` that can take it: a tab stop
    // shown and enabled, other than `from`; from the first such stop when `from` is null or not
    // one of the dialog's controls.
    void FocusStopAfter(CGenericControl* from, bool backwards);
    void RefreshMonitorProfiles(bool notify);
    // From any thread. False when the dialog has closed (the caller keeps the code).
    bool PostUserCode(unsigned code);

    int GetResult() const { return result_; }
    bool IsReady() const { return ready_.load(); }
    bool IsModeless() const { return modeless_; }
    bool IsResizable() const { return resizable_; }
    void SetStartMaximized(bool on) { start_maximized_ = on; }
    CGenericDialog* GetOpenPopup() const { return open_popup_; }
    void SetOpenPopup(CGenericDialog* p) { open_popup_ = p; }
    // Kept for an open drop-down list: draw the title active; ignore deactivations for now.
    bool GetKeepTitleActive() const { return keep_title_active_; }
    void SetKeepTitleActive(bool on) { keep_title_active_ = on; }
    bool IsDeactivationSuspended() const { return deactivation_suspended_; }
    void SetDeactivationSuspended(bool on) { deactivation_suspended_ = on; }
    int TakeNextItemId() { return next_item_id_++; }
    CDialogControlCollection& Controls() { return controls_; }
    COKButton* GetOKButton() const { return ok_button_; }
    CCancelButton* GetCancelButton() const { return cancel_button_; }
    std::vector<CGenericButton*>& ExtraButtons() { return extra_buttons_; }
    int GetMinWidth() const { return min_width_; }
    int GetMinHeight() const { return min_height_; }
    CDialogMoveTimer* GetMoveTimer() const { return move_timer_.get(); }

    // Tooltips: the dialog's tip window shows the tooltip text of the control the mouse rests
    // on for a second; moving to another control or pressing a button hides it.
    HWND GetTooltipWindow() const { return second_window_; }
    void UpdateTooltip(CGenericControl* under);
    void HideTooltip();
    void RefreshTooltip(CGenericControl* control);
    CGenericControl* GetTooltipControl() const { return tip_control_; }

    // The dialog procedure of every toolkit dialog.
    static platform::LResult DialogProc(HWND hwnd, std::uint32_t message, platform::WParam wp,
                                        platform::LParam lp);
    // How a path or address is opened; tests replace it.
    static std::function<bool(const std::vector<std::string>& argv)> g_Spawn;

  protected:
    HWND CreateDialogWindow(CGenericControl* owner, const char16_t* title, bool modal,
                            bool resizable, bool show_now);
    void InitDialogWindow(HWND hwnd);
    bool RouteModalMessage(const platform::Msg& msg, bool* consumed);
    bool HandleSizingGrip(const platform::Msg& msg);
    // A press outside the focused control (not in its window, not on it) first lets that
    // control end what it holds open (an in-place edit commits, as when it loses the keyboard);
    // false when it could not, and the press and its release then go no further.
    bool PressGoesOn(const platform::Msg& msg, CGenericControl* focused, CGenericControl* target);

  private:
    std::mutex ready_mutex_;
    std::atomic<bool> ready_{false};
    bool closed_ = false;  // guarded by ready_mutex_
    std::set<unsigned> queued_codes_;
    // Codes that another loop (a message box's, a menu's) handed to the dialog procedure instead
    // of the dialog's own loop: taken up when the dialog's own loop runs again (UI thread only).
    std::set<unsigned> codes_from_other_loops_;
    std::function<bool(HWND, std::uint32_t, platform::WParam, platform::LParam)> post_;
    CDialogControlCollection controls_;
    std::vector<CGenericButton*> ok_cancel_buttons_;
    COKButton* ok_button_ = nullptr;
    std::vector<CGenericButton*> extra_buttons_;
    CCancelButton* cancel_button_ = nullptr;
    std::unique_ptr<CDialogMoveTimer> move_timer_;
    int min_width_ = 0, min_height_ = 0, size_third_ = 0, size_fourth_ = 0;
    int placement_w_ = 0, placement_h_ = 0, placement_x_ = -1, placement_y_ = -1;
    bool start_maximized_ = false;
    bool aux_option_ = false;
    int result_ = 0;
    HWND dialog_window_ = 0;
    HWND owner_window_ = 0;
    bool modeless_ = false;
    bool resizable_ = false;
    CGenericDialog* open_popup_ = nullptr;
    bool keep_title_active_ = false;
    bool deactivation_suspended_ = false;
    int next_item_id_ = 1000;
    CFilterParamGroup* root_group_ = nullptr;
    bool aux_value_ = false;
    void* application_ = nullptr;
    CGenericControl* tip_control_ = nullptr;
    bool tip_shown_ = false;
    // Sizing grip of the running modal loop.
    bool grip_dragging_ = false;
    Point grip_last_;
    // A press that the focused control kept from going on (an edit it could not end): its
    // release goes nowhere either.
    bool press_held_back_ = false;
};

// A dialog window that could not be made: the reason, followed by the request to restart
// (text 113), in a message box without owner; nothing when the reason is not known. Tests
// replace the message box with a reporter of their own (null: the message box again).
void ReportDialogCreationFailure(const std::u16string& reason);
void SetDialogCreationFailureReporter(std::function<void(const std::u16string&)> reporter);
