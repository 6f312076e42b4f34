#pragma once
// The batch that filters every open image at full size and writes each result back into its
// file, one image at a time, with progress and cancellation.
#include <cstddef>
#include <string>
#include <vector>

#include "app/batch_progress.h"
#include "platform/imaging/header_probe.h"

namespace sk {

// What the batch needs of the application and its images.
class BatchHost {
  public:
    virtual ~BatchHost() = default;
    virtual int ImageCount() = 0;
    virtual std::string ImagePath(int index) = 0;
    virtual std::string ImageFileName(int index) = 0;  // the text after the last '/'
    virtual bool LoadFull(int index) = 0;
    // Makes the image current with its own or the common settings and filters it to
    // completion, reporting through progress.SetImageProgress. False when the run failed.
    virtual bool FilterImage(int index, BatchProgress& progress) = 0;
    virtual bool SaveImage(int index) = 0;
    virtual void ReleaseFull(int index) = 0;
    // What the file's status and header tell without decoding a pixel (see HeaderRefusal).
    virtual platform::imaging::HeaderFacts ReadHeader(int index) { return {}; }
    // Why the image cannot be written back (it is then neither loaded nor filtered); empty
    // when it can.
    virtual std::string WhyNotWritable(int index) { return {}; }
    // Why the last load or save of the image failed (may be empty).
    virtual std::string ImageError(int index) { return {}; }
    // Why the loaded image is left as it is without filtering (its data is damaged); empty
    // when it may be filtered and saved.
    virtual std::string WhyRefused(int index) { return {}; }
    // Why the loaded picture cannot be filtered (it is too small); empty when it can.
    virtual std::string WhyNotFiltered(int index) { return {}; }
    // The last save of the image left the file alone on purpose (ImageError says why).
    virtual bool SaveRefused(int index) { return false; }
    // The image is known before the batch reaches it to be left out (the window's strip shows
    // it padlocked or unusable): the progress does not count it.
    virtual bool KnownLeftOut(int index) { return false; }
};

struct BatchFailure {
    // NotSaved: the file was left alone on purpose (its data is damaged, or it changed on
    // disk while it was worked on); `reason` says which.
    enum class Stage { Open, Filter, Save, NotSaved };
    int index = 0;
    std::string path;
    Stage stage = Stage::Open;
    std::string reason;  // why, when known
};

struct BatchResult {
    bool cancelled = false;
    int cancelledAt = -1;  // the image in hand when the batch was cancelled
    int saved = 0;
    std::vector<BatchFailure> failures;
};

const char* StageText(BatchFailure::Stage stage);
// What a file's status and header say against retouching it, as the start message and the
// batch's summary both name it: Open with the fault ("not an image format this program reads",
// a picture too large, ...), or Filter for a picture too small. An empty reason when nothing
// does.
BatchFailure HeaderRefusal(const platform::imaging::HeaderFacts& facts);
// The reason of a retouch that ran out of memory.
inline constexpr const char* kNotEnoughMemory = "not enough memory";
// Why a picture of this size cannot be filtered (a side below kMinFilterSide); empty when it
// can.
std::string WhyTooSmall(size_t width, size_t height);
// "<stage>: <reason>" ("<stage>" alone without a reason), or "<reason>: not saved" for a file
// left alone on purpose: what follows a file's name wherever it is said why the file was not
// retouched (the start message, a thumbnail's tooltip, the batch's summary).
std::string FailureReason(BatchFailure::Stage stage, const std::string& reason);
// "<path>: " and the FailureReason; the path and reason as they are (the terminal escapes
// them).
std::string FailureText(const BatchFailure& failure);

// One line per image that was not retouched ("name: could not be opened: why"), the images
// left undone by a cancel included; empty when every image was saved. `names` holds the file
// names of all images in batch order.
std::string BatchSummary(const BatchResult& result, const std::vector<std::string>& names);
// Images whose header refuses them (for the same reason as at start), that cannot be written
// back or fail to open are skipped; an image whose filter run fails is not saved (its picture
// may hold a partial result; a run that ran out of memory says so); after a cancel the image in
// hand is not saved. After an image that ran out of memory (open, filter or save), all memory
// kept for reuse goes back to the system before the next image.
BatchResult RunBatchJob(BatchHost& host, BatchProgress& progress);

}  // namespace sk
