/*
 * Implements the image strip: a fixed pool of buttons, each showing the item at its own index,
 * inside a container that pages by shifting every button's index by the visible count. SetRect
 * stacks the buttons from the client top and hides any past the item count or below the client
 * bottom. Drawing a button asks GetThumbnail, which starts a background preview load and answers
 * null until the preview is loaded. When the load ends, OnImageLoaded builds a thumbnail through
 * the source, keeps it in thumbnails_ by item index and refreshes the buttons so the next draw
 * finds it. A click on a shown item selects it and reports kImageSelectedAction to the source's
 * main window; source and loader may each be null.
 */
#include "toolkit/image_strip.h"

#include <algorithm>

#include "compute/tiled_image.h"

namespace {
// Its top of -1 is what UpdateLayout tests to find a button that should show but was hidden by an
// earlier SetRect.
const Rect kHidden{-1, -1, -1, -1};
}

// ----- CImgButton -----

CImgButton::CImgButton(CGenericContainer* parent, int32_t index)
    : CPushButton(parent, u""), index_(index) {
    SetActionCode(static_cast<ControlActionCode>(-1));
    SetStyle(4);
    // Square corners: a thumbnail fills the face.
    SetCornerSelection(0);
    SetImageMargin(0);
    SetInset(0);
    SetPadding(3);
    // Matches the container's default item width and height, so GetItemSize and the button size
    // agree unless those are changed.
    SetWidth(96);
    SetHeight(96);
}

// Null when the parent is not a strip; every caller checks before using it.
CImgBtnContainer* CImgButton::Strip() const {
    return dynamic_cast<CImgBtnContainer*>(GetParent());
}

// False for a button paged past the last item, so such a button draws nothing and has no tooltip.
bool CImgButton::InRange() const {
    const CImgBtnContainer* strip = Strip();
    return strip != nullptr && index_ >= 0 && index_ < strip->GetItemCount();
}

// With a loader and no loaded preview, the load is requested with the strip as handler and null is
// returned; the thumbnail only appears after OnImageLoaded stores it and refreshes. Without a
// loader it goes straight to the stored thumbnail, which may still be null.
SKAPIEX::CImage* CImgButton::GetThumbnail() {
    CImgBtnContainer* strip = Strip();
    // InRange repeats the null check, so strip is non-null past this line.
    if (!InRange()) return nullptr;
    CImageLoad* loader = strip->GetLoader();
    if (loader != nullptr && !loader->IsPreviewLoaded(index_)) {
        loader->LoadPreviewAsync(index_, strip);
        return nullptr;
    }
    return strip->Thumbnail(index_);
}

// Compares with the strip's selected index, which starts at 0, so item 0 shows checked before any
// click.
bool CImgButton::IsChecked() const {
    const CImgBtnContainer* strip = Strip();
    return strip != nullptr && index_ == strip->GetSelected();
}

void CImgButton::DrawFace(ControlDraw& draw, const Rect& rect, bool enabled, const float* ticks) {
    if (!InRange()) return;
    // Set on every draw, so a selection change reaches each face at its next refresh without other
    // bookkeeping.
    SetCustomColor(IsChecked() ? 0xFFFFFF : -1);
    CPushButton::DrawFace(draw, rect, enabled, ticks);
}

namespace {

// Colours are 0x00BBGGRR.
// A red "no entry" sign over the thumbnail: the image cannot be retouched.
void DrawUnusableMark(ControlDraw& draw, const Rect& c) {
    // The ring is centred and about half the shorter side across: for a 90 by 90 content rect, d
    // is 45 and the ring runs 22 units either side of the centre. The white fill inset by 4 leaves
    // a 4-unit band, and the four-point polygon is a bar from lower left to upper right.
    const int d = std::min(c.Width(), c.Height()) / 2;
    const int x = c.left + c.Width() / 2, y = c.top + c.Height() / 2;
    const Rect ring{x - d / 2, y - d / 2, x + d / 2, y + d / 2};
    draw.FillEllipse(ring, 0x1E1EC8u, false, false);
    draw.FillEllipse({ring.left + 4, ring.top + 4, ring.right - 4, ring.bottom - 4}, 0xFFFFFFu,
                     false, false);
    draw.FillSmoothPolygon({{ring.left + 6, ring.bottom - 10},
                            {ring.right - 10, ring.top + 6},
                            {ring.right - 6, ring.top + 10},
                            {ring.left + 10, ring.bottom - 6}},
                           0x1E1EC8u);
}

// A padlock in the lower right corner: the image is shown but never saved.
void DrawReadOnlyMark(ControlDraw& draw, const Rect& c) {
    // A 16 by 12 body sits 6 units in from the corner; the shackle ellipse is drawn dark,
    // coloured, then dark again inside to make a ring, and the body drawn last covers its lower
    // part.
    const int right = c.right - 6, bottom = c.bottom - 6;
    const Rect body{right - 16, bottom - 12, right, bottom};
    const Rect shackle{right - 13, bottom - 21, right - 3, bottom - 7};
    draw.FillEllipse({shackle.left - 1, shackle.top - 1, shackle.right + 1, shackle.bottom + 1},
                     0x282828u, false, false);
    draw.FillEllipse(shackle, 0x28BEF0u, false, false);
    draw.FillEllipse({shackle.left + 3, shackle.top + 3, shackle.right - 3, shackle.bottom - 3},
                     0x282828u, false, false);
    draw.FillRect({body.left - 1, body.top - 1, body.right + 1, body.bottom + 1}, 0x282828u);
    draw.FillRect(body, 0x28BEF0u);
}

}  // namespace

