#pragma once
// The base of the filter window: the dispatch of the action codes common to filter windows
// (view modes, zoom, the slider menu commands, About and help), the keyboard shortcuts, undo,
// redo and jumps in the session's history with the recording of every change, the window's
// placement from and into the preferences, and the Alt "Reset" mode of the Cancel button.
#include <cstdint>
#include <vector>

#include "filterwindow/filter_window_host.h"
#include "toolkit/generic_dialog.h"

class CImageViewer;

// The options of a bracketing request: a reserved byte (always 0) and whether the new
// previews replace the open ones.
struct BracketingOptions {
    uint8_t reserved = 0;
    int32_t replacePreviews = 0;
};

// One recent bracketing run.
struct CParameterBracketingMob {
    int64_t parameter = 0;
    int32_t previews = 0;
    int32_t step = 0;
};

// The recent bracketing runs, at most `capacity` of them.
class CBracketingMobList {
  public:
    explicit CBracketingMobList(int32_t capacity) : capacity_(capacity) {}
    int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
    int32_t Capacity() const { return capacity_; }
    const CParameterBracketingMob& At(int32_t i) const { return entries_[static_cast<size_t>(i)]; }
    // Adds a run at the end; nothing when the list is full.
    bool Add(const CParameterBracketingMob& run) {
        if (Count() >= capacity_) return false;
        entries_.push_back(run);
        return true;
    }
    void Clear() { entries_.clear(); }

  private:
    int32_t capacity_;
    std::vector<CParameterBracketingMob> entries_;
};

class CGenericFilterMob : public CGenericDialog {
  public:
    explicit CGenericFilterMob(CFilterWindowHost& host);
    ~CGenericFilterMob() override;

    // Hooks of a filter window.
    virtual void BeforeOKHook() = 0;
    virtual void RefreshPreview(const CSDKValueDataList& values) = 0;
    virtual CImageViewer* GetViewer() = 0;
    virtual void RedrawPreviews() {}
    virtual void CancelColorPick() = 0;
    virtual bool IsPickIdle() = 0;
    virtual bool IsPickingColor() { return false; }
    virtual bool IsPreviewModeOn() const { return previewMode_ == 1; }
    virtual void LoadWindowSettings();
    virtual void SaveWindowSettings();
    virtual bool IsCommandEnabled(ControlActionCode code) = 0;
    virtual bool IsCommandChecked(ControlActionCode code) = 0;
    virtual int32_t GetMaskPreviewMode() { return 0; }
    virtual void SetMaskToggle(bool) {}
    virtual void OnAltComma() {}
    virtual void OnAltPeriod() {}
    virtual void SetViewMode(int32_t mode) { viewMode_ = mode; }
    virtual int32_t GetViewMode() { return viewMode_; }
    // Called after every recording of the values (a change, undo, redo or jump).
    virtual void AfterValuesRecorded() {}
    // A bracketing request: a series of previews of one setting at evenly spaced values. This
    // system shows no preview tabs, so the request produces nothing.
    virtual void RunBracketing(uint64_t parameter, int32_t previews, int32_t step,
                               const BracketingOptions& options) {
        (void)parameter;
        (void)previews;
        (void)step;
        (void)options;
    }
    // The control states after the settings changed; with refreshBound every value-bound
    // control shows its setting anew.
    virtual void SettingsChanged(bool refreshBound) {
        OnSettingsChanged();
        if (refreshBound) RefreshBoundControls();
    }

    // Dialog overrides.
    void EnableChildren(bool on) override;
    void Undo() override;
    void Redo() override;
    void SelectHistoryState(int index) override;
    bool CanUndo() const override;
    bool CanRedo() const override;
    void OnValuesChanged(CGenericControl* sender, int code, bool redraw) override;
    void OnInitDialog() override;
    bool OnOK() override;
    bool OnCancel(bool from_close) override;
    void OnCommand3() override;
    void OnCommand4() override;
    void OnCommand7() override;
    bool OnShortcutKey(bool ctrl, bool shift, bool alt, std::uint32_t key) override;
    void OnAltKeyDown() override;
    void OnAltKeyUp() override;
    bool OnControlAction(CGenericControl* sender, void* data, ControlActionCode code) override;
    CGenericContainer* GetButtonParent() override { return buttonGroup_; }
    bool IsTopLevel() const override { return true; }
    CSDKValue* FindParameterEntry(uint64_t key) const override;

    // The values changed by the user, recorded into the history and, when they call for it,
    // filtered again in the preview. code is kept as the window's update code.
    void RecordValues(int code, bool redraw, bool settingsChanged);

    CFilterWindowHost& Host() const { return host_; }
    bool IsAltResetMode() const { return altResetMode_; }
    int GetUpdateCode() const { return updateCode_; }
    const CSDKValueDataList& ReferenceValues() const { return referenceValues_; }
    // Starts the history afresh from the current values (another image became current): the
    // next change is compared with them, and undo goes back no further.
    void RebaseHistory();
    int ClientWidth() const { return clientWidth_; }
    CBracketingMobList& RecentBracketing() { return recentBracketing_; }
    int ClientHeight() const { return clientHeight_; }

  protected:
    void SetViewModeFromCommand(int32_t mode);
    void StepSlider(CGenericControl* sender, ControlActionCode code);
    void AfterHistoryMoved();
    // The bracketing codes: recent runs (40011-40015), emptying them (40025) and the steps of
    // the sending slider's setting (40041-40053, 40061-40072).
    bool OnBracketingCode(CGenericControl* sender, ControlActionCode code);

    CImageViewer* viewer_ = nullptr;
    CGenericContainer* settingsColumn_ = nullptr;
    CGenericContainer* previewArea_ = nullptr;
    CGenericContainer* buttonGroup_ = nullptr;
    CGenericControl* fullWindowButton_ = nullptr;
    CGenericControl* splitHorizontalButton_ = nullptr;
    CGenericControl* splitVerticalButton_ = nullptr;

  private:
    CFilterWindowHost& host_;
    bool altResetMode_ = false;
    int32_t previewMode_ = 1;
    int32_t viewMode_ = 0;
    int32_t replacePreviews_ = 0;
    CBracketingMobList recentBracketing_{5};
    int updateCode_ = 0;
    CSDKValueDataList referenceValues_;
    bool maximised_ = false;
    int clientWidth_ = 0, clientHeight_ = 0, windowX_ = -1, windowY_ = -1;
};

// Flags of a setting's schema entry that decide its part in the history and the preview.
bool RecordedInHistory(uint32_t flags);
bool RefreshesPreview(uint32_t flags);
bool PropagatedThroughHistory(uint32_t flags);
