// The catch sequence of a COM method written over C++: nothing thrown leaves the method.
#pragma once

#include <platform/errors.h>

#include <new>
#include <utility>

namespace platform {

// Runs body and returns its result; an exhausted heap becomes outOfMemory and anything else
// thrown failure. The form for APIs that answer in their own codes (the registry's Win32 ones).
template <class R, class F>
R GuardedCall(F&& body, R outOfMemory, R failure) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return outOfMemory;
    } catch (...) {
        return failure;
    }
}

// GuardedCall for a COM method: E_OUTOFMEMORY, else E_UNEXPECTED.
template <class F>
HRESULT ComGuard(F&& body) noexcept {
    return GuardedCall<HRESULT>(std::forward<F>(body), E_OUTOFMEMORY, E_UNEXPECTED);
}

} // namespace platform
