#pragma once
// The row of zoom controls under the preview: a zoom-out button, a zoom slider, a zoom-in
// button and a combo box that shows the zoom in percent and offers "Best Fit" and fixed
// zooms. All drive one linked viewer and show its zoom.
#include <memory>

#include "engine/values/value_list.h"
#include "toolkit/buttons.h"
#include "toolkit/touch_slider.h"
#include "toolkit/value_boxes.h"
#include "toolkit/value_controls.h"
#include "toolkit/value_holder.h"

class CImageViewer;

class CImageViewerZoomSlider : public CGenericButton {
  public:
    CImageViewerZoomSlider(CGenericContainer* parent, const char16_t* text);

    virtual void SyncFromViewer();
    virtual void ApplyToViewer();
    virtual CImageViewer* GetViewer() const { return viewer_; }
    virtual void SetViewer(CImageViewer* viewer) { viewer_ = viewer; }
    int32_t GetSliderValue() const { return entry_.GetValue(); }
    void SetSliderValue(int32_t v) { entry_.SetValue(v); }
    CSliderBarTouch& Bar() { return bar_; }

    void SetRect(const Rect& rect) override;
    void OnLeftButtonDown(const Point* p) override;
    void OnMouseDrag(Point p) override;
    void OnLeftButtonUp(Point p) override;
    void OnDoubleClick(Point p) override;
    void OnMouseWheel(Point p, int notches) override;
    bool OnSetCursor(Point p) override;
    void Paint(ControlDraw& draw) override;

  private:
    void UpdateViewer();

    CImageViewer* viewer_ = nullptr;
    bool dragging_ = false;
    CSDKValue entry_;
    CValueHolder holder_;
    CSliderBarTouch bar_;
};

// The combo's field: the viewer's zoom in percent.
class CImageViewerZoomDropDownBox : public CValueDropDownBox {
  public:
    CImageViewerZoomDropDownBox(CGenericControl* host, CValueHolder* source)
        : CValueDropDownBox(host, source) {}
    void SetViewer(CImageViewer* viewer) { viewer_ = viewer; }
    // The viewer's percent when it is an item's value, 1 ("Best Fit") when it equals the best
    // fit exactly, else 0.
    std::int32_t GetValue() const override;
    void SetValue(std::int32_t value) override;
    std::u16string GetCurrentText() const override;

  private:
    CImageViewer* viewer_ = nullptr;
};

class CImageViewerZoomCombo : public CFilterDropDown {
  public:
    CImageViewerZoomCombo(CGenericContainer* parent, const char16_t* text);
    virtual CImageViewer* GetViewer() const { return viewer_; }
    virtual void SetViewer(CImageViewer* viewer);
    CImageViewerZoomDropDownBox* ZoomBox() const;

  private:
    CImageViewer* viewer_ = nullptr;
};

class CImageViewerZoom : public CGenericContainer {
  public:
    CImageViewerZoom(CGenericContainer* parent, const char16_t* text);

    void SetViewer(CImageViewer* viewer);
    void SetRect(const Rect& rect) override;
    bool OnControlAction(CGenericControl* sender, void* data, ControlActionCode code) override;

    CImageViewerZoomSlider* Slider() const { return slider_; }
    CPushButton* ZoomInButton() const { return zoomIn_; }
    CPushButton* ZoomOutButton() const { return zoomOut_; }
    CImageViewerZoomCombo* Combo() const { return combo_; }

  private:
    CImageViewerZoomSlider* slider_ = nullptr;
    CPushButton* zoomIn_ = nullptr;
    CPushButton* zoomOut_ = nullptr;
    CImageViewerZoomCombo* combo_ = nullptr;
};
