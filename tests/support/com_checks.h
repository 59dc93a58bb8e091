// Conformance checks for COM objects, returning ::testing::AssertionResult so that a failure
// points at the calling test.
#pragma once

#include <platform/com.h>

#include <gtest/gtest.h>

namespace kst_test {

// Drops the caller's last reference: succeeds when Release() answers 0, i.e. nothing else
// still holds the object. Use it as the final line on every object a test owns:
//   EXPECT_TRUE(kst_test::IsReleased(p));
// The pointer must not be used afterwards, whatever the outcome.
::testing::AssertionResult IsReleased(IUnknown* p);

// Succeeds when p answers QueryInterface(riid) with a non-null pointer that has the same
// identity (IUnknown) as p; the references it takes are released again.
::testing::AssertionResult SupportsInterface(IUnknown* p, REFIID riid);

// The text form of a result code, "0x80004003" or similar, for messages.
std::string HresultText(HRESULT hr);

} // namespace kst_test
