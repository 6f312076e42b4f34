/*
 * Two pipeline steps and the work-image naming helper. FilterParamsProcessor turns the settings
 * and face boxes into the run's filter parameters. PyramidProcessor builds a pyramid from an image
 * or copies one that already exists.
 */
#include <new>

#include "engine/processors.h"
#include "engine/work_image_registry.h"

namespace sk {

std::u16string WorkName(const char16_t* base, int n) {
    return NumberedName(base, n);
}

bool FilterParamsProcessor::Process(ProcessorInput* input, ProcessorOutput* output) {
    if (!input || !output || !input->settings) return false;
    input_ = input;
    output_ = output;
    std::unique_ptr<FilterParams> params(new (std::nothrow) FilterParams);
    if (!params) return false;
    // Faces go in as null without a face map and as an empty list for an empty one.
    std::vector<FaceBoxSummary> faces;
    if (input->faces) {
        for (const auto& [id, record] : *input->faces) {
            faces.push_back({id, record.marginBox.x1, record.marginBox.y1, record.marginBox.x2,
                             record.marginBox.y2});
        }
    }
    const bool ok = FillFilterParams(*params, *input->settings, input->faces ? &faces : nullptr);
    // The parameters are handed out even when filling fails; the caller sees the result.
    output->params = std::move(params);
    return ok;
}

bool PyramidProcessor::Process(ProcessorInput* input, ProcessorOutput* output) {
    if (!input || !output) return false;
    input_ = input;
    output_ = output;
    xImage* source = input->pyramidSource;
    if (!source || !source->device) return false;
    const int n = PyramidLevelCount(source->width, source->height);
    auto pyramid = std::shared_ptr<CSKPyramid>(new (std::nothrow) CSKPyramid);
    if (!pyramid) return false;
    // The pyramid is in the output before it is filled, so a failed build or copy still leaves it
    // there.
    output->pyramid = pyramid;
    pyramid->word = 0;
    if (input->buildFromSource) {
        return pyramid->Build(source->device, source, n, 8, false, input->cancel);
    }
    if (input->sourcePyramid) return pyramid->CopyLevels(input->sourcePyramid.get(), n);
    return false;
}

}  // namespace sk
