#pragma once
// The application's background loader of the open images' previews, as the image strip
// reaches it, and the strip's notification when a load has ended.
#include <cstdint>

class CImageLoadHandler {
  public:
    virtual ~CImageLoadHandler() = default;
    // The preview load of the item ended (whether or not a preview came).
    virtual void OnImageLoaded(int32_t index) = 0;
};

class CImageLoad {
  public:
    virtual ~CImageLoad() = default;
    virtual bool IsPreviewLoaded(int32_t index) = 0;
    virtual void LoadPreviewAsync(int32_t index, CImageLoadHandler* handler) = 0;
    virtual void CancelPreviewLoad(int32_t index) = 0;
    // The handler is going away: no later load reaches it.
    virtual void ForgetHandler(CImageLoadHandler* handler) = 0;
};
