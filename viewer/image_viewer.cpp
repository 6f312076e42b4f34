/*
 * Runs the before/after preview. SetImage imports the picture into source_ and builds two
 * four-level pyramids: the before one uses source_ as its base, and the after one has its own
 * level 0. Below 100 % zoom, RebuildView queues controller_ jobs that scale tile i of the chosen
 * level into tile i of each view image, and OnThreadDone marks those tiles ready. RequestRender
 * asks the host for a filter run. renderWatch_ then waits until the result is ready and no job is
 * busy, and OnRenderWatch imports the result into the after pyramid, rescales its levels and
 * requeues the after view.
 */
#include "viewer/image_viewer.h"

#include <algorithm>
#include <cstdio>

#include "compute/tile_import.h"
#include "settings/ui_texts.h"
#include "toolkit/generic_dialog.h"
#include "viewer/viewer_host.h"

using SKAPIEX::CImage;
using SKAPIEX::CImagePyramid;
using SKAPIEX::CImageTile;
using viewer::ContainsClosed;
using viewer::PaneLayout;

namespace {

// Releases the cached bitmaps of every tile of a display image (none for other images).
void ReleaseBitmaps(CImage* image) {
    if (CViewImageBase* view = AsViewImage(image)) view->ReleaseBitmapsExcept(nullptr);
}

void ReleasePyramidBitmaps(CImagePyramid* pyramid) {
    if (pyramid == nullptr) return;
    for (int32_t k = 0; k < pyramid->GetLevelCount(); ++k) ReleaseBitmaps(pyramid->GetLevel(k));
}

void SetPyramidReady(CImagePyramid* pyramid, bool ready) {
    if (pyramid == nullptr) return;
    for (int32_t k = 0; k < pyramid->GetLevelCount(); ++k)
        pyramid->GetLevel(k)->SetTilesReady(ready);
}

// A tile's rectangle, flipped for a bottom-up image.
Rect TileRect(const CImageTile* tile) {
    Rect r{tile->left, tile->top, tile->right, tile->bottom};
    const CImage* image = tile->image;
    // For example, in a 1000-row bottom-up image a tile covering rows 0 to 256 gets top 744 and
    // bottom 1000.
    if (image != nullptr && image->bottomUp) {
        r.top = image->height - tile->bottom;
        r.bottom = image->height - tile->top;
    }
    return r;
}

}  // namespace

CImageViewer::CImageViewer(CGenericContainer* parent, const char16_t* text)
    : CGenericButton(parent, text) {
    // The condition holds once the host has a result and no view job is busy; the ready action
    // then imports that result. While the condition fails, the not-ready action repaints only when
    // progress has changed, which keeps the progress box current.
    renderWatch_.retryInterval = 10;
    renderWatch_.condition = [this] {
        CViewerHost* host = GetViewerHost();
        return host != nullptr && host->IsResultReady() && !IsBusy();
    };
    renderWatch_.notReadyAction = [this] {
        CViewerHost* host = GetViewerHost();
        if (host != nullptr && host->IsProgressChanged()) Repaint();
    };
    renderWatch_.readyAction = [this] { OnRenderWatch(); };
    controller_.AddHandler(this);
}

CImageViewer::~CImageViewer() {
    // The watch is stopped and the jobs are cancelled before the pictures go, so neither an import
    // nor a running job touches freed images.
    EndTicks();
    renderWatch_.Stop();
    CancelRendering();
    controller_.RemoveHandler(this);
    DeletePictures();
}

bool CImageViewer::IsCtrlKeyDown() const {
    return IsKeyDown(platform::VK_CONTROL);
}

bool CImageViewer::IsAltKeyDown() const {
    return IsKeyDown(platform::VK_MENU);
}

bool CImageViewer::IsSpaceKeyDown() const {
    return IsKeyDown(platform::VK_SPACE);
}

PaneLayout CImageViewer::Panes() {
    return viewer::LayoutPanes(GetClientRect(), splitMode_);
}

void CImageViewer::Repaint() {
    Invalidate(true, false);
}

void CImageViewer::RepaintWithZoomControl() {
    Repaint();
    if (zoomControl_ != nullptr) zoomControl_->Invalidate(true, false);
}

// ----- zoom -----

void CImageViewer::SetZoomPercent(int32_t percent) {
    CImage* level0 = beforePyramid_ ? beforePyramid_->GetLevel(0) : nullptr;
    if (level0 != nullptr) {
        const viewer::ZoomSnap snap = viewer::ZoomSnapOf(*level0);
        zoom_ = viewer::ZoomFromPercent(percent, &snap);
    } else {
        zoom_ = viewer::ZoomFromPercent(percent, nullptr);
    }
}

