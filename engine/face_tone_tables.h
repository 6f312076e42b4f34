#pragma once
// The per-face tone tables of the portrait fill light: one table of 114,686 int32 per face, for
// the arguments -49,151 .. 65,534, each a curve through zero that saturates toward +-43,983.

#include <cstdint>

namespace sk {

// Fills one table (kToneTableSize entries, the entry for i at i + 49,151). Fill intensity a
// (0..128) and the face's level value w; a = 0 gives the identity.
void FillFaceToneTable(int32_t* table, int32_t fillIntensity, float levelValue);

}  // namespace sk
