/*
 * Runs the filter chain on a session record and keeps what later runs can reuse. A FilterDataTab
 * holds the device, the shared input, the launcher, the pyramid, the face tone tables and a kept
 * smoothed output. CreateFilterDataTab, InitImagePyramid, the face and feature setters and
 * InitMask prepare the record. RunAllFilters then runs the params, pyramid, mask, edge, smoothing
 * and enhancement steps in that order. The setters, the init functions and the runs hold the
 * registry's recursive run lock. Face and feature changes bump faceGeneration, which feeds the
 * mask memo and the smoothing key, and equal byte keys let a run copy the kept smoothed output.
 */
#include "engine/pipeline.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "compute/tile_import.h"
#include "engine/face_tone_tables.h"
#include "engine/processors.h"
#include "engine/values/value_list.h"
#include "engine/work_image_registry.h"
#include "kernels/kernel_registry.h"
#include "platform/system/system.h"

namespace sk {

namespace {

using parallel_sdk::KernelArg;

constexpr size_t kFaceTableBytes = size_t(kToneTableSize) * sizeof(int32_t);

// The lock is recursive, so an entry point reached while the same thread holds it does not block.
std::unique_lock<std::recursive_mutex> LockRuns() {
    return std::unique_lock<std::recursive_mutex>(GetWorkImageRegistry().RunLock());
}

// Only the value 1 counts here; the final check in RunAllFilters treats any nonzero value as a
// cancel.
bool Cancelled(const std::atomic<uint8_t>* cancel) {
    return cancel && cancel->load() == 1;
}

using Key = std::vector<uint8_t>;

// Appends the raw bytes. Keys are compared byte for byte, so equal keys need the same values
// written in the same order and types.
template <class T>
void Put(Key& key, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    key.insert(key.end(), bytes, bytes + sizeof(T));
}

// The length goes first so that byte runs cannot shift into each other: (ab, c) and (a, bc) give
// different keys.
void PutBytes(Key& key, const void* data, size_t size) {
    Put(key, uint64_t(size));
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size != 0) key.insert(key.end(), bytes, bytes + size);
}

void PutPoints(Key& key, const std::vector<MaskPoint>& points) {
    Put(key, uint64_t(points.size()));
    for (const MaskPoint& p : points) {
        Put(key, p.x);
        Put(key, p.y);
    }
}

// A 64-bit digest of the bytes of a mask's rows, eight bytes at a step.
uint64_t MaskDigest(const xImage& mask) {
    // Only the packed part of each row is read, never the stride padding past it.
    const size_t rowBytes =
        std::min(mask.stride, mask.width * mask.channels * mask.bytesPerChannel);
    uint64_t h = 0x243F6A8885A308D3ull;
    auto mix = [&h](uint64_t w) {
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    };
    for (size_t y = 0; y < mask.height; ++y) {
        const uint8_t* row = mask.buffer->RowPointer(int64_t(y));
        // A row the buffer cannot supply mixes a fixed marker, so it still changes the digest.
        if (!row) {
            mix(~0ull);
            continue;
        }
        size_t x = 0;
        for (; x + 8 <= rowBytes; x += 8) {
            uint64_t w;
            std::memcpy(&w, row + x, 8);
            mix(w);
        }
        // The last rowBytes % 8 bytes are zero-padded and tagged with their count in the top byte.
        // A 21-byte row mixes two full words and a 5-byte tail tagged 5, so a zero tail differs
        // from no tail.
        uint64_t tail = 0;
        std::memcpy(&tail, row + x, rowBytes - x);
        mix(tail ^ (uint64_t(rowBytes - x) << 56));
    }
    return h;
}

// What the kernels read of the feature maps: each sample's placement values, its mask's
// geometry and a digest of the mask's bytes (the masks are large; the digests are made on
// all cores).
Key FeatureContents(const FaceFeatureMap* features) {
    Key key;
    // A null map and an empty map both give the empty key.
    if (!features) return key;
    // The masks are gathered in the same order and by the same readable test as the loop below,
    // which takes their digests in turn through next. Changing either loop alone pairs digests
    // with the wrong samples. Each job writes only its own slot.
    std::vector<const xImage*> masks;
    for (const auto& [id, groups] : *features)
        for (const auto& [group, sample] : groups)
            if (sample.image && sample.image->buffer) masks.push_back(sample.image.get());
    std::vector<uint64_t> digests(masks.size());
    SKAPIEX::RunOnThreads(
        int32_t(masks.size()), int32_t(std::max(1u, platform::HardwareThreads())),
        [&](int32_t k, int32_t) { digests[size_t(k)] = MaskDigest(*masks[size_t(k)]); });
    size_t next = 0;
    for (const auto& [id, groups] : *features) {
        Put(key, id);
        Put(key, uint64_t(groups.size()));
        for (const auto& [group, sample] : groups) {
            Put(key, group);
            PutPoints(key, sample.leftBox);
            PutPoints(key, sample.rightBox);
            PutPoints(key, sample.regionBox);
            PutPoints(key, sample.extraPoints);
            Put(key, sample.faceLocal);
            Put(key, sample.outsideLevelScale);
            Put(key, sample.outsideLevelOffset);
            Put(key, sample.maskX);
            Put(key, sample.maskY);
            const xImage* mask = sample.image.get();
            const bool readable = mask && mask->buffer;
            // The flag keeps a sample without a mask from matching one with a mask.
            Put(key, readable);
            if (!readable) continue;
            Put(key, uint64_t(mask->width));
            Put(key, uint64_t(mask->height));
            Put(key, uint64_t(mask->stride));
            Put(key, mask->format);
            Put(key, digests[next++]);
        }
    }
    return key;
}

void PutMemo(Key& key, const SettingsMemo& memo) {
    Put(key, uint64_t(memo.size()));
    for (const auto& [id, value] : memo) {
        Put(key, id);
        Put(key, value);
    }
}

// What the smoothing step reads besides the shared pyramid: the filter parameters it uses,
// the face data, and the memos of the mask and edge maps it reads (which stand for their
// pixels). Empty when a map holds no known result, or for parameters the key does not cover.
Key SmoothingKey(const FilterParams& f, const FilterDataTab& t, const CSKPyramid& y) {
    Key key;
    // Matte output, per-face second tables, no entries or short tables give the empty key, which
    // never allows reuse.
    if (f.matte != 0 || !f.faceSecondTables.empty() || f.entryCount <= 0 ||
        f.firstTable.size() < size_t(f.entryCount) || f.secondTable.size() < size_t(f.entryCount))
        return key;
    for (int32_t v : {f.smoothing, f.faceCentric, f.uniformity[0], f.uniformity[1], f.levelOffset,
                      f.fillIntensity, f.fillHarshness, f.fillSpread, f.entryCount,
                      f.settings.GetValue(param::stnP)})
        Put(key, v);
    const size_t modes = size_t(work_table::kEdgeMode);
    for (size_t i = modes; i < std::min(f.workTable.size(), modes + 16); ++i)
        Put(key, f.workTable[i]);
    const size_t tableBytes = size_t(f.entryCount) * sizeof(LevelTableEntry);
    PutBytes(key, f.firstTable.data(), tableBytes);
    PutBytes(key, f.secondTable.data(), tableBytes);
    Put(key, t.faceGeneration);
    // The maps go in by address; their contents are covered by faceGeneration, which the setters
    // bump on any change.
    Put(key, reinterpret_cast<uintptr_t>(t.faces));
    Put(key, reinterpret_cast<uintptr_t>(t.features));
    Put(key, t.flags[0]);
    Put(key, y.sourceSerial);
    Put(key, uint64_t(y.LevelCount()));
    WorkImageRegistry& registry = GetWorkImageRegistry();
    // The memos of the half mask and of the edge and grad maps of each level from 1 stand for
    // their pixels. A map without a memo, such as the half mask while MaskProcessor rebuilds it,
    // empties the key.
    std::vector<std::u16string> maps{WorkName(u"maskhalf", 0)};
    for (size_t i = 1; i < y.LevelCount(); ++i) {
        maps.push_back(WorkName(u"edge", int(i)));
        maps.push_back(WorkName(u"grad", int(i)));
    }
    for (const std::u16string& name : maps) {
        const SettingsMemo memo = registry.WorkImageSettings(name);
        if (memo.empty()) return {};
        PutMemo(key, memo);
    }
    return key;
}

// Copies the pixels of one image into another of the same layout on the device's worker
// count; false when the layouts differ or a buffer has no single data block.
bool CopyImagePixels(const xImage& from, xImage& to, uint32_t threads) {
    const parallel_sdk::xBuffer* a = from.buffer;
    parallel_sdk::xBuffer* b = to.buffer;
    // A linear or contiguous buffer holds all its rows in its one data block.
    if (!a || !b || a == b || !a->Data() || !b->Data() || a->size != b->size ||
        from.width != to.width || from.height != to.height || from.stride != to.stride ||
        from.format != to.format)
        return false;
    // Each job copies one 4 MiB chunk: a 10 MiB buffer is three chunks, the last one 2 MiB.
    constexpr size_t kChunk = size_t(4) << 20;
    const size_t size = a->size;
    const auto chunks = int32_t((size + kChunk - 1) / kChunk);
    const uint8_t* source = a->Data();
    uint8_t* target = b->Data();
    SKAPIEX::RunOnThreads(chunks, int32_t(std::max<uint32_t>(1, threads)), [&](int32_t k, int32_t) {
        const size_t start = size_t(k) * kChunk;
        std::memcpy(target + start, source + start, std::min(kChunk, size - start));
    });
    return true;
}

// Keeps the smoothing step's output with its key; on failure nothing is kept.
void KeepSmoothed(FilterDataTab& t, const xImage& output, Key key) {
    // The old key goes first, so a failed creation or copy leaves no key that could match a
    // missing or partial image. The kept image is created once, in the input's layout, and reused
    // afterwards.
    t.smoothedKey.clear();
    if (!t.smoothed) t.smoothed.reset(CreateOutputImage(&t));
    const uint32_t threads = t.device ? t.device->threadCount : 1;
    if (!t.smoothed || !CopyImagePixels(output, *t.smoothed, threads)) {
        t.smoothed.reset();
        return;
    }
    t.smoothedKey = std::move(key);
}

}  // namespace

