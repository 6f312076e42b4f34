#pragma once
// The image-file application: it works on the open image files, keeps one record per image with
// that image's own settings and faces, applies the "-h" and "-p" options when the last-used
// settings are loaded, and filters and saves every image in the batch. The single-instance
// variant also receives the paths of later launches while its window is shown.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/batch_job.h"
#include "app/image_file.h"
#include "app/preview_loader.h"
#include "images/data_provider.h"
#include "platform/ipc/single_instance.h"
#include "settings/session.h"

namespace SKAPIEX {
class CImage;
}

// For each entry of the list, the record with the same key gives its values and current index.
void AssignValuesFromData(CSDKValueList& list, const CSDKValueDataList& data);

namespace sk {
// Loads the image in full and checks that it can be retouched: empty when it can, else why
// ("could not be opened: ..." or "could not be filtered: ..."), its full picture released.
std::string LoadForRetouch(ImageFile& image);
// What the file's status and header say against retouching it, without decoding a pixel
// ("could not be opened: ..." or "could not be filtered: ..."); empty when nothing does.
std::string WhyHeaderRefuses(const ImageFile& image);
}  // namespace sk

class CStandalonePluginApplication : public CApplication, private sk::BatchHost {
  public:
    CStandalonePluginApplication(sk::OpenImageList* images, int presetIdOption,
                                 bool headlessOption);
    ~CStandalonePluginApplication() override;

    void InitImages() override { AddImageRecords(); }
    // Makes records for the images added since the last call.
    void AddImageRecords();
    int RecordCount() const { return static_cast<int>(m_records.size()); }
    int CurrentIndex() const { return m_currentIndex; }

    void LoadLastUsed() override;
    bool SaveLastUsed() override;
    std::unique_ptr<xImage> GetSourceImage() override;
    bool RunBatch() override;
    void ReportProgress(int done, int total) override;

    // Makes another image current (switch true), or only moves the index (switch false). An
    // image that does not open or is too small to retouch stays not current (see WhyNotUsable).
    void SelectImage(int index, bool switchTo);
    // Why the image cannot be retouched, as far as its decodes have shown ("could not be
    // opened: ..." or "could not be filtered: ..."); empty when nothing speaks against it.
    std::string WhyNotUsable(int index);
    // Why the image is shown but never written back because its data is damaged, as far as
    // its decodes (its full picture, or the image strip's preview once loaded) have shown
    // ("damaged JPEG data (...)"); empty when none has.
    std::string WhyDamaged(int index);
    // Records why the image cannot be retouched (found by a decode outside the application).
    void MarkUnusable(int index, const std::string& why);
    // Loads the image in full and checks that it can be retouched; on failure its full picture
    // is released and the reason recorded.
    bool LoadUsable(int index);
    // Reads the headers of the images from `first` on (no pixel is decoded) and records why
    // those that cannot be retouched cannot (see WhyHeaderRefuses); those, in order.
    std::vector<int> CheckHeaders(int first);
    // The images recorded as not usable so far (MarkUnusable, CheckHeaders, a failed select),
    // in order.
    std::vector<int> MarkedUnusable() const;
    // The image decodes but cannot be written back: it is shown, never saved.
    bool IsReadOnly(int index) { return !WhyNotWritable(index).empty(); }
    // A display copy of a picture whose longer side is about `size`, or null.
    SKAPIEX::CImage* MakeThumbnail(const SKAPIEX::CImage* image, int size);
    // A tiled image over the loaded preview of an image, or null.
    SKAPIEX::CImage* CreateImageForIndex(int index);
    uint32_t RootParameterId() const;
    bool CanRunFilter() const { return true; }
    // Cancels the image filter's queued work; false without an image filter.
    bool CancelImageFilter();
    virtual void OnLastUsedLoaded() {}
    virtual void OnLastUsedSaved() {}
    // The background loader of the image strip's previews.
    CImageLoad* GetImageLoad() { return &m_previewLoader; }
    // The current record's full provider, or null.
    CImageStandaloneDataProvider* GetDataProvider() const;
    // An image's preview provider, or null.
    CImageStandaloneDataProvider* GetPreviewProvider(int index) const;
    sk::ImageFile* ImageAt(int index) const { return Image(index); }
    // Deletes the providers of every record.
    void ReleaseDataProvider();
    std::vector<CPreview>* GetPreviews(int index);

