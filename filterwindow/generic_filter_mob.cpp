/*
 * Serves as the base filter window between the host's session, its preferences and the controls.
 * Every change of values goes through RecordValues. It compares a snapshot of the session's values
 * with referenceValues_, pushes a history entry for the changes that flags mark as recorded,
 * refreshes the preview when needed, and then makes the snapshot the new reference. Undo, redo and
 * history selection move the history, re-base the reference and record again. Window size, place
 * and view mode are read from preferences at OnInitDialog and stored on OK or Cancel. Action codes
 * and shortcut keys map to view modes, zoom, slider steps and bracketing; holding Alt turns Cancel
 * into a reset that keeps the window open.
 */
#include "filterwindow/generic_filter_mob.h"

#include <cmath>
#include <string>

#include "platform/ui/types.h"
#include "platform/ui/window_system.h"
#include "settings/ui_texts.h"
#include "toolkit/buttons.h"
#include "toolkit/value_controls.h"
#include "toolkit/value_holder.h"
#include "viewer/image_viewer.h"

using platform::WindowSystem;

bool RecordedInHistory(uint32_t flags) {
    // Bit 0x10 forces recording. Otherwise an entry is recorded only when none of the low 16 bits
    // and not bit 0x100000 are set: flags 0 are recorded, while 0x20 and 0x100000 are not.
    return (flags & 0x10u) != 0 || (flags & 0x10FFFFu) == 0;
}
bool RefreshesPreview(uint32_t flags) {
    // Works the same way with bit 0x40 and bit 0x400000. For example, flags 0x10 are recorded in
    // history but do not refresh the preview.
    return (flags & 0x40u) != 0 || (flags & 0x40FFFFu) == 0;
}
bool PropagatedThroughHistory(uint32_t flags) {
    return (flags & 0x100000u) != 0;
}

namespace {

// Usage events go only at the reporting levels their catalogue names.
bool LevelIn(int level, int lowest, int highest) {
    return level >= lowest && level <= highest;
}

int PreferenceValue(const CPreferences& preferences, const char (&id)[5]) {
    // A missing preference reads as 0.
    const CSDKValue* e = preferences.Find(ParamIdOf(id));
    return e ? e->GetValue() : 0;
}

void StorePreferenceValue(CPreferences& preferences, const char (&id)[5], int value) {
    // A missing preference is not created, so the write is dropped.
    if (CSDKValue* e = preferences.Find(ParamIdOf(id))) e->SetValue(value);
}

// The four letters of a key, most significant first.
std::u16string KeyLetters(uint64_t key) {
    std::u16string s;
    // Bits 24-31 become the first character and bits 0-7 the last; higher bits are dropped.
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<char16_t>((key >> shift) & 0xFF));
    return s;
}

std::u16string Decimal(int32_t v) {
    // Digits and minus sign are ASCII, so widening each char to char16_t is enough.
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

}  // namespace

CGenericFilterMob::CGenericFilterMob(CFilterWindowHost& host)
    : CGenericDialog(host.GetApplicationObject()), host_(host) {}

CSDKValue* CGenericFilterMob::FindParameterEntry(uint64_t key) const {
    return host_.GetSession().GetValueList()->Find(key);
}

CGenericFilterMob::~CGenericFilterMob() {
    if (viewer_ != nullptr) viewer_->Invalidate(false, false);
}

void CGenericFilterMob::EnableChildren(bool on) {
    // Turning the children on makes every bound control show its setting again; focus then goes to
    // the viewer.
    CGenericDialog::EnableChildren(on);
    if (on) SettingsChanged(true);
    Invalidate(false, true);
    if (viewer_ != nullptr) viewer_->SetFocus();
}

bool CGenericFilterMob::CanUndo() const {
    return host_.GetSession().GetHistory()->CanUndo();
}

bool CGenericFilterMob::CanRedo() const {
    return host_.GetSession().GetHistory()->CanRedo();
}

void CGenericFilterMob::AfterHistoryMoved() {
    // The reference is set to the current values before recording, so RecordValues finds no change
    // and pushes nothing. Because nothing changed, it still refreshes the preview.
    SettingsChanged(true);
    referenceValues_.AssignFromValueList(*host_.GetSession().GetValueList());
    RecordValues(updateCode_, true, false);
}

void CGenericFilterMob::Undo() {
    if (!CanUndo()) return;
    // The event goes only at usage levels 3 to 5. If the history's Undo fails, neither the
    // controls nor the preview are refreshed.
    if (LevelIn(host_.UsageLevel(), 3, 5)) host_.ReportUsageEvent(u"sk_un_re", {{u"btn", u"undo"}});
    if (!host_.GetSession().GetHistory()->Undo(1)) return;
    AfterHistoryMoved();
}

