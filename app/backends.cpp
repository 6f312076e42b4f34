#include "app/backends.h"

#include <future>
#include <mutex>
#include <optional>

#include "compute/host_memory.h"
#include "detection/detection.h"
#include "detection/memory_failure.h"
#include "engine/pipeline.h"
#include "engine/work_image_registry.h"
#include "images/image_encoding.h"
#include "images/standalone_image.h"
#include "kernels/kernel_registry.h"
#include "platform/text/utf.h"

namespace sk {
namespace {

struct EngineTab : FilterTab {
    explicit EngineTab(FilterDataTab* t) : tab(t) {}
    std::unique_ptr<FilterDataTab> tab;
};

FilterDataTab* Raw(FilterTab& tab) {
    return static_cast<EngineTab&>(tab).tab.get();
}

class EngineBackend : public FilterEngine {
  public:
    std::unique_ptr<parallel_sdk::x_device> CreateDevice() override {
        return std::unique_ptr<parallel_sdk::x_device>(CreateKernelDevice(u"SKLR"));
    }
    void SetWorkImageDevice(parallel_sdk::x_device* device) override {
        GetWorkImageRegistry().SetDevice(device);
    }
    void ClearWorkImages() override { EndEngineSession(); }
    std::unique_ptr<FilterTab> CreateTab(xImage* input, bool sixteenBit) override {
        FilterDataTab* tab = CreateFilterDataTab(input, sixteenBit ? 1 : 0);
        return tab ? std::make_unique<EngineTab>(tab) : nullptr;
    }
    bool InitImagePyramid(FilterTab& tab) override { return sk::InitImagePyramid(Raw(tab)); }
    std::unique_ptr<xImage> CreateOutputImage(FilterTab& tab) override {
        return std::unique_ptr<xImage>(sk::CreateOutputImage(Raw(tab)));
    }
    void KeepStepResults(FilterTab& tab, bool keep) override {
        FilterDataTab* t = Raw(tab);
        t->keepSmoothed = keep;
        if (!keep) {
            t->smoothed.reset();
            t->smoothedKey.clear();
        }
    }
    bool SetFaceMaps(FilterTab& tab, FaceMap* faces, FaceFeatureMap* features) override {
        return SetFilterFaceMap(Raw(tab), faces) && SetFilterFeatureMap(Raw(tab), features);
    }
    bool InitMask(FilterTab& tab, MaskStats& stats) override {
        FilterDataTab* t = Raw(tab);
        t->flags[1] = 0;
        t->flags[2] = 1;
        t->flags[3] = 1;
        if (!sk::InitMask(t)) return false;
        stats.clear();
        for (const auto& [face, masks] : t->stats)
            for (const auto& [mask, s] : masks)
                stats[face][mask] = {s.hue,      s.saturation, s.tone,
                                     s.latitude, s.hueSpread,  s.tonalSpread};
        return true;
    }
    bool SetMaskColorStats(FilterTab& tab, const MaskStats& stats) override {
        MaskColorStatsMap map;
        for (const auto& [face, masks] : stats) {
            MASK_HSLL& out = map[face];
            for (const auto& [mask, v] : masks) out[mask] = {v[0], v[1], v[2], v[3], v[4], v[5]};
        }
        return SetFilterMaskColorStats(Raw(tab), map);
    }
    std::unique_ptr<xImage> ConvertToBGR24(FilterTab& tab) override {
        return std::unique_ptr<xImage>(ConvertAllToBGR24(Raw(tab)));
    }
    bool RunAllFilters(const CSDKValueList& values, FilterTab& tab, xImage* output,
                       std::atomic<uint8_t>* cancel, const EngineProgress& progress) override {
        const FilterResult r = sk::RunAllFilters(&values, Raw(tab), output, cancel, progress);
        return !r.Empty();
    }
};

// Every call catches what the detection library may throw: a failed pass leaves the maps as
// they were, and the run goes on without it. Memory that ran out in a load or a pass fails the
// run instead (std::bad_alloc goes on): what the pass left out would change the retouch.
class DetectionBackend : public FaceDetection {
  public:
    // The networks load while the program decodes its first picture. A load that could not
    // be started here (nor finished, memory having run out) is made when it is waited for.
    DetectionBackend() {
        try {
            ks::fd::api::GetFaceHelper()->StartLoading(ks::cvmodel::ProgramModule());
        } catch (...) {
        }
    }
    // A program that ends early (its picture could not be filtered) ends the loads first.
    ~DetectionBackend() override {
        WaitForRelease();
        ks::fd::api::GetFaceHelper()->FinishLoading();
    }
    void LoadModels(parallel_sdk::x_device* device) override {
        WaitForRelease();
        try {
            ks::fd::api::SetFaceDevice(ks::fd::api::GetFaceApi(), device);
            // The face detector is waited for here; the face-parsing and person networks (which
            // may still be making their first pass ahead) only once the faces are found.
            ks::fd::api::GetFaceHelper()->LoadFaceDetector(ks::cvmodel::ProgramModule());
        } catch (...) {
            ks::cvmodel::PassOnMemoryFailure();
        }
    }
    // The networks go on a thread of their own, beside the work that follows.
    void ReleaseModels() override {
        WaitForRelease();
        const auto release = [] {
            try {
                ks::fd::api::ReleaseModels(ks::fd::api::GetFaceApi());
            } catch (...) {
            }
            // The networks' layers were made and freed on the heap: its free pages would
            // otherwise stay with the process beside the filter's buffers.
            parallel_sdk::ReturnFreedHeapMemory();
        };
        try {
            release_ = std::async(std::launch::async, release);
        } catch (...) {
            release();
        }
    }
    bool DetectFaces(const ks::fd::api::DetectionInput& input, int32_t margin,
                     FaceMap& faces) override {
        try {
            return ks::fd::api::DetectFaces(ks::fd::api::GetFaceApi(), &input, margin, faces);
        } catch (...) {
            ks::cvmodel::PassOnMemoryFailure();
            return false;
        }
    }
    void ExtractFeatures(const ks::fd::api::DetectionInput& input, FaceMap& faces,
                         FaceFeatureMap& features, const FeaturesMade& made,
                         const PersonMade& personMade) override {
        try {
            // As LoadFaceModels and LoadPersonModel: the face parser only beside a detector.
            ks::fd::api::helper* helper = ks::fd::api::GetFaceHelper();
            if (helper->faceDetector) helper->LoadFaceFeatures(ks::cvmodel::ProgramModule());
            helper->LoadHumanDetector(ks::cvmodel::ProgramModule());
            ks::fd::api::BuildFeatureMaps(ks::fd::api::GetFaceApi(), &input, faces, 2.0f, features,
                                          made, personMade);
        } catch (...) {
            ks::cvmodel::PassOnMemoryFailure();
        }
    }
    void RefineFeatures(FaceFeatureMap& features, FaceMap& faces) override {
        try {
            ks::fd::api::RefineFaceFeatureMasks(ks::fd::api::GetFaceApi(), features, faces);
        } catch (...) {
            ks::cvmodel::PassOnMemoryFailure();
        }
    }

