#pragma once
// The image strip: a vertical strip of thumbnail buttons, one per open image, showing a page
// of the items. Thumbnails load in the background through the application's loader; a click
// selects the item and tells the main window (action 1481).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/buttons.h"
#include "toolkit/image_load.h"

namespace SKAPIEX {
class CImage;
}

// What the strip needs of the application.
class CImageStripSource {
  public:
    virtual ~CImageStripSource() = default;
    // A tiled image over the item's loaded preview, or null (the caller owns it).
    virtual SKAPIEX::CImage* CreateImageForIndex(int32_t index) = 0;
    // A display copy whose longer side is about `size`, or null (the caller owns it).
    virtual SKAPIEX::CImage* MakeThumbnail(const SKAPIEX::CImage* image, int32_t size) = 0;
    virtual bool HasImageRecord(int32_t index) = 0;
    virtual std::u16string ImageName(int32_t index) = 0;
    // Draws the thumbnail's first tile through the item's data provider, made afresh.
    virtual void DrawThumbnail(ControlDraw& draw, int32_t index, SKAPIEX::CImage* thumbnail,
                               const RectF& destination) = 0;
    // Where the strip reports a selection; null for none.
    virtual CControlActionHandler* MainWindow() = 0;
    // What the item's thumbnail is marked with: the image cannot be retouched, or it is shown
    // but never saved.
    enum class ItemMark { None, ReadOnly, Unusable };
    virtual ItemMark MarkOf(int32_t /*index*/) { return ItemMark::None; }
    // Why the item is marked, for its tooltip; empty when it is not.
    virtual std::u16string MarkReason(int32_t /*index*/) { return {}; }
};

constexpr ControlActionCode kImageSelectedAction = 1481;

class CImgBtnContainer;

class CImgButton : public CPushButton {
  public:
    CImgButton(CGenericContainer* parent, int32_t index);
    int32_t GetItemIndex() const { return index_; }
    void SetItemIndex(int32_t index) { index_ = index; }
    // The item's thumbnail; asks the loader for it (and answers null) while it is not loaded.
    SKAPIEX::CImage* GetThumbnail();

    bool IsColorManaged() const override { return true; }
    bool IsChecked() const override;
    void DrawFace(ControlDraw& draw, const Rect& rect, bool enabled, const float* ticks) override;
    void DrawContent(ControlDraw& draw, const Rect& rect) override;
    void OnClick(Point point) override;
    // The image's file name, and below it why the thumbnail is marked when it is.
    std::u16string GetTooltipText(Point point) const override;

  private:
    CImgBtnContainer* Strip() const;
    bool InRange() const;
    void DrawThumbnailPicture(ControlDraw& draw, const Rect& c, SKAPIEX::CImage* thumbnail,
                              CImageStripSource* source);

    int32_t index_ = 0;
};

class CImgBtnContainer : public CGenericContainer, public CImageLoadHandler {
  public:
    CImgBtnContainer(CGenericContainer* parent, const char16_t* text);
    ~CImgBtnContainer() override;

    void SetSource(CImageStripSource* source) { source_ = source; }
    CImageStripSource* GetSource() const { return source_; }
    void SetLoader(CImageLoad* loader) { loader_ = loader; }
    CImageLoad* GetLoader() const { return loader_; }
    int32_t GetSelected() const { return selected_; }
    void SetSelected(int32_t index) { selected_ = index; }
    int32_t GetItemCount() const { return itemCount_; }
    void SetItemCount(int32_t count) { itemCount_ = count; }
    int32_t GetItemSize() const { return std::max(itemWidth_, itemHeight_); }
    CImgButton* Button(int i) const { return buttons_[static_cast<size_t>(i)]; }

    int GetVisibleCount();
    bool IsItemShown(int32_t index);
    void PageForward();
    void PageBack();
    void UpdateLayout();
    void SetRect(const Rect& rect) override;

    void OnImageLoaded(int32_t index) override;
    // Stores the item's thumbnail (taking it over); an index outside the items deletes it.
    void StoreThumbnail(int32_t index, SKAPIEX::CImage* image);
    SKAPIEX::CImage* Thumbnail(int32_t index) const;

  private:
    std::vector<CImgButton*> buttons_;
    std::map<int32_t, std::unique_ptr<SKAPIEX::CImage>> thumbnails_;
    CImageStripSource* source_ = nullptr;
    CImageLoad* loader_ = nullptr;
    int32_t selected_ = 0;
    int32_t itemWidth_ = 96;
    int32_t itemHeight_ = 96;
    int32_t itemCount_ = 1;
};
