#include "app/sk_function.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "app/dialog_host.h"
#include "compute/device.h"
#include "compute/kernel.h"
#include "compute/thread_controller.h"
#include "compute/tiled_image.h"
#include "compute/ximage.h"
#include "filterwindow/filter_mob.h"
#include "platform/system/system.h"

namespace {

constexpr ParamId kMaskMode = ParamIdOf("skMn");
constexpr ParamId kMaskMatte = ParamIdOf("skSa");
constexpr int32_t kMaskModeAuto = 1;

// The portrait size of an extent, as the engine computes it (without the clamp).
int32_t PortraitSize(int32_t width, int32_t height) {
    const float r =
        (static_cast<float>(std::max(width, height)) - 1500.0f) * 65.0f / 2500.0f + 10.0f;
    return static_cast<int32_t>(std::max(5.0f, r));
}

// Copies an 8-bit mask row by row, width bytes a row; nothing when both are the same image.
void CopyMask8(const xImage& source, xImage& destination) {
    if (&source == &destination || source.buffer == destination.buffer) return;
    const size_t width = std::min(source.width, destination.width);
    const size_t height = std::min(source.height, destination.height);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* s = source.buffer->RowPointer(static_cast<int64_t>(y));
        uint8_t* d = destination.buffer->RowPointer(static_cast<int64_t>(y));
        if (s && d) std::memcpy(d, s, width);
    }
}

bool IsMask8(const xImage* image) {
    return image && image->device && image->buffer && image->format == 10;
}

// The face parts whose detail the smoothing spares (nose, nose and lips, eyes, brows and lips):
// the feathering blur softens their edges outwards, while the part itself keeps its full value.
// Blurred alone, a thin part such as a brow or an eye kept a third to a half of it, and the
// smoothing it should lower ran there nearly as on skin.
bool KeepsPartThroughBlur(int32_t group) {
    return group == 4 || group == 5 || group == 6 || group == 7 || group == 8;
}

