#pragma once
// The filter window: the settings column with the preset row and the SMOOTHING, Portrait Fill
// Light, Masking and Enhancements panels, the preview with its zoom bar and view-mode buttons,
// the undo/redo control, OK and Cancel, and the image strip column. Every value-bound control
// is bound to an entry of the session's current value list.
#include <cstdint>
#include <set>
#include <vector>

#include "filterwindow/filter_sliders.h"
#include "filterwindow/generic_filter_mob.h"
#include "toolkit/buttons.h"
#include "toolkit/param_group.h"
#include "toolkit/spin_dropdown.h"

class CImageSKView;
class CImageViewerZoom;
class CImageMaskView;
class CImgBtnContainer;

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
};

using CFilterPresetButton = CImageCheckbox;
using CPickerButton = CImageCheckbox;

// The undo/redo control: Redo and Undo step buttons over the session's history.
class CUndoRedoDropDown : public CSpinDropDown {
  public:
    CUndoRedoDropDown(CGenericContainer* parent, const char16_t* text, CGenericDialog* owning);
    void StepForward() override;
    void StepBack() override;
    bool CanStepForward() override;
    bool CanStepBack() override;

  private:
    CGenericDialog* dialog_;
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
    CFilterParamGroup* GetMaskPreviewGroup() const { return maskPreviewGroup_; }
    CFilterParamGroup* GetReadoutGroup() const { return readoutGroup_; }
    CImgBtnContainer* GetImageStrip() const { return imageStrip_; }
    CImageCheckbox* GetBlackMatte() const { return blackMatteCheckBox_; }
    CImageCheckbox* GetWhiteMatte() const { return whiteMatteCheckBox_; }
    int32_t MatteNone() const { return matteNone_; }
    int32_t MatteWhite() const { return matteWhite_; }
    int32_t MatteBlack() const { return matteBlack_; }

  private:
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
    bool refreshing_ = false;
    int32_t matteNone_ = 0, matteBlack_ = 0, matteWhite_ = 0;
    int32_t pickMode_ = 0, expandMode_ = 0;
};
