#include "app/batch_job.h"

namespace sk {

const char* StageText(BatchFailure::Stage stage) {
    switch (stage) {
        case BatchFailure::Stage::Open:
            return "could not be opened";
        case BatchFailure::Stage::Filter:
            return "could not be filtered";
        case BatchFailure::Stage::Save:
            return "could not be saved";
    }
    return "failed";
}

BatchResult RunBatchJob(BatchHost& host, BatchProgress& progress) {
    BatchResult result;
    const int count = host.ImageCount();
    progress.Start(count);
    for (int i = 0; i < count; ++i) {
        if (progress.IsCancelled()) break;
        if (std::string why = host.WhyNotWritable(i); !why.empty()) {
            result.failures.push_back({i, host.ImagePath(i), BatchFailure::Stage::Save, why});
            continue;
        }
        if (!host.LoadFull(i)) {
            result.failures.push_back(
                {i, host.ImagePath(i), BatchFailure::Stage::Open, host.ImageError(i)});
            continue;
        }
        progress.ImageStarted(i, count, host.ImageFileName(i));
        const bool filtered = host.FilterImage(i, progress);
        if (progress.IsCancelled()) {
            host.ReleaseFull(i);
            break;
        }
        if (!filtered) {
            result.failures.push_back({i, host.ImagePath(i), BatchFailure::Stage::Filter, {}});
        } else if (host.SaveImage(i)) {
            ++result.saved;
        } else {
            result.failures.push_back(
                {i, host.ImagePath(i), BatchFailure::Stage::Save, host.ImageError(i)});
        }
        host.ReleaseFull(i);
    }
    result.cancelled = progress.IsCancelled();
    progress.Finish();
    return result;
}

}  // namespace sk