FaceMap MakeWholeImageFaceMap(int32_t width, int32_t height) {
    FaceMap map;
    // The -1 record covers the whole image; MaskColorProcessor measures it only when it is the
    // map's sole face.
    FaceRecord& r = map[-1];
    r.id = -1;
    r.box = FaceBox{0, 0, width, height};
    r.marginBox = FaceBox{0, 0, width, height};
    return map;
}

FilterDataTab::~FilterDataTab() {
    auto lock = LockRuns();
    WorkImageRegistry& registry = GetWorkImageRegistry();
    // Work images made on this record's device must not outlive it.
    if (device && registry.Device() == device.get()) {
        registry.Clear();
        registry.SetDevice(nullptr);
    }
    // The device is released last, because the input, launcher and tone tables were made on it.
    pyramid.reset();
    smoothed.reset();
    faceToneTables.reset();
    launcher.reset();
    input.reset();
    device.reset();
}

// With keepExisting set, a record without a device fails instead of opening one. The device made
// here may be null, and OpenInput checks it afterwards.
bool FilterDataTab::OpenDevice(bool keepExisting) {
    if (device) return true;
    if (keepExisting) return false;
    device.reset(CreateKernelDevice(u"SK_iOS"));
    return true;
}

bool FilterDataTab::OpenInput(xImage* source, uint8_t is16Bit) {
    // flags[0] is recorded even when opening fails. Sources under 320 on a side are refused, and a
    // new launcher is made for each new input.
    flags[0] = is16Bit;
    if (!source) return false;
    if (!device && !OpenDevice(false)) return false;
    if (source->width < 320 || source->height < 320 || !device) return false;
    input.reset(new (std::nothrow) xImage(device.get(), source->contextA, source->contextB));
    if (!input || !input->ShareFrom(source)) {
        input.reset();
        return false;
    }
    return CreateLauncher();
}

