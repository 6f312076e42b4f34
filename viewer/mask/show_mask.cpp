/*
 * Reads the mask colours from a value list, converts their percentages to the 16-bit scales of a
 * colour-tone mask, and runs a tile processor that writes each source pixel, dimmed by its mask
 * value, into the destination. RenderShowMask works on copies of both lists, builds the mask,
 * scales matte and opacity through the schema and hands one parameter block to the processor.
 * CreateInstance gives each instance its own copy of the mask, which DeleteInstance frees.
 * ShowMaskTile does the per-pixel work and checks the stop byte every eight rows.
 */
#include "viewer/mask/show_mask.h"

#include <algorithm>

#include "engine/engine_settings.h"

namespace {

// Entries whose low 16 bits equal skSh's are hue entries; ReadMaskColors starts one mask colour
// from each.
constexpr uint16_t kHueTag = static_cast<uint16_t>(sk::param::skSh & 0xFFFFu);

// One membership value: the smallest of the colour's hue, saturation and tone entries.
int32_t Membership(const sk::MaskColorTables& t, int32_t h, int32_t s, int32_t l) {
    // Each 16-bit value picks its table entry by its top 8 bits, so 32768 reads entry 128.
    return std::min({t.hueTable[h >> 8], t.saturationTable[s >> 8], t.toneTable[l >> 8]});
}

template <int BytesPerPixel>
bool RenderShowMask(SKAPIEX::CImage* source, SKAPIEX::CImage* destination,
                    const CSDKValueDataList* values, const CSDKValueList* schema) {
    if (source == nullptr || destination == nullptr || values == nullptr || schema == nullptr)
        return false;
    const CSDKValueDataList data = *values;
    const CSDKValueList entries = *schema;
    sk::CColorToneMask mask;
    if (!BuildColorToneMask(ReadMaskColors(data), mask)) return false;
    ShowMaskParams params;
    params.mask = &mask.Block();
    // Both values come scaled through the schema; a matte of 0 or less ends the run with
    // destination untouched.
    params.matte = ScaledDataValue(sk::param::skSa, data, entries, true, -1);
    params.opacity = ScaledDataValue(sk::param::skSo, data, entries, true, -1);
    if (params.matte <= 0) return false;
    // One instance (with its own mask copy) per thread; a single tile runs on this thread.
    CShowMaskProcessor<BytesPerPixel> processor;
    processor.ProcessTiles(source, destination, &params, false);
    return true;
}

}  // namespace

std::map<int32_t, MaskColorSettings> ReadMaskColors(const CSDKValueDataList& values) {
    std::map<int32_t, MaskColorSettings> colors;
    for (const CSDKValueData& entry : values) {
        if ((entry.key & 0xFFFFu) != kHueTag) continue;
        const uint32_t n = MaskColorIndexOf(entry.key);
        auto read = [&](ParamId id) { return values.GetValueAt(-1, ::MaskColorKey(id, n)); };
        const int32_t six[6] = {read(sk::param::skSh), read(sk::param::skSs), read(sk::param::skSt),
                                read(sk::param::skSr), read(sk::param::skHw), read(sk::param::skLw)};
        // A setting without an entry would overflow the scaled products: leave the colour out.
        if (std::find(std::begin(six), std::end(six), kNoValue) != std::end(six)) continue;
        // A repeated hue entry for the same number writes the same six values again.
        colors[static_cast<int32_t>(n)] = {six[0], six[1], six[2], six[3], six[4], six[5]};
    }
    return colors;
}

bool BuildColorToneMask(const std::map<int32_t, MaskColorSettings>& colors,
                        sk::CColorToneMask& mask) {
    if (colors.empty()) return false;
    for (const auto& [n, c] : colors) {
        // Hue percent goes to the mask's scale, then is shifted back by 4608 with wraparound. Hue
        // 100 gives 7680 - 4608 = 3072; hue 30 gives 2304 - 4608 + 65535 = 63231.
        int32_t hue = c.hue * 7680 / 100;
        hue = hue - 4608 + (hue < 4608 ? 65535 : 0);
        // Saturation, luminance and latitude go to 0..57344 (50 gives 28672) and the spreads to
        // 0..128 (50 gives 64). SetColor takes the tonal spread before the hue spread.
        mask.SetColor(n, hue, c.saturation * 57344 / 100, c.luminance * 57344 / 100,
                      c.latitude * 57344 / 100, c.tonalSpread * 128 / 100,
                      c.hueSpread * 128 / 100);
    }
    return true;
}