// The part of a mask that is not 0 (its bounding box) and its bytes.
struct MaskPart {
    size_t x0 = 0, y0 = 0, width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

// Whether the 32 bytes at `p` are all 0.
bool ZeroBlock(const uint8_t* p) {
    uint64_t w[4];
    std::memcpy(w, p, sizeof w);
    return (w[0] | w[1] | w[2] | w[3]) == 0;
}

// The offset of the first byte of the row that is not 0, or `width`; rows of 0 are most of a
// face's mask, and are passed over 32 bytes at a time.
size_t FirstNonZero(const uint8_t* row, size_t width) {
    size_t x = 0;
    while (x + 32 <= width && ZeroBlock(row + x)) x += 32;
    while (x < width && row[x] == 0) ++x;
    return x;
}

// One past the offset of the last byte of the row that is not 0; the row has one.
size_t EndOfNonZero(const uint8_t* row, size_t width) {
    size_t end = width;
    while (end >= 32 && ZeroBlock(row + end - 32)) end -= 32;
    while (row[end - 1] == 0) --end;
    return end;
}

// The bounding box of the part of a mask that is not 0 (height 0 when it is 0 throughout).
MaskPart NonZeroBounds(const xImage& mask) {
    MaskPart part;
    size_t x0 = mask.width, x1 = 0, y0 = mask.height, y1 = 0;
    for (size_t y = 0; y < mask.height; ++y) {
        const uint8_t* row = mask.buffer->RowPointer(static_cast<int64_t>(y));
        if (!row) continue;
        const size_t first = FirstNonZero(row, mask.width);
        if (first == mask.width) continue;
        x0 = std::min(x0, first), x1 = std::max(x1, EndOfNonZero(row, mask.width));
        y0 = std::min(y0, y), y1 = y + 1;
    }
    if (y0 >= y1) return part;
    part.x0 = x0, part.y0 = y0, part.width = x1 - x0, part.height = y1 - y0;
    return part;
}

MaskPart NonZeroPart(const xImage& mask) {
    MaskPart part = NonZeroBounds(mask);
    part.bytes.assign(part.width * part.height, 0);
    for (size_t y = 0; y < part.height; ++y) {
        const uint8_t* row = mask.buffer->RowPointer(static_cast<int64_t>(part.y0 + y));
        if (row)
            std::copy_n(row + part.x0, part.width, part.bytes.begin() + ptrdiff_t(y * part.width));
    }
    return part;
}

// Raises every mask byte to at least the byte it had before the blur (outside the part that
// was not 0 there is nothing to raise).
void KeepUnblurredParts(xImage& mask, const MaskPart& before) {
    for (size_t y = 0; y < before.height; ++y) {
        uint8_t* row = mask.buffer->RowPointer(static_cast<int64_t>(before.y0 + y));
        if (!row) continue;
        const uint8_t* old = before.bytes.data() + y * before.width;
        for (size_t x = 0; x < before.width; ++x)
            row[before.x0 + x] = std::max(row[before.x0 + x], old[x]);
    }
}

// Enqueues the blur of an 8-bit mask with width x on the kernel; returns the intermediate
// buffer that the caller frees after running the kernel, or null (a width below 2 copies).
std::unique_ptr<parallel_sdk::xBuffer> BlurFeatureMask(parallel_sdk::xKernel& kernel,
                                                       const xImage& source, xImage& destination,
                                                       double x) {
    if (!IsMask8(&source) || !IsMask8(&destination)) return nullptr;
    const int32_t w = static_cast<int32_t>(source.width);
    const int32_t h = static_cast<int32_t>(source.height);
    if (x < 2.0) {
        CopyMask8(source, destination);
        return nullptr;
    }
    const std::array<double, 4> c = RecursiveGaussianCoefficients(x);
    std::unique_ptr<parallel_sdk::xBuffer> temp(source.device->CreateBuffer2D(
        static_cast<size_t>(h), static_cast<size_t>(w), static_cast<size_t>(w) * 8, nullptr,
        nullptr, 0, false, 32, 0, 0, true, 0));
    if (!temp) return nullptr;
    using parallel_sdk::KernelArg;
    const KernelArg coeffs = KernelArg::FromBytes(c.data(), sizeof c);
    const int32_t stride = static_cast<int32_t>(source.stride);
    kernel.name = "process_hGaussian_mask8";
    kernel.Enqueue({KernelArg::FromBuffer(source.buffer), KernelArg::FromBuffer(temp.get()), coeffs,
                    KernelArg::FromInt(w), KernelArg::FromInt(h), KernelArg::FromInt(stride)},
                   h, 0, 32);
    kernel.name = "process_vGaussian_mask8";
    kernel.Enqueue(
        {KernelArg::FromBuffer(temp.get()), KernelArg::FromBuffer(destination.buffer), coeffs,
         KernelArg::FromInt(w), KernelArg::FromInt(h), KernelArg::FromInt(stride)},
        w, 0, 32);
    return temp;
}

using Groups = std::map<int32_t, sk::FaceSkinSample>;
// Each group's blur width, in per cent of the shorter side of its mask.
using BlurWidths = std::array<std::pair<int32_t, int32_t>, 10>;

// A group's blur width in mask pixels, or 0 when the group is not blurred.
double BlurWidth(const BlurWidths& widths, int32_t group, const xImage& mask) {
    for (const auto& [g, percent] : widths)
        if (g == group && percent > 0)
            return static_cast<double>(percent) *
                       static_cast<double>(std::min(mask.width, mask.height)) / 100.0 +
                   1.0;
    return 0;
}

// Blurs the masks of one face (or of the whole image) in place by their groups' widths, but
// for the group `blurred` (0: none), which is blurred already.
void BlurFaceMasks(Groups& groups, const BlurWidths& widths, int32_t blurred = 0) {
    for (const auto& [group, percent] : widths) {
        auto it = groups.find(group);
        if (it == groups.end() || group == blurred) continue;
        xImage* mask = it->second.image.get();
        if (!IsMask8(mask)) continue;
        const double width = BlurWidth(widths, group, *mask);
        if (width <= 0) continue;
        std::unique_ptr<parallel_sdk::xKernel> kernel(mask->device->CreateKernel(""));
        if (!kernel) continue;
        const bool keep = KeepsPartThroughBlur(group);
        const MaskPart before = keep ? NonZeroPart(*mask) : MaskPart{};
        auto temp = BlurFeatureMask(*kernel, *mask, *mask, width);
        if (temp && kernel->Run(nullptr) && keep) KeepUnblurredParts(*mask, before);
    }
}

// A mask blurred into an image of its own, as the blur in place would leave it; null when the
// width blurs nothing or the blur cannot run (the mask is then blurred in place).
std::shared_ptr<xImage> BlurredCopy(const xImage& mask, double width) {
    if (width < 2.0 || !IsMask8(&mask)) return nullptr;
    auto blurred = std::make_shared<xImage>(mask.device, nullptr, nullptr);
    std::unique_ptr<parallel_sdk::xKernel> kernel(mask.device->CreateKernel(""));
    if (!kernel || !blurred->CreateOwned(mask.width, mask.height, 10, true, true) ||
        blurred->stride != mask.stride)
        return nullptr;
    auto temp = BlurFeatureMask(*kernel, mask, *blurred, width);
    return temp && kernel->Run(nullptr) ? blurred : nullptr;
}

// Blurs the feature masks that detection hands over, one entry after the other, as Run's
// thread takes them (beside the detection of the faces after them); then the masks of the
// detection image's size keep only their part that is not 0. The person mask is blurred into
// an image of its own as soon as it is made (detection still reads it) and takes its place
// when the whole image's entry comes.
class MaskBlurs {
  public:
    explicit MaskBlurs(const BlurWidths& widths) : widths_(widths) {}

