/*
 * Loads image previews in the background, one request at a time, for callers on the main thread. A
 * load asked for goes into a list, and only the first entry has a thread decoding its preview. The
 * poll checks that entry's done flag, joins the thread, removes the entry, starts the next load
 * and then calls the entry's handler. The first entry is never erased while its thread may still
 * use it: cancelling it or forgetting its handler only marks it.
 */
#include "app/preview_loader.h"

#include <algorithm>
#include <chrono>
#include <iterator>

CPreviewLoader::~CPreviewLoader() {
    EndTicks();
    JoinRunning();
}

// Null when there is no image list or the index is out of range, so callers can pass any index.
sk::ImageFile* CPreviewLoader::Image(int32_t index) const {
    if (images_ == nullptr || index < 0 || index >= static_cast<int32_t>(images_->size()))
        return nullptr;
    return (*images_)[static_cast<size_t>(index)].get();
}

void CPreviewLoader::JoinRunning() {
    if (running_.joinable()) running_.join();
}

void CPreviewLoader::StartFirst() {
    LoadRequest* request = requests_.front().get();
    sk::ImageFile* image = Image(request->index);
    // Raw pointers are enough here: the request stays in the list until the poll has joined this
    // thread.
    const auto load = [request, image] {
        if (image != nullptr) image->LoadPreview();
        // Release order makes the finished preview visible to the poll's acquire load.
        request->done.store(true, std::memory_order_release);
    };
    try {
        running_ = std::thread(load);
    } catch (...) {
        load();  // no thread to be had: the load runs here, and the poll ends it as any other
    }
}

bool CPreviewLoader::IsPreviewLoaded(int32_t index) {
    // Any waiting or running request for the index counts as not loaded yet.
    for (const auto& r : requests_)
        if (r->index == index) return false;
    sk::ImageFile* image = Image(index);
    // A load that found no picture has ended too: asking again would decode the file anew at
    // every paint.
    return image != nullptr && (image->IsPreviewLoaded() || !image->PreviewError().empty());
}

void CPreviewLoader::LoadPreviewAsync(int32_t index, CImageLoadHandler* handler) {
    auto it = std::find_if(requests_.begin(), requests_.end(),
                           [index](const auto& r) { return r->index == index; });
    if (it != requests_.end()) {
        (*it)->handler = handler;
        (*it)->cancelled = false;
        // A waiting request asked for again runs next.
        const auto position = std::distance(requests_.begin(), it);
        // Position 0 is the running load and position 1 already runs next. For example, asking for
        // C again in [A, B, C] gives [A, C, B].
        if (requests_.size() > 2 && position > 1)
            requests_.splice(std::next(requests_.begin()), requests_, it);
        return;
    }
    sk::ImageFile* image = Image(index);
    if (image == nullptr || image->IsPreviewLoaded() || !image->PreviewError().empty()) return;
    auto request = std::make_unique<LoadRequest>();
    request->index = index;
    request->handler = handler;
    requests_.push_back(std::move(request));
    // Only the first request starts a thread and the poll; later ones wait for the poll.
    if (requests_.size() == 1) {
        StartFirst();
        Start(50);
    }
}

void CPreviewLoader::CancelPreviewLoad(int32_t index) {
    auto it = std::find_if(requests_.begin(), requests_.end(),
                           [index](const auto& r) { return r->index == index; });
    if (it == requests_.end()) {
        // With no request pending, cancelling frees a preview that has already been loaded.
        if (sk::ImageFile* image = Image(index)) image->ReleasePreview();
        return;
    }
    if (it == requests_.begin())
        (*it)->cancelled = true;  // released when its thread ends
    else
        requests_.erase(it);
}

void CPreviewLoader::ForgetHandler(CImageLoadHandler* handler) {
    // Waiting requests of the handler go; the running one finishes without telling anyone.
    for (auto it = requests_.begin(); it != requests_.end();) {
        if ((*it)->handler != handler) {
            ++it;
        } else if (it == requests_.begin()) {
            (*it)->handler = nullptr;
            ++it;
        } else {
            it = requests_.erase(it);
        }
    }
}

void CPreviewLoader::OnTimer() {
    if (requests_.empty()) {
        Stop();
        return;
    }
    LoadRequest* first = requests_.front().get();
    // While the thread still runs, nothing changes and the next tick asks again.
    if (!first->done.load(std::memory_order_acquire)) return;
    JoinRunning();
    // The fields are copied because pop_front destroys the request.
    const int32_t index = first->index;
    CImageLoadHandler* handler = first->handler;
    const bool cancelled = first->cancelled;
    if (cancelled)
        if (sk::ImageFile* image = Image(index)) image->ReleasePreview();
    requests_.pop_front();
    if (!requests_.empty())
        StartFirst();
    else
        Stop();
    // The handler is called last, so the request is already gone and IsPreviewLoaded can report
    // the index as loaded.
    if (!cancelled && handler != nullptr) handler->OnImageLoaded(index);
}

bool CPreviewLoader::IsLoading(int32_t index) const {
    return std::any_of(requests_.begin(), requests_.end(),
                       [index](const auto& r) { return r->index == index; });
}

std::list<int32_t> CPreviewLoader::PendingIndices() const {
    std::list<int32_t> indices;
    for (const auto& r : requests_) indices.push_back(r->index);
    return indices;
}
