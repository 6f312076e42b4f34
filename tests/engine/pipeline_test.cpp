#include "engine/pipeline.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/work_image_registry.h"
#include "tests/engine/engine_test_support.h"

namespace sk {
namespace {

using test::MakePortrait;
using test::SessionDevice;

struct EngineRun {
    std::unique_ptr<FilterDataTab> record;
    std::unique_ptr<xImage> output;
};

EngineRun Prepare(xImage* source) {
    GetWorkImageRegistry().SetDevice(SessionDevice());
    EndEngineSession();
    EngineRun r;
    r.record.reset(CreateFilterDataTab(source, source->format == 5 ? 1 : 0));
    if (!r.record || !InitImagePyramid(r.record.get())) return r;
    r.output.reset(CreateOutputImage(r.record.get()));
    return r;
}

TEST(Pipeline, DefaultRunProducesImageAndProgress) {
    auto source = MakePortrait(640, 480, 1);
    ASSERT_TRUE(source);
    EngineRun r = Prepare(source.get());
    ASSERT_TRUE(r.record && r.output);
    std::vector<std::pair<int, int>> reports;
    FilterResult res = RunAllFilters(EngineSettings::Defaults(), r.record.get(), r.output.get(),
                                     nullptr, [&](int a, int b) { reports.emplace_back(a, b); });
    EXPECT_FALSE(res.Empty());
    EXPECT_EQ(res.width, 640);
    const std::vector<std::pair<int, int>> want = {{0, 5},   {5, 10},  {10, 20},  {20, 30},
                                                   {30, 40}, {40, 70}, {85, 100}, {100, 100}};
    EXPECT_EQ(reports, want);
}

}  // namespace
}  // namespace sk
