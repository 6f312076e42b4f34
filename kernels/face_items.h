// Per-launch lists of the faces a kernel reads: each face's box and its feature masks, built
// once from the face block and then only read by the rows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "kernels/face_map.h"

namespace sk {

constexpr int kMaxItemMasks = 6;

// One face: the box that decides whether a pixel belongs to it, and its masks in the order the
// kernel asked for them (an absent mask reads 0).
struct FaceItem {
    int64_t id = 0;
    FaceBox box;
    FeatureMask masks[kMaxItemMasks];
};

// Items for every face other than the whole-image entry -1, with the given classes placed at
// the face's margin box. A face without feature entries still gets an item with empty masks.
inline std::vector<FaceItem> BuildFaceItems(const FaceBlock& block,
                                            std::initializer_list<int32_t> classes) {
    std::vector<FaceItem> items;
    if (!block.faces) return items;
    for (const auto& [id, record] : *block.faces) {
        if (id == -1) continue;
        FaceItem item;
        item.id = id;
        item.box = record.marginBox;
        int k = 0;
        for (int32_t c : classes) {
            item.masks[k++] =
                FindFeatureMask(block.features, id, c, record.marginBox.x1, record.marginBox.y1);
        }
        items.push_back(item);
    }
    return items;
}

// Raises each maximum to the value of the item's masks at (x, y) for every item whose box holds
// the point.
template <int N>
void MaxOverItems(const std::vector<FaceItem>& items, int32_t x, int32_t y, int32_t (&m)[N]) {
    for (int k = 0; k < N; ++k) m[k] = 0;
    for (const FaceItem& item : items) {
        if (!item.box.Contains(x, y)) continue;
        for (int k = 0; k < N; ++k) {
            if (item.masks[k]) m[k] = std::max(m[k], item.masks[k].At(x, y));
        }
    }
}

}  // namespace sk
