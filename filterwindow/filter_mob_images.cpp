// The filter window's open images: the image strip filled from the application, switching the
// current image when a thumbnail is picked, and taking up the images that later launches of
// the program hand over.
#include <memory>

#include "compute/tile_import.h"
#include "filterwindow/filter_mob.h"
#include "toolkit/image_strip.h"
#include "toolkit/value_controls.h"
#include "viewer/mask/mask_view.h"
#include "viewer/sk_view.h"

void CSilkenshadeFilterMob::SetUpImageStrip() {
    CImgBtnContainer* strip = imageStrip_;
    CImageStripSource* source = Host().GetImageStripSource();
    // Without image files the strip keeps its single item and no source.
    if (strip == nullptr || source == nullptr) return;
    strip->SetSource(source);
    strip->SetItemCount(Host().ImageCount());
    strip->SetSelected(Host().CurrentImageIndex());
    strip->UpdateLayout();
    strip->SetLoader(Host().GetImageLoad());
}

void CSilkenshadeFilterMob::ShowCurrentImage() {
    CImageSKView* preview = previewLink_.preview;
    const xImage* picture = Host().GetWorkingImage();
    if (preview == nullptr || picture == nullptr) return;
    preview->SetImage(picture);
    UpdateMaskThumbnailImage();
    preview->RequestRender();
}

bool CSilkenshadeFilterMob::OnImageAction(ControlActionCode code) {
    if (code != kImageSelectedAction && code != 1480) return false;
    if (code == kImageSelectedAction && imageStrip_ != nullptr) {
        const int selected = imageStrip_->GetSelected();
        if (selected != Host().CurrentImageIndex()) {
            // The preview's jobs stop before the current picture is replaced.
            CancelBackgroundWork();
            if (Host().SelectImage(selected)) {
                ShowCurrentImage();
                // The values are the new image's own: no change to record, a new preview.
                RebaseHistory();
                RecordValues(0, true, true);
            } else {
                // The picture could not be opened: the strip shows the current one again.
                imageStrip_->SetSelected(Host().CurrentImageIndex());
            }
            // Opening the picture may have found why it is never saved (its metadata): the
            // strip marks it now, not at its next paint.
            imageStrip_->Refresh();
        }
    }
    // The controls edit the plain settings of the current image again.
    for (CGenericControl* c : boundControls_)
        if (auto* button = dynamic_cast<CFilterParameterButton*>(c)) button->SetIndex(-1);
    Host().ApplyAutoMaskSettings();
    RebaseHistory();
    for (CGenericControl* c : boundControls_) c->Refresh();
    if (undoRedoDropDown_ != nullptr) undoRedoDropDown_->UpdateButtonStates();
    if (CImageSKView* preview = previewLink_.preview) {
        preview->SetZoom(static_cast<int32_t>(preview->GetBestFitZoom()), nullptr, false);
        UpdateMaskThumbnailImage();
        if (maskThumbnail_ != nullptr) maskThumbnail_->RequestRender();
        preview->InvalidateAllTiles();
    }
    return true;
}

void CSilkenshadeFilterMob::OnUserCode(unsigned code) {
    if (code != 0) {
        CGenericFilterMob::OnUserCode(code);
        return;
    }
    // Paths from a later launch: open them, show them in the strip (its paging buttons follow
    // the new count), come to the front, then name those that cannot be worked on.
    Host().TakeHandedOverImages();
    if (imageStrip_ != nullptr && imageStrip_->GetSource() != nullptr) {
        imageStrip_->SetItemCount(Host().ImageCount());
        imageStrip_->SetRect(imageStrip_->GetRect());
        imageStrip_->UpdateLayout();
    }
    OnSettingsChanged();
    ForceForeground();
    Host().NameRefusedHandedOverImages();
}