void CGenericFilterMob::Redo() {
    if (!CanRedo()) return;
    if (LevelIn(host_.UsageLevel(), 3, 5)) host_.ReportUsageEvent(u"sk_un_re", {{u"btn", u"redo"}});
    if (!host_.GetSession().GetHistory()->Redo(1)) return;
    AfterHistoryMoved();
}

void CGenericFilterMob::SelectHistoryState(int index) {
    // Unlike Undo and Redo, the event is reported only after Select has succeeded.
    if (!host_.GetSession().GetHistory()->Select(index)) return;
    if (LevelIn(host_.UsageLevel(), 3, 5)) host_.ReportUsageEvent(u"sk_un_re", {{u"btn", u"goto"}});
    AfterHistoryMoved();
}

void CGenericFilterMob::OnValuesChanged(CGenericControl*, int code, bool redraw) {
    RecordValues(code, redraw, true);
}

void CGenericFilterMob::RecordValues(int code, bool redraw, bool settingsChanged) {
    // Does nothing while GetAuxValue is false; updateCode_ is not touched then.
    if (!GetAuxValue()) return;
    updateCode_ = code;
    // Every value-bound control shows its setting anew: a change may have moved others than
    // the one that made it (the automatic mask's status, a reset, a preset).
    if (settingsChanged) SettingsChanged(true);
    CSession& session = host_.GetSession();
    CSDKValueList& current = *session.GetValueList();
    CHistory& history = *session.GetHistory();
    for (const CSDKValue& e : current)
        if (PropagatedThroughHistory(e.flags)) history.PropagateValue(e.key);
    if (redraw) RedrawPreviews();

    CSDKValueDataList snapshot;
    snapshot.AssignFromValueList(current);
    CHistoryEntry state;
    state.values = snapshot;
    bool anyChange = false;
    bool refilter = false;
    // Only keys in the reference are compared. A key that is new in the snapshot is ignored, and
    // one that has vanished is skipped.
    for (const CSDKValueData& old : referenceValues_) {
        const CSDKValueData* now = snapshot.Find(old.key);
        if (now == nullptr || CSDKValueData::EqualValues(old, *now)) continue;
        anyChange = true;
        const CSDKValue* schema = current.Find(old.key);
        // A changed key without a schema entry counts as a change but is neither recorded nor
        // makes the preview refilter.
        if (schema == nullptr) continue;
        if (RecordedInHistory(schema->flags)) {
            HistoryChange change;
            change.newValue.AssignData(*now);
            // The previous value keeps its 32-bit pattern zero-extended, so -1 becomes 0xFFFFFFFF.
            change.previousValue = static_cast<uint64_t>(static_cast<uint32_t>(old.GetValue()));
            change.name = schema->name;
            if (schema->group >= 0)
                if (const CSDKValue* group = current.Find(static_cast<uint64_t>(schema->group)))
                    change.groupName = group->name;
            state.changes.push_back(std::move(change));
        }
        if (RefreshesPreview(schema->flags)) refilter = true;
    }
    // A history entry is pushed only when some change is recorded; it carries the whole snapshot
    // along with the changes.
    if (!state.changes.empty()) {
        history.Push(state);
        // At level 5 the event has one pair per change, its key's letters mapped to the new value
        // in decimal.
        if (host_.UsageLevel() == 5) {
            std::map<std::u16string, std::u16string> params;
            for (const HistoryChange& c : state.changes)
                params[KeyLetters(c.newValue.key)] = Decimal(c.newValue.GetValue());
            host_.ReportUsageEvent(u"sk_hst", params);
        }
    }
    // The preview is refreshed on the first record (empty reference), on any refiltering change,
    // or when nothing changed at all. A change only to entries flagged 0x10 is recorded but skips
    // the refresh.
    if (referenceValues_.empty() || refilter || !anyChange) RefreshPreview(snapshot);
    // The next call then compares against these values.
    referenceValues_.AssignFromValueList(current);
    AfterValuesRecorded();
}

void CGenericFilterMob::RebaseHistory() {
    // The current values become both the comparison base and the history's initial values, so the
    // next record sees no change.
    CSession& session = host_.GetSession();
    referenceValues_.AssignFromValueList(*session.GetValueList());
    session.GetHistory()->GetInitialValues().AssignFromValueList(*session.GetValueList());
}

