#pragma once
// What the preview viewer reaches of the application: tiles drawn through the current image's
// data provider into cached device bitmaps (converted to the monitor's profile once), pixels
// read through it, and the function object's filter runs, progress and result.
#include <cstdint>

#include "app/sk_function.h"
#include "toolkit/control_draw.h"
#include "toolkit/image_strip.h"
#include "viewer/viewer_host.h"

class CImageStandaloneDataProvider;
class CApplication;
class CStandalonePluginApplication;

// Draws one display tile stretched into the destination: from its cached device bitmap, or,
// when it has none or recreate is set, after filling a new bitmap with its pixels (through the
// image's embedded profile to sRGB first, unconverted when that conversion fails).
void DrawProviderTile(const CImageStandaloneDataProvider* provider, ControlDraw& draw,
                      CViewImageTileBase* tile, const RectF& destination, bool recreate);

class CPreviewBridge : public CViewerHost {
  public:
    explicit CPreviewBridge(CApplication* application);
    // The filter run that may still be going on reports its progress elsewhere.
    ~CPreviewBridge() override;

    void DrawTile(ControlDraw& draw, CViewImageTileBase* tile, const uint8_t* alpha,
                  const float destination[4], bool refresh) override;
    bool PixelAt(const SKAPIEX::CImage* image, int32_t x, int32_t y, int32_t* colour) override;
    bool QueueFilterRun() override;
    bool IsResultReady() override;
    bool ImportResult(SKAPIEX::CImage* target) override;
    int32_t GetProgress() override { return sink_.progress.load(); }
    bool IsProgressChanged() override { return sink_.changed.load() != 0; }
    int32_t ResetProgress() override;
    // The mode of the filter window that holds the viewer (none outside a filter window).
    int32_t GetMaskPreviewMode(CGenericControl* viewer) override;
    // The preference "Match Background with Mask Color".
    bool MatchBackgroundWithMask() override;
    const CSDKValueList* GetCurrentValues() override;

  private:
    CSKFunction* Function() const;
    // The current image's full provider (image-file applications only), or null.
    const CImageStandaloneDataProvider* Provider() const;

    CApplication* application_;
    sk::FilterProgressSink sink_;
};

// The image strip's view of the open images: previews made into thumbnails and drawn through
// each image's data provider.
class CImageStripBridge : public CImageStripSource {
  public:
    explicit CImageStripBridge(CStandalonePluginApplication* application)
        : application_(application) {}

    SKAPIEX::CImage* CreateImageForIndex(int32_t index) override;
    SKAPIEX::CImage* MakeThumbnail(const SKAPIEX::CImage* image, int32_t size) override;
    bool HasImageRecord(int32_t index) override;
    std::u16string ImageName(int32_t index) override;
    void DrawThumbnail(ControlDraw& draw, int32_t index, SKAPIEX::CImage* thumbnail,
                       const RectF& destination) override;
    CControlActionHandler* MainWindow() override { return mainWindow_; }
    ItemMark MarkOf(int32_t index) override;
    std::u16string MarkReason(int32_t index) override;
    void SetMainWindow(CControlActionHandler* window) { mainWindow_ = window; }

  private:
    CStandalonePluginApplication* application_;
    CControlActionHandler* mainWindow_ = nullptr;
};