void CImageViewer::SetZoom(int32_t percent, const Point* anchor, bool wait) {
    atBestFit_ = source_ != nullptr && percent == static_cast<int32_t>(GetBestFitZoom());
    // The old percent is at least 1, so the ratio below never divides by zero.
    const int32_t p0 = std::max(GetZoomPercent(), 1);
    SetZoomPercent(percent);
    if (GetZoomPercent() == p0 && anchor == nullptr) return;
    const PaneLayout panes = Panes();
    // An anchor outside the first pane (edges included) is measured in the second pane. Without an
    // anchor, the pane centre is used.
    const Rect& ref =
        anchor != nullptr && !ContainsClosed(panes.first, *anchor) ? panes.second : panes.first;
    const float cx = static_cast<float>(ref.Width() / 2), cy = static_cast<float>(ref.Height() / 2);
    const float ax = anchor != nullptr ? static_cast<float>(anchor->x - ref.left) : cx;
    const float ay = anchor != nullptr ? static_cast<float>(anchor->y - ref.top) : cy;
    // Whatever percent comes in, the zoom is kept between 10 and 400 %.
    if (GetZoomPercent() > 400) SetZoomPercent(400);
    if (GetZoomPercent() < 10) SetZoomPercent(10);
    const float ratio = static_cast<float>(GetZoomPercent()) / static_cast<float>(p0);
    // The new offset puts the anchored picture point at the pane centre. With scroll 0, an anchor
    // at x 300 in a 400-wide pane, and zoom going from 100 to 200: (0 − 300) × 2 + 200 = −400, so
    // the point, now 600 in, shows at 200.
    scroll_.x = static_cast<int32_t>((static_cast<float>(scroll_.x) - ax) * ratio + cx);
    scroll_.y = static_cast<int32_t>((static_cast<float>(scroll_.y) - ay) * ratio + cy);
    // Both views are requeued at the new scale before ClampScrollOffset reads before_'s size,
    // which the rebuild's CreateScaledFrom has just remade.
    RebuildView(false, false, wait);
    ClampScrollOffset();
    RepaintWithZoomControl();
}

void CImageViewer::SetRect(const Rect& rect) {
    const Rect before = GetRect();
    CGenericButton::SetRect(rect);
    // Only a best-fit view follows a size change; a move that keeps the size, or a zoom chosen by
    // hand, keeps its zoom.
    if (!atBestFit_ || (rect.Width() == before.Width() && rect.Height() == before.Height())) return;
    const auto fit = static_cast<int32_t>(GetBestFitZoom());
    if (fit != GetZoomPercent()) SetZoom(fit, nullptr, false);
    atBestFit_ = true;  // also when the snapped zoom differs from the whole percent
}

float CImageViewer::GetBestFitZoom() {
    const Rect pane = Panes().first;
    if (!source_) return 100.0f;
    return viewer::BestFitPercent(pane.Width(), pane.Height(), source_->width, source_->height);
}

void CImageViewer::ZoomIn(const Point* anchor) {
    SetZoom(viewer::ZoomInStep(GetZoomPercent()), anchor, false);
}

void CImageViewer::ZoomOut(const Point* anchor) {
    SetZoom(viewer::ZoomOutStep(GetZoomPercent()), anchor, false);
}

void CImageViewer::ZoomToRect(const Rect& r) {
    const Rect pane = Panes().first;
    float percent = 100.0f;
    // The zoom fits the rectangle into the pane less 5 pixels. A 200 × 100 rectangle in a 405 ×
    // 305 pane gives min(200, 300) = 200 %. An empty rectangle gives 100 %, and every result stays
    // within 10–400 %.
    if (r.Width() >= 1 && r.Height() >= 1)
        percent = std::clamp(
            std::min(
                static_cast<float>(pane.Width() - 5) * 100.0f / static_cast<float>(r.Width()),
                static_cast<float>(pane.Height() - 5) * 100.0f / static_cast<float>(r.Height())),
            10.0f, 400.0f);
    const float p = static_cast<float>(GetZoomPercent()) / 100.0f;
    // The anchor is the rectangle's centre in view coordinates, which SetZoom then moves to the
    // pane centre.
    const Point anchor{static_cast<int32_t>(static_cast<float>((r.left + r.right) / 2) * p) +
                           scroll_.x + pane.left,
                       static_cast<int32_t>(static_cast<float>((r.top + r.bottom) / 2) * p) +
                           scroll_.y + pane.top};
    SetZoom(static_cast<int32_t>(percent), &anchor, false);
}