  private:
    void WaitForRelease() {
        if (release_.valid()) release_.wait();
    }
    std::future<void> release_;  // the networks' release that ReleaseModels started
};

class FileImage : public ImageFile {
  public:
    FileImage(std::string path, parallel_sdk::x_device* device) : path_(std::move(path)) {
        image_.device = device;
        image_.SetSystemPath(path_);  // the system's bytes, whatever their encoding
    }
    const std::string& Path() const override { return path_; }
    bool Load() override {
        if (image_.fullLoaded) return true;
        if (image_.Load()) {
            // What the decode found against a save (damaged data, metadata that would not be
            // written back whole) outlasts the picture: the strip keeps its mark.
            std::lock_guard<std::mutex> hold(writableLock_);
            decodeRefusal_ = image_.WhyRefused();
            return true;
        }
        // What the file's status and header tell, worded as the start names it; else the
        // decode's own reason.
        loadError_ = ReadHeader().fault;
        if (loadError_.empty()) loadError_ = image_.LastLoadError();
        if (loadError_.empty()) loadError_ = "not a picture that can be decoded";
        return false;
    }
    // Asked by the strip's marks on every paint: the file's first bytes are read once.
    std::string WhyNotWritable() const override {
        std::lock_guard<std::mutex> hold(writableLock_);
        if (!notWritable_) notWritable_ = WhyNotWrittenBack(path_);
        return *notWritable_;
    }
    platform::imaging::HeaderFacts ReadHeader() const override {
        return platform::imaging::ReadHeaderFacts(path_, kRetouchBytesPerPixel, RetouchFixedBytes(),
                                                  RetouchBytesPerColumn());
    }
    // The decode's reason once the picture is loaded, and the last full decode's after it is
    // released; before any, what the file's header tells, read once (the strip's marks ask on
    // every paint).
    std::string WhyRefused() const override {
        if (std::string why = image_.WhyRefused(); !why.empty()) return why;
        std::lock_guard<std::mutex> hold(writableLock_);
        if (!decodeRefusal_.empty()) return decodeRefusal_;
        if (!headerRefusal_) headerRefusal_ = WhyHeaderRefusesSave(path_);
        return *headerRefusal_;
    }
    bool LastSaveRefused() const override { return image_.LastSaveRefused(); }
    xImage* FullPicture() override { return image_.fullLoaded ? image_.full : nullptr; }
    bool Save() override { return image_.Save(); }
    void ReleaseFull() override { image_.ReleaseFull(); }
    std::string LastError() const override {
        return image_.LastSaveError().empty() ? loadError_ : image_.LastSaveError();
    }
    void LoadPreview() override { image_.LoadPreview(); }
    bool IsPreviewLoaded() const override { return image_.previewLoaded; }
    xImage* PreviewPicture() override { return image_.previewLoaded ? image_.preview : nullptr; }
    void ReleasePreview() override { image_.ReleasePreview(); }
    std::string PreviewError() const override {
        return image_.previewLoaded ? std::string() : image_.previewError;
    }
    std::string PreviewDamage() const override { return image_.previewDamage; }
    void SourceSize(int* width, int* height) const override {
        std::lock_guard<std::mutex> hold(image_.info.lock);
        *width = image_.info.sourceWidth;
        *height = image_.info.sourceHeight;
    }
    CStandaloneImage* StandaloneImage() override { return &image_; }

  private:
    std::string loadError_;
    std::string path_;
    CFileStandaloneImage image_;
    mutable std::mutex writableLock_;
    mutable std::optional<std::string> notWritable_;
    mutable std::optional<std::string> headerRefusal_;
    std::string decodeRefusal_;  // the last full decode's WhyRefused; guarded by writableLock_
};

}  // namespace

std::shared_ptr<FilterEngine> MakeEngineBackend() {
    return std::make_shared<EngineBackend>();
}

std::shared_ptr<FaceDetection> MakeDetectionBackend() {
    return std::make_shared<DetectionBackend>();
}

ImageFileFactory MakeImageFileFactory(parallel_sdk::x_device* device) {
    return [device](const std::string& path) -> std::unique_ptr<ImageFile> {
        return std::make_unique<FileImage>(path, device);
    };
}

}  // namespace sk
