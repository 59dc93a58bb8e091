// Frees cairo's and fontconfig's process-wide font caches after the tests, so that the leak
// checker of the sanitizer builds sees only what the tests themselves left behind.
#include "plot.h"

#include <gtest/gtest.h>

namespace {

class PlotResources : public ::testing::Environment {
public:
    void TearDown() override { kst::analysis::ReleasePlotResources(); }
};

const auto* const g_plotResources = ::testing::AddGlobalTestEnvironment(new PlotResources);

} // namespace