void CImageViewer::ClampScrollOffset() {
    // Without a picture there is nothing to clamp against; the limits come from before_'s size
    // inside the first pane.
    if (!before_) return;
    const Rect pane = Panes().first;
    scroll_.x = viewer::ClampScrollAxis(scroll_.x, pane.Width(), before_->width);
    scroll_.y = viewer::ClampScrollAxis(scroll_.y, pane.Height(), before_->height);
}

void CImageViewer::SetSplitMode(int32_t mode) {
    splitMode_ = mode;
    // Only modes 1 and 2 show the pane captions. A fadeCounter_ of 10 is full strength, and the
    // timer's first tick starts the fade.
    if (mode == 1 || mode == 2) {
        fadeCounter_ = 10;
        CTimer::Start(1000);
    }
}

// Puts the owner into this handler's mode. Because the pane sizes change, the offset is clamped
// again and the windowed ancestor is repainted too.
bool CImageViewer::ModeHandler::OnControlAction(CGenericControl*, void*, ControlActionCode) {
    owner_->SetSplitMode(mode_);
    owner_->ClampScrollOffset();
    owner_->RepaintWithZoomControl();
    if (CGenericControl* ancestor = owner_->GetWindowedAncestor())
        ancestor->Invalidate(true, false);
    return true;
}

void CImageViewer::UpdateView() {
    ClampScrollOffset();
    RepaintWithZoomControl();
}

// ----- point mapping -----

Point CImageViewer::ScaleToView(Point size) const {
    // zoom_ counts in 1024ths: at 512, a 101-pixel size becomes 50.5 + 0.5, which is 51 pixels.
    const float z = static_cast<float>(zoom_) / 1024.0f;
    return {static_cast<int32_t>(static_cast<float>(size.x) * z + 0.5f),
            static_cast<int32_t>(static_cast<float>(size.y) * z + 0.5f)};
}

Point CImageViewer::ScaleToImage(Point size) const {
    // Inverse of ScaleToView with the same rounding: at 512, 51 becomes 102.
    const float z = static_cast<float>(zoom_) / 1024.0f;
    return {static_cast<int32_t>(static_cast<float>(size.x) / z + 0.5f),
            static_cast<int32_t>(static_cast<float>(size.y) / z + 0.5f)};
}

// Both panes map from their own top-left corner, so that a picture point shows at the same
// place in either pane.
Point CImageViewer::ViewToImage(const Point* point, bool secondPane) {
    if (point == nullptr) return {-1, -1};
    const PaneLayout panes = Panes();
    Point p = *point;
    Point origin{panes.first.left, panes.first.top};
    if (secondPane) {
        origin = {panes.second.left, panes.second.top};
    } else if (ContainsClosed(panes.second, p)) {
        // The shift moves the point by the offset between the two panes' corners, so it lands on
        // the same picture point in the first pane.
        p.x += panes.first.left - panes.second.left;
        p.y += panes.first.top - panes.second.top;
    }
    return ScaleToImage({p.x - scroll_.x - origin.x, p.y - scroll_.y - origin.y});
}

Point CImageViewer::ImageToView(Point point, bool secondPane) {
    const PaneLayout panes = Panes();
    const Point v = ScaleToView(point);
    const Rect& pane = secondPane ? panes.second : panes.first;
    return {v.x + pane.left + scroll_.x, v.y + pane.top + scroll_.y};
}

// ----- pictures and view jobs -----

void CImageViewer::DeletePictures() {
    // scaleProcessor_ goes first, and the pyramids go before source_, which beforePyramid_ holds
    // as its unowned base.
    scaleProcessor_.reset();
    beforePyramid_.reset();
    afterPyramid_.reset();
    before_.reset();
    after_.reset();
    source_.reset();
}

void CImageViewer::ClearAfterReady() {
    // Clearing the after tiles' ready flags makes drawing fall back to level tiles, and lets
    // only-stale queuing and only-changed scaling refill them.
    if (after_) after_->SetTilesReady(false);
    SetPyramidReady(afterPyramid_.get(), false);
}

