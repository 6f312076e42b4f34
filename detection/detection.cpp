#include "detection/detection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <latch>
#include <mutex>
#include <vector>

#include "compute/host_memory.h"
#include "compute/thread_controller.h"
#include "compute/ximage.h"
#include "detection/face_geometry.h"
#include "detection/hair.h"
#include "detection/levels.h"
#include "detection/memory_failure.h"
#include "detection/opencv_threads.h"
#include "platform/system/system.h"

namespace ks::fd::api {

namespace {

constexpr char16_t kModelType[] = u"MODEL";

std::atomic<void (*)()> g_arrayAllocationHook{nullptr};

// OpenCV's arrays (the networks' weights and the blobs of every layer) from the host blocks:
// large ones come on huge pages and, freed, are kept and reused by the next layer or image
// instead of being faulted in afresh each pass. Otherwise as OpenCV's own allocator.
class HostBlockMatAllocator : public cv::MatAllocator {
  public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step,
                           cv::AccessFlag, cv::UMatUsageFlags) const override {
        if (void (*hook)() = g_arrayAllocationHook.load(std::memory_order_acquire)) hook();
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data0 && step[i] != cv::Mat::AUTO_STEP) {
                    CV_Assert(total <= step[i]);
                    total = step[i];
                } else {
                    step[i] = total;
                }
            }
            total *= size_t(sizes[i]);
        }
        uint8_t* data = data0 ? static_cast<uint8_t*>(data0)
                              : parallel_sdk::AllocateHostBlock(std::max<size_t>(total, 1), false);
        if (!data) throw std::bad_alloc();
        auto* u = new cv::UMatData(this);
        u->data = u->origdata = data;
        u->size = total;
        if (data0) u->flags |= cv::UMatData::USER_ALLOCATED;
        return u;
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
        return u != nullptr;
    }
    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
        CV_Assert(u->urefcount == 0);
        CV_Assert(u->refcount == 0);
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
            parallel_sdk::FreeHostBlock(u->origdata);
            u->origdata = nullptr;
        }
        delete u;
    }
};

// Once per process, before the first network is made.
void UseHostBlocksForArrays() {
    static std::once_flag once;
    std::call_once(once, [] {
        static HostBlockMatAllocator* allocator = new HostBlockMatAllocator();  // until exit
        cv::Mat::setDefaultAllocator(allocator);
    });
}

// The library's network readers set up process-wide registries on first use without a lock of
// their own: networks are read one at a time, whichever thread reads them.
std::mutex& ReaderMutex() {
    static std::mutex mutex;
    return mutex;
}

template <class Model>
bool LoadModel(std::unique_ptr<Model>& slot, cvmodel::ModuleHandle module, int id) {
    if (slot) return true;
    if (module == nullptr) return false;
    try {
        std::vector<uint8_t> bytes;
        if (!cvmodel::LoadModelResource(module, id, kModelType, bytes,
                                        cvmodel::kModelDecipherLength))
            return false;
        std::lock_guard<std::mutex> reading(ReaderMutex());
        slot = std::make_unique<Model>(std::move(bytes));
        if (!slot->Load()) {
            slot.reset();
            return false;
        }
        return true;
    } catch (...) {
        slot.reset();
        cvmodel::PassOnMemoryFailure();
        return false;
    }
}

sk::FaceBox ClipBox(sk::FaceBox b, int32_t w, int32_t h) {
    b.x1 = std::max(b.x1, 0);
    b.y1 = std::max(b.y1, 0);
    b.x2 = std::min(b.x2, w);
    b.y2 = std::min(b.y2, h);
    return b;
}

cv::Mat ImageView(const DetectionInput& in) {
    return cv::Mat(in.height, in.width, CV_8UC3, const_cast<uint8_t*>(in.pixels),
                   static_cast<size_t>(in.stride));
}

// The levels inside and outside the person mask (the whole image's entry).
void MeasureWholeImageLevels(const cv::Mat& image, std::map<int32_t, sk::FaceSkinSample>& groups,
                             sk::FaceMap& faceMap) {
    sk::FaceSkinSample& person = groups[sk::kPersonMaskKey];
    const cv::Mat mask = cvmodel::MaskView(person);
    if (mask.empty()) return;
    const cvmodel::MaskLevels l = cvmodel::MeasureMaskLevels(image, mask, true);
    person.outsideLevelScale = l.scaleB;
    person.outsideLevelOffset = l.offsetB;
    faceMap[-1].levelFactor = l.scaleA;
    faceMap[-1].levelOffset = l.offsetA;
}