bool FilterDataTab::CreateLauncher() {
    launcher.reset(device ? device->CreateKernel("") : nullptr);
    if (!launcher) return false;
    launcher->context1 = input ? input->contextA : nullptr;
    launcher->context2 = input ? input->contextB : nullptr;
    return true;
}

// All faces' tables share one device buffer: the k-th face's table starts k x kToneTableSize ints
// in, and the map points each id at its table. The old block and map are dropped first, so a
// failed allocation leaves no stale pointers. The pointers are valid only while faceToneTables
// holds the block.
bool FilterDataTab::BuildFaceTables(int32_t a) {
    const FaceMap* map = faces;
    if (!input || !map || map->empty() || !device) return false;
    faceToneTables.reset();
    faceTableMap.clear();
    parallel_sdk::xBuffer* block =
        device->CreateBuffer(map->size() * kFaceTableBytes, nullptr, nullptr, 0, true);
    if (!block || !block->Data()) {
        delete block;
        return false;
    }
    faceToneTables.reset(block);
    int32_t* base = reinterpret_cast<int32_t*>(block->Data());
    size_t k = 0;
    for (const auto& [id, record] : *map) {
        int32_t* table = base + k * size_t(kToneTableSize);
        faceTableMap[id] = table;
        FillFaceToneTable(table, a, record.levelFactor);
        ++k;
    }
    return true;
}

