// The maker's filter category: creating it, registering a filter in it with its short name,
// removing the filter's entry; and the snapshot that puts a failed registration back.
#include "kstregister.h"

#include <baseclasses/combstr.h>
#include <baseclasses/comptr.h>
#include <common/diagnostics/kaiexception.h>
#include <platform/ole.h>

// Registers or removes a filter through the filter mapper and, separately, saves and restores
// registry keys so that a caller can undo a registration. KstRegisteredKeys supplies the paths,
// Take must read them before g_KstRegisterFilter changes anything, and Restore then works from
// that saved state. The two halves share no data beyond these paths. Small holder classes balance
// COM initialisation and close keys on each way out, including exceptions and early returns.
KAI_SOURCE("kstbaseclasses/kstregister");

namespace {

// The text form has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all, so 39 leaves room
// for the terminator.
std::u16string GuidText(REFGUID guid) {
    WCHAR text[39] = {};
    StringFromGUID2(guid, text, 39);
    return text;
}

// Gives the path of one entry inside a category, relative to HKEY_CLASSES_ROOT. An instance named
// "Cam" becomes CLSID\{category}\Instance\Cam.
std::u16string InstanceKey(REFGUID category, const std::u16string& instance) {
    return u"CLSID\\" + GuidText(category) + u"\\Instance\\" + instance;
}

// Balances a successful CoInitialize of the calling thread.
class CComInit {
public:
    CComInit() noexcept : m_hr(CoInitialize(nullptr)) {}
    ~CComInit() {
        // S_FALSE, for a thread that was already initialised, also succeeds and needs its own
        // CoUninitialize. A failure such as a different threading mode added no count, so nothing
        // may be undone.
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    CComInit(const CComInit&) = delete;
    CComInit& operator=(const CComInit&) = delete;

private:
    const HRESULT m_hr;
};

// An open key, closed when it goes.
class CKeyHolder {
public:
    CKeyHolder() = default;
    ~CKeyHolder() {
        if (m_key != nullptr) RegCloseKey(m_key);
    }
    CKeyHolder(const CKeyHolder&) = delete;
    CKeyHolder& operator=(const CKeyHolder&) = delete;
    // For a holder that has no key yet: the call that fills it overwrites m_key without closing an
    // earlier handle.
    HKEY* Out() noexcept { return &m_key; }
    HKEY Get() const noexcept { return m_key; }

private:
    HKEY m_key = nullptr;
};

bool KeyExists(const std::u16string& path) {
    CKeyHolder key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.Out()) == ERROR_SUCCESS;
}

} // namespace

HRESULT g_KstRegisterFilter(BOOL bRegister, const KST_REGISTER_FILTER& filter) {
    KAI_TRY("g_KstRegisterFilter") {
        KAI_THROW_IF_NULL(filter.clsID);
        KAI_THROW_IF_NULL(filter.strName);
        // Declared before the COM pointers so that it is destroyed after them; otherwise the
        // mapper would be released after CoUninitialize. Its result is not tested here, because a
        // thread initialised in another mode can still create the mapper.
        const CComInit com;
        CComPtr<IFilterMapper2> mapper;
        KAI_THROW_IF_FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                             reinterpret_cast<void**>(&mapper)));
        if (!bRegister) {
            KAI_THROW_IF_FAILED(
                mapper->UnregisterFilter(&CLSID_KstSourceFilterCategory, filter.strName, *filter.clsID));
            return S_OK;
        }
        // The category comes first because the filter's entry is placed inside it.
        KAI_THROW_IF_FAILED(mapper->CreateCategory(CLSID_KstSourceFilterCategory, KstRegister::CategoryMerit,
                                                   KstRegister::CategoryName));
        REGFILTER2 rf2{};
        rf2.dwVersion = 1;
        rf2.dwMerit = KstRegister::FilterMerit;
        rf2.cPins = 0;
        rf2.rgPins = nullptr;
        // Passed in as null, so the mapper creates the entry's moniker itself and returns it. The
        // moniker is then the way to the entry's property bag.
        CComPtr<IMoniker> moniker;
        KAI_THROW_IF_FAILED(mapper->RegisterFilter(*filter.clsID, filter.strName, &moniker,
                                                   &CLSID_KstSourceFilterCategory, filter.strName, &rf2));
        if (moniker) {
            CComPtr<IBindCtx> context;
            KAI_THROW_IF_FAILED(CreateBindCtx(0, &context));
            CComPtr<IPropertyBag> bag;
            KAI_THROW_IF_FAILED(
                moniker->BindToStorage(context, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)));
            KAI_THROW_IF_NULL(bag);
            VARIANT value;
            VariantInit(&value);
            value.vt = VT_BSTR;
            value.bstrVal = SysAllocString(filter.strShortName != nullptr ? filter.strShortName : u"");
            if (value.bstrVal == nullptr) KAI_THROW_HR(E_OUTOFMEMORY);
            // The result is kept until the string is freed. Throwing straight from Write would
            // skip VariantClear and leak the BSTR.
            const HRESULT hr = bag->Write(KstRegister::ShortNameProperty, &value);
            VariantClear(&value);
            KAI_THROW_IF_FAILED(hr);
        }
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// Builds paths only and does not touch the registry. A null class leaves just the category entry
// and the further classes; a null name leaves out the entry in the maker's category, whose key
// ends in that name.
std::vector<std::u16string> KstRegisteredKeys(const KST_REGISTER_FILTER& filter, const std::vector<CLSID>& classes) {
    std::vector<std::u16string> paths;
    if (filter.clsID != nullptr) {
        const std::u16string clsid = GuidText(*filter.clsID);
        paths.push_back(u"CLSID\\" + clsid);
        paths.push_back(u"Filter\\" + clsid);
        paths.push_back(InstanceKey(CLSID_LegacyAmFilterCategory, clsid));
        if (filter.strName != nullptr) paths.push_back(InstanceKey(CLSID_KstSourceFilterCategory, filter.strName));
    }
    paths.push_back(InstanceKey(CLSID_ActiveMovieCategories, GuidText(CLSID_KstSourceFilterCategory)));
    for (const CLSID& clsid : classes) {
        // Skips the filter's own class, whose key is already in the list, so that it is not
        // captured and restored twice.
        if (filter.clsID == nullptr || clsid != *filter.clsID) paths.push_back(u"CLSID\\" + GuidText(clsid));
    }
    return paths;
}