// The levels of a face inside its group-2 mask (the group is made when missing).
void MeasureFaceLevel(const cv::Mat& image, std::map<int32_t, sk::FaceSkinSample>& groups,
                      sk::FaceRecord& face) {
    sk::FaceSkinSample& entry = groups[2];
    if (!entry.image || entry.image->format != 10) return;
    const cv::Mat mask = cvmodel::MaskView(entry);
    const cv::Rect r(static_cast<int>(face.box.x1 * 0.5f), static_cast<int>(face.box.y1 * 0.5f),
                     static_cast<int>((face.box.x2 - face.box.x1) * 0.5f),
                     static_cast<int>((face.box.y2 - face.box.y1) * 0.5f));
    // A region outside either image measures nothing (the start values).
    const bool inside = !mask.empty() && (r & cv::Rect(0, 0, image.cols, image.rows)) == r &&
                        (r & cv::Rect(0, 0, mask.cols, mask.rows)) == r;
    const cvmodel::MaskLevels l =
        inside ? cvmodel::MeasureMaskLevels(image(r), mask(r), false) : cvmodel::MaskLevels();
    face.levelFactor = cvmodel::FaceLevelFactor(l.scaleB, l.offsetB);
    face.levelOffset = l.offsetB;
}

// The levels of one feature-map entry; a face's record is made when missing.
void MeasureEntryLevels(const cv::Mat& image, int64_t id,
                        std::map<int32_t, sk::FaceSkinSample>& groups, sk::FaceMap& faceMap) {
    if (id == -1)
        MeasureWholeImageLevels(image, groups, faceMap);
    else
        MeasureFaceLevel(image, groups, faceMap[id]);
}

}  // namespace

helper::~helper() = default;

void helper::StartLoading(cvmodel::ModuleHandle module) {
    UseHostBlocksForArrays();
    cvmodel::RunOpenCvInCallingThreads();
    std::lock_guard<std::mutex> lock(loadingMutex_);
    if (loading_[kDetector].valid() || module == nullptr) return;
    const auto start = [](auto task) {
        try {
            return std::async(std::launch::async, std::move(task)).share();
        } catch (...) {
            return std::shared_future<void>();  // no thread: the load below loads it
        }
    };
    // The further face parsers read their network once the three that a detection waits for
    // have been read (networks are read one at a time), and make their first pass beside the
    // others'.
    auto mainRead = std::make_shared<std::latch>(kMoreParsersFirst);
    struct CountDown {
        std::latch& latch;
        ~CountDown() { latch.count_down(); }
    };
    // A network's first pass is made ahead only while no detection waits: once one does (a
    // small picture decodes in a moment), an extra pass would only delay it.
    loading_[kDetector] = start([this, module, mainRead] {
        bool loaded;
        {
            CountDown read{*mainRead};
            loaded = LoadDetectorNow(module);
        }
        if (loaded && !waiting_.load()) faceDetector->WarmUp();
    });
    loading_[kFeatures] = start([this, module, mainRead] {
        bool loaded;
        {
            CountDown read{*mainRead};
            loaded = LoadModel(faceFeatures, module, cvmodel::kFaceFeaturesResource);
        }
        if (loaded && !waiting_.load()) faceFeatures->WarmUp();
    });
    loading_[kPerson] = start([this, module, mainRead] {
        bool loaded;
        {
            CountDown read{*mainRead};
            loaded = LoadModel(humanDetector, module, cvmodel::kHumanDetectorResource);
        }
        if (loaded && !waiting_.load()) humanDetector->WarmUp();
    });
    // The colour tables of the hair step (some 0.1 s), beside the networks' reads.
    colours_ = start([] { cvmodel::PrepareHairColours(); });
    for (int n = 0; n < kMoreParsersFirst; ++n)
        if (!loading_[n].valid()) mainRead->count_down();  // no thread to count it
    for (int k = 0; k + 1 < FaceParserCount(); ++k)
        loading_[kMoreParsersFirst + k] = start([this, module, k, mainRead] {
            mainRead->wait();
            LoadMoreFaceParser(module, k);
        });
}