FilterDataTab* CreateFilterDataTab(xImage* source, uint8_t is16Bit) {
    if (!source || source->width < 320 || source->height < 320) return nullptr;
    std::unique_ptr<FilterDataTab> record(new (std::nothrow) FilterDataTab);
    if (!record) return nullptr;
    record->flags[0] = is16Bit;
    if (!record->OpenDevice(false) || !record->OpenInput(source, is16Bit)) return nullptr;
    WorkImageRegistry& registry = GetWorkImageRegistry();
    // The first record created binds its device to the registry, and later records leave that
    // binding alone. On failure the unique_ptr frees the partly opened record.
    auto lock = LockRuns();
    if (!registry.Device()) registry.SetDevice(record->device.get());
    return record.release();
}

bool InitImagePyramid(FilterDataTab* record) {
    if (!record) return false;
    auto lock = LockRuns();
    ProcessorInput in;
    in.pyramidSource = record->input.get();
    in.buildFromSource = 1;
    ProcessorOutput out;
    bool ok;
    {
        PyramidProcessor step(record->device.get(), nullptr);
        ok = step.Process(&in, &out);
    }
    // Temporaries are released whether or not the build succeeded; the record's pyramid is
    // replaced only on success.
    GetWorkImageRegistry().ReleaseTemporaryWorkImages();
    if (!ok || !out.pyramid) return false;
    record->pyramid = out.pyramid;
    return true;
}

xImage* CreateOutputImage(FilterDataTab* record) {
    if (!record || !record->input || !record->device) return nullptr;
    const xImage& in = *record->input;
    if (in.width < 320 || in.height < 320 || in.stride < in.width) return nullptr;
    // The level-0 kernels write the output in the input's row layout, so a planar output takes
    // the input's plane pitch too (its full row is one plane pitch per channel).
    const bool planar = in.format == 2 || in.format == 3 || in.format == 6 || in.format == 7;
    return xImageBuilder()
        .SetDevice(record->device.get())
        .SetWidth(in.width)
        .SetHeight(in.height)
        .SetStride(planar ? in.stride * in.channels : in.stride)
        .SetFormat(in.format)
        .SetData(nullptr)
        .SetContiguous(in.contiguous)
        .Set2D(in.is2D)
        .Build();
}

bool SetFilterFaceMap(FilterDataTab* record, FaceMap* faces) {
    if (!record) return false;
    auto lock = LockRuns();
    // The generation moves when the pointer changes or the contents differ from the copy kept at
    // the last change, so a map edited in place is still noticed.
    const bool same = record->faces == faces && (!faces || *faces == record->facesSeen);
    record->faces = faces;
    if (!same) {
        ++record->faceGeneration;
        record->facesSeen = faces ? *faces : FaceMap{};
    }
    return true;
}

bool SetFilterFeatureMap(FilterDataTab* record, const FaceFeatureMap* features) {
    if (!record) return false;
    // Only the caller changes the maps it hands over: their contents can be read before the
    // lock, while a run still reads them too.
    Key contents = FeatureContents(features);
    auto lock = LockRuns();
    // Both the address and the contents key must match for the generation to stay.
    const bool same = record->features == features && contents == record->featuresSeen;
    record->features = features;
    if (!same) {
        ++record->faceGeneration;
        record->featuresSeen = std::move(contents);
    }
    return true;
}

bool SetFilterMaskColorStats(FilterDataTab* record, const MaskColorStatsMap& stats) {
    // An empty stats map is refused and the record keeps its stats.
    if (!record || stats.empty()) return false;
    auto lock = LockRuns();
    record->stats = stats;
    return true;
}

