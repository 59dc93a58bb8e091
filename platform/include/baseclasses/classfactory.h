// Class factories over a module's table of factory templates, and the module entry points
// built on them: DllGetClassObject, DllCanUnloadNow and the template initialisation.
//
// A module lists its classes in a table,
//   const CFactoryTemplate g_Templates[] = {
//       {u"My Filter", &CLSID_MyFilter, CMyFilter::CreateInstance, nullptr, &sudMyFilter},
//   };
// and its exported entry points call the helpers with that table.
#pragma once

#include <baseclasses/unknown.h>
#include <platform/dshow.h>

#include <atomic>

// Makes an object of the class; sets *phr on failure (the object, if any, is then deleted).
using LPFNNewCOMObject = CUnknown* (*)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE when the module is loaded and FALSE when it is unloaded.
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* rclsid);

// One class of a module: its name, class identifier, creation and initialisation functions
// and, for filters, the setup data registered with the filter mapper.
class CFactoryTemplate {
public:
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const noexcept { return m_ClsID != nullptr && *m_ClsID == rclsid; }
    CUnknown* CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr) const {
        if (phr == nullptr) return nullptr;
        return m_lpfnNew != nullptr ? m_lpfnNew(pUnkOuter, phr) : nullptr;
    }
};

// The class factory of one template. It counts as a live object of the module while it
// exists; LockServer changes the module-wide lock count.
class CClassFactory final : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate* pTemplate);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // An outer object is allowed only when IUnknown is asked for (E_NOINTERFACE otherwise).
    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

    // Whether LockServer(TRUE) calls of this module are not yet balanced.
    static BOOL IsLocked() noexcept;

private:
    ~CClassFactory() = default;

    const CFactoryTemplate* const m_pTemplate;
    std::atomic<ULONG> m_cRef{0};
};

// DllGetClassObject over a table: a new factory for the first template with the class
// identifier; CLASS_E_CLASSNOTAVAILABLE when none has it; E_NOINTERFACE for an interface
// other than IClassFactory and IUnknown.
HRESULT AMovieDllGetClassObject(const CFactoryTemplate* pTemplates, int cTemplates, REFCLSID rClsID, REFIID riid,
                                void** ppv);
// DllCanUnloadNow: S_FALSE while the module is locked or any of its objects lives, else S_OK.
HRESULT AMovieDllCanUnloadNow();
// Calls every template's initialisation function (module load: TRUE, unload: FALSE).
void AMovieDllInitTemplates(const CFactoryTemplate* pTemplates, int cTemplates, BOOL bLoading);