int helper::FaceParserCount() {
    return std::clamp(static_cast<int>(platform::HardwareThreads()) / 2, 1, kMoreParsers + 1);
}

bool helper::LoadMoreFaceParser(cvmodel::ModuleHandle module, int index) {
    if (moreParsersReady_[index].load(std::memory_order_acquire)) return true;
    if (!LoadModel(moreParsers_[index], module, cvmodel::kFaceFeaturesResource)) return false;
    // Ready without a first pass ahead: that pass (twice as long as the next) would keep it
    // busy past the start of a 24-megapixel picture's detection, and that picture's first face
    // would wait for it.
    moreParsersReady_[index].store(true, std::memory_order_release);
    return true;
}

bool helper::LoadMoreFaceParsers(cvmodel::ModuleHandle module) {
    bool all = true;
    for (int k = 0; k + 1 < FaceParserCount(); ++k) {
        WaitForLoading(kMoreParsersFirst + k);
        all = LoadMoreFaceParser(module, k) && all;
    }
    return all;
}

void helper::FinishLoading() {
    for (int n = 0; n < kLoads; ++n) WaitForLoading(n);
    std::shared_future<void> colours;
    {
        std::lock_guard<std::mutex> lock(loadingMutex_);
        colours = colours_;
    }
    if (colours.valid()) colours.wait();
}

void helper::ReleaseNetworks() {
    FinishLoading();
    faceDetector.reset();
    faceFeatures.reset();
    humanDetector.reset();
    for (int k = 0; k < kMoreParsers; ++k) {
        moreParsersReady_[k].store(false);
        moreParsers_[k].reset();
    }
}

void helper::WaitForLoading(int load) {
    if (load < kMoreParsersFirst) waiting_.store(true);
    std::shared_future<void> loading;
    {
        std::lock_guard<std::mutex> lock(loadingMutex_);
        loading = loading_[load];
    }
    if (loading.valid()) loading.wait();
}

bool helper::LoadFaceDetector(cvmodel::ModuleHandle module) {
    WaitForLoading(kDetector);
    return LoadDetectorNow(module);
}

bool helper::LoadDetectorNow(cvmodel::ModuleHandle module) {
    const bool had = faceDetector != nullptr;
    if (!LoadModel(faceDetector, module, cvmodel::kFaceDetectorResource)) return false;
    if (!had) {
        faceDetector->groupScoreThreshold = 0.5f;
        faceDetector->scoreThreshold = 0.4f;
        faceDetector->faceLimit = 5;
    }
    return true;
}

bool helper::LoadFaceFeatures(cvmodel::ModuleHandle module) {
    WaitForLoading(kFeatures);
    return LoadModel(faceFeatures, module, cvmodel::kFaceFeaturesResource);
}

bool helper::LoadHumanDetector(cvmodel::ModuleHandle module) {
    WaitForLoading(kPerson);
    return LoadModel(humanDetector, module, cvmodel::kHumanDetectorResource);
}

void MapFacesToSource(sk::FaceMap& faceMap, float scaleX, float scaleY, int32_t w, int32_t h,
                      int32_t marginPercent) {
    sk::FaceRecord& whole = faceMap[-1];
    whole = sk::FaceRecord();
    whole.box = whole.marginBox = {0, 0, w, h};
    whole.levelFactor = 2.0f;
    whole.levelOffset = 0.0f;
    whole.id = -1;
    if (faceMap.size() <= 1) return;
    for (auto& [id, face] : faceMap) {
        if (id == -1) continue;
        sk::FaceBox b = face.box;
        b.x1 = static_cast<int32_t>(static_cast<float>(b.x1) * scaleX);
        b.x2 = static_cast<int32_t>(static_cast<float>(b.x2) * scaleX);
        b.y1 = static_cast<int32_t>(static_cast<float>(b.y1) * scaleY);
        b.y2 = static_cast<int32_t>(static_cast<float>(b.y2) * scaleY);
        const int32_t d = std::max(b.x2 - b.x1, b.y2 - b.y1);
        const int32_t e = (d - (b.x2 - b.x1)) / 2;
        const int32_t f = (d - (b.y2 - b.y1)) / 2;
        b.x1 -= e;
        b.x2 += e;
        b.y1 -= f;
        b.y2 += f;
        b = ClipBox(b, w, h);
        face.box = b;
        const int32_t mx = (b.x2 - b.x1) * marginPercent / 100;
        const int32_t my = (b.y2 - b.y1) * marginPercent / 100;
        face.marginBox = ClipBox({b.x1 - mx, b.y1 - my, b.x2 + mx, b.y2 + my}, w, h);
    }
}