// GetThumbnail runs first in every case, so a missing preview starts loading even when nothing is
// drawn yet.
void CImgButton::DrawContent(ControlDraw& draw, const Rect& c) {
    SKAPIEX::CImage* thumbnail = GetThumbnail();
    CImgBtnContainer* strip = Strip();
    CImageStripSource* source = strip != nullptr ? strip->GetSource() : nullptr;
    const CImageStripSource::ItemMark mark =
        source != nullptr && InRange() ? source->MarkOf(index_) : CImageStripSource::ItemMark::None;
    DrawThumbnailPicture(draw, c, thumbnail, source);
    if (mark == CImageStripSource::ItemMark::Unusable) DrawUnusableMark(draw, c);
    if (mark == CImageStripSource::ItemMark::ReadOnly) DrawReadOnlyMark(draw, c);
}

// The picture is sized from the first tile's rectangle, not the whole image; width and height only
// pick which axis fills.
void CImgButton::DrawThumbnailPicture(ControlDraw& draw, const Rect& c, SKAPIEX::CImage* thumbnail,
                                      CImageStripSource* source) {
    // A thumbnail without tiles draws nothing.
    if (thumbnail == nullptr || source == nullptr || !source->HasImageRecord(index_) ||
        thumbnail->tiles.empty())
        return;
    draw.BeginBuffer();
    const int32_t w = thumbnail->width, h = thumbnail->height;
    const SKAPIEX::CImageTile* tile = thumbnail->tiles.front();
    Rect r{tile->left, tile->top, tile->right, tile->bottom};
    // Flips the tile vertically for bottom-up images: with height 100, a tile over rows 0 to 40
    // maps to rows 60 to 100.
    if (thumbnail->bottomUp) r = {r.left, h - tile->bottom, r.right, h - tile->top};
    r = r.Offset(c.left, c.top);
    RectF d;
    // Wider than tall fills the width 2 units in from each side and centres the height: a 96
    // square rect and a 200 by 100 tile give a span of 92, k = 100 × 92 / 200 × 0.5 = 23, so rows
    // 25 to 71. Otherwise the height fills and the width is centred the same way.
    if (h < w && r.Width() > 0) {
        d.left = static_cast<float>(c.left + 2);
        d.right = static_cast<float>(c.right - 2);
        const int k = static_cast<int>(static_cast<float>(r.Height()) * (d.right - d.left) /
                                       static_cast<float>(r.Width()) * 0.5f);
        d.top = static_cast<float>(c.Height() / 2 + c.top - k);
        d.bottom = d.top + static_cast<float>(2 * k);
    } else if (r.Height() > 0) {
        d.top = static_cast<float>(c.top + 2);
        d.bottom = static_cast<float>(c.bottom - 2);
        const int k = static_cast<int>(static_cast<float>(r.Width()) * (d.bottom - d.top) /
                                       static_cast<float>(r.Height()) * 0.5f);
        d.left = static_cast<float>(c.Width() / 2 + c.left - k);
        d.right = d.left + static_cast<float>(2 * k);
    }
    source->DrawThumbnail(draw, index_, thumbnail, d);
    draw.EndBuffer();
}

// Only items on the current page react; Refresh repaints the whole strip so the old and new
// checked faces both change, and the base click runs either way.
void CImgButton::OnClick(Point point) {
    CImgBtnContainer* strip = Strip();
    if (strip != nullptr && strip->IsItemShown(index_)) {
        strip->SetSelected(index_);
        strip->Refresh();
        CImageStripSource* source = strip->GetSource();
        if (CControlActionHandler* main = source != nullptr ? source->MainWindow() : nullptr)
            main->OnControlAction(strip, nullptr, kImageSelectedAction);
    }
    CPushButton::OnClick(point);
}

// Empty when there is no source, the button is out of range or the item has no image record.
std::u16string CImgButton::GetTooltipText(Point) const {
    // Asked when the tip shows, so that a mark found after the pointer came is included.
    CImgBtnContainer* strip = Strip();
    CImageStripSource* source = strip != nullptr ? strip->GetSource() : nullptr;
    if (source == nullptr || !InRange() || !source->HasImageRecord(index_)) return {};
    std::u16string text = source->ImageName(index_);
    if (const std::u16string why = source->MarkReason(index_); !why.empty()) text += u"\n" + why;
    return text;
}

