#include "app/batch_job.h"

#include <string>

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

std::string WhyTooSmall(int width, int height) {
    if (width >= kMinimumSide && height >= kMinimumSide) return {};
    return "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, smaller than the " + std::to_string(kMinimumSide) + " x " +
           std::to_string(kMinimumSide) + " the retouch needs";
}

std::string BatchSummary(const BatchResult& result, const std::vector<std::string>& names) {
    auto name = [&names](int i) {
        return i >= 0 && i < static_cast<int>(names.size()) ? names[static_cast<size_t>(i)]
                                                            : std::string();
    };
    std::string text;
    for (const BatchFailure& f : result.failures)
        text += name(f.index) + ": " + StageText(f.stage) +
                (f.reason.empty() ? "" : ": " + f.reason) + "\n";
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
    progress.Start(count);
    for (int i = 0; i < count; ++i) {
        if (progress.IsCancelled()) {
            result.cancelledAt = i;
            break;
        }
        if (std::string why = host.WhyNotWritable(i); !why.empty()) {
            result.failures.push_back({i, host.ImagePath(i), BatchFailure::Stage::Save, why});
            continue;
        }
        if (!host.LoadFull(i)) {
            result.failures.push_back(
                {i, host.ImagePath(i), BatchFailure::Stage::Open, host.ImageError(i)});
            continue;
        }
        if (std::string why = host.WhyNotRetouchable(i); !why.empty()) {
            result.failures.push_back({i, host.ImagePath(i), BatchFailure::Stage::Filter, why});
            host.ReleaseFull(i);
            continue;
        }
        progress.ImageStarted(i, count, host.ImageFileName(i));
        const bool filtered = host.FilterImage(i, progress);
        if (progress.IsCancelled()) {
            host.ReleaseFull(i);
            result.cancelledAt = i;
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