// ---- CKstRegistrySnapshot ----------------------------------------------------------------------

HRESULT CKstRegistrySnapshot::Take(const std::vector<std::u16string>& paths) {
    try {
        // Filled locally and moved into m_entries at the end, so a failed Take leaves an earlier
        // snapshot untouched.
        std::vector<CEntry> entries;
        for (const std::u16string& path : paths) {
            CEntry entry;
            entry.path = path;
            entry.exists = KeyExists(path);
            if (entry.exists) {
                const LSTATUS status = Capture(HKEY_CLASSES_ROOT, path, entry.key);
                if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
            } else {
                // The outermost key that a change would create.
                for (std::size_t end = path.find(u'\\');; end = path.find(u'\\', end + 1)) {
                    // Tests ever longer prefixes. For CLSID\{A}\Instance\X with {A} missing,
                    // "CLSID" exists and CLSID\{A} does not, so CLSID\{A} is remembered. At the
                    // last step end is npos and substr yields the whole path.
                    const std::u16string prefix = path.substr(0, end);
                    if (!KeyExists(prefix)) {
                        entry.createdRoot = prefix;
                        break;
                    }
                    if (end == std::u16string::npos) break;
                }
            }
            entries.push_back(std::move(entry));
        }
        m_entries = std::move(entries);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void CKstRegistrySnapshot::Restore() const noexcept {
    try {
        // Later entries may lie inside the roots that earlier ones created: put back in reverse.
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
            if (!it->exists) {
                // Deletes the remembered root with everything below it, which also removes parents
                // made on the way to the key. The root stays empty if every prefix existed when
                // tested, and then nothing is deleted.
                if (!it->createdRoot.empty()) RegDeleteTreeW(HKEY_CLASSES_ROOT, it->createdRoot.c_str());
                continue;
            }
            // The tree is deleted before it is written back, so values and subkeys added since
            // Take disappear instead of mixing with the saved ones.
            RegDeleteTreeW(HKEY_CLASSES_ROOT, it->path.c_str());
            CKey key = it->key;
            key.name = it->path;
            Write(HKEY_CLASSES_ROOT, key);
        }
    } catch (...) {
        // Out of memory while putting back: the store keeps what it has.
    }
}

// Copies one key and, by recursion, everything below it. The first error ends the walk and is
// passed up, leaving key partly filled, and Take then discards it.
LSTATUS CKstRegistrySnapshot::Capture(HKEY parent, const std::u16string& name, CKey& key) {
    key = CKey{};
    key.name = name;
    CKeyHolder handle;
    LSTATUS status = RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, handle.Out());
    if (status != ERROR_SUCCESS) return status;
    DWORD maxName = 0;
    DWORD maxData = 0;
    status = RegQueryInfoKeyW(handle.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName,
                              &maxData, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return status;
    for (DWORD index = 0;; ++index) {
        CValue value;
        // The reported maximum does not count the terminator. If the longest name is "ShortName",
        // maxName is 9 and the buffer needs 10 characters.
        value.name.assign(maxName + 1, u'\0');
        // The extra byte keeps the buffer non-empty, and its pointer usable, when no value has
        // data.
        value.data.resize(maxData + 1);
        // Both lengths are in and out parameters: capacity before the call, actual size after it.
        // They are therefore set again for each value, and the buffers are cut to them afterwards.
        DWORD nameLength = maxName + 1;
        DWORD dataSize = static_cast<DWORD>(value.data.size());
        status = RegEnumValueW(handle.Get(), index, value.name.data(), &nameLength, nullptr, &value.type,
                               value.data.data(), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return status;
        value.name.resize(nameLength);
        value.data.resize(dataSize);
        key.values.push_back(std::move(value));
    }
    std::vector<std::u16string> subkeys;
    for (DWORD index = 0;; ++index) {
        // A key name has at most 255 characters, so 256 holds it with its terminator.
        WCHAR subkey[256];
        DWORD length = 256;
        status = RegEnumKeyExW(handle.Get(), index, subkey, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return status;
        subkeys.emplace_back(subkey, length);
    }
    for (const std::u16string& subkey : subkeys) {
        key.subkeys.emplace_back();
        // The new element is filled in place. The reference stays valid because the recursion
        // appends only to the child's own list.
        status = Capture(handle.Get(), subkey, key.subkeys.back());
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

// Creates the key, sets its values and then descends. If the key cannot be created, its whole
// subtree is skipped but the caller goes on with the next sibling. Missing parents in a path are
// created by RegCreateKeyExW.
void CKstRegistrySnapshot::Write(HKEY parent, const CKey& key) {
    CKeyHolder handle;
    if (RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        handle.Out(), nullptr) != ERROR_SUCCESS) {
        return;
    }
    for (const CValue& value : key.values) {
        // An empty name stands for the key's default value, which is addressed with a null name.
        RegSetValueExW(handle.Get(), value.name.empty() ? nullptr : value.name.c_str(), 0, value.type,
                       value.data.data(), static_cast<DWORD>(value.data.size()));
    }
    for (const CKey& subkey : key.subkeys)
        Write(handle.Get(), subkey);
}