    // Where the batch reports; without one the batch runs silently.
    void SetBatchProgress(sk::BatchProgress* progress) { m_batchProgress = progress; }
    // Runs the batch job under a window (its progress dialog) instead; the window reports the
    // job's progress and may cancel it.
    using BatchWindow = std::function<sk::BatchResult(
        int imageCount, const std::function<sk::BatchResult(sk::BatchProgress&)>& job)>;
    void SetBatchWindow(BatchWindow window) { m_batchWindow = std::move(window); }
    const sk::BatchResult& LastBatchResult() const { return m_batchResult; }

  protected:
    sk::OpenImageList* OpenImages() const { return m_images; }

  private:
    struct ImageRecord {
        CSDKValueDataList values;
        bool hasValues = false;
        bool needsSession = false;
        sk::FaceMap faceMap;
        std::unique_ptr<CImageStandaloneDataProvider> fullProvider;
        std::unique_ptr<CImageStandaloneDataProvider> previewProvider;
        std::vector<CPreview> previews;
    };

    // Gives every record its settings for the batch.
    void AssignBatchSettings();
    sk::ImageFile* Image(int index) const;

    // BatchHost
    int ImageCount() override { return static_cast<int>(m_records.size()); }
    std::string ImagePath(int index) override;
    std::string ImageFileName(int index) override;
    bool LoadFull(int index) override;
    bool FilterImage(int index, sk::BatchProgress& progress) override;
    bool SaveImage(int index) override;
    std::string WhyNotWritable(int index) override;
    platform::imaging::HeaderFacts ReadHeader(int index) override;
    std::string ImageError(int index) override;
    std::string WhyRefused(int index) override;
    std::string WhyNotFiltered(int index) override;
    bool SaveRefused(int index) override;
    bool KnownLeftOut(int index) override;
    void ReleaseFull(int index) override;

    sk::OpenImageList* m_images;
    std::vector<ImageRecord> m_records;
    int m_currentIndex = 0;
    int m_presetIdOption;
    bool m_headlessOption;
    sk::BatchProgress* m_batchProgress = nullptr;
    BatchWindow m_batchWindow;
    std::mutex m_progressMutex;  // the batch progress is reached from the queue worker
    sk::BatchResult m_batchResult;
    std::vector<std::string> m_unusable;  // per image: why it cannot be retouched, or empty
    std::vector<bool> m_knownLeftOut;     // per image, as the batch starts: see KnownLeftOut
    CPreviewLoader m_previewLoader{m_images};
};

// The first instance: owns the single-instance lock until its window opens, and receives the
// paths of later launches while the window is shown. Received paths are handed to the main
// thread, which adds them to the open images.
class CAddableStandalonePluginApplication : public CStandalonePluginApplication {
  public:
    CAddableStandalonePluginApplication(sk::OpenImageList* images, int presetIdOption,
                                        bool headlessOption,
                                        std::unique_ptr<platform::ipc::InstanceLock> lock,
                                        std::string socketPath, sk::ImageFileFactory makeImage);
    ~CAddableStandalonePluginApplication() override;

    void BeforeMainDialog() override;
    void AfterMainDialog() override;
    bool RunBatch() override;

    // On the main thread: opens the handed-over paths that are not open yet; returns how many
    // images were added.
    int TakeHandedOverPaths();
    // Called on the server thread after every message received (also one naming no path), so
    // that the window takes the paths up; null for none. Cleared before the window goes.
    void SetHandOverNotifier(std::function<void()> notify);

  private:
    void ReleaseLock();
    void OnFilesFromPipe(std::vector<std::string> paths);

    std::unique_ptr<platform::ipc::InstanceLock> m_lock;
    std::string m_socketPath;
    sk::ImageFileFactory m_makeImage;
    std::unique_ptr<platform::ipc::PathServer> m_server;
    std::mutex m_pendingMutex;
    std::vector<std::vector<std::string>> m_pending;  // one entry per message
    std::function<void()> m_notify;                   // guarded by m_pendingMutex
};
