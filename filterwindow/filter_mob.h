#pragma once
// The filter window: the settings column with the preset row and the SMOOTHING, Portrait Fill
// Light, Masking and Enhancements panels, the preview with its zoom bar and view-mode buttons,
// the undo/redo control, OK and Cancel, and the image strip column. Every value-bound control
// is bound to an entry of the session's current value list.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filterwindow/filter_sliders.h"
#include "filterwindow/generic_filter_mob.h"
#include "filterwindow/history_list.h"
#include "filterwindow/preset_button.h"
#include "toolkit/buttons.h"
#include "toolkit/param_group.h"
#include "toolkit/spin_dropdown.h"

class CImageSKView;
class CImageViewerZoom;
class CImageMaskView;
class CImgBtnContainer;
class CFilterPresetDropDown;
class CFilterColorPicker;
class CSkinColorSampleBox;
class CSilkenshadeFilterMobPostUpdateTimer;

// A check box drawn as a button face (its image, text and checked look).
class CImageCheckbox : public CFilterCheckbox {
  public:
    using CFilterCheckbox::CFilterCheckbox;
    void Paint(ControlDraw& draw) override;
};

// Reads "On" while checked and "Off" otherwise.
class COnOffCheckBox : public CImageCheckbox {
  public:
    COnOffCheckBox(CGenericContainer* parent, const char16_t* text, CSDKValue* entry);
    void Paint(ControlDraw& draw) override;
    // The caption in the colour that reads on the face: dark on the light face of "On".
    void DrawContent(ControlDraw& draw, const Rect& rect) override;
};

// Reads "AutoMask On" while checked and "AutoMask Off" otherwise.
class CAutoMaskCheckBox : public CImageCheckbox {
  public:
    CAutoMaskCheckBox(CGenericContainer* parent, const char16_t* text, CSDKValue* entry);
    void Paint(ControlDraw& draw) override;
    // Switches between "Auto" (1) and "Custom" (2), then sends its action.
    void OnClick(Point point) override;
    // The state the last click chose (0 before any click).
    int32_t ChosenValue() const { return chosen_; }

  private:
    int32_t chosen_ = 0;
};

// The Pick and Expand buttons: on the Silver theme a pressed one shows its image of the 11000
// range (10008 becomes 11008), which reads on the light face.
class CPickerButton : public CImageCheckbox {
  public:
    using CImageCheckbox::CImageCheckbox;
    void Paint(ControlDraw& draw) override;
};

// The undo/redo control: Redo and Undo step buttons over the session's history, and the list
// of its states, which jumps to the state chosen.
class CUndoRedoDropDown : public CSpinDropDown {
  public:
    CUndoRedoDropDown(CGenericContainer* parent, const char16_t* text, CGenericDialog* owning);
    void StepForward() override;
    void StepBack() override;
    bool CanStepForward() override;
    bool CanStepBack() override;
    void OnListCreated(CFilterParamGroup* list) override;
    void FillList() override;
    void ShowList(bool open) override;
    void OnItemSelected(TreeItem* item, bool closing) override;
    // After a recorded change, undo, redo or jump: the step buttons, and the list when it is
    // open (it is filled again whenever it opens).
    void HistoryChanged();
    const CHistoryTreeItemDrawer& Drawer() const { return drawer_; }

  private:
    CGenericDialog* dialog_;
    CHistoryTreeItemDrawer drawer_;
    bool opening_ = false;
    bool changedWhileOpening_ = false;
};

// The preview, its zoom bar, the three view-mode check boxes and the split mode they share.
struct PreviewLink {
    CImageSKView* preview = nullptr;
    CImageViewerZoom* zoomBar = nullptr;
    CImageCheckbox* fullWindow = nullptr;
    CImageCheckbox* splitHorizontal = nullptr;
    CImageCheckbox* splitVertical = nullptr;
    int32_t splitMode = 0;
};

// Builds the preview area into the parent: the preview, the bottom band with the zoom bar and
// the view-mode buttons (into buttons, or a new group of the band when null).
void BuildPreviewArea(PreviewLink& link, CFilterParamGroup* buttons, CFilterParamGroup* parent,
                      bool withZoomBar);

class CSilkenshadeFilterMob : public CGenericFilterMob {
  public:
    explicit CSilkenshadeFilterMob(CFilterWindowHost& host);
    ~CSilkenshadeFilterMob() override;

    void CreateContent() override;
    void OnSizeSettled() override;
    // The group that just opened or closed, and every group around it, are kept out of the
    // panel collapsing while the column is fitted to the window again.
    void RefitGroup(CFilterParamGroup* group) override;
    void OnSizeChanged(int width, int height) override;
    void OnInitDialog() override;
    void CancelBackgroundWork() override;
    void RefreshValues() override;
    COKButton* AddOKButton() override;
    CCancelButton* AddCancelButton() override;
    CSDKValue CopyParameterEntry(uint64_t key) const override;
    void OnValuesChanged(CGenericControl* sender, int code, bool redraw) override;
    bool OnControlAction(CGenericControl* sender, void* data, ControlActionCode code) override;
    bool OnShortcutKey(bool ctrl, bool shift, bool alt, std::uint32_t key) override;
    // User code 0: images handed over by a later launch are taken up.
    void OnUserCode(unsigned code) override;