void CGenericFilterMob::LoadWindowSettings() {
    const CPreferences& p = host_.GetPreferences();
    maximised_ = PreferenceValue(p, "prWz") == 1;
    clientWidth_ = PreferenceValue(p, "prWw");
    // Missing preferences read as 0. Only a stored -1 for Y stops OnInitDialog from moving the
    // window.
    clientHeight_ = PreferenceValue(p, "prWh");
    windowX_ = PreferenceValue(p, "prWx");
    windowY_ = PreferenceValue(p, "prWy");
    previewMode_ = PreferenceValue(p, "prPm");
    SetViewMode(PreferenceValue(p, "prPs"));
    replacePreviews_ = PreferenceValue(p, "prBc");
}

void CGenericFilterMob::SaveWindowSettings() {
    CPreferences& p = host_.GetPreferences();
    const bool maximised = IsMaximized();
    StorePreferenceValue(p, "prWz", maximised ? 1 : 0);
    // Width and height are stored only while the window is not maximised, so the last normal size
    // survives a maximised close.
    if (!maximised) {
        const Rect size = GetSizeRect();
        StorePreferenceValue(p, "prWw", size.Width());
        StorePreferenceValue(p, "prWh", size.Height());
    }
    // The place is kept in screen pixels, the unit MoveToPoint restores it in, so that the
    // window opens where it was closed at any scale (the dialog's GetWindowRect answers units).
    Rect window;
    WindowSystem* ui = Ui();
    if (GetDialogWindow() == 0 || ui == nullptr || !ui->GetWindowRect(GetDialogWindow(), &window))
        window = GetWindowRect();
    StorePreferenceValue(p, "prWx", window.left);
    StorePreferenceValue(p, "prWy", window.top);
    StorePreferenceValue(p, "prPm", previewMode_);
    StorePreferenceValue(p, "prPs", GetViewMode());
}

void CGenericFilterMob::OnInitDialog() {
    const CPreferences& p = host_.GetPreferences();
    // These entries are read for their minimum and maximum, which become the window's size limits.
    const CSDKValue* width = p.Find(ParamIdOf("prWw"));
    const CSDKValue* height = p.Find(ParamIdOf("prWh"));
    LoadWindowSettings();
    SetRootGroup(nullptr);
    CreateContent();
    if (width != nullptr && height != nullptr) {
        // Rounds half up after DPI scaling; for example, a minimum of 600 at scale 1.5 gives 900.
        auto scaled = [](int v, float s) { return static_cast<int>(v * s + 0.5f); };
        SetSizeLimits(scaled(width->minimum, g_DpiScaleX), scaled(height->minimum, g_DpiScaleY),
                      scaled(width->maximum, g_DpiScaleX), scaled(height->maximum, g_DpiScaleY));
    }
    CreateWindows(true);
    if (maximised_) {
        SetStartMaximized(true);
    } else if (clientWidth_ > 0 && clientHeight_ > 0) {
        SetClientSize(clientWidth_, clientHeight_, true);
    }
    // A Y of 0 is a real position; only -1 leaves the window where it was created.
    if (windowY_ != -1) MoveToPoint(windowX_, windowY_);
    const Rect size = GetSizeRect();
    OnSizeChanged(size.Width(), size.Height());
    OnSizeSettled();
    // The reference is still empty here, so this first record always refreshes the preview.
    RecordValues(updateCode_, false, true);
    RestoreFocus();
    // The history's initial values are taken after the first record, once the window's own setup
    // has settled.
    host_.GetSession().GetHistory()->GetInitialValues().AssignFromValueList(
        *host_.GetSession().GetValueList());
}

bool CGenericFilterMob::OnOK() {
    // The hook and the settings save both run before the base class closes the window.
    BeforeOKHook();
    SaveWindowSettings();
    return CGenericDialog::OnOK();
}

bool CGenericFilterMob::OnCancel(bool from_close) {
    // Closing the window, or Cancel without Alt, saves and closes. With Alt held, Cancel restores
    // the values the session stored and returns false.
    if (from_close || !altResetMode_) {
        SaveWindowSettings();
        return CGenericDialog::OnCancel(from_close);
    }
    // "Reset": back to the values the window opened with; the window stays open.
    CSession& session = host_.GetSession();
    for (CSDKValue& e : *session.GetValueList())
        if (const CSDKValueData* stored = session.GetValueDataList()->Find(e.key)) {
            e.values = stored->values;
            e.currentIndex = stored->currentIndex;
        }
    RecordValues(0, false, true);
    RestoreFocus();
    // If Alt was released during the reset, or there is no viewer, Cancel gets its normal caption
    // back.
    if (viewer_ == nullptr || !viewer_->IsAltKeyDown()) OnAltKeyUp();
    return false;
}

