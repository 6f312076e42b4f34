/*
 * Runs a dialog window above the container tree: a mutex-guarded list tracks the live dialogs, and
 * a collection of registered controls drives hit tests, cursor shape and tab order, while a second
 * popup window shows a delayed tooltip. CreateDialogWindow makes the window and sends
 * WM_INITDIALOG; InitDialogWindow stores the handle, builds the content and its windows, and
 * replays user codes queued before the window was ready. RunModal pumps messages until the window
 * is gone and then reports OK or cancel. Closing records the work area, which SetClientSize uses
 * to place the next dialog.
 */
#include "toolkit/generic_dialog.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>

#include "platform/system/system.h"
#include "platform/text/utf.h"
#include "platform/ui/message_box.h"
#include "platform/ui/standard_controls.h"
#include "toolkit/buttons.h"
#include "toolkit/draw/win_control_dc.h"
#include "toolkit/param_group.h"
#include "toolkit/resource_images.h"
#include "toolkit/toolkit_sources.h"

// The process environment is handed on to the spawned opener.
extern char** environ;

OpenDialogList g_OpenDialogList;
LastClosedWorkArea g_LastClosedWorkArea;

namespace {
// The dialog's destructor does not clear this pointer, so SetClientSize checks it against the open
// list before using it.
CGenericDialog* g_ApplicationMainWindow = nullptr;
}  // namespace

CGenericDialog* ApplicationMainWindow() {
    return g_ApplicationMainWindow;
}

void SetApplicationMainWindow(CGenericDialog* window) {
    g_ApplicationMainWindow = window;
}

using platform::Msg;
using platform::WindowSystem;

// ---- Live dialogs and the control collection ----

void OpenDialogList::Add(CGenericDialog* d) {
    // Add, Remove and IsOpenDialog share one mutex, so the list can be queried while dialogs open
    // and close.
    std::lock_guard lock(mutex_);
    dialogs_.push_back(d);
}

void OpenDialogList::Remove(CGenericDialog* d) {
    std::lock_guard lock(mutex_);
    // Only the first match is removed; Add does not refuse duplicates.
    auto it = std::find(dialogs_.begin(), dialogs_.end(), d);
    if (it != dialogs_.end()) dialogs_.erase(it);
}

bool OpenDialogList::IsOpenDialog(const void* p) const {
    std::lock_guard lock(mutex_);
    // The pointer is only compared, never dereferenced, so a pointer to a dialog already gone can
    // be tested.
    return std::find(dialogs_.begin(), dialogs_.end(), p) != dialogs_.end();
}

int CDialogControlCollection::RegisterControl(CGenericControl* c) {
    controls_.push_back(c);
    // The index returned is the control's place in hit-test and tab order.
    return static_cast<int>(controls_.size()) - 1;
}

int CDialogControlCollection::UnregisterControl(CGenericControl* c) {
    auto it = std::find(controls_.begin(), controls_.end(), c);
    if (it != controls_.end()) controls_.erase(it);
    // The count left is returned whether or not the control was found.
    return static_cast<int>(controls_.size());
}

int CDialogControlCollection::IndexOf(const CGenericControl* c) const {
    auto it = std::find(controls_.begin(), controls_.end(), c);
    return it == controls_.end() ? -1 : static_cast<int>(it - controls_.begin());
}

// Fires after a move or size has settled: profiles are reloaded with notification, and the timer
// stops so it does not repeat.
void CDialogMoveTimer::OnTimer() {
    if (dialog_ != nullptr) dialog_->RefreshMonitorProfiles(true);
    Stop();
}

// ---- Construction ----

