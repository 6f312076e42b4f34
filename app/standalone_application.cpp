/*
 * Implements the image-file application over a list of open image files, with one record per image
 * holding its settings, face map and data providers; AddImageRecords must run after images are
 * added so that record i belongs to image i. A batch gives every record its settings, takes a
 * snapshot of the images left out, then runs the batch job, which calls back through the BatchHost
 * methods. FilterImage loads a record's settings and faces into the session, runs the filter
 * function and copies the faces back. The single-instance variant queues paths from the server
 * thread under a mutex and opens them on the main thread.
 */
#include "app/standalone_application.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "compute/ximage.h"
#include "settings/parameter_schema.h"

namespace sk {

// Takes the part after the last '/', or the whole path when there is none: "a/b/c.jpg" gives
// "c.jpg", and "a/b/" gives an empty name.
std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace sk

// Entries whose key has no record keep their values; records without a matching entry are ignored.
void AssignValuesFromData(CSDKValueList& list, const CSDKValueDataList& data) {
    for (CSDKValue& entry : list) {
        if (const CSDKValueData* from = data.Find(entry.key)) {
            entry.values = from->values;
            entry.currentIndex = from->currentIndex;
        }
    }
}

CStandalonePluginApplication::CStandalonePluginApplication(sk::OpenImageList* images,
                                                           int presetIdOption, bool headlessOption)
    : m_images(images), m_presetIdOption(presetIdOption), m_headlessOption(headlessOption) {}

CStandalonePluginApplication::~CStandalonePluginApplication() {
    DestroyFunction();
}

// Null for a missing list or an index outside it, so every method going through it answers an
// empty string or false for such an index.
sk::ImageFile* CStandalonePluginApplication::Image(int index) const {
    if (!m_images || index < 0 || index >= static_cast<int>(m_images->size())) return nullptr;
    return (*m_images)[static_cast<size_t>(index)].get();
}

// Only appends, so existing records keep their settings and faces when images are added. Both
// providers read the same image, with 0 for the full picture and 1 for the preview.
void CStandalonePluginApplication::AddImageRecords() {
    if (!m_images) return;
    while (m_records.size() < m_images->size()) {
        CStandaloneImage* image = (*m_images)[m_records.size()]->StandaloneImage();
        ImageRecord& record = m_records.emplace_back();
        record.fullProvider = std::make_unique<CImageStandaloneDataProvider>(image, 0);
        record.previewProvider = std::make_unique<CImageStandaloneDataProvider>(image, 1);
    }
}

// Headless is set before the base load. A preset option of -1 means none. Otherwise the id is
// written into the root entry's current slot, if it has one, and into slot -1 before the preset is
// applied. The data list is filled last, so it holds the preset's values.
void CStandalonePluginApplication::LoadLastUsed() {
    SetHeadless(m_headlessOption);
    CApplication::LoadLastUsed();
    OnLastUsedLoaded();
    CSession& session = GetSession();
    if (m_presetIdOption != -1) {
        if (CSDKValue* root = session.GetValueList()->Find(kRootParameterId)) {
            if (root->currentIndex != -1) root->ValueSlot(root->currentIndex) = m_presetIdOption;
            root->ValueSlot(-1) = m_presetIdOption;
        }
        ApplyPresetById(m_presetIdOption);
    }
    // What "Use Last Params" restores for images without settings of their own.
    session.GetValueDataList()->AssignFromValueList(*session.GetValueList());
}

// The result shares the full picture rather than copying it. It is null when no full picture is
// loaded, when either side is 319 pixels or less (320x320 passes, 320x319 does not), or when
// sharing fails.
std::unique_ptr<xImage> CStandalonePluginApplication::GetSourceImage() {
    sk::ImageFile* image = Image(m_currentIndex);
    xImage* full = image ? image->FullPicture() : nullptr;
    if (!full || full->width <= 319 || full->height <= 319) return nullptr;
    auto view = std::make_unique<xImage>(full->device, nullptr, nullptr);
    if (!view->ShareFrom(full)) return nullptr;
    return view;
}

// Reports the step in hand: with a total of 4, done 0 gives 25% and done 3 or more gives 100%. The
// lock keeps RunBatch from swapping the pointer while it is used.
void CStandalonePluginApplication::ReportProgress(int done, int total) {
    if (total <= 0) return;
    const int percent = std::min(total, done + 1) * 100 / total;
    std::lock_guard lock(m_progressMutex);
    if (m_batchProgress) m_batchProgress->SetImageProgress(percent);
}

// Images that have settings keep them, except the current one, which always takes the session's
// current values. Images without settings take the last-used data list when "Use Last Params" is
// set. Otherwise they take the current values and are marked to detect their own faces first, so
// they do not carry the current image's automatic mask settings.
void CStandalonePluginApplication::AssignBatchSettings() {
    const bool useLast = GetPreference(sk::prefs::kUseLastParams).value_or(0) != 0;
    CSession& session = GetSession();
    for (int i = 0; i < RecordCount(); ++i) {
        ImageRecord& record = m_records[static_cast<size_t>(i)];
        if (i == m_currentIndex) {
            record.values.AssignFromValueList(*session.GetValueList());
            record.hasValues = true;
            // Without a window no session was begun for the current image: its automatic
            // mask settings must come from its own detection, like every other image's.
            if (IsHeadless()) record.needsSession = true;
        } else if (!record.hasValues) {
            if (useLast) {
                record.values = *session.GetValueDataList();
            } else {
                record.values.AssignFromValueList(*session.GetValueList());
                record.needsSession = true;
            }
            record.hasValues = true;
        }
    }
}

// Returns false at once when already cancelled; otherwise true unless the batch ended cancelled.
bool CStandalonePluginApplication::RunBatch() {
    m_batchResult = {};
    if (IsCancelled()) return false;
    AddImageRecords();
    AssignBatchSettings();
    // What the strip marks as never saved or unusable, taken here on the thread that draws it:
    // the batch may run on another.
    m_knownLeftOut.assign(static_cast<size_t>(RecordCount()), false);
    for (int i = 0; i < RecordCount(); ++i)
        m_knownLeftOut[static_cast<size_t>(i)] =
            !WhyNotUsable(i).empty() || !WhyDamaged(i).empty() || IsReadOnly(i);
    // With a window, the window drives the job and may cancel it; its result replaces
    // m_batchResult.
    if (m_batchWindow) {
        m_batchResult = m_batchWindow(RecordCount(), [this](sk::BatchProgress& progress) {
            // The filter's progress goes to the window while the job runs.
            sk::BatchProgress* kept = nullptr;
            {
                std::lock_guard lock(m_progressMutex);
                // The window's progress is swapped in under the mutex and the previous one
                // restored afterwards, so ReportProgress reaches the window only while the job
                // runs.
                kept = std::exchange(m_batchProgress, &progress);
            }
            sk::BatchResult result = sk::RunBatchJob(*this, progress);
            std::lock_guard lock(m_progressMutex);
            m_batchProgress = kept;
            return result;
        });
        // Setting the application's cancelled flag makes later RunBatch calls return false at
        // their start.
        if (m_batchResult.cancelled) SetCancelled(true);
        return !IsCancelled();
    }
    // Used when no progress is set: it reports nothing and never cancels.
    struct Silent : sk::BatchProgress {
        void Start(int) override {}
        void ImageStarted(int, int, const std::string&) override {}
        void SetImageProgress(int) override {}
        bool IsCancelled() override { return false; }
        void Finish() override {}
    } silent;
    sk::BatchProgress& progress = m_batchProgress ? *m_batchProgress : silent;
    m_batchResult = sk::RunBatchJob(*this, progress);
    if (m_batchResult.cancelled) SetCancelled(true);
    return !IsCancelled();
}

std::string CStandalonePluginApplication::ImagePath(int index) {
    sk::ImageFile* image = Image(index);
    return image ? image->Path() : std::string();
}

std::string CStandalonePluginApplication::ImageFileName(int index) {
    return sk::FileNameOf(ImagePath(index));
}

bool CStandalonePluginApplication::LoadFull(int index) {
    sk::ImageFile* image = Image(index);
    return image && image->Load();
}

// Fails for an index outside the records or when there is no function. The current index moves
// before anything else, because GetSourceImage reads it.
bool CStandalonePluginApplication::FilterImage(int index, sk::BatchProgress& progress) {
    CApplicationFunction* function = GetFunction();
    if (!function || index < 0 || index >= RecordCount()) return false;
    m_currentIndex = index;
    // The window's last preview run may still go on, reading the face maps that change below:
    // it is stopped first.
    function->EndQueuedWork();
    ImageRecord& record = m_records[static_cast<size_t>(index)];
    // The record's settings and faces go into the session, where the function reads them.
    AssignValuesFromData(*GetSession().GetValueList(), record.values);
    GetFaceMap() = record.faceMap;
    bool ok = false;
    try {
        // Lets the run stop when the batch is cancelled.
        function->SetBatchCancel(progress.CancelByte());
        // Images marked in AssignBatchSettings detect faces before the run. The others run in
        // batch mode, restarted on the settings just assigned.
        if (record.needsSession) {
            // Without a window no image is added later: the last image is the last detection.
            ok = function->DetectAndRunOnCurrentImage(IsHeadless() && index == RecordCount() - 1);
        } else {
            function->SetBatchMode(true);
            ok = function->RunOnCurrentImage(true);
        }
        // The faces as the run left them go back into the record, so a later use of this image
        // starts from them.
        function->CancelQueuedWork();
        record.faceMap = GetFaceMap();
    } catch (...) {
        // Any exception counts as a failed filter; the cleanup below runs either way.
        ok = false;
    }
    // The session refers to the picture, which is released after the save.
    function->ReleaseSession();
    // Reset so that later runs from the window are not in batch mode and are not tied to this
    // batch's cancel byte.
    function->SetBatchMode(false);
    function->SetBatchCancel(nullptr);
    return ok;
}

bool CStandalonePluginApplication::SaveImage(int index) {
    sk::ImageFile* image = Image(index);
    return image && image->Save();
}

std::string CStandalonePluginApplication::WhyNotWritable(int index) {
    sk::ImageFile* image = Image(index);
    return image ? image->WhyNotWritable() : std::string();
}

platform::imaging::HeaderFacts CStandalonePluginApplication::ReadHeader(int index) {
    sk::ImageFile* image = Image(index);
    return image ? image->ReadHeader() : platform::imaging::HeaderFacts{};
}

std::string CStandalonePluginApplication::ImageError(int index) {
    sk::ImageFile* image = Image(index);
    return image ? image->LastError() : std::string();
}

std::string CStandalonePluginApplication::WhyRefused(int index) {
    sk::ImageFile* image = Image(index);
    return image ? image->WhyRefused() : std::string();
}

// Empty when no full picture is loaded; otherwise the size check of the loaded picture.
std::string CStandalonePluginApplication::WhyNotFiltered(int index) {
    sk::ImageFile* image = Image(index);
    const xImage* picture = image ? image->FullPicture() : nullptr;
    if (!picture) return {};
    return sk::WhyTooSmall(picture->width, picture->height);
}

bool CStandalonePluginApplication::SaveRefused(int index) {
    sk::ImageFile* image = Image(index);
    return image && image->LastSaveRefused();
}

// Uses the snapshot from RunBatch. Images added after it, beyond its size, count as not left out.
bool CStandalonePluginApplication::KnownLeftOut(int index) {
    return index >= 0 && static_cast<size_t>(index) < m_knownLeftOut.size() &&
           m_knownLeftOut[static_cast<size_t>(index)];
}

// Checks in order: a recorded reason, then nothing while the preview loads, then the preview's
// open error, then the source size. A width or height of 0 means unknown, not too small.
std::string CStandalonePluginApplication::WhyNotUsable(int index) {
    sk::ImageFile* image = Image(index);
    if (image == nullptr) return {};
    if (index < static_cast<int>(m_unusable.size()) &&
        !m_unusable[static_cast<size_t>(index)].empty())
        return m_unusable[static_cast<size_t>(index)];
    // The preview's results are read only once its load has ended.
    if (m_previewLoader.IsLoading(index)) return {};
    if (const std::string why = image->PreviewError(); !why.empty())
        return sk::FailureReason(sk::BatchFailure::Stage::Open, why);
    int width = 0, height = 0;
    image->SourceSize(&width, &height);
    if (width > 0 && height > 0) {
        if (const std::string why =
                sk::WhyTooSmall(static_cast<size_t>(width), static_cast<size_t>(height));
            !why.empty())
            return sk::FailureReason(sk::BatchFailure::Stage::Filter, why);
    }
    return {};
}

// The file's refusal is known without the preview, so it is checked before the loading test.
std::string CStandalonePluginApplication::WhyDamaged(int index) {
    sk::ImageFile* image = Image(index);
    if (image == nullptr) return {};
    if (std::string why = image->WhyRefused(); !why.empty()) return why;
    // The preview's results are read only once its load has ended.
    if (m_previewLoader.IsLoading(index)) return {};
    return image->PreviewDamage();
}

// Grows the list with empty entries, so the images before it stay usable. A later call replaces
// the reason, and an empty reason clears it.
void CStandalonePluginApplication::MarkUnusable(int index, const std::string& why) {
    if (index < 0) return;
    if (m_unusable.size() <= static_cast<size_t>(index))
        m_unusable.resize(static_cast<size_t>(index) + 1);
    m_unusable[static_cast<size_t>(index)] = why;
}

// The full picture is released only when it is too small; a failed load returns the load error.
std::string sk::LoadForRetouch(ImageFile& image) {
    if (!image.Load()) return FailureReason(BatchFailure::Stage::Open, image.LastError());
    const xImage* full = image.FullPicture();
    if (const std::string why = full ? WhyTooSmall(full->width, full->height) : std::string();
        !why.empty()) {
        image.ReleaseFull();
        return FailureReason(BatchFailure::Stage::Filter, why);
    }
    return {};
}

std::string sk::WhyHeaderRefuses(const ImageFile& image) {
    const BatchFailure refusal = HeaderRefusal(image.ReadHeader());
    if (refusal.reason.empty()) return {};
    return FailureReason(refusal.stage, refusal.reason);
}

// An image with a known reason fails without loading. A new failure is recorded, so later
// WhyNotUsable calls answer without loading again.
bool CStandalonePluginApplication::LoadUsable(int index) {
    sk::ImageFile* image = Image(index);
    if (image == nullptr) return false;
    if (!WhyNotUsable(index).empty()) return false;
    if (const std::string why = sk::LoadForRetouch(*image); !why.empty()) {
        MarkUnusable(index, why);
        return false;
    }
    return true;
}

// A negative first starts at 0. A refusal overwrites any reason recorded earlier for that image.
std::vector<int> CStandalonePluginApplication::CheckHeaders(int first) {
    std::vector<int> refused;
    for (int i = std::max(first, 0); i < RecordCount(); ++i) {
        if (const sk::ImageFile* image = Image(i))
            if (const std::string why = sk::WhyHeaderRefuses(*image); !why.empty()) {
                MarkUnusable(i, why);
                refused.push_back(i);
            }
    }
    return refused;
}

std::vector<int> CStandalonePluginApplication::MarkedUnusable() const {
    std::vector<int> marked;
    for (size_t i = 0; i < m_unusable.size(); ++i)
        if (!m_unusable[i].empty()) marked.push_back(static_cast<int>(i));
    return marked;
}

void CStandalonePluginApplication::ReleaseFull(int index) {
    if (sk::ImageFile* image = Image(index)) image->ReleaseFull();
}

// ---- single instance ----

CAddableStandalonePluginApplication::CAddableStandalonePluginApplication(
    sk::OpenImageList* images, int presetIdOption, bool headlessOption,
    std::unique_ptr<platform::ipc::InstanceLock> lock, std::string socketPath,
    sk::ImageFileFactory makeImage)
    : CStandalonePluginApplication(images, presetIdOption, headlessOption),
      m_lock(std::move(lock)),
      m_socketPath(std::move(socketPath)),
      m_makeImage(std::move(makeImage)) {}

// The server is stopped before this object, which its callback uses, goes away.
CAddableStandalonePluginApplication::~CAddableStandalonePluginApplication() {
    if (m_server) m_server->Stop();
    ReleaseLock();
}

// Called from BeforeMainDialog, RunBatch and the destructor; m_lock stays set, so each call
// reaches Unlock.
void CAddableStandalonePluginApplication::ReleaseLock() {
    if (m_lock) m_lock->Unlock();
}

void CAddableStandalonePluginApplication::OnFilesFromPipe(std::vector<std::string> paths) {
    // On the server thread: only queue the paths and tell the window; the main thread opens
    // them.
    std::lock_guard lock(m_pendingMutex);
    // Each message stays one entry. The notifier runs with the mutex held, so it must not call
    // TakeHandedOverPaths or SetHandOverNotifier directly.
    m_pending.push_back(std::move(paths));
    if (m_notify) m_notify();
}

void CAddableStandalonePluginApplication::SetHandOverNotifier(std::function<void()> notify) {
    std::lock_guard lock(m_pendingMutex);
    m_notify = std::move(notify);
}

int CAddableStandalonePluginApplication::TakeHandedOverPaths() {
    std::vector<std::vector<std::string>> messages;
    {
        std::lock_guard lock(m_pendingMutex);
        // Swapping the pending list out under the lock lets the server keep queueing while the
        // paths are opened.
        messages.swap(m_pending);
    }
    sk::OpenImageList* images = nullptr;
    int added = 0;
    for (const auto& paths : messages) {
        if (!images) images = OpenImages();
        // Stops at the first message when there is no list or no factory; the messages not yet
        // handled are dropped, since they were already taken.
        if (!images || !m_makeImage) break;
        // A photograph already open, or named twice, is opened once (compared as files, so
        // also through "..", a symbolic or a hard link; a path that names no file, by its
        // text, so that it is named once).
        std::vector<sk::FileIdentity> open;
        std::vector<std::string> openPaths;
        sk::FileIdentity id;
        for (const auto& image : *images) {
            if (sk::IdentityOf(image->Path(), &id))
                open.push_back(id);
            else
                openPaths.push_back(image->Path());
        }
        for (const std::string& path : paths) {
            // For example, "a.jpg" and "./a.jpg" naming the same file give the same identity, and
            // the second is skipped.
            if (sk::IdentityOf(path, &id)) {
                if (std::find(open.begin(), open.end(), id) != open.end()) continue;
                open.push_back(id);
            } else {
                if (std::find(openPaths.begin(), openPaths.end(), path) != openPaths.end())
                    continue;
                openPaths.push_back(path);
            }
            // A path the factory refuses stays in the lists above, so it is not tried again within
            // this message.
            if (auto image = m_makeImage(path)) {
                images->push_back(std::move(image));
                ++added;
            }
        }
    }
    // New images get their records here, whether or not any were added.
    AddImageRecords();
    return added;
}

void CAddableStandalonePluginApplication::BeforeMainDialog() {
    m_server = std::make_unique<platform::ipc::PathServer>(
        m_socketPath,
        [this](std::vector<std::string> paths) { OnFilesFromPipe(std::move(paths)); });
    // Without a running server the application goes on, but receives no paths. The lock is
    // released only after the start attempt.
    if (!m_server->Start()) m_server.reset();
    ReleaseLock();
    AddImageRecords();
}

void CAddableStandalonePluginApplication::AfterMainDialog() {
    // The server is stopped first, so that no message arrives after the final take below.
    if (m_server) m_server->Stop();
    m_server.reset();
    TakeHandedOverPaths();
}

bool CAddableStandalonePluginApplication::RunBatch() {
    // The lock is released here as well, so a batch run without the window does not keep holding
    // it.
    ReleaseLock();
    return CStandalonePluginApplication::RunBatch();
}
