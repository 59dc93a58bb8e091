// The graph area's class objects, placed in the process's class table when the runtime is
// loaded, so that CoCreateInstance makes filter graphs, mappers and category enumerators.
#include <platform/com.h>
#include <platform/dshow.h>

#include "graph/graphobjects.h"

namespace kst_graph {

namespace {

// A class object that lives as long as the process; its reference count is not kept.
class ClassObject final : public IClassFactory {
public:
    using Creator = HRESULT (*)(REFIID, void**) noexcept;
    explicit ClassObject(Creator create) noexcept : m_create(create) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // The runtime's objects are not aggregated.
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
        return m_create(riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; } // the runtime stays loaded

private:
    const Creator m_create;
};

// Never destroyed: the class table keeps them until the process ends.
void RegisterClasses() noexcept {
    struct Class {
        const CLSID* clsid;
        ClassObject::Creator create;
    };
    static const Class classes[] = {
        {&CLSID_FilterGraph, &CreateFilterGraph},
        {&CLSID_FilterMapper2, &CreateFilterMapper},
        {&CLSID_FilterMapper, &CreateFilterMapper},
        {&CLSID_SystemDeviceEnum, &CreateSystemDeviceEnum},
    };
    for (const Class& c : classes) {
        auto* object = new (std::nothrow) ClassObject(c.create);
        if (object == nullptr) continue;
        DWORD cookie = 0;
        CoRegisterClassObject(*c.clsid, object, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
}

const bool g_classesRegistered = (RegisterClasses(), true);

} // namespace

} // namespace kst_graph
