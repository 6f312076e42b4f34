#pragma once
// The zoomable, scrollable preview: the picture before and after filtering, whole or split in
// two panes, zoomed to fit or from 10 % to 400 %. It keeps a view pyramid per version and two
// view images at the current zoom, rebuilt by tile jobs on its own thread controller; while a
// view image is incomplete the nearest pyramid level is drawn stretched in its place.
#include <atomic>
#include <cstdint>
#include <memory>

#include "compute/image_processor.h"
#include "compute/timer.h"
#include "toolkit/buttons.h"
#include "viewer/display/view_pyramid.h"
#include "viewer/view_geometry.h"

class xImage;

class CImageViewer : public CGenericButton, public CThreadHandler, public CTimer {
  public:
    CImageViewer(CGenericContainer* parent, const char16_t* text);
    ~CImageViewer() override;

    virtual bool IsDisplayEnabled() const { return displayEnabled_; }
    virtual void SetDisplayEnabled(bool on) { displayEnabled_ = on; }
    virtual bool IsRenderStarted() const { return renderStarted_; }
    virtual void SetRenderStarted(bool on) { renderStarted_ = on; }
    virtual bool HasRenderedOutput() const { return hasRenderedOutput_; }
    virtual void SetHasRenderedOutput(bool on) { hasRenderedOutput_ = on; }
    virtual bool IsCtrlKeyDown() const;
    virtual bool IsAltKeyDown() const;
    virtual bool IsSpaceKeyDown() const;
    virtual void SetZoom(int32_t percent, const Point* anchor, bool wait);
    virtual void ZoomToRect(const Rect& imageRect);
    virtual float GetBestFitZoom();
    // True while the zoom was last set to the best fit; such a view is fitted anew when the
    // viewer's size changes.
    bool IsAtBestFit() const { return atBestFit_; }
    void SetRect(const Rect& rect) override;
    virtual void OnPreviewRefresh() {}
    virtual void InvalidateAllTiles();
    virtual Point ImageToView(Point p, bool secondPane);
    virtual Point ScaleToView(Point size) const;
    virtual Point ViewToImage(const Point* p, bool secondPane);
    virtual Point ScaleToImage(Point size) const;
    virtual void DrawView(ControlDraw& draw);
    virtual bool IsLevelDataReady();
    virtual void RequestRender();

    // The handlers the filter window installs on its three view-mode check boxes: full view,
    // split one above the other, split side by side.
    CControlActionHandler* FullModeHandler() { return &fullMode_; }
    CControlActionHandler* HorizontalModeHandler() { return &horizontalMode_; }
    CControlActionHandler* VerticalModeHandler() { return &verticalMode_; }

    void SetZoomControl(CGenericControl* control) { zoomControl_ = control; }
    void SetSplitMode(int32_t mode);
    int32_t GetSplitMode() const { return splitMode_; }
    void UpdateView();
    int32_t GetZoomPercent() const { return viewer::ZoomPercentOf(zoom_); }
    int32_t GetZoom() const { return zoom_; }
    void ZoomIn(const Point* anchor);
    void ZoomOut(const Point* anchor);
    void ClampScrollOffset();
    Point GetScrollOffset() const { return scroll_; }
    void SetScrollOffset(Point p) { scroll_ = p; }
    bool IsShowingBefore() const { return showBefore_; }
    int32_t GetFadeCounter() const { return fadeCounter_; }
    viewer::PaneLayout Panes();

    // Takes a new source picture; stops and collects the running view jobs first.
    void SetImage(const xImage* image);
    void RebuildView(bool afterOnly, bool releaseBitmaps, bool wait);
    bool QueueViewJobs(SKAPIEX::CImage* view, SKAPIEX::CImagePyramid* pyramid, bool releaseBitmaps,
                       bool atFront, bool onlyStale, bool clamp);
    int32_t CancelRendering();
    bool IsBusy();
    static bool IsVisibleDataReady(const SKAPIEX::CImage* view);
    static bool AllTilesHaveBitmaps(const SKAPIEX::CImage* view);
    SKAPIEX::CImage* SelectViewLevel(SKAPIEX::CImagePyramid* pyramid, int32_t* level,
                                     float* scalePercent);
    void DrawBeforePane(ControlDraw& draw);
    void DrawTiles(ControlDraw& draw, const Rect& pane, SKAPIEX::CImage* view,
                   SKAPIEX::CImagePyramid* pyramid, bool ready);
    bool IsTileVisible(const SKAPIEX::CImageTile* tile);
    // The render watch: imports a stored result once no view job is busy.
    void OnRenderWatch();

