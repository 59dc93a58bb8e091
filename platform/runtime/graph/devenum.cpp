// The category enumerator: monikers over the entries of a filter category in the settings
// store, each binding to a property bag over its values or to the filter it names.
#include "graph/comobject.h"
#include "graph/filterdata.h"
#include "graph/graphobjects.h"
#include "graph/regutil.h"

#include <cstring>

namespace kst_graph {

// Presents the subkeys of a category's Instance key as COM objects. SystemDeviceEnum lists the
// subkeys and makes one CategoryMoniker for each; the moniker remembers the category and instance
// name and looks the key up again at every bind, so a bind sees the store as it is at that time.
// BindToStorage hands out a RegistryPropertyBag over that key, while BindToObject reads the class
// to create from it. Neither monikers nor bags keep a key handle as a member, and their own data
// is const, so they carry no lock.
std::u16string CategoryKeyPath(REFGUID category) { return u"CLSID\\" + GuidText(category) + u"\\Instance"; }

std::u16string InstanceKeyPath(REFGUID category, const std::u16string& instance) {
    return CategoryKeyPath(category) + u"\\" + instance;
}

namespace {

// ---- Property bag ---------------------------------------------------------------------------
// Reads and writes the values of one key. Strings are VT_BSTR, 32-bit numbers VT_I4, 64-bit
// numbers VT_I8 and binary values VT_ARRAY | VT_UI1.
class RegistryPropertyBag final : public ComObject<RegistryPropertyBag, IPropertyBag> {
public:
    // Stores the path without opening it, so a missing key shows up as an error from Read or
    // Write.
    explicit RegistryPropertyBag(std::u16string keyPath) : m_keyPath(std::move(keyPath)) {}