bool helper::DetectFaces(const DetectionInput* input, int32_t marginPercent, sk::FaceMap& faceMap) {
    if (input == nullptr || !faceDetector) return false;
    try {
        sk::FaceMap found = faceDetector->Detect(input->width, input->height, input->bitsPerPixel,
                                                 input->stride, input->pixels);
        const int32_t w = static_cast<int32_t>(static_cast<float>(input->width) * input->scaleX);
        const int32_t h = static_cast<int32_t>(static_cast<float>(input->height) * input->scaleY);
        MapFacesToSource(found, input->scaleX, input->scaleY, w, h, marginPercent);
        faceMap = std::move(found);
        return faceMap.size() > 1;
    } catch (...) {
        cvmodel::PassOnMemoryFailure();
        return false;
    }
}

bool helper::ExtractFaceFeatureMasks(const DetectionInput* input, const sk::FaceMap& faceMap,
                                     float maskScale, sk::FaceFeatureMap& featureMap) {
    if (faceMap.size() <= 1 || input == nullptr || !faceFeatures) return false;
    const auto releaseParse = [this] {
        faceFeatures->labels.release();
        faceFeatures->groupMasks.clear();
    };
    try {
        for (const auto& [id, face] : faceMap) {
            cvmodel::BuildFaceFeatureMasks(
                *faceFeatures, *input, maskScale, featureMap, face.marginBox, face.box, id,
                id == -1 ? cvmodel::WholeImageFeatureTable() : cvmodel::FaceFeatureTable());
        }
    } catch (...) {
        releaseParse();
        cvmodel::PassOnMemoryFailure();
    }
    releaseParse();
    return false;
}

bool helper::ResetPersonEntry(const DetectionInput& input, sk::FaceFeatureMap& featureMap) {
    if (!humanDetector) return false;
    sk::FaceSkinSample& entry = featureMap[-1][sk::kPersonMaskKey];
    entry.image = std::make_shared<xImage>(input.device, nullptr, nullptr);
    if (input.width <= 0 || input.height <= 0 ||
        !cvmodel::CreateMaskImage(*entry.image, static_cast<size_t>(input.width),
                                  static_cast<size_t>(input.height)))
        return false;
    return entry.image->buffer && entry.image->buffer->Data() != nullptr;
}

bool helper::FillPersonEntry(const DetectionInput& input, const sk::FaceMap& faceMap,
                             sk::FaceSkinSample& entry) {
    const cv::Mat mask = humanDetector->Segment(input.width, input.height, input.bitsPerPixel,
                                                input.stride, input.pixels, faceMap);
    if (mask.empty()) return false;
    return cvmodel::ResizeMaskInto(
        mask, static_cast<int32_t>(entry.image->width), static_cast<int32_t>(entry.image->height),
        entry.image->buffer->Data(), static_cast<int32_t>(entry.image->stride));
}

bool helper::SegmentPerson(const DetectionInput* input, const sk::FaceMap& faceMap,
                           sk::FaceFeatureMap& featureMap) {
    if (input == nullptr || !humanDetector) return false;
    try {
        if (!ResetPersonEntry(*input, featureMap)) return false;
        return FillPersonEntry(*input, faceMap, featureMap[-1][sk::kPersonMaskKey]);
    } catch (...) {
        cvmodel::PassOnMemoryFailure();
        return false;
    }
}

bool helper::MeasureFaceLevels(const DetectionInput* input, sk::FaceMap& faceMap,
                               sk::FaceFeatureMap& featureMap) {
    if (featureMap.empty() || input == nullptr || faceMap.size() < 2 || !IsUsable(*input))
        return false;
    try {
        const cv::Mat image = ImageView(*input);
        for (auto& [id, groups] : featureMap) MeasureEntryLevels(image, id, groups, faceMap);
        return true;
    } catch (...) {
        cvmodel::PassOnMemoryFailure();
        return false;
    }
}

