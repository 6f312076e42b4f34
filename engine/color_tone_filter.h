#pragma once
// The tone filter of the enhancement step: hue-shift and saturation tables by hue (Tint,
// Warmth) and a lightness-offset curve (Contrast, Brightness), all built by cubic splines. The
// enhancement kernels read the plain `ToneFilterBlock` (table pointers, tint, warmth).

#include <cstdint>
#include <memory>

#include "kernels/kernel_blocks.h"

namespace sk {

class CColorToneFilter {
  public:
    CColorToneFilter() = default;
    virtual ~CColorToneFilter() { FreeTables(); }
    CColorToneFilter(const CColorToneFilter&) = delete;
    CColorToneFilter& operator=(const CColorToneFilter&) = delete;

    // Four new zero-filled tables; false when memory is short (then no tables are held).
    bool AllocateTables();
    void FreeTables();

    void BuildHueTables(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6,
                        int32_t a7, int32_t b1, int32_t b2, int32_t b3, int32_t b4, int32_t b5,
                        int32_t b6, int32_t b7, int32_t tintValue);
    void BuildToneCurve(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t p6,
                        int32_t p7, int32_t p8, int32_t p9);

    // The enhancement step's filter for tint t, warmth w, contrast c and brightness b (scaled
    // settings). False when the tables cannot be allocated.
    bool BuildForEnhancement(int32_t t, int32_t w, int32_t c, int32_t b);

    const int32_t* Table1() const { return table1_.get(); }
    const int32_t* Table2() const { return table2_.get(); }
    const int32_t* Table3() const { return table3_.get(); }
    const int32_t* Table4() const { return table4_.get(); }
    int32_t GetTint() const { return tint_; }
    void SetTint(int32_t v) { tint_ = v; }
    int32_t GetWarmth() const { return warmth_; }
    void SetWarmth(int32_t v) { warmth_ = v; }
    bool HasTables() const { return table1_ && table2_ && table3_ && table4_; }

    // The plain block the enhancement kernels read; the tables stay owned here.
    ToneFilterBlock Block() const;

  private:
    std::unique_ptr<int32_t[]> table1_, table2_, table3_, table4_;
    int32_t tint_ = 0;
    int32_t warmth_ = 0;
};

}  // namespace sk