void CImageViewer::SetImage(const xImage* image) {
    // Nothing may be freed under a running view job: stop and collect them first.
    CancelRendering();
    DeletePictures();
    if (image == nullptr) return;
    // Any channel count other than 4 makes RGB images.
    const int32_t channels = image->channels == 4 ? 4 : 3;
    before_.reset(MakeViewImage(channels));
    after_.reset(MakeViewImage(channels));
    beforePyramid_.reset(SKAPIEX::CViewPyramid::Make(channels));
    afterPyramid_.reset(SKAPIEX::CViewPyramid::Make(channels));
    beforePyramid_->SetSingleBuffer(0);
    afterPyramid_->SetSingleBuffer(0);
    source_.reset(MakeViewImage(channels));
    // source_ is marked ready only when the import succeeded; a source without tiles gets no
    // pyramid below.
    if (SKAPIEX::ImportXImageToTiles(nullptr, image, nullptr, nullptr, source_.get()))
        source_->SetTilesReady(true);
    if (channels == 4)
        scaleProcessor_ = std::make_unique<SKAPIEX::CScaleDownBilinearProcessor<4>>();
    else
        scaleProcessor_ = std::make_unique<SKAPIEX::CScaleDownBilinearProcessor<3>>();
    if (!source_->tiles.empty()) {
        // The before pyramid borrows source_ as its level 0. The after pyramid copies source_ into
        // a level 0 of its own, which OnRenderWatch overwrites with the host's result while
        // source_ stays unchanged.
        beforePyramid_->BuildFrom(source_.get(), 4, true, true, false, source_->tileFormat,
                                  source_->bitsPerPixel, source_->channels);
        afterPyramid_->BuildFrom(source_.get(), 4, true, false, false, source_->tileFormat,
                                 source_->bitsPerPixel, source_->channels);
    }
    for (CImage* view : {before_.get(), after_.get()}) {
        // The view images take the source's format; their tile grids are made later by
        // CreateScaledFrom in QueueViewJobs.
        view->bitsPerPixel = source_->bitsPerPixel;
        view->tileFormat = source_->tileFormat;
        view->channels = source_->channels;
    }
    ClearAfterReady();
    controller_.AddHandler(this);
    renderStarted_ = false;
    hasRenderedOutput_ = false;
    scroll_ = {0, 0};
    zoom_ = 100;
    atBestFit_ = false;
}

SKAPIEX::CImage* CImageViewer::SelectViewLevel(CImagePyramid* pyramid, int32_t* level,
                                               float* scalePercent) {
    if (pyramid == nullptr) return nullptr;
    const viewer::ViewLevel l = viewer::SelectLevel(zoom_, pyramid->GetLevelCount());
    if (level != nullptr) *level = l.level;
    if (scalePercent != nullptr) *scalePercent = 100.0f / static_cast<float>(l.factor);
    return pyramid->GetLevel(l.level);
}

bool CImageViewer::QueueViewJobs(CImage* view, CImagePyramid* pyramid, bool releaseBitmaps,
                                 bool atFront, bool onlyStale, bool clamp) {
    // Returns true only when jobs were queued, and RebuildView runs the controller only in that
    // case.
    if (view == nullptr || pyramid == nullptr || pyramid->GetLevelCount() == 0) return false;
    if (releaseBitmaps) {
        ReleaseBitmaps(view);
        ReleasePyramidBitmaps(pyramid);
    }
    if (zoom_ >= 1024) {
        // Painting stretches level 0's tiles; the view image only carries the grid.
        view->CreateScaledFrom(pyramid->GetLevel(0), zoom_, 1024, true, false);
        return false;
    }
    const viewer::ViewLevel choice = viewer::SelectLevel(zoom_, pyramid->GetLevelCount());
    CImage* level = pyramid->GetLevel(choice.level);
    if (level == nullptr || level->tiles.empty()) return false;
    // Uses at least 4 threads, or one per tile of the level when the level has more tiles.
    controller_.SetMaxThreads(std::max(4, level->TileCount()));
    // The view grid is made at zoom_ × factor / 1024 of the chosen level; if that fails, nothing
    // is queued.
    if (!view->CreateScaledFrom(level, zoom_ * choice.factor, 1024, false, false)) return false;
    if (clamp) ClampScrollOffset();
    // Each processor instance holds a pointer to scale_, so scale_ is set before any job runs.
    scale_ = zoom_ * choice.factor;
    // RebuildView sets the group back to 0, so registration happens once per rebuild. A second
    // call within the same rebuild reuses that pool of MaxThreads instances.
    if (jobGroup_ == 0) {
        jobGroup_ = controller_.RegisterProcessor(scaleProcessor_.get());
        SKAPIEX::ProcessorPool* pool = controller_.FindPool(jobGroup_);
        for (int32_t i = 0; i < controller_.MaxThreads(); ++i)
            pool->freeInstances.push_back(scaleProcessor_->CreateInstance(level, view, &scale_));
    }
    // Every view tile was just cleared, so with onlyStale a tile is skipped exactly when its level
    // tile is not ready yet.
    view->SetTilesReady(false);
    const int32_t count = std::min(level->TileCount(), view->TileCount());
    for (int32_t i = 0; i < count; ++i) {
        CImageTile* from = level->GetTile(i);
        CImageTile* to = view->GetTile(i);
        if (onlyStale && !(!to->ready && from->ready)) continue;
        controller_.QueueJob(jobGroup_, from, to, atFront, true);
    }
    return true;
}

