#include "images/image_file_info.h"

void ImageFileInfo::Clear() {
    std::lock_guard<std::mutex> hold(lock);
    metadata.reset();
    sourceContext.reset();
    openedStamp = {};
    damage.clear();
}

std::string ImageFileInfo::SaveRefusal() const {
    if (!damage.empty()) return damage;
    return metadata ? metadata->jpegTrailerRefusal : std::string();
}
