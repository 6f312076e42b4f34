#pragma once
// An application over one picture in memory with its filter session started: the engine and
// detection of the real program behind the preview and filter window benchmarks.
#include <memory>

#include "app/application.h"
#include "app/backends.h"
#include "app/sk_function.h"
#include "compute/ximage.h"

namespace sk::bench {

class PictureApp : public CApplication {
  public:
    explicit PictureApp(std::unique_ptr<xImage> picture) : picture_(std::move(picture)) {}
    ~PictureApp() override { DestroyFunction(); }
    std::unique_ptr<xImage> GetSourceImage() override {
        auto view = std::make_unique<xImage>(picture_->device, nullptr, nullptr);
        return view->ShareFrom(picture_.get()) ? std::move(view) : nullptr;
    }

    // Gives the application its function object and starts a session on the picture.
    CSKFunction* StartSession() {
        auto function = std::make_unique<CSKFunction>(this, sk::MakeEngineBackend(),
                                                      sk::MakeDetectionBackend());
        CSKFunction* f = function.get();
        Initialise(std::move(function));
        f->BeginSession();
        return f;
    }

  private:
    std::unique_ptr<xImage> picture_;
};

}  // namespace sk::bench