void CGenericFilterMob::OnAltKeyDown() {
    // The flag makes repeated key-down events change the caption only once.
    if (altResetMode_) return;
    altResetMode_ = true;
    if (CGenericControl* cancel = GetCancelButton()) {
        // The tip names what the button does now, as its caption does.
        cancel->SetText(g_UiTexts(177).c_str());
        cancel->SetTooltipText(g_UiTexts(177).c_str());
        cancel->Invalidate(false, true);
    }
}

void CGenericFilterMob::OnAltKeyUp() {
    if (!altResetMode_) return;
    altResetMode_ = false;
    if (CGenericControl* cancel = GetCancelButton()) {
        cancel->SetText(g_UiTexts(145).c_str());
        cancel->SetTooltipText(g_UiTexts(145).c_str());
        cancel->Invalidate(false, true);
    }
}

void CGenericFilterMob::OnCommand3() {
    host_.ShowHelp();
    RestoreFocus();
}

void CGenericFilterMob::OnCommand4() {
    host_.ShowAbout();
    RestoreFocus();
}

void CGenericFilterMob::OnCommand7() {
    const Rect size = GetSizeRect();
    OnSizeChanged(size.Width(), size.Height());
    RestoreFocus();
}

void CGenericFilterMob::SetViewModeFromCommand(int32_t mode) {
    // Each view button that exists is refreshed and invalidated before the viewer switches its
    // split and updates.
    SetViewMode(mode);
    for (CGenericControl* b : {fullWindowButton_, splitHorizontalButton_, splitVerticalButton_})
        if (b != nullptr) {
            b->Refresh();
            b->Invalidate(true, false);
        }
    if (viewer_ != nullptr) {
        viewer_->SetSplitMode(mode);
        viewer_->UpdateView();
    }
}

void CGenericFilterMob::StepSlider(CGenericControl* sender, ControlActionCode code) {
    auto* slider = dynamic_cast<CFilterTrackBar*>(sender);
    if (slider == nullptr) return;
    RestoreFocus();
    // Code 40080 resets the value, 40081 steps it by +10 and 40082 by -10. A reset records with
    // updateCode_, a step with the slider's own update code.
    if (code == 40080)
        slider->ResetValue();
    else
        slider->StepValue(code == 40081 ? 10 : -10);
    slider->Refresh();
    slider->SetFocus();
    RecordValues(code == 40080 ? updateCode_ : slider->GetUpdateCode(), false, true);
}

bool CGenericFilterMob::OnBracketingCode(CGenericControl* sender, ControlActionCode code) {
    const BracketingOptions options{0, replacePreviews_};
    if (code >= 40011 && code <= 40015) {
        // Codes 40011 to 40015 repeat recent runs 0 to 4, so 40013 uses index 2; a code beyond the
        // list is taken without any action.
        const auto n = static_cast<int32_t>(code - 40011);
        if (recentBracketing_.Count() > n) {
            const CParameterBracketingMob& run = recentBracketing_.At(n);
            RunBracketing(static_cast<uint64_t>(run.parameter), run.previews, run.step, options);
        }
        return true;
    }
    if (code == 40025) {
        recentBracketing_.Clear();
        SettingsChanged(true);
        return true;
    }
    struct Row {
        ControlActionCode first, last;
        int32_t previews, stepUnit;
    };
    // The step is the code's 1-based place in its row times the row's step unit: 40048 gives 5
    // previews with step 10, and 40063 gives 3 previews with step 6.
    static const Row kRows[] = {{40041, 40046, 3, 5}, {40047, 40050, 5, 5}, {40051, 40053, 7, 5},
                                {40061, 40065, 3, 2}, {40066, 40069, 5, 2}, {40070, 40072, 7, 2}};
    for (const Row& row : kRows) {
        if (code < row.first || code > row.last) continue;
        // Only a value-bound control with a setting names the parameter.
        auto* holder = dynamic_cast<CValueHolder*>(sender);
        CSDKValue* entry = holder != nullptr ? holder->GetEntry() : nullptr;
        if (entry != nullptr)
            RunBracketing(entry->key, row.previews,
                          row.stepUnit * static_cast<int32_t>(code - row.first + 1), options);
        return true;
    }
    // Gap codes such as 40016 to 40024 return false here and fall through to the switch below.
    return false;
}