bool InitMask(FilterDataTab* record) {
    if (!record) return false;
    // The statistics rewrite the faces' settings, which a running preview reads.
    auto lock = LockRuns();
    ProcessorInput in;
    in.statisticsImage = record->input.get();
    in.faces = record->faces;
    in.features = record->features;
    in.input16 = record->flags[0];
    // flags[1] to flags[3] become the statistics options.
    for (int k = 0; k < 3; ++k) in.statisticsOptions[k] = record->flags[size_t(k) + 1];
    ProcessorOutput out;
    MaskColorProcessor step(record->device.get());
    const bool ok = step.Process(&in, &out);
    ++record->faceGeneration;  // the faces' own settings may have changed
    // On failure the record's stats stay as they were.
    if (!ok || !out.stats) return false;
    record->stats = *out.stats;
    return true;
}

// Converts pyramid level 1 into a new contiguous 2D image of format 1 and runs the kernel before
// returning; the caller owns the result. Returns null when level 1 is not 2D or has no buffer.
xImage* ConvertAllToBGR24(FilterDataTab* record) {
    if (!record || !record->pyramid || record->pyramid->LevelCount() < 2 || !record->device)
        return nullptr;
    xImage* level1 = record->pyramid->LevelAt(1);
    if (!level1 || !level1->is2D || !level1->buffer) return nullptr;
    std::unique_ptr<parallel_sdk::xKernel> launcher(record->device->CreateKernel(""));
    std::unique_ptr<xImage> image(xImageBuilder()
                                      .SetDevice(record->device.get())
                                      .SetWidth(level1->width)
                                      .SetHeight(level1->height)
                                      .SetStride(0)
                                      .SetFormat(1)
                                      .SetContiguous(true)
                                      .Set2D(true)
                                      .SetBufferFlag2(0)
                                      .Build());
    if (!launcher || !image) return nullptr;
    launcher->name = "_convert_all_to_BGR24";
    const int32_t f = level1->format;
    if (!launcher->Enqueue({BufArg(level1), BufArg(image.get()), IntArg(f >= 4 && f <= 7 ? 1 : 0),
                            IntArg(f == 8 ? 1 : 0), IntArg(int32_t(level1->width)),
                            IntArg(int32_t(level1->height))},
                           int32_t(level1->height), 0, 32) ||
        !launcher->Run(nullptr))
        return nullptr;
    return image.release();
}

void EndEngineSession() {
    auto lock = LockRuns();
    GetWorkImageRegistry().Clear();
}

