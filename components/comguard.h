// The catch sequence of the components' COM methods: nothing thrown leaves a method; an
// exhausted heap becomes E_OUTOFMEMORY, anything else E_UNEXPECTED.
#pragma once

#include <platform/errors.h>

#include <new>

namespace kai_components {

template <class F>
HRESULT ComGuard(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace kai_components
