/*
 * Converts between packed colours and the filter's settings on behalf of the filter window. Free
 * helpers turn a packed colour into 16-bit HSL and decide whether it is a skin hue.
 * CFilterColorPicker forwards the preview's pick-host calls to its window. It writes the four
 * mask-colour settings from a pick, either plainly or by widening around the stored defaults. It
 * also compares the current settings with the detected mask and with presets, keeps the preset
 * selection in step, and fills the readout labels and sample box. Preferences are read by
 * four-letter id, and a missing one counts as 0.
 */
#include "filterwindow/color_picking.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "filterwindow/color_bed.h"
#include "filterwindow/control_states.h"
#include "filterwindow/filter_mob.h"
#include "filterwindow/preset_dropdown.h"
#include "platform/text/utf.h"
#include "settings/parameter_schema.h"
#include "settings/ui_texts.h"
#include "viewer/mask/mask_view.h"
#include "viewer/mask/show_mask.h"

namespace {

// These are the four settings a pick writes, in the order hue, saturation, tone, latitude. The
// live[] and out[] arrays below use the same order.
const ParamId kHue = ParamIdOf("skSh");
const ParamId kSaturation = ParamIdOf("skSs");
const ParamId kTone = ParamIdOf("skSt");
const ParamId kLatitude = ParamIdOf("skSr");

// The identifier of a four-letter key given as text.
ParamId Id(const char* k) {
    return ParamIdOf({k[0], k[1], k[2], k[3], 0});
}

// Mask hues are stored 18 bytes (4608 in 16-bit units) ahead of the picked hue.
constexpr int32_t kHueShiftBytes = 18;

// A setting's value for a quantity in bytes, clamped to the entry's maximum.
int32_t FromBytes(int32_t bytes, const CSDKValue& entry) {
    // A zero scale yields 0 instead of a division by zero. For example, 128 bytes at scaleB 256
    // gives 128 * 25600 / 256 = 12800, which is then capped at the entry's maximum.
    if (entry.scaleB == 0) return 0;
    return std::min(bytes * 25600 / entry.scaleB, entry.maximum);
}

int32_t ToBytes(int32_t value, const CSDKValue& entry) {
    // This is the inverse of FromBytes, with truncating division and no clamp: 12800 at scaleB 256
    // gives back 128.
    return value * entry.scaleB / 25600;
}

// Average, then the average's upper and lower spread over the two samples.
struct Spread {
    int32_t average, high, low;
};
Spread SpreadOf(int32_t oldValue, int32_t newValue) {
    Spread s{};
    // The average rounds down: 10 and 15 give 12. With only two samples, high and low come out as
    // the larger and smaller sample (15 and 10 here). Equal samples leave both at the average.
    s.average = (oldValue + newValue) >> 1;
    int32_t upSum = 0, upCount = 0, downSum = 0, downCount = 0;
    for (int32_t x : {oldValue, newValue}) {
        if (x > s.average) {
            upSum += x - s.average;
            ++upCount;
        }
        if (x < s.average) {
            downSum += s.average - x;
            ++downCount;
        }
    }
    s.high = s.average + (upCount != 0 ? upSum / upCount : 0);
    s.low = s.average - (downCount != 0 ? downSum / downCount : 0);
    return s;
}

// The 16-bit hue, saturation and luminance of a colour with red in its lowest byte.
Hsl16 ColourToHsl16(int32_t colour) {
    // Red is taken from bits 0-7, green from bits 8-15 and blue from bits 16-23.
    return ToHsl16(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

}  // namespace

bool IsSkinHue(int32_t colour) {
    // A grey has hue 0, which lies in the skin range.
    const int32_t hueByte = ColourToHsl16(colour).h >> 8;
    // Only the upper byte of the hue is tested. A hue of 0x3000 gives byte 48, which lies inside
    // 43..212 and so is not skin.
    return hueByte < 43 || hueByte > 212;
}

PickHsl PickedColorToHsl(int32_t colour) {
    const Hsl16 hsl = ColourToHsl16(colour);
    PickHsl out;
    out.luminance = static_cast<uint32_t>(hsl.l);
    out.saturation = static_cast<uint32_t>(hsl.s);
    out.hue = static_cast<uint32_t>(hsl.h);
    return out;
}

// ---- The preview's host ----

bool CFilterColorPicker::IsPickingColor() {
    return window_.IsPickingColor();
}

CSDKValue* CFilterColorPicker::FindParameterEntry(uint64_t key) {
    return window_.FindParameterEntry(key);
}

const CSDKValueList* CFilterColorPicker::GetCurrentValues() {
    return window_.Host().GetSession().GetValueList();
}

bool CFilterColorPicker::AutoSwitchToExpand() {
    // Only a stored value of exactly 1 switches; a missing preference reads as 0 and does not.
    return Preference("prSe") == 1;
}

void CFilterColorPicker::SwitchToExpandMode() {
    // Pick mode is cleared and expand mode set, and then whichever of the two buttons exist are
    // redrawn.
    window_.pickMode_ = 0;
    window_.expandMode_ = 1;
    for (CPickerButton* b : {window_.pickButton_, window_.expandButton_})
        if (b != nullptr) b->Invalidate(false, false);
}

CImageMaskView* CFilterColorPicker::GetMaskView() {
    return window_.maskThumbnail_;
}

void CFilterColorPicker::OnValuesChanged() {
    // A pick is recorded like a slider change that asks for the previews to be redrawn; the
    // recording makes the mask-colour sliders show the values it wrote.
    window_.OnValuesChanged(nullptr, 1, true);
}

int32_t CFilterColorPicker::Preference(const char (&id)[5]) const {
    const CSDKValue* p = window_.Host().GetPreferences().Find(ParamIdOf(id));
    return p != nullptr ? p->GetValue() : 0;
}

int32_t CFilterColorPicker::Current(uint64_t key) const {
    return window_.CopyParameterEntry(key).GetValue();
}

void CFilterColorPicker::SetMaskColorFromPick(int32_t colour, int32_t pickMode,
                                              CSDKValueDataList* target) {
    // Colours outside the skin hues write nothing. With a null target the live entries themselves
    // are written; otherwise the target's records with the same keys are written.
    if (!::IsSkinHue(colour)) return;
    CSDKValue* live[4] = {window_.FindParameterEntry(kHue), window_.FindParameterEntry(kSaturation),
                          window_.FindParameterEntry(kTone), window_.FindParameterEntry(kLatitude)};
    CSDKValueData* out[4] = {live[0], live[1], live[2], live[3]};
    for (int i = 0; i < 4; ++i) {
        // A missing live entry aborts before any value has been written.
        if (live[i] == nullptr) return;
        if (target != nullptr) out[i] = target->Find(live[i]->key);
        // A list without all four records is refused whole rather than half written.
        if (out[i] == nullptr) return;
    }
    const CSDKValue& hueEntry = *live[0];
    const int32_t prMl = Preference("prMl");
    // The default of the latitude record being written serves as the old latitude. In expand mode
    // (pickMode 2) it is also the floor for the new latitude; in any other mode the prMl
    // preference is the floor.
    const int32_t oldLatitude = out[3]->GetDefaultValue();
    const int32_t minimumLatitude = pickMode == 2 ? oldLatitude : prMl;

    const PickHsl hsl = PickedColorToHsl(colour);
    // Hue and saturation are capped at 65535 before the shift, so their bytes stay within 0..255.
    // Luminance is shifted without a cap.
    const int32_t hb = static_cast<int32_t>(std::min(hsl.hue, 65535u) >> 8);
    const int32_t sb = static_cast<int32_t>(std::min(hsl.saturation, 65535u) >> 8);
    const int32_t lb = static_cast<int32_t>(hsl.luminance >> 8);

    int32_t h = 0, saturation = sb, luminance = lb, latitude = 0;
    if (pickMode != 2) {
        // In a plain pick the hue is shifted and returned to 16-bit: byte 10 becomes 28 * 256 =
        // 7168. Saturation and luminance keep the picked bytes, and the latitude stays 0 until the
        // floor lifts it.
        h = (hb + kHueShiftBytes) * 256;
    } else {
        // In an expand pick, the old hue, saturation and tone are the entries' defaults converted
        // to bytes.
        int32_t ho = ToBytes(hueEntry.GetDefaultValue(), hueEntry);
        const int32_t so = ToBytes(live[1]->GetDefaultValue(), *live[1]);
        const int32_t to = ToBytes(live[2]->GetDefaultValue(), *live[2]);
        // The shifted new hue wraps into 0..255: byte 250 becomes 268 % 256 = 12.
        int32_t hn = (hb + kHueShiftBytes) % 256;
        // The two hues meet on the circle the short way: the lower one moves up a full turn.
        if (hn - ho > 128)
            ho += 256;
        else if (ho - hn > 128)
            hn += 256;
        const Spread hue = SpreadOf(ho, hn);
        const Spread sat = SpreadOf(so, sb);
        const Spread tone = SpreadOf(to, lb);
        // The widest spread wins. Hue counts tenfold, saturation counts half and tone counts as it
        // is. Hues 240 and 268 alone give 280.
        const int32_t s =
            std::max({10 * (hue.high - hue.low), (sat.high - sat.low) / 2, tone.high - tone.low});
        const int32_t s2 = 2 * s;
        // The old latitude is blended in bytes, the unit of the spread.
        const float oldBytes = static_cast<float>(ToBytes(oldLatitude, *live[3]));
        const float m = static_cast<float>(prMl);
        // The old latitude is weighted by (100 - m) percent and twice the spread times 1.6 by m
        // percent. With m 50, oldBytes 100 and s2 20: (5000 + 1600) / 100 = 66. The latitude is
        // then (132 + 80) / 6, truncated to 35.
        const float blended =
            ((100.0f - m) * oldBytes + static_cast<float>(s2) * 1.6f * m) / 100.0f;
        latitude = static_cast<int32_t>((blended * 2.0f + static_cast<float>(s2) * 4.0f) / 6.0f);
        // The averaged hue may pass 255 bytes when one hue moved up a full turn. The wrap below
        // handles that case.
        h = hue.average * 256;
        saturation = sat.average;
        luminance = tone.average;
    }

    // A hue past the top of the circle wraps by 65535; one above 32768 lies outside the range
    // of mask hues and becomes its low end, 0.
    if (h > 65535) h -= 65535;
    // An average of 260 bytes gives 66560, which wraps to 1025 and is kept. A plain pick of byte
    // 200 gives 218 * 256 = 55808, which is above 32768 and so becomes 0.
    if (h > 32768) h = 0;
    // The hue is converted from 16-bit units with the same result as FromBytes on its byte: 7168 *
    // 100 / 256 = 2800. It is then capped at the maximum, and a zero scale gives 0.
    out[0]->SetValue(
        std::min(hueEntry.scaleB != 0 ? h * 100 / hueEntry.scaleB : 0, hueEntry.maximum));
    out[1]->SetValue(FromBytes(saturation, *live[1]));
    out[2]->SetValue(FromBytes(luminance, *live[2]));
    // The written latitude never falls below the floor chosen above.
    out[3]->SetValue(std::max(FromBytes(latitude, *live[3]), minimumLatitude));
}

// ---- Custom mask and presets ----

bool CFilterColorPicker::StoreCustomMaskValues() {
    CFilterWindowHost& host = window_.Host();
    bool differs = false;
    int32_t detected = 0;
    for (ParamId key : kMaskColorParams) {
        // If any key lacks a detected value, the method answers true at once, without comparing or
        // storing anything.
        if (!host.GetDetectedMaskValue(key, &detected)) return true;
        if (Current(key) != detected) {
            differs = true;
            break;
        }
    }
    if (!differs) return false;
    CSDKValueDataList& stored = *host.GetSession().GetValueDataList();
    for (ParamId key : kMaskColorParams) {
        CSDKValueData* record = stored.Find(key);
        const int32_t now = Current(key);
        // Only existing records whose default differs from the current value are written. Keys
        // without a record are skipped.
        if (record != nullptr && record->GetDefaultValue() != now) record->SetValue(now);
    }
    return true;
}

bool CFilterColorPicker::MatchesFactoryPreset(int64_t id) {
    static const char* const kSmoothing[] = {"stvN", "stvO", "stvP", "stvB", "stnS", "stnP"};
    static const char* const kEnhancement[] = {"stUM", "st4V", "skHu", "st4X",
                                               "st4W", "stvM", "qvBl"};
    const char* const* keys = nullptr;
    size_t count = 0;
    // The smoothing keys serve setB, setC and setE, and the enhancement keys serve setG, setH,
    // setJ and setL. Any other id never matches.
    if (id == ParamIdOf("setB") || id == ParamIdOf("setC") || id == ParamIdOf("setE")) {
        keys = kSmoothing;
        count = std::size(kSmoothing);
    } else if (id == ParamIdOf("setG") || id == ParamIdOf("setH") || id == ParamIdOf("setJ") ||
               id == ParamIdOf("setL")) {
        keys = kEnhancement;
        count = std::size(kEnhancement);
    } else {
        return false;
    }
    const CPreset* preset = window_.Host().FindPresetById(id);
    if (preset == nullptr) return false;
    for (size_t i = 0; i < count; ++i) {
        const ParamId key = Id(keys[i]);
        const CSDKValueData* record = preset->Find(key);
        // Here a key the preset lacks means no match, whereas MatchesPreset skips such keys.
        if (record == nullptr || record->GetValue() != Current(key)) return false;
    }
    return true;
}

bool CFilterColorPicker::MatchesCurrentPreset() {
    // Presets may share the current id (a user's copy of a preset file keeps it): the drop-down
    // tries the one picked last first, then the others with the id.
    CFilterPresetDropDown* dropDown = window_.presetDropDown_;
    const auto matches = [this](const CPreset& preset) { return MatchesPreset(preset); };
    if (dropDown != nullptr && dropDown->MatchCurrentPreset(matches)) return true;
    // The fallback looks up the preset whose id is the current value of the root parameter.
    const CPreset* preset = window_.Host().FindPresetById(Current(kRootParameterId));
    return preset != nullptr && MatchesPreset(*preset);
}

bool CFilterColorPicker::MatchesPreset(const CPreset& preset) {
    // Keys the preset has no record for are skipped.
    auto differs = [&](const char* k) {
        const CSDKValueData* record = preset.Find(Id(k));
        return record != nullptr && record->GetValue() != Current(Id(k));
    };
    for (const char* k : {"stvO", "stvP", "stvB", "stnS", "stnP", "stvN"})
        if (differs(k)) return false;
    // skMk itself is always compared. The six mask keys are compared only while skMk is non-zero,
    // just as the enhancement keys below are compared only while skEe is non-zero.
    if (differs("skMk")) return false;
    if (Current(Id("skMk")) != 0) {
        for (const char* k : {"skSh", "skSs", "skSt", "skSr", "skHw", "skLw"})
            if (differs(k)) return false;
    }
    if (differs("skEe")) return false;
    if (Current(Id("skEe")) == 0) return true;
    for (const char* k : {"stUM", "st4V", "skHu", "st4X", "st4W", "stvM", "qvBl"})
        if (differs(k)) return false;
    return true;
}

void CFilterColorPicker::UpdatePresetSelection() {
    // The earlier values are kept so that only the controls whose preset changed get refreshed.
    const int32_t smoothingBefore = window_.smoothingPreset_;
    const int32_t enhancementBefore = window_.enhancementPreset_;
    window_.smoothingPreset_ = 0;
    for (CFilterPresetButton* b :
         {window_.normalButton_, window_.mediumButton_, window_.strongButton_}) {
        // The first matching button wins, in the order normal, medium, strong.
        if (b != nullptr && MatchesFactoryPreset(b->GetRadioValue())) {
            window_.smoothingPreset_ = b->GetRadioValue();
            break;
        }
    }
    window_.enhancementPreset_ = 0;
    for (const char* k : {"setG", "setH", "setJ", "setL"}) {
        const ParamId id = Id(k);
        if (MatchesFactoryPreset(id)) {
            // The matching id is stored narrowed to 32 bits, the same form that is compared later.
            window_.enhancementPreset_ = static_cast<int32_t>(id);
            break;
        }
    }
    if (window_.smoothingPreset_ != smoothingBefore)
        for (CFilterPresetButton* b :
             {window_.normalButton_, window_.mediumButton_, window_.strongButton_})
            if (b != nullptr) b->Refresh();
    if (window_.enhancementPreset_ != enhancementBefore &&
        window_.enhancementPresetDropDown_ != nullptr)
        window_.enhancementPresetDropDown_->Refresh();

    // The root selection stays as it is while the window refreshes, or while the settings still
    // match the selected preset.
    if (window_.refreshing_ || MatchesCurrentPreset()) return;
    CSDKValue* selected = window_.FindParameterEntry(kRootParameterId);
    if (selected == nullptr) return;
    int32_t value = selected->GetDefaultValue();
    // Priority goes to a smoothing match, then an enhancement match. Otherwise setA is kept, and
    // any other value becomes setF.
    if (window_.smoothingPreset_ != 0)
        value = window_.smoothingPreset_;
    else if (window_.enhancementPreset_ != 0)
        value = window_.enhancementPreset_;
    else if (value != static_cast<int32_t>(ParamIdOf("setA")))
        value = static_cast<int32_t>(ParamIdOf("setF"));
    selected->ValueSlot(-1) = value;
}

// ---- Colour readout ----

void CFilterColorPicker::UpdateColorReadout(const int32_t* colour) {
    CSkinColorSampleBox* box = window_.skinSampleBox_;
    CFilterLabel** labels = window_.readoutLabels_;
    auto show = [&](int i, const std::u16string& text) {
        // The text is kept even when its label does not exist.
        window_.readoutTexts_[i] = text;
        if (labels[i] == nullptr) return;
        labels[i]->SetText(text.c_str());
        labels[i]->Invalidate(false, false);
    };
    // A null colour resets the box to its no-skin state and blanks all six readouts.
    if (colour == nullptr) {
        if (box != nullptr) {
            box->SetSample(0, 0, 0, true);
            box->Invalidate(false, false);
        }
        for (int i = 0; i < 6; ++i) show(i, u"");
        return;
    }
    CFilterParamGroup* previewGroup = window_.maskPreviewGroup_;
    CFilterParamGroup* readoutGroup = window_.readoutGroup_;
    // When not picking, no readout is computed. prMe 0 expands the preview group and collapses the
    // readout group; any other value only collapses the preview group. The labels keep their
    // earlier texts.
    if (!window_.IsPickingColor()) {
        if (Preference("prMe") == 0) {
            if (previewGroup != nullptr && !previewGroup->IsExpanded())
                previewGroup->SetExpanded(true);
            if (readoutGroup != nullptr && readoutGroup->IsExpanded())
                readoutGroup->SetExpanded(false);
        } else if (previewGroup != nullptr && previewGroup->IsExpanded()) {
            previewGroup->SetExpanded(false);
        }
        return;
    }
    const ColorReadout readout = ComputeColorReadout(*colour, *window_.Values());
    for (int i = 0; i < 6; ++i) show(i, readout.texts[i]);
    const int32_t h = readout.h, s = readout.s, l = readout.l;
    const bool skin = readout.skin;
    if (box != nullptr) {
        // The box shows the fallback colour whenever the readout reports that the colour is not
        // skin.
        box->SetSample(h, s, l, !skin);
        box->Invalidate(true, false);
    }
}