bool helper::RefineFaceFeatureMasks(sk::FaceFeatureMap& featureMap, sk::FaceMap& faceMap) {
    if (featureMap.empty() || faceMap.size() < 2) return false;
    // One job a face; the records and groups they use are made here first.
    std::atomic<bool> failed{false};
    std::vector<std::function<void()>> jobs;
    try {
        for (auto& [id, groups] : featureMap) {
            if (id == -1) continue;
            sk::FaceRecord* face = &faceMap[id];
            sk::FaceSkinSample* eyes = &groups[6];
            sk::FaceSkinSample* nose = &groups[4];
            jobs.emplace_back([face, eyes, nose, &failed] {
                try {
                    float angle = 0.0f;
                    if (cvmodel::MeasureFaceRoll(*eyes, angle)) face->rollAngle = angle;
                    cvmodel::FitRegionBox(*nose, face->rollAngle);
                } catch (...) {
                    failed = true;
                    cvmodel::PassOnMemoryFailure();
                }
            });
        }
    } catch (...) {
        cvmodel::PassOnMemoryFailure();
        return false;
    }
    RunJobs(jobs, static_cast<int32_t>(platform::HardwareThreads()));
    return !failed;
}

bool helper::BuildFeatureMaps(const DetectionInput* input, sk::FaceMap& faceMap, float maskScale,
                              sk::FaceFeatureMap& featureMap, const FeaturesMade& made,
                              const PersonMade& personMade) {
    if (input == nullptr) return false;
    const auto hand = [&made](int64_t id, std::map<int32_t, sk::FaceSkinSample>& groups) {
        if (!made) return;
        try {
            made(id, groups);
        } catch (...) {
            cvmodel::PassOnMemoryFailure();
        }
    };
    struct Face {
        int64_t id;
        sk::FaceRecord* record;
        std::map<int32_t, sk::FaceSkinSample>* groups;
        cvmodel::FaceHair hair;
    };
    std::vector<Face> faces;
    std::vector<cvmodel::face_features*> parsers;
    bool withPerson = false;  // the person entry is made anew and its job runs
    try {
        // Every entry is made here, in the order the passes one after the other make them;
        // the jobs below only fill them.
        if (faceMap.size() > 1 && faceFeatures) {
            for (auto& [id, face] : faceMap) {
                auto& groups = featureMap[id];
                cvmodel::ResetFeatureEntries(
                    *input, groups,
                    id == -1 ? cvmodel::WholeImageFeatureTable() : cvmodel::FaceFeatureTable());
                if (id != -1) faces.push_back({id, &face, &groups, {}});
            }
            parsers.push_back(faceFeatures.get());
            for (int k = 0; k < kMoreParsers && parsers.size() < faces.size(); ++k)
                if (moreParsersReady_[k].load(std::memory_order_acquire))
                    parsers.push_back(moreParsers_[k].get());
        }
        withPerson = ResetPersonEntry(*input, featureMap);
        if (withPerson && !faces.empty()) cvmodel::PrepareHairColours();
    } catch (...) {
        cvmodel::PassOnMemoryFailure();
        return false;
    }
    const bool levels = !featureMap.empty() && faceMap.size() >= 2 && IsUsable(*input);
    const cv::Mat image = levels ? ImageView(*input) : cv::Mat();
    const bool wholeLevelsInJob = levels && withPerson && faceMap.count(-1) != 0;

    // While the jobs run, the person job alone reaches into the two maps (the whole image's
    // entries); each face's job works on its own record and groups.
    // The person mask, and the hair group made anew when hair can be found with it; the faces'
    // hair waits for them.
    std::mutex mutex;
    std::condition_variable personDone;
    bool personFinished = !withPerson;
    bool personOk = false, hairReset = false;
    cv::Mat person, hair;
    // Faces parsed whose hair and levels are still to be found, and how many networks are
    // parsing: the person job finds them once its own work is done, while networks parse, and
    // each network those left once no face is left to parse, so that a network goes on to the
    // next face at once.
    std::deque<size_t> parsed;
    int parsing = 0;
    std::condition_variable queued;
    // Set (under the lock) when a job failed or the run was cancelled: the jobs stop waiting
    // for one another and return; the faces left unfinished are not wanted any more.
    std::atomic<bool> stopped{false};
    const auto stopWaiting = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        personDone.notify_all();
        queued.notify_all();
    };
    const auto finishFace = [&](size_t i) {
        Face& face = faces[i];
        cv::Mat view, mask;
        {
            std::unique_lock<std::mutex> lock(mutex);
            personDone.wait(lock, [&] { return personFinished || stopped; });
            if (stopped) return;
            view = person;
            mask = hair;
        }
        try {
            if (!mask.empty())
                face.hair =
                    cvmodel::FindFaceHair(*input, *face.record, maskScale, *face.groups, view);
            if (levels) MeasureFaceLevel(image, *face.groups, *face.record);
        } catch (...) {
            cvmodel::PassOnMemoryFailure();
        }
        hand(face.id, *face.groups);
    };
    // Finishes the parsed faces waiting; with `whileParsing`, also those parsed until no
    // network parses any more.
    const auto finishParsed = [&](bool whileParsing) {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (whileParsing)
                    queued.wait(lock, [&] { return !parsed.empty() || parsing == 0 || stopped; });
                if (stopped || parsed.empty()) return;
                i = parsed.front();
                parsed.pop_front();
            }
            finishFace(i);
        }
    };
    std::vector<std::function<void()>> jobs;
    if (withPerson) {
        jobs.emplace_back([&] {
            bool made = false, reset = false;
            cv::Mat view, mask;
            try {
                sk::FaceSkinSample& entry = featureMap.find(-1)->second[sk::kPersonMaskKey];
                made = FillPersonEntry(*input, faceMap, entry);
                if (made && personMade) personMade(entry);
                if (made) view = cvmodel::HairPersonMask(*input, maskScale, featureMap);
                reset = !view.empty();
                if (reset) mask = cvmodel::ResetHairMask(*input, featureMap);
            } catch (...) {
                cvmodel::PassOnMemoryFailure();
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                personFinished = true;
                personOk = made;
                hairReset = reset;
                person = view;
                hair = mask;
            }
            personDone.notify_all();
            if (wholeLevelsInJob) {
                try {
                    MeasureWholeImageLevels(image, featureMap.find(-1)->second, faceMap);
                } catch (...) {
                    cvmodel::PassOnMemoryFailure();
                }
            }
            finishParsed(true);
        });
    }
    // Each network parses one face after the other; without a person job, each face's hair and
    // levels follow its parse.
    std::atomic<size_t> next{0};
    const auto parseFaces = [&](cvmodel::face_features& parser) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++parsing;
        }
        for (size_t i = next++; i < faces.size() && !stopped; i = next++) {
            Face& face = faces[i];
            try {
                cvmodel::FillFeatureEntries(parser, *input, maskScale, *face.groups,
                                            face.record->marginBox, face.record->box,
                                            cvmodel::FaceFeatureTable());
            } catch (...) {
                cvmodel::PassOnMemoryFailure();
            }
            if (!withPerson) {
                finishFace(i);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                parsed.push_back(i);
            }
            queued.notify_one();
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            --parsing;
        }
        queued.notify_one();
        parser.labels.release();
        parser.groupMasks.clear();
        finishParsed(false);
    };
    for (cvmodel::face_features* parser : parsers)
        jobs.emplace_back([&, parser] { parseFaces(*parser); });
    // A further parser still loading (a picture that decoded fast) joins once it is ready, while
    // faces are left.
    for (int k = 0; k < kMoreParsers && faces.size() > parsers.size(); ++k) {
        if (moreParsersReady_[k].load(std::memory_order_acquire)) continue;
        std::shared_future<void> loading;
        {
            std::lock_guard<std::mutex> lock(loadingMutex_);
            loading = loading_[kMoreParsersFirst + k];
        }
        if (!loading.valid()) continue;
        jobs.emplace_back([&, k, loading] {
            while (!moreParsersReady_[k].load(std::memory_order_acquire)) {
                if (next.load() >= faces.size() || stopped ||
                    loading.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready) {
                    if (!moreParsersReady_[k].load(std::memory_order_acquire)) return;
                }
            }
            parseFaces(*moreParsers_[k]);
        });
    }
    // A job's failure goes on to the caller once the others have returned.
    RunJobs(jobs, static_cast<int32_t>(jobs.size()), stopWaiting);

    // Whether `id` is one of the faces that the jobs finished (measured and handed over).
    const auto finishedByJobs = [&faces](int64_t id) {
        return std::any_of(faces.begin(), faces.end(), [id](const Face& f) { return f.id == id; });
    };
    try {
        for (const Face& face : faces) cvmodel::AddFaceHair(hair, face.hair);
        // The whole image's own hair group, when no person mask replaced it.
        const auto whole = faceMap.find(-1);
        if (!parsers.empty() && !hairReset && whole != faceMap.end()) {
            cvmodel::FillFeatureEntries(*faceFeatures, *input, maskScale, featureMap[-1],
                                        whole->second.marginBox, whole->second.box,
                                        cvmodel::WholeImageFeatureTable());
            faceFeatures->labels.release();
            faceFeatures->groupMasks.clear();
        }
        // The levels of entries no job measured.
        if (levels) {
            for (auto& [id, groups] : featureMap) {
                const bool measured = id == -1 ? wholeLevelsInJob : finishedByJobs(id);
                if (!measured) MeasureEntryLevels(image, id, groups, faceMap);
            }
        }
    } catch (...) {
        cvmodel::PassOnMemoryFailure();
    }
    for (auto& [id, groups] : featureMap)
        if (!finishedByJobs(id)) hand(id, groups);
    return personOk;
}