bool CGenericFilterMob::OnControlAction(CGenericControl* sender, void* data,
                                        ControlActionCode code) {
    // The data is taken as the zoom anchor point; shortcut keys pass null.
    const Point* point = static_cast<const Point*>(data);
    if ((code >= 40011 && code <= 40025) || (code >= 40041 && code <= 40072))
        if (OnBracketingCode(sender, code)) return true;
    switch (code) {
        case 111:
        case 112:
        case 113:
            SetViewModeFromCommand(static_cast<int32_t>(code - 111));
            break;
        case 7136:
            // The dialog stores its choices; then the request goes to the bracketing hook.
            if (host_.ShowBracketingDialog(this)) {
                const CPreferences& p = host_.GetPreferences();
                replacePreviews_ = PreferenceValue(p, "prBc");
                RunBracketing(static_cast<uint32_t>(PreferenceValue(p, "prBp")),
                              PreferenceValue(p, "prBr"), PreferenceValue(p, "prBs"),
                              BracketingOptions{0, replacePreviews_});
            }
            break;
        case 7140:
            if (LevelIn(host_.UsageLevel(), 3, 5))
                host_.ReportUsageEvent(u"sk_abt", {{u"btn", u"info"}});
            OnCommand4();
            break;
        case 7141:
            OnCommand3();
            break;
        case 40032:
        case 40033:
        case 40034:
        case 40035:
        case 40036:
        case 40037:
        case 40091:
            if (viewer_ != nullptr) {
                static const int kZooms[] = {25, 50, 100, 200, 400, 800};
                // Codes 40032 to 40037 pick by their offset from 40032, so 40035 gives 200; code
                // 40091 gives 10.
                viewer_->SetZoom(code == 40091 ? 10 : kZooms[code - 40032], point, false);
            }
            break;
        case 40038:
            if (viewer_ != nullptr && viewer_->GetZoomPercent() < 400) viewer_->ZoomIn(point);
            break;
        case 40039:
            if (viewer_ != nullptr && viewer_->GetZoomPercent() > 10) viewer_->ZoomOut(point);
            break;
        case 40080:
        case 40081:
        case 40082:
            StepSlider(sender, code);
            break;
        case 40090:
            if (viewer_ != nullptr)
                viewer_->SetZoom(static_cast<int32_t>(viewer_->GetBestFitZoom()), point, false);
            break;
        default:
            break;
    }
    // Every code counts as handled, including unknown ones, so a derived class that falls back to
    // this method sees all codes consumed.
    return true;
}

bool CGenericFilterMob::OnShortcutKey(bool ctrl, bool shift, bool alt, std::uint32_t key) {
    using namespace platform;
    // Ctrl alone: Z undoes, Y redoes, N and S go out as action codes 40003 and 40001, and plus or
    // minus zoom.
    if (ctrl && !shift && !alt) {
        switch (key) {
            case 'Z':
                Undo();
                return true;
            case 'Y':
                Redo();
                return true;
            case 'N':
                OnControlAction(nullptr, nullptr, 40003);
                return true;
            case 'S':
                OnControlAction(nullptr, nullptr, 40001);
                return true;
            case VK_OEM_PLUS:
            case VK_ADD:
                if (viewer_ != nullptr) viewer_->ZoomIn(nullptr);
                return true;
            case VK_OEM_MINUS:
            case VK_SUBTRACT:
                if (viewer_ != nullptr) viewer_->ZoomOut(nullptr);
                return true;
            default:
                break;
        }
    }
    if (ctrl && alt && !shift && (key == 'F' || key == 'H' || key == 'V')) {
        OnControlAction(nullptr, nullptr, key == 'F' ? 111 : key == 'H' ? 112 : 113);
        return true;
    }
    // Ctrl+0 fits the image to the window and Ctrl+Alt+0 sets 100%; Shift excludes both.
    if (ctrl && !shift && (key == '0' || key == VK_NUMPAD0)) {
        if (viewer_ != nullptr)
            viewer_->SetZoom(alt ? 100 : static_cast<int32_t>(viewer_->GetBestFitZoom()), nullptr,
                             false);
        return true;
    }
    // With Alt and without Ctrl, comma and period go to their hooks. VK_OEM_4 without Shift is
    // consumed with no action, and VK_OEM_6 is consumed only without Shift.
    if (alt && !ctrl) {
        if (!shift && key == VK_OEM_COMMA) {
            OnAltComma();
            return true;
        }
        if (!shift && key == VK_OEM_PERIOD) {
            OnAltPeriod();
            return true;
        }
        if (!shift && key == VK_OEM_4) return true;
        if (key == VK_OEM_6) return !shift;
    }
    return false;
}
