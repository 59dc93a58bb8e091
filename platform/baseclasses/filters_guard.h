// Keeps exceptions from crossing a COM method: runs the body and maps anything thrown to a
// result code (private to the filter base classes).
#pragma once

#include <new>

#include <platform/errors.h>

namespace baseclasses_detail {

template <class F>
HRESULT Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace baseclasses_detail
