#pragma once
// The Exif software tag of a JPEG, edited in its Exif block directly.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::imaging::detail {

// Sets the Exif software tag (305) of an "Exif\0\0" APP1 payload, keeping every other byte in
// place. False (payload unchanged) when the block cannot be parsed or would outgrow a segment.
bool SetExifSoftware(std::vector<uint8_t>* payload, const std::string& text);
// A new "Exif\0\0" APP1 payload holding only the software tag.
std::vector<uint8_t> NewExifWithSoftware(const std::string& text);

}  // namespace platform::imaging::detail