    void BeforeOKHook() override {}
    void RefreshPreview(const CSDKValueDataList& values) override;
    CImageViewer* GetViewer() override;
    void RedrawPreviews() override;
    void CancelColorPick() override;
    bool IsPickIdle() override { return pickMode_ == 0 && expandMode_ == 0; }
    bool IsPickingColor() override { return pickMode_ == 1 || expandMode_ == 1; }
    bool IsCommandEnabled(ControlActionCode code) override;
    bool IsCommandChecked(ControlActionCode code) override;
    int32_t GetMaskPreviewMode() override;
    int32_t GetViewMode() override { return previewLink_.splitMode; }
    void SetViewMode(int32_t mode) override;
    void AfterValuesRecorded() override;

    // The window's parts, for the application and tests.
    CImageSKView* GetPreview() const { return previewLink_.preview; }
    const PreviewLink& GetPreviewLink() const { return previewLink_; }
    CFilterParamGroup* GetSettingsColumn() const { return settingsColumnGroup_; }
    CFilterParamGroup* GetPreviewArea() const { return previewAreaGroup_; }
    const std::vector<CGenericControl*>& BoundControls() const { return boundControls_; }
    const std::set<uint64_t>& BoundIds() const { return boundIds_; }
    // The value-bound slider of a setting, or null.
    CFilterSlider* SliderOf(uint64_t key) const;
    CFilterParamGroup* GetPanel(int i) const { return panels_[i]; }
    CUndoRedoDropDown* GetUndoRedo() const { return undoRedoDropDown_; }
    CFilterPresetDropDown* GetPresetDropDown() const { return presetDropDown_; }
    CFilterPresetButton* GetSmoothingPresetButton(int i) const {
        return i == 0 ? normalButton_ : i == 1 ? mediumButton_ : strongButton_;
    }
    CFilterDropDown* GetEnhancementPresetDropDown() const { return enhancementPresetDropDown_; }
    CFilterParamGroup* GetMaskPreviewGroup() const { return maskPreviewGroup_; }
    CFilterParamGroup* GetReadoutGroup() const { return readoutGroup_; }
    CImgBtnContainer* GetImageStrip() const { return imageStrip_; }
    CImageCheckbox* GetBlackMatte() const { return blackMatteCheckBox_; }
    CImageCheckbox* GetWhiteMatte() const { return whiteMatteCheckBox_; }
    int32_t MatteNone() const { return matteNone_; }
    int32_t MatteWhite() const { return matteWhite_; }
    int32_t MatteBlack() const { return matteBlack_; }
    // Colour picking, the custom-mask check, preset matching and the colour readout.
    CFilterColorPicker* GetColorPicker() const { return colorPicker_.get(); }
    CSkinColorSampleBox* GetSkinSampleBox() const { return skinSampleBox_; }
    CImageMaskView* GetMaskThumbnail() const { return maskThumbnail_; }
    CPickerButton* GetPickButton() const { return pickButton_; }
    CPickerButton* GetExpandButton() const { return expandButton_; }
    CFilterLabel* GetReadoutLabel(int i) const { return readoutLabels_[i]; }
    int32_t PickMode() const { return pickMode_; }
    int32_t ExpandMode() const { return expandMode_; }
    int32_t SmoothingPreset() const { return smoothingPreset_; }
    int32_t EnhancementPreset() const { return enhancementPreset_; }

    // Actions, closing and the usage events of the window's end (window_actions.cpp).
    bool OnOK() override;
    bool OnCancel(bool closing) override;
    void ReportWindowEnd(bool accepted, bool closing);
    CPushButton* GetPreviousButton() const { return previousButton_; }
    CPushButton* GetAboutButton() const { return aboutButton_; }
    CPushButton* GetNextButton() const { return nextButton_; }
    CAutoMaskCheckBox* GetAutoMaskCheckBox() const { return autoMaskCheckBox_; }

    // Control states, refresh and the colour readout (control_states.cpp).
    void OnSettingsChanged() override { UpdateControlStates(false); }
    void SettingsChanged(bool refreshBound) override { UpdateControlStates(refreshBound); }
    void UpdateControlStates(bool refreshBound);
    void UpdateModeControls() override;
    void OnWindowCreated() override;
    void SetMaskToggle(bool on) override;
    bool GetMaskToggle() const { return maskToggle_; }
    void RefreshViewerImage(bool restart);
    void UpdateColorReadout(const int32_t* colour);
    void UpdatePagingButtons();
    // A preset applied while the window is open: each setting takes the value of the set's
    // record with its key (at the record's current index) as its plain value.
    void ApplyParameterSet(const CSDKValueDataList& set);
    void RestoreFocus() override;
    // The post-update timer's tick: the undo/redo list refilled once after a burst of changes.
    void OnPostUpdateTick();
    CSilkenshadeFilterMobPostUpdateTimer* GetPostUpdateTimer() const {
        return postUpdateTimer_.get();
    }
    const std::u16string& ReadoutText(int i) const { return readoutTexts_[i]; }
    CFilterLabel* ReadoutLabel(int i) const { return readoutLabels_[i]; }