    // Queues an entry's masks; an entry given before is not queued again.
    void Give(Groups& groups) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_ || !given_.insert(&groups).second) return;
        }
        Queue([this, &groups] { Blur(groups); });
    }
    void PersonMade(const sk::FaceSkinSample& person) {
        const xImage* mask = person.image.get();
        if (!IsMask8(mask)) return;
        Queue([this, mask] {
            personSource_ = mask;
            personBlurred_ = BlurredCopy(*mask, BlurWidth(widths_, sk::kPersonMaskKey, *mask));
        });
    }
    // Nothing more is given: Run returns once the queue is empty.
    void Finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        queued_.notify_one();
    }
    // The masks are not wanted any more (the detection failed, or the run was cancelled): Run
    // returns at once, and nothing more is queued.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        queued_.notify_one();
    }
    void Run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                queued_.wait(lock, [this] { return !tasks_.empty() || finished_ || stopped_; });
                if (stopped_ || tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

  private:
    void Queue(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) return;
            tasks_.push_back(std::move(task));
        }
        queued_.notify_one();
    }
    // Runs on Run's thread only, as the person mask's blur.
    void Blur(Groups& groups) {
        auto person = groups.find(sk::kPersonMaskKey);
        const bool early =
            person != groups.end() && personBlurred_ && person->second.image.get() == personSource_;
        if (early) person->second.image = std::move(personBlurred_);
        BlurFaceMasks(groups, widths_, early ? sk::kPersonMaskKey : 0);
        for (auto& [group, sample] : groups)
            if (!sample.faceLocal) KeepNonZeroPart(sample);
    }

    const BlurWidths& widths_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> tasks_;
    std::set<const Groups*> given_;
    bool finished_ = false;
    bool stopped_ = false;
    const xImage* personSource_ = nullptr;
    std::shared_ptr<xImage> personBlurred_;
};

}  // namespace

void KeepNonZeroPart(sk::FaceSkinSample& sample) {
    xImage* mask = sample.image.get();
    if (!IsMask8(mask) || mask->width == 0 || mask->height == 0) return;
    const MaskPart part = NonZeroBounds(*mask);
    // The part and a border of 0 around it, where the mask has room for one: a read past the
    // part then finds 0 at the kept image's edge, as the whole mask has there (a mask of 0
    // keeps one pixel).
    size_t x0 = 0, y0 = 0, x1 = 1, y1 = 1;
    if (part.height > 0) {
        x0 = part.x0 > 0 ? part.x0 - 1 : 0;
        y0 = part.y0 > 0 ? part.y0 - 1 : 0;
        x1 = std::min(mask->width, part.x0 + part.width + 1);
        y1 = std::min(mask->height, part.y0 + part.height + 1);
    }
    if (x1 - x0 == mask->width && y1 - y0 == mask->height) return;
    auto kept = std::make_shared<xImage>(mask->device, nullptr, nullptr);
    if (!kept->CreateOwned(x1 - x0, y1 - y0, 10, true, true) || !IsMask8(kept.get())) return;
    for (size_t y = y0; y < y1; ++y) {
        const uint8_t* from = mask->buffer->RowPointer(static_cast<int64_t>(y));
        uint8_t* to = kept->buffer->RowPointer(static_cast<int64_t>(y - y0));
        if (!from || !to) return;
        std::copy_n(from + x0, x1 - x0, to);
    }
    sample.image = std::move(kept);
    sample.maskX += static_cast<int32_t>(x0);
    sample.maskY += static_cast<int32_t>(y0);
}

