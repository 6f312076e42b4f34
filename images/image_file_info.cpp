/*
 * Resets what a decode stored in the info and chooses the one reason a full-picture save must be
 * refused.
 */
#include "images/image_file_info.h"

void ImageFileInfo::Clear() {
    std::lock_guard<std::mutex> hold(lock);
    metadata.reset();
    sourceContext.reset();
    openedStamp = {};
    damage.clear();
    formatRefusal.clear();
}

std::string ImageFileInfo::SaveRefusal() const {
    // Damage outranks a format refusal, which outranks a JPEG trailer refusal from the metadata.
    if (!damage.empty()) return damage;
    if (!formatRefusal.empty()) return formatRefusal;
    return metadata ? metadata->jpegTrailerRefusal : std::string();
}
