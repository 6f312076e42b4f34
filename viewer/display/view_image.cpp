/*
 * MakeViewImage makes an RGBA view image with 32 bits and 4 channels when given 4 channels, and an
 * RGB one otherwise; the As functions return null for other types.
 */
#include "viewer/display/view_image.h"

SKAPIEX::CImage* MakeViewImage(int32_t channels) {
    if (channels == 4) {
        auto* image = new CViewImageRGBA();
        image->bitsPerPixel = 32;
        image->channels = 4;
        return image;
    }
    return new CViewImageRGB();
}

CViewImageBase* AsViewImage(SKAPIEX::CImage* image) {
    return dynamic_cast<CViewImageBase*>(image);
}

CViewImageTileBase* AsViewTile(SKAPIEX::CImageTile* tile) {
    return dynamic_cast<CViewImageTileBase*>(tile);
}
