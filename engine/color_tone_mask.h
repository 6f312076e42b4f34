#pragma once
// The colour-tone (skin-colour) mask: up to five mask colours, each turned into membership
// tables over the top eight bits of a pixel's 16-bit hue, saturation and luminance. The mask
// kernel receives the plain block (`ColorToneMaskBlock`) as a byte copy.

#include <cstdint>

#include "kernels/kernel_blocks.h"

namespace sk {

class CColorToneMask {
  public:
    CColorToneMask() = default;
    virtual ~CColorToneMask() { block_.count = 0; }
    CColorToneMask(const CColorToneMask&) = delete;
    CColorToneMask& operator=(const CColorToneMask&) = delete;

    // Defines colour `index` (0..4) and rebuilds its tables; other indices change nothing.
    // hue 0..65535; saturation, tone and latitude 0..57344; both spreads 0..128.
    void SetColor(int index, int32_t hue, int32_t saturation, int32_t tone, int32_t latitude,
                  int32_t tonalSpread, int32_t hueSpread);

    int32_t Count() const { return block_.count; }
    const MaskColorTables& Color(int index) const { return block_.colours[index]; }
    // The plain block the mask kernel reads.
    const ColorToneMaskBlock& Block() const { return block_; }

  private:
    ColorToneMaskBlock block_{};
};

}  // namespace sk
