// The maker's two result codes, written down from their published values, so that the tests
// check the product's constants instead of taking them over.
#pragma once

#include <platform/types.h>

namespace kst_test {

// An error with a text of its own.
inline constexpr HRESULT kGenericCode = static_cast<HRESULT>(0x80430000u);
// A failed assertion: "This pointer is NULL" or "This condition is false".
inline constexpr HRESULT kAssertionCode = static_cast<HRESULT>(0x80434343u);

} // namespace kst_test