std::array<double, 4> RecursiveGaussianCoefficients(double x) {
    const double s = x / 4.0;
    double q;
    if (s < 0.5)
        q = 0.11477050185203552;
    else if (s < 2.5)
        q = 3.97156 - 4.14554 * std::sqrt(1.0 - 0.26891 * s);
    else
        q = 0.98711 * s - 0.9633;
    const double q2 = q * q;
    const double q3 = q2 * q;
    const double b0 = 1.57825 + 2.44413 * q + 1.4281 * q2 + 0.422205 * q3;
    const double b1 = 2.44413 * q + 2.85619 * q2 + 1.26661 * q3;
    const double b2 = -(1.4281 * q2 + 1.26661 * q3);
    const double b3 = 0.422205 * q3;
    return {b1 / b0, b2 / b0, b3 / b0, 1.0 - (b1 + b2 + b3) / b0};
}

// ---- queue handler ----

void CImageSKFilterQueue::process(io::queue::request_ptr request) {
    if (!m_function || !request) return;
    m_function->ProcessRequest(static_cast<sk::FilterRequest&>(*request));
}

void CSKFunction::ProcessRequest(sk::FilterRequest& request) {
    xImage* output = m_batchMode ? m_workingImage.get() : m_outputImage.get();
    if (!m_filterData || !output || !m_engine) return;
    // A batch run is never cancelled through the queue, only by the batch's own cancel.
    std::atomic<uint8_t>* cancel = m_batchMode ? m_batchCancel.load() : request.CancelFlag();
    const bool batch = m_batchMode;
    const sk::EngineProgress progress = [this, batch](int, int to) {
        SetProgress(to);
        if (batch && GetApplication()) GetApplication()->ReportProgress(to, 100);
    };
    bool produced = false;
    try {
        produced =
            m_engine->RunAllFilters(request.GetValues(), *m_filterData, output, cancel, progress);
    } catch (...) {
        produced = false;
    }
    m_resultReady.exchange(produced ? 1 : 0);
    SetProgress(-1);
}

// ---- the function object ----

CSKFunction::CSKFunction(CApplication* application, std::shared_ptr<sk::FilterEngine> engine,
                         std::shared_ptr<sk::FaceDetection> detection)
    : CApplicationFunction(application),
      m_engine(std::move(engine)),
      m_detection(std::move(detection)) {}

CSKFunction::~CSKFunction() {
    EndSession();
}

void CSKFunction::ReleaseSession() {
    EndSession();
    m_derived.reset();
}

bool CSKFunction::BeginSession() {
    // A start that fails on the way (memory ran out in one of its jobs) ends the session, as
    // one whose working copy could not be made: the window goes on without the picture.
    try {
        StartSession(true);
        ApplyAutoMaskSettings();
    } catch (...) {
        EndSession();
    }
    int32_t count = 0;
    if (CApplication* app = GetApplication())
        count = app->GetPreference(sk::prefs::kThreadCount).value_or(0);
    if (count == 0) count = static_cast<int32_t>(platform::HardwareThreads());
    // The count the preview uses: "Auto" on a machine of more than 8 threads gives 2.
    m_workerThreadCount = (count == 0 || count > 8) ? 2 : count;
    return true;
}

void CSKFunction::TearDownQueue() {
    if (m_queueWorker) {
        m_queueWorker->Cancel(true);
        m_queueWorker.reset();
    }
    m_queueHandler.reset();
    m_requestQueue.reset();
}

