#pragma once
// The filter window's preview: the viewer plus picking the skin colour of the current mask
// from the picture. While picking, the colour under the cursor shows in the window's readout
// and previews its mask in the thumbnail; a press takes it (pick) or widens the mask towards
// it (expand), a drag keeps adjusting from the values of the press, a right click during the
// drag restores them. Holding Space turns the mouse back into the panning hand.
#include <cstdint>

#include "engine/values/value_list.h"
#include "viewer/image_viewer.h"

class CImageMaskView;

// What the view needs of the filter window for colour picking. Colours are packed with red in
// bits 0-7, green in 8-15 and blue in 16-23.
class CColorPickHost {
  public:
    virtual ~CColorPickHost() = default;
    virtual bool IsPickingColor() = 0;
    virtual bool IsSkinHue(int32_t colour) = 0;
    // Writes the colour's mask settings into the target, or into the window's values for null.
    virtual void SetMaskColorFromPick(int32_t colour, int32_t pickMode,
                                      CSDKValueDataList* target) = 0;
    // Shows the colour in the readout, or clears it for null.
    virtual void UpdateColorReadout(const int32_t* colour) = 0;
    // Records and applies changed settings.
    virtual void OnValuesChanged() = 0;
    // The window's current entry of a setting, or null.
    virtual CSDKValue* FindParameterEntry(uint64_t key) = 0;
    // The session's current values.
    virtual const CSDKValueList* GetCurrentValues() = 0;
    // The preference "Auto-switch to Expand Mask Color" and the switch itself.
    virtual bool AutoSwitchToExpand() = 0;
    virtual void SwitchToExpandMode() = 0;
    virtual CImageMaskView* GetMaskView() = 0;
};

class CImageSKView : public CImageViewer {
  public:
    CImageSKView(CGenericContainer* parent, const char16_t* text);

    virtual int32_t GetPickMode() const { return pickMode_; }
    virtual void SetPickMode(int32_t mode) { pickMode_ = mode; }
    virtual bool IsHoverColorSkin() const { return hoverSkin_; }
    virtual void SetHoverColorSkin(bool on) { hoverSkin_ = on; }
    void SetPickHost(CColorPickHost* host) { pickHost_ = host; }

    // The average colour of the octagonal patch around the picture point under q; false when
    // q lies in neither pane or outside the picture.
    bool SampleColorAt(Point q, int32_t* colour);
    void SaveMaskColorValues();
    void RestoreMaskColorValues(const CSDKValueDataList& list);
    const CSDKValueDataList& GetSavedValues() const { return saved_; }
    int32_t GetPickDrag() const { return pickDrag_; }

    void OnMouseMove(Point p) override;
    void OnLeftButtonDown(const Point* p) override;
    void OnMouseDrag(Point p) override;
    void OnLeftButtonUp(Point p) override;
    void OnRightButtonDown(Point p) override;
    void OnMouseLeave() override;
    bool OnSetCursor(Point p) override;

  private:
    bool MapsInside(Point q);

    CColorPickHost* pickHost_ = nullptr;
    int32_t pickMode_ = 0;
    bool hoverSkin_ = false;
    CSDKValueDataList saved_;
    int32_t pickDrag_ = 0;
    bool buttonDown_ = false;
};
