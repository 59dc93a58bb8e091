// VARIANTs and SAFEARRAYs: initialisation, clearing and copying of variants; creation,
// locking, bounds and destruction of arrays.
#include <platform/ole.h>

#include "graph/comobject.h"

#include <cstring>
#include <new>

namespace {

// An array's block: its element type in front of the header, as the platform keeps it for
// FADF_HAVEVARTYPE arrays, then the header with all its bounds; the data is separate.
struct ArrayBlock {
    VARTYPE vt;
    // Raw bytes aligned like a SAFEARRAY, so the address inside the block can be used as one
    // directly.
    alignas(alignof(SAFEARRAY)) unsigned char header[sizeof(SAFEARRAY)];
};

// Distance from the start of the allocation to the SAFEARRAY pointer callers hold. SafeArrayCreate
// adds it; TypeOf and SafeArrayDestroy subtract it, so all three depend on the same layout.
constexpr std::size_t kHeaderOffset = offsetof(ArrayBlock, header);

// Bytes per element, or 0 for a type that arrays here do not support; SafeArrayCreate turns that 0
// into a null result.
ULONG ElementSize(VARTYPE vt) noexcept {
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
        return 4;
    case VT_R8:
    case VT_I8:
    case VT_UI8:
    case VT_CY:
    case VT_DATE:
        return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return sizeof(void*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

// The ownership flags set here later choose the branch in ClearElements and CopyArray. A type that
// owns something but gets no flag would be treated as plain bytes.
USHORT FeaturesOf(VARTYPE vt) noexcept {
    USHORT features = FADF_HAVEVARTYPE;
    if (vt == VT_BSTR) features |= FADF_BSTR;
    if (vt == VT_UNKNOWN) features |= FADF_UNKNOWN;
    if (vt == VT_DISPATCH) features |= FADF_DISPATCH;
    if (vt == VT_VARIANT) features |= FADF_VARIANT;
    return features;
}

// The bounds array, which runs past the declared single element.
SAFEARRAYBOUND* Bounds(SAFEARRAY* psa) noexcept { return psa->rgsabound; }
const SAFEARRAYBOUND* Bounds(const SAFEARRAY* psa) noexcept { return psa->rgsabound; }

// Bounds are kept in reverse order of the dimensions, as on the platform.
SAFEARRAYBOUND& BoundOf(SAFEARRAY* psa, UINT nDim) noexcept { return Bounds(psa)[psa->cDims - nDim]; }

VARTYPE TypeOf(const SAFEARRAY* psa) noexcept {
    // Steps back from the header to the block's start, which holds only for arrays laid out by
    // SafeArrayCreate.
    const auto* block = reinterpret_cast<const unsigned char*>(psa) - kHeaderOffset;
    return reinterpret_cast<const ArrayBlock*>(block)->vt;
}

// Product of all bounds: 2 by 3 gives 6, and one dimension of zero elements makes the whole count
// 0.
std::size_t ElementCount(const SAFEARRAY* psa) noexcept {
    std::size_t count = 1;
    for (USHORT i = 0; i < psa->cDims; ++i)
        count *= Bounds(psa)[i].cElements;
    return count;
}

// Releases what the elements own (strings, interfaces, variants) and zeroes them.
void ClearElements(SAFEARRAY* psa) noexcept {
    if (psa->pvData == nullptr) return;
    const std::size_t count = ElementCount(psa);
    if ((psa->fFeatures & FADF_BSTR) != 0) {
        auto* items = static_cast<BSTR*>(psa->pvData);
        for (std::size_t i = 0; i < count; ++i)
            SysFreeString(items[i]);
    } else if ((psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
        auto* items = static_cast<IUnknown**>(psa->pvData);
        for (std::size_t i = 0; i < count; ++i) {
            if (items[i] != nullptr) items[i]->Release();
        }
    } else if ((psa->fFeatures & FADF_VARIANT) != 0) {
        auto* items = static_cast<VARIANT*>(psa->pvData);
        for (std::size_t i = 0; i < count; ++i)
            VariantClear(&items[i]);
    }
    // Leaves null pointers and VT_EMPTY variants behind, so the released elements are not released
    // again.
    std::memset(psa->pvData, 0, count * psa->cbElements);
}

// A new array with the same type, bounds and a deep copy of the elements.
HRESULT CopyArray(SAFEARRAY* source, SAFEARRAY** out) noexcept {
    *out = nullptr;
    // A variant may hold a null array; its copy is null too and counts as success.
    if (source == nullptr) return S_OK;
    // Without this flag no element type precedes the header, and TypeOf would read foreign memory.
    if ((source->fFeatures & FADF_HAVEVARTYPE) == 0) return E_INVALIDARG;
    SAFEARRAYBOUND bounds[64];
    if (source->cDims == 0 || source->cDims > 64) return E_INVALIDARG;
    // Reads the bounds back in dimension order, because SafeArrayCreate expects that order and
    // reverses them itself. Copying the stored order straight over would swap the dimensions.
    for (UINT d = 1; d <= source->cDims; ++d)
        bounds[d - 1] = BoundOf(source, d);
    SAFEARRAY* copy = SafeArrayCreate(TypeOf(source), source->cDims, bounds);
    if (copy == nullptr) return E_OUTOFMEMORY;
    const std::size_t count = ElementCount(source);
    HRESULT hr = S_OK;
    if ((source->fFeatures & FADF_BSTR) != 0) {
        auto* from = static_cast<BSTR*>(source->pvData);
        auto* to = static_cast<BSTR*>(copy->pvData);
        for (std::size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            if (from[i] == nullptr) continue;
            // Copies by byte length, so embedded zeros and an odd byte count survive.
            to[i] = SysAllocStringByteLen(reinterpret_cast<const char*>(from[i]), SysStringByteLen(from[i]));
            if (to[i] == nullptr) hr = E_OUTOFMEMORY;
        }
    } else if ((source->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
        auto* from = static_cast<IUnknown**>(source->pvData);
        auto* to = static_cast<IUnknown**>(copy->pvData);
        for (std::size_t i = 0; i < count; ++i) {
            // Interfaces are shared, not cloned: both arrays hold the same pointer, each with its
            // own reference.
            to[i] = from[i];
            if (to[i] != nullptr) to[i]->AddRef();
        }
    } else if ((source->fFeatures & FADF_VARIANT) != 0) {
        auto* from = static_cast<VARIANT*>(source->pvData);
        auto* to = static_cast<VARIANT*>(copy->pvData);
        for (std::size_t i = 0; i < count && SUCCEEDED(hr); ++i)
            hr = VariantCopy(&to[i], &from[i]);
    } else if (count != 0) {
        std::memcpy(copy->pvData, source->pvData, count * source->cbElements);
    }
    if (FAILED(hr)) {
        // Elements not reached yet are still zero from creation, so destroying a half-filled copy
        // releases just what was copied.
        SafeArrayDestroy(copy);
        return hr;
    }
    *out = copy;
    return S_OK;
}

} // namespace

PLATFORM_API void VariantInit(VARIANTARG* pvarg) {
    if (pvarg == nullptr) return;
    // Only the type and reserved words are set; nothing is released and the value keeps its old
    // bytes. A variant that owns something goes through VariantClear instead.
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

PLATFORM_API HRESULT VariantClear(VARIANTARG* pvarg) {
    if (pvarg == nullptr) return E_INVALIDARG;
    const VARTYPE vt = pvarg->vt;
    // A by-reference variant points at storage it does not own, so the pointer is dropped and its
    // target left alone.
    if ((vt & VT_BYREF) == 0) {
        if ((vt & VT_ARRAY) != 0) {
            const HRESULT hr = SafeArrayDestroy(pvarg->parray);
            // A locked array cannot be destroyed; the variant then keeps its type and pointer, so
            // it can be cleared after the unlock.
            if (FAILED(hr)) return hr;
        } else {
            switch (vt) {
            case VT_BSTR:
                SysFreeString(pvarg->bstrVal);
                break;
            case VT_UNKNOWN:
            case VT_DISPATCH:
                // Serves VT_DISPATCH as well: both pointers share the union's storage, and
                // IDispatch derives from IUnknown.
                if (pvarg->punkVal != nullptr) pvarg->punkVal->Release();
                break;
            default:
                break;
            }
        }
    }
    VariantInit(pvarg);
    pvarg->llVal = 0;
    return S_OK;
}

PLATFORM_API HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    // The bitwise copy is already complete for plain values and by-reference variants; the
    // branches below replace or add a reference to what would otherwise be owned twice.
    VARIANT copy = *pvargSrc;
    const VARTYPE vt = pvargSrc->vt;
    if ((vt & VT_BYREF) == 0) {
        if ((vt & VT_ARRAY) != 0) {
            const HRESULT hr = CopyArray(pvargSrc->parray, &copy.parray);
            if (FAILED(hr)) return hr;
        } else if (vt == VT_BSTR && pvargSrc->bstrVal != nullptr) {
            copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(pvargSrc->bstrVal),
                                                 SysStringByteLen(pvargSrc->bstrVal));
            if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
        } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && pvargSrc->punkVal != nullptr) {
            pvargSrc->punkVal->AddRef();
        }
    }
    // The destination is cleared only once the copy is complete. A failed allocation thus leaves
    // it unchanged, and a source stored inside the destination's own array is read before that
    // array goes.
    const HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // The destination held a locked array, so the finished copy has no owner and is released
        // here.
        VariantClear(&copy);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

PLATFORM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    const ULONG elementSize = ElementSize(vt);
    // The dimension limit comes from cDims being stored as a USHORT.
    if (elementSize == 0 || cDims == 0 || cDims > 0xFFFF || rgsabound == nullptr) return nullptr;
    std::size_t count = 1;
    for (UINT i = 0; i < cDims; ++i) {
        const std::size_t n = rgsabound[i].cElements;
        // Dividing keeps the product from overflowing and caps it at 2^40 elements. 2^20 by 2^20
        // passes; a further dimension of 2 fails because 2^40 exceeds 2^39. A zero dimension skips
        // the division.
        if (n != 0 && count > (std::size_t(1) << 40) / n) return nullptr; // absurd sizes
        count *= n;
    }
    // SAFEARRAY already declares one bound, so only the others add space: three dimensions add
    // two.
    const std::size_t blockSize = kHeaderOffset + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
    void* block = CoTaskMemAlloc(blockSize);
    if (block == nullptr) return nullptr;
    std::memset(block, 0, blockSize);
    static_cast<ArrayBlock*>(block)->vt = vt;
    auto* psa = reinterpret_cast<SAFEARRAY*>(static_cast<unsigned char*>(block) + kHeaderOffset);
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = FeaturesOf(vt);
    psa->cbElements = elementSize;
    // Stores the bounds in reverse: for bounds of 2 and 3 elements, rgsabound[0] holds 3 and
    // rgsabound[1] holds 2.
    for (UINT d = 1; d <= cDims; ++d)
        BoundOf(psa, d) = rgsabound[d - 1];
    const std::size_t dataSize = count * elementSize;
    // An empty array still gets one byte, so a null pvData here means that memory ran out.
    psa->pvData = CoTaskMemAlloc(dataSize == 0 ? 1 : dataSize);
    if (psa->pvData == nullptr) {
        CoTaskMemFree(block);
        return nullptr;
    }
    // Zeroed elements are valid empty values: null strings, null interfaces and VT_EMPTY variants.
    std::memset(psa->pvData, 0, dataSize == 0 ? 1 : dataSize);
    return psa;
}

PLATFORM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

PLATFORM_API HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (psa == nullptr) return S_OK;
    if (__atomic_load_n(&psa->cLocks, __ATOMIC_ACQUIRE) != 0) return DISP_E_ARRAYISLOCKED;
    // The elements go first, since their strings, interfaces and variants can be reached only
    // through pvData.
    ClearElements(psa);
    CoTaskMemFree(psa->pvData);
    CoTaskMemFree(reinterpret_cast<unsigned char*>(psa) - kHeaderOffset);
    return S_OK;
}

PLATFORM_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
    // Each successful call needs one SafeArrayUnaccessData; until the count is back to 0,
    // SafeArrayDestroy refuses the array.
    __atomic_add_fetch(&psa->cLocks, 1u, __ATOMIC_ACQ_REL);
    *ppvData = psa->pvData;
    return S_OK;
}

PLATFORM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    if (psa == nullptr) return E_INVALIDARG;
    ULONG locks = __atomic_load_n(&psa->cLocks, __ATOMIC_ACQUIRE);
    // A failed exchange reloads locks, so the zero test is repeated on the current count and the
    // count cannot drop below 0 when threads unlock together.
    do {
        if (locks == 0) return E_UNEXPECTED;
    } while (!__atomic_compare_exchange_n(&psa->cLocks, &locks, locks - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    return S_OK;
}

PLATFORM_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *plLbound = BoundOf(psa, nDim).lLbound;
    return S_OK;
}

PLATFORM_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
    // The last valid index, added up in 64 bits: lower bound 1 with 3 elements gives 3. An empty
    // dimension gives one less than its lower bound, such as -1 for 0.
    const SAFEARRAYBOUND& bound = BoundOf(psa, nDim);
    *plUbound = static_cast<LONG>(static_cast<LONGLONG>(bound.lLbound) + bound.cElements - 1);
    return S_OK;
}

PLATFORM_API UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa == nullptr ? 0 : psa->cDims; }

PLATFORM_API UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa == nullptr ? 0 : psa->cbElements; }