    STDMETHODIMP Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* /*pErrorLog*/) override {
        if (pszPropName == nullptr || pVar == nullptr) return E_POINTER;
        try {
            RegKeyHolder key;
            LSTATUS status = key.Open(HKEY_CLASSES_ROOT, m_keyPath, KEY_READ);
            if (status != ERROR_SUCCESS) return FromWin32(status);
            DWORD type = REG_NONE;
            std::vector<BYTE> data;
            status = key.Query(pszPropName, type, data);
            // A missing value is told apart from a missing key: the key's error was already
            // returned above as a converted Win32 code.
            if (status == ERROR_FILE_NOT_FOUND) return E_INVALIDARG; // no such property
            if (status != ERROR_SUCCESS) return FromWin32(status);
            return ToVariant(type, data, pVar);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    STDMETHODIMP Write(LPCOLESTR pszPropName, VARIANT* pVar) override {
        if (pszPropName == nullptr || pVar == nullptr) return E_POINTER;
        try {
            DWORD type = REG_NONE;
            std::vector<BYTE> data;
            // Converting before the key is opened means that an unsupported variant type fails
            // without touching the store.
            const HRESULT hr = FromVariant(*pVar, type, data);
            if (FAILED(hr)) return hr;
            RegKeyHolder key;
            LSTATUS status = key.Open(HKEY_CLASSES_ROOT, m_keyPath, KEY_WRITE);
            if (status != ERROR_SUCCESS) return FromWin32(status);
            status = key.SetValue(pszPropName, type, data.data(), static_cast<DWORD>(data.size()));
            return FromWin32(status);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

private:
    // Fills the caller's VARIANT with the value in its natural type. A caller that asked for
    // a type (vt set) gets it when it is that type or a 32-bit number asked as VT_UI4.
    static HRESULT ToVariant(DWORD type, const std::vector<BYTE>& data, VARIANT* pVar) {
        // vt is input as well as output: callers set VT_EMPTY to accept whatever type is stored,
        // and a leftover value in it counts as a request.
        const VARTYPE asked = pVar->vt;
        VARIANT value;
        VariantInit(&value);
        switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            const std::u16string text = StringFromBytes(data);
            value.vt = VT_BSTR;
            // An empty string still gives a non-null BSTR, so null here means that memory ran out.
            value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (value.bstrVal == nullptr) return E_OUTOFMEMORY;
            break;
        }
        case REG_DWORD: {
            // The exact size is required so that the copy below neither reads past the data nor
            // leaves part of the number unset.
            if (data.size() != sizeof(DWORD)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            DWORD v = 0;
            std::memcpy(&v, data.data(), sizeof v);
            // The bits are the same either way: 0xFFFFFFFF reads as -1 in VT_I4 and as 4294967295
            // in VT_UI4.
            value.vt = asked == VT_UI4 ? VT_UI4 : VT_I4;
            value.ulVal = v;
            break;
        }
        case REG_QWORD: {
            if (data.size() != sizeof(ULONGLONG)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            ULONGLONG v = 0;
            std::memcpy(&v, data.data(), sizeof v);
            // The same choice for 64 bits: VT_UI8 is given only when asked for by name.
            value.vt = asked == VT_UI8 ? VT_UI8 : VT_I8;
            value.ullVal = v;
            break;
        }
        case REG_BINARY: {
            SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(data.size()));
            if (array == nullptr) return E_OUTOFMEMORY;
            // An empty value becomes an array of no elements; the copy is skipped because an empty
            // vector may have a null data pointer.
            if (!data.empty()) std::memcpy(array->pvData, data.data(), data.size());
            value.vt = VT_ARRAY | VT_UI1;
            value.parray = array;
            break;
        }
        default:
            return DISP_E_TYPEMISMATCH;
        }
        // Asking for VT_BSTR on a REG_DWORD value ends here, with the caller's VARIANT unchanged
        // and the local value freed. When the types agree, the plain structure copy below passes
        // ownership of the string or array to the caller, so value must not be cleared after it.
        if (asked != VT_EMPTY && asked != value.vt) {
            VariantClear(&value);
            return DISP_E_TYPEMISMATCH;
        }
        *pVar = value;
        return S_OK;
    }

    // Picks the stored type and bytes for a variant. The smaller number types and booleans all
    // widen to REG_DWORD, so the original type is lost: a VT_BOOL written as true reads back as
    // VT_I4 with 1, and reading it with VT_BOOL asked for fails.
    static HRESULT FromVariant(const VARIANT& var, DWORD& type, std::vector<BYTE>& data) {
        auto dword = [&](DWORD v) {
            type = REG_DWORD;
            data.resize(sizeof v);
            std::memcpy(data.data(), &v, sizeof v);
        };
        switch (var.vt) {
        case VT_BSTR: {
            // A null BSTR has length 0 and is stored as an empty string.
            const UINT n = SysStringLen(var.bstrVal);
            type = REG_SZ;
            // One extra unit, already zero from the resize, ends the string: "abc" takes (3 + 1) *
            // 2 = 8 bytes.
            data.resize((n + 1) * sizeof(WCHAR), 0);
            if (n != 0) std::memcpy(data.data(), var.bstrVal, n * sizeof(WCHAR));
            return S_OK;
        }
        case VT_I4:
        case VT_INT:
            dword(static_cast<DWORD>(var.lVal));
            return S_OK;
        case VT_UI4:
        case VT_UINT:
            dword(var.ulVal);
            return S_OK;
        case VT_I2:
            // Going through LONG extends the sign: -1 is stored as 0xFFFFFFFF and reads back as -1
            // in VT_I4.
            dword(static_cast<DWORD>(static_cast<LONG>(var.iVal)));
            return S_OK;
        case VT_UI2:
            dword(var.uiVal);
            return S_OK;
        case VT_UI1:
            dword(var.bVal);
            return S_OK;
        case VT_BOOL:
            // VARIANT_TRUE is -1, so true is normalised to 1 instead of storing the raw bits.
            dword(var.boolVal != VARIANT_FALSE ? 1u : 0u);
            return S_OK;
        case VT_I8:
        case VT_UI8:
            type = REG_QWORD;
            data.resize(sizeof(ULONGLONG));
            // The signed and unsigned members share the same storage, so one copy serves both
            // types.
            std::memcpy(data.data(), &var.ullVal, sizeof(ULONGLONG));
            return S_OK;
        case VT_ARRAY | VT_UI1: {
            SAFEARRAY* array = var.parray;
            // With one dimension and one-byte elements, the element count of the only bound is
            // also the number of bytes to copy.
            if (array == nullptr || SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1) {
                return E_INVALIDARG;
            }
            type = REG_BINARY;
            data.resize(array->rgsabound[0].cElements);
            if (!data.empty()) std::memcpy(data.data(), array->pvData, data.size());
            return S_OK;
        }
        default:
            return DISP_E_TYPEMISMATCH;
        }
    }

    const std::u16string m_keyPath;
};

// ---- Moniker --------------------------------------------------------------------------------
class CategoryMoniker final : public ComObject<CategoryMoniker, Answers<IMoniker, IPersistStream, IPersist>> {
public:
    // The display name is built from m_instance because the parameter has already been moved from.
    // Members are initialised in the order of their declaration, so m_instance must stay declared
    // before m_displayName.
    CategoryMoniker(const GUID& category, std::u16string instance)
        : m_category(category), m_instance(std::move(instance)),
          m_displayName(u"@device:sw:" + GuidText(category) + u"\\" + m_instance) {}

    // IPersist / IPersistStream: the moniker is not saved.
    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        if (pClassID == nullptr) return E_POINTER;
        *pClassID = CLSID_CDeviceMoniker;
        return S_OK;
    }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    // Creates the object of the entry's "CLSID" value.
    STDMETHODIMP BindToObject(IBindCtx* /*pbc*/, IMoniker* /*pmkToLeft*/, REFIID riidResult,
                              void** ppvResult) override {
        if (ppvResult == nullptr) return E_POINTER;
        *ppvResult = nullptr;
        try {
            RegKeyHolder key;
            LSTATUS status = key.Open(HKEY_CLASSES_ROOT, KeyPath(), KEY_READ);
            if (status != ERROR_SUCCESS) return FromWin32(status);
            std::u16string text;
            // An entry without this value cannot be bound to an object, though BindToStorage still
            // works on it.
            status = key.QueryString(u"CLSID", text);
            if (status != ERROR_SUCCESS) return FromWin32(status);
            CLSID clsid{};
            // Text that is not a valid class identifier is refused here, before any object is
            // created.
            const HRESULT hr = CLSIDFromString(text.c_str(), &clsid);
            if (FAILED(hr)) return hr;
            // The entry only names the class; the caller's interface request goes straight to the
            // class object, and the reference that comes back belongs to the caller.
            return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riidResult, ppvResult);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
    // The entry's values as a property bag.
    STDMETHODIMP BindToStorage(IBindCtx* /*pbc*/, IMoniker* /*pmkToLeft*/, REFIID riid, void** ppvObj) override {
        if (ppvObj == nullptr) return E_POINTER;
        *ppvObj = nullptr;
        // The comparison is exact, so even IID_IUnknown is refused.
        if (riid != IID_IPropertyBag) return E_NOINTERFACE;
        try {
            // The bag's constructor does not look at the key, so without this check an entry
            // deleted since the enumeration would bind successfully and fail only at the first
            // Read.
            if (!KeyExists(HKEY_CLASSES_ROOT, KeyPath())) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            return CreateRegistryPropertyBag(KeyPath(), reinterpret_cast<IPropertyBag**>(ppvObj));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
    STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP Enum(BOOL, IEnumMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP IsEqual(IMoniker*) override { return E_NOTIMPL; }
    STDMETHODIMP Hash(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
    STDMETHODIMP Inverse(IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    // "@device:sw:{category}\instance", in task memory that the caller frees.
    STDMETHODIMP GetDisplayName(IBindCtx* /*pbc*/, IMoniker* /*pmkToLeft*/, LPOLESTR* ppszDisplayName) override {
        if (ppszDisplayName == nullptr) return E_POINTER;
        // Counted in bytes and with room for the terminator, which c_str() supplies to the copy.
        const std::size_t bytes = (m_displayName.size() + 1) * sizeof(WCHAR);
        *ppszDisplayName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (*ppszDisplayName == nullptr) return E_OUTOFMEMORY;
        std::memcpy(*ppszDisplayName, m_displayName.c_str(), bytes);
        return S_OK;
    }
    STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP IsSystemMoniker(DWORD*) override { return E_NOTIMPL; }

private:
    std::u16string KeyPath() const { return InstanceKeyPath(m_category, m_instance); }

    const GUID m_category;
    const std::u16string m_instance;
    const std::u16string m_displayName;
};

// ---- Device enumerator ------------------------------------------------------------------------
class SystemDeviceEnum final : public ComObject<SystemDeviceEnum, ICreateDevEnum> {
public:
    // The entries of the category in the store's order. A missing or empty category gives
    // S_FALSE and no enumerator. CDEF_MERIT_ABOVE_DO_NOT_USE keeps only the entries whose
    // filter data (or "Merit" value, for categories) is above MERIT_DO_NOT_USE.
    STDMETHODIMP CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker,
                                       DWORD dwFlags) override {
        if (ppEnumMoniker == nullptr) return E_POINTER;
        *ppEnumMoniker = nullptr;
        try {
            RegKeyHolder category;
            LSTATUS status = category.Open(HKEY_CLASSES_ROOT, CategoryKeyPath(clsidDeviceClass), KEY_READ);
            // S_FALSE passes a SUCCEEDED test, so callers must check for S_OK or for a null
            // enumerator before using it.
            if (status == ERROR_FILE_NOT_FOUND) return S_FALSE;
            if (status != ERROR_SUCCESS) return FromWin32(status);
            std::vector<std::u16string> names;
            status = category.Subkeys(names);
            if (status != ERROR_SUCCESS) return FromWin32(status);

            std::vector<IMoniker*> monikers;
            HRESULT hr = S_OK;
            for (const std::u16string& name : names) {
                // Without the flag, entries are listed without being opened, so one with damaged
                // data still appears and fails only when it is used.
                if ((dwFlags & CDEF_MERIT_ABOVE_DO_NOT_USE) != 0 && !MeritAboveDoNotUse(category, name)) continue;
                IMoniker* moniker = nullptr;
                hr = CreateCategoryMoniker(clsidDeviceClass, name, &moniker);
                if (FAILED(hr)) break;
                // The vector holds plain pointers. If it cannot grow, this moniker is not in it
                // yet and is released here; the ones already stored are released by the failure
                // check after the loop.
                try {
                    monikers.push_back(moniker);
                } catch (...) {
                    moniker->Release();
                    hr = E_OUTOFMEMORY;
                    break;
                }
            }
            // One failed moniker fails the whole call; no partial list is returned.
            if (FAILED(hr)) {
                for (IMoniker* m : monikers)
                    m->Release();
                return hr;
            }
            if (monikers.empty()) return S_FALSE;
            // Create takes over the references even when it fails, so the monikers must not be
            // released here.
            return SnapshotEnumerator<IEnumMoniker, IMoniker>::Create(std::move(monikers), ppEnumMoniker);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

private:
    // Decides whether an entry passes the merit filter. Binary "FilterData" comes first, and
    // "Merit" is looked at only when that is absent or of another type. An entry that cannot be
    // opened, or that has neither value in usable form, is left out.
    static bool MeritAboveDoNotUse(const RegKeyHolder& category, const std::u16string& name) {
        RegKeyHolder entry;
        if (entry.Open(category.get(), name, KEY_READ) != ERROR_SUCCESS) return false;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
        if (entry.Query(u"FilterData", type, data) == ERROR_SUCCESS && type == REG_BINARY) {
            BYTE* block = nullptr;
            // Filter data that does not parse drops the entry; there is no fallback to "Merit" in
            // this case.
            if (FAILED(ParseFilterData(data.data(), data.size(), &block))) return false;
            // The record lies inside block, so the merit is read before the block is freed. The
            // comparison is strict: an entry exactly at MERIT_DO_NOT_USE is left out.
            const bool above = RecordOf(block)->dwMerit > MERIT_DO_NOT_USE;
            CoTaskMemFree(block);
            return above;
        }
        // The size is checked as well as the type, because the copy below takes exactly four
        // bytes.
        if (entry.Query(u"Merit", type, data) == ERROR_SUCCESS && type == REG_DWORD && data.size() == 4) {
            DWORD merit = 0;
            std::memcpy(&merit, data.data(), 4);
            return merit > MERIT_DO_NOT_USE;
        }
        return false;
    }
};

} // namespace

// Does not check that the instance exists; a wrong name shows up only when the moniker is bound. A
// null ppMoniker gives E_POINTER from CreateAndQuery.
HRESULT CreateCategoryMoniker(REFGUID category, const std::u16string& instance, IMoniker** ppMoniker) noexcept {
    return CreateAndQuery<CategoryMoniker>(IID_IMoniker, reinterpret_cast<void**>(ppMoniker), category, instance);
}

// The cast relies on the requested IID matching the type of ppBag; change one only together with
// the other.
HRESULT CreateRegistryPropertyBag(const std::u16string& keyPath, IPropertyBag** ppBag) noexcept {
    return CreateAndQuery<RegistryPropertyBag>(IID_IPropertyBag, reinterpret_cast<void**>(ppBag), keyPath);
}

// The enumerator has no state of its own, so each call simply makes a new one.
HRESULT CreateSystemDeviceEnum(REFIID riid, void** ppv) noexcept { return CreateAndQuery<SystemDeviceEnum>(riid, ppv); }

} // namespace kst_graph
