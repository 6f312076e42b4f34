#pragma once
// The function object: the one object that knows how to filter the current picture. It keeps a
// filter session per picture (compute device, working copy, the engine's record, the request
// queue and its worker, the detected faces and feature masks, the skin-mask statistics), queues
// filter runs when the settings change, and runs the batch step at full size.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/application.h"
#include "app/filter_engine.h"
#include "app/request_queue.h"
#include "engine/values/value_list.h"
#include "settings/parameter_schema.h"

namespace sk {

// Where a queued run reports its progress (the preview viewer); both fields are written by
// atomic exchange from the queue worker and read on the main thread.
struct FilterProgressSink {
    std::atomic<int32_t> progress{0};
    std::atomic<uint8_t> changed{0};
};

using FilterRequest = io::queue::params_queue_data<CSDKValueList>;

}  // namespace sk

class CSKFunction;
namespace SKAPIEX {
class CImage;
}

// Runs one request of the queue on the engine.
class CImageSKFilterQueue : public io::queue::queue_handler {
  public:
    explicit CImageSKFilterQueue(CSKFunction* function) : m_function(function) {}
    void process(io::queue::request_ptr request) override;

  private:
    CSKFunction* m_function;
};

class CSKFunction : public CSKApplicationMeta, public CApplicationFunction {
  public:
    CSKFunction(CApplication* application, std::shared_ptr<sk::FilterEngine> engine,
                std::shared_ptr<sk::FaceDetection> detection);
    ~CSKFunction() override;

    const CSKApplicationMeta* GetMeta() const override { return this; }
    bool BeginSession() override;
    bool RunOnCurrentImage(bool restart) override;
    bool DetectAndRunOnCurrentImage(bool lastDetection) override;
    void SetBatchMode(bool batch) override { m_batchMode = batch; }
    void SetBatchCancel(std::atomic<uint8_t>* cancel) override { m_batchCancel.store(cancel); }
    void CancelQueuedWork() override;
    void EndQueuedWork() override;
    void ReleaseSession() override;

    bool StartSession(bool to8Bits);
    void EndSession();
    bool SetupFilterData();
    bool AutoDetect();
    void DeriveMaskParameters(ks::fd::api::DetectionInput& input, int32_t a);
    void RebuildSkinMask();
    void ApplyAutoMaskSettings();
    int32_t GetDetectedMaskValue(int64_t face, int32_t mask, uint64_t id) const;

    // Queues a run when the settings differ from the last queued run (always in batch mode);
    // true when a run was queued. In batch mode it returns after the run has finished.
    bool QueueFilterRun(sk::FilterProgressSink* sink);
    void CompareWithLastRun();
    void SetProgress(int32_t percent);
    // The sink's owner goes away: no run writes to it any more (a write in hand is waited for).
    void ForgetProgressSink(const sk::FilterProgressSink* sink);
    void ApplyPreset(const CSDKValueDataList& preset);

    bool IsResultReady() const { return m_resultReady.load() != 0; }
    bool IsBatchMode() const { return m_batchMode; }
    int32_t GetWorkerThreadCount() const { return m_workerThreadCount; }
    xImage* GetWorkingImage() const { return m_workingImage.get(); }
    xImage* GetOutputImage() const { return m_outputImage.get(); }
    // A tiled view of the working picture outside batch mode, or null.
    SKAPIEX::CImage* GetViewImage() const { return m_viewImage.get(); }
    const sk::MaskStats& GetMaskStats() const { return m_maskStats; }
    bool HasQueue() const { return m_queueWorker != nullptr; }

  private:
    friend class CImageSKFilterQueue;
    void ProcessRequest(sk::FilterRequest& request);
    void TearDownQueue();
    bool ReuseDerivedFeatures();
    void RememberDerivedFeatures();
    // After the run's last detection the networks' memory goes to the filter, as soon as the
    // networks are no longer needed.
    void ReleaseModelsAfterLastDetection();

    // What a session derived from its picture and faces (feature masks, face levels, skin
    // statistics). The batch restarts the session on the same picture with the same faces; the
    // restarted session takes these instead of deriving the same again. Kept until the
    // picture's session is released.
    struct DerivedFeatures {
        const uint8_t* pixels = nullptr;  // the working image it was derived from
        size_t width = 0, height = 0, stride = 0;
        int32_t format = -1;
        sk::FaceMap faces;  // the faces as the derivation left them
        sk::FaceFeatureMap features;
        sk::MaskStats stats;
    };
    std::unique_ptr<DerivedFeatures> m_derived;

    std::shared_ptr<sk::FilterEngine> m_engine;
    std::shared_ptr<sk::FaceDetection> m_detection;
    std::unique_ptr<sk::FilterTab> m_filterData;
    std::unique_ptr<io::queue::QueueWorker> m_queueWorker;
    std::unique_ptr<CImageSKFilterQueue> m_queueHandler;
    std::unique_ptr<io::queue::params_queue> m_requestQueue;
    bool m_runNeeded = true;
    CSDKValueDataList m_lastRunValues;
    std::atomic<uint8_t> m_resultReady{0};
    bool m_batchMode = false;
    bool m_lastDetection = false;  // the session being started makes the run's last detection
    std::atomic<std::atomic<uint8_t>*> m_batchCancel{nullptr};
    sk::MaskStats m_maskStats;
    // Written through by the queue worker under the lock, so that a forgotten sink is never
    // written again.
    std::mutex m_progressMutex;
    sk::FilterProgressSink* m_progressSink = nullptr;
    int32_t m_workerThreadCount = 1;
    std::unique_ptr<xImage> m_sourceImage;
    std::unique_ptr<xImage> m_workingImage;
    std::unique_ptr<xImage> m_outputImage;
    std::unique_ptr<SKAPIEX::CImage> m_viewImage;  // attached to m_workingImage
};

// Young and van Vliet's recursive Gaussian coefficients for a blur width x (sigma x / 4):
// b1/b0, b2/b0, b3/b0 and 1 - (b1 + b2 + b3)/b0.
std::array<double, 4> RecursiveGaussianCoefficients(double x);

// Cuts a blurred feature mask down to the part of it that is not 0 and a border of 0 around it
// (where the mask has room for one), moving its maskX and maskY; the engine reads the same
// value at every point of the cut mask as of the whole one. A mask that is 0 throughout keeps
// one pixel.
void KeepNonZeroPart(sk::FaceSkinSample& sample);