void SetArrayAllocationHook(void (*hook)()) {
    g_arrayAllocationHook.store(hook, std::memory_order_release);
}

FaceApi* GetFaceApi() {
    static FaceApi api;
    return &api;
}

helper* GetFaceHelper() {
    static helper instance;
    return &instance;
}

helper* SetFaceDevice(FaceApi*, parallel_sdk::x_device* device) {
    helper* h = GetFaceHelper();
    h->device = device;
    return h;
}

bool LoadFaceModels(FaceApi*, cvmodel::ModuleHandle module) {
    helper* h = GetFaceHelper();
    return h->LoadFaceDetector(module) && h->LoadFaceFeatures(module);
}

bool LoadPersonModel(FaceApi*, cvmodel::ModuleHandle module) {
    return GetFaceHelper()->LoadHumanDetector(module);
}

void ReleaseModels(FaceApi*) {
    GetFaceHelper()->ReleaseNetworks();
}

bool IsDetectionMapEmpty(FaceApi*, const sk::FaceMap& map) {
    return map.empty();
}

bool IsDetectionMapEmpty(FaceApi*, const sk::FaceFeatureMap& map) {
    return map.empty();
}

bool DetectFaces(FaceApi*, const DetectionInput* input, int32_t marginPercent,
                 sk::FaceMap& faceMap) {
    return GetFaceHelper()->DetectFaces(input, marginPercent, faceMap);
}

