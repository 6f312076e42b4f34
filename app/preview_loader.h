#pragma once
// Background loading of the open images' previews for the image strip: one request at a time
// decodes on a thread of its own, and a 50 ms poll on the main thread removes finished
// requests, starts the next one and tells the requester. A repeated request for a waiting
// image moves it to run next.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <thread>

#include "app/image_file.h"
#include "compute/timer.h"
#include "toolkit/image_load.h"

class CPreviewLoader : public CImageLoad, public CTimer {
  public:
    explicit CPreviewLoader(sk::OpenImageList* images) : images_(images) {}
    // Waits for a running load: its thread reads the image being destroyed.
    ~CPreviewLoader() override;

    bool IsPreviewLoaded(int32_t index) override;
    void LoadPreviewAsync(int32_t index, CImageLoadHandler* handler) override;
    void CancelPreviewLoad(int32_t index) override;
    void ForgetHandler(CImageLoadHandler* handler) override;
    // The poll: ends the first request once its thread has finished.
    void OnTimer() override;

    // A load of the image is waiting or running.
    bool IsLoading(int32_t index) const;
    // The indices of the requests in order, the running one first (tests).
    std::list<int32_t> PendingIndices() const;

  private:
    struct LoadRequest {
        int32_t index = 0;
        CImageLoadHandler* handler = nullptr;
        std::atomic<bool> done{false};
        bool cancelled = false;
    };

    sk::ImageFile* Image(int32_t index) const;
    void StartFirst();
    void JoinRunning();

    sk::OpenImageList* images_;
    std::list<std::unique_ptr<LoadRequest>> requests_;
    std::thread running_;
};
