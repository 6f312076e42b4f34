// The filter window: its construction, start, the preview's picture and the mask thumbnail.
#include "filterwindow/filter_mob.h"

#include <algorithm>

#include "compute/tile_import.h"
#include "filterwindow/color_picking.h"
#include "filterwindow/control_states.h"
#include "viewer/mask/mask_view.h"
#include "viewer/sk_view.h"

// ---- The window ----

CSilkenshadeFilterMob::CSilkenshadeFilterMob(CFilterWindowHost& host)
    : CGenericFilterMob(host), colorPicker_(std::make_unique<CFilterColorPicker>(*this)) {}

CSilkenshadeFilterMob::~CSilkenshadeFilterMob() {
    // The preview is left with no pick host before this window is destroyed.
    if (previewLink_.preview != nullptr) previewLink_.preview->SetPickHost(nullptr);
}

void CSilkenshadeFilterMob::OnInitDialog() {
    CGenericFilterMob::OnInitDialog();
    // The paging buttons start hidden; ShowPagingButtons later decides their visibility.
    if (previousButton_ != nullptr) previousButton_->Show(false);
    if (nextButton_ != nullptr) nextButton_->Show(false);
    // The picture goes into the preview once its window exists, fitted into it.
    if (CImageSKView* preview = previewLink_.preview) {
        preview->SetImage(Host().GetWorkingImage());
        // The thumbnail is made from the preview's before-pyramid, so it can only be built after
        // SetImage. It is built again after the zoom is fitted.
        UpdateMaskThumbnailImage();
        preview->SetZoom(static_cast<int32_t>(preview->GetBestFitZoom()), nullptr, true);
        preview->SetDisplayEnabled(true);
        preview->Invalidate(false, false);
        UpdateMaskThumbnailImage();
    }
    CSession& session = Host().GetSession();
    // The history's initial values copy the session's value list as the window opens.
    session.GetHistory()->GetInitialValues().AssignFromValueList(*session.GetValueList());
    colorPicker_->UpdateColorReadout(nullptr);
}

void CSilkenshadeFilterMob::UpdateMaskThumbnailImage() {
    CImageSKView* preview = previewLink_.preview;
    SKAPIEX::CImagePyramid* pyramid = preview != nullptr ? preview->GetBeforePyramid() : nullptr;
    SKAPIEX::CImage* level0 = pyramid != nullptr ? pyramid->GetLevel(0) : nullptr;
    if (maskThumbnail_ == nullptr || level0 == nullptr) return;
    // The side is the thumbnail's longer edge less the border on both sides, so 120 x 90 with a
    // border of 2 gives 116.
    const int32_t side = std::max(maskThumbnail_->GetWidth(), maskThumbnail_->GetHeight()) -
                         2 * maskThumbnail_->GetBorderWidth();
    std::unique_ptr<SKAPIEX::CImage> scaled(SKAPIEX::MakeScaledViewImage(nullptr, level0, side));
    // The scaled image is released when this method returns, after SetImage has been given it.
    if (scaled) maskThumbnail_->SetImage(scaled.get());
}

void CSilkenshadeFilterMob::CancelBackgroundWork() {
    if (previewLink_.preview != nullptr) previewLink_.preview->CancelRendering();
}

// The values are not used; the preview re-renders from its own state.
void CSilkenshadeFilterMob::RefreshPreview(const CSDKValueDataList&) {
    if (previewLink_.preview == nullptr) return;
    previewLink_.preview->RequestRender();
    previewLink_.preview->Invalidate(false, false);
}

CImageViewer* CSilkenshadeFilterMob::GetViewer() {
    return previewLink_.preview;
}

void CSilkenshadeFilterMob::RedrawPreviews() {
    if (previewLink_.preview != nullptr) previewLink_.preview->Invalidate(false, false);
    if (maskThumbnail_ != nullptr) maskThumbnail_->Invalidate(false, false);
}
