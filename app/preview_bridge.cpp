/*
 * Connects the preview viewer and the image strip to the application. DrawProviderTile fills a
 * device bitmap once per tile, keeps it in the tile's slot 0 and stretches it into place,
 * converting through the image's colour profile when it has one. CPreviewBridge looks up the
 * current image's provider and the CSKFunction anew on each call, so it follows image switches.
 * Filter runs report into the bridge's sink, where a progress of -1 means nothing has been
 * reported since the last reset. CImageStripBridge forwards to the application and builds each
 * item's mark and reason from its usability, damage and writability.
 */
#include "app/preview_bridge.h"

#include <vector>

#include "app/standalone_application.h"
#include "compute/tile_import.h"
#include "filterwindow/generic_filter_mob.h"
#include "images/standalone_image.h"
#include "platform/draw/canvas.h"
#include "platform/text/utf.h"
#include "viewer/display/view_image.h"

namespace {

// A tile's device bitmap; the drawing layer's image goes with it.
class CTileDeviceBitmap : public CTileBitmap {
  public:
    explicit CTileDeviceBitmap(HBITMAP bitmap) : bitmap_(bitmap) {}
    // The wrapper owns the bitmap: deleting it deletes the bitmap, so the tile keeps the bitmap
    // exactly as long as it keeps the wrapper.
    ~CTileDeviceBitmap() override { delete bitmap_; }
    HBITMAP Get() const { return bitmap_; }

  private:
    HBITMAP bitmap_;
};

}  // namespace

void DrawProviderTile(const CImageStandaloneDataProvider* provider, ControlDraw& draw,
                      CViewImageTileBase* tile, const RectF& destination, bool recreate) {
    // A tile without pixels has nothing to fill a bitmap from, so nothing is drawn.
    if (tile == nullptr || tile->GetPixels() == nullptr) return;
    const int32_t w = tile->GetWidth(), h = tile->GetHeight();
    const Rect source{0, 0, w, h};
    // The cast relies on slot 0 holding a CTileDeviceBitmap, as set below.
    auto* cached = static_cast<CTileDeviceBitmap*>(tile->GetBitmap(0));
    // The cached bitmap is reused without reconverting; if no memory DC can be made for it,
    // nothing is drawn.
    if (cached != nullptr && !recreate) {
        if (draw.CreateMemoryDC(cached->Get()) != nullptr) draw.StretchBlit(source, destination);
        return;
    }
    // A refresh drops the old bitmap before a new one is made.
    if (cached != nullptr) tile->SetBitmap(0, nullptr);
    HBITMAP bitmap = draw.CreateDibSection(source);
    if (bitmap == nullptr) return;  // a drawer without device bitmaps
    // The tile takes ownership of the new bitmap before it is filled.
    tile->SetBitmap(0, new CTileDeviceBitmap(bitmap));
    if (draw.CreateMemoryDC(bitmap) == nullptr) return;
    const CStandaloneImage* image = provider != nullptr ? provider->GetImage() : nullptr;
    if (image != nullptr && image->HasColorContexts()) {
        // Three bytes per pixel, with rows rounded up to four bytes: for w = 5, 15 bytes become
        // (15 + 3) / 4 * 4 = 16.
        const int32_t stride = (w * 3 + 3) / 4 * 4;
        std::vector<uint8_t> converted(static_cast<size_t>(stride) * static_cast<size_t>(h));
        // Copies the rows unconverted when the profile cannot convert them.
        ConvertRowsWithProfile(image, w, h, stride, tile->GetPixels(), converted.data());
        draw.DrawBitmapColorManaged(converted.data(), w, h, {0, 0}, nullptr, 0);
    } else {
        draw.DrawBitmapColorManaged(tile->GetPixels(), w, h, {0, 0}, nullptr, 0);
    }
    // The whole tile, 0,0 to w,h, is stretched into the destination rectangle.
    draw.StretchBlit(source, destination);
}

CPreviewBridge::CPreviewBridge(CApplication* application) : application_(application) {
    // -1 marks progress as not reported until a run reports into the sink.
    sink_.progress.store(-1);
    // Thumbnails and reduced copies become display images, whose tiles keep device bitmaps.
    SKAPIEX::SetDisplayImageFactory([](int32_t channels) { return MakeViewImage(channels); });
}

CPreviewBridge::~CPreviewBridge() {
    // The sink dies with the bridge, so the function must stop writing to it.
    if (CSKFunction* function = Function()) function->ForgetProgressSink(&sink_);
}

const CImageStandaloneDataProvider* CPreviewBridge::Provider() const {
    // Null for applications that do not open image files.
    auto* files = dynamic_cast<CStandalonePluginApplication*>(application_);
    return files != nullptr ? files->GetDataProvider() : nullptr;
}

CSKFunction* CPreviewBridge::Function() const {
    return application_ != nullptr ? dynamic_cast<CSKFunction*>(application_->GetFunction())
                                   : nullptr;
}

void CPreviewBridge::DrawTile(ControlDraw& draw, CViewImageTileBase* tile, const uint8_t*,
                              const float d[4], bool refresh) {
    DrawProviderTile(Provider(), draw, tile, RectF{d[0], d[1], d[2], d[3]}, refresh);
}

