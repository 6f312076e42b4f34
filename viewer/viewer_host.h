#pragma once
// What the preview needs of the application above it: drawing a display tile through the
// image data provider (colour-managed, its device bitmap cached in the tile), reading one
// pixel, and the filter function's runs, progress and result. The application installs one
// host at start-up; without one the preview draws no pictures and reads pixels as black.
#include <cstdint>

class ControlDraw;
class CGenericControl;
class CViewImageTileBase;
class CSDKValueList;
namespace SKAPIEX {
class CImage;
}

class CViewerHost {
  public:
    virtual ~CViewerHost() = default;

    // Draws the tile stretched into the destination (left, top, right, bottom), making its
    // device bitmap at index 0 when it has none or when refresh is set.
    virtual void DrawTile(ControlDraw& draw, CViewImageTileBase* tile, const uint8_t* alpha,
                          const float destination[4], bool refresh) = 0;
    // One pixel of a tiled image packed with its first byte in bits 16-23, its second in bits
    // 8-15 and its third in bits 0-7 (red in bits 0-7 for blue-green-red pixels); false when
    // no tile holds the point.
    virtual bool PixelAt(const SKAPIEX::CImage* image, int32_t x, int32_t y, int32_t* colour) = 0;

    // Queues a filter run of the current settings when they differ from the last run's.
    virtual bool QueueFilterRun() = 0;
    // The last queued run has stored its result.
    virtual bool IsResultReady() = 0;
    // Replaces the target's tiles by the run's result (shown through its mask, if any).
    virtual bool ImportResult(SKAPIEX::CImage* target) = 0;
    // The run's progress (-1 when none runs) and whether it changed since the last cancel.
    virtual int32_t GetProgress() = 0;
    virtual bool IsProgressChanged() = 0;
    // Sets the progress to -1 and clears the changed flag; returns the replaced progress.
    virtual int32_t ResetProgress() = 0;

    // The mask preview mode (0 none, 1 white matte, 2 black matte) of the window that holds
    // the viewer, and whether the preview background follows the matte.
    virtual int32_t GetMaskPreviewMode(CGenericControl* viewer) {
        (void)viewer;
        return 0;
    }
    virtual bool MatchBackgroundWithMask() { return false; }
    // The session's current settings, or null.
    virtual const CSDKValueList* GetCurrentValues() { return nullptr; }
};

void SetViewerHost(CViewerHost* host);
CViewerHost* GetViewerHost();
