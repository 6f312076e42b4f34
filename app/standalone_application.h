#pragma once
// The image-file application: it works on the open image files, keeps one record per image with
// that image's own settings and faces, applies the "-h" and "-p" options when the last-used
// settings are loaded, and filters and saves every image in the batch. The single-instance
// variant also receives the paths of later launches while its window is shown.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/batch_job.h"
#include "app/image_file.h"
#include "platform/ipc/single_instance.h"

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
    std::unique_ptr<xImage> GetSourceImage() override;
    bool RunBatch() override;
    void ReportProgress(int done, int total) override;
    // Starts a filter session for the current image when its record asks for one.
    void PrepareCurrentImage();

    // Where the batch reports; without one the batch runs silently.
    void SetBatchProgress(sk::BatchProgress* progress) { m_batchProgress = progress; }
    const sk::BatchResult& LastBatchResult() const { return m_batchResult; }

  protected:
    sk::OpenImageList* OpenImages() const { return m_images; }

  private:
    struct ImageRecord {
        CSDKValueDataList values;
        bool hasValues = false;
        bool needsSession = false;
        sk::FaceMap faceMap;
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
    std::string ImageError(int index) override;
    void ReleaseFull(int index) override;

    sk::OpenImageList* m_images;
    std::vector<ImageRecord> m_records;
    int m_currentIndex = 0;
    int m_presetIdOption;
    bool m_headlessOption;
    sk::BatchProgress* m_batchProgress = nullptr;
    std::mutex m_progressMutex;  // the batch progress is reached from the queue worker
    sk::BatchResult m_batchResult;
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

  private:
    void ReleaseLock();
    void OnFilesFromPipe(std::vector<std::string> paths);

    std::unique_ptr<platform::ipc::InstanceLock> m_lock;
    std::string m_socketPath;
    sk::ImageFileFactory m_makeImage;
    std::unique_ptr<platform::ipc::PathServer> m_server;
    std::mutex m_pendingMutex;
    std::vector<std::vector<std::string>> m_pending;  // one entry per message
};
