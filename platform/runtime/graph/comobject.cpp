// Media-type copies and object identities for the graph area.
#include "graph/comobject.h"

#include <cstring>

namespace kst_graph {

// Copies media types so that source and copy can be freed independently, and finds the pointer
// that identifies an object. CopyMediaType overwrites its target without freeing it; FreeMediaType
// undoes a copy and may be called again on the emptied structure.
HRESULT CopyMediaType(AM_MEDIA_TYPE& target, const AM_MEDIA_TYPE& source) noexcept {
    target = source;
    target.pbFormat = nullptr;
    if (source.cbFormat != 0 && source.pbFormat != nullptr) {
        target.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat));
        if (target.pbFormat == nullptr) {
            target.cbFormat = 0;
            // This is still the source's pointer with no reference added, so a later FreeMediaType
            // must not release it.
            target.pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target.pbFormat, source.pbFormat, source.cbFormat);
    } else {
        target.cbFormat = 0;
    }
    if (target.pUnk != nullptr) target.pUnk->AddRef();
    return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& mt) noexcept {
    CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk != nullptr) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

IUnknown* IdentityOf(IUnknown* p) noexcept {
    if (p == nullptr) return nullptr;
    IUnknown* identity = nullptr;
    if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || identity == nullptr) return p;
    // The result stays valid only while the caller keeps the object alive.
    identity->Release();
    return identity;
}

} // namespace kst_graph