bool ExtractFaceFeatureMasks(FaceApi*, const DetectionInput* input, const sk::FaceMap& faceMap,
                             float maskScale, sk::FaceFeatureMap& featureMap) {
    return GetFaceHelper()->ExtractFaceFeatureMasks(input, faceMap, maskScale, featureMap);
}

bool SegmentPerson(FaceApi*, const DetectionInput* input, const sk::FaceMap& faceMap,
                   float maskScale, sk::FaceFeatureMap& featureMap) {
    if (!GetFaceHelper()->SegmentPerson(input, faceMap, featureMap)) return false;
    // With the person known, hair is told from the forehead by each face's skin colour.
    try {
        cvmodel::BuildHairAndForehead(*input, faceMap, maskScale, featureMap);
    } catch (...) {
        cvmodel::PassOnMemoryFailure();
    }
    return true;
}

bool MeasureFaceLevels(FaceApi*, const DetectionInput* input, sk::FaceMap& faceMap, float,
                       sk::FaceFeatureMap& featureMap) {
    return GetFaceHelper()->MeasureFaceLevels(input, faceMap, featureMap);
}

bool BuildFeatureMaps(FaceApi*, const DetectionInput* input, sk::FaceMap& faceMap, float maskScale,
                      sk::FaceFeatureMap& featureMap, const FeaturesMade& made,
                      const PersonMade& personMade) {
    return GetFaceHelper()->BuildFeatureMaps(input, faceMap, maskScale, featureMap, made,
                                             personMade);
}

bool RefineFaceFeatureMasks(FaceApi*, sk::FaceFeatureMap& featureMap, sk::FaceMap& faceMap) {
    return GetFaceHelper()->RefineFaceFeatureMasks(featureMap, faceMap);
}

}  // namespace ks::fd::api
