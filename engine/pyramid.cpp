/*
 * Builds and copies image pyramids whose levels each halve the one below. Build takes level 0 from
 * the input and sizes each further level from the one below it. It then queues every level's
 * two-stage scale-down on one launcher through one banded intermediate, and runs them together. A
 * successful build stamps the pyramid with a fresh source serial. CopyLevels takes another
 * pyramid's levels with ShareFrom and keeps its serial. Any failure clears the levels.
 */
#include "engine/pyramid.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "compute/buffer.h"
#include "engine/work_image_registry.h"

namespace sk {

namespace {

// Process-wide counter: each successful Build takes the next value, so two builds never share a
// serial, while a copy inherits its source's serial.
std::atomic<uint64_t> g_sourceSerial{0};

using parallel_sdk::KernelArg;

// Fails also when Create succeeds but leaves the image without a buffer.
bool CreateLevelImage(xImage& image, size_t width, size_t height, int32_t format, size_t rowBytes) {
    return image.Create(width, height, format, rowBytes, nullptr, 1, false, 32, 0, true, 0, 0) &&
           image.buffer != nullptr;
}

}  // namespace

// Width rounds half up and height adds 1 before truncating. A 1000 x 1000 level gives 500 x 501,
// and 1001 x 1001 gives 501 x 501.
LevelSize NextLevelSize(size_t width, size_t height) {
    const float w = float(uint64_t(width));
    const float h = float(uint64_t(height));
    LevelSize s;
    s.width = size_t(w * 512.0f * (1.0f / 1024.0f) + 0.5f);
    s.height = size_t(h * 512.0f * (1.0f / 1024.0f) + 1.0f);
    return s;
}

// Either side under 512 gives 6 levels, and under 1024 gives 7. For example, 800 x 2000 gives 7.
int PyramidLevelCount(size_t width, size_t height) {
    if (width < 512 || height < 512) return 6;
    if (width < 1024 || height < 1024) return 7;
    return 8;
}

// Unlisted formats give 0 row bytes.
size_t LevelRowBytes(size_t width, int32_t format) {
    switch (format) {
        case 1:
            return width * 3;
        case 5:
            return width * 6;
        case 8:
            return width * 8;
        default:
            return 0;
    }
}

CSKPyramidLevel::CSKPyramidLevel(parallel_sdk::x_device* device, void* contextA, void* contextB)
    : xImage(device, contextA, contextB) {}

CSKPyramidLevel::~CSKPyramidLevel() = default;

bool CSKPyramidLevel::AllocWorkBuffers() {
    // The work images need a level with pixels and a row stride of at least its width.
    if (!device || !buffer || width == 0 || height == 0 || stride < width) return false;
    for (std::unique_ptr<xImage>* slot : {&workB, &workA}) {
        slot->reset(new (std::nothrow) xImage(device, contextA, nullptr));
        // Each work image is full level size in format 8, at 8 bytes per pixel.
        if (!*slot || !CreateLevelImage(**slot, width, height, 8, width * 8)) {
            slot->reset();
            return false;
        }
    }
    return true;
}

CSKPyramid::~CSKPyramid() {
    Clear();
}

void CSKPyramid::Clear() {
    levels.clear();
}

bool CSKPyramid::Build(parallel_sdk::x_device* device, xImage* input, int count,
                       int32_t levelFormat, bool withWorkImages, std::atomic<uint8_t>* cancel) {
    // At least two levels are needed, and the device must be a CPU device because the launcher
    // comes from its CreateKernel.
    if (!input || !device || count <= 1) return false;
    Clear();
    auto* cpu = dynamic_cast<parallel_sdk::xcpu_device*>(device);
    if (!cpu) return false;
    auto level0 = std::unique_ptr<CSKPyramidLevel>(
        new (std::nothrow) CSKPyramidLevel(device, input->contextA, input->contextB));
    if (!level0 || !level0->ShareFrom(input)) return false;
    level0->levelIndex = 0;
    level0->owner = this;
    levels.push_back(std::move(level0));
    // Each level is sized from the level just pushed, so sizes chain: 1000 x 1000 gives 500 x 501,
    // then 250 x 251.
    for (int i = 1; i < count; ++i) {
        const xImage& below = *levels.back();
        const LevelSize s = NextLevelSize(below.width, below.height);
        auto level = std::unique_ptr<CSKPyramidLevel>(
            new (std::nothrow) CSKPyramidLevel(device, input->contextA, input->contextB));
        if (!level || !CreateLevelImage(*level, s.width, s.height, levelFormat,
                                        LevelRowBytes(s.width, levelFormat))) {
            Clear();
            return false;
        }
        level->levelIndex = i;
        level->owner = this;
        levels.push_back(std::move(level));
    }
    if (withWorkImages) {
        for (auto& level : levels) {
            if (!level->AllocWorkBuffers()) {
                Clear();
                return false;
            }
        }
    }
    std::unique_ptr<parallel_sdk::xKernel> launcher(cpu->CreateKernel(""));
    if (!launcher) {
        Clear();
        return false;
    }
    launcher->context1 = input->contextA;
    launcher->context2 = input->contextB;
    const int32_t band = ResampleBandRows(device);
    // A single intermediate, sized for the input (the largest level) with shift 0, serves the
    // scale-down of every level.
    std::unique_ptr<parallel_sdk::xBuffer> intermediate =
        MakeResampleIntermediate(device, input->width, input->height, band, 0);
    if (!intermediate) {
        Clear();
        return false;
    }
    for (int k = 1; k < count; ++k) {
        // A level that cannot be queued would keep unset pixels: fail the build instead.
        if (!ScaleDownLevel(launcher.get(), levels[k - 1].get(), levels[k].get(),
                            intermediate.get(), band)) {
            Clear();
            return false;
        }
    }
    // Nothing runs until here. On cancellation or a failed run, the levels stay allocated, but the
    // serial and the input's owner are left unchanged.
    const bool ran = launcher->Run(cancel);
    if (ran) {
        input->owner = this;
        sourceSerial = ++g_sourceSerial;
    }
    return ran;
}

// The source must hold at least count levels, since a missing Level(i) fails the copy.
bool CSKPyramid::CopyLevels(const CSKPyramid* source, int count) {
    if (!source || count <= 1 || source->levels.empty() || !source->levels[0] ||
        !source->levels[0]->device)
        return false;
    Clear();
    const CSKPyramidLevel& first = *source->levels[0];
    for (int i = 0; i < count; ++i) {
        const CSKPyramidLevel* from = source->Level(size_t(i));
        auto level = std::unique_ptr<CSKPyramidLevel>(
            new (std::nothrow) CSKPyramidLevel(first.device, first.contextA, first.contextB));
        if (!level || !from || !level->ShareFrom(from)) {
            Clear();
            return false;
        }
        level->records = from->records;
        level->records2 = from->records2;
        level->levelIndex = i;
        level->owner = this;
        levels.push_back(std::move(level));
    }
    // Level 0 needs none: its recombination reads the up-scaled level 1 band by band.
    for (auto& level : levels) {
        if (level->levelIndex != 0 && !level->AllocWorkBuffers()) {
            Clear();
            return false;
        }
    }
    // Keeping the source's serial lets results tied to the source pixels still match the copy.
    sourceSerial = source->sourceSerial;
    return true;
}

int32_t ResampleBandRows(const parallel_sdk::x_device* device) {
    const auto* cpu = dynamic_cast<const parallel_sdk::xcpu_device*>(device);
    // Devices other than CPU devices count as 8 threads.
    const uint32_t threads = cpu ? cpu->threadCount : 8;
    // Enough 32-row chunks in each band's launches to keep every worker busy.
    return int32_t(32 * std::clamp<uint32_t>(threads, 8, 64));
}

std::unique_ptr<parallel_sdk::xBuffer> MakeResampleIntermediate(parallel_sdk::x_device* device,
                                                                size_t width, size_t height,
                                                                int32_t band, int32_t shift,
                                                                size_t bytesPerPixel) {
    if (!device || width == 0 || height == 0 || band <= 0) return nullptr;
    auto ring = std::make_unique<parallel_sdk::xRingRowBuffer>();
    ring->device = device;
    // A band's rows, and the few rows before it that the second stage still reads.
    if (!ring->CreateRing(height, width, bytesPerPixel * width, size_t(band) + 8, shift))
        return nullptr;
    return ring;
}

// In each pass, stage 0 advances by one band, and every later stage advances as far as its ready()
// allows given the stage before it. The passes repeat until all stages reach their rows. For
// example, a scale-down with 1000 rows and a band of 256 goes 256/128, 512/256, 768/384, then
// 1000/1000 for the two stages.
bool EnqueueBanded(parallel_sdk::xKernel* k, const std::vector<BandedStage>& stages, int32_t band) {
    if (!k || band <= 0 || stages.empty()) return false;
    std::vector<int32_t> done(stages.size(), 0);
    auto finished = [&] {
        for (size_t i = 0; i < stages.size(); ++i)
            if (done[i] < stages[i].rows) return false;
        return true;
    };
    while (!finished()) {
        // Read before the pass: if stage 0 was already complete and the pass still leaves a stage
        // short, no later pass can advance it.
        const bool firstDone = done[0] >= stages[0].rows;
        for (size_t i = 0; i < stages.size(); ++i) {
            const BandedStage& stage = stages[i];
            const int32_t next =
                i == 0 ? std::min(done[0] + band, stage.rows)
                       : std::clamp(stage.ready(done[i - 1], stages[i - 1].rows, stage.rows),
                                    done[i], std::max(done[i], stage.rows));
            if (next <= done[i]) continue;
            k->name = stage.kernel;
            if (!k->EnqueueRows(stage.args, done[i], next, 0, 32)) return false;
            done[i] = next;
        }
        if (firstDone && !finished()) return false;  // a ready() that never reaches the end
    }
    return true;
}

bool ScaleDownLevel(parallel_sdk::xKernel* k, xImage* l, xImage* m, parallel_sdk::xBuffer* t,
                    int32_t band) {
    if (!l || !m || !k || !t || !l->device || !m->device || l->device != m->device ||
        m->format != 8 || !l->buffer || !m->buffer)
        return false;
    const char* stage1;
    const char* stage2;
    bool rgb = true;
    // Source formats 0-3 and 4-7 use the RGB kernels for 24- and 48-bit pixels, and format 8 uses
    // the YCC-to-YCC kernels.
    if (l->format >= 0 && l->format <= 3) {
        stage1 = "ScaleDown2Average2x_RGB242YCC_Stage1";
        stage2 = "ScaleDown2Average2x_RGB242YCC_Stage2";
    } else if (l->format >= 4 && l->format <= 7) {
        stage1 = "ScaleDown2Average2x_RGB482YCC_Stage1";
        stage2 = "ScaleDown2Average2x_RGB482YCC_Stage2";
    } else if (l->format == 8) {
        stage1 = "ScaleDown2Average2x_YCC2YCC_Stage1";
        stage2 = "ScaleDown2Average2x_YCC2YCC_Stage2";
        rgb = false;
    } else {
        return false;
    }
    const int32_t w = int32_t(l->width), h = int32_t(l->height);
    const int32_t w2 = int32_t(m->width), h2 = int32_t(m->height);
    // Even is 1 only when the source width is exactly twice the destination width: 1000 to 500
    // gives 1, and 1001 to 501 gives 0.
    const int32_t even = w == 2 * w2 ? 1 : 0;
    std::vector<KernelArg> a1 = {KernelArg::FromBuffer(l->buffer), KernelArg::FromBuffer(t)};
    // The RGB stage-1 kernels take height before width and the YCC ones width before height, and
    // the RGB stage 2 takes an extra w2.
    if (rgb) {
        for (int32_t v : {h, w, w2, even}) a1.push_back(KernelArg::FromInt(v));
    } else {
        for (int32_t v : {w, h, w2, even}) a1.push_back(KernelArg::FromInt(v));
    }
    std::vector<KernelArg> a2 = {KernelArg::FromBuffer(m->buffer), KernelArg::FromBuffer(t),
                                 KernelArg::FromInt(h), KernelArg::FromInt(w2),
                                 KernelArg::FromInt(h2)};
    if (rgb) a2.push_back(KernelArg::FromInt(w2));
    // Destination row i reads intermediate rows 2i - 1 to 2i + 1.
    auto ready = [](int32_t r, int32_t rows1, int32_t rows2) { return r >= rows1 ? rows2 : r / 2; };
    // Both stages are queued over the source's h rows, not the destination's h2.
    return EnqueueBanded(k, {{stage1, a1, h, nullptr}, {stage2, a2, h, ready}}, band);
}

}  // namespace sk