void CSKFunction::EndSession() {
    m_viewImage.reset();
    TearDownQueue();
    m_filterData.reset();
    m_outputImage.reset();
    m_workingImage.reset();
    m_sourceImage.reset();
    if (m_engine) m_engine->ClearWorkImages();
}

bool CSKFunction::StartSession(bool to8Bits) {
    EndSession();
    CApplication* app = GetApplication();
    if (!app || !m_engine) return false;
    // A new device per session; the old one goes only after everything made on it.
    app->SetSessionDevice(nullptr);
    app->SetSessionDevice(m_engine->CreateDevice());
    parallel_sdk::x_device* device = app->GetSessionDevice();
    if (!device) return false;
    m_engine->SetWorkImageDevice(device);
    m_sourceImage = app->GetSourceImage();
    m_workingImage = app->CopyXImage(m_sourceImage.get(), to8Bits);
    if (!m_workingImage) {
        EndSession();
        return false;
    }
    // The window reads the picture's facts from a tiled view of the working picture.
    if (!m_batchMode) {
        m_viewImage = std::make_unique<SKAPIEX::CImage>();
        if (!m_viewImage->AttachXImage(m_workingImage.get(), false)) m_viewImage.reset();
    }
    m_lastRunValues.Clear();
    m_lastRunValues.SetId(0);
    SetupFilterData();
    AutoDetect();
    return true;
}

bool CSKFunction::SetupFilterData() {
    if (!m_workingImage || !m_engine) return false;
    m_filterData.reset();
    TearDownQueue();
    const bool sixteen = m_batchMode && m_workingImage->bitsPerPixel == 48;
    m_filterData = m_engine->CreateTab(m_workingImage.get(), sixteen);
    if (!m_filterData || !m_engine->InitImagePyramid(*m_filterData)) return m_filterData != nullptr;
    if (m_batchMode) {
        m_maskStats[-1];
        if (!m_engine->SetMaskColorStats(*m_filterData, m_maskStats)) return false;
    }
    m_queueHandler = std::make_unique<CImageSKFilterQueue>(this);
    m_requestQueue = std::make_unique<io::queue::params_queue>();
    m_queueWorker =
        std::make_unique<io::queue::QueueWorker>(m_requestQueue.get(), m_queueHandler.get());
    if (!m_batchMode) {
        m_outputImage = m_engine->CreateOutputImage(*m_filterData);
        // The preview runs again at every change of a setting.
        m_engine->KeepStepResults(*m_filterData, true);
    }
    return true;
}

bool CSKFunction::AutoDetect() {
    CApplication* app = GetApplication();
    if (!m_filterData || !m_workingImage || !app) return false;
    if (m_batchMode && ReuseDerivedFeatures()) return true;
    // Waited for only now: the networks go on loading while the pyramid is built and its
    // half-size level is converted.
    std::unique_ptr<xImage> bgr = m_engine->ConvertToBGR24(*m_filterData);
    if (m_detection) m_detection->LoadModels(app->GetSessionDevice());
    if (!bgr || !bgr->buffer || bgr->width == 0 || bgr->height == 0) return false;
    ks::fd::api::DetectionInput input;
    input.pixels = bgr->buffer->RowPointer(0);
    input.width = static_cast<int32_t>(bgr->width);
    input.height = static_cast<int32_t>(bgr->height);
    input.sourceWidth = static_cast<int32_t>(m_workingImage->width);
    input.sourceHeight = static_cast<int32_t>(m_workingImage->height);
    input.bitsPerPixel = static_cast<int32_t>(bgr->bitsPerPixel);
    input.stride = static_cast<int32_t>(bgr->stride);
    input.scaleX = static_cast<float>(m_workingImage->width) / static_cast<float>(bgr->width);
    input.scaleY = static_cast<float>(m_workingImage->height) / static_cast<float>(bgr->height);
    input.device = app->GetSessionDevice();

    sk::FaceMap& faces = app->GetFaceMap();
    sk::FaceFeatureMap& features = app->GetFaceFeatureMap();
    if (m_batchMode) features.clear();
    if (faces.empty() && m_detection) {
        m_detection->DetectFaces(input, 50, faces);
        features.clear();
    }
    const bool derived = features.empty();
    if (derived) DeriveMaskParameters(input, 50);
    RebuildSkinMask();
    m_engine->SetFaceMaps(*m_filterData, &faces, &features);
    if (derived) RememberDerivedFeatures();
    return true;
}