void CImageViewer::RebuildView(bool afterOnly, bool releaseBitmaps, bool wait) {
    // While stopping_ is set, OnThreadDone clears the ready flag of any job it is told about
    // instead of marking the tile done.
    stopping_ = true;
    controller_.StopAll();
    controller_.Clear();  // withdraws the scale processor and deletes its instances
    stopping_ = false;
    jobGroup_ = 0;
    bool queued = false;
    if (!afterOnly)
        queued =
            QueueViewJobs(before_.get(), beforePyramid_.get(), releaseBitmaps, false, false, true);
    // The after view goes to the front of the queue, and with afterOnly only its tiles with a
    // ready level tile are queued. The before view is queued only on a full rebuild, and only that
    // call clamps the offset.
    queued =
        QueueViewJobs(after_.get(), afterPyramid_.get(), releaseBitmaps, true, afterOnly, false) ||
        queued;
    if (!queued) return;
    // The two render flags are reset only at the first queued rebuild since SetImage.
    if (!renderStarted_) {
        renderStarted_ = true;
        hasRenderedOutput_ = false;
    }
    controller_.Execute(wait, 0);
}

int32_t CImageViewer::CancelRendering() {
    stopping_ = true;
    controller_.StopAll();
    controller_.Clear();
    stopping_ = false;
    jobGroup_ = 0;
    CViewerHost* host = GetViewerHost();
    // Returns the host's ResetProgress value, or −1 when there is no host.
    return host != nullptr ? host->ResetProgress() : -1;
}

bool CImageViewer::IsBusy() {
    // No registered group means nothing is queued, so the viewer is not busy.
    if (jobGroup_ == 0) return false;
    const auto key = static_cast<uint64_t>(jobGroup_);
    return controller_.IsProcessingObjects(key) || controller_.HasWaitingObjects(key);
}

bool CImageViewer::IsVisibleDataReady(const CImage* view) {
    return view == nullptr || view->AllTilesReady();
}

bool CImageViewer::AllTilesHaveBitmaps(const CImage* view) {
    if (view == nullptr) return true;
    for (CImageTile* tile : view->tiles) {
        CViewImageTileBase* t = AsViewTile(tile);
        // A tile that is not a display tile, or has no bitmap at index 0, counts as missing.
        if (t == nullptr || t->GetBitmap(0) == nullptr) return false;
    }
    return true;
}

bool CImageViewer::IsLevelDataReady() {
    CImage* level = SelectViewLevel(afterPyramid_.get(), nullptr, nullptr);
    // After-view tile i maps to tile i of the selected after level. A busy controller, or a level
    // with fewer tiles, counts as not ready.
    if (level == nullptr || IsBusy() || !after_) return false;
    for (int32_t i = 0; i < after_->TileCount(); ++i)
        if (i >= level->TileCount() || !level->GetTile(i)->ready) return false;
    return true;
}

bool CImageViewer::OnThreadDone(CThreadController*, CThreadObject* job) {
    auto* record = dynamic_cast<SKAPIEX::CImageProcessorThreadController::ThreadObject*>(job);
    if (stopping_) {
        // A stopped job may have written part of its tile only.
        if (record != nullptr && record->destination != nullptr) record->destination->ready = false;
        return true;
    }
    // Only records of the current group mark a tile; others change nothing but hasRenderedOutput_.
    if (record != nullptr && record->id == jobGroup_ && jobGroup_ != 0) {
        // The job ran to its end: its tile holds the view's pixels. Tiles whose jobs were
        // skipped keep their cleared flags.
        if (record->destination != nullptr) record->destination->ready = true;
        // While the controller still reports waiting or running objects, the after view is
        // repainted only when it is showing and all its tiles are ready.
        if (controller_.HasWaitingObjects(0) || controller_.IsProcessingObjects(0)) {
            if (!showBefore_ && IsVisibleDataReady(after_.get())) Repaint();
        } else {
            // New pixels: the bitmaps are made again at the next paint.
            ReleaseBitmaps(after_.get());
            ReleasePyramidBitmaps(afterPyramid_.get());
            Repaint();
        }
    }
    hasRenderedOutput_ = true;
    return true;
}

void CImageViewer::RequestRender() {
    // Paint calls this on every paint, so the watch is restarted only when the host reports that a
    // filter run was queued.
    rebuildStartLevel_ = 0;
    CViewerHost* host = GetViewerHost();
    if (host == nullptr || !source_ || !host->QueueFilterRun()) return;
    renderWatch_.Stop();
    renderWatch_.Start(static_cast<uint32_t>(renderWatch_.retryInterval));
}

