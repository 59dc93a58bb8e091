// The filter that the page's filter-agnostic tests run against: the stand-in filter in one
// test program, the real synthesizer filter in another.
#pragma once

#include <platform/dshow.h>

namespace proppage_test {

// A stopped filter whose device is open and whose 16 channels have their pins; one reference
// for the caller.
IBaseFilter* NewFilterUnderTest();

} // namespace proppage_test