template <int BytesPerPixel>
bool ShowMaskTile(const SKAPIEX::CImageTile& source, SKAPIEX::CImageTile& destination,
                  const ShowMaskParams& params, const std::atomic<uint8_t>* stop) {
    // Three-byte pixels are blue, green, red, so red sits at byte 2; four-byte ones start with
    // red.
    constexpr int R = BytesPerPixel == 3 ? 2 : 0;
    constexpr int B = BytesPerPixel == 3 ? 0 : 2;
    const sk::ColorToneMaskBlock& mask = *params.mask;
    // At most kMaskColorCount colours are read, whatever the block's count says.
    const int32_t count = std::min(mask.count, static_cast<int32_t>(sk::kMaskColorCount));
    // Only the overlap of the two tiles is written; a tile without pixels counts as done.
    const int64_t w = std::min(source.Width(), destination.Width());
    const int64_t h = std::min(source.Height(), destination.Height());
    if (source.pixels == nullptr || destination.pixels == nullptr) return true;
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* in = source.pixels + y * source.GetStride();
        uint8_t* out = destination.pixels + y * destination.GetStride();
        for (int64_t x = 0; x < w; ++x, in += BytesPerPixel, out += BytesPerPixel) {
            const Hsl16 hsl = ToHsl16(in[R], in[1], in[B]);
            const int32_t hue = hsl.h, l = hsl.l;
            const int32_t s = hsl.s == 0 ? 1 : hsl.s;
            // A pixel's mask value is its best membership over all colours, or 0 when there is no
            // colour.
            int32_t m = count > 0 ? Membership(mask.colours[0], hue, s, l) : 0;
            for (int32_t k = 1; k < count; ++k)
                m = std::max(m, Membership(mask.colours[k], hue, s, l));
            // 8388480 is 65535 times 128, so v = (opacity * m + (128 - opacity) * 65535) / 128.
            // Opacity 128 gives m, and opacity 0 gives 65535, which means no dimming. With opacity
            // 64 and m 0, v is 32767, then 127 after the shift.
            int32_t v = (params.opacity * (m - 65535) + 8388480) >> 7;
            v = std::clamp(v, 0, 65535) >> 8;
            // On the white matte the light lost to dimming comes back as white: at v 127 a black
            // pixel becomes 127. Matte 2 only dims.
            const int32_t white = params.matte == 1 ? ((255 - v) * 255) >> 8 : 0;
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<uint8_t>(std::min(((in[c] * v) >> 8) + white, 255));
            if constexpr (BytesPerPixel == 4) out[3] = in[3];
        }
        // The stop byte is read after rows 0, 8, 16 and so on.
        if (y % 8 == 0 && stop != nullptr && stop->load() != 0) return false;
    }
    return true;
}

template <int BytesPerPixel>
void* CShowMaskProcessor<BytesPerPixel>::CreateInstance(SKAPIEX::CImage* source,
                                                        SKAPIEX::CImage* destination,
                                                        void* params) {
    const auto* run = static_cast<const ShowMaskParams*>(params);
    if (source == nullptr || destination == nullptr || run == nullptr || run->mask == nullptr)
        return nullptr;
    // Each instance owns its own mask copy, so threads never share one.
    auto* instance = new ShowMaskParams(*run);
    instance->mask = new sk::ColorToneMaskBlock(*run->mask);
    return instance;
}

template <int BytesPerPixel>
void CShowMaskProcessor<BytesPerPixel>::DeleteInstance(void* instance) {
    auto* params = static_cast<ShowMaskParams*>(instance);
    if (params == nullptr) return;
    delete params->mask;
    delete params;
}

template <int BytesPerPixel>
int CShowMaskProcessor<BytesPerPixel>::ProcessTile(SKAPIEX::CImageTile* source,
                                                   SKAPIEX::CImageTile* destination,
                                                   void* instance, std::atomic<uint8_t>* stop) {
    if (instance == nullptr || source == nullptr || destination == nullptr) return 0;
    // A stop already set skips the tile and passes the stop value on.
    if (stop != nullptr && stop->load() != 0) return stop->load();
    ShowMaskTile<BytesPerPixel>(*source, *destination, *static_cast<ShowMaskParams*>(instance),
                                stop);
    return 0;
}

// Instantiations for the two pixel sizes the wrappers below use.
template bool ShowMaskTile<3>(const SKAPIEX::CImageTile&, SKAPIEX::CImageTile&,
                              const ShowMaskParams&, const std::atomic<uint8_t>*);
template bool ShowMaskTile<4>(const SKAPIEX::CImageTile&, SKAPIEX::CImageTile&,
                              const ShowMaskParams&, const std::atomic<uint8_t>*);
template class CShowMaskProcessor<3>;
template class CShowMaskProcessor<4>;

bool RenderShowMaskRGB(SKAPIEX::CImage* source, SKAPIEX::CImage* destination,
                       const CSDKValueDataList* values, const CSDKValueList* schema) {
    return RenderShowMask<3>(source, destination, values, schema);
}

bool RenderShowMaskRGBA(SKAPIEX::CImage* source, SKAPIEX::CImage* destination,
                        const CSDKValueDataList* values, const CSDKValueList* schema) {
    return RenderShowMask<4>(source, destination, values, schema);
}