FilterResult RunAllFilters(const EngineSettings& s, FilterDataTab* t, xImage* o,
                           std::atomic<uint8_t>* cancel, FilterProgressCallback progress) {
    auto report = [&](int from, int to) {
        if (progress) progress(from, to);
    };
    // The first progress range is reported even when the run is refused.
    report(0, 5);
    if (!t || !o) return {};
    if (Cancelled(cancel)) return {};
    auto lock = LockRuns();
    // A run that waited for another one may have been cancelled meanwhile.
    if (Cancelled(cancel)) return {};
    WorkImageRegistry& registry = GetWorkImageRegistry();
    parallel_sdk::xcpu_device* device = t->device.get();
    // The output is written in the input's layout: anything else would be written out of
    // bounds.
    if (!t->input || !device || !o->buffer || o->width != t->input->width ||
        o->height != t->input->height || o->format != t->input->format ||
        o->stride != t->input->stride)
        return {};
    // Every step's temporaries go when it ends, whether it succeeded or not.
    auto step = [&](ProcessorBase& p, ProcessorInput& in, ProcessorOutput& out) {
        const bool ok = p.Process(&in, &out);
        registry.ReleaseTemporaryWorkImages();
        return ok;
    };
    FaceMap* faces = t->faces;

    report(5, 10);
    ProcessorOutput paramsOut;
    {
        ProcessorInput in;
        in.settings = &s;
        in.faces = faces;
        FilterParamsProcessor p;
        // The parameters must exist even when the step succeeds.
        if (!step(p, in, paramsOut) || !paramsOut.params) return {};
    }
    FilterParams& f = *paramsOut.params;

    report(10, 20);
    std::shared_ptr<CSKPyramid> y;
    {
        ProcessorInput in;
        in.settings = &s;
        in.sourcePyramid = t->pyramid;
        in.pyramidSource = t->input.get();
        in.cancel = cancel;
        ProcessorOutput out;
        PyramidProcessor p(device, nullptr);
        // The record must already hold a pyramid from InitImagePyramid.
        if (!t->pyramid || !step(p, in, out) || !out.pyramid) return {};
        y = out.pyramid;
    }

    // The input of the steps that work on the pyramid with the filter parameters.
    auto levelInput = [&] {
        ProcessorInput in;
        in.settings = &s;
        in.pyramid = y;
        in.params = &f;
        in.cancel = cancel;
        return in;
    };

    report(20, 30);
    const int32_t matte = f.matte;
    const bool enhance = f.enhancements != 0;
    // extra asks for the enhancement step on four-channel input when all three settings are on,
    // even with enhancements off.
    const bool extra = s.GetValue(param::skMk) != 0 && s.GetValue(param::skMt) != 0 &&
                       t->input->channels == 4 && s.GetValue(param::pdOu) != 0;
    {
        ProcessorInput in = levelInput();
        in.faces = faces;
        in.features = t->features;
        // Only secondOutput is set, so with a matte the mask display is drawn into o and the edge
        // and smoothing steps are skipped.
        in.secondOutput = o;
        in.faceGeneration = t->faceGeneration;
        ProcessorOutput out;
        MaskProcessor p(device, nullptr);
        if (!step(p, in, out)) return {};
    }

    report(30, 40);
    if (matte == 0) {
        {
            ProcessorInput in = levelInput();
            in.faceGeneration = t->faceGeneration;
            ProcessorOutput out;
            EdgeDetectionProcessor p(device, nullptr);
            if (!step(p, in, out)) return {};
        }
        report(40, 70);
        // A run whose smoothing inputs are those of the kept output (only an enhancement
        // changed) starts from that output instead of smoothing again.
        Key key = t->keepSmoothed ? SmoothingKey(f, *t, *y) : Key{};
        // Reuse also needs a kept image and a successful copy into o; if the copy fails, the run
        // smooths again.
        const bool reuse = !key.empty() && key == t->smoothedKey && t->smoothed &&
                           CopyImagePixels(*t->smoothed, *o, device->threadCount);
        if (!reuse) {
            // The kept output keeps its own key: a failed run does not touch it.
            if (!t->BuildFaceTables(f.fillIntensity)) return {};
            ProcessorInput in = levelInput();
            in.faces = faces;
            in.features = t->features;
            in.faceToneTables = t->faceToneTables.get();
            in.faceTableMap = &t->faceTableMap;
            in.firstOutput = o;
            in.fillIntensity = f.fillIntensity;
            in.fillHarshness = f.fillHarshness;
            in.fillSpread = f.fillSpread;
            ProcessorOutput out;
            FilterProcessor p(device, nullptr);
            if (!step(p, in, out)) return {};
        }
        // smoothedReuses counts the runs that copied the kept output.
        if (reuse) ++t->smoothedReuses;
        report(85, 100);
        // A run without enhancements leaves the kept output and its key as they were.
        if (enhance || extra) {
            // The enhancements work in place: keep the smoothed output before they do.
            if (!reuse && !key.empty()) KeepSmoothed(*t, *o, std::move(key));
            ProcessorInput in = levelInput();
            in.secondOutput = o;
            in.enhancementsOn = enhance ? 1 : 0;
            in.input16 = t->flags[0];
            ProcessorOutput out;
            EnhanProcessor p(device, nullptr);
            if (!step(p, in, out)) return {};
        }
    }
    report(100, 100);
    // Any nonzero cancel value fails the run here, after all the steps have written o.
    if (cancel && cancel->load() != 0) return {};
    FilterResult r;
    // The result points into o's buffer, which stays owned by the caller.
    r.pixels = o->buffer ? o->buffer->Data() : nullptr;
    r.width = int32_t(o->width);
    r.height = int32_t(o->height);
    r.stride = int32_t(o->stride);
    r.is16Bit = t->flags[0];
    return r;
}

EngineSettings EngineSettingsFromValueList(const CSDKValueList& list) {
    EngineSettings s;
    for (const CSDKValue& e : list.Entries()) {
        // Settings whose key FindEngineParam does not know are dropped.
        if (!FindEngineParam(uint32_t(e.key))) continue;
        s.Add(e.key, e.GetValueAt(-1), e.GetValue(), e.minimum, e.maximum, e.scaleA, e.scaleB);
    }
    return s;
}

FilterResult RunAllFilters(const CSDKValueList* settings, FilterDataTab* record, xImage* output,
                           std::atomic<uint8_t>* cancel, FilterProgressCallback progress) {
    // A null list reports the first progress range, as the other overload does, and fails.
    if (!settings) {
        if (progress) progress(0, 5);
        return {};
    }
    return RunAllFilters(EngineSettingsFromValueList(*settings), record, output, cancel,
                         std::move(progress));
}

}  // namespace sk
