#pragma once
// A large photograph for runs of the program: the group sample of tests/data/photos (MIT)
// enlarged to the size asked for and written as a JPEG.
#include <string>

#include "platform/imaging/encoder.h"
#include "platform/imaging/pixels.h"
#include "tests/app/picture_measures.h"
#include "tests/support/photos.h"

namespace sk::test {

inline bool WriteLargePhoto(const std::string& path, int width, int height) {
    namespace img = platform::imaging;
    const PhotoCopy source("group_face-api_sample1.jpg");
    const Picture group = Decode(source.path());
    img::PixelBuffer large;
    if (!group.ok() || !large.Allocate(width, height, group.pixels.View().layout)) return false;
    if (!img::OrientAndScale(group.pixels.View(), 1, large.View())) return false;
    img::SaveOptions jpeg;
    jpeg.jpegQuality = 0.9f;
    return img::SaveFile(path, large.View(), jpeg).ok;
}

}  // namespace sk::test