void CSKFunction::RememberDerivedFeatures() {
    CApplication* app = GetApplication();
    const parallel_sdk::xBuffer* buffer = m_workingImage ? m_workingImage->buffer : nullptr;
    if (!app || !buffer) return;
    auto memo = std::make_unique<DerivedFeatures>();
    memo->pixels = buffer->RowPointer(0);
    memo->width = m_workingImage->width;
    memo->height = m_workingImage->height;
    memo->stride = m_workingImage->stride;
    memo->format = m_workingImage->format;
    memo->faces = app->GetFaceMap();
    memo->features = app->GetFaceFeatureMap();
    memo->stats = m_maskStats;
    m_derived = std::move(memo);
}

// Takes the remembered derivation when this session's picture is the one it was made from
// (the same pixels, not a copy at another depth) and the faces are as it left them: deriving
// again would give the same masks, levels and statistics.
bool CSKFunction::ReuseDerivedFeatures() {
    CApplication* app = GetApplication();
    const parallel_sdk::xBuffer* buffer = m_workingImage ? m_workingImage->buffer : nullptr;
    const DerivedFeatures* memo = m_derived.get();
    if (!app || !buffer || !memo || memo->pixels != buffer->RowPointer(0) ||
        memo->width != m_workingImage->width || memo->height != m_workingImage->height ||
        memo->stride != m_workingImage->stride || memo->format != m_workingImage->format ||
        memo->faces != app->GetFaceMap())
        return false;
    sk::FaceFeatureMap& features = app->GetFaceFeatureMap();
    features = memo->features;
    // The masks outlive the session device they were made on; they belong to this one now.
    for (auto& [id, groups] : features)
        for (auto& [group, sample] : groups)
            if (sample.image) sample.image->device = app->GetSessionDevice();
    m_maskStats = memo->stats;
    return m_engine->SetMaskColorStats(*m_filterData, m_maskStats) &&
           m_engine->SetFaceMaps(*m_filterData, &app->GetFaceMap(), &features);
}

void CSKFunction::DeriveMaskParameters(ks::fd::api::DetectionInput& input, int32_t a) {
    CApplication* app = GetApplication();
    if (!app) return;
    sk::FaceMap& faces = app->GetFaceMap();
    sk::FaceFeatureMap local;
    input.device = app->GetSessionDevice();

    int32_t maxW = 0, maxH = 0;
    for (const auto& [id, face] : faces) {
        if (id == -1) continue;
        maxW = std::max(maxW, face.marginBox.x2 - face.marginBox.x1);
        maxH = std::max(maxH, face.marginBox.y2 - face.marginBox.y1);
    }
    const int32_t s0 = PortraitSize(static_cast<int32_t>(input.width * input.scaleX),
                                    static_cast<int32_t>(input.height * input.scaleY));
    const int32_t sF = (maxW >= 1 && maxH >= 1) ? PortraitSize(maxW, maxH) : s0;
    const double r = std::sqrt(static_cast<double>(s0));
    const BlurWidths widths = {{
        {sk::kPersonMaskKey, static_cast<int32_t>(r * 40 / (a + 100))},
        {1, 8},
        {2, 2 * std::max(10, sF) / 5},
        {3, 30},
        {4, 4},
        {6, 3},
        {5, 4},
        {7, 3},
        {8, 6},
        {9, static_cast<int32_t>(r * 20 / (a + 100))},
    }};
    // Each face's masks are blurred as soon as detection has made them, beside the detection
    // of the faces after it.
    MaskBlurs blurs(widths);
    const auto detect = [&] {
        if (m_detection)
            m_detection->ExtractFeatures(
                input, faces, local, [&](int64_t, Groups& groups) { blurs.Give(groups); },
                [&](const sk::FaceSkinSample& person) { blurs.PersonMade(person); });
        ReleaseModelsAfterLastDetection();
        // Every face has an entry (made here when detection gave it none); those that
        // detection did not hand over are blurred here.
        for (const auto& [id, face] : faces) local[face.id];
        for (auto& [id, groups] : local) blurs.Give(groups);
        blurs.Finish();
    };
    // A failure of either (memory ran out) or the batch's cancel stops the blurs, and the
    // failure goes on to the run.
    RunJobs(
        {detect, [&blurs] { blurs.Run(); }}, 2, [&blurs] { blurs.Stop(); }, m_batchCancel.load());
    if (m_detection) m_detection->RefineFeatures(local, faces);
    app->GetFaceFeatureMap() = std::move(local);
}

