#pragma once
// How the rest of the program looks at one picture of an open image: its size and format, the
// colour of a pixel, and the batch run's progress channel. Drawing is the toolkit's.

#include <cstdint>

class CStandaloneImage;
class xImage;
namespace SKAPIEX {
class CImage;
}

// What a provider reports batch progress to (the batch progress dialog implements it).
class IImageProgressTarget {
  public:
    virtual ~IImageProgressTarget() = default;
    virtual bool IsCancelled() = 0;
    virtual void SetImageProgress(int32_t percent) = 0;
};

class CImageDataProviderBase {
  public:
    virtual ~CImageDataProviderBase() = default;
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    virtual int32_t BitsPerPixel() const = 0;
    virtual int32_t BytesPerChannel() const = 0;
    virtual bool HasSelection() const = 0;
    virtual bool Reserved6() const = 0;
    virtual bool HasAlpha() const = 0;
    virtual bool Reserved8() const = 0;
    virtual bool Reserved9() const = 0;
    // False means "stop".
    virtual bool ReportProgress(int32_t step, int32_t total) = 0;
    // Reads one pixel of a tiled image as blue x 65536 + green x 256 + red for a blue-green-red
    // picture; leaves `colour` untouched when no tile holds the point.
    virtual void PixelAt(const SKAPIEX::CImage* image, int32_t x, int32_t y,
                         int32_t* colour) const = 0;
};

class CImageDataProvider : public CImageDataProviderBase {
  public:
    int32_t Width() const override { return -1; }
    int32_t Height() const override { return -1; }
    int32_t BitsPerPixel() const override { return -1; }
    int32_t BytesPerChannel() const override { return -1; }
    bool HasSelection() const override { return false; }
    bool Reserved6() const override { return false; }
    bool HasAlpha() const override { return false; }
    bool Reserved8() const override { return false; }
    bool Reserved9() const override { return false; }
    bool ReportProgress(int32_t, int32_t) override { return true; }
    void PixelAt(const SKAPIEX::CImage*, int32_t, int32_t, int32_t*) const override {}
};

class CImageStandaloneDataProvider : public CImageDataProvider {
  public:
    // The application argument of the original constructor is not kept and so not taken.
    CImageStandaloneDataProvider(CStandaloneImage* image, int32_t usesPreview)
        : image_(image), usesPreview_(usesPreview) {}

    int32_t Width() const override;
    int32_t Height() const override;
    int32_t BitsPerPixel() const override;
    int32_t BytesPerChannel() const override;
    bool HasAlpha() const override;
    bool ReportProgress(int32_t step, int32_t total) override;
    void PixelAt(const SKAPIEX::CImage* image, int32_t x, int32_t y,
                 int32_t* colour) const override;

    virtual IImageProgressTarget* GetProgressTarget() const { return progressTarget_; }
    virtual void SetProgressTarget(IImageProgressTarget* target) { progressTarget_ = target; }
    virtual CStandaloneImage* GetImage() const { return image_; }
    virtual void SetImage(CStandaloneImage* image) { image_ = image; }
    virtual int32_t UsesPreview() const { return usesPreview_; }
    virtual void SetUsesPreview(int32_t value) { usesPreview_ = value; }

  private:
    const xImage* Chosen() const;

    IImageProgressTarget* progressTarget_ = nullptr;
    CStandaloneImage* image_ = nullptr;
    int32_t usesPreview_ = 0;
};