std::function<bool(const std::vector<std::string>&)> CGenericDialog::g_Spawn =
    [](const std::vector<std::string>& argv) {
        // An empty argument list spawns nothing and counts as a failure.
        if (argv.empty()) return false;
        std::vector<char*> args;
        // The pointers borrow argv's strings, which outlive the spawn; the list ends with the null
        // entry posix_spawnp needs.
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
        int status = 0;
        // xdg-open returns once the opener has been started.
        if (waitpid(pid, &status, 0) != pid) return false;
        // Success needs a normal exit with status 0; a signal or a nonzero status gives false.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

CGenericDialog::CGenericDialog(void* application)
    : CGenericContainer(nullptr, nullptr),
      move_timer_(std::make_unique<CDialogMoveTimer>(this)),
      application_(application) {
    // The dialog counts as open from construction until its destructor.
    g_OpenDialogList.Add(this);
}

CGenericDialog::~CGenericDialog() {
    // The move timer goes first so it cannot reach RefreshMonitorProfiles on a dialog being torn
    // down.
    move_timer_.reset();
    g_OpenDialogList.Remove(this);
    {
        // Marking the dialog closed under the lock makes later PostUserCode calls fail and drops
        // any codes still queued.
        std::lock_guard lock(ready_mutex_);
        closed_ = true;
        ready_ = false;
        queued_codes_.clear();
    }
    HideTooltip();
    // Children go while the dialog is whole, so that they leave its collection.
    while (CGenericControl* c = DetachChild(0)) delete c;
    // The collection is cleared only after the children are gone, then the windows are destroyed.
    controls_.Clear();
    DestroyControlWindow();
}

// ---- Control overrides ----

COLORREF CGenericDialog::GetBackgroundColor(ControlDraw& draw) {
    return draw.GetDialogBackgroundColor();
}

bool CGenericDialog::OnSetCursor(Point p) {
    // Controls are tried in registration order; the first with a window that takes the mouse, is
    // enabled and contains the point decides the cursor, else the arrow is set and false returned.
    for (int i = 0; i < controls_.Count(); ++i) {
        CGenericControl* c = controls_.At(i);
        if (c == this) continue;
        if (c->HasWindow() && c->AcceptsMouse() && c->IsEnabled() && c->ContainsPoint(p))
            return c->OnSetCursor(p);
    }
    SetArrowCursor();
    return false;
}

void CGenericDialog::MoveBy(int x, int y) {
    // The dialog window is moved to x,y as given, keeping its size and z-order.
    if (dialog_window_ && Ui())
        Ui()->SetWindowPos(dialog_window_, 0, x, y, 0, 0,
                           WindowSystem::SWP_NOSIZE | WindowSystem::SWP_NOZORDER);
}

Rect CGenericDialog::GetSizeRect() {
    Rect c;
    // The stored rectangle is the fallback when there is no window or the query fails; otherwise
    // the client size in pixels becomes units.
    if (!dialog_window_ || !Ui() || !Ui()->GetClientRect(dialog_window_, &c)) return GetRect();
    return {0, 0, ToUnitsX(c.Width()), ToUnitsY(c.Height())};
}

Rect CGenericDialog::GetWindowRect() {
    Rect w;
    // The window rectangle in screen pixels is converted into units, with the stored rectangle as
    // the fallback.
    if (!dialog_window_ || !Ui() || !Ui()->GetWindowRect(dialog_window_, &w)) return GetRect();
    return {ToUnitsX(w.left), ToUnitsY(w.top), ToUnitsX(w.right), ToUnitsY(w.bottom)};
}

void CGenericDialog::CreateWindows(bool refresh) {
    // The tooltip popup is made once, only after the dialog window exists, and before the children
    // make theirs.
    if (second_window_ == 0 && dialog_window_ != 0 && Ui() != nullptr) {
        platform::CreateParams p;
        p.style = platform::WS_POPUP;
        p.ex_style = platform::WS_EX_NOACTIVATE | platform::WS_EX_TOPMOST;
        p.class_name = u"tooltips_class32";
        p.parent = dialog_window_;
        second_window_ = Ui()->CreateWindowEx(p);
        platform::ControlFont font = GetDialogControlFont(0, true);  // a stand-in: DPI-scaled
        Ui()->SendMessage(second_window_, platform::WM_SETFONT,
                          reinterpret_cast<platform::WParam>(&font), 0);
    }
    CGenericContainer::CreateWindows(refresh);
}

namespace {
// A fixed timer id lets HideTooltip kill a pending delay.
constexpr std::uintptr_t kTooltipTimer = 0x5417;
constexpr std::uint32_t kTooltipDelayMs = 1000;
}  // namespace

void CGenericDialog::UpdateTooltip(CGenericControl* under) {
    WindowSystem* ui = Ui();
    if (ui == nullptr || second_window_ == 0) return;
    // A control with its own tooltip or without a window counts as none; the same control again
    // keeps the pending or shown tip untouched.
    if (under != nullptr && (under->HasOwnTooltip() || !under->HasWindow())) under = nullptr;
    if (under == tip_control_) return;
    HideTooltip();
    tip_control_ = under;
    if (under == nullptr) return;
    // The timer callback kills its own timer so it fires once, and then shows the tip for
    // whichever control is current at that moment.
    ui->SetTimer(dialog_window_, kTooltipTimer, kTooltipDelayMs,
                 [this](HWND, std::uint32_t, std::uintptr_t, std::uint64_t) {
                     Ui()->KillTimer(dialog_window_, kTooltipTimer);
                     RefreshTooltip(tip_control_);
                 });
}

void CGenericDialog::RefreshTooltip(CGenericControl* control) {
    WindowSystem* ui = Ui();
    // Only the current tip control is refreshed, so a call for any other control does nothing.
    if (ui == nullptr || second_window_ == 0 || control == nullptr || control != tip_control_)
        return;
    Point cursor = ui->GetCursorPos();
    Rect r = control->GetWindowRect();
    std::u16string text;
    // The cursor must lie within the window rectangle, edges included; otherwise empty text is
    // passed and tip_shown_ records nothing shown.
    if (cursor.x >= r.left && cursor.x <= r.right && cursor.y >= r.top && cursor.y <= r.bottom)
        text = control->GetTooltipText(CursorPointFor(control));
    platform::ShowTooltip(*ui, second_window_, text, cursor);
    tip_shown_ = !text.empty();
}

void CGenericDialog::HideTooltip() {
    WindowSystem* ui = Ui();
    if (ui == nullptr) return;
    if (dialog_window_) ui->KillTimer(dialog_window_, kTooltipTimer);
    // Hiding also forgets the control, so hovering it again starts the delay anew.
    if (tip_shown_ && second_window_) ui->ShowWindow(second_window_, WindowSystem::SW_HIDE);
    tip_shown_ = false;
    tip_control_ = nullptr;
}

void CGenericDialog::DestroyControlWindow() {
    HideTooltip();
    // The tooltip window goes before the dialog window, which is its parent.
    if (second_window_ && Ui()) Ui()->DestroyWindow(second_window_);
    second_window_ = 0;
    if (dialog_window_ && Ui()) {
        Ui()->SetUserData(dialog_window_, 0);
        Ui()->DestroyWindow(dialog_window_);
    }
    dialog_window_ = 0;
    SetWindowHandle(0);
}

void CGenericDialog::EnableChildren(bool on) {
    CGenericContainer::EnableChildren(on);
    if (!dialog_window_ || !Ui()) return;
    // Besides the children, the dialog window's standard items are switched by id; an id with no
    // item is skipped.
    for (int id : {static_cast<int>(platform::IDOK), static_cast<int>(platform::IDCANCEL), 6, 7})
        if (HWND item = Ui()->GetDlgItem(dialog_window_, id)) Ui()->EnableWindow(item, on);
}

// ---- Moves, sizes and monitors ----

void CGenericDialog::OnMove() {
    // Each move restarts the timer, so monitor profiles are reloaded only once the moves stop.
    move_timer_->Stop();
    move_timer_->Start(500);
}

void CGenericDialog::OnSize(int width, int height) {
    OnSizeChanged(width, height);
    move_timer_->Stop();
    move_timer_->Start(500);
    // With aux_value_ set, OnSizeSettled also runs right after each size change.
    if (aux_value_) OnSizeSettled();
}

bool CGenericDialog::IsMaximized() const {
    return dialog_window_ && Ui() && Ui()->IsZoomed(dialog_window_);
}

void CGenericDialog::Maximize() {
    if (dialog_window_ && Ui()) Ui()->ShowWindow(dialog_window_, WindowSystem::SW_SHOWMAXIMIZED);
}

namespace {
Rect WorkAreaOf(HWND hwnd) {
    platform::MonitorInfo info;
    WindowSystem* ui = Ui();
    if (ui == nullptr) return {};
    int m = ui->MonitorFromWindow(hwnd, WindowSystem::MONITOR_DEFAULTTONEAREST);
    // An empty rectangle comes back when the monitor info fails, and its zero width leaves the
    // size limits alone in SetClientSize.
    return ui->GetMonitorInfo(m, &info) ? info.work : Rect{};
}
}  // namespace

void CGenericDialog::SetClientSize(int width, int height, bool fit) {
    WindowSystem* ui = Ui();
    if (ui == nullptr || dialog_window_ == 0) return;
    Rect w, c;
    ui->GetWindowRect(dialog_window_, &w);
    ui->GetClientRect(dialog_window_, &c);
    if (!fit) {
        // Without fit the given size is applied at once in pixels, keeping the position.
        ui->SetWindowPos(dialog_window_, 0, 0, 0, ToPixelsX(width), ToPixelsY(height),
                         WindowSystem::SWP_NOMOVE | WindowSystem::SWP_NOZORDER);
        return;
    }
    // The frame (window minus client size) is added to the scaled client size; e.g. 400 units at
    // scale 1.5 with a 16 pixel frame gives 616.
    int out_w = w.Width() - c.Width() + ToPixelsX(width);
    int out_h = w.Height() - c.Height() + ToPixelsY(height);
    // A dialog over the main window opens on the main window's monitor; a top-level one (or
    // any dialog while there is no main window) where the last dialog closed, else on its own.
    CGenericDialog* main = g_ApplicationMainWindow;
    // The main window counts only while it is still in the open list and is not this dialog.
    HWND main_window = main != nullptr && main != this && g_OpenDialogList.IsOpenDialog(main)
                           ? main->GetDialogWindow()
                           : 0;
    Rect work;
    if (!IsTopLevel() && main_window != 0)
        work = WorkAreaOf(main_window);
    else
        work = g_LastClosedWorkArea.valid ? g_LastClosedWorkArea.area : WorkAreaOf(dialog_window_);
    // The work area wins over the size limits: a window larger than the screen cannot be used,
    // so its lower limits come down to the work area too.
    // The lower limits are client sizes: with the frame they must fit the work area.
    if (work.Width() > 0) min_width_ = std::min(min_width_, work.Width() - (w.Width() - c.Width()));
    // As with the width, the least client height is lowered so that it fits the work area together
    // with the frame.
    if (work.Height() > 0)
        min_height_ = std::min(min_height_, work.Height() - (w.Height() - c.Height()));
    // The size is cut to the work area first and then raised to the minimum, so the lowered
    // minimum wins over the work area.
    out_w = std::max(std::min(out_w, work.Width()), min_width_);
    out_h = std::max(std::min(out_h, work.Height()), min_height_);
    // The window is centred in the work area; e.g. a work area from 0 to 1920 and a width of 1000
    // give left 460.
    int left = (work.left + work.right - out_w) / 2;
    int top = (work.top + work.bottom - out_h) / 2;
    ui->SetWindowPos(dialog_window_, 0, left, top, out_w, out_h, WindowSystem::SWP_NOZORDER);
}

void CGenericDialog::MoveToPoint(int x, int y) {
    WindowSystem* ui = Ui();
    if (ui == nullptr || dialog_window_ == 0) return;
    // The window moves only when the point lies on some monitor, edges included; otherwise it
    // stays where it is.
    for (const platform::MonitorInfo& m : ui->Monitors()) {
        // The point is used as it is, even when the rest of the window then lies off the
        // monitor: a window closed partly off-screen opens where it was.
        if (x >= m.rect.left && x <= m.rect.right && y >= m.rect.top && y <= m.rect.bottom) {
            ui->SetWindowPos(dialog_window_, 0, x, y, 0, 0,
                             WindowSystem::SWP_NOSIZE | WindowSystem::SWP_NOZORDER);
            return;
        }
    }
}

void CGenericDialog::SetSizeLimits(int min_width, int min_height, int third, int fourth) {
    // The third and fourth values are stored here but not used by this file.
    min_width_ = min_width;
    min_height_ = min_height;
    size_third_ = third;
    size_fourth_ = fourth;
}

void CGenericDialog::RefreshMonitorProfiles(bool notify) {
    for (int i = 0; i < controls_.Count(); ++i) {
        CGenericControl* c = controls_.At(i);
        // Only color-managed controls with a window are checked.
        if (!c->IsColorManaged() || !c->HasWindow()) continue;
        Rect s = c->GetScreenRect();
        int left = c->MonitorFromPoint({s.left, s.top});
        int right = c->MonitorFromPoint({s.right, s.top});
        // A control whose top corners lie on different monitors, or that is still on its stored
        // one, is skipped.
        if (left != right || left == c->GetMonitor()) continue;
        int previous = c->GetMonitor();
        c->SetMonitor(left);
        LoadMonitorProfiles(c);
        if (notify) {
            c->OnMonitorChanged();
            c->Invalidate(false, false);
        } else {
            // Without notify, the profiles are loaded for the new monitor but the stored monitor
            // is set back and the control is neither told nor repainted.
            c->SetMonitor(previous);
        }
    }
}

// ---- Content, buttons and layout ----

void CGenericDialog::OnInitDialog() {
    // Clearing the root first makes CreateRootGroup start a new root at the dialog's level;
    // afterwards every child's window is made and refreshed.
    SetRootGroup(nullptr);
    CreateContent();
    CreateWindows(true);
}

void CGenericDialog::CreateRootGroup() {
    CFilterParamGroup* group = nullptr;
    if (root_group_ == nullptr) {
        // The first root is a child of the dialog; later calls nest a new group in the current
        // root, which then becomes the root.
        group = static_cast<CFilterParamGroup*>(AddChildOrDelete(new CFilterParamGroup(this, u"")));
    } else {
        group = root_group_->AddGroup(u"");
    }
    root_group_ = group;
    if (group == nullptr) return;
    // Direction 2 overlays the group's children, and the group is set to have no margins or inset.
    group->SetDirection(2);
    group->SetHAlign(4);
    group->SetVAlign(4);
    group->SetInset(0);
    group->SetLeftMargin(0);
    group->SetTopMargin(0);
    group->SetRightMargin(0);
    group->SetBottomMargin(0);
}

CGenericContainer* CGenericDialog::GetButtonParent() {
    return root_group_;
}

COKButton* CGenericDialog::AddOKButton() {
    // Buttons go into the root group when there is one, else into the dialog itself.
    CGenericContainer* parent = GetButtonParent() ? GetButtonParent() : this;
    std::u16string text = sk::UiText(sk::kTextOk);
    COKButton* b = COKButton::Construct(parent, text.c_str());
    if (b == nullptr) return nullptr;
    b->SetWidth(90);
    b->SetHeight(22);
    ok_cancel_buttons_.push_back(b);
    // The OK button is the dialog's default push button, and ok_button_ remembers it.
    b->SetDefaultPushButton(true);
    ok_button_ = b;
    b->SetInset(1);
    return b;
}

CCancelButton* CGenericDialog::AddCancelButton() {
    CGenericContainer* parent = GetButtonParent() ? GetButtonParent() : this;
    std::u16string text = sk::UiText(sk::kTextCancel);
    CCancelButton* b = CCancelButton::Construct(parent, text.c_str());
    if (b == nullptr) return nullptr;
    b->SetWidth(90);
    b->SetHeight(22);
    ok_cancel_buttons_.push_back(b);
    cancel_button_ = b;
    b->SetInset(1);
    return b;
}

void CGenericDialog::LayoutDialog(int direction, int spacing, const Rect* margins, bool column) {
    // OK and Cancel only store their rectangles during the general layout; since clearing the flag
    // moves nothing, LayoutButtons places them afterwards.
    for (CGenericButton* b : ok_cancel_buttons_) b->SetMoveDeferred(true);
    Rect own = GetSizeRect();
    LayoutChildren(&own, direction, spacing);
    for (CGenericButton* b : ok_cancel_buttons_) b->ClearMoveDeferred();
    if (margins != nullptr) {
        CGenericContainer* parent = GetButtonParent();
        if (parent == nullptr) return;
        Rect area = parent->GetRect();
        area.left += margins->left;
        // The area is the button parent's rectangle with the margins added and moved down by the
        // root group's caption.
        area.top += margins->top + (root_group_ ? root_group_->GetCaptionHeight() : 0);
        area.right += margins->right;
        area.bottom += margins->bottom;
        LayoutButtons(&area, column);
        return;
    }
    LayoutButtons(nullptr, column);
}

void CGenericDialog::LayoutButtons(const Rect* area_in, bool column) {
    Rect band;
    if (area_in != nullptr) {
        band = *area_in;
    } else {
        Rect size = GetSizeRect();
        // Without an area, the band is the bottom 43 units of the dialog, inset by 20 on each side
        // for a row.
        band = {size.left, size.bottom - 43, size.right, size.bottom};
        if (!column) {
            band.left += 20;
            band.right -= 20;
        }
    }
    CGenericContainer* parent = GetButtonParent() ? GetButtonParent() : this;
    std::vector<CGenericControl*> ok_cancel(ok_cancel_buttons_.begin(), ok_cancel_buttons_.end());
    // OK and Cancel go from the right in a row (direction 4) or down a column, reversed only in a
    // row when ReversesButtonOrder asks; extra buttons go from the left (1) or up from the bottom
    // (3), all 5 apart.
    parent->LayoutChildren(&band, column ? 0 : 4, 5, nullptr, &ok_cancel,
                           !column && ReversesButtonOrder());
    std::vector<CGenericControl*> extra(extra_buttons_.begin(), extra_buttons_.end());
    parent->LayoutChildren(&band, column ? 3 : 1, 5, nullptr, &extra, false);
}

CGenericControl* CGenericDialog::GetFocusedControl() {
    for (int i = 0; i < controls_.Count(); ++i) {
        CGenericControl* c = controls_.At(i);
        // The first registered control that has the focus and is visible and enabled is returned;
        // the dialog itself is skipped.
        if (c != this && c->HasFocus() && c->IsVisible() && c->IsEnabled()) return c;
    }
    return nullptr;
}

CGenericControl* CGenericDialog::ControlAtPoint(Point screen) {
    // A control takes the point only where it is shown: its window (or, for a control drawn
    // in its parent's window, that window) is the one the window system finds there or holds
    // it. A control under a window laid over it, or cut off by a window it lies in, does not.
    // The control's rectangle takes its right and bottom edge pixel too; a window ends before
    // them, so the window system is asked about the pixel just inside the rectangle there.
    WindowSystem* ui = Ui();
    // The control's nearest ancestor with a window is found, the point clamped just inside r, and
    // the child windows found there climbed until that window is met.
    auto shownThere = [&](CGenericControl* c, const Rect& r) {
        // Without a window system every control counts as shown.
        if (ui == nullptr) return true;
        CGenericControl* drawn = c;
        while (drawn != nullptr && !drawn->HasWindow()) drawn = drawn->GetParent();
        if (drawn == nullptr) return true;
        const HWND own = drawn->GetWindowHandle();
        const Point inside{std::max(r.left, std::min(screen.x, r.right - 1)),
                           std::max(r.top, std::min(screen.y, r.bottom - 1))};
        for (HWND h = ui->ChildWindowFromPoint(ui->GetAncestorTop(own), inside); h != 0;
             h = ui->GetStyle(h) & platform::WS_CHILD ? ui->GetParent(h) : 0)
            if (h == own) return true;
        return false;
    };
    auto rectOf = [](CGenericControl* c) {
        // A windowed control uses its window rectangle; a drawn one uses the screen rectangle from
        // its units.
        return c->HasWindow() ? c->GetWindowRect() : c->GetScreenRect();
    };
    auto usable = [this](CGenericControl* c) {
        return c != this && c->AcceptsMouse() && c->IsVisible() && c->IsEnabled();
    };
    CGenericControl* found = nullptr;
    Rect r;
    // The first usable control in registration order that contains the point and is shown there
    // wins.
    for (int i = 0; i < controls_.Count() && found == nullptr; ++i) {
        CGenericControl* c = controls_.At(i);
        if (!usable(c)) continue;
        r = rectOf(c);
        if (screen.x >= r.left && screen.x <= r.right && screen.y >= r.top &&
            screen.y <= r.bottom && shownThere(c, r))
            found = c;
    }
    // A point inside the found rectangle's right and bottom edges keeps the first match.
    if (found == nullptr || (screen.x < r.right && screen.y < r.bottom)) return found;
    // The point is on the found control's right or bottom edge, which its window does not
    // cover. Where another control's rectangle begins there (two controls side by side), the
    // pixel is that control's on screen, and it takes the point; a control the found one lies
    // in does not.
    auto liesIn = [](CGenericControl* inner, CGenericControl* outer) {
        for (CGenericControl* p = inner->GetParent(); p != nullptr; p = p->GetParent())
            if (p == outer) return true;
        return false;
    };
    for (int i = 0; i < controls_.Count(); ++i) {
        CGenericControl* c = controls_.At(i);
        // Containers of the found control are skipped, so a container never takes the edge from a
        // control inside it.
        if (c == found || !usable(c) || liesIn(found, c)) continue;
        const Rect o = rectOf(c);
        // Here the right and bottom edges are excluded, so only a rectangle that begins at the
        // point takes it.
        if (screen.x >= o.left && screen.x < o.right && screen.y >= o.top &&
            screen.y < o.bottom && shownThere(c, o))
            return c;
    }
    return found;
}

void CGenericDialog::FocusNextTabStop(bool backwards) {
    FocusStopAfter(GetFocusedControl(), backwards);
}

void CGenericDialog::FocusStopAfter(CGenericControl* from, bool backwards) {
    int n = controls_.Count();
    if (n == 0) return;
    auto usable = [from](CGenericControl* c) {
        return c != from && c->IsTabStop() && c->IsVisible() && c->IsEnabled();
    };
    // A stop reached by the keyboard shows its focus; an edit field selects its whole text, so
    // that what is typed replaces it. The stop that had the focus is painted again with it and
    // both are shown at once: the window never shows the focus on neither, or on both.
    auto focus = [this](CGenericControl* c) {
        c->SetFocus();
        c->OnTabbedInto();
        c->Invalidate(false, false);
        if (dialog_window_ != 0 && Ui() != nullptr) Ui()->UpdateWindow(dialog_window_);
    };
    // When from is null or not registered, the first usable stop in order gets the focus.
    int start = from ? controls_.IndexOf(from) : -1;
    if (start < 0) {
        for (int i = 0; i < n; ++i) {
            if (usable(controls_.At(i))) {
                focus(controls_.At(i));
                return;
            }
        }
        return;
    }
    for (int step = 1; step < n; ++step) {
        // Steps wrap around the collection, with n added before the modulo going backwards; e.g. n
        // 5, start 1, step 2 back gives 4. from itself is never chosen, so with no other usable
        // stop the focus stays put.
        int i = backwards ? (start - step + n) % n : (start + step) % n;
        CGenericControl* c = controls_.At(i);
        if (usable(c)) {
            focus(c);
            return;
        }
    }
}

// ---- Closing ----

bool CGenericDialog::OnOK() {
    {
        // With closed_ set, PostUserCode refuses any later code.
        std::lock_guard lock(ready_mutex_);
        ready_ = false;
        closed_ = true;
    }
    if (dialog_window_) {
        // The work area is remembered so that SetClientSize can place the next dialog on the same
        // monitor.
        g_LastClosedWorkArea.area = WorkAreaOf(dialog_window_);
        g_LastClosedWorkArea.valid = true;
    }
    return true;
}

bool CGenericDialog::OnCancel(bool) {
    // Cancel closes through the dialog's own OK step, whatever the argument.
    return CGenericDialog::OnOK();
}

CSDKValue CGenericDialog::CopyParameterEntry(uint64_t key) const {
    const CSDKValue* entry = FindParameterEntry(key);
    // A missing entry gives a default-constructed value.
    return entry ? *entry : CSDKValue();
}

CSDKValue* CGenericDialog::FindParameterEntry(uint64_t key) const {
    // The list comes from the application pointer given at construction; without a list there is
    // no entry.
    CSDKValueList* list = sk::CurrentValueList(application_);
    return list ? list->Find(key) : nullptr;
}

void CGenericDialog::CloseWithOK() {
    // Result 1 means OK and 2 cancel; RunModal treats only 1 as OK.
    if (OnOK()) EndWithResult(1);
}

void CGenericDialog::CancelAndClose() {
    if (OnCancel(false)) EndWithResult(2);
}

void CGenericDialog::EndWithResult(int code) {
    result_ = code;
    WindowSystem* ui = Ui();
    if (ui == nullptr || dialog_window_ == 0) return;
    // An owned dialog that is not system modal enables its owner again and makes it active before
    // its own window is destroyed.
    if (!IsSystemModal() && !IsTopLevel() && owner_window_ != 0) {
        ui->EnableWindow(owner_window_, true);
        ui->SetActiveWindow(owner_window_);
    }
    HWND w = dialog_window_;
    // User data and handles are cleared before DestroyWindow, so messages during destruction find
    // no dialog, and RunModal's loop ends once the window is gone.
    ui->SetUserData(w, 0);
    dialog_window_ = 0;
    SetWindowHandle(0);
    ui->DestroyWindow(w);
}

void CGenericDialog::ActivateOwner() {
    if (Ui() && owner_window_) Ui()->SetActiveWindow(owner_window_);
}

void CGenericDialog::ForceForeground() {
    if (Ui() && dialog_window_) Ui()->SetForegroundWindow(dialog_window_);
}

bool CGenericDialog::OpenFileA(const std::string& path_or_address) {
    // An empty path opens nothing and counts as a failure.
    if (path_or_address.empty()) return false;
    return g_Spawn({"xdg-open", path_or_address});
}

bool CGenericDialog::OpenUrl(const std::u16string& file_name) {
    std::string name = platform::Utf16ToUtf8(file_name);
    // Only a bare name is taken: one with a slash, or "..", is refused, so the lookup stays in the
    // two folders.
    if (name.empty() || name.find('/') != std::string::npos || name == "..") return false;
    std::string folder = platform::ModulePath();
    auto cut = [](std::string* p) {
        auto slash = p->find_last_of('/');
        *p = slash == std::string::npos ? std::string() : p->substr(0, slash);
    };
    // The folder holding the module is tried first, then its parent.
    cut(&folder);
    struct stat st;
    if (::stat((folder + "/" + name).c_str(), &st) != 0) cut(&folder);
    // A file in neither place is not found: nothing to open.
    if (::stat((folder + "/" + name).c_str(), &st) != 0) return false;
    return g_Spawn({"xdg-open", folder + "/" + name});
}

// ---- User codes ----

bool CGenericDialog::PostUserCode(unsigned code) {
    std::lock_guard lock(ready_mutex_);
    // After closing, codes are refused; before the window is ready they go into a set, so a
    // repeated code runs once and codes replay in ascending order.
    if (closed_) return false;
    // A ready dialog gets the code at once as WM_USER, with the code in wParam.
    if (ready_ && post_) return post_(dialog_window_, platform::WM_USER, code, 0);
    queued_codes_.insert(code);
    return true;
}

// ---- Window creation ----

namespace {
std::function<void(const std::u16string&)> g_CreationFailureReporter;
}  // namespace

void SetDialogCreationFailureReporter(std::function<void(const std::u16string&)> reporter) {
    g_CreationFailureReporter = std::move(reporter);
}

void ReportDialogCreationFailure(const std::u16string& reason) {
    if (reason.empty()) return;  // no text for the error: nothing is shown
    std::u16string text = sk::UiText(sk::kTextRestartFormat);
    // Only the first %s is replaced, and the text is cut to 1000 UTF-16 units.
    const std::size_t at = text.find(u"%s");
    if (at != std::u16string::npos) text.replace(at, 2, reason);
    if (text.size() > 1000) text.resize(1000);
    // An installed reporter takes the text in place of the message box.
    if (g_CreationFailureReporter) {
        g_CreationFailureReporter(text);
        return;
    }
    if (WindowSystem* ui = Ui())
        platform::MessageBox(*ui, 0, text, u"Silkenshade 4", platform::MB_ICONINFORMATION);
}

HWND CGenericDialog::CreateDialogWindow(CGenericControl* owner, const char16_t* title, bool modal,
                                        bool resizable, bool show_now) {
    WindowSystem* ui = Ui();
    if (ui == nullptr) return 0;
    std::uint32_t base = (modal || title != nullptr) ? 0x82C0084Cu : 0x8200084Cu;
    std::uint32_t style = base | (modal ? 0x80u : 0u) | (resizable ? 0xD0000u : 0u) |
                          (start_maximized_ ? platform::WS_MAXIMIZE : 0u);
    // Without an owner control, the window that is active now becomes the owner.
    owner_window_ = owner ? owner->GetDialogWindow() : ui->GetActiveWindow();
    platform::CreateParams p;
    // The maximize bit is kept out of creation; a maximized start is shown through
    // SW_SHOWMAXIMIZED instead.
    p.style = style & ~platform::WS_MAXIMIZE;
    p.rect = {100, 100, 700, 500};
    p.parent = owner_window_;
    p.proc = &CGenericDialog::DialogProc;
    p.class_name = u"#32770";
    p.text = title ? title : u"";
    HWND hwnd = ui->CreateWindowEx(p);
    if (hwnd == 0) {
        ReportDialogCreationFailure(ui->GetLastErrorText());
        return 0;
    }
    ui->SetUserData(hwnd, reinterpret_cast<platform::LParam>(this));
    ui->SendMessage(hwnd, platform::WM_INITDIALOG, 0, reinterpret_cast<platform::LParam>(this));
    // If handling WM_INITDIALOG closed the window, creation counts as failed.
    if (!ui->IsWindow(hwnd)) return 0;
    if (show_now) {
        ui->ShowWindow(hwnd, start_maximized_ ? static_cast<int>(WindowSystem::SW_SHOWMAXIMIZED)
                                              : static_cast<int>(WindowSystem::SW_SHOW));
        ui->UpdateWindow(hwnd);
    }
    return hwnd;
}

void CGenericDialog::InitDialogWindow(HWND hwnd) {
    dialog_window_ = hwnd;
    SetWindowHandle(hwnd);
    // The post handle is taken here, on the UI thread, and PostUserCode uses it once ready_ is
    // set.
    post_ = Ui()->PostHandle();
    OnInitDialog();
    // Queued codes are taken under the lock and replayed outside it, so OnUserCode can post
    // further codes without waiting on the same mutex; those go straight to the window.
    std::set<unsigned> codes;
    {
        std::lock_guard lock(ready_mutex_);
        ready_ = true;
        codes.swap(queued_codes_);
    }
    for (unsigned code : codes) OnUserCode(code);
    // Replaying codes may have closed the window, so it is checked again.
    if (Ui() == nullptr || !Ui()->IsWindow(hwnd)) return;
    Ui()->SetUserData(hwnd, reinterpret_cast<platform::LParam>(this));
    Ui()->SetClassStyle(hwnd, Ui()->GetClassStyle(hwnd) | platform::CS_DBLCLKS);
    // A dialog of fixed size starts with the focus on its OK item.
    if (!resizable_) Ui()->SetFocus(Ui()->GetDlgItem(hwnd, platform::IDOK));
}

bool CGenericDialog::CreateModeless(CGenericControl* owner, const char16_t* title, bool resizable) {
    resizable_ = resizable;
    modeless_ = true;
    HWND hwnd = CreateDialogWindow(owner, title, false, resizable, false);
    if (hwnd == 0) return false;
    OnWindowCreated();
    return true;
}

bool CGenericDialog::RunModal(CGenericControl* owner, const char16_t* title, bool resizable) {
    WindowSystem* ui = Ui();
    if (ui == nullptr) return false;
    // The scale is set when a modal run starts, from the screen dpi over 96; e.g. 144 dpi gives
    // 1.5 on both axes.
    g_DpiScaleX = static_cast<float>(ui->ScreenDpi()) / 96.0f;
    g_DpiScaleY = static_cast<float>(ui->ScreenDpi()) / 96.0f;
    resizable_ = resizable;
    HWND hwnd = CreateDialogWindow(owner, title, true, resizable, true);
    if (hwnd == 0) return false;
    if (IsTopLevel()) {
        sk::InstallResourceImages();  // the icon is one of the embedded images
        ui->GetBackend().SetNativeIcon(hwnd, 101);
    }
    OnWindowCreated();
    HWND owner_dialog = owner_window_;
    // The owner stays disabled for the whole run and is enabled again after it.
    if (!IsTopLevel() && owner_dialog != 0) ui->EnableWindow(owner_dialog, false);

    while (ui->IsWindow(hwnd)) {
        Msg msg;
        // A false GetMessage means a quit: it is posted again so every outer loop ends too, and
        // result_ keeps its value.
        if (!ui->GetMessage(&msg)) {
            // A quit ends the run, the result staying, and every run around it.
            ui->PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        bool consumed = false;
        RouteModalMessage(msg, &consumed);
    }
    // A window still alive after the loop, as after a quit, is destroyed here.
    if (ui->IsWindow(hwnd)) {
        ui->SetUserData(hwnd, 0);
        ui->DestroyWindow(hwnd);
        dialog_window_ = 0;
        SetWindowHandle(0);
    }
    // Only result 1 counts as OK; any other value, including none after a quit, goes to
    // OnClosedWithCancel.
    if (result_ == 1) {
        OnClosedWithOK();
    } else {
        OnClosedWithCancel();
    }
    if (owner != nullptr) {
        if (!IsTopLevel() && owner_dialog != 0) {
            ui->EnableWindow(owner_dialog, true);
            ui->SetActiveWindow(owner_dialog);
        }
        // An owner that is a container has its children enabled again.
        if (auto* container = dynamic_cast<CGenericContainer*>(owner))
            container->EnableChildren(true);
    }
    return result_ == 1;
}