void CSKFunction::RebuildSkinMask() {
    CApplication* app = GetApplication();
    if (!m_filterData || !app) return;
    if (!m_engine->SetFaceMaps(*m_filterData, &app->GetFaceMap(), &app->GetFaceFeatureMap()))
        return;
    sk::MaskStats stats;
    if (!m_engine->InitMask(*m_filterData, stats)) return;
    m_maskStats = std::move(stats);
}

int32_t CSKFunction::GetDetectedMaskValue(int64_t face, int32_t mask, uint64_t id) const {
    std::array<int32_t, 6> v{};
    if (auto f = m_maskStats.find(face); f != m_maskStats.end())
        if (auto m = f->second.find(mask); m != f->second.end()) v = m->second;
    switch (static_cast<ParamId>(id)) {
        case ParamIdOf("skSh"):
            return v[0];
        case ParamIdOf("skSs"):
            return v[1];
        case ParamIdOf("skSt"):
            return v[2];
        case ParamIdOf("skSr"):
            return v[3];
        case ParamIdOf("skHw"):
            return v[4];
        case ParamIdOf("skLw"):
            return v[5];
        case ParamIdOf("skSx"):
            return 0;
        case ParamIdOf("skSb"):
            return 100;
        case ParamIdOf("skSo"):
            return 100;
        default:
            return 0;
    }
}

void CSKFunction::ApplyAutoMaskSettings() {
    CApplication* app = GetApplication();
    if (!app) return;
    CSDKValueList& values = *app->GetSession().GetValueList();
    const CSDKValue* mode = values.Find(kMaskMode);
    if (!mode || mode->GetDefaultValue() != kMaskModeAuto) {
        const CSDKValueDataList& stored = *app->GetSession().GetValueDataList();
        for (ParamId id : kMaskColorParams) {
            const CSDKValueData* from = stored.Find(id);
            CSDKValue* to = values.Find(id);
            if (from && to) to->ValueSlot(-1) = from->GetDefaultValue();
        }
        return;
    }
    auto faces = m_maskStats.find(-1);
    if (faces == m_maskStats.end()) return;
    for (const auto& [maskId, stats] : faces->second) {
        for (ParamId id : kMaskColorParams) {
            // A mask colour without an entry of its own in the list is skipped.
            CSDKValue* to = values.Find(MaskColorKey(id, static_cast<uint32_t>(maskId)));
            if (to) to->ValueSlot(-1) = GetDetectedMaskValue(-1, maskId, id);
        }
    }
}

// ---- runs ----

void CSKFunction::CompareWithLastRun() {
    CApplication* app = GetApplication();
    if (!app) return;
    std::vector<CSDKValueData> now;
    AssignDataFromValues(now, app->GetSession().GetValueList());
    const bool wasEmpty = m_lastRunValues.empty();
    bool changed = false;
    for (const CSDKValueData& old : m_lastRunValues) {
        for (const CSDKValueData& cur : now) {
            if (cur.key != old.key) continue;
            if (!CSDKValueData::EqualValues(cur, old)) changed = true;
            break;
        }
        if (changed) break;
    }
    m_lastRunValues.Entries() = std::move(now);
    if (changed || wasEmpty) m_runNeeded = true;
}