// -1 is set first so a provider that writes no colour can be told apart; then the colour becomes 0
// and the call returns false.
bool CPreviewBridge::PixelAt(const SKAPIEX::CImage* image, int32_t x, int32_t y, int32_t* colour) {
    const CImageStandaloneDataProvider* provider = Provider();
    if (provider == nullptr || colour == nullptr) return false;
    constexpr int32_t kUnset = -1;
    *colour = kUnset;
    provider->PixelAt(image, x, y, colour);
    if (*colour == kUnset) {
        *colour = 0;
        return false;
    }
    return true;
}

bool CPreviewBridge::QueueFilterRun() {
    CSKFunction* function = Function();
    // The run reports its progress into this bridge's sink.
    return function != nullptr && function->QueueFilterRun(&sink_);
}

bool CPreviewBridge::IsResultReady() {
    CSKFunction* function = Function();
    return function != nullptr && function->IsResultReady();
}

// False without a function or before it has an output image.
bool CPreviewBridge::ImportResult(SKAPIEX::CImage* target) {
    CSKFunction* function = Function();
    if (function == nullptr || function->GetOutputImage() == nullptr) return false;
    return SKAPIEX::ImportXImageToTiles(function, function->GetOutputImage(), nullptr,
                                        function->GetWorkingImage(), target);
}

// Returns the last reported progress and sets it back to -1, clearing the changed flag. After a
// report of 40, the first reset returns 40 and the next returns -1.
int32_t CPreviewBridge::ResetProgress() {
    sink_.changed.store(0);
    return sink_.progress.exchange(-1);
}

int32_t CPreviewBridge::GetMaskPreviewMode(CGenericControl* viewer) {
    auto* window =
        viewer != nullptr ? dynamic_cast<CGenericFilterMob*>(viewer->GetDialog()) : nullptr;
    // 0 when there is no viewer or its dialog is not a filter window.
    return window != nullptr ? window->GetMaskPreviewMode() : 0;
}

bool CPreviewBridge::MatchBackgroundWithMask() {
    if (application_ == nullptr) return false;
    const CSDKValue* match = application_->GetPreferences().Find(ParamIdOf("prMm"));
    // Only a stored value of exactly 1 counts; a missing preference reads as false.
    return match != nullptr && match->GetValue() == 1;
}

const CSDKValueList* CPreviewBridge::GetCurrentValues() {
    return application_ != nullptr ? application_->GetSession().GetValueList() : nullptr;
}

// ----- image strip -----

SKAPIEX::CImage* CImageStripBridge::CreateImageForIndex(int32_t index) {
    return application_ != nullptr ? application_->CreateImageForIndex(index) : nullptr;
}

SKAPIEX::CImage* CImageStripBridge::MakeThumbnail(const SKAPIEX::CImage* image, int32_t size) {
    return application_ != nullptr ? application_->MakeThumbnail(image, size) : nullptr;
}

bool CImageStripBridge::HasImageRecord(int32_t index) {
    return application_ != nullptr && index >= 0 && index < application_->RecordCount();
}

std::u16string CImageStripBridge::ImageName(int32_t index) {
    const sk::ImageFile* image = application_ != nullptr ? application_->ImageAt(index) : nullptr;
    return image != nullptr ? platform::Utf8ToUtf16(sk::FileNameOf(image->Path())) : u"";
}

CImageStripSource::ItemMark CImageStripBridge::MarkOf(int32_t index) {
    // Unusable wins over damage. Damaged, read-only and non-writable images all show the ReadOnly
    // mark.
    if (!HasImageRecord(index)) return ItemMark::None;
    if (!application_->WhyNotUsable(index).empty()) return ItemMark::Unusable;
    // A damaged picture is shown, but never saved.
    if (!application_->WhyDamaged(index).empty()) return ItemMark::ReadOnly;
    return application_->IsReadOnly(index) ? ItemMark::ReadOnly : ItemMark::None;
}

std::u16string CImageStripBridge::MarkReason(int32_t index) {
    if (!HasImageRecord(index)) return {};
    // Checked in the same order as MarkOf, so the reason matches the mark.
    if (const std::string why = application_->WhyNotUsable(index); !why.empty())
        return platform::Utf8ToUtf16(why);
    // Worded as the run names the file when it leaves it out.
    if (const std::string why = application_->WhyDamaged(index); !why.empty())
        return platform::Utf8ToUtf16(sk::FailureReason(sk::BatchFailure::Stage::NotSaved, why));
    const sk::ImageFile* image = application_->ImageAt(index);
    // A file that cannot be written back is named with the not-saved stage text, then ": " and the
    // reason.
    const std::string why = image != nullptr ? image->WhyNotWritable() : std::string();
    if (why.empty()) return {};
    return platform::Utf8ToUtf16(std::string(sk::StageText(sk::BatchFailure::Stage::NotSaved)) +
                                 ": " + why);
}

void CImageStripBridge::DrawThumbnail(ControlDraw& draw, int32_t index, SKAPIEX::CImage* thumbnail,
                                      const RectF& destination) {
    // Only the thumbnail's first tile is drawn, and it is recreated on every draw, so its bitmap
    // is refilled and reconverted each time.
    if (application_ == nullptr || thumbnail == nullptr || thumbnail->tiles.empty()) return;
    DrawProviderTile(application_->GetPreviewProvider(index), draw,
                     AsViewTile(thumbnail->tiles.front()), destination, true);
}