void CImageViewer::InvalidateAllTiles() {
    ClearAfterReady();
    RequestRender();
}

void CImageViewer::OnRenderWatch() {
    CViewerHost* host = GetViewerHost();
    CImage* level0 = afterPyramid_ ? afterPyramid_->GetLevel(0) : nullptr;
    // A failed import leaves the tiles and levels as they were.
    if (host == nullptr || level0 == nullptr || !host->ImportResult(level0)) return;
    // The import may have refilled the tiles it found: their bitmaps show the old pixels.
    ReleaseBitmaps(level0);
    // All after tiles are cleared and level 0 is set ready. The only-changed scaling then refills
    // every level below rebuildStartLevel_ in turn, and the waiting only-stale rebuild requeues
    // each after-view tile.
    ClearAfterReady();
    level0->SetTilesReady(true);
    afterPyramid_->ScaleLevelsBilinear(true, rebuildStartLevel_);
    RebuildView(true, false, true);
    // At 100 % and more no job runs: the level tiles are drawn, so their old bitmaps go.
    ReleasePyramidBitmaps(afterPyramid_.get());
    Repaint();
}

void CImageViewer::OnMonitorChanged() {
    // Every cached bitmap is dropped, and both views are requeued and waited for.
    RebuildView(false, true, true);
}

// ----- drawing -----

bool CImageViewer::IsTileVisible(const CImageTile* tile) {
    const Rect pane = Panes().first;
    const Rect r = TileRect(tile);
    // A tile counts as visible when its rectangle, shifted by the scroll offset, overlaps or
    // touches the first pane; both panes use this test.
    const Rect moved = pane.Offset(-scroll_.x, -scroll_.y);
    return r.left <= moved.right && moved.left <= r.right && r.top <= moved.bottom &&
           moved.top <= r.bottom;
}

void CImageViewer::DrawTiles(ControlDraw& draw, const Rect& pane, CImage* view,
                             CImagePyramid* pyramid, bool ready) {
    CViewerHost* host = GetViewerHost();
    if (host == nullptr || view == nullptr || !before_ || !beforePyramid_) return;
    CImage* level = SelectViewLevel(pyramid, nullptr, nullptr);
    for (int32_t i = 0; i < view->TileCount(); ++i) {
        CImageTile* tile = view->GetTile(i);
        if (!IsTileVisible(tile)) continue;
        CImageTile* drawn = tile;
        // At 100 % and above, or while view tiles are not ready, tile i of the selected level is
        // drawn stretched into view tile i's place. Tiles beyond that level's count are skipped.
        if (zoom_ >= 1024 || !ready) {
            if (level == nullptr || i >= level->TileCount()) continue;
            drawn = level->GetTile(i);
        }
        const Rect r = TileRect(tile);
        const float destination[4] = {static_cast<float>(r.left + scroll_.x + pane.left),
                                      static_cast<float>(r.top + scroll_.y + pane.top),
                                      static_cast<float>(r.right + scroll_.x + pane.left),
                                      static_cast<float>(r.bottom + scroll_.y + pane.top)};
        host->DrawTile(draw, AsViewTile(drawn), nullptr, destination, false);
    }
}

void CImageViewer::DrawView(ControlDraw& draw) {
    const PaneLayout panes = Panes();
    draw.BeginBuffer();
    draw.SetClipRect(panes.second);
    CViewerHost* host = GetViewerHost();
    const int32_t mode = host != nullptr ? host->GetMaskPreviewMode(this) : 0;
    // mode is nonzero only when there is a host, so host is not null here. Mode 1 fills white; any
    // other nonzero mode fills black.
    if (mode != 0 && host->MatchBackgroundWithMask())
        draw.FillRect(panes.second, mode == 1 ? 0xFFFFFF : 0x000000);
    if (showBefore_) {
        DrawTiles(draw, panes.second, before_.get(), beforePyramid_.get(),
                  IsVisibleDataReady(before_.get()));
    } else {
        // Bitmaps cached from the previous result still count as drawable while the new after
        // tiles are being filled.
        DrawTiles(draw, panes.second, after_.get(), afterPyramid_.get(),
                  IsVisibleDataReady(after_.get()) || AllTilesHaveBitmaps(after_.get()));
    }
    draw.EndBuffer();
    draw.SetClipRect(panes.inner);
}

void CImageViewer::DrawBeforePane(ControlDraw& draw) {
    const PaneLayout panes = Panes();
    draw.BeginBuffer();
    draw.SetClipRect(panes.first);
    DrawTiles(draw, panes.first, before_.get(), beforePyramid_.get(),
              IsVisibleDataReady(before_.get()));
    draw.EndBuffer();
    draw.SetClipRect(panes.inner);
}