bool CSKFunction::QueueFilterRun(sk::FilterProgressSink* sink) {
    CApplication* app = GetApplication();
    if (!m_filterData || !app) return false;
    {
        std::lock_guard lock(m_progressMutex);
        m_progressSink = sink;
    }
    CompareWithLastRun();
    if (m_batchMode) {
        m_runNeeded = true;
        m_resultReady.exchange(0);
    }
    if (!m_queueWorker || !m_runNeeded) return false;
    m_engine->SetFaceMaps(*m_filterData, &app->GetFaceMap(), &app->GetFaceFeatureMap());
    m_resultReady.exchange(0);
    CSDKValueList copy = *app->GetSession().GetValueList();
    // The saved result never carries the mask matte.
    if (m_batchMode) copy.SetValue(kMaskMatte, 0);
    auto request = std::make_shared<sk::FilterRequest>(std::move(copy));
    m_queueWorker->Cancel(false);
    m_queueWorker->Push(request);
    if (m_batchMode) m_queueWorker->Cancel(true);
    m_runNeeded = false;
    return true;
}

void CSKFunction::SetProgress(int32_t percent) {
    std::lock_guard lock(m_progressMutex);
    sk::FilterProgressSink* sink = m_progressSink;
    if (!sink) return;
    if (sink->progress.load() != percent) sink->changed.exchange(1);
    sink->progress.exchange(percent);
}

void CSKFunction::ForgetProgressSink(const sk::FilterProgressSink* sink) {
    std::lock_guard lock(m_progressMutex);
    if (m_progressSink == sink) m_progressSink = nullptr;
}

bool CSKFunction::RunOnCurrentImage(bool restart) {
    if (restart) StartSession(false);
    CApplication* app = GetApplication();
    if (!m_workingImage || !m_batchMode || !app || !m_filterData) return false;
    m_engine->SetFaceMaps(*m_filterData, &app->GetFaceMap(), &app->GetFaceFeatureMap());
    if (!QueueFilterRun(nullptr)) return false;
    return IsResultReady();
}

// An 8-bit picture is detected on in the full-size session itself: a session of its own for
// the detection would work on the very same pixels and build the same pyramid once more, and
// the run would take its detection over unchanged. A deeper picture is detected on at 8 bits
// in a session of its own, as the window does; so is a picture whose faces are already known
// (that session keeps them and their masks).
// After the last detection of the run, the networks' memory goes back to the pool that the
// full-size filter draws its buffers from (not after a session of its own: the run's session
// may detect again on a deeper picture).
bool CSKFunction::DetectAndRunOnCurrentImage(bool lastDetection) {
    CApplication* app = GetApplication();
    const std::unique_ptr<xImage> source = app ? app->GetSourceImage() : nullptr;
    if (!source || source->bytesPerChannel > 1 || !app->GetFaceMap().empty()) {
        // The window's session start, without its catch: a start that fails on the way (memory
        // ran out in its detection) fails the run, which would otherwise go on without it.
        StartSession(true);
        ApplyAutoMaskSettings();
        SetBatchMode(true);
        return RunOnCurrentImage(true);
    }
    SetBatchMode(true);
    m_derived.reset();
    m_lastDetection = lastDetection;
    const bool started = StartSession(false);
    ReleaseModelsAfterLastDetection();
    if (!started) return false;
    ApplyAutoMaskSettings();
    return RunOnCurrentImage(false);
}

void CSKFunction::ReleaseModelsAfterLastDetection() {
    if (!m_lastDetection) return;
    m_lastDetection = false;
    if (m_detection) m_detection->ReleaseModels();
}

void CSKFunction::CancelQueuedWork() {
    if (m_queueWorker) m_queueWorker->Cancel(false);
    if (m_requestQueue) m_requestQueue->CancelLast();
}

void CSKFunction::EndQueuedWork() {
    if (m_queueWorker) m_queueWorker->Cancel(true);
}

void CSKFunction::ApplyPreset(const CSDKValueDataList& preset) {
    CApplication* app = GetApplication();
    if (!app) return;
    // With the filter window open, the window applies it.
    if (auto* window = dynamic_cast<CSilkenshadeFilterMob*>(sk::MainWindow())) {
        window->ApplyParameterSet(preset);
        return;
    }
    for (CSDKValue& entry : *app->GetSession().GetValueList()) {
        if (const CSDKValueData* from = preset.Find(entry.key)) {
            entry.values = from->values;
            entry.currentIndex = from->currentIndex;
        }
    }
}
