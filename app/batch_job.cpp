#include "app/batch_job.h"

#include <atomic>
#include <new>
#include <string>

#include "app/filter_engine.h"
#include "compute/host_memory.h"

namespace sk {

const char* StageText(BatchFailure::Stage stage) {
    switch (stage) {
        case BatchFailure::Stage::Open:
            return "could not be opened";
        case BatchFailure::Stage::Filter:
            return "could not be filtered";
        case BatchFailure::Stage::Save:
            return "could not be saved";
        case BatchFailure::Stage::NotSaved:
            return "not saved";
    }
    return "failed";
}

std::string WhyTooSmall(size_t width, size_t height) {
    const size_t least = static_cast<size_t>(kMinFilterSide);
    if (width >= least && height >= least) return {};
    return "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, smaller than the " + std::to_string(least) + " x " + std::to_string(least) +
           " pixels the filter needs";
}

BatchFailure HeaderRefusal(const platform::imaging::HeaderFacts& facts) {
    BatchFailure refusal;
    if (!facts.fault.empty()) {
        refusal.stage = BatchFailure::Stage::Open;
        refusal.reason = facts.fault;
    } else if (facts.width > 0 && facts.height > 0) {
        refusal.stage = BatchFailure::Stage::Filter;
        refusal.reason =
            WhyTooSmall(static_cast<size_t>(facts.width), static_cast<size_t>(facts.height));
    }
    return refusal;
}

namespace {

// Set when an allocation through `new` failed while an image was filtered; the failure itself
// goes on as std::bad_alloc.
std::atomic<bool> g_newFailed{false};

void NoteFailedNew() {
    g_newFailed = true;
    throw std::bad_alloc();
}

// Filters the image and tells whether memory ran out on the way: an allocation through `new`
// or a host block that could not be had. Either ends the run with a failure that the engine
// cannot tell apart from others.
bool FilterWatchingMemory(BatchHost& host, int index, BatchProgress& progress, bool* outOfMemory) {
    g_newFailed = false;
    const uint64_t failedBlocks = parallel_sdk::FailedHostAllocations();
    const std::new_handler previous = std::set_new_handler(NoteFailedNew);
    bool filtered = false;
    try {
        filtered = host.FilterImage(index, progress);
    } catch (const std::bad_alloc&) {
        g_newFailed = true;
    } catch (...) {
    }
    std::set_new_handler(previous);
    *outOfMemory =
        !filtered && (g_newFailed || parallel_sdk::FailedHostAllocations() != failedBlocks);
    return filtered;
}

// After a picture that ran out of memory (in its decode, its retouch or its save), with its own
// memory freed: everything kept for reuse goes back, the freed blocks that it and the pictures
// before it left and the heap's free pages, so that the next picture starts as in an empty
// process. Kept, they would stand beside it, and one that fits alone could fail for them.
void GiveBackIfItRanOut(const BatchResult& result, int index) {
    if (result.failures.empty() || result.failures.back().index != index) return;
    if (result.failures.back().reason != kNotEnoughMemory) return;
    parallel_sdk::ReturnKeptMemory();
}

}  // namespace

std::string FailureReason(BatchFailure::Stage stage, const std::string& reason) {
    if (stage == BatchFailure::Stage::NotSaved) return reason + ": " + StageText(stage);
    return StageText(stage) + (reason.empty() ? std::string() : ": " + reason);
}

std::string FailureText(const BatchFailure& failure) {
    return failure.path + ": " + FailureReason(failure.stage, failure.reason);
}

std::string BatchSummary(const BatchResult& result, const std::vector<std::string>& names) {
    auto name = [&names](int i) {
        return i >= 0 && i < static_cast<int>(names.size()) ? names[static_cast<size_t>(i)]
                                                            : std::string();
    };
    std::string text;
    for (const BatchFailure& f : result.failures)
        text += FailureText({f.index, name(f.index), f.stage, f.reason}) + "\n";
    if (result.cancelled && result.cancelledAt >= 0) {
        for (int i = result.cancelledAt; i < static_cast<int>(names.size()); ++i) {
            bool listed = false;
            for (const BatchFailure& f : result.failures) listed = listed || f.index == i;
            if (!listed) text += name(i) + ": cancelled, left unchanged\n";
        }
    }
    return text;
}

BatchResult RunBatchJob(BatchHost& host, BatchProgress& progress) {
    BatchResult result;
    const int count = host.ImageCount();
    // The progress counts the images processed: "n of total" runs from 1 over them, the total
    // being those processed so far and those after that are not known to be left out.
    std::vector<bool> leftOut(static_cast<size_t>(count));
    int toCome = 0;  // after the image in hand
    for (int i = 0; i < count; ++i) {
        leftOut[static_cast<size_t>(i)] = host.KnownLeftOut(i);
        if (!leftOut[static_cast<size_t>(i)]) ++toCome;
    }
    int processed = 0;
    progress.Start(toCome);
    for (int i = 0; i < count; ++i) {
        if (!leftOut[static_cast<size_t>(i)]) --toCome;
        if (progress.IsCancelled()) {
            result.cancelledAt = i;
            break;
        }
        // Memory that runs out before the retouch (the header's probe, the decode's
        // bookkeeping, the line that names the photograph) fails this photograph as memory
        // that runs out in the retouch fails it.
        auto memoryStage = BatchFailure::Stage::Open;
        try {
            // The same reason as the start message gave for the file, before its name's.
            if (BatchFailure refusal = HeaderRefusal(host.ReadHeader(i)); !refusal.reason.empty()) {
                refusal.index = i;
                refusal.path = host.ImagePath(i);
                result.failures.push_back(std::move(refusal));
                continue;
            }
            if (std::string why = host.WhyNotWritable(i); !why.empty()) {
                result.failures.push_back({i, host.ImagePath(i), BatchFailure::Stage::Save, why});
                continue;
            }
            if (!host.LoadFull(i)) {
                result.failures.push_back(
                    {i, host.ImagePath(i), BatchFailure::Stage::Open, host.ImageError(i)});
                GiveBackIfItRanOut(result, i);
                continue;
            }
            // A damaged picture is never written back, and one too small is not filtered: both
            // are left as they are before any work.
            if (std::string why = host.WhyRefused(i); !why.empty()) {
                result.failures.push_back(
                    {i, host.ImagePath(i), BatchFailure::Stage::NotSaved, std::move(why)});
                host.ReleaseFull(i);
                continue;
            }
            if (std::string why = host.WhyNotFiltered(i); !why.empty()) {
                result.failures.push_back(
                    {i, host.ImagePath(i), BatchFailure::Stage::Filter, std::move(why)});
                host.ReleaseFull(i);
                continue;
            }
            memoryStage = BatchFailure::Stage::Filter;
            progress.ImageStarted(processed, processed + 1 + toCome, host.ImageFileName(i));
            ++processed;
        } catch (const std::bad_alloc&) {
            host.ReleaseFull(i);
            result.failures.push_back({i, host.ImagePath(i), memoryStage, kNotEnoughMemory});
            GiveBackIfItRanOut(result, i);
            continue;
        }
        bool outOfMemory = false;
        const bool filtered = FilterWatchingMemory(host, i, progress, &outOfMemory);
        if (progress.IsCancelled()) {
            host.ReleaseFull(i);
            result.cancelledAt = i;
            break;
        }
        if (!filtered) {
            result.failures.push_back({i, host.ImagePath(i), BatchFailure::Stage::Filter,
                                       outOfMemory ? kNotEnoughMemory : std::string()});
        } else if (host.SaveImage(i)) {
            ++result.saved;
        } else {
            const auto stage =
                host.SaveRefused(i) ? BatchFailure::Stage::NotSaved : BatchFailure::Stage::Save;
            result.failures.push_back({i, host.ImagePath(i), stage, host.ImageError(i)});
        }
        host.ReleaseFull(i);
        GiveBackIfItRanOut(result, i);
    }
    result.cancelled = progress.IsCancelled();
    progress.Finish();
    return result;
}

}  // namespace sk