    SKAPIEX::CImage* GetSourceImage() const { return source_.get(); }
    SKAPIEX::CImage* GetBeforeImage() const { return before_.get(); }
    SKAPIEX::CImage* GetAfterImage() const { return after_.get(); }
    SKAPIEX::CImagePyramid* GetBeforePyramid() const { return beforePyramid_.get(); }
    SKAPIEX::CImagePyramid* GetAfterPyramid() const { return afterPyramid_.get(); }
    SKAPIEX::CImageProcessorThreadController& Controller() { return controller_; }
    CSignalTimer& RenderWatch() { return renderWatch_; }

    // Window events.
    bool IsMenuItemEnabled(int code) const override;
    bool IsMenuItemChecked(int code) const override;
    void OnMouseDrag(Point p) override;
    void OnLeftButtonDown(const Point* p) override;
    void OnLeftButtonUp(Point p) override;
    void OnMouseWheel(Point p, int notches) override;
    bool OnKeyDown(std::uint32_t key) override;
    bool OnKeyUp(std::uint32_t key) override;
    bool OnSetCursor(Point p) override;
    void Paint(ControlDraw& draw) override;
    void OnMonitorChanged() override;
    bool IsColorManaged() const override { return true; }
    void OnMouseMove(Point) override {}
    void OnMouseEnter() override {}
    void OnMouseLeave() override {}

    // The controller's notifications.
    void OnControllerStopped(CThreadController*) override {}
    bool OnJobStarting(CThreadController*, CThreadObject*) override { return true; }
    bool OnThreadDone(CThreadController* controller, CThreadObject* job) override;

    // The caption fade.
    void OnTimer() override;

  protected:
    void SetZoomPercent(int32_t percent);
    void Repaint();
    void RepaintWithZoomControl();
    void ChooseCursor();
    // Moves the picture with the mouse from the last mouse point to p.
    void PanTo(Point p);
    void DrawProgressBox(ControlDraw& draw, const viewer::PaneLayout& panes);
    void DrawCaptions(ControlDraw& draw, const viewer::PaneLayout& panes);
    Point lastMouse_;

  private:
    // Sets a split mode, restarting the captions for the split ones, and repaints.
    class ModeHandler : public CControlActionHandler {
      public:
        ModeHandler(CImageViewer* owner, int32_t mode) : owner_(owner), mode_(mode) {}
        bool OnControlAction(CGenericControl* sender, void* data, ControlActionCode code) override;

      private:
        CImageViewer* owner_;
        int32_t mode_;
    };

    void DeletePictures();
    void ClearAfterReady();

    bool displayEnabled_ = false;
    bool renderStarted_ = false;
    bool hasRenderedOutput_ = false;
    CSignalTimer renderWatch_;
    std::unique_ptr<SKAPIEX::CImage> before_;
    std::unique_ptr<SKAPIEX::CImage> after_;
    std::unique_ptr<SKAPIEX::CImage> source_;
    std::unique_ptr<SKAPIEX::CViewPyramid> beforePyramid_;
    std::unique_ptr<SKAPIEX::CViewPyramid> afterPyramid_;
    int32_t rebuildStartLevel_ = 0;
    Point scroll_;
    bool showBefore_ = false;
    int32_t zoom_ = 100;
    bool atBestFit_ = false;
    int32_t splitMode_ = 0;
    int32_t fadeCounter_ = 0;
    CGenericControl* zoomControl_ = nullptr;
    bool progressBoxShown_ = false;
    int32_t lastProgressShown_ = -1;
    SKAPIEX::CImageProcessorThreadController controller_;
    std::unique_ptr<SKAPIEX::CImageProcessor> scaleProcessor_;
    int64_t jobGroup_ = 0;
    int32_t scale_ = 1024;
    bool stopping_ = false;
    ModeHandler fullMode_{this, 0};
    ModeHandler horizontalMode_{this, 1};
    ModeHandler verticalMode_{this, 2};
};