void CImageViewer::Paint(ControlDraw& draw) {
    draw.BeginBuffer();
    const Rect client = GetClientRect();
    draw.FillRect(client, draw.GetPreviewBackgroundColor());
    draw.DrawSmoothRectOutline(client, 0x000000);
    RequestRender();
    const PaneLayout panes = Panes();
    if (displayEnabled_) {
        ClampScrollOffset();
        const bool hasBefore = before_ && !before_->tiles.empty();
        const bool hasAfter = after_ && !after_->tiles.empty();
        // Mode 0 shows one pane, the before picture while showBefore_ is set. Other modes show
        // both panes, divided vertically for mode 2 and horizontally otherwise.
        if (splitMode_ == 0) {
            if (showBefore_) {
                if (hasBefore) DrawBeforePane(draw);
            } else if (hasAfter) {
                DrawView(draw);
            }
        } else {
            if (hasBefore) DrawBeforePane(draw);
            if (hasAfter) DrawView(draw);
            const COLORREF dark = ControlDraw::DarkenColor(draw.GetPreviewBackgroundColor());
            const COLORREF light = ControlDraw::LightenColor(draw.GetPreviewBackgroundColor());
            if (splitMode_ == 2) {
                // Two 1-pixel lines, dark then light, are drawn just past the first pane.
                const int32_t x = panes.first.right + 1;
                draw.DrawSmoothLine({x, panes.inner.top}, {x, panes.inner.bottom - 1}, dark);
                draw.DrawSmoothLine({x + 1, panes.inner.top}, {x + 1, panes.inner.bottom - 1},
                                    light);
            } else {
                const int32_t y = panes.first.bottom + 1;
                draw.DrawSmoothLine({panes.inner.left, y}, {panes.inner.right - 1, y}, dark);
                draw.DrawSmoothLine({panes.inner.left, y + 1}, {panes.inner.right - 1, y + 1},
                                    light);
            }
        }
        DrawProgressBox(draw, panes);
    }
    DrawCaptions(draw, panes);
    draw.EndBuffer();
}

void CImageViewer::DrawProgressBox(ControlDraw& draw, const PaneLayout& panes) {
    CViewerHost* host = GetViewerHost();
    const int32_t p = host != nullptr ? host->GetProgress() : -1;
    // −1 hides the box. A run that reaches 100 before the box was ever shown shows no box, while a
    // box already shown stays until the progress is −1.
    if (p == -1 || (!progressBoxShown_ && p >= 100)) {
        progressBoxShown_ = false;
        lastProgressShown_ = -1;
        return;
    }
    draw.SetClipRect(panes.inner);
    lastProgressShown_ = p;
    Rect box;
    // The box is 100 × 50, centred across and 100 pixels above the inner bottom.
    box.left = panes.inner.left + (panes.inner.Width() - 100) / 2;
    box.right = box.left + 100;
    box.bottom = panes.inner.bottom - 100;
    box.top = box.bottom - 50;
    draw.FillRectScaled(box, 0x000000, 128);
    if (p >= 0) {
        char text[16];
        // 99 is shown as 100 %; a value below −1 draws the box without text.
        std::snprintf(text, sizeof text, "%d%%", p == 99 ? 100 : p);
        const std::string narrow(text);
        draw.DrawText(std::u16string(narrow.begin(), narrow.end()), 3, box,
                      draw.GetBrightnessGrey(), 1, false);
    }
    progressBoxShown_ = true;
}

void CImageViewer::DrawCaptions(ControlDraw& draw, const PaneLayout& panes) {
    if (splitMode_ == 0 || fadeCounter_ == 0) return;
    const Rect* pane[2] = {&panes.first, &panes.second};
    const int texts[2] = {103, 104};
    for (int i = 0; i < 2; ++i) {
        Rect box;
        // Captions are 70 × 25, placed 10 pixels below each pane's top. Their backing alpha falls
        // with the fade: 128 at 10, 102 at 8.
        box.left = pane[i]->left + (pane[i]->Width() - 70) / 2;
        box.top = pane[i]->top + 10;
        box.right = box.left + 70;
        box.bottom = box.top + 25;
        draw.FillRectScaled(box, 0x000000, fadeCounter_ * 128 / 10);
        draw.DrawText(g_UiTexts(texts[i]), 9, box, draw.GetBrightnessGrey(), 1, false);
    }
}