// ----- CImgBtnContainer -----

CImgBtnContainer::CImgBtnContainer(CGenericContainer* parent, const char16_t* text)
    : CGenericContainer(parent, text) {
    // Twenty buttons are made once, showing items 0 to 19; paging only changes their indices, and
    // SetRect hides those that do not fit.
    for (int32_t i = 0; i < 20; ++i) {
        auto* button = new CImgButton(this, i);
        buttons_.push_back(button);
        AddChild(button);
    }
}

CImgBtnContainer::~CImgBtnContainer() {
    // The loader outlives the strip: a load ending later must not reach it.
    if (loader_ != nullptr) loader_->ForgetHandler(this);
}

// Each item takes its size plus a 6-unit gap except the last, hence the +6 above: a client height
// of 300 with size 96 gives 306 / 102 = 3.
int CImgBtnContainer::GetVisibleCount() {
    return (GetClientRect().Height() + 6) / (GetItemSize() + 6);
}

// The page begins at the first button's index and spans the visible count, clipped to the item
// count.
bool CImgBtnContainer::IsItemShown(int32_t index) {
    const int32_t first = buttons_.front()->GetItemIndex();
    return index < itemCount_ && first <= index && index < first + GetVisibleCount();
}

// Advances only when the next page would start on an item: with 25 items and 3 visible, the first
// index goes 0, 3, … 24 and then stays.
void CImgBtnContainer::PageForward() {
    const int n = GetVisibleCount();
    if (buttons_.front()->GetItemIndex() + n < itemCount_)
        for (CImgButton* b : buttons_) b->SetItemIndex(b->GetItemIndex() + n);
    UpdateLayout();
}

// Steps back by at most the current first index, so with first 2 and 3 visible the page moves back
// by 2 and starts at 0.
void CImgBtnContainer::PageBack() {
    const int32_t first = buttons_.front()->GetItemIndex();
    if (first != 0) {
        const int d = std::min(GetVisibleCount(), first);
        for (CImgButton* b : buttons_) b->SetItemIndex(b->GetItemIndex() - d);
    }
    UpdateLayout();
}

// Reruns SetRect on the current rect only when a button that should now show still carries
// kHidden, as after paging onto items that were hidden past the end; otherwise it only repaints.
void CImgBtnContainer::UpdateLayout() {
    const int n = std::min<int>(GetVisibleCount(), static_cast<int>(buttons_.size()));
    for (int i = 0; i < n; ++i) {
        if (buttons_[static_cast<size_t>(i)]->GetRect().top == -1) {
            SetRect(GetRect());
            break;
        }
    }
    Refresh();
}

// Buttons are stacked 6 units apart, centred when the client is wide enough (width 120 and button
// 96 put the left edge 12 in) and stretched to the client width when not.
void CImgBtnContainer::SetRect(const Rect& rect) {
    CGenericContainer::SetRect(rect);
    const Rect c = GetClientRect();
    int y = c.top;
    for (CImgButton* b : buttons_) {
        // Indices rise along the pool, so once one button is past the items all later ones are too
        // and y stops mattering.
        if (b->GetItemIndex() >= itemCount_) {
            b->SetRect(kHidden);
            continue;
        }
        const int w = b->GetWidth(), h = b->GetHeight();
        Rect r;
        if (c.Width() < w) {
            r = {c.left, y, c.right, y + h};
        } else {
            r.left = c.left + (c.Width() - w) / 2;
            r = {r.left, y, r.left + w, y + h};
        }
        b->SetRect(r.bottom > c.bottom ? kHidden : r);
        y += h + 6;
    }
}

// The full image is only needed to make the thumbnail and is deleted at the end of this call. A
// null image stores nothing, but the buttons still refresh; with no source nothing refreshes.
void CImgBtnContainer::OnImageLoaded(int32_t index) {
    if (source_ == nullptr) return;
    std::unique_ptr<SKAPIEX::CImage> image(source_->CreateImageForIndex(index));
    if (image) StoreThumbnail(index, source_->MakeThumbnail(image.get(), GetItemSize()));
    for (CImgButton* b : buttons_) b->Refresh();
}

// Ownership is taken on entry, so every early return deletes the image. Storing the pointer
// already in the slot keeps it; storing a different one deletes the old thumbnail.
void CImgBtnContainer::StoreThumbnail(int32_t index, SKAPIEX::CImage* image) {
    std::unique_ptr<SKAPIEX::CImage> owned(image);
    if (index < 0 || index >= itemCount_) return;  // not an item: the image goes
    std::unique_ptr<SKAPIEX::CImage>& slot = thumbnails_[index];
    if (slot.get() == image) {
        owned.release();  // stored already
        return;
    }
    slot = std::move(owned);
}

// Null for an item with no thumbnail stored yet.
SKAPIEX::CImage* CImgBtnContainer::Thumbnail(int32_t index) const {
    auto it = thumbnails_.find(index);
    return it == thumbnails_.end() ? nullptr : it->second.get();
}