  private:
    // Action steps (window_actions.cpp).
    bool OnWindowAction(CGenericControl* sender, ControlActionCode code);
    void PickSteps(bool pick);
    void ApplyAutoMask(CGenericControl* sender);
    void AfterAction();
    // The deferred undo/redo refresh after a value change (control_states.cpp).
    void ScheduleHistoryRefresh(bool now);
    void ShowPagingButtons();

  private:
    friend class CFilterColorPicker;
    CFilterSlider* AddSlider(CFilterParamGroup* group, const char* id, int percent, int notify);
    CFilterSlider* Bind(CFilterSlider* slider, int notify);
    COnOffCheckBox* AddOnOff(CFilterParamGroup* row, const char* id);
    CFilterParamGroup* AddPanel(CFilterParamGroup* column, int textId, CFilterParamGroup** row);
    void BuildPresetRow(CFilterParamGroup* column);
    void BuildSmoothing(CFilterParamGroup* column);
    void BuildFillLight(CFilterParamGroup* column);
    void BuildMasking(CFilterParamGroup* column);
    void BuildEnhancements(CFilterParamGroup* column);
    void BuildPreviewColumn(CFilterParamGroup* main);
    void BuildImageStripColumn(CFilterParamGroup* main);
    void SetMatte(int32_t matte);
    // The open images: the strip filled from the host, the mask thumbnail made from the
    // preview's picture, the current image shown, and the actions 1480 and 1481.
    void SetUpImageStrip();
    void UpdateMaskThumbnailImage();
    void ShowCurrentImage();
    bool OnImageAction(ControlActionCode code);
    void UpdateMatteImages();
    CSDKValueList* Values() const;

    PreviewLink previewLink_;
    int32_t smoothingPreset_ = 0;
    int32_t enhancementPreset_ = 0;
    CFilterPresetButton* normalButton_ = nullptr;
    CFilterPresetButton* mediumButton_ = nullptr;
    CFilterPresetButton* strongButton_ = nullptr;
    CFilterDropDown* enhancementPresetDropDown_ = nullptr;
    CUndoRedoDropDown* undoRedoDropDown_ = nullptr;
    CFilterPresetDropDown* presetDropDown_ = nullptr;
    CImgBtnContainer* imageStrip_ = nullptr;
    std::vector<CGenericControl*> boundControls_;
    std::set<uint64_t> boundIds_;
    CImageMaskView* maskThumbnail_ = nullptr;
    CPickerButton* pickButton_ = nullptr;
    CPickerButton* expandButton_ = nullptr;
    CAutoMaskCheckBox* autoMaskCheckBox_ = nullptr;
    CImageCheckbox* blackMatteCheckBox_ = nullptr;
    CImageCheckbox* whiteMatteCheckBox_ = nullptr;
    CFilterParamGroup* panels_[4] = {};
    CFilterParamGroup* settingsColumnGroup_ = nullptr;
    CFilterParamGroup* previewAreaGroup_ = nullptr;
    CFilterParamGroup* maskPreviewGroup_ = nullptr;
    CFilterParamGroup* readoutGroup_ = nullptr;
    CFilterLabel* readoutLabels_[6] = {};
    CPushButton* previousButton_ = nullptr;
    CPushButton* nextButton_ = nullptr;
    // The groups of the row over the preview, left to right, and the widths they are made with.
    struct CaptionPart {
        CFilterParamGroup* group = nullptr;
        int width = 0;
    };
    CaptionPart undoPart_, logoPart_, buttonsPart_, aboutPart_;
    CPushButton* aboutButton_ = nullptr;
    void RestoreCaptionRow();
    void FitCaptionRow();
    int modesWidth_ = 0;  // the view-mode buttons' group as made
    void FitZoomBand();
    bool refreshing_ = false;
    int32_t matteNone_ = 0, matteBlack_ = 0, matteWhite_ = 0;
    int32_t pickMode_ = 0, expandMode_ = 0;
    CSkinColorSampleBox* skinSampleBox_ = nullptr;
    std::unique_ptr<CFilterColorPicker> colorPicker_;
    bool maskToggle_ = false;
    CFilterLabel* showMaskLabel_ = nullptr;
    std::unique_ptr<CSilkenshadeFilterMobPostUpdateTimer> postUpdateTimer_;
    std::u16string readoutTexts_[6];
};
