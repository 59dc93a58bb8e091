// The filter-agnostic page tests over the stand-in filter.
#include "fake_synth_filter.h"
#include "filter_under_test.h"

namespace proppage_test {

IBaseFilter* NewFilterUnderTest() { return static_cast<IBaseFilter*>(new FakeSynthFilter()); }

} // namespace proppage_test