void CImageViewer::OnTimer() {
    if (splitMode_ != 0 && fadeCounter_ != 0) {
        // The first tick, after the 1000 start, switches the timer to 20. Each tick then takes 2
        // off, so 10 reaches 0 in five ticks and the timer stops.
        if (fadeCounter_ == 10) {
            CTimer::Stop();
            CTimer::Start(20);
        }
        fadeCounter_ -= 2;
        if (fadeCounter_ <= 0) {
            fadeCounter_ = 0;
            CTimer::Stop();
        }
        Repaint();
        return;
    }
    // Outside a fade, a tick only stops the timer.
    CTimer::Stop();
}

// ----- input -----

// The window that holds the preview answers for its menu's items.
bool CImageViewer::IsMenuItemEnabled(int code) const {
    // const_cast is used only to reach GetDialog; without a dialog, the button's own answer is
    // used.
    CGenericDialog* d = const_cast<CImageViewer*>(this)->GetDialog();
    return d != nullptr ? d->IsCommandEnabled(static_cast<ControlActionCode>(code))
                        : CGenericButton::IsMenuItemEnabled(code);
}

bool CImageViewer::IsMenuItemChecked(int code) const {
    CGenericDialog* d = const_cast<CImageViewer*>(this)->GetDialog();
    return d != nullptr ? d->IsCommandChecked(static_cast<ControlActionCode>(code))
                        : CGenericButton::IsMenuItemChecked(code);
}

void CImageViewer::OnLeftButtonDown(const Point* p) {
    // A null point reuses the last mouse point.
    const Point point = p != nullptr ? *p : lastMouse_;
    if (IsCtrlKeyDown()) {
        ZoomIn(&point);
    } else if (IsAltKeyDown()) {
        ZoomOut(&point);
    } else {
        lastMouse_ = point;
        ClampScrollOffset();
        // A plain press starts a pan from this point. A press in the second pane also shows the
        // before picture there until release.
        if (Panes().second.Contains(point)) showBefore_ = true;
    }
    Repaint();
}

void CImageViewer::PanTo(Point p) {
    // The offset moves by the mouse delta, so a drag from x 100 to 130 adds 30. lastMouse_ is
    // updated after clamping, so the next delta starts from here.
    scroll_.x += p.x - lastMouse_.x;
    scroll_.y += p.y - lastMouse_.y;
    ClampScrollOffset();
    lastMouse_ = p;
}

void CImageViewer::OnMouseDrag(Point p) {
    PanTo(p);
    Repaint();
}

void CImageViewer::OnLeftButtonUp(Point p) {
    PanTo(p);
    showBefore_ = false;
    Repaint();
}

void CImageViewer::OnMouseWheel(Point p, int notches) {
    const int32_t percent = GetZoomPercent();
    const Point scroll = scroll_;
    if (IsAltKeyDown()) {
        // Alt zooms by 1.2 per wheel event, whatever the notch count, anchored at the pointer: 100
        // % goes to 120 %, or to 83 % the other way.
        if (notches > 0)
            SetZoom(static_cast<int32_t>(static_cast<float>(percent) * 1.2f), &p, false);
        else if (notches < 0)
            SetZoom(static_cast<int32_t>(static_cast<float>(percent) / 1.2f), &p, false);
    } else if (IsCtrlKeyDown()) {
        // Ctrl scrolls across, and a plain wheel scrolls up and down, by a tenth of the percent
        // per notch: 30 pixels for 3 notches at 100 %.
        scroll_.x += percent * notches / 10;
    } else {
        scroll_.y += percent * notches / 10;
    }
    ClampScrollOffset();
    // If neither zoom nor offset changed, there is no repaint.
    if (GetZoomPercent() == percent && scroll_ == scroll) return;
    ClampScrollOffset();
    RepaintWithZoomControl();
}

bool CImageViewer::OnKeyDown(std::uint32_t) {
    // Pressing or releasing a modifier updates the cursor while the pointer is over the viewer.
    if (IsHovered()) ChooseCursor();
    return false;
}

bool CImageViewer::OnKeyUp(std::uint32_t) {
    if (IsHovered()) ChooseCursor();
    return false;
}

void CImageViewer::ChooseCursor() {
    // The subclass's choice for where the pointer is now (the preview keeps its picking cursor
    // over the picture); the last press or drag point may lie anywhere.
    OnSetCursor(CursorPointFor(this));
}

bool CImageViewer::OnSetCursor(Point) {
    // Capture takes priority over Ctrl, and Ctrl over Alt; the point is not used.
    if (HasCapture())
        SetGrabbingHandCursor();
    else if (IsCtrlKeyDown())
        SetZoomInCursor();
    else if (IsAltKeyDown())
        SetZoomOutCursor();
    else
        SetOpenHandCursor();
    return true;
}
