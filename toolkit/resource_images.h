// The toolkit's own images, cursors and icon, embedded in the program, and the hook that lets
// the drawing layer find the images by resource id.
#pragma once

#include <cstdint>
#include <vector>

namespace sk {

// Registers the embedded set and makes it the drawing layer's image source: an id is looked up
// as a "PNG" resource first, then as a "BITMAP" resource (also stored as PNG). Only the first
// call installs; later calls do nothing, so a source installed afterwards stays in place.
void InstallResourceImages();

// The encoded bytes of an embedded image by id, or null when there is none. The bytes stay valid
// for the whole run.
const std::vector<std::uint8_t>* FindResourceImage(int id);

}  // namespace sk
